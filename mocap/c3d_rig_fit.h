// The fit of the generated rig "C3DRig" to the marker recording on
// "C3DData": every rig node placed at every scene frame from its marker
// triangle (C3DPoseMap), limb joints swung toward the next joint and
// twisted toward the limb plane, joints clamped to the structure's rotation
// limits, the rig keyed, then tagged, mapped and glued so that it can be
// retargeted.
//
// Transform table: rig nodes x scene frames, node-major (entry of rig node k
// at frame f is k * frames + f). Rig nodes as rigNodeList enumerates them.
//
// Entry points:
// - fitRigToC3DData ("SaveC3DPoseMap"): a new pose map from the rig as the
//   user placed it, saved to path, then the fit (the worker then removes the
//   rig's symmetry ties). False also when the pose map cannot be written. Refused (false, before the
//   scene changes) for an empty path, a marker model without "c3dudb" or
//   "c3ddef", one whose "pose" flag is off, or a blob that does not hold the
//   counts "c3ddef" gives.
// - fitRigToC3DDataFromPoseMap ("RetargetC3DData"): a saved pose map read,
//   matched to the markers by name and fitted. Refused for the same records,
//   a pose map that does not load or match, or one whose constraint count
//   differs from the rig's node count.
// Both refuse a rig without "TagPPG" or whose structure does not load, and a
// recording of no scene frame: a fit that fits nothing reports failure.
#pragma once

#include <cstdint>
#include <vector>

#include "kvo/kvo.h"
#include "mocap/c3d_pose_map.h"

class C3DFile;
class ModelMap;

// One per structure plane: rig-node indices of the objects mapped to the
// anchor's structure parent, the anchor, the mid and the span (-1 none), and
// the local axes nearest the plane normal at frame 0.
struct PlaneSolveRecord {
    int32_t anchorParent = -1;
    int32_t anchor = -1;
    int32_t mid = -1;
    int32_t span = -1;
    KVO::MATH::CVector3 anchorAxis;
    KVO::MATH::CVector3 midAxis;

    bool complete() const { return anchorParent >= 0 && anchor >= 0 && mid >= 0 && span >= 0; }
};

class C3DFitTable {
public:
    C3DFitTable(int32_t nodes, int32_t frames)
        : m_nodes(nodes), m_frames(frames), m_data(size_t(nodes) * size_t(frames)) {}
    int32_t nodes() const { return m_nodes; }
    int32_t frames() const { return m_frames; }
    KVO::MATH::CTransformation& at(int32_t node, int32_t frame) {
        return m_data[size_t(node) * size_t(m_frames) + size_t(frame)];
    }
    const KVO::MATH::CTransformation& at(int32_t node, int32_t frame) const {
        return m_data[size_t(node) * size_t(m_frames) + size_t(frame)];
    }

private:
    int32_t m_nodes;
    int32_t m_frames;
    std::vector<KVO::MATH::CTransformation> m_data;
};

// Scene frames of a recording: floor(numFrames / increment + 0.5).
int32_t c3dSceneFrameCount(int32_t numFrames, double increment);

bool fitRigToC3DData(const KVO::Model& markers, const KVO::Model& rig, const KVO::CString& path);
bool fitRigToC3DDataFromPoseMap(const KVO::Model& markers, const KVO::Model& rig, const KVO::CString& path);

// Every rig node at every scene frame from its constraint, nodes with one
// bone turned toward their aimed child. The constraints' indices must lie
// inside the file's markers.
C3DFitTable syncRigToC3DData(const KVO::Model& rig, const std::vector<C3DPointConstraint>& constraints,
                             const C3DFile& file, double increment);
// Swing and twist of the limbs, limits, keys, limb lengths, "NVTMap" and
// "NVTGlue" (the map is the rig's, tags read and pose sampled).
void solveC3DFitFrames(ModelMap& map, C3DFitTable& table, std::vector<C3DPointConstraint>& constraints);
// Normals shorter than 0.5 are missing: filled between present ones, carried
// back through the anchor's rotation before the first, held after the last.
void fillDirectionGaps(std::vector<KVO::MATH::CVector3>& normals, int32_t frames, int32_t planeCount,
                       const std::vector<PlaneSolveRecord>& records, const C3DFitTable& table);

// Index of the structure node mapped to object; -1 when none.
int32_t findNodeMapIndex(const ModelMap& map, const KVO::X3DObject& object);
// Rig-node index of object in nodes; -1 when absent.
int32_t findRigObjectIndex(const std::vector<KVO::X3DObject>& nodes, const KVO::X3DObject& object);
