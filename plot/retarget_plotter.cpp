// RetargetPlotter: construction and its checks, the plot's order of work and
// the two frame passes that gather the poses.

#include "plot/retarget_plotter.h"

#include <cmath>
#include <string>

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_operators.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A span that moves less than this share of its length on two axes or more
// from one frame to the next stands still (a foot in contact).
constexpr double kContactShare = 0.001;

bool isChainBone(const X3DObject& object) { return object.IsA(kvChainBoneID); }

CString frameText(int64_t frame) { return CString(std::to_wstring(frame)); }

// The progress bar of the plot: shown while the plotter works, hidden when it
// ends however it ends.
class PlotProgress {
public:
    PlotProgress() : bar(Application().GetUIToolkit().GetProgressBar()) { bar.PutVisible(true); }
    ~PlotProgress() { bar.PutVisible(false); }
    void begin(int64_t maximum, const wchar_t* caption) {
        bar.PutMaximum(maximum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(maximum));
        bar.PutValue(0);
        bar.PutStep(1);
        bar.PutCaption(caption);
    }
    ProgressBar bar;
};

}  // namespace

TransformTable::TransformTable(int32_t frames_, int32_t items_)
    : frames(frames_ > 0 ? frames_ : 0),
      items(items_ > 0 ? items_ : 0),
      transforms(static_cast<size_t>(frames) * static_cast<size_t>(items)) {}

RetargetPlotter::RetargetPlotter(Model model_, bool preserve_, bool inflection_, bool interval_, int32_t step_,
                                 int32_t start_, int32_t end_)
    : start(start_),
      end(end_),
      preserve(preserve_),
      inflection(inflection_),
      interval(interval_),
      step(step_),
      model(model_) {
    prepare();
}

RetargetPlotter::~RetargetPlotter() = default;

// Everything the plot needs, read and checked before anything is written.
// The first failing check leaves its message in m_refusal.
bool RetargetPlotter::prepare() {
    const CString who = L"Cannot plot " + (model.IsValid() ? model.GetName() : CString(L"the model")) + L": ";
    auto refuse = [this](const CString& text) {
        m_refusal = text;
        return false;
    };
    if (!model.IsValid())
        return refuse(who + L"it is not a model.");
    const int64_t span = static_cast<int64_t>(end) - start;
    if (span <= 0)
        return refuse(who + L"the end frame " + frameText(end) + L" must come after the start frame " +
                      frameText(start) + L" (the end frame itself is not plotted).");
    if (span > ModelMap::kMaxRigMotionFrames)
        return refuse(who + L"the range of " + frameText(span) + L" frames is too long; at most " +
                      frameText(ModelMap::kMaxRigMotionFrames) + L" frames can be plotted.");
    if (step < 1)
        return refuse(who + L"the interval size must be 1 or more (it is " + frameText(step) + L").");
    Property page;
    if (!findPropertyByName(model, L"RetargetAdjustPPG", page) || !findRetargetCacheBlob(model).IsValid())
        return refuse(who + L"the model has no live retarget to plot.");

    structure.reset(ModelStructure::createFromGrid(model));
    if (!structure)
        return refuse(who + L"its \"NVTStructure\" is missing or cannot be read; tag the rig again.");
    Property stored;
    map.reset(new ModelMap(model, structure.get()));
    if (!findPropertyByName(model, L"NVTMap", stored) || !map->readMapProperty())
        return refuse(who + L"its \"NVTMap\" is missing or cannot be read; tag the rig again.");
    glue.reset(GlueMap::readFromRig(model));
    if (!glue)
        return refuse(who + L"its \"NVTGlue\" is missing or cannot be read; tag the rig again.");
    glue->bindToRig(model, map.get());

    // A live retarget that has not been evaluated yet (a scene just opened,
    // a retarget just made) builds its state at its first evaluation, in
    // which the node operators write nothing; "Ping" makes them run once
    // more, so the frame passes start from a posed rig.
    liveState = getRetargetOpState(model);
    if (!liveState) {
        refreshModel(model);
        liveState = getRetargetOpState(model);
        if (liveState) {
            bumpPing(*liveState);
            refreshModel(model);
        }
    }
    if (!liveState || !liveState->modelMap)
        return refuse(who + L"its live retarget cannot be evaluated.");

    m_frames = static_cast<int32_t>(span);
    int32_t mocapRows = 0;
    int32_t decompRows = 0;
    for (const GlueMocap& mocap : glue->mocaps) {
        if (mocap.object.IsValid())
            ++mocapRows;
        if (mocap.node >= 0 && static_cast<size_t>(mocap.node) < map->nodeMap.size())
            decompRows += static_cast<int32_t>(map->nodeMap[static_cast<size_t>(mocap.node)].decompTargets.size());
    }
    int32_t jointRows = 0;
    for (const GlueSpine& spine : glue->spines)
        jointRows += static_cast<int32_t>(spine.joints.size());
    glueMocapPoses.reset(new TransformTable(m_frames, mocapRows));
    gluePlanePoses.reset(new TransformTable(m_frames, static_cast<int32_t>(glue->planes.size())));
    spineJointPoses.reset(new TransformTable(m_frames, jointRows));
    decompTargetPoses.reset(new TransformTable(m_frames, decompRows));
    contactFlags.assign(static_cast<size_t>(structure->numPlanes) * static_cast<size_t>(m_frames), 0);
    return true;
}

CTransformation RetargetPlotter::localPose(const X3DObject& object, const CTransformation& neutral,
                                           const CTransformation& global) const {
    CTransformation frame = neutral;
    frame.MulInPlace(globalNow(object.GetParent3DObject()));
    return MATH::MapWorldPoseToObjectSpace(frame, global);
}

CTransformation RetargetPlotter::localPose(const X3DObject& object, const CTransformation& neutral) const {
    return localPose(object, neutral, globalNow(object));
}

// The plane that takes glued node record i into its limb while reducing: the
// first plane whose span is the node or the node's parent, or whose chain
// holds the node when both the node's own rig object and the limb's anchor
// object are plain objects (then the second pass re-solves it from the
// anchor's plane normal). A chain bone, or a joint of a limb whose anchor is
// a chain bone, keeps the pose the live result gave it and is keyed in the
// first pass. So every record falls in exactly one of the two passes.
int32_t RetargetPlotter::claimingPlane(size_t i) const {
    const GlueMocap& mocap = glue->mocaps[i];
    const int32_t node = mocap.node;
    if (node < 0 || node >= structure->numNodes || static_cast<size_t>(node) >= map->nodeMap.size())
        return -1;
    if (!map->nodeMap[static_cast<size_t>(node)].decompTargets.empty())
        return -1;  // its targets are keyed, not its own object
    const int32_t parent = structure->nodes[static_cast<size_t>(node)].parent;
    for (int32_t p = 0; p < structure->numPlanes; ++p) {
        const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
        if (plane.span == node || (parent >= 0 && plane.span == parent))
            return p;
        if (isChainBone(mocap.object))
            continue;
        const int32_t anchor = plane.anchor_index;
        const bool plainAnchor = anchor >= 0 && static_cast<size_t>(anchor) < map->nodeMap.size() &&
                                 !isChainBone(map->nodeMap[static_cast<size_t>(anchor)].object);
        if (!plainAnchor)
            continue;
        for (int32_t b = 1; b < plane.bones.GetCount(); ++b)
            if (plane.bones[b] == node)
                return p;
    }
    return -1;
}

void RetargetPlotter::plot() {
    if (m_plotted)
        return;
    m_plotted = true;
    if (!m_refusal.IsEmpty()) {
        warnUser(m_refusal);
        return;
    }
    PlotProgress progress;
    const bool reducing = PlotKeyRules{preserve, inflection, interval, step}.reducing();
    m_claim.assign(glue->mocaps.size(), -1);
    if (reducing)
        for (size_t i = 0; i < glue->mocaps.size(); ++i)
            if (glue->mocaps[i].object.IsValid())
                m_claim[i] = claimingPlane(i);
    calcLocalTransforms(progress.bar, reducing);

    progress.begin(
        static_cast<int64_t>(glueMocapPoses->items + gluePlanePoses->items + spineJointPoses->items + 1) * m_frames,
        L"Fitting Curves ...");
    // The glued objects come first: a spine's end joint that is also glued
    // is keyed by its glue record.
    plotGluedObjects(progress.bar);
    plotUpVectors(progress.bar);
    plotSpineJoints(progress.bar);
    if (reducing) {
        resolvePlaneChains();
        plotClaimedObjects(progress.bar);
    }

    removeRetargetSetup(model);
    // The removed pages' panels (the adjustment panel, rotation offsets) go
    // with them.
    closeRetargetPanels(model);
    liveState = nullptr;
}

CString RetargetPlotter::nodeName(int32_t node) const {
    return node >= 0 && node < static_cast<int32_t>(map->nodeMap.size()) && node < structure->numNodes
               ? structure->nodes[static_cast<size_t>(node)].name
               : CString();
}

bool RetargetPlotter::isSpineAnchor(const X3DObject& object) const {
    if (!object.IsValid())
        return false;
    const CString name = object.GetName();
    for (const GlueSpine& spine : glue->spines)
        if (spine.anchor == name)
            return true;
    return false;
}

void RetargetPlotter::plotGluedObjects(ProgressBar& progress) {
    const int32_t nodeCount = static_cast<int32_t>(map->nodeMap.size());
    int32_t row = 0;
    int32_t targetRow = 0;
    for (size_t i = 0; i < glue->mocaps.size(); ++i) {
        const GlueMocap& mocap = glue->mocaps[i];
        if (!mocap.object.IsValid())
            continue;
        const int32_t k = row++;
        const bool mapped = mocap.node >= 0 && mocap.node < nodeCount;
        if (mapped && !map->nodeMap[static_cast<size_t>(mocap.node)].decompTargets.empty()) {
            for (const DecompTarget& target : map->nodeMap[static_cast<size_t>(mocap.node)].decompTargets)
                plotDecompTarget(targetRow++, nodeName(mocap.node), target, progress);
            continue;
        }
        if (m_claim[i] >= 0)
            continue;  // keyed after the second pass
        if (mapped && isSpineAnchor(map->nodeMap[static_cast<size_t>(mocap.node)].object)) {
            // A spine hangs from this object: its own curve must match the
            // live pose at every frame for the chain below to follow.
            const bool wasInterval = interval;
            const int32_t wasStep = step;
            interval = true;
            step = 1;
            plotGlueMocap(k, nodeName(mocap.node), mocap.Type, mocap.object, progress, -1);
            interval = wasInterval;
            step = wasStep;
        } else {
            plotGlueMocap(k, nodeName(mocap.node), mocap.Type, mocap.object, progress, -1);
        }
    }
}

void RetargetPlotter::plotUpVectors(ProgressBar& progress) {
    for (size_t j = 0; j < glue->planes.size(); ++j) {
        const GluePlane& plane = glue->planes[j];
        const CString name = plane.planeIndex >= 0 && plane.planeIndex < structure->numPlanes
                                 ? structure->planes[static_cast<size_t>(plane.planeIndex)].name
                                 : CString();
        plotGluePlane(static_cast<int32_t>(j), name + L"_Up_Vector_Node_Tag_VRTS", plane.object, progress);
    }
}

// A spine's end joint takes the rotation of the free node it is tagged to, so
// the source keys of that node are its own; the joints between have no node.
void RetargetPlotter::plotSpineJoints(ProgressBar& progress) {
    int32_t jointRow = 0;
    for (const GlueSpine& spine : glue->spines)
        for (size_t j = 0; j < spine.joints.size(); ++j)
            plotSpineJoint(jointRow++, j + 1 == spine.joints.size() ? nodeName(spine.goalNode) : CString(),
                           spine.joints[j].object, progress);
}

// The glued objects a plane claimed, keyed once the plane chains are
// resolved.
void RetargetPlotter::plotClaimedObjects(ProgressBar& progress) {
    int32_t row = 0;
    for (size_t i = 0; i < glue->mocaps.size(); ++i) {
        const GlueMocap& mocap = glue->mocaps[i];
        if (!mocap.object.IsValid())
            continue;
        const int32_t k = row++;
        if (m_claim[i] >= 0)
            plotGlueMocap(k, nodeName(mocap.node), mocap.Type, mocap.object, progress, m_claim[i]);
    }
}

void RetargetPlotter::calcLocalTransforms(ProgressBar& progress, bool reducing) {
    progress.PutMaximum(m_frames);
    progress.PutValue(0);
    progress.PutStep(1);
    progress.PutCaption(L"Calculating Local Transforms ...");

    const ModelMap& live = *liveState->modelMap;
    const int32_t planes = structure->numPlanes;
    const int32_t nodeCount = static_cast<int32_t>(map->nodeMap.size());
    CurrentFrameGuard current(model);
    for (int32_t f = 0; f < m_frames; ++f) {
        progress.Increment();
        current.put(start + f);
        refreshModel(model);

        int32_t k = 0;
        int32_t targetRow = 0;
        for (const GlueMocap& mocap : glue->mocaps) {
            if (!mocap.object.IsValid())
                continue;
            const int32_t row = k++;
            const int32_t node = mocap.node;
            const bool mapped = node >= 0 && node < nodeCount;
            if (mapped && !map->nodeMap[static_cast<size_t>(node)].decompTargets.empty()) {
                for (const DecompTarget& target : map->nodeMap[static_cast<size_t>(node)].decompTargets) {
                    CTransformation neutral;
                    getNeutralPose(target.object, neutral);
                    decompTargetPoses->at(targetRow++, f) = localPose(target.object, neutral);
                }
                continue;
            }
            bool done = false;
            if (reducing && mapped) {
                const int32_t parent = structure->nodes[static_cast<size_t>(node)].parent;
                for (int32_t p = 0; p < planes && !done; ++p) {
                    const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
                    if (plane.anchor_index == node && !isChainBone(mocap.object)) {
                        // The anchor's row carries the limb's live plane normal.
                        CVector3 normal;
                        if (static_cast<size_t>(p) < live.planeMap.size())
                            normal = live.planeMap[static_cast<size_t>(p)].normal;
                        glueMocapPoses->at(row, f).SetTranslation(normal);
                        done = true;
                    } else if (plane.span == node || (parent >= 0 && plane.span == parent)) {
                        // The span's row carries its global pose; a span that
                        // barely moves marks a contact frame.
                        CTransformation& here = glueMocapPoses->at(row, f);
                        here = globalNow(mocap.object);
                        uint8_t* flags = &contactFlags[static_cast<size_t>(p) * static_cast<size_t>(m_frames)];
                        flags[f] = 0;
                        if (f > 0 && plane.span >= 0 && plane.span < nodeCount) {
                            const double limit = map->nodeMap[static_cast<size_t>(plane.span)].length * kContactShare;
                            const CVector3 a = here.GetTranslation();
                            const CVector3 b = glueMocapPoses->at(row, f - 1).GetTranslation();
                            const int still = (std::fabs(a.GetX() - b.GetX()) < limit) +
                                              (std::fabs(a.GetY() - b.GetY()) < limit) +
                                              (std::fabs(a.GetZ() - b.GetZ()) < limit);
                            if (still > 1)
                                flags[f - 1] = flags[f] = 1;
                        }
                        done = true;
                    }
                }
            }
            if (!done)
                glueMocapPoses->at(row, f) = localPose(mocap.object, mocap.neutralPose);
        }
        for (size_t j = 0; j < glue->planes.size(); ++j)
            if (glue->planes[j].object.IsValid())
                gluePlanePoses->at(static_cast<int32_t>(j), f) =
                    localPose(glue->planes[j].object, glue->planes[j].neutralPose);
        int32_t jointRow = 0;
        for (const GlueSpine& spine : glue->spines)
            for (const SpineJoint& joint : spine.joints) {
                const int32_t r = jointRow++;
                if (joint.object.IsValid())
                    spineJointPoses->at(r, f) = localPose(joint.object, joint.neutralPose);
            }
    }
}

// The second pass re-poses the claimed objects of the limbs one after the
// other, each child moving along with a re-posed parent. That effect is
// computed here rather than put through the host: putting a global on an
// object would start a new evaluation of the scene for every object, and
// the rig's operators would pose it again anyway. The pass evaluates the
// scene once per frame and writes nothing to the rig.
void RetargetPlotter::resolvePlaneChains() {
    const int32_t planes = structure->numPlanes;
    const int32_t nodeCount = static_cast<int32_t>(map->nodeMap.size());
    const std::vector<int32_t>& claim = m_claim;
    std::vector<std::pair<CRef, CTransformation>> posed;  // this frame's re-posed objects
    posed.reserve(glue->mocaps.size());
    // The global of object as it stands after this frame's re-posing: that
    // of its nearest re-posed ancestor (or itself) carried along.
    auto currentGlobal = [this, &posed](const X3DObject& object) {
        const CTransformation evaluated = globalNow(object);
        if (posed.empty())
            return evaluated;
        for (X3DObject a = object; a.IsValid() && a.GetRef() != model.GetRef(); a = a.GetParent3DObject()) {
            for (const auto& entry : posed) {
                if (entry.first != a.GetRef())
                    continue;
                if (a.GetRef() == object.GetRef())
                    return entry.second;
                CTransformation moved;
                moved.Mul(MATH::MapWorldPoseToObjectSpace(globalNow(a), evaluated), entry.second);
                return moved;
            }
        }
        return evaluated;
    };

    CurrentFrameGuard current(model);
    for (int32_t f = 0; f < m_frames; ++f) {
        current.put(start + f);
        refreshModel(model);
        posed.clear();

        // The limbs' planes and spans as sampled, then the chains solved
        // between them.
        int32_t k = 0;
        for (size_t i = 0; i < glue->mocaps.size(); ++i) {
            const GlueMocap& mocap = glue->mocaps[i];
            if (!mocap.object.IsValid())
                continue;
            const int32_t row = k++;
            const int32_t node = mocap.node;
            if (claim[i] < 0 || isChainBone(mocap.object))
                continue;
            for (int32_t p = 0; p < planes; ++p) {
                const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
                if (plane.anchor_index == node && static_cast<size_t>(p) < map->planeMap.size()) {
                    map->planeMap[static_cast<size_t>(p)].normal = glueMocapPoses->at(row, f).GetTranslation();
                    NodeMapEntry& anchor = map->nodeMap[static_cast<size_t>(node)];
                    anchor.global = globalNow(anchor.object);
                }
                if (plane.span == node) {
                    map->nodeMap[static_cast<size_t>(node)].global = glueMocapPoses->at(row, f);
                    map->solvePlanes();
                }
            }
        }

        k = 0;
        for (size_t i = 0; i < glue->mocaps.size(); ++i) {
            const GlueMocap& mocap = glue->mocaps[i];
            if (!mocap.object.IsValid())
                continue;
            const int32_t row = k++;
            const int32_t p = claim[i];
            if (p < 0)
                continue;
            const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
            const int32_t node = mocap.node;
            const int32_t parent = structure->nodes[static_cast<size_t>(node)].parent;
            CTransformation target;
            if (plane.span == node || (parent >= 0 && plane.span == parent)) {
                target = glueMocapPoses->at(row, f);
            } else if (node < nodeCount) {
                target = map->nodeMap[static_cast<size_t>(node)].global;
                target.SetTranslation(currentGlobal(mocap.object).GetTranslation());
            }
            CTransformation frame = mocap.neutralPose;
            frame.MulInPlace(currentGlobal(mocap.object.GetParent3DObject()));
            glueMocapPoses->at(row, f) = MATH::MapWorldPoseToObjectSpace(frame, target);
            posed.emplace_back(mocap.object.GetRef(), target);
        }
    }
}
