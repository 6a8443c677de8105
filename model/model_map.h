// ModelMap: one skeleton source laid over a ModelStructure. It is the centre
// of every motion transfer.
//
// - Three kinds, told apart by two fields (test `poseTable` first, then
//   `skeleton`; everything else is a rig map):
//     rig map    ModelMap(model, structure): built from a tagged rig;
//     mocap map  ModelMap(skeleton, structure): `skeleton` set;
//     file map   ModelMap(), then filled by a normalized-motion reader:
//                `poseTable` set.
// - The map is the host model it maps (it derives from KVO::Model): a copy of
//   the rig model's handle for a rig map, an empty (invalid) handle for mocap
//   and file maps.
// - `nodeMap` has one entry per structure node and `planeMap` one per
//   structure plane, at the same indices.
// - Ownership: a map borrows its `structure` and `skeleton` and never deletes
//   them. `nodeMap`, `planeMap`, `poseTable`, `fcurveKeys` and every
//   `extraction` belong to the map.
// - Reading tags and matching may change the borrowed structure for the
//   duration of a transfer (parents re-linked, plane bones dropped, free
//   nodes turned into chain nodes); the structure is stored as
//   "NVTStructure" only with the parent links it had before tag reading
//   (writeStructureAsLoaded).
// - Transforms follow the host's conventions: row vectors, Mul(a, b) applies
//   a first, a child's global is Mul(local, parentGlobal); "now" is the
//   largest double.
//
// Where the code lives:
//   model_map.cpp           construction, accessors, structure walks, measures,
//                           tag reading, PoseTable, FCurveKeyRecord::channel
//   model_map_sampling.cpp  samplePose, sampleMocapFrame, applyAlignment,
//                           removeAlignment
//   model_map_store.cpp     "NVTMap", the map text stream, the structure
//                           stored as loaded
//   model_map_transfer.cpp  matchTo, transferPose, restoreRootTransforms,
//                           the transfer drivers
//   model_map_planes.cpp    twistPlane, solvePlanes
//   model_map_keys.cpp      collectFCurveKeys
//   norm_motion_xml.cpp     the ".tavro" file, XML form: writer and reader
//   norm_motion_text.cpp    the ".tavro" file, older text form: reader
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "kvo/kvo.h"
#include "model/mocap_skeleton.h"
#include "model/model_structure.h"

class GlueMap;
class TextFileWriter;
class TextTokenReader;
class XmlDocument;
XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The rotation extracted from a second rig object for a node.
struct ExtractionInfo {
    ExtractionInfo() = default;

    KVO::MATH::CVector3 align;  // from the extraction object's "NVTExtractionTag"
    KVO::MATH::CVector3 roll;
    KVO::X3DObject object;  // the extraction rig object
    // The inverse of the rotation that turns `align` onto +Z and `roll` onto
    // +Y, or the rotation stored in "NVTMap" / the map stream.
    KVO::MATH::CTransformation rotation;
};

// A rig object that receives decomposed channels of a node's motion.
struct DecompTarget {
    KVO::X3DObject object;  // the rig object tagged with `name`
    int32_t mask = 0;       // bits of the slots naming this target: PX 1, PY 2, PZ 4,
                            // RX 8, RY 16, RZ 32, RtoP_X 64, RtoP_Y 128, RtoP_Z 256
    KVO::CString name;      // the target name
    int32_t node = -1;      // the structure node whose motion is decomposed
};

// Decomposition mask bits, in slot order.
enum DecompMaskBit : int32_t {
    kDecompPX = 1,
    kDecompPY = 2,
    kDecompPZ = 4,
    kDecompRX = 8,
    kDecompRY = 16,
    kDecompRZ = 32,
    kDecompRtoPX = 64,
    kDecompRtoPY = 128,
    kDecompRtoPZ = 256,
};

struct NodeMapEntry {
    NodeMapEntry();
    NodeMapEntry(NodeMapEntry&&) noexcept = default;
    NodeMapEntry& operator=(NodeMapEntry&&) noexcept = default;
    NodeMapEntry(const NodeMapEntry&) = delete;
    NodeMapEntry& operator=(const NodeMapEntry&) = delete;

    KVO::X3DObject object;        // tagged rig object; empty when untagged and in mocap/file maps
    MocapJoint* joint = nullptr;  // bound mocap joint (borrowed); mocap maps only
    double length = 0.0;
    KVO::MATH::CTransformation global;           // working global transform
    KVO::MATH::CTransformation local;            // `global` in the structure parent's `global` (node 0: its global)
    KVO::MATH::CTransformation tpose;            // T-pose transform at tagging
    KVO::MATH::CVector3 align;                   // align axis as tagged, or the joint's
    KVO::MATH::CVector3 roll;                    // roll axis as tagged, or the joint's
    KVO::MATH::CTransformation alignRot;         // rotation only: align -> +Z, roll -> +Y
    KVO::MATH::CTransformation alignRotInverse;  // rigid inverse of alignRot
    int32_t match = -1;                          // source map node this node takes its motion from
    int32_t overrideMatch = -1;                  // source map node named by `override`; wins for the rotation
    KVO::CString override;                       // the tag's "override": another structure node's name
    std::unique_ptr<ExtractionInfo> extraction;  // owned; null when none
    int32_t rotationGlueIndex = -1;              // GlueMocap driving this node with a rotation offset (live state)
    std::vector<DecompTarget> decompTargets;     // targets whose source is this node, in order found
};

struct PlaneMapEntry {
    PlaneMapEntry() = default;

    int32_t bendSign = 1;           // +1 or -1: the side the chain bends to
    KVO::MATH::CVector3 normal;     // unit normal, zero when the chain is too straight
    KVO::MATH::CVector3 direction;  // unit bones[1] -> span direction, in bones[1]'s frame
    double scale = 1.0;             // stretch factor (live evaluation)
    double twistAngle = 0.0;        // degrees, about the anchor-to-span axis (live evaluation)
};

// The recorded motion of a file map: frameCount x nodeCount global transforms,
// frame-major (element f * nodeCount + i is node i at frame f), without
// alignment.
class PoseTable {
public:
    // Negative counts give none.
    PoseTable(int32_t frames, int32_t nodes);

    int32_t getFrameCount() const { return m_frames; }
    int32_t getNodeCount() const { return m_nodes; }
    bool contains(int32_t frame, int32_t node) const {
        return frame >= 0 && frame < m_frames && node >= 0 && node < m_nodes;
    }
    // Callers keep frame and node inside the table (see contains).
    KVO::MATH::CTransformation& at(int32_t frame, int32_t node) {
        return m_data[static_cast<size_t>(frame) * static_cast<size_t>(m_nodes) + static_cast<size_t>(node)];
    }
    const KVO::MATH::CTransformation& at(int32_t frame, int32_t node) const {
        return m_data[static_cast<size_t>(frame) * static_cast<size_t>(m_nodes) + static_cast<size_t>(node)];
    }
    std::vector<KVO::MATH::CTransformation>& data() { return m_data; }
    const std::vector<KVO::MATH::CTransformation>& data() const { return m_data; }

private:
    int32_t m_frames = 0;
    int32_t m_nodes = 0;
    std::vector<KVO::MATH::CTransformation> m_data;
};

// Key times of the six local channels of one node's rig object, in frames
// counted from the first frame of the collected range.
struct FCurveKeyRecord {
    KVO::CDoubleArray posx;
    KVO::CDoubleArray posy;
    KVO::CDoubleArray posz;
    KVO::CDoubleArray rotx;
    KVO::CDoubleArray roty;
    KVO::CDoubleArray rotz;
    KVO::CString name;  // the structure node's name

    // Channel c in the order posx, posy, posz, rotx, roty, rotz (c in 0..5).
    KVO::CDoubleArray& channel(int32_t c);
    const KVO::CDoubleArray& channel(int32_t c) const;
};

// "posx", "posy", "posz", "rotx", "roty", "rotz".
extern const wchar_t* const kFCurveKeyChannelNames[6];
// True when word is exactly one of kFCurveKeyChannelNames.
bool isChannelName(const KVO::CString& word);

// The key times of one curve that matter for the range s .. e (both
// included), counted from s: the keys inside the range, preceded by 0 when
// the curve reaches into the range without a key at its start, and followed
// by e - s when it goes on past the end without a key there.
KVO::CDoubleArray rangeKeyTimes(const KVO::FCurve& curve, double s, double e);

class ModelMap : public KVO::Model {
public:
    // Rig map: tags read (readTags), then the pose sampled now without
    // extraction objects.
    ModelMap(const KVO::Model& model, ModelStructure* structure);
    // Mocap map: joints bound to nodes (bindMocapNodes).
    ModelMap(MocapSkeleton* skeleton, ModelStructure* structure);
    // Empty map for the normalized-motion readers, which set the structure
    // and allocate and fill the rest.
    ModelMap();
    ~ModelMap() override;
    ModelMap(const ModelMap&) = delete;
    ModelMap& operator=(const ModelMap&) = delete;

    // ---------------------------------------------------------------- access
    // Out of range: the warning "invalid nodeMap index! <i>" / "invalid
    // planeMap index! <i>" and a reference to a spare default element.
    NodeMapEntry& getNodeMap(int32_t i);
    PlaneMapEntry& getPlaneMap(int32_t i);
    KVO::Model getModel() const;

    // Binds each joint to the first structure node named like its tag name;
    // returns `valid`.
    bool bindMocapNodes();
    // True when a is b or b is on a's parent chain.
    bool isDescendantOf(int32_t a, int32_t b) const;
    // True when no node on a's parent chain (node 0 included) has type 2 or 3.
    bool hasNoIkOrFreeAncestor(int32_t a) const;

    // ---------------------------------------------------------------- tags
    // Fills nodeMap and planeMap from the rig's "NVTTag" properties; splices
    // untagged nodes out of the structure's parent links. Returns `valid`.
    bool readTags();

    // ---------------------------------------------------------------- measures
    void snapSpansToChainEffectors();
    void computeNodeLengths();
    void computeAlignmentRotations();
    void computeLegLength();
    void computeHipOffset();
    void computePlaneNormals();
    void computePlaneBendSigns();
    // snap, sample now, lengths, alignment, leg length, hip offset.
    void initFromRig();
    // snap, lengths, leg length, hip offset (alignment kept as read).
    void updateMeasures();

    // ---------------------------------------------------------------- sampling
    void samplePose(double time, bool useExtraction);
    void sampleMocapFrame(int32_t frame);
    void applyAlignment();
    void removeAlignment(bool useExtraction);

    // ---------------------------------------------------------------- transfer
    // Run on the target map. matchTo warns when either map has no leg
    // length: the hips then keep the source's height.
    bool matchTo(ModelMap& source, GlueMap* glue);
    bool transferPose(ModelMap& source, double time);
    void restoreRootTransforms(ModelMap& source);
    // A leg length above 0.0001 (a tagged foot, or one read with the map).
    bool hasLegLength() const;
    // This map's leg length over source's when both have one, else 1.
    double legRatio(const ModelMap& source) const;
    void twistPlane(int32_t plane);
    void solvePlanes();

    // Transfer drivers, run on the target map.
    bool applyMocap(ModelMap& source, GlueMap* glue);
    bool applyNormalizedMotion(ModelMap& source, GlueMap* glue, int32_t startFrame);
    // Frames start .. stop - 1, at most kMaxRigMotionFrames of them.
    static constexpr int64_t kMaxRigMotionFrames = 1000000;
    static KVO::CString rangeTooLongMessage() {
        return L"The retarget range is too long: it may hold at most " +
               KVO::CString(std::to_wstring(kMaxRigMotionFrames)) + L" frames.";
    }
    bool applyRigMotion(ModelMap& source, GlueMap* glue, int32_t start, int32_t stop);

    // ---------------------------------------------------------------- keys
    // Replaces fcurveKeys with the key times of the rig objects' local
    // channels over start .. end (both included).
    void collectFCurveKeys(int32_t start, int32_t end);

    // ---------------------------------------------------------------- normalized-motion files
    // (norm_motion_xml.cpp, norm_motion_text.cpp)
    // The rig map's motion over start .. end (both included) as an XML
    // ".tavro" file. The document is written to a temporary file beside path
    // and renamed over it, so path is either the whole new file or as it
    // was. False for a mocap or file map ("Normalized motion must originate
    // from a rig."), for a range that is empty or too long, and when the
    // file could not be written.
    bool saveNormMotionXml(const KVO::CString& path, int32_t start, int32_t end);
    // One "NODE" of "FCURVE_KEYS" for object under parent.
    void writeFCurveKeysXml(const KVO::X3DObject& object, const KVO::CString& name, XmlDocument& document,
                            xercesc::DOMElement* parent, int32_t start, int32_t end);
    // Adds 1 to counter when object takes part in "FCURVE_KEYS": not driven
    // by a constraint and with a local channel driven by a function curve.
    void countFCurveAnimated(const KVO::X3DObject& object, int32_t& counter);
    // The readers of the two forms fill this empty map into a file map. The
    // whole file is read and checked first (every count against what the
    // file holds, every node index against the node count, every number
    // finite); a file that fails leaves the map as it was, after a logged
    // warning naming the fault. On success the map holds a new structure
    // that the caller deletes after the map (the map only borrows it).
    bool loadNormMotionXml(const KVO::CString& path);
    bool loadNormMotionText(const KVO::CString& path);

    // ---------------------------------------------------------------- stored map
    // Replaces "NVTMap" on the map's model; false when the model is not valid
    // or the property could not be added.
    bool writeMapProperty();
    // Replaces "NVTStructure" on the map's model with the structure as it
    // was before readTags spliced untagged nodes out of its parent links
    // (those links serve this map only); false when the model is not valid
    // or the property could not be added.
    bool writeStructureAsLoaded();
    // Reads "NVTMap" of the map's model; on failure `valid` := false after an
    // information message. Returns `valid`.
    bool readMapProperty();
    // The map text stream at the writer's position.
    void writeMapStream(TextFileWriter& writer);
    // Reads the stream at the reader's position; on failure `valid` := false
    // after an information message. Returns `valid`.
    bool readMapStream(TextTokenReader& reader);

    // nodeMap and planeMap sized to the structure's counts with default
    // elements (empty without a structure); earlier entries are discarded.
    void allocateEntries();

    // ---------------------------------------------------------------- fields
    ModelStructure* structure = nullptr;   // borrowed
    MocapSkeleton* skeleton = nullptr;     // borrowed; mocap maps only
    std::unique_ptr<PoseTable> poseTable;  // file maps only
    int32_t AnimationLength = 0;           // frames of poseTable
    std::vector<NodeMapEntry> nodeMap;     // numNodes entries
    std::vector<PlaneMapEntry> planeMap;   // numPlanes entries
    double legLength = 0.0;
    double hipOffset = 0.0;
    double scale = 1.0;  // legRatio(source) after matchTo
    bool valid = true;
    KVO::MATH::CTransformation savedRoot;  // model global saved by matchTo
    std::vector<FCurveKeyRecord> fcurveKeys;
    int32_t fcurveKeyCount = 0;  // kept equal to fcurveKeys.size()

private:
    // The four phases of readTags, in order, on the tagged objects found
    // under the model.
    struct TaggedObject;
    std::vector<TaggedObject> findTaggedObjects() const;
    void readNodeTags(const std::vector<TaggedObject>& tagged);
    void readPlaneDirections();
    void spliceUntaggedNodes();
    void readDecompositionTargets(const std::vector<TaggedObject>& tagged);

    // The steps of matchTo, in order, run on the target map. canBeMatchedTo
    // and reportNoMatch warn and return false when the maps cannot be paired.
    bool canBeMatchedTo(const ModelMap& source) const;
    void pairNodesByName(const ModelMap& source);
    bool reportNoMatch(const ModelMap& source) const;
    void spliceUnmatchedNodes();
    void keepTaggedPlaneBones();
    void moveRootsToOrigin(ModelMap& source);
    void warnMissingLegLength(const ModelMap& source) const;

    // The steps of transferPose, in order. sampleSourcePose runs on the
    // source map, the others on the target.
    void sampleSourcePose(double time);
    void takeSourceRotationsAndNormals(ModelMap& source);
    void localRotationsFromGlobals();
    void placeNodesAtSource(const ModelMap& source);
    void scaleIkAndFreeOffsets(const ModelMap& source);
    void scaleRootHeight(const ModelMap& source);
    void globalsFromLocals();

    std::vector<int32_t> m_loadedParents;  // the structure's parents before readTags
    NodeMapEntry m_spareNode;              // returned for an index out of range
    PlaneMapEntry m_sparePlane;
};

// Deletes the model's "NVTMap" when it has one.
void deleteMapProperty(const KVO::Model& model);

// Mirrored rig objects. An object whose global scaling has an odd number of
// negative components has world axes that form a left-handed frame (its
// rotation's rows, each times the sign of its scaling); no rotation can hold
// it. The map stands such an object in by the proper rotation that keeps the
// object's two tagged directions, `align` and `roll` (given in the object's
// own axes, as "NVTTag" stores them), where they point on the object and
// turns the third direction, align x roll, over. The glue turns a mapped
// rotation back into the rotation to put on the mirrored object, so that
// sampling an object and solving it back gives its own rotation again.
//
// The mapped rotation of an object with global transform raw: raw's
// rotation when the scaling mirrors nothing, and when align and roll span
// no plane (zero or parallel vectors), since then no frame can be rebuilt.
KVO::MATH::CRotation mirroredFrameRotation(const KVO::MATH::CTransformation& raw, const KVO::MATH::CVector3& align,
                                           const KVO::MATH::CVector3& roll);
// The rotation to give an object with this global scaling so that its
// tagged directions point where they do in the mapped rotation frame.
KVO::MATH::CRotation rotationForMirroredFrame(const KVO::MATH::CRotation& frame, const KVO::MATH::CVector3& scaling,
                                              const KVO::MATH::CVector3& align, const KVO::MATH::CVector3& roll);
