// Small pieces of the host math shared, inline, by libkvo's own sources: the
// math library itself and the evaluation's composition of transforms. The
// same arithmetic as the exported calls (same results, bit for bit), without
// a call through the library's interface for every small step.
#pragma once

#include <cmath>

#include "kvo/math.h"

namespace KVO {
namespace MATH {
namespace internal {

// Below this a length, determinant or scale counts as zero.
constexpr double kTiny = 1e-300;

using M3 = double[3][3];

// The rotation of a followed by the rotation of b: the Hamilton product b * a
// (CQuaternion::Mul).
inline CQuaternion QuatProduct(const CQuaternion& a, const CQuaternion& b) {
    const double aw = a.GetW(), ax = a.GetX(), ay = a.GetY(), az = a.GetZ();
    const double bw = b.GetW(), bx = b.GetX(), by = b.GetY(), bz = b.GetZ();
    return CQuaternion(bw * aw - bx * ax - by * ay - bz * az, bw * ax + bx * aw + by * az - bz * ay,
                       bw * ay - bx * az + by * aw + bz * ax, bw * az + bx * ay - by * ax + bz * aw);
}

// CQuaternion::NormalizeInPlace.
inline CQuaternion& UnitInPlace(CQuaternion& q) {
    const double w = q.GetW(), x = q.GetX(), y = q.GetY(), z = q.GetZ();
    const double d = w * w + x * x + y * y + z * z;
    // Inside [1, 1 + 2^-52] the rounded square root is exactly 1 and the
    // scaling below would multiply by exactly 1: a quaternion that is unit
    // to within rounding is left as it is, bit for bit what the division
    // gives.
    if (d >= 1.0 && d <= 1.0 + 2.220446049250313e-16) return q;
    const double n = std::sqrt(d);
    if (!(n > kTiny) || !std::isfinite(n)) return q.SetIdentity();
    const double k = 1.0 / n;
    return q.Set(w * k, x * k, y * k, z * k);
}

// The rotation matrix of a unit quaternion (row i = image of axis i).
inline void QuatToRows(double w, double x, double y, double z, M3 m) {
    const double xx = x * x, yy = y * y, zz = z * z;
    const double xy = x * y, xz = x * z, yz = y * z;
    const double wx = w * x, wy = w * y, wz = w * z;
    m[0][0] = 1 - 2 * (yy + zz); m[0][1] = 2 * (xy + wz);     m[0][2] = 2 * (xz - wy);
    m[1][0] = 2 * (xy - wz);     m[1][1] = 1 - 2 * (xx + zz); m[1][2] = 2 * (yz + wx);
    m[2][0] = 2 * (xz + wy);     m[2][1] = 2 * (yz - wx);     m[2][2] = 1 - 2 * (xx + yy);
}

inline void QuatToRows(const CQuaternion& q, M3 m) { QuatToRows(q.GetW(), q.GetX(), q.GetY(), q.GetZ(), m); }

}  // namespace internal
}  // namespace MATH
}  // namespace KVO
