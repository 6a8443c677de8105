#include "core/quat_pose.h"

#include <cmath>

namespace {

// The wrap of extracted Euler angles uses this rounded 2π, so results match
// angles written by earlier versions to the last digit.
constexpr double kTwoPi = 6.28318531;
// Below this |cos Y| the X and Z axes line up and only their sum is known.
constexpr double kGimbalCos = 0.001;
// Above this wrapped Y angle the lock is the one at −π/2.
constexpr double kGimbalNegativeY = 1.6;
// Slerp blends linearly when 1 − a·b is below this.
constexpr double kSlerpLinear = 0.05;
// The half turn of a slerp spin, rounded as stored in older set-ups.
constexpr double kSlerpHalfTurn = 3.1415927;
// The up turn about the aim axis when up and target are this close to a
// half turn apart, where their cross product carries no direction.
constexpr double kHalfTurn = 3.14159265359;
constexpr double kHalfTurnTolerance = 1e-5;

using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

CVector3 cross(const CVector3& a, const CVector3& b) {
    return CVector3(a.GetY() * b.GetZ() - a.GetZ() * b.GetY(), a.GetZ() * b.GetX() - a.GetX() * b.GetZ(),
                    a.GetX() * b.GetY() - a.GetY() * b.GetX());
}

double dot(const CVector3& a, const CVector3& b) {
    return a.GetX() * b.GetX() + a.GetY() * b.GetY() + a.GetZ() * b.GetZ();
}

// Some unit-free vector perpendicular to a non-zero a.
CVector3 anyPerpendicular(const CVector3& a) {
    const double ax = std::fabs(a.GetX()), ay = std::fabs(a.GetY()), az = std::fabs(a.GetZ());
    CVector3 other(0, 0, 1);
    if (ax <= ay && ax <= az) {
        other.Set(1, 0, 0);
    } else if (ay <= az) {
        other.Set(0, 1, 0);
    }
    return cross(a, other);
}

// sin x and cos x together, within about an ulp of the library's: the BVH
// reader builds three turns per joint and frame, and the library's pair of
// calls costs several times this. The argument is reduced by the nearest
// multiple k of π/2 (π/2 split in three parts so that k times the first two
// is exact), then the sine and cosine polynomials of fdlibm's kernels (their
// minimax coefficients, |r| <= π/4) give the pair. Beyond |k| = 2^19, and
// for infinities and NaN, the library computes.
inline __attribute__((always_inline)) void sinCos(double x, double& s, double& c) {
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kPio2First = 1.57079632673412561417e+00;   // the first 33 bits of π/2
    constexpr double kPio2Second = 6.07710050630396597660e-11;  // the next 33 bits
    constexpr double kPio2Rest = 2.02226624879595063154e-21;    // π/2 minus the two
    constexpr double kRoundingShift = 6755399441055744.0;       // 1.5 * 2^52: adding it rounds to an integer
    if (!(std::fabs(x) < 823550.0)) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    const double k = (x * kTwoOverPi + kRoundingShift) - kRoundingShift;
    const double r = ((x - k * kPio2First) - k * kPio2Second) - k * kPio2Rest;
    const double z = r * r;
    const double sinPoly =
        8.33333333332248946124e-03 +
        z * (-1.98412698298579493134e-04 +
             z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
    const double sinR = r + (z * r) * (-1.66666666666666324348e-01 + z * sinPoly);
    const double cosPoly = z * (4.16666666666666019037e-02 +
                                z * (-1.38888888888741095749e-03 +
                                     z * (2.48015872894767294178e-05 +
                                          z * (-2.75573143513906633035e-07 +
                                               z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    const double cosR = w + (((1.0 - w) - half) + z * cosPoly);
    switch (static_cast<int64_t>(k) & 3) {
        case 0:
            s = sinR;
            c = cosR;
            break;
        case 1:
            s = cosR;
            c = -sinR;
            break;
        case 2:
            s = -sinR;
            c = -cosR;
            break;
        default:
            s = -cosR;
            c = sinR;
            break;
    }
}

// out = a·b (b acts first); out may be a or b. Inlined where it runs per
// joint and frame.
inline __attribute__((always_inline)) void hamilton(Quat& out, const Quat& a, const Quat& b) {
    const double w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    const double x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    const double y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    const double z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    out.set(x, y, z, w);
}

}  // namespace

// ---------------------------------------------------------------- Vec3

void Vec3::add(Vec3& out, const Vec3& a, const Vec3& b) { out.set(a.x + b.x, a.y + b.y, a.z + b.z); }

void Vec3::scale(Vec3& out, const Vec3& v, double s) { out.set(s * v.x, s * v.y, s * v.z); }

double Vec3::length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// ---------------------------------------------------------------- Quat

void Quat::multiply(Quat& out, const Quat& a, const Quat& b) { hamilton(out, a, b); }

void Quat::rotate(Vec3& out, const Quat& q, const Vec3& v) {
    // v(w² − u·u) + 2u(u·v) + 2w(u × v)
    const double uu = q.x * q.x + q.y * q.y + q.z * q.z;
    const double uv = q.x * v.x + q.y * v.y + q.z * v.z;
    const double s = q.w * q.w - uu;
    const double cx = q.y * v.z - q.z * v.y;
    const double cy = q.z * v.x - q.x * v.z;
    const double cz = q.x * v.y - q.y * v.x;
    out.set(v.x * s + 2.0 * q.x * uv + 2.0 * q.w * cx, v.y * s + 2.0 * q.y * uv + 2.0 * q.w * cy,
            v.z * s + 2.0 * q.z * uv + 2.0 * q.w * cz);
}

void Quat::fromEulerXYZ(Quat& out, double rx, double ry, double rz) {
    const double sx = std::sin(rx * 0.5), cx = std::cos(rx * 0.5);
    const double sy = std::sin(ry * 0.5), cy = std::cos(ry * 0.5);
    const double sz = std::sin(rz * 0.5), cz = std::cos(rz * 0.5);
    out.set(cz * cy * sx - sz * sy * cx, cz * sy * cx + cy * sz * sx, cy * sz * cx - cz * sy * sx,
            cz * cy * cx + sz * sy * sx);
}

void Quat::fromEulerOrder(Quat& out, const char* order, double ax, double ay, double az) {
    // The turn about one axis by a is (sin(a/2) on that axis, cos(a/2)):
    // exactly what fromEulerXYZ gives with the other two angles 0, for a
    // third of its trigonometry (the BVH reader builds one per joint and
    // frame). A zero angle, frequent in recordings, needs none.
    auto axisTurn = [](Quat& q, int axis, double a) {
        double s = 0.0, c = 1.0;
        if (a != 0.0)
            sinCos(a * 0.5, s, c);
        q.set(axis == 0 ? s : 0.0, axis == 1 ? s : 0.0, axis == 2 ? s : 0.0, c);
    };
    Quat qx, qy, qz;
    axisTurn(qx, 0, ax);
    axisTurn(qy, 1, ay);
    axisTurn(qz, 2, az);
    const Quat* s[3];
    for (int i = 0; i < 3; ++i) {
        // A short order string must not be read past its end: a missing
        // character counts as z, like any other letter but x and y.
        const char c = order ? order[i] : '\0';
        s[i] = c == 'x' ? &qx : (c == 'y' ? &qy : &qz);
        if (c == '\0')
            order = nullptr;
    }
    Quat inner;
    hamilton(inner, *s[1], *s[2]);
    hamilton(out, *s[0], inner);
}

std::array<double, 16> Quat::toMatrix4(const Quat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {1.0 - 2.0 * (y * y + z * z),
            2.0 * (x * y + w * z),
            2.0 * (x * z - w * y),
            0.0,
            2.0 * (x * y - w * z),
            1.0 - 2.0 * (x * x + z * z),
            2.0 * (y * z + w * x),
            0.0,
            2.0 * (x * z + w * y),
            2.0 * (y * z - w * x),
            1.0 - 2.0 * (x * x + y * y),
            0.0,
            0.0,
            0.0,
            0.0,
            1.0};
}

void Quat::toEulerXYZ(const Quat& q, double out[3]) {
    const std::array<double, 16> m = toMatrix4(q);
    auto at = [&m](int r, int c) { return m[static_cast<size_t>(r * 4 + c)]; };

    const double ry = std::atan2(-at(0, 2), std::sqrt(at(0, 1) * at(0, 1) + at(0, 0) * at(0, 0)));
    const double c = std::cos(ry);
    const double ryWrapped = ry >= 0.0 ? ry : ry + kTwoPi;
    double rx, rz;
    if (std::fabs(c) > kGimbalCos) {
        rz = std::atan2(at(0, 1) / c, at(0, 0) / c);
        rx = std::atan2(at(1, 2) / c, at(2, 2) / c);
    } else {
        rz = 0.0;
        rx = ryWrapped > kGimbalNegativeY ? -std::atan2(at(1, 0), at(1, 1)) : std::atan2(at(1, 0), at(1, 1));
    }
    out[0] = rx < 0.0 ? rx + kTwoPi : rx;
    out[1] = ryWrapped;
    out[2] = rz < 0.0 ? rz + kTwoPi : rz;
}

void Quat::slerp(Quat& out, const Quat& a, const Quat& b, double t, int spins) {
    Quat from = a;
    double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0) {
        from.set(-a.x, -a.y, -a.z, -a.w);
        d = -d;
    }
    double wa, wb;
    if (1.0 - d >= kSlerpLinear) {
        const double theta = std::acos(d);
        const double phi = t * (theta + spins * kSlerpHalfTurn);
        const double s = std::sin(theta);
        wa = std::sin(theta - phi) / s;
        wb = std::sin(phi) / s;
    } else {
        wa = 1.0 - t;
        wb = t;
    }
    out.set(wa * from.x + wb * b.x, wa * from.y + wb * b.y, wa * from.z + wb * b.z, wa * from.w + wb * b.w);
}

// ---------------------------------------------------------------- QuatPose

void QuatPose::setIdentity() {
    t.set(0.0, 0.0, 0.0);
    q.set(0.0, 0.0, 0.0, 1.0);
}

QuatPose QuatPose::fromTransformation(const CTransformation& xf) {
    QuatPose p;
    p.setFromTransformation(xf);
    return p;
}

void QuatPose::setFromTransformation(const CTransformation& xf) {
    double x, y, z;
    xf.GetTranslationValues(x, y, z);
    t.set(x, y, z);
    const KVO::MATH::CQuaternion r = xf.GetRotationQuaternion();
    q.set(r.GetX(), r.GetY(), r.GetZ(), r.GetW());
}

CTransformation QuatPose::toTransformation() const {
    CTransformation xf;
    xf.SetRotationFromQuaternion(KVO::MATH::CQuaternion(q.w, q.x, q.y, q.z));
    xf.SetTranslation(CVector3(t.x, t.y, t.z));
    return xf;
}

void QuatPose::multiply(QuatPose& out, const QuatPose& a, const QuatPose& b) {
    Vec3 moved;
    Quat::rotate(moved, a.q, b.t);
    Vec3::add(out.t, a.t, moved);  // reads a.t before out.q may overwrite a.q
    Quat::multiply(out.q, a.q, b.q);
}

void QuatPose::invert() {
    q.set(-q.x, -q.y, -q.z, q.w);
    Quat::rotate(t, q, t);
    Vec3::scale(t, t, -1.0);
}

// ---------------------------------------------------------------- aim and up

CVector3 rejectFromAxis(const CVector3& v, const CVector3& axis) {
    const double len = std::sqrt(dot(axis, axis));
    if (len == 0.0)
        return v;
    const CVector3 n(axis.GetX() / len, axis.GetY() / len, axis.GetZ() / len);
    const double along = dot(v, n);
    return CVector3(v.GetX() - along * n.GetX(), v.GetY() - along * n.GetY(), v.GetZ() - along * n.GetZ());
}

KVO::MATH::CRotation computeAimUpRotation(const CVector3& a, const CVector3& up, const CVector3& b,
                                          const CVector3& targetUp) {
    // First turn: a onto b.
    CVector3 aimAxis = cross(a, b);
    const double aimAngle = a.GetAngle(b);
    // The cross product carries no direction when a and b are (nearly)
    // parallel; for opposite directions any axis perpendicular to a gives
    // the half turn, and up's own perpendicular part keeps up in place.
    const double scaleAB = dot(a, a) * dot(b, b);
    if (dot(aimAxis, aimAxis) <= 1e-24 * scaleAB && aimAngle > 0.5 * KVO::MATH::PI) {
        aimAxis = rejectFromAxis(up, a);
        if (dot(aimAxis, aimAxis) <= 1e-24 * dot(up, up) * dot(a, a))
            aimAxis = anyPerpendicular(a);
    }
    CTransformation r1;
    r1.SetRotationFromAxisAngle(aimAxis, aimAngle);

    // Second turn: the carried up about b toward targetUp's part across b.
    CVector3 carriedUp;
    carriedUp.MulByMatrix3(up, r1.GetRotationMatrix3());
    const CVector3 wantedUp = rejectFromAxis(targetUp, b);
    const double upAngle = carriedUp.GetAngle(wantedUp);
    CVector3 upAxis = cross(carriedUp, wantedUp);
    if (std::fabs(std::fabs(upAngle) - kHalfTurn) <= kHalfTurnTolerance)
        upAxis = b;
    CTransformation r2;
    r2.SetRotationFromAxisAngle(upAxis, upAngle);

    CTransformation both;
    both.Mul(r1, r2);
    return both.GetRotation();
}
