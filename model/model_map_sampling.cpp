// Sampling a map's pose from the scene or the mocap skeleton, and the
// alignment that turns rig orientations into structure orientations and back.
#include <algorithm>

#include "core/scene_utilities.h"
#include "model/model_map.h"

using KVO::MATH::CQuaternion;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A left-handed frame has an odd number of mirrored axes.
bool mirrorsFrame(const CVector3& scaling) {
    int negative = 0;
    for (int k = 0; k < 3; ++k)
        negative += scaling[k] < 0 ? 1 : 0;
    return negative % 2 == 1;
}

// The rows of a rotation, each times the sign of the scaling of its axis.
void signedRows(const KVO::MATH::CRotation& r, const CVector3& scaling, CVector3 rows[3]) {
    const KVO::MATH::CMatrix3 m = r.GetMatrix();
    for (int k = 0; k < 3; ++k) {
        const double sign = scaling[k] < 0 ? -1.0 : 1.0;
        rows[k].Set(sign * m.GetValue(k, 0), sign * m.GetValue(k, 1), sign * m.GetValue(k, 2));
    }
}

// Turns the frame rows over along the unit direction c given in the frame's
// own axes: row i := row i - 2 c_i (sum of c_j row j). The rows' directions
// c is perpendicular to keep their world direction.
void reflectRows(CVector3 rows[3], const CVector3& c) {
    CVector3 along;
    for (int j = 0; j < 3; ++j) {
        CVector3 part;
        part.Scale(c[j], rows[j]);
        along.AddInPlace(part);
    }
    for (int i = 0; i < 3; ++i) {
        CVector3 part;
        part.Scale(2.0 * c[i], along);
        rows[i].SubInPlace(part);
    }
}

// The unit normal of the plane align and roll span; false when they span
// none.
bool tagPlaneNormal(const CVector3& align, const CVector3& roll, CVector3& c) {
    c.Cross(align, roll);
    const double length = c.GetLength();
    // Tagged vectors are unit length; this is far below any real angle
    // between them.
    constexpr double kMinNormal = 1e-6;
    if (!(length > kMinNormal))
        return false;
    c.ScaleInPlace(1.0 / length);
    return true;
}

KVO::MATH::CRotation rotationFromRows(const CVector3 rows[3]) {
    CTransformation t;
    t.SetRotationFromXYZAxes(rows[0], rows[1], rows[2]);
    return t.GetRotation();
}

}  // namespace

KVO::MATH::CRotation mirroredFrameRotation(const CTransformation& raw, const CVector3& align, const CVector3& roll) {
    const CVector3 scaling = raw.GetScaling();
    CVector3 c;
    if (!mirrorsFrame(scaling) || !tagPlaneNormal(align, roll, c))
        return raw.GetRotation();
    CVector3 rows[3];
    signedRows(raw.GetRotation(), scaling, rows);
    reflectRows(rows, c);
    return rotationFromRows(rows);
}

KVO::MATH::CRotation rotationForMirroredFrame(const KVO::MATH::CRotation& frame, const CVector3& scaling,
                                              const CVector3& align, const CVector3& roll) {
    CVector3 c;
    if (!mirrorsFrame(scaling) || !tagPlaneNormal(align, roll, c))
        return frame;
    // The object's world axes are the frame's turned over along c; the
    // rotation's rows are those axes times the signs of the scaling.
    CVector3 rows[3];
    signedRows(frame, CVector3(1, 1, 1), rows);
    reflectRows(rows, c);
    for (int k = 0; k < 3; ++k)
        if (scaling[k] < 0)
            rows[k].NegateInPlace();
    return rotationFromRows(rows);
}

void ModelMap::samplePose(double time, bool useExtraction) {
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
            const bool fromExtraction = useExtraction && entry.extraction && entry.extraction->object.IsValid();
            const KVO::X3DObject& object = fromExtraction ? entry.extraction->object : entry.object;
            const CTransformation raw = object.GetKinematics().GetGlobal().GetTransform(time);
            entry.global = raw;
            entry.global.SetScalingFromValues(1, 1, 1);
            const CVector3& align = fromExtraction ? entry.extraction->align : entry.align;
            const CVector3& roll = fromExtraction ? entry.extraction->roll : entry.roll;
            entry.global.SetRotation(mirroredFrameRotation(raw, align, roll));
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

void ModelMap::sampleMocapFrame(int32_t frame) {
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

void ModelMap::applyAlignment() {
    for (NodeMapEntry& entry : nodeMap) {
        KVO::MATH::CRotation r;
        r.Mul(entry.alignRot.GetRotation(), entry.global.GetRotation());
        entry.global.SetRotation(r);
    }
}

void ModelMap::removeAlignment(bool useExtraction) {
    for (NodeMapEntry& entry : nodeMap) {
        const CQuaternion g = entry.global.GetRotationQuaternion();
        const CQuaternion e = useExtraction && entry.extraction ? entry.extraction->rotation.GetRotationQuaternion()
                                                                : entry.alignRotInverse.GetRotationQuaternion();
        // Hamilton product g x e.
        const CQuaternion q(g.GetW() * e.GetW() - g.GetX() * e.GetX() - g.GetY() * e.GetY() - g.GetZ() * e.GetZ(),
                            g.GetW() * e.GetX() + g.GetX() * e.GetW() + g.GetY() * e.GetZ() - g.GetZ() * e.GetY(),
                            g.GetW() * e.GetY() - g.GetX() * e.GetZ() + g.GetY() * e.GetW() + g.GetZ() * e.GetX(),
                            g.GetW() * e.GetZ() + g.GetX() * e.GetY() - g.GetY() * e.GetX() + g.GetZ() * e.GetW());
        entry.global.SetRotationFromQuaternion(q);
    }
}
