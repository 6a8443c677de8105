// Small value types for the hot paths of motion transfer and evaluation:
// Vec3, Quat and QuatPose (a rigid pose), plus the aim-and-up rotation built
// on the host's math.
//
// - They are plain doubles with no invariants: nothing normalises a Quat
//   behind the caller's back, and copies are free.
// - Quat stores x, y, z, w (scalar last); the host quaternion keeps w
//   first. The identity is (0, 0, 0, 1).
// - QuatPose is t then q: seven doubles t.x, t.y, t.z, q.x, q.y, q.z, q.w.
//   It maps p to q(p) + t (rotate, then translate). The retarget cache
//   stores a pose as seven doubles in another order, scalar first:
//   tx, ty, tz, qw, qx, qy, qz.
// - Quaternion products are Hamilton products; in a·b the rotation b acts
//   first. Angles are radians.
// - Matrices follow the host's row-vector layout: row i is the image of
//   axis i.
// - The rigid products at the end work on the host's own types, for the
//   per-frame evaluation: composeInto and mapInto give what the host's Mul
//   and MapWorldPoseToObjectSpace give, without their general route when
//   both poses have unit scaling.
#pragma once

#include <array>

#include "kvo/math.h"

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    void set(double vx, double vy, double vz) {
        x = vx;
        y = vy;
        z = vz;
    }

    // out = a + b (out may be a or b).
    static void add(Vec3& out, const Vec3& a, const Vec3& b);
    // out = s·v (out may be v).
    static void scale(Vec3& out, const Vec3& v, double s);
    static double length(const Vec3& v);
};

struct Quat {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;

    void set(double qx, double qy, double qz, double qw) {
        x = qx;
        y = qy;
        z = qz;
        w = qw;
    }

    // out = a·b, the Hamilton product: b acts first. out may be a or b.
    static void multiply(Quat& out, const Quat& a, const Quat& b);
    // out = v turned by the unit quaternion q (out may be v).
    static void rotate(Vec3& out, const Quat& q, const Vec3& v);

    // Rotation about X by rx first, then about Y by ry, then about Z by rz:
    // qz·qy·qx.
    static void fromEulerXYZ(Quat& out, double rx, double ry, double rz);
    // The angles belong to X, Y and Z whatever the order. Three characters
    // of order are read, no terminator needed ('x', 'y', anything else means
    // z; a NUL ends a shorter text and counts as z); the result is
    // s0·(s1·s2), so the last character's rotation acts first. A BVH channel
    // order Z-X-Y is "zxy" and gives qz·qx·qy.
    static void fromEulerOrder(Quat& out, const char* order, double ax, double ay, double az);
    // 4×4 rotation matrix, row-major, row i = image of axis i.
    static std::array<double, 16> toMatrix4(const Quat& q);
    // X, Y, Z angles (X applied first) each wrapped into [0, 2π) by adding
    // 6.28318531 to a negative angle. In gimbal lock (|cos Y| ≤ 0.001) the Z
    // angle is 0 and X takes the whole turn about the locked axis.
    static void toEulerXYZ(const Quat& q, double out[3]);
    // Spherical interpolation from a (t = 0) to b (t = 1) on the shorter arc
    // (a is negated when a·b < 0), with spins extra half turns. When the two
    // are within 1 − a·b < 0.05 it blends linearly. The result is not
    // normalised. out may be a or b.
    static void slerp(Quat& out, const Quat& a, const Quat& b, double t, int spins);
};

struct QuatPose {
    Vec3 t;
    Quat q;

    void setIdentity();

    // Translation and rotation of the transformation; its scaling is ignored.
    static QuatPose fromTransformation(const KVO::MATH::CTransformation& xf);
    void setFromTransformation(const KVO::MATH::CTransformation& xf);
    // A new transformation with rotation q, translation t and unit scaling.
    KVO::MATH::CTransformation toTransformation() const;

    // out = a ∘ b: b is applied first, then a. out.q = a.q·b.q and
    // out.t = a.t + a.q(b.t). Safe when out is a or b.
    static void multiply(QuatPose& out, const QuatPose& a, const QuatPose& b);
    // In place: q becomes its conjugate and t becomes −q′(t). Exact inverse
    // for a unit q.
    void invert();
};
static_assert(sizeof(QuatPose) == 7 * sizeof(double), "a pose is stored as seven doubles");

// A rotation that turns direction a onto direction b and then turns the
// carried up vector about b toward the part of targetUp perpendicular to b.
// The first turn acts first. Parallel directions need no turn; opposite ones
// turn by π about an axis perpendicular to a (up's part perpendicular to a
// when it has one). Zero vectors give no turn for the step they take part
// in, never NaN.
KVO::MATH::CRotation computeAimUpRotation(const KVO::MATH::CVector3& a, const KVO::MATH::CVector3& up,
                                          const KVO::MATH::CVector3& b, const KVO::MATH::CVector3& targetUp);

// v minus its projection onto the unit vector of axis; v itself when axis is
// the zero vector.
KVO::MATH::CVector3 rejectFromAxis(const KVO::MATH::CVector3& v, const KVO::MATH::CVector3& axis);

// Degrees to radians, for the angles of the adjustment pages.
constexpr double kDegreesToRadians = 0.017453292519943295;

// ------------------------------------------------------------ rigid products

// True when every scaling factor of t is exactly 1.
inline bool unitScale(const KVO::MATH::CTransformation& t) {
    const KVO::MATH::CVector3 s = t.GetScaling();
    return s.GetX() == 1.0 && s.GetY() == 1.0 && s.GetZ() == 1.0;
}

// Hamilton product p q of host quaternions: q acts first.
inline KVO::MATH::CQuaternion hamilton(double pw, double px, double py, double pz, double qw, double qx, double qy,
                                       double qz) {
    return KVO::MATH::CQuaternion(pw * qw - px * qx - py * qy - pz * qz, pw * qx + px * qw + py * qz - pz * qy,
                                  pw * qy - px * qz + py * qw + pz * qx, pw * qz + px * qy - py * qx + pz * qw);
}
inline KVO::MATH::CQuaternion hamilton(const KVO::MATH::CQuaternion& p, const KVO::MATH::CQuaternion& q) {
    return hamilton(p.GetW(), p.GetX(), p.GetY(), p.GetZ(), q.GetW(), q.GetX(), q.GetY(), q.GetZ());
}

// v turned by the unit quaternion q.
inline KVO::MATH::CVector3 turned(double w, double x, double y, double z, double vx, double vy, double vz) {
    // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
    const double tx = 2 * (y * vz - z * vy), ty = 2 * (z * vx - x * vz), tz = 2 * (x * vy - y * vx);
    return KVO::MATH::CVector3(vx + w * tx + (y * tz - z * ty), vy + w * ty + (z * tx - x * tz),
                               vz + w * tz + (x * ty - y * tx));
}
inline KVO::MATH::CVector3 turned(const KVO::MATH::CQuaternion& q, const KVO::MATH::CVector3& v) {
    return turned(q.GetW(), q.GetX(), q.GetY(), q.GetZ(), v.GetX(), v.GetY(), v.GetZ());
}

// The rotation of t as four values (no copy of the quaternion to read back).
inline void rotationParts(const KVO::MATH::CTransformation& t, double& w, double& x, double& y, double& z) {
    t.GetRotationQuaternion().Get(w, x, y, z);
}

// out = local applied in parent's frame (the host's out.Mul(local, parent)).
// out may not be local or parent.
inline void composeInto(KVO::MATH::CTransformation& out, const KVO::MATH::CTransformation& local,
                        const KVO::MATH::CTransformation& parent) {
    if (!unitScale(local) || !unitScale(parent)) {
        out.Mul(local, parent);
        return;
    }
    double pw, px, py, pz, lw, lx, ly, lz, vx, vy, vz, ax, ay, az;
    rotationParts(parent, pw, px, py, pz);
    rotationParts(local, lw, lx, ly, lz);
    local.GetTranslationValues(vx, vy, vz);
    parent.GetTranslationValues(ax, ay, az);
    KVO::MATH::CVector3 t = turned(pw, px, py, pz, vx, vy, vz);
    t.AddInPlace(KVO::MATH::CVector3(ax, ay, az));
    out.SetRotationFromQuaternion(hamilton(pw, px, py, pz, lw, lx, ly, lz));
    out.SetTranslation(t);
}

// out = pose expressed in frame (the host's MapWorldPoseToObjectSpace(frame,
// pose)). out may not be frame or pose.
inline void mapInto(KVO::MATH::CTransformation& out, const KVO::MATH::CTransformation& frame,
                    const KVO::MATH::CTransformation& pose) {
    if (!unitScale(frame) || !unitScale(pose)) {
        out = KVO::MATH::MapWorldPoseToObjectSpace(frame, pose);
        return;
    }
    double fw, fx, fy, fz, pw, px, py, pz, tx, ty, tz, ax, ay, az;
    rotationParts(frame, fw, fx, fy, fz);
    rotationParts(pose, pw, px, py, pz);
    pose.GetTranslationValues(tx, ty, tz);
    frame.GetTranslationValues(ax, ay, az);
    out.SetScalingFromValues(1.0, 1.0, 1.0);
    out.SetRotationFromQuaternion(hamilton(fw, -fx, -fy, -fz, pw, px, py, pz));
    out.SetTranslation(turned(fw, -fx, -fy, -fz, tx - ax, ty - ay, tz - az));
}

// Puts target at most `length` away from the anchor, along the same
// direction (a span kept within its chain's reach).
inline void limitReach(KVO::MATH::CVector3& target, const KVO::MATH::CVector3& anchor, double length) {
    KVO::MATH::CVector3 d;
    d.Sub(target, anchor);
    const double len = d.GetLength();
    if (len > length) {
        d.ScaleInPlace(length / len);
        target.Add(anchor, d);
    }
}
