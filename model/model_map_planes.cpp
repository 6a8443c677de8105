// The two operations run on a finished pose of a ModelMap: the twist of a
// plane about its anchor-to-span axis and the two-bone solve of every plane
// chain. The motion transfer runs them once per frame, and the live
// retarget's evaluation runs solvePlanes on every evaluated frame: this file
// is all of the map that the per-frame evaluation depends on.
#include <cmath>

#include "core/scene_utilities.h"
#include "model/model_map.h"

using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A span nearer than this to the chain's upper joint gives no direction to
// aim the chain at.
constexpr double kMinReach = 1e-9;

// xf with its rotation turned further by r (xf's rotation first, then r).
void turnRotation(CTransformation& xf, const CRotation& r) {
    CRotation turned;
    turned.Mul(xf.GetRotation(), r);
    xf.SetRotation(turned);
}

// The rotation that turns direction `from` onto direction `to`; the
// identity when either is zero or they are parallel.
CRotation rotationBetween(const CVector3& from, const CVector3& to) {
    CVector3 axis;
    axis.Cross(from, to);
    CRotation r;
    r.SetFromAxisAngle(axis, from.GetAngle(to));
    return r;
}

}  // namespace

// ------------------------------------------------------------ finished pose

void ModelMap::twistPlane(int32_t p) {
    if (!structure || p < 0 || p >= structure->numPlanes || p >= static_cast<int32_t>(planeMap.size()))
        return;
    const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t id : {plane.anchor_index, plane.mid, plane.span})
        if (id < 0 || id >= numNodes)
            return;
    NodeMapEntry& a = nodeMap[static_cast<size_t>(plane.anchor_index)];
    NodeMapEntry& m = nodeMap[static_cast<size_t>(plane.mid)];
    const NodeMapEntry& s = nodeMap[static_cast<size_t>(plane.span)];

    // Degrees to radians.
    const double angle = planeMap[static_cast<size_t>(p)].twistAngle * 0.017453292519943295;
    const CTransformation midInAnchor = KVO::MATH::MapWorldPoseToObjectSpace(a.global, m.global);
    CVector3 axis;
    axis.Sub(s.global.GetTranslation(), a.global.GetTranslation());
    axis.NormalizeInPlace();
    CRotation r;
    r.SetFromAxisAngle(axis, angle);
    turnRotation(a.global, r);
    m.global.Mul(midInAnchor, a.global);
}

void ModelMap::solvePlanes() {
    if (!structure)
        return;
    const int32_t numNodes = static_cast<int32_t>(nodeMap.size());
    for (int32_t p = 0; p < structure->numPlanes && p < static_cast<int32_t>(planeMap.size()); ++p) {
        const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
        const PlaneMapEntry& planeEntry = planeMap[static_cast<size_t>(p)];
        const int32_t n = plane.bones.GetCount();
        // A chain left with fewer than three joints (its untagged joints
        // dropped) has no two bones to bend.
        if (n < 3)
            continue;
        bool inRange = plane.span >= 0 && plane.span < numNodes;
        for (int32_t k = 0; k < n; ++k)
            inRange = inRange && plane.bones[k] >= 0 && plane.bones[k] < numNodes;
        if (!inRange)
            continue;
        NodeMapEntry& b1 = nodeMap[static_cast<size_t>(plane.bones[1])];
        NodeMapEntry& b2 = nodeMap[static_cast<size_t>(plane.bones[2])];
        const NodeMapEntry& s = nodeMap[static_cast<size_t>(plane.span)];

        double inner = 0.0;
        for (int32_t k = 1; k <= n - 2; ++k)
            inner += nodeMap[static_cast<size_t>(plane.bones[k])].length;
        const double L1 = b1.length;
        const double L2 = s.length - inner;
        CVector3 N = planeEntry.normal;
        N.ScaleInPlace(planeEntry.bendSign);

        b1.global.Mul(b1.local, b2.global);
        CVector3 e;
        e.Sub(b1.global.GetTranslation(), b2.global.GetTranslation());

        const CTransformation I = invertRigidTransform(b2.global);
        const CVector3 spanLocal = pointThrough(s.global.GetTranslation(), I);
        const CVector3 normalLocal = carriedBy(N, I);

        const double D = spanLocal.GetLength();
        CVector3 k;
        if (D > kMinReach && std::isfinite(D)) {
            double c = (D * D + L1 * L1 - L2 * L2) / (2 * D * L1);
            if (c > 1)
                c = 1;
            if (!(c >= -1))
                c = -1;
            CRotation bend;
            bend.SetFromAxisAngle(normalLocal, std::acos(c));
            CVector3 reach;
            reach.Scale(L1 / D, spanLocal);
            k.MulByMatrix3(reach, bend.GetMatrix());
            k = pointThrough(k, b2.global);
        } else {
            // The span sits on the upper joint: no direction to aim at, so
            // the upper bone keeps its present direction.
            k = b1.global.GetTranslation();
        }

        CVector3 d;
        d.Sub(k, b2.global.GetTranslation());
        turnRotation(b2.global, rotationBetween(e, d));
        b1.global.Mul(b1.local, b2.global);

        const CVector3 dir = carriedBy(planeEntry.direction, b1.global);
        CVector3 toSpan;
        toSpan.Sub(s.global.GetTranslation(), k);
        turnRotation(b1.global, rotationBetween(dir, toSpan));
    }
}
