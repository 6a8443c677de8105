// ModelMap construction, element access, structure walks, measures and the
// reading of a rig's tags into the map.
#include "model/model_map.h"

#include <algorithm>
#include <cmath>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"

using KVO::CString;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

// The order must agree with FCurveKeyRecord::channel: indices 0 to 2 are the positions and 3 to 5
// the rotations.
const wchar_t* const kFCurveKeyChannelNames[6] = {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"};

namespace {

const wchar_t* const kTagProperty = L"NVTTag";
const wchar_t* const kExtractionTagProperty = L"NVTExtractionTag";
constexpr double kNow = KVO::CTime::Now;
// Indexed by slot in step with Decomposition::targets. Reordering either one alone would give
// targets the wrong channels.
constexpr int32_t kDecompBits[kDecompositionSlotCount] = {kDecompPX, kDecompPY,    kDecompPZ,    kDecompRX,   kDecompRY,
                                                          kDecompRZ, kDecompRtoPX, kDecompRtoPY, kDecompRtoPZ};

double distance(const CVector3& a, const CVector3& b) {
    CVector3 d;
    d.Sub(a, b);
    return d.GetLength();
}

// Pairs align with the Z axis and roll with the Y axis. The translation stays zero and the scaling
// one, which is what lets invertRigidTransform be used on the result.
CTransformation alignmentRotation(const CVector3& align, const CVector3& roll) {
    CTransformation xf;
    xf.SetRotation(computeAimUpRotation(align, roll, CVector3(0, 0, 1), CVector3(0, 1, 0)));
    return xf;
}

CVector3 tagVector(const KVO::Property& tag, const wchar_t* x, const wchar_t* y, const wchar_t* z) {
    return CVector3(static_cast<double>(tag.GetParameterValue(x, kNow)),
                    static_cast<double>(tag.GetParameterValue(y, kNow)),
                    static_cast<double>(tag.GetParameterValue(z, kNow)));
}

// The T-pose of a "tpose_transform" text: axis x, y, z, angle, translation
// x, y, z. False unless the text holds exactly seven numbers.
bool parseTagPose(const CString& text, CTransformation& out) {
    // For example, "0,1,0,1.5,0,10,0" is a turn of 1.5 radians about Y and a translation of
    // (0,10,0). The output is not touched until the seven numbers have parsed, so a failure leaves
    // the caller's pose intact.
    const KVO::CStringArray parts = text.Split(L",");
    if (parts.GetCount() != 7)
        return false;
    double v[7];
    for (int32_t k = 0; k < 7; ++k)
        if (!KVO::ParseDouble(parts[k].GetAsciiString(), v[k]))
            return false;
    out.SetIdentity();
    out.SetTranslation(CVector3(v[4], v[5], v[6]));
    out.SetRotationFromAxisAngle(CVector3(v[0], v[1], v[2]), v[3]);
    return true;
}

void logInfo(const CString& text) { KVO::Application().LogMessage(text, KVO::kvInfoMsg); }

}  // namespace

// ------------------------------------------------------------ small types

NodeMapEntry::NodeMapEntry() = default;

// m_data is sized from the clamped counts, so m_frames and m_nodes must be declared before it in
// the class. The casts come before the product because 50,000 frames of 50,000 nodes would already
// exceed a 32-bit integer.
PoseTable::PoseTable(int32_t frames, int32_t nodes)
    : m_frames(frames > 0 ? frames : 0),
      m_nodes(nodes > 0 ? nodes : 0),
      m_data(static_cast<size_t>(m_frames) * static_cast<size_t>(m_nodes)) {}

// An index outside 0 to 5 is not reported; it falls to rotz through the default case.
KVO::CDoubleArray& FCurveKeyRecord::channel(int32_t c) {
    switch (c) {
        case 0:
            return posx;
        case 1:
            return posy;
        case 2:
            return posz;
        case 3:
            return rotx;
        case 4:
            return roty;
        default:
            return rotz;
    }
}

// Casting const away is sound here because the other overload just selects a member and changes
// nothing.
const KVO::CDoubleArray& FCurveKeyRecord::channel(int32_t c) const {
    return const_cast<FCurveKeyRecord*>(this)->channel(c);
}

// ------------------------------------------------------------ construction

ModelMap::ModelMap(const KVO::Model& model, ModelStructure* structure_) : KVO::Model(model), structure(structure_) {
    // The entries have to exist first, because readNodeTags drops a tag whose node index is beyond
    // nodeMap. The pose is sampled last, once the objects and their axes are in place.
    allocateEntries();
    readTags();
    samplePose(kNow, false);
}

ModelMap::ModelMap(MocapSkeleton* skeleton_, ModelStructure* structure_) : structure(structure_), skeleton(skeleton_) {
    // bindMocapNodes skips indices beyond nodeMap, so without this step no joint would be bound.
    allocateEntries();
    bindMocapNodes();
}

ModelMap::ModelMap() = default;

ModelMap::~ModelMap() = default;

void ModelMap::allocateEntries() {
    // Emptying before resizing gives every entry its default values again, and references to the
    // former entries become invalid. Without a structure both lists stay empty.
    nodeMap.clear();
    planeMap.clear();
    if (!structure)
        return;
    nodeMap.resize(static_cast<size_t>(structure->numNodes));
    planeMap.resize(static_cast<size_t>(structure->numPlanes));
}

// A bad index yields a spare entry, freshly reset, so the caller always gets a usable reference.
// Whatever is written there is lost at the next bad index, and two such references name the same
// entry.
NodeMapEntry& ModelMap::getNodeMap(int32_t i) {
    if (i < 0 || i >= static_cast<int32_t>(nodeMap.size())) {
        KVO::Application().LogMessage(CString(L"invalid nodeMap index! ") + CString(std::to_wstring(i)),
                                      KVO::kvWarningMsg);
        m_spareNode = NodeMapEntry();
        return m_spareNode;
    }
    return nodeMap[static_cast<size_t>(i)];
}

PlaneMapEntry& ModelMap::getPlaneMap(int32_t i) {
    if (i < 0 || i >= static_cast<int32_t>(planeMap.size())) {
        KVO::Application().LogMessage(CString(L"invalid planeMap index! ") + CString(std::to_wstring(i)),
                                      KVO::kvWarningMsg);
        // A separate spare for planes, reset on each bad index for the same reason as in
        // getNodeMap.
        m_sparePlane = PlaneMapEntry();
        return m_sparePlane;
    }
    return planeMap[static_cast<size_t>(i)];
}

KVO::Model ModelMap::getModel() const { return KVO::Model(GetRef()); }

// Points each matching node at its skeleton joint and copies the joint's axes. If two joints name
// the same node, the later one wins.
bool ModelMap::bindMocapNodes() {
    if (!skeleton || !structure)
        return valid;
    for (MocapJoint& joint : skeleton->joints) {
        const int32_t i = structure->getNodeIndex(joint.tagName);
        if (i < 0 || i >= static_cast<int32_t>(nodeMap.size()))
            continue;
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        // This points into the skeleton's joint vector, so the skeleton must outlive the map, and
        // resizing or clearing it leaves the pointer dangling.
        entry.joint = &joint;
        entry.align = joint.align;
        entry.roll = joint.roll;
    }
    return valid;
}

// A node counts as its own descendant. Otherwise the walk goes up from a and compares each parent
// with b.
bool ModelMap::isDescendantOf(int32_t a, int32_t b) const {
    if (a == b)
        return true;
    if (!structure)
        return false;
    const int32_t n = structure->numNodes;
    // A parent chain visits each node at most once; the step count bounds a
    // damaged structure whose links form a loop.
    int32_t node = a;
    // The walk ends at node 0, but node 0 is still compared with b before the loop condition stops
    // it. With parents 5 to 2 to 0 and b = 0, the second step reaches 0 and returns true.
    for (int32_t steps = 0; steps <= n && node > 0 && node < n; ++steps) {
        node = structure->nodes[node].parent;
        if (node == b)
            return true;
    }
    return false;
}

// Looks at the ancestors of a; the type of a itself plays no part. A root, a missing structure or
// a parent link that leaves the range counts as having no such ancestor.
bool ModelMap::hasNoIkOrFreeAncestor(int32_t a) const {
    if (a == 0 || !structure)
        return true;
    const int32_t n = structure->numNodes;
    int32_t node = a;
    for (int32_t steps = 0; steps <= n && node >= 0 && node < n; ++steps) {
        const int32_t p = structure->nodes[node].parent;
        if (p < 0 || p >= n)
            return true;
        // The type is tested before the check for node 0, so a root of one of these types gives
        // false as well.
        const int32_t type = structure->nodes[p].type;
        if (type == kPlaneEndNode || type == kFreeNode)
            return false;
        if (p == 0)
            return true;
        node = p;
    }
    return true;
}

// ------------------------------------------------------------ tags

// A tagged object with its tag texts.
struct ModelMap::TaggedObject {
    KVO::X3DObject object;
    KVO::Property tag;
    CString tagName;
    CString override;
};

// The tagged objects under the model with their tag texts, in the host's
// order.
std::vector<ModelMap::TaggedObject> ModelMap::findTaggedObjects() const {
    KVO::CStringArray families;
    families.Add(KVO::kv3DObjectFamily);
    const KVO::CRefArray objects = FindChildren(CString(), CString(), families, true);
    std::vector<TaggedObject> tagged;
    for (const KVO::CRef& ref : objects) {
        const KVO::X3DObject object(ref);
        KVO::Property tag;
        if (!object.IsValid() || !findPropertyByName(object, kTagProperty, tag))
            continue;
        tagged.push_back({object, tag, CString(tag.GetParameterValue(L"tagname", kNow)),
                          CString(tag.GetParameterValue(L"override", kNow))});
    }
    return tagged;
}

bool ModelMap::readTags() {
    if (!structure || !IsValid())
        return valid;
    // The tagged objects are gathered once and shared by the first and last phase. The order
    // matters: phase 1 sets the objects and globals, phase 2 measures with the globals, and phase
    // 3 uses the objects to tell which nodes are untagged. Phase 4 matches by name, so the changed
    // parents do not affect it.
    const std::vector<TaggedObject> tagged = findTaggedObjects();
    readNodeTags(tagged);
    readPlaneDirections();
    spliceUntaggedNodes();
    readDecompositionTargets(tagged);
    return valid;
}

// Phase 1: each tagged object onto the node its tag names, with its axes,
// T-pose and extraction node.
void ModelMap::readNodeTags(const std::vector<TaggedObject>& tagged) {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (const TaggedObject& t : tagged) {
        // Tags naming no node of the structure are skipped here, but their objects stay in the
        // list and can still become decomposition targets.
        const int32_t i = structure->getNodeIndex(t.tagName);
        if (i < 0 || i >= numNodes)
            continue;
        // When two objects carry the same tag name, the later one overwrites the object, axes and
        // poses. The extraction data of the earlier one remains unless the later one brings its
        // own.
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        entry.object = t.object;
        entry.align = tagVector(t.tag, L"alignx", L"aligny", L"alignz");
        entry.roll = tagVector(t.tag, L"rollx", L"rolly", L"rollz");
        entry.override = t.override;
        entry.global = globalNow(t.object);
        // Without a readable T-pose in the tag, the pose the object has now stands in for it, so
        // tpose is set either way.
        if (!parseTagPose(CString(t.tag.GetParameterValue(L"tpose_transform", kNow)), entry.tpose))
            entry.tpose = entry.global;

        const CString extractName(t.tag.GetParameterValue(L"extractNode", kNow));
        if (extractName.IsEmpty())
            continue;
        const KVO::X3DObject extractObject = findObjectNamed(*this, extractName);
        KVO::Property extractTag;
        // Both the object and its extraction tag are needed. Otherwise entry.extraction is left as
        // it was, and computeAlignmentRotations tests it before use.
        if (!extractObject.IsValid() || !findPropertyByName(extractObject, kExtractionTagProperty, extractTag))
            continue;
        std::unique_ptr<ExtractionInfo> info(new ExtractionInfo());
        info->align = tagVector(extractTag, L"alignx", L"aligny", L"alignz");
        info->roll = tagVector(extractTag, L"rollx", L"rolly", L"rollz");
        info->object = extractObject;
        entry.extraction = std::move(info);
    }
}

// Phase 2: plane directions, the span as seen from the joint above it.
void ModelMap::readPlaneDirections() {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t p = 0; p < static_cast<int32_t>(planeMap.size()) && p < structure->numPlanes; ++p) {
        const StructurePlane& plane = structure->planes[p];
        // bones[1] is read below, so a plane of fewer than two bones gets no direction.
        if (plane.span < 0 || plane.span >= numNodes || plane.bones.GetCount() < 2)
            continue;
        const int32_t b = plane.bones[1];
        if (b < 0 || b >= numNodes)
            continue;
        const NodeMapEntry& span = nodeMap[static_cast<size_t>(plane.span)];
        if (!span.object.IsValid())
            continue;
        const NodeMapEntry& above = nodeMap[static_cast<size_t>(b)];
        CVector3 d;
        d.Sub(span.global.GetTranslation(), above.global.GetTranslation());
        // Seen in the frame the sampled pose gives the joint, which for a
        // mirrored joint is not its host rotation.
        CTransformation frame = above.global;
        frame.SetRotation(mirroredFrameRotation(above.global, above.align, above.roll));
        // Carrying by the inverse frame takes the difference from world axes to the joint's axes.
        // With an unturned frame, a joint at (0,10,0) and a span at (0,4,3) give (0,-6,3),
        // normalized to about (0,-0.89,0.45).
        d = carriedBy(d, invertRigidTransform(frame));
        d.NormalizeInPlace();
        planeMap[static_cast<size_t>(p)].direction = d;
    }
}

// Phase 3: untagged nodes pass their children on to their own parent (the
// parents as loaded are kept for writeStructureAsLoaded).
void ModelMap::spliceUntaggedNodes() {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    // The parents must be recorded before the loop below rewrites them. This list is the only copy
    // of the loaded links made here.
    m_loadedParents.clear();
    for (const StructureNode& node : structure->nodes)
        m_loadedParents.push_back(node.parent);
    // Going upwards in index lets runs of untagged nodes collapse. With links 3 to 2 to 1 to 0 and
    // nodes 1 and 2 untagged, i = 1 gives node 2 the parent 0, and then i = 2 passes that 0 on to
    // node 3.
    for (int32_t i = 0; i < numNodes && i < structure->numNodes; ++i) {
        if (nodeMap[static_cast<size_t>(i)].object.IsValid())
            continue;
        // The search starts after i, which relies on parents being listed before their children.
        // The change is made in the structure the constructor was given, so anything else holding
        // that pointer sees the new parents too.
        for (int32_t j = i + 1; j < structure->numNodes; ++j)
            if (structure->nodes[j].parent == i)
                structure->nodes[j].parent = structure->nodes[i].parent;
    }
}

// Phase 4: decomposition targets, found among the tagged objects by tag or
// override name.
void ModelMap::readDecompositionTargets(const std::vector<TaggedObject>& tagged) {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    const int32_t decompCount = static_cast<int32_t>(structure->decompositions.size());
    for (int32_t d = 0; d < decompCount; ++d) {
        Decomposition decomp;
        if (!structure->getDecomposition(decomp, d))
            continue;
        // The first node with the source name receives the targets; a decomposition whose source
        // is not a node is dropped.
        int32_t k = -1;
        for (int32_t n = 0; n < structure->numNodes && n < numNodes; ++n) {
            logInfo(decomp.source + L" vs. " + structure->nodes[n].name);
            if (structure->nodes[n].name == decomp.source) {
                k = n;
                break;
            }
        }
        if (k < 0)
            continue;
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(k)];
        for (const CString& targetName : decomp.targetList) {
            for (const TaggedObject& t : tagged) {
                // An object can be named by its tag or by its override text. The break keeps the
                // first match in the host's order, so a target name adds at most one object each
                // time it is listed.
                if (t.tagName == targetName || t.override == targetName) {
                    entry.decompTargets.push_back({t.object, 0, targetName, k});
                    break;
                }
            }
        }
        // One target may fill several slots, and its bits add up. A name in slots 3 and 5 gets
        // kDecompRX and kDecompRZ, the pair that GlueMap::solveDecomp solves as a swing. Targets
        // from an earlier decomposition of the same node are visited too and keep the bits they
        // have.
        for (DecompTarget& target : entry.decompTargets)
            for (int32_t s = 0; s < kDecompositionSlotCount; ++s)
                if (decomp.targets[s] == target.name)
                    target.mask |= kDecompBits[s];
    }
}

// ------------------------------------------------------------ measures

void ModelMap::snapSpansToChainEffectors() {
    // A map over a skeleton has no rig objects to move.
    if (skeleton || !structure)
        return;
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t p = 0; p < structure->numPlanes; ++p) {
        const StructurePlane& plane = structure->planes[p];
        if (plane.mid < 0 || plane.mid >= numNodes || plane.span < 0 || plane.span >= numNodes)
            continue;
        const KVO::X3DObject& mid = nodeMap[static_cast<size_t>(plane.mid)].object;
        if (!mid.IsA(KVO::kvChainBoneID))
            continue;
        const KVO::ChainEffector effector = KVO::ChainElement(mid.GetRef()).GetEffector();
        const KVO::X3DObject& span = nodeMap[static_cast<size_t>(plane.span)].object;
        if (!effector.IsValid() || !span.IsValid())
            continue;
        // The effector's place is read before the span moves, because the effector may react to
        // that move. The span keeps its rotation and scaling; only its translation changes. This
        // alters the scene itself, so poses sampled earlier no longer show the span where it is.
        const CVector3 e0 = globalNow(effector).GetTranslation();
        CTransformation t = globalNow(span);
        t.SetTranslation(e0);
        putGlobalNow(span, t);
        // The effector may follow the span object with an offset; correct
        // it once.
        const CVector3 e1 = globalNow(effector).GetTranslation();
        CVector3 corrected;
        // Subtracts the offset seen after the first move. If the effector was at x = 10 and lands
        // at 12, the span goes to 10 + (10 - 12) = 8, which brings an effector with a constant
        // offset back to 10.
        corrected.Sub(e0, e1);
        corrected.AddInPlace(e0);
        t.SetTranslation(corrected);
        putGlobalNow(span, t);
    }
}

// Gives each node the length of the limb segment leading to it, or of the whole chain for a plane
// end. The globals must have been sampled before, and computeLegLength and computeHipOffset build
// on the result.
void ModelMap::computeNodeLengths() {
    if (!structure)
        return;
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i) {
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        const int32_t p = structure->nodes[i].parent;
        // A plain node is measured straight to its parent. One without a usable parent takes the
        // length of its local translation instead.
        if (structure->nodes[i].type != kPlaneEndNode) {
            if (p < 0 || p >= numNodes)
                entry.length = entry.local.GetTranslation().GetLength();
            else
                entry.length =
                    distance(nodeMap[static_cast<size_t>(p)].global.GetTranslation(), entry.global.GetTranslation());
            continue;
        }
        entry.length = 0.0;
        if (p < 0 || p >= numNodes)
            continue;
        if (skeleton) {
            // Along the skeleton's joints from the end up to the parent.
            for (int32_t k = i; k >= p + 1; --k) {
                const MocapJoint* upper = nodeMap[static_cast<size_t>(k - 1)].joint;
                const MocapJoint* lower = nodeMap[static_cast<size_t>(k)].joint;
                if (upper && lower)
                    entry.length += distance(upper->global.GetTranslation(), lower->global.GetTranslation());
            }
            continue;
        }
        // An untagged chain end has no position to measure from.
        if (!entry.object.IsValid())
            continue;
        // Along the rig chain from the end up to the parent, straight across
        // joints that are not tagged.
        int32_t last = i;
        // For i = 7 and p = 4 with node 6 untagged, this adds the distance 5-7 and then 4-5. last
        // moves only when an object was found, which is what bridges the gap.
        for (int32_t k = i - 1; k >= p; --k) {
            const KVO::X3DObject& object = nodeMap[static_cast<size_t>(k)].object;
            if (!object.IsValid())
                continue;
            // Positions come from the scene and not from the sampled globals, so a span just moved
            // by snapSpansToChainEffectors is measured at its new place even when no sampling came
            // between.
            entry.length += distance(globalNow(object).GetTranslation(),
                                     globalNow(nodeMap[static_cast<size_t>(last)].object).GetTranslation());
            last = k;
        }
    }
}

// Derives the fixed rotations from the tag axes. The results depend on nothing but align and roll,
// so they need computing again only when those change.
void ModelMap::computeAlignmentRotations() {
    for (NodeMapEntry& entry : nodeMap) {
        entry.alignRot = alignmentRotation(entry.align, entry.roll);
        entry.alignRotInverse = invertRigidTransform(entry.alignRot);
        // For the extraction node just the inverse is stored, unlike the node itself, which keeps
        // both directions.
        if (entry.extraction)
            entry.extraction->rotation =
                invertRigidTransform(alignmentRotation(entry.extraction->align, entry.extraction->roll));
    }
}

// The leg length is the largest length among the nodes with friction, or zero when there are none.
// computeNodeLengths has to run first.
void ModelMap::computeLegLength() {
    legLength = 0.0;
    if (!structure)
        return;
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i)
        if (structure->nodes[i].friction && nodeMap[static_cast<size_t>(i)].length > legLength)
            legLength = nodeMap[static_cast<size_t>(i)].length;
}

void ModelMap::computeHipOffset() {
    // With a pose table present the function leaves before touching hipOffset, so the value
    // already held stays in force.
    if (poseTable || !structure || nodeMap.empty())
        return;
    const NodeMapEntry& root = nodeMap[0];
    // The root's align axis, carried into the world, serves as the up direction, so the offset
    // follows the root's own orientation and not a fixed world axis. It is normalized because the
    // dot product below must give a plain distance.
    CVector3 up = carriedBy(root.align, root.global);
    up.NormalizeInPlace();
    hipOffset = 0.0;
    double best = 0.0;
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i) {
        if (!structure->nodes[i].friction)
            continue;
        const double length = nodeMap[static_cast<size_t>(i)].length;
        // The strict comparison lets the first of two equally long legs decide, and the negated
        // form also rejects a NaN length.
        if (!(length > best))
            continue;
        best = length;
        const int32_t q = structure->nodes[i].parent;
        if (q >= 0 && q < numNodes) {
            CVector3 height;
            height.Sub(nodeMap[static_cast<size_t>(q)].global.GetTranslation(), root.global.GetTranslation());
            // The offset is positive when the joint above the leg's end lies below the root. With
            // up = (0,1,0), the root at height 100 and that joint at 95, height is -5 along up and
            // hipOffset becomes 5.
            hipOffset = -height.Dot(up);
        }
    }
}

// Finds the unit normal of each limb plane from the sampled globals, or a null vector where there
// is none. GlueMap::solvePlane takes the null vector as its cue to use the default pose.
void ModelMap::computePlaneNormals() {
    if (!structure)
        return;
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t p = 0; p < structure->numPlanes && p < static_cast<int32_t>(planeMap.size()); ++p) {
        const StructurePlane& plane = structure->planes[p];
        PlaneMapEntry& entry = planeMap[static_cast<size_t>(p)];
        const int32_t ids[3] = {plane.anchor_index, plane.mid, plane.span};
        bool inRange = true;
        for (int32_t id : ids)
            inRange = inRange && id >= 0 && id < numNodes;
        if (!inRange) {
            entry.normal.SetNull();
            continue;
        }
        const CVector3 a = nodeMap[static_cast<size_t>(plane.anchor_index)].global.GetTranslation();
        const CVector3 m = nodeMap[static_cast<size_t>(plane.mid)].global.GetTranslation();
        const CVector3 s = nodeMap[static_cast<size_t>(plane.span)].global.GetTranslation();
        CVector3 d1, d2;
        d1.Sub(s, a);
        d1.NormalizeInPlace();
        d2.Sub(m, a);
        d2.NormalizeInPlace();
        // The limit is in radians, about 5.7 degrees between the lines from the anchor to the span
        // and to the mid joint. Nearer to parallel, the cross product is tiny and its direction
        // unreliable. With the anchor at the origin and the span at (0,-2,0), a mid joint at
        // (0,-1,0.05) gives about 0.05 and counts as straight, while (0,-1,0.5) gives about 0.46
        // and yields a normal.
        if (d1.GetAngle(d2) >= 0.1) {
            entry.normal.Cross(d1, d2);
            entry.normal.NormalizeInPlace();
        } else {
            entry.normal.SetNull();
        }
    }
}

// Finds out whether the two ends of a longer limb bend to the same side, by moving the span in the
// scene and watching where the joints go. It needs a live rig, and the span is put back after each
// probe.
void ModelMap::computePlaneBendSigns() {
    if (!structure)
        return;
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    auto objectOf = [&](int32_t i) -> KVO::X3DObject {
        return i >= 0 && i < numNodes ? nodeMap[static_cast<size_t>(i)].object : KVO::X3DObject();
    };
    for (int32_t p = 0; p < structure->numPlanes && p < static_cast<int32_t>(planeMap.size()); ++p) {
        const StructurePlane& plane = structure->planes[p];
        PlaneMapEntry& entry = planeMap[static_cast<size_t>(p)];
        const int32_t boneCount = plane.bones.GetCount();
        // Three bones leave one joint to bend, so there is no second side to compare with and no
        // probe is needed.
        if (boneCount == 3) {
            entry.bendSign = 1;
            continue;
        }
        // The second probe needs bones[1] and bones[2]; a chain shortened to
        // fewer bones (its untagged joints dropped) cannot be probed, nor can
        // one whose probed joints or span have no rig object. Its sign stays.
        if (boneCount < 3)
            continue;
        const KVO::X3DObject span = objectOf(plane.span);
        // The first probe looks from the anchor at the mid joint, the second from bones[2] at
        // bones[1].
        const int32_t pairs[2][2] = {{plane.anchor_index, plane.mid}, {plane.bones[2], plane.bones[1]}};
        bool probeable = span.IsValid();
        for (const auto& pair : pairs)
            probeable = probeable && objectOf(pair[0]).IsValid() && objectOf(pair[1]).IsValid();
        if (!probeable)
            continue;

        // Kept as the pose to restore, and as the common start of both probes, so that the second
        // is not affected by the first.
        const CTransformation t0 = globalNow(span);
        CVector3 normals[2];
        for (int32_t k = 0; k < 2; ++k) {
            const CVector3 a = globalNow(objectOf(pairs[k][0])).GetTranslation();
            CVector3 target;
            target.Sub(t0.GetTranslation(), a);
            // Pulls the span one percent nearer, which gives a stretched chain some slack to bend.
            // With the joint at the origin and the span at (0,-10,0), the target is (0,-9.9,0).
            target.ScaleInPlace(0.99);
            target.AddInPlace(a);
            CTransformation moved = t0;
            moved.SetTranslation(target);
            putGlobalNow(span, moved);
            // This has to be read while the span is displaced; after the restore the joint would
            // show its resting place again.
            const CVector3 m = globalNow(objectOf(pairs[k][1])).GetTranslation();
            CVector3 toTarget, toMid;
            toTarget.Sub(target, a);
            toMid.Sub(m, a);
            normals[k].Cross(toTarget, toMid);
            putGlobalNow(span, t0);
        }
        // Opposed normals mean the two parts bend to different sides. Otherwise the entry keeps
        // the sign it already had.
        if (normals[1].Dot(normals[0]) < 0)
            entry.bendSign = -1;
    }
}

void ModelMap::initFromRig() {
    // The snap comes first because it moves rig objects, and the sampling then picks up the moved
    // spans. Lengths need the sampled globals, and leg length and hip offset need the lengths.
    snapSpansToChainEffectors();
    samplePose(kNow, false);
    computeNodeLengths();
    computeAlignmentRotations();
    computeLegLength();
    computeHipOffset();
}

void ModelMap::updateMeasures() {
    // Unlike initFromRig, this does not sample again: the lengths of plain nodes and the hip
    // offset come from the globals last sampled, while chain ends are measured in the scene. The
    // alignment rotations are left alone.
    snapSpansToChainEffectors();
    computeNodeLengths();
    computeLegLength();
    computeHipOffset();
}
