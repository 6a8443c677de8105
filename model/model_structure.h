// ModelStructure: the reference body structure every rig, mocap skeleton and
// normalized motion is mapped onto.
//
// - Nodes are numbered; every node reference is an index into `nodes`, -1 for
//   none. In a structure built from files a node's `parent` and
//   `offsetParent` are always below its own index, so one pass in index
//   order visits parents first; node 0 is the root of the first base group.
// - Planes run from an anchor node through its next node (the mid joint) to
//   an end node ("ik" or "friction"); `bones` lists every index from the end
//   back down to the anchor. The end node is re-parented to the anchor while
//   `offsetParent` keeps the node before it in its group.
// - Angles in nodes are radians; group nodes keep the degrees of the file.
//
// Sources: loadFromFile reads a ".structure" file and the ".base" file it
// names; createFromGrid rebuilds the structure stored on a model as the
// custom property "NVTStructure" (written by writeToModel). The normalized
// motion readers create one with the plain constructor and fill it.
//
// Ownership: whoever builds a structure deletes it; maps, glue and the
// reference rig only borrow it. A structure is never copied as a whole.
// Loaders log their failure (warning) and return null; they never return a
// partly built structure.
#pragma once

#include <cstdint>
#include <vector>

#include "kvo/kvo.h"

// Node types as stored in `StructureNode::type`.
enum StructureNodeType : int32_t {
    kRootNode = 0,      // "hip"
    kChainNode = 1,     // "child", "anchor"
    kPlaneEndNode = 2,  // "ik", "friction"
    kFreeNode = 3,      // "free": a spine goal, solved from its parent
};

struct StructureNode {
    int32_t parent = -1;
    int32_t mirror = -1;        // the left/right partner
    int32_t offsetParent = -1;  // the node whose rest position `offset` is added to
    KVO::CString name;
    KVO::MATH::CVector3 align;
    KVO::MATH::CVector3 roll;
    int32_t type = kRootNode;
    bool friction = false;     // a plane end that carries ground contact (a foot)
    bool obj_IsValid = false;  // normalized motions only: the node had a rig object
    KVO::MATH::CVector3 offset;
    KVO::MATH::CVector3 restPosition;
    KVO::MATH::CVector3 minLimits;  // radians per axis; min above max means "no limit"
    KVO::MATH::CVector3 maxLimits;
};

struct StructurePlane {
    KVO::CString name;  // the name of the mid node
    int32_t anchor_index = -1;
    int32_t mid = -1;       // always anchor_index + 1
    int32_t span = -1;      // the end node
    KVO::CLongArray bones;  // span, span - 1, ..., anchor_index
};

// One node line of a group as written in the file (angles in degrees).
struct GroupNode {
    GroupNode();
    GroupNode(const GroupNode& other) = default;
    GroupNode& operator=(const GroupNode& other) = default;

    KVO::CString name;
    KVO::CString type;  // "hip", "child", "anchor", "ik", "friction" or "free"
    KVO::MATH::CVector3 align;
    KVO::MATH::CVector3 roll;
    KVO::MATH::CVector3 offset;
    KVO::MATH::CVector3 minLimits;  // (1, 1, 1) when the line has no "limits:"
    KVO::MATH::CVector3 maxLimits;  // (-1, -1, -1) when the line has no "limits:"
};

struct StructureGroup {
    KVO::CString name;
    KVO::CString parent;  // the node the group hangs from; "world" for none
    std::vector<GroupNode> nodes;
};

// Slots of a decomposition, in file and grid order.
enum DecompositionSlot : int32_t {
    kSlotPX,
    kSlotPY,
    kSlotPZ,
    kSlotRX,
    kSlotRY,
    kSlotRZ,
    kSlotRtoPX,
    kSlotRtoPY,
    kSlotRtoPZ,
    kDecompositionSlotCount
};
// "PX", "PY", "PZ", "RX", "RY", "RZ", "RtoP_X", "RtoP_Y", "RtoP_Z".
extern const wchar_t* const kDecompositionSlotNames[kDecompositionSlotCount];

// Splits the motion of node `source` into channels that drive separate rig
// objects: translation X/Y/Z, rotation X/Y/Z, and rotation turned into a
// translation X/Y/Z. A slot holds the name of the target that receives the
// channel, empty when unused.
struct Decomposition {
    KVO::CString name;
    KVO::CString source;
    KVO::CString targets[kDecompositionSlotCount];
    KVO::CStringArray targetList;  // distinct target names, in order of first appearance
};

class ModelStructure {
public:
    // nodeCount default nodes and planeCount default planes (negative counts
    // give none).
    ModelStructure(int32_t nodeCount, int32_t planeCount, const KVO::CString& structureType);
    ~ModelStructure() = default;
    ModelStructure(const ModelStructure&) = delete;
    ModelStructure& operator=(const ModelStructure&) = delete;

    // The first group node with exactly this name, base groups first; null
    // when none. Points into this structure.
    const GroupNode* findGroupNode(const KVO::CString& nodeName) const;
    // Index of the first node with exactly this name; -1 when none.
    int32_t getNodeIndex(const KVO::CString& nodeName) const;
    // Copies decomposition index into record; false (record untouched) when
    // the index is out of range.
    bool getDecomposition(Decomposition& record, int32_t index) const;

    // Reads the structure file named structureName (no folder, no
    // extension) as a structure, else as a mocap structure, and the base
    // file it names. A new structure owned by the caller; null after a
    // logged warning.
    static ModelStructure* loadFromFile(const KVO::CString& structureName);
    // Appends the groups of the base file baseName to groups; false after a
    // logged warning (groups may then hold part of the file).
    static bool parseBaseFile(const KVO::CString& baseName, std::vector<StructureGroup>& groups);

    // Replaces the model's "NVTStructure" with one describing this structure.
    bool writeToModel(const KVO::Model& model) const;
    // The structure stored on the model; null when the model has none, when
    // its version is below 7 (logged) or when it is damaged (logged).
    static ModelStructure* createFromGrid(const KVO::Model& model);

    // Rest positions from the offsets, in index order (parents first).
    void computeRestPositions();

    // The reference rig of this structure, sized so that its tallest extent
    // is 0.9 x size, at the scene origin under the name "ESR" (the generated
    // rig of mocap/reference_rig.h, where it is defined).
    void buildESRModel(KVO::Model& model, double size) const;

    int32_t numNodes = 0;
    int32_t numPlanes = 0;
    std::vector<StructureNode> nodes;
    std::vector<StructurePlane> planes;
    KVO::CString type;    // the base file's name; structures are compatible when types are equal
    KVO::CString source;  // the structure file's name as loaded
    std::vector<StructureGroup> baseGroups;
    std::vector<StructureGroup> groups;
    std::vector<Decomposition> decompositions;
};

// Deletes the model's own "NVTStructure" and "NVTStructTag" properties.
void removeStructureProperties(const KVO::Model& model);

// "x,y,z" to a vector; any other text gives (0, 0, 0) after an information
// message.
KVO::MATH::CVector3 stringToVector3(const KVO::CString& text);
