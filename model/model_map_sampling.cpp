// Sampling a map's pose from the scene or the mocap skeleton, and the
// alignment that turns rig orientations into structure orientations and back.
#include <algorithm>

#include "core/scene_utilities.h"
#include "model/model_map.h"

using KVO::MATH::CQuaternion;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

enum Axis { kAxisX, kAxisY, kAxisZ, kAxisNone };

// The axis whose signed component is the largest (ties: X before Y before Z).
Axis dominantAxis(const CVector3& v)
{
    const double x = v.GetX(), y = v.GetY(), z = v.GetZ();
    if (x >= y && x >= z)
        return kAxisX;
    if (y >= x && y >= z)
        return kAxisY;
    if (z >= x && z >= y)
        return kAxisZ;
    return kAxisNone;  // only reached with a NaN component
}

// The global transform of a mirrored object with one axis rebuilt so that
// its frame is right-handed again; which one depends on the axes the
// node's align and roll vectors mark.
void rebuildMirroredRotation(CTransformation& global, const CTransformation& raw, const CVector3& align,
                             const CVector3& roll)
{
    bool marked[3] = {false, false, false};
    for (const CVector3* v : {&roll, &align}) {
        const Axis a = dominantAxis(*v);
        if (a != kAxisNone)
            marked[a] = true;
    }
    CVector3 axes[3];
    const CVector3 origin = raw.GetTranslation();
    const CVector3 units[3] = {CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1)};
    for (int k = 0; k < 3; ++k) {
        axes[k].MulByTransformation(units[k], raw);
        axes[k].SubInPlace(origin);
    }
    if (!marked[kAxisX] && marked[kAxisY] && marked[kAxisZ])
        axes[0].Cross(axes[1], axes[2]);
    else if (marked[kAxisX] && marked[kAxisY])
        axes[2].Cross(axes[0], axes[1]);
    else if (marked[kAxisX] && marked[kAxisZ] && !marked[kAxisY])
        axes[1].Cross(axes[2], axes[0]);
    else
        return;
    global.SetRotationFromXYZAxes(axes[0], axes[1], axes[2]);
}

}  // namespace

void ModelMap::samplePose(double time, bool useExtraction)
{
    if (skeleton) {
        // A time outside the 32-bit frame range (now included) is outside
        // every recording.
        const bool inRange = time > -2147483649.0 && time < 2147483648.0;
        sampleMocapFrame(inRange ? static_cast<int32_t>(time) : -1);
    } else {
        for (NodeMapEntry& entry : nodeMap) {
            if (!entry.object.IsValid()) {
                entry.global.SetIdentity();
                continue;
            }
            const bool fromExtraction =
                useExtraction && entry.extraction && entry.extraction->object.IsValid();
            const KVO::X3DObject& object = fromExtraction ? entry.extraction->object : entry.object;
            const CTransformation raw = object.GetKinematics().GetGlobal().GetTransform(time);
            entry.global = raw;
            entry.global.SetScalingFromValues(1, 1, 1);
            if (!(raw.GetScaling().GetX() >= 0)) {
                const CVector3& align = fromExtraction ? entry.extraction->align : entry.align;
                const CVector3& roll = fromExtraction ? entry.extraction->roll : entry.roll;
                rebuildMirroredRotation(entry.global, raw, align, roll);
            }
        }
    }

    if (nodeMap.empty())
        return;
    nodeMap[0].local = nodeMap[0].global;
    if (!structure)
        return;
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 1; i < numNodes; ++i) {
        const int32_t q = structure->nodes[i].parent;
        if (q < 0 || q >= numNodes)
            continue;
        nodeMap[static_cast<size_t>(i)].local = KVO::MATH::MapWorldPoseToObjectSpace(
            nodeMap[static_cast<size_t>(q)].global, nodeMap[static_cast<size_t>(i)].global);
    }
}

void ModelMap::sampleMocapFrame(int32_t frame)
{
    if (!skeleton)
        return;
    skeleton->evaluateFrame(frame);
    for (NodeMapEntry& entry : nodeMap) {
        if (!entry.joint)
            continue;
        entry.global = entry.joint->global;
        entry.global.SetScalingFromValues(1, 1, 1);
    }
}

void ModelMap::applyAlignment()
{
    for (NodeMapEntry& entry : nodeMap) {
        KVO::MATH::CRotation r;
        r.Mul(entry.alignRot.GetRotation(), entry.global.GetRotation());
        entry.global.SetRotation(r);
    }
}

void ModelMap::removeAlignment(bool useExtraction)
{
    for (NodeMapEntry& entry : nodeMap) {
        const CQuaternion g = entry.global.GetRotationQuaternion();
        const CQuaternion e = useExtraction && entry.extraction
                                  ? entry.extraction->rotation.GetRotationQuaternion()
                                  : entry.alignRotInverse.GetRotationQuaternion();
        // Hamilton product g x e.
        const CQuaternion q(g.GetW() * e.GetW() - g.GetX() * e.GetX() - g.GetY() * e.GetY() - g.GetZ() * e.GetZ(),
                            g.GetW() * e.GetX() + g.GetX() * e.GetW() + g.GetY() * e.GetZ() - g.GetZ() * e.GetY(),
                            g.GetW() * e.GetY() - g.GetX() * e.GetZ() + g.GetY() * e.GetW() + g.GetZ() * e.GetX(),
                            g.GetW() * e.GetZ() + g.GetX() * e.GetY() - g.GetY() * e.GetX() + g.GetZ() * e.GetW());
        entry.global.SetRotationFromQuaternion(q);
    }
}
