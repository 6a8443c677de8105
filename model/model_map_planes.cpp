// The two operations run on a finished pose of a ModelMap: the twist of a
// plane about its anchor-to-span axis and the two-bone solve of every plane
// chain. The motion transfer runs them once per frame, and the live
// retarget's evaluation runs solvePlanes on every evaluated frame: this file
// is all of the map that the per-frame evaluation depends on.
#include <cmath>

#include "core/quat_pose.h"
#include "model/model_map.h"

using KVO::MATH::CQuaternion;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A span nearer than this to the chain's upper joint gives no direction to
// aim the chain at.
constexpr double kMinReach = 1e-9;
// Below this a length counts as zero.
constexpr double kTiny = 1e-300;

// xf's rotation turned further by the unit quaternion r (xf's rotation
// first, then r).
void turnRotation(CTransformation& xf, const CQuaternion& r) {
    xf.SetRotationFromQuaternion(hamilton(r, xf.GetRotationQuaternion()));
}

// out = local applied in parent's frame, its rotation given with w >= 0
// (the sign the host's product gives it).
void composeUnitW(CTransformation& out, const CTransformation& local, const CTransformation& parent) {
    composeInto(out, local, parent);
    const CQuaternion q = out.GetRotationQuaternion();
    if (q.GetW() < 0)
        out.SetRotationFromQuaternion(CQuaternion(-q.GetW(), -q.GetX(), -q.GetY(), -q.GetZ()));
}

// The turn by `angle` about the direction of axis, for the sine and cosine
// of half that angle; none for a zero axis.
CQuaternion turnAbout(const CVector3& axis, double halfSin, double halfCos) {
    const double len = axis.GetLength();
    if (!(len > kTiny) || !std::isfinite(len))
        return CQuaternion();
    const double k = halfSin / len;
    return CQuaternion(halfCos, axis.GetX() * k, axis.GetY() * k, axis.GetZ() * k);
}

// The turn that takes direction `from` onto direction `to` about their
// common perpendicular; none when either is zero or they are parallel or
// opposite (no perpendicular). In half-angle form: (|from| |to| + from.to,
// from x to), normalised, is the turn by their angle, without the angle's
// trigonometry.
CQuaternion turnBetween(const CVector3& from, const CVector3& to) {
    CVector3 axis;
    axis.Cross(from, to);
    const double lf = from.GetLength(), lt = to.GetLength(), la = axis.GetLength();
    if (!(lf > kTiny) || !(lt > kTiny) || !(la > kTiny))
        return CQuaternion();
    const double w = lf * lt + from.Dot(to);
    const double n = std::sqrt(w * w + la * la);
    if (!(n > kTiny) || !std::isfinite(n))
        return CQuaternion();
    const double k = 1.0 / n;
    return CQuaternion(w * k, axis.GetX() * k, axis.GetY() * k, axis.GetZ() * k);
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
    if (!std::isfinite(angle))
        return;
    CTransformation midInAnchor;
    mapInto(midInAnchor, a.global, m.global);
    CVector3 axis;
    axis.Sub(s.global.GetTranslation(), a.global.GetTranslation());
    turnRotation(a.global, turnAbout(axis, std::sin(angle * 0.5), std::cos(angle * 0.5)));
    composeUnitW(m.global, midInAnchor, a.global);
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

        composeUnitW(b1.global, b1.local, b2.global);
        const CVector3 upper = b2.global.GetTranslation();
        CVector3 e;
        e.Sub(b1.global.GetTranslation(), upper);

        // The span and the normal in the upper joint's frame.
        const CQuaternion q2 = b2.global.GetRotationQuaternion();
        const CQuaternion back(q2.GetW(), -q2.GetX(), -q2.GetY(), -q2.GetZ());
        CVector3 toSpanNow;
        toSpanNow.Sub(s.global.GetTranslation(), upper);
        const CVector3 spanLocal = turned(back, toSpanNow);
        const CVector3 normalLocal = turned(back, N);

        const double D = spanLocal.GetLength();
        CVector3 k;
        if (D > kMinReach && std::isfinite(D)) {
            double c = (D * D + L1 * L1 - L2 * L2) / (2 * D * L1);
            if (c > 1)
                c = 1;
            if (!(c >= -1))
                c = -1;
            // The bend by the angle whose cosine is c, from the half-angle
            // cosine and sine.
            const CQuaternion bend = turnAbout(normalLocal, std::sqrt((1 - c) * 0.5), std::sqrt((1 + c) * 0.5));
            CVector3 reach;
            reach.Scale(L1 / D, spanLocal);
            k = turned(bend, reach);
            if (unitScale(b2.global)) {
                k = turned(q2, k);
                k.AddInPlace(upper);
            } else {
                k.MulByTransformation(CVector3(k), b2.global);  // the upper joint's scaling too
            }
        } else {
            // The span sits on the upper joint: no direction to aim at, so
            // the upper bone keeps its present direction.
            k = b1.global.GetTranslation();
        }

        CVector3 d;
        d.Sub(k, upper);
        turnRotation(b2.global, turnBetween(e, d));
        composeUnitW(b1.global, b1.local, b2.global);

        const CVector3 dir = turned(b1.global.GetRotationQuaternion(), planeEntry.direction);
        CVector3 toSpan;
        toSpan.Sub(s.global.GetTranslation(), k);
        turnRotation(b1.global, turnBetween(dir, toSpan));
    }
}
