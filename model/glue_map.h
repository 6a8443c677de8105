// GlueMap: how a tagged rig is driven from its model map. The map says where
// every structure node is; the glue says which rig object follows what:
//
// - GlueMocap: a rig object that takes its mapped node's position and
//   orientation, or only one of the two (`Type` 0, 1, 2).
// - GluePlane: the up-vector object of a limb's anchor joint, placed off the
//   plane of the limb's three mapped nodes on the side it was tagged on.
// - GlueSpine: a chain of rig joints bent along a cubic curve from an anchor
//   toward a goal node (see SpineConstraint).
//
// Life cycle: built once when tags are applied (createFromRig), stored on the
// rig model as the custom property "NVTGlue" (writeToRig), read back as
// names only (readFromRig) and bound to the rig and a map (bindToRig): rig
// objects found, node and plane indices resolved, joint rolls read, one
// SpineConstraint built per spine. A bound glue is then solved node by node
// every frame by the live per-node operators.
//
// - Ownership: whoever creates a GlueMap deletes it. The glue borrows `map`
//   and never deletes it; each bound spine owns its joints and constraint.
// - Records are copied (the vectors grow) only while unbound; a spine with a
//   constraint moves, it is never copied.
// - The solvers read the map's working pose of the frame (nodeMap[i].global,
//   planeMap) and write one kinematic state each. They allocate nothing and
//   look nothing up by name; a record, node or plane index that is not valid
//   makes them do nothing. All scene reads are at the current time.
//
// Where the code lives:
//   glue_map.cpp          records, "NVTGlue" write / read / remove
//   glue_builder.cpp      createFromRig, computePlanes, relinkCoincidentMocaps
//   glue_solvers.cpp      bindToRig and the node solvers
//   spine_constraint.cpp  SpineConstraint, solveSpine, solveSpineJoint
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvo/kvo.h"
#include "model/model_map.h"
#include "model/spine_constraint.h"

// GlueMocap::Type values.
enum GlueMocapType : int32_t {
    kGluePositionOrientation = 0,
    kGluePositionOnly = 1,
    kGlueOrientationOnly = 2,
};

struct GlueMocap {
    KVO::CString rignodename;                // the glued rig object's name
    KVO::X3DObject object;                   // bound
    KVO::MATH::CTransformation neutralPose;  // bound
    KVO::CString TagObj;                     // the structure node it is tagged to
    int32_t node = -1;                       // node whose mapped pose drives it (tagNode, or its parent after relink)
    int32_t tagNode = -1;                    // index of TagObj; -1 until bound
    int32_t Type = kGluePositionOrientation;
    KVO::MATH::CRotation rotationOffset;  // applied before the mapped rotation (relink)
    bool hasRotationOffsetPage = false;   // set by the live state's build
    KVO::CustomProperty rotationOffsetPage;
};

struct GluePlane {
    KVO::CString rignodename;                // the up-vector object's name
    KVO::CString Mid;                        // the structure plane's name
    int32_t planeIndex = -1;                 // bound; -1 when no plane has that name
    KVO::X3DObject object;                   // bound
    KVO::MATH::CTransformation neutralPose;  // bound
    double jointRoll = 0.0;                  // anchor joint roll, radians, sign by mirroring (bound)
    double UpLength = 0.0;                   // distance from the limb; the span node's length once bound
    int32_t Sign = 0;                        // +1 / -1: side of the plane; 0 before computePlanes
    KVO::MATH::CTransformation def;          // pose in the anchor's frame for a straight limb
};

struct SpineJoint {
    KVO::X3DObject object;
    KVO::MATH::CTransformation neutralPose;
};

struct GlueSpine {
    GlueSpine();
    ~GlueSpine();
    GlueSpine(GlueSpine&&) noexcept;
    GlueSpine& operator=(GlueSpine&&) noexcept;
    GlueSpine(const GlueSpine&) = delete;
    GlueSpine& operator=(const GlueSpine&) = delete;

    KVO::CString anchor;  // rig object the chain hangs from
    KVO::CString base;    // first rig joint below the anchor toward the end
    KVO::CString end;     // rig object of the free node (the last joint)
    KVO::CString goal;    // the free structure node
    int32_t goalNode = -1;
    KVO::X3DObject anchorObject, baseObject, endObject;
    int32_t jointCount = 0;
    std::vector<SpineJoint> joints;               // jointCount, base .. end
    KVO::MATH::CVector3 aaxis, aroll;             // anchor node's map axes
    KVO::MATH::CVector3 axis, roll;               // free node's map axes
    KVO::MATH::CVector3 atan;                     // curve tangent at the base, anchor frame
    KVO::MATH::CVector3 gtan;                     // curve tangent at the goal, goal frame
    double twist = 0.0;                           // radians, unwrapped from frame to frame
    std::unique_ptr<SpineConstraint> constraint;  // null until bound
};

class GlueMap {
public:
    GlueMap();
    ~GlueMap();
    GlueMap(const GlueMap&) = delete;
    GlueMap& operator=(const GlueMap&) = delete;

    // ---------------------------------------------------------------- stored glue
    // Replaces the model's "NVTGlue" with one describing this glue; false
    // when the model is not valid or the property could not be added.
    bool writeToRig(const KVO::Model& model) const;
    // A new unbound glue owned by the caller. Null after the information
    // message "GlueMap data is outdated - please re-tag." when the property
    // is missing or its version is not 4, or "GlueMap data is damaged -
    // please re-tag." when a grid holds fewer rows or columns than its
    // counts say.
    static GlueMap* readFromRig(const KVO::Model& model);
    // Deletes the model's "NVTGlue" when it has one.
    static void removeFromRig(const KVO::Model& model);

    // ---------------------------------------------------------------- builder
    // The glue of a freshly tagged rig and its rig map (tags read, pose
    // sampled): limbs keep their chains and only their up-vector objects are
    // glued, semi-free chains become spines, every other tagged object a
    // mocap record. Owned by the caller, bound to model and map, planes
    // measured.
    static GlueMap* createFromRig(const KVO::Model& model, ModelMap* map);
    // Binds, then measures each plane's Sign and def from the rig's current
    // pose. The limb's end object is moved for the measure and put back.
    void computePlanes(const KVO::Model& model, ModelMap* map);
    // Hands a record whose node takes no motion over to its matched parent
    // when that parent is a plane's end and the two rig objects coincide.
    void relinkCoincidentMocaps();

    // ---------------------------------------------------------------- binding
    // Sets `map` and every bound field; chain bones driven by a spine get
    // ".joint.chntype" 2. Bind once.
    void bindToRig(const KVO::Model& model, ModelMap* map);

    // ---------------------------------------------------------------- solvers
    // The glued object's global state from mocap record i. A mirrored object
    // (negative X scaling) keeps its scaling and gets the rotation that makes
    // its tagged axes point where the mapped pose's do.
    void solveMocap(KVO::KinematicState& global, int32_t i) const;
    // The up-vector object's global state from plane record j.
    void solvePlane(KVO::KinematicState& global, int32_t j) const;
    // Decomposition target k of node n: its local state from its parent's
    // global state.
    void solveDecomp(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t n, int32_t k) const;
    // Spine s for this frame (run before its joints): the curve, the joint
    // positions and the twist. parentGlobal is the base joint's parent (the
    // anchor), baseLocal the base joint's local state; the tangents are
    // scaled by scaleA and scaleG.
    void solveSpine(const KVO::KinematicState& parentGlobal, const KVO::KinematicState& baseLocal, int32_t s,
                    double scaleA, double scaleG);
    // Joint k of spine s: its local rotation; the end joint takes the goal's
    // mapped rotation.
    void solveSpineJoint(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t s,
                         int32_t k) const;

    // ---------------------------------------------------------------- fields
    std::vector<GlueMocap> mocaps;
    std::vector<GluePlane> planes;
    std::vector<GlueSpine> spines;
    ModelMap* map = nullptr;  // borrowed
};
