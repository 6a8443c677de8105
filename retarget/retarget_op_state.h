// RetargetOpState: the live state of one "RetargetOp" instance. It turns an
// evaluated scene time into the whole pose of the target rig's ModelMap,
// from the motion cached in the model's "NVTRetargetOp" blob and the
// adjustments of its "RetargetAdjustPPG" property.
//
// Life cycle:
// - Created empty by RetargetOp_Init (loaded false, firstFramePending true)
//   and registered as a live state; destroyed by RetargetOp_Term, which
//   clears the blob's stateAddress when it still names this state.
// - Loaded by firstEvaluation at the operator's first evaluation (also the
//   first after a scene is opened): the owner model is found, its structure,
//   map and glue rebuilt from "NVTStructure", "NVTMap" and "NVTGlue", the
//   cache linked (readCache) and checked against the structure, and build
//   prepares the derived data (stride paths, clamp keys, semi-free records,
//   parameter handles). A blob that cannot be used is refused with a logged
//   error; the state then stays unloaded and silent until the blob changes.
// - Per evaluation: setTime, then evaluateFrame. The per-node operators of
//   the same evaluation read the pose from modelMap through the node
//   drivers, which do nothing while firstFramePending is set.
//
// Reaching a state: only through findLiveState / getRetargetOpState. The
// address stored in a blob is never followed as such: it counts only when
// it names a registered live state that is loaded and linked to that very
// blob, so a stale address (a reopened scene) or a foreign one (a copied
// blob) reads as "no state".
//
// Per-frame work (setTime, evaluateFrame, the drivers) allocates nothing,
// looks nothing up by name and walks no host structure: the adjustment
// parameters are read through handles resolved once at build time, and
// every cache index is limited to the cached frames 0 .. frameCount - 1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/quat_pose.h"
#include "kvo/kvo.h"
#include "retarget/retarget_cache_blob.h"

class GlueMap;
class ModelMap;
class ModelStructure;
struct FCurveKeyRecord;

// One clamp or release key of a plane's "Clamp" curve.
struct ClampKey {
    int32_t frame = 0;             // cached frame at which the key acts
    bool isClamp = false;          // true: pin the span; false: release it
    int32_t blendBack = 0;         // release keys: frames of blend after the release
    int32_t frameReference = 0;    // clamp keys: 0 world, n >= 1 the n-th glue record with a rig object
    int32_t referenceNode = 0;     // clamp keys with frameReference >= 1: that record's structure node
    KVO::MATH::CVector3 position;  // clamp keys: the pinned span translation (world or reference space)
};

// One semi-free node of the adjustment page.
struct SemiFreeRecord {
    KVO::CString nodeName;    // value of "semiName<k>"
    double changeTime = 0.0;  // state time of the last stored change
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;
    bool offsetChildren = true;
    double anchorTangentLength = 1.0;
    double goalTangentLength = 1.0;
    int32_t nodeIndex = -1;
};

class RetargetOpState {
public:
    RetargetOpState();
    ~RetargetOpState();
    RetargetOpState(const RetargetOpState&) = delete;
    RetargetOpState& operator=(const RetargetOpState&) = delete;

    // ---------------------------------------------------------------- loading
    // The first-evaluation build on the operator's blob input at the
    // evaluation time. Leaves the state unloaded when no model owns the
    // blob (silently; the next evaluation searches again) or when the
    // owner's records or the cache cannot be used (logged once per blob
    // content).
    void firstEvaluation(const KVO::UserDataBlob& blob, double time);
    // Links the state to the blob: checked views into its bytes, the key
    // records, the start frame and scale reference, and this state's
    // address in the blob's header. False after a logged error when the
    // bytes cannot be decoded.
    bool readCache(const KVO::UserDataBlob& blob);
    // Takes ownership of map and glue (the map borrows `structure`, the
    // glue borrows the map) and prepares the derived data.
    void build(ModelMap* map, GlueMap* glue, double time);
    // True while the blob still holds the bytes the views were made on;
    // the operator drops a state whose blob was replaced.
    bool cacheIsCurrent(const KVO::UserDataBlob& blob) const;
    // Forgets the loaded data (the state reads as unloaded again).
    void unload();

    KVO::CValueArray getClampTargetItems() const { return clampTargetItems; }
    KVO::CValueArray getRotationNodeItems() const { return rotationNodeItems; }

    // ---------------------------------------------------------------- per frame
    // Maps the scene time to frame and fraction; clears firstFramePending.
    void setTime(double t);
    // The pose of the current frame and fraction: sampling, placement,
    // offsets, "Reduce", clamp keys, plane solve and roll.
    void evaluateFrame();
    // With allLocals false, the locals of nodes other than spans and plane
    // bones are left to be taken when first read.
    void samplePose(bool allLocals = true);
    void samplePlaneTrack(int32_t plane, int32_t f, KVO::MATH::CVector3& out, double frac) const;
    KVO::MATH::CVector3 samplePath(const std::vector<KVO::MATH::CVector3>& path) const;
    // The root's offsets: the root rotation offset (about the world origin)
    // and the hip offset (world axes), and whether the feet follow them.
    struct RootOffset {
        bool moved = false;   // either offset moves the root
        bool turned = false;  // the root has a rotation offset page
        QuatPose turn;
        KVO::MATH::CVector3 hip;
        bool offsetFeet = true;
    };
    RootOffset readRootOffset();
    // Root and spans placed, with the root's offsets folded in.
    void placeRootAndSpans(const RootOffset& root);
    // The user offsets after the root's, up to their last pass; true when
    // that pass is due.
    bool applyUserOffsets(const RootOffset& root);
    // The offsets' last pass (when due) and "Reduce", in one sweep.
    void applyReduce(bool lastPass);
    void applyClampKeys();
    void applyRoll();

    // ---------------------------------------------------------------- derived data
    void buildStrideData();
    void buildClampKeys(int32_t plane, double t);

    // ---------------------------------------------------------------- routing
    bool updateSpeed();
    bool updateFootFlag(int32_t plane);
    bool updateDoubleParameter(const KVO::CustomProperty& page, const KVO::CString& name, double& value,
                               double& changeTime);
    bool updateBoolParameter(const KVO::CustomProperty& page, const KVO::CString& name, bool& value,
                             double& changeTime);
    bool updateOffsetChildren(int32_t semi);
    bool updateAnchorTangentLength(int32_t semi);
    bool updateGoalTangentLength(int32_t semi);
    void retimeKeysForSpeed(double t);
    bool retimeCurveKeys(const KVO::Parameter& parameter);
    // The adjustment page's hidden count "NumPlanes" or "NumSemiFree" at
    // time t when it lies within the structure's count of planes or nodes;
    // -1 when it does not (the first evaluation refuses such a page).
    int32_t pageCountWithin(const wchar_t* name, double t) const;
    // Resolves the handles of the rotation-offset page of glue record i
    // (after the page was linked or unlinked).
    void refreshRotationPage(int32_t mocap);

    // ---------------------------------------------------------------- node drivers
    void driveGlobalNode(KVO::KinematicState& output, int32_t mocap) const;
    void driveUpVector(KVO::KinematicState& output, int32_t plane) const;
    void driveDecompTarget(const KVO::KinematicState& parent, KVO::KinematicState& output, int32_t node,
                           int32_t target) const;
    void driveSpineElement(const KVO::KinematicState& parent, KVO::KinematicState& output, int32_t spine,
                           int32_t joint);

    // ---------------------------------------------------------------- fields
    // Life cycle.
    bool loaded = false;
    bool firstFramePending = true;

    // Read from the blob (readCache): views into its bytes and its header.
    KVO::UserDataBlob cacheBlob;  // the blob this state is linked to
    CacheMatches matches;
    CachePoseSamples poseSamples;
    CachePlaneVectors planeVectors;
    int32_t frameCount = 0;
    double scaleReference = 1.0;
    int32_t startFrame = 0;
    std::vector<FCurveKeyRecord> keyRecords;
    int32_t keyRecordCount = 0;

    // Derived at build. modelMap borrows structure and glueMap borrows
    // modelMap, so they are declared (and destroyed in reverse) in this order.
    std::unique_ptr<ModelStructure> structure;  // the structure modelMap borrows
    std::unique_ptr<ModelMap> modelMap;
    std::unique_ptr<GlueMap> glueMap;
    std::vector<KVO::MATH::CVector3> rootPath;                // F entries
    std::vector<std::vector<KVO::MATH::CVector3>> spanPaths;  // P x F
    std::vector<std::vector<ClampKey>> clampKeys;             // P lists
    KVO::CValueArray clampTargetItems;                        // label, value, label, value, ...
    KVO::CValueArray rotationNodeItems;                       // label, value, ...
    std::vector<SemiFreeRecord> semiFreeRecords;

    // Page handles.
    KVO::CustomProperty adjustPage;

    // Per frame.
    double speed = 1.0;
    double previousSpeed = 1.0;
    double time = 0.0;
    int32_t frame = 0;
    double fraction = 0.0;

private:
    // Adjustment parameters, resolved once per build.
    struct PlaneParams {
        KVO::Parameter x, y, z, roll, stretch, clamp, frame, blendBack, foot;
    };
    // A turn from Euler angles in degrees (about X first, then Y, then Z),
    // kept while the angles stay the same. Parameters may be animated, so
    // the angles are read at every frame and compared bit for bit; only a
    // change builds the turn again.
    struct EulerTurn {
        double degrees[3] = {0.0, 0.0, 0.0};
        Quat q;
        bool valid = false;
        const Quat& of(double x, double y, double z);
    };
    struct SemiFreeParams {
        KVO::Parameter x, y, z, rx, ry, rz;
        EulerTurn turn;
    };
    struct RotationPageParams {
        KVO::Parameter x, y, z, reduce;
        double value[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, z and "Reduce" at this frame (readRotationPages)
        EulerTurn turn;
    };

    // The steps of build, in its order.
    void linkAdjustPage();           // the page and "Speed"
    void allocatePaths();            // root and span paths, clamp key lists
    void indexSpansAndRecords();     // span plane and chain bones per node, node per glue record, sweep scratch
    void listClampTargets();         // "Global Frame" and the glued rig objects
    void listRotationNodes();        // glued nodes outside plane chains
    void linkRotationPages();        // each glue record's "RotationOffsetPPG"
    void buildReferenceRotations();  // reference local rotations for "Reduce"
    void buildSemiFreeRecords();     // records and handles of "semiName<k>"
    void markOffsetReads();          // nodes the offsets read before their last pass, nodes that can wait
    void resolveParameters();
    void poseAtFrame();  // the pose before clamp keys, plane solve and roll
    int32_t clampFrame(int32_t f) const;
    double readDouble(const KVO::Parameter& p, double fallback) const;  // at `time`
    bool readBool(const KVO::Parameter& p, bool fallback) const;        // at `time`
    double readStrideAt(double sceneTime, double fallback) const;
    void refuse(const KVO::UserDataBlob& blob, const KVO::CString& message);
    void readRotationPages();  // every linked rotation-offset page, once per frame
    void turnInOwnAxes(int32_t node, const Quat& turn);
    void reduceNode(int32_t node, double w, int32_t above);
    bool reduceIsActive() const;
    void forwardNode(int32_t node);  // global := local x parent global
    void followShift(int32_t node);  // global moved by its parent's placement shift
    void takeLocals();               // the locals sampling left, when first read
    void chainPass(int32_t plane);
    // "Stretch" of one plane from its anchor's pose, its span within reach.
    void stretchSpan(int32_t plane, const KVO::MATH::CTransformation& anchorPose);
    void moveRoot(const RootOffset& root);
    template <bool RootMoved>
    void placeBelowRoot(const RootOffset& root);  // placeRootAndSpans below the placed root
    static KVO::MATH::CTransformation beforeRootMove(const KVO::MATH::CTransformation& g, const RootOffset& root);
    bool validateStructure(const KVO::CString& owner) const;
    bool rotationPageActive(int32_t mocap) const;
    bool m_reduceActive = false;  // some node's "Reduce" is above 0 at this frame (readRotationPages)

    // Page handles, resolved once per build.
    KVO::Parameter m_speedParam, m_offsetFeetParam, m_hipX, m_hipY, m_hipZ, m_strideParam, m_scaleParam;
    std::vector<PlaneParams> m_planeParams;
    std::vector<SemiFreeParams> m_semiParams;     // parallel to semiFreeRecords
    std::vector<RotationPageParams> m_rotParams;  // one per glue record
    std::vector<int32_t> m_linkedPages;           // the glue records with a linked page, in order

    // Derived at build.
    std::vector<int32_t> m_spanPlane;                      // per node: lowest plane whose span it is, -1 when none
    std::vector<KVO::MATH::CQuaternion> m_referenceLocal;  // per node: reference local rotation for "Reduce"
    std::vector<int32_t> m_recordNode;                     // per glue record: its structure node
    std::vector<int32_t> m_rotationNodes;                  // the nodes with a rotation glue index, in index order
    // Per node: what takes its local in a frame. Sampling takes the plane
    // bones' and the spans' without an anchored plane, stretch takes the
    // other spans', and the rest wait until something reads them.
    enum : unsigned char { kLocalLeftToRead = 0, kLocalSampled = 1, kLocalStretched = 2 };
    std::vector<unsigned char> m_sampledLocal;
    std::vector<unsigned char> m_chainBone;  // per node: 1 for a bone between a plane's anchor and span
    // Per node: 1 when the offsets read its pose before their last pass (a
    // span, an anchor, a semi-free node, or above one of them).
    std::vector<unsigned char> m_offsetsRead;
    // Per node: 1 when placing it can wait for the last sweep (nothing reads
    // it before, no chain bone at or above it).
    std::vector<unsigned char> m_deferrable;

    // Scratch of the evaluation, made at build (nothing is allocated per
    // frame). Per node: how far the placement moved it where only
    // translations moved; 1 for a semi-free node the offsets moved (0 again
    // once the last sweep took it up); 1 when the last sweep posed it again
    // (before that sweep, marks of the placement and the offsets); the
    // reduced node whose turn carries it (-1 for none), and for a reduced
    // node that turn.
    bool m_localsTaken = false;    // every local is taken for this frame
    bool m_posesDeferred = false;  // the placement left nodes to the last sweep
    std::vector<KVO::MATH::CVector3> m_placeShift;
    std::vector<unsigned char> m_offsetMarks;
    std::vector<unsigned char> m_posed;
    std::vector<int32_t> m_shiftOf;
    std::vector<QuatPose> m_shifts;

    // Read from the blob: the bytes the views were made on, and the bytes
    // last refused.
    const unsigned char* m_linkedBytes = nullptr;
    uint32_t m_linkedSize = 0;
    bool m_hasRefused = false;  // an empty blob is refused too
    uint32_t m_refusedSize = 0;
    uint64_t m_refusedDigest = 0;
};

// ------------------------------------------------------------ reaching a state

// The live state linked to the blob: the blob's stateAddress when it names a
// registered, loaded state linked to this very blob whose views are on the
// blob's present bytes; null otherwise (no bytes, no address, a stale or
// foreign address, a replaced blob).
RetargetOpState* findLiveState(const KVO::UserDataBlob& blob);
// The same for the model's own "NVTRetargetOp" blob; null when it has none.
RetargetOpState* getRetargetOpState(const KVO::Model& model);
// A number that changes whenever any live state is made, destroyed, linked
// to a blob, built or unloaded: what was learnt about the live states while
// it held still is still true.
uint64_t liveStateGeneration();
// True when state is a live state (registered and not yet destroyed).
bool isRegisteredLiveState(const RetargetOpState* state);

// Copies each plane's "Foot" value into its span node's friction flag.
void readFootFlags(const KVO::CustomProperty& page, RetargetOpState& state);

// ------------------------------------------------------------ routing

// A changed parameter of "RetargetAdjustPPG" (page event, preset load):
// updates the state, rebuilds what depends on it and bumps "Ping" where the
// next evaluation must show the change.
void onRetargetAdjustParamChanged(RetargetOpState& state, const KVO::Parameter& parameter,
                                  const KVO::CustomProperty& page, double t);
// A changed "RotationOffsetPPG" of a glued node: links the page to its glue
// record and bumps "Ping".
void onRotationOffsetChanged(RetargetOpState& state, const KVO::CustomProperty& property);
// "Ping" := its value now + 1.
void bumpPing(RetargetOpState& state);

// ------------------------------------------------------------ frame range

// The scene frames a model's live retarget covers, or, when the model has
// none, the first and last key frames of its animation. False when there is
// no range.
bool getRetargetFrameRange(const KVO::Model& model, int32_t& start, int32_t& end);
