// Small pieces of the host math shared, inline, by libkvo's own sources: the
// math library itself and the evaluation's composition of transforms. The
// same arithmetic as the exported calls (same results, bit for bit), without
// a call through the library's interface for every small step. The smallest
// (QuatProduct, UnitInPlace, UnitToRoundingInPlace) sit in kvo/math.h, inline
// for the plug-in as well.
#pragma once

#include <cfloat>
#include <cmath>

#include "kvo/math.h"

namespace KVO {
namespace MATH {
namespace internal {

using M3 = double[3][3];

// The rotation matrix of a unit quaternion (row i = image of axis i).
inline void QuatToRows(double w, double x, double y, double z, M3 m) {
    const double xx = x * x, yy = y * y, zz = z * z;
    const double xy = x * y, xz = x * z, yz = y * z;
    const double wx = w * x, wy = w * y, wz = w * z;
    m[0][0] = 1 - 2 * (yy + zz);
    m[0][1] = 2 * (xy + wz);
    m[0][2] = 2 * (xz - wy);
    m[1][0] = 2 * (xy - wz);
    m[1][1] = 1 - 2 * (xx + zz);
    m[1][2] = 2 * (yz + wx);
    m[2][0] = 2 * (xz + wy);
    m[2][1] = 2 * (yz - wx);
    m[2][2] = 1 - 2 * (xx + yy);
}

inline void QuatToRows(const CQuaternion& q, M3 m) { QuatToRows(q.GetW(), q.GetX(), q.GetY(), q.GetZ(), m); }

// True when the scaling is uniform and positive to within a few units in
// the last place (a scale drifted off 1 by rounding still counts); k is its
// size.
inline bool UniformScale(const CVector3& s, double& k) {
    const double x = s.GetX(), y = s.GetY(), z = s.GetZ();
    if (!(x > 0))
        return false;
    const double tol = 8 * DBL_EPSILON * x;
    if (!(std::fabs(y - x) <= tol && std::fabs(z - x) <= tol))
        return false;
    k = x;
    return true;
}

// The sign a composed quaternion is given: w >= 0, as the route through
// the matrices gives it, or its largest component positive (what the
// evaluation's global transforms have always carried).
enum QuatSign { kUnitW, kLeadPositive };

// a then b for two rigid motions with uniform scales ka and kb: the
// rotations compose as quaternions, a's translation turns and scales with b.
// out may be a or b. The rotation order is a's.
inline void RigidProduct(const CTransformation& a, double ka, const CTransformation& b, double kb, QuatSign sign,
                         CTransformation& out) {
    const CQuaternion qb = b.GetRotationQuaternion();
    CQuaternion q = QuatProduct(a.GetRotationQuaternion(), qb);
    double lead = q.GetW();
    if (sign == kLeadPositive) {
        const double w2 = q.GetW() * q.GetW(), x2 = q.GetX() * q.GetX(), y2 = q.GetY() * q.GetY(),
                     z2 = q.GetZ() * q.GetZ();
        if (w2 > x2 && w2 > y2 && w2 > z2)
            lead = q.GetW();
        else if (x2 >= y2 && x2 >= z2)
            lead = q.GetX();
        else if (y2 >= z2)
            lead = q.GetY();
        else
            lead = q.GetZ();
    }
    if (lead < 0)
        q.Set(-q.GetW(), -q.GetX(), -q.GetY(), -q.GetZ());
    CQuaternion ub = qb;
    UnitInPlace(ub);
    M3 mb;
    QuatToRows(ub, mb);
    const CVector3 ta = a.GetTranslation(), tb = b.GetTranslation();
    const double x = ta.GetX(), y = ta.GetY(), z = ta.GetZ();
    const RotationOrder order = a.GetRotationOrder();
    out.SetTranslationFromValues(kb * (x * mb[0][0] + y * mb[1][0] + z * mb[2][0]) + tb.GetX(),
                                 kb * (x * mb[0][1] + y * mb[1][1] + z * mb[2][1]) + tb.GetY(),
                                 kb * (x * mb[0][2] + y * mb[1][2] + z * mb[2][2]) + tb.GetZ());
    CRotation r(UnitInPlace(q));
    r.PutRotationOrder(order);
    out.SetRotation(r);
    out.SetScalingFromValues(ka * kb, ka * kb, ka * kb);
}

}  // namespace internal
}  // namespace MATH
}  // namespace KVO
