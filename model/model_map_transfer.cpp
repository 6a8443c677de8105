// Matching a target map to a source map and transferring a pose frame by
// frame. The operations run on a finished pose (the plane twist and the
// chain solve) are in model_map_planes.cpp.
#include <cmath>
#include <limits>

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/structure_motion_buffer.h"
#include "retarget/retarget_operators.h"

using KVO::CString;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

constexpr double kNow = KVO::CTime::Now;
// Below this a span object counts as sitting on the span it hangs from.
constexpr double kCoincident = 1e-5;
// Leg and node lengths at or below this are not divided by.
constexpr double kMinLength = 0.0001;

void logWarning(const CString& text) { KVO::Application().LogMessage(text, KVO::kvWarningMsg); }

// Both structures present and every per-node and per-plane array of a map
// sized to its structure.
bool isConsistent(const ModelMap& map) {
    const ModelStructure* s = map.structure;
    return s && s->numNodes >= 0 && s->numPlanes >= 0 && static_cast<size_t>(s->numNodes) == s->nodes.size() &&
           static_cast<size_t>(s->numPlanes) == s->planes.size() &&
           static_cast<size_t>(s->numNodes) == map.nodeMap.size() &&
           static_cast<size_t>(s->numPlanes) == map.planeMap.size();
}

}  // namespace

// ------------------------------------------------------------ matching

namespace {

// Source node s can be paired: a file map's node had a rig object, a mocap
// map's node has a joint, a rig map's node has a tagged object.
bool isSourceNodeTagged(const ModelMap& source, int32_t s) {
    if (source.poseTable)
        return source.structure->nodes[s].obj_IsValid;
    const NodeMapEntry& entry = source.nodeMap[static_cast<size_t>(s)];
    return source.skeleton ? entry.joint != nullptr : entry.object.IsValid();
}

}  // namespace

bool ModelMap::matchTo(ModelMap& source, GlueMap* glue) {
    ModelMap& S = source;
    snapSpansToChainEffectors();
    if (!canBeMatchedTo(S))
        return false;
    pairNodesByName(S);
    if (!reportNoMatch(S))
        return false;
    spliceUnmatchedNodes();
    keepTaggedPlaneBones();
    if (glue)
        glue->relinkCoincidentMocaps();
    moveRootsToOrigin(S);

    computePlaneBendSigns();
    scale = legRatio(S);
    warnMissingLegLength(S);
    samplePose(kNow, false);
    return true;
}

bool ModelMap::canBeMatchedTo(const ModelMap& S) const {
    if (!isConsistent(*this) || !isConsistent(S)) {
        logWarning(L"A model map without a complete structure cannot be matched.");
        return false;
    }
    if (S.structure->type != structure->type) {
        logWarning(L"The normalized motion must have the same type as the model structure.");
        return false;
    }
    // Every later step pairs nodes and planes by index across the two maps.
    if (S.structure->numNodes != structure->numNodes || S.structure->numPlanes != structure->numPlanes) {
        logWarning(CString(L"The source structure has ") + CString(std::to_wstring(S.structure->numNodes)) +
                   L" nodes and " + CString(std::to_wstring(S.structure->numPlanes)) +
                   L" planes, the target structure " + CString(std::to_wstring(structure->numNodes)) + L" nodes and " +
                   CString(std::to_wstring(structure->numPlanes)) + L" planes; they cannot be matched.");
        return false;
    }
    if (structure->numNodes == 0 || S.structure->nodes[0].name != structure->nodes[0].name) {
        logWarning(L"The source and target structures do not begin with the same root node; they cannot be matched.");
        return false;
    }
    return true;
}

// Pairing by structure node name; later source nodes overwrite earlier ones.
void ModelMap::pairNodesByName(const ModelMap& S) {
    const int32_t numNodes = structure->numNodes;
    for (NodeMapEntry& entry : nodeMap) {
        entry.match = -1;
        entry.overrideMatch = -1;
    }
    for (int32_t s = 0; s < numNodes; ++s) {
        if (!isSourceNodeTagged(S, s))
            continue;
        const StructureNode& sourceNode = S.structure->nodes[s];
        for (int32_t t = 0; t < numNodes; ++t) {
            NodeMapEntry& target = nodeMap[static_cast<size_t>(t)];
            if (!target.object.IsValid())
                continue;
            if (sourceNode.name == structure->nodes[t].name)
                target.match = s;
            if (sourceNode.name == target.override)
                target.overrideMatch = s;
        }
    }
}

// A transfer that pairs no node would set up a retarget that drives nothing:
// refused, saying why, before anything is changed. True when a node is paired.
bool ModelMap::reportNoMatch(const ModelMap& S) const {
    bool anyMatch = false, targetTagged = false, sourceTagged = false;
    for (int32_t i = 0; i < structure->numNodes; ++i) {
        anyMatch = anyMatch || nodeMap[static_cast<size_t>(i)].match >= 0;
        targetTagged = targetTagged || nodeMap[static_cast<size_t>(i)].object.IsValid();
        sourceTagged = sourceTagged || isSourceNodeTagged(S, i);
    }
    if (anyMatch)
        return true;
    logWarning(!targetTagged   ? L"No node of the target model is tagged: nothing can be retargeted onto it."
               : !sourceTagged ? L"No node of the source is tagged: there is nothing to retarget from it."
                               : L"No tagged node of the target model matches a tagged node of the source: "
                                 L"nothing was retargeted.");
    return false;
}

// Unmatched nodes hang from the root from now on, unless they sit on the span
// node they hang from; their children pass to their former parent. The root
// itself is never spliced (it would hang from itself).
void ModelMap::spliceUnmatchedNodes() {
    const int32_t numNodes = structure->numNodes;
    for (int32_t i = 1; i < numNodes; ++i) {
        const int32_t parent = structure->nodes[i].parent;
        bool sitsOnSpan = false;
        const KVO::X3DObject& object = nodeMap[static_cast<size_t>(i)].object;
        for (const StructurePlane& plane : structure->planes) {
            if (plane.span != parent || plane.span < 0 || plane.span >= numNodes)
                continue;
            const KVO::X3DObject& spanObject = nodeMap[static_cast<size_t>(plane.span)].object;
            if (!object.IsValid() || !spanObject.IsValid())
                continue;
            CVector3 d;
            d.Sub(globalNow(spanObject).GetTranslation(), globalNow(object).GetTranslation());
            if (d.GetLength() < kCoincident)
                sitsOnSpan = true;
        }
        if (sitsOnSpan || nodeMap[static_cast<size_t>(i)].match >= 0)
            continue;
        for (int32_t j = i + 1; j < numNodes; ++j)
            if (structure->nodes[j].parent == i)
                structure->nodes[j].parent = parent;
        structure->nodes[i].parent = 0;
    }
}

// Plane chains keep only their tagged joints.
void ModelMap::keepTaggedPlaneBones() {
    const int32_t numNodes = structure->numNodes;
    for (StructurePlane& plane : structure->planes) {
        KVO::CLongArray kept;
        for (int32_t k = 0; k < plane.bones.GetCount(); ++k) {
            const int32_t b = plane.bones[k];
            if (b >= 0 && b < numNodes && nodeMap[static_cast<size_t>(b)].object.IsValid())
                kept.Add(b);
        }
        plane.bones = kept;
    }
}

// All sampling until restoreRootTransforms happens with the roots at the
// origin.
void ModelMap::moveRootsToOrigin(ModelMap& S) {
    if (IsValid()) {
        savedRoot = globalNow(*this);
        GetKinematics().GetGlobal().PutTransform(CTransformation(), kNow);
    }
    if (S.IsValid()) {
        S.savedRoot = globalNow(S);
        S.GetKinematics().GetGlobal().PutTransform(CTransformation(), kNow);
    }
}

// Without a leg length (no foot tagged) on one side, the hips keep the
// source's height instead of being scaled to nothing.
void ModelMap::warnMissingLegLength(const ModelMap& S) const {
    if (hasLegLength() && S.hasLegLength())
        return;
    logWarning(!hasLegLength() && !S.hasLegLength()
                   ? L"Neither the source nor the target has a leg length (no foot is tagged), so the hips "
                     L"keep the source's height."
               : !hasLegLength() ? L"The target has no leg length (no foot is tagged), so its hips keep the "
                                   L"source's height."
                                 : L"The source has no leg length (no foot is tagged), so the target's hips "
                                   L"keep the source's height.");
}

bool ModelMap::hasLegLength() const { return legLength > kMinLength; }

double ModelMap::legRatio(const ModelMap& source) const {
    return hasLegLength() && source.hasLegLength() ? legLength / source.legLength : 1.0;
}

void ModelMap::restoreRootTransforms(ModelMap& source) {
    if (IsValid())
        GetKinematics().GetGlobal().PutTransform(savedRoot, kNow);
    if (source.IsValid())
        source.GetKinematics().GetGlobal().PutTransform(source.savedRoot, kNow);
}

// ------------------------------------------------------------ transfer

namespace {

// Entry m of the first count entries; null when m is none of them. The
// steps of transferPose run once per frame over every node: they take the
// counts once, as locals.
const NodeMapEntry* entryOf(const std::vector<NodeMapEntry>& entries, int32_t count, int32_t m) {
    return m >= 0 && m < count ? &entries[static_cast<size_t>(m)] : nullptr;
}

// The structure parent of node i; -1 when it is none of the first count
// nodes.
int32_t parentOf(const ModelStructure& s, int32_t count, int32_t i) {
    const int32_t q = s.nodes[static_cast<size_t>(i)].parent;
    return q >= 0 && q < count ? q : -1;
}

}  // namespace

bool ModelMap::transferPose(ModelMap& source, double time) {
    ModelMap& S = source;
    if (!structure || !S.structure)
        return true;
    S.sampleSourcePose(time);
    takeSourceRotationsAndNormals(S);
    // Alignment, then local rotations; local translations keep the target's
    // own proportions.
    applyAlignment();
    localRotationsFromGlobals();
    if (nodeMap.empty())
        return true;

    // The root where the source's root is.
    NodeMapEntry& root = nodeMap[0];
    if (const NodeMapEntry* sourceRoot = entryOf(S.nodeMap, static_cast<int32_t>(S.nodeMap.size()), 0))
        root.global.SetTranslation(sourceRoot->global.GetTranslation());
    root.local = root.global;

    placeNodesAtSource(S);
    scaleIkAndFreeOffsets(S);
    scaleRootHeight(S);
    globalsFromLocals();
    return true;
}

// The source pose at time, without alignment.
void ModelMap::sampleSourcePose(double time) {
    if (poseTable) {
        const bool inRange = time > -2147483649.0 && time < 2147483648.0;
        const int32_t f = inRange ? static_cast<int32_t>(time) : -1;
        const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
        for (int32_t i = 0; i < numNodes; ++i)
            if (poseTable->contains(f, i))
                nodeMap[static_cast<size_t>(i)].global = poseTable->at(f, i);
    } else {
        samplePose(time, true);
        removeAlignment(true);
    }
}

// Rotations from the matched source nodes, plane normals from the source.
void ModelMap::takeSourceRotationsAndNormals(ModelMap& S) {
    const int32_t sourceNodes = static_cast<int32_t>(S.nodeMap.size());
    for (NodeMapEntry& entry : nodeMap) {
        const NodeMapEntry* from =
            entryOf(S.nodeMap, sourceNodes, entry.overrideMatch >= 0 ? entry.overrideMatch : entry.match);
        if (from)
            entry.global.SetRotation(from->global.GetRotation());
    }
    S.computePlaneNormals();
    for (size_t p = 0; p < planeMap.size() && p < S.planeMap.size(); ++p)
        planeMap[p].normal = S.planeMap[p].normal;
}

void ModelMap::localRotationsFromGlobals() {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t i = 1; i < numNodes; ++i) {
        const int32_t q = parentOf(*structure, numNodes, i);
        const CTransformation parentGlobal = q >= 0 ? nodeMap[static_cast<size_t>(q)].global : CTransformation();
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        entry.local.SetRotation(KVO::MATH::MapWorldPoseToObjectSpace(parentGlobal, entry.global).GetRotation());
    }
}

// Matched nodes where their source nodes are; the others where their local
// translation puts them under their parent.
void ModelMap::placeNodesAtSource(const ModelMap& S) {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    const int32_t sourceNodes = static_cast<int32_t>(S.nodeMap.size());
    for (int32_t i = 1; i < numNodes; ++i) {
        const int32_t q = parentOf(*structure, numNodes, i);
        if (q < 0)
            continue;
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        const NodeMapEntry& parent = nodeMap[static_cast<size_t>(q)];
        const NodeMapEntry* from = entry.match >= 1 ? entryOf(S.nodeMap, sourceNodes, entry.match) : nullptr;
        if (!from) {
            entry.global.SetTranslation(pointThrough(entry.local.GetTranslation(), parent.global));
            continue;
        }
        StructureNode& node = structure->nodes[static_cast<size_t>(i)];
        if (node.type == kFreeNode) {
            // A free node whose source lies behind its parent's align axis is
            // solved as a chain node for the rest of the transfer.
            CVector3 ahead;
            ahead.Sub(from->global.GetTranslation(), parent.global.GetTranslation());
            if (!(carriedBy(parent.align, parent.global).Dot(ahead) > 0))
                node.type = kChainNode;
        }
        entry.global.SetTranslation(from->global.GetTranslation());
    }
}

// Ik and free nodes keep their offset from the parent, scaled by the ratio of
// the two nodes' lengths.
void ModelMap::scaleIkAndFreeOffsets(const ModelMap& S) {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    const int32_t sourceNodes = static_cast<int32_t>(S.nodeMap.size());
    for (int32_t i = 1; i < numNodes; ++i) {
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        const int32_t type = structure->nodes[static_cast<size_t>(i)].type;
        const NodeMapEntry* from = entry.match > 0 ? entryOf(S.nodeMap, sourceNodes, entry.match) : nullptr;
        if (!from || (type != kPlaneEndNode && type != kFreeNode) || !(from->length > kMinLength))
            continue;
        const int32_t q = parentOf(*structure, numNodes, i);
        if (q >= 0)
            entry.local = KVO::MATH::MapWorldPoseToObjectSpace(nodeMap[static_cast<size_t>(q)].global, entry.global);
        CVector3 t = entry.local.GetTranslation();
        t.ScaleInPlace(entry.length / from->length);
        entry.local.SetTranslation(t);
    }
}

// The root's height above its leg attachment scales with the legs.
void ModelMap::scaleRootHeight(const ModelMap& S) {
    if (!hasLegLength() || !S.hasLegLength())
        return;
    NodeMapEntry& root = nodeMap[0];
    CVector3 up = carriedBy(root.align, root.global);
    up.NormalizeInPlace();
    CVector3 r = root.local.GetTranslation();
    CVector3 v;
    v.Scale(S.hipOffset, up);
    r.SubInPlace(v);
    r.ScaleInPlace(legRatio(S));
    v.Scale(hipOffset, up);
    r.AddInPlace(v);
    root.local.SetTranslation(r);
    root.global.SetTranslation(r);
}

// Globals from the locals, parents first.
void ModelMap::globalsFromLocals() {
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t i = 1; i < numNodes; ++i) {
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        const int32_t q = parentOf(*structure, numNodes, i);
        if (q < 0)
            entry.global = entry.local;
        else
            entry.global.Mul(entry.local, nodeMap[static_cast<size_t>(q)].global);
    }
}

// ------------------------------------------------------------ drivers

namespace {

// The frame loop shared by the mocap and file sources: buffered frame i is
// source time i.
std::unique_ptr<StructureMotionBuffer> recordFrames(ModelMap& target, ModelMap& source, int32_t frames,
                                                    const wchar_t* caption) {
    const int32_t F = frames > 0 ? frames : 0;
    std::unique_ptr<StructureMotionBuffer> buffer(new StructureMotionBuffer(F, &target, &source));
    {
        ProgressGuard progress(F, caption);
        for (int32_t i = 0; i < F; ++i) {
            target.transferPose(source, i);
            buffer->storeFrame(i);
            progress.step();
        }
    }
    buffer->postProcess();
    return buffer;
}

}  // namespace

std::unique_ptr<StructureMotionBuffer> recordMocapMotion(ModelMap& target, ModelMap& source, GlueMap* glue) {
    if (!source.skeleton || !target.matchTo(source, glue))
        return nullptr;
    const std::vector<MocapJoint>& joints = source.skeleton->joints;
    return recordFrames(target, source, joints.empty() ? 0 : joints[0].frameCount, L"Processing Mocap Data ...");
}

std::unique_ptr<StructureMotionBuffer> recordNormalizedMotion(ModelMap& target, ModelMap& source, GlueMap* glue) {
    if (!source.poseTable || !target.matchTo(source, glue))
        return nullptr;
    return recordFrames(target, source, source.AnimationLength, L"Processing TAVRO Data ...");
}

std::unique_ptr<StructureMotionBuffer> recordRigMotion(ModelMap& target, ModelMap& source, GlueMap* glue, int32_t start,
                                                       int32_t stop) {
    // The span is taken in 64 bits: frames near the ends of the integer
    // range must neither overflow nor step for ever.
    const int64_t span = static_cast<int64_t>(stop) - start;
    if (span > ModelMap::kMaxRigMotionFrames) {
        KVO::Application().LogMessage(ModelMap::rangeTooLongMessage(), KVO::kvErrorMsg);
        return nullptr;
    }
    if (!target.matchTo(source, glue))
        return nullptr;
    const int32_t F = span > 0 ? static_cast<int32_t>(span) : 0;
    std::unique_ptr<StructureMotionBuffer> buffer(new StructureMotionBuffer(F, &target, &source));
    const KVO::Model sourceModel = source.getModel();
    {
        ProgressGuard progress(F, L"Processing FCurves ...");
        CurrentFrameGuard current;
        for (int32_t f = 0; f < F; ++f) {
            const int32_t t = start + f;
            progress.step();
            current.put(t);
            // Reading every global makes the host evaluate the source rig at t.
            refreshModel(sourceModel);
            target.transferPose(source, t);
            buffer->storeFrame(f);
        }
    }
    refreshModel(sourceModel);
    buffer->postProcess();
    source.collectFCurveKeys(start, stop - 1);
    return buffer;
}

bool ModelMap::applyMocap(ModelMap& source, GlueMap* glue) {
    const std::unique_ptr<StructureMotionBuffer> buffer = recordMocapMotion(*this, source, glue);
    if (!buffer)
        return false;
    const bool ok = createRetargetOperators(glue, buffer.get(), 1);
    restoreRootTransforms(source);
    refreshModel(getModel());
    return ok;
}

bool ModelMap::applyNormalizedMotion(ModelMap& source, GlueMap* glue, int32_t startFrame) {
    const std::unique_ptr<StructureMotionBuffer> buffer = recordNormalizedMotion(*this, source, glue);
    if (!buffer)
        return false;
    const bool ok = createRetargetOperators(glue, buffer.get(), startFrame);
    restoreRootTransforms(source);
    refreshModel(getModel());
    return ok;
}

bool ModelMap::applyRigMotion(ModelMap& source, GlueMap* glue, int32_t start, int32_t stop) {
    const std::unique_ptr<StructureMotionBuffer> buffer = recordRigMotion(*this, source, glue, start, stop);
    if (!buffer)
        return false;
    const bool ok = createRetargetOperators(glue, buffer.get(), start);
    // Both models go back to where they stood, as after the other sources;
    // the buffered motion is in root-at-origin space either way.
    restoreRootTransforms(source);
    refreshModel(getModel());
    return ok;
}
