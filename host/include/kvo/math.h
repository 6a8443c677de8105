// Host math (KVO::MATH): vectors, matrices, quaternions, rotations and
// transformations as the host's SDK offers them.
//
// Conventions:
// - Row vectors: a point is p x M. CTransformation::Mul(a, b) applies a first,
//   then b; a child's global is Mul(local, parentGlobal).
//   MapWorldPoseToObjectSpace(frame, pose) = pose x inverse(frame).
// - A rotation matrix's row i is the image of axis i (the same matrix the
//   plug-in's own Quat::toMatrix4 builds).
// - CQuaternion's constructor takes (W, X, Y, Z).
// - Rotation orders: 0 XYZ, 1 XZY, 2 YXZ, 3 YZX, 4 ZXY, 5 ZYX; the first
//   letter is applied first. Angles here are radians.
// - Degenerate input never gives NaN: a zero axis gives the identity
//   rotation, an angle with a zero vector is 0, normalising a zero vector
//   leaves it zero. Slerp takes the shorter arc and returns a unit quaternion.
// - Scaling, negative scaling included, survives Mul and Get/Put.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kvo/value.h"

namespace KVO {
namespace MATH {

constexpr double PI = 3.14159265358979323846;
inline double RadiansToDegrees(double r) { return r * (180.0 / PI); }
inline double DegreesToRadians(double d) { return d * (PI / 180.0); }

enum RotationOrder : int32_t { kvXYZ = 0, kvXZY = 1, kvYXZ = 2, kvYZX = 3, kvZXY = 4, kvZYX = 5 };

class CMatrix3;
class CMatrix4;
class CQuaternion;
class CRotation;
class CTransformation;

// ---------------------------------------------------------------- CVector3
class CVector3 {
public:
    CVector3() = default;
    CVector3(double x, double y, double z) : m_x(x), m_y(y), m_z(z) {}

    double GetX() const { return m_x; }
    double GetY() const { return m_y; }
    double GetZ() const { return m_z; }
    void PutX(double v) { m_x = v; }
    void PutY(double v) { m_y = v; }
    void PutZ(double v) { m_z = v; }
    void Get(double& x, double& y, double& z) const {
        x = m_x;
        y = m_y;
        z = m_z;
    }
    CVector3& Set(double x, double y, double z) {
        m_x = x;
        m_y = y;
        m_z = z;
        return *this;
    }
    double operator[](int i) const { return i == 0 ? m_x : (i == 1 ? m_y : m_z); }
    double& operator[](int i) { return i == 0 ? m_x : (i == 1 ? m_y : m_z); }

    // The small operations are inline: they run in every inner loop.
    CVector3& SetNull() { return Set(0, 0, 0); }
    CVector3& Add(const CVector3& a, const CVector3& b) { return Set(a.m_x + b.m_x, a.m_y + b.m_y, a.m_z + b.m_z); }
    CVector3& AddInPlace(const CVector3& a) { return Add(*this, a); }
    CVector3& Sub(const CVector3& a, const CVector3& b) { return Set(a.m_x - b.m_x, a.m_y - b.m_y, a.m_z - b.m_z); }
    CVector3& SubInPlace(const CVector3& a) { return Sub(*this, a); }
    CVector3& Scale(double s, const CVector3& a) { return Set(s * a.m_x, s * a.m_y, s * a.m_z); }
    CVector3& ScaleInPlace(double s) { return Scale(s, *this); }
    CVector3& Negate(const CVector3& a) { return Set(-a.m_x, -a.m_y, -a.m_z); }
    CVector3& NegateInPlace() { return Negate(*this); }
    CVector3& Cross(const CVector3& a, const CVector3& b) {
        return Set(a.m_y * b.m_z - a.m_z * b.m_y, a.m_z * b.m_x - a.m_x * b.m_z, a.m_x * b.m_y - a.m_y * b.m_x);
    }
    double Dot(const CVector3& a) const { return m_x * a.m_x + m_y * a.m_y + m_z * a.m_z; }
    double GetLength() const { return std::sqrt(GetLengthSquared()); }
    double GetLengthSquared() const { return Dot(*this); }
    // Leaves a zero vector zero; returns Fail for it.
    CStatus NormalizeInPlace();
    CStatus Normalize(const CVector3& a);
    // Angle between this and a in radians, 0 when either is zero.
    double GetAngle(const CVector3& a) const;
    // Row vector times matrix / rotation / transformation (point: with translation).
    CVector3& MulByMatrix3InPlace(const CMatrix3& m);
    CVector3& MulByMatrix3(const CVector3& a, const CMatrix3& m);
    CVector3& MulByRotationInPlace(const CRotation& r);
    CVector3& MulByTransformationInPlace(const CTransformation& t);
    CVector3& MulByTransformation(const CVector3& a, const CTransformation& t);
    bool Equals(const CVector3& a, double epsilon = 1e-12) const {
        return std::fabs(m_x - a.m_x) <= epsilon && std::fabs(m_y - a.m_y) <= epsilon &&
               std::fabs(m_z - a.m_z) <= epsilon;
    }
    bool operator==(const CVector3& a) const { return m_x == a.m_x && m_y == a.m_y && m_z == a.m_z; }
    bool operator!=(const CVector3& a) const { return !(*this == a); }

private:
    double m_x = 0, m_y = 0, m_z = 0;
};

// ---------------------------------------------------------------- CVector4
class CVector4 {
public:
    CVector4() = default;
    CVector4(double x, double y, double z, double w) : m_x(x), m_y(y), m_z(z), m_w(w) {}
    double GetX() const { return m_x; }
    double GetY() const { return m_y; }
    double GetZ() const { return m_z; }
    double GetW() const { return m_w; }
    void PutX(double v) { m_x = v; }
    void PutY(double v) { m_y = v; }
    void PutZ(double v) { m_z = v; }
    void PutW(double v) { m_w = v; }
    void Get(double& x, double& y, double& z, double& w) const {
        x = m_x;
        y = m_y;
        z = m_z;
        w = m_w;
    }
    CVector4& Set(double x, double y, double z, double w) {
        m_x = x;
        m_y = y;
        m_z = z;
        m_w = w;
        return *this;
    }
    CVector4& MulByMatrix4InPlace(const CMatrix4& m);

private:
    double m_x = 0, m_y = 0, m_z = 0, m_w = 0;
};

class CVector3Array : public CArrayBase<CVector3> {
public:
    using CArrayBase::CArrayBase;
};
class CVector4Array : public CArrayBase<CVector4> {
public:
    using CArrayBase::CArrayBase;
};

// ---------------------------------------------------------------- CMatrix3
class CMatrix3 {
public:
    CMatrix3();  // identity
    CMatrix3(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
             double m22);
    double GetValue(int row, int col) const { return m_m[row][col]; }
    void SetValue(int row, int col, double v) { m_m[row][col] = v; }
    void Get(double& m00, double& m01, double& m02, double& m10, double& m11, double& m12, double& m20, double& m21,
             double& m22) const;
    CMatrix3& Set(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                  double m22);
    CMatrix3& SetIdentity();
    CMatrix3& Mul(const CMatrix3& a, const CMatrix3& b);  // a then b: a x b
    CMatrix3& MulInPlace(const CMatrix3& b);
    CMatrix3& Transpose(const CMatrix3& a);
    CMatrix3& TransposeInPlace();
    // Fails and leaves the matrix unchanged when it is singular.
    CStatus InvertInPlace();
    double GetDeterminant() const;
    CQuaternion GetQuaternion() const;  // of the rotation part
    CMatrix3& SetFromQuaternion(const CQuaternion& q);

private:
    double m_m[3][3];
};

// ---------------------------------------------------------------- CMatrix4
class CMatrix4 {
public:
    CMatrix4();  // identity
    double GetValue(int row, int col) const { return m_m[row][col]; }
    void SetValue(int row, int col, double v) { m_m[row][col] = v; }
    CMatrix4& SetIdentity();
    CMatrix4& Mul(const CMatrix4& a, const CMatrix4& b);
    CMatrix4& MulInPlace(const CMatrix4& b);
    CMatrix4& TransposeInPlace();
    CStatus InvertInPlace();

private:
    double m_m[4][4];
};

// ---------------------------------------------------------------- CQuaternion
class CQuaternion {
public:
    CQuaternion() = default;  // identity
    CQuaternion(double w, double x, double y, double z) : m_w(w), m_x(x), m_y(y), m_z(z) {}
    double GetW() const { return m_w; }
    double GetX() const { return m_x; }
    double GetY() const { return m_y; }
    double GetZ() const { return m_z; }
    void PutW(double v) { m_w = v; }
    void PutX(double v) { m_x = v; }
    void PutY(double v) { m_y = v; }
    void PutZ(double v) { m_z = v; }
    void Get(double& w, double& x, double& y, double& z) const {
        w = m_w;
        x = m_x;
        y = m_y;
        z = m_z;
    }
    CQuaternion& Set(double w, double x, double y, double z) {
        m_w = w;
        m_x = x;
        m_y = y;
        m_z = z;
        return *this;
    }
    CQuaternion& SetIdentity() { return Set(1, 0, 0, 0); }
    inline CQuaternion& NormalizeInPlace();  // a zero quaternion becomes the identity
    CQuaternion& Conjugate(const CQuaternion& q) { return Set(q.m_w, -q.m_x, -q.m_y, -q.m_z); }
    CQuaternion& InvertInPlace();
    // The rotation of a followed by the rotation of b.
    inline CQuaternion& Mul(const CQuaternion& a, const CQuaternion& b);
    double Dot(const CQuaternion& q) const { return m_w * q.m_w + m_x * q.m_x + m_y * q.m_y + m_z * q.m_z; }
    CVector3 GetXYZAngles() const;  // radians, XYZ order
    CQuaternion& SetFromXYZAngles(const CVector3& radians);
    bool Equals(const CQuaternion& q, double epsilon = 1e-12) const;

private:
    double m_w = 1, m_x = 0, m_y = 0, m_z = 0;
};

// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc.
CQuaternion Slerp(const CQuaternion& a, const CQuaternion& b, double t);

// The arithmetic of the small quaternion operations, inline because every
// rotation product and rotation put runs it. The library's own sources use
// the same functions, so results agree bit for bit wherever they are made.
namespace internal {

// Below this a length, determinant or scale counts as zero.
constexpr double kTiny = 1e-300;

// The rotation of a followed by the rotation of b: the Hamilton product b * a.
inline CQuaternion QuatProduct(const CQuaternion& a, const CQuaternion& b) {
    const double aw = a.GetW(), ax = a.GetX(), ay = a.GetY(), az = a.GetZ();
    const double bw = b.GetW(), bx = b.GetX(), by = b.GetY(), bz = b.GetZ();
    return CQuaternion(bw * aw - bx * ax - by * ay - bz * az, bw * ax + bx * aw + by * az - bz * ay,
                       bw * ay - bx * az + by * aw + bz * ax, bw * az + bx * ay - by * ax + bz * aw);
}

// Scales q to unit length; a zero (or not finite) quaternion becomes the
// identity.
inline CQuaternion& UnitInPlace(CQuaternion& q) {
    const double w = q.GetW(), x = q.GetX(), y = q.GetY(), z = q.GetZ();
    const double d = w * w + x * x + y * y + z * z;
    // Inside [1, 1 + 2^-52] the rounded square root is exactly 1 and the
    // scaling below would multiply by exactly 1: a quaternion that is unit
    // to within rounding is left as it is, bit for bit what the division
    // gives.
    if (d >= 1.0 && d <= 1.0 + 2.220446049250313e-16)
        return q;
    const double n = std::sqrt(d);
    if (!(n > kTiny) || !std::isfinite(n))
        return q.SetIdentity();
    const double k = 1.0 / n;
    return q.Set(w * k, x * k, y * k, z * k);
}

// A quaternion whose squared norm is 1 to within a few units in the last
// place is a unit quaternion as far as any rotation can tell: it is kept as
// it is rather than divided by a norm that rounds to 1 anyway. Others are
// normalised (UnitInPlace).
inline CQuaternion& UnitToRoundingInPlace(CQuaternion& q) {
    const double w = q.GetW(), x = q.GetX(), y = q.GetY(), z = q.GetZ();
    const double d = w * w + x * x + y * y + z * z;
    if (std::fabs(d - 1.0) <= 4 * DBL_EPSILON)
        return q;
    return UnitInPlace(q);
}

}  // namespace internal

inline CQuaternion& CQuaternion::NormalizeInPlace() { return internal::UnitInPlace(*this); }
inline CQuaternion& CQuaternion::Mul(const CQuaternion& a, const CQuaternion& b) {
    return *this = internal::QuatProduct(a, b);
}

// ---------------------------------------------------------------- CRotation
class CRotation {
public:
    CRotation() = default;  // identity, order XYZ
    CRotation(double xRad, double yRad, double zRad, RotationOrder order = kvXYZ);
    explicit CRotation(const CQuaternion& q) { SetFromQuaternion(q); }

    CRotation& SetIdentity();
    CRotation& SetFromXYZAngles(const CVector3& radians);  // in the current rotation order
    CRotation& SetFromXYZAngles(double x, double y, double z);
    CVector3 GetXYZAngles() const;  // in the current rotation order
    void GetXYZAngles(double& x, double& y, double& z) const;
    void PutRotationOrder(RotationOrder order) { m_order = order; }
    void PutRotationOrder(int32_t order) { m_order = static_cast<RotationOrder>(order); }
    RotationOrder GetRotationOrder() const { return m_order; }
    // Normalises q, unless it is unit to within rounding already.
    CRotation& SetFromQuaternion(const CQuaternion& q) {
        m_q = q;
        internal::UnitToRoundingInPlace(m_q);
        return *this;
    }
    CQuaternion GetQuaternion() const { return m_q; }
    CRotation& SetFromMatrix(const CMatrix3& m);
    CMatrix3 GetMatrix() const;
    // Axis in any length; a zero axis gives the identity.
    CRotation& SetFromAxisAngle(const CVector3& axis, double angle);
    CVector3 GetAxisAngle(double& angle) const;
    // Rotation whose rows are the three (orthonormalised) axes.
    CRotation& SetFromXYZAxes(const CVector3& x, const CVector3& y, const CVector3& z);
    // a then b
    CRotation& Mul(const CRotation& a, const CRotation& b) {
        CQuaternion q = internal::QuatProduct(a.m_q, b.m_q);
        m_order = a.m_order;
        m_q = internal::UnitInPlace(q);
        return *this;
    }
    CRotation& MulInPlace(const CRotation& b) { return Mul(*this, b); }  // this then b
    CRotation& InvertInPlace() {
        m_q.Conjugate(m_q);
        return *this;
    }
    CRotation& Invert(const CRotation& r) {
        m_order = r.m_order;
        m_q.Conjugate(r.m_q);
        return *this;
    }

private:
    CQuaternion m_q;
    RotationOrder m_order = kvXYZ;
};

// ---------------------------------------------------------------- CTransformation
// Scaling, then rotation, then translation (row vectors: p x S x R + T).
class CTransformation {
public:
    CTransformation() = default;  // identity
    // Copied a part at a time, so that a copy just made is read back part by
    // part at full speed (a copy as one block of bytes is stored in pieces
    // that straddle the parts, and reading a part across two such pieces
    // waits for them to reach the cache).
    CTransformation(const CTransformation& o) : m_s(o.m_s), m_r(o.m_r), m_t(o.m_t), m_order(o.m_order) {}
    CTransformation& operator=(const CTransformation& o) {
        m_s = o.m_s;
        m_r = o.m_r;
        m_t = o.m_t;
        m_order = o.m_order;
        return *this;
    }

    CTransformation& SetIdentity();

    CVector3 GetTranslation() const { return m_t; }
    void GetTranslationValues(double& x, double& y, double& z) const { m_t.Get(x, y, z); }
    CTransformation& SetTranslation(const CVector3& t) {
        m_t = t;
        return *this;
    }
    CTransformation& SetTranslationFromValues(double x, double y, double z) {
        m_t.Set(x, y, z);
        return *this;
    }
    CTransformation& AddTranslation(const CVector3& t) {
        m_t.AddInPlace(t);
        return *this;
    }

    CRotation GetRotation() const {
        CRotation r(m_r);
        r.PutRotationOrder(m_order);
        return r;
    }
    CTransformation& SetRotation(const CRotation& r) {
        m_r = r.GetQuaternion();
        m_order = r.GetRotationOrder();
        return *this;
    }
    CQuaternion GetRotationQuaternion() const { return m_r; }
    // Normalises q, unless it is unit to within rounding already.
    CTransformation& SetRotationFromQuaternion(const CQuaternion& q) {
        m_r = q;
        internal::UnitToRoundingInPlace(m_r);
        return *this;
    }
    CVector3 GetRotationXYZAngles() const;  // radians, XYZ order
    void GetRotationFromXYZAnglesValues(double& x, double& y, double& z) const;
    CTransformation& SetRotationFromXYZAngles(const CVector3& radians, RotationOrder order = kvXYZ);
    CTransformation& SetRotationFromXYZAnglesValues(double x, double y, double z, RotationOrder order = kvXYZ);
    CTransformation& SetRotationFromXYZAnglesValues(double x, double y, double z, int32_t order);
    CMatrix3 GetRotationMatrix3() const;
    CTransformation& SetRotationFromMatrix3(const CMatrix3& m);
    CTransformation& SetRotationFromAxisAngle(const CVector3& axis, double angle);
    CTransformation& SetRotationFromXYZAxes(const CVector3& x, const CVector3& y, const CVector3& z);
    // Keeps the rotation order of the last Euler put, for GetRotation.
    RotationOrder GetRotationOrder() const { return m_order; }

    CVector3 GetScaling() const { return m_s; }
    void GetScalingValues(double& x, double& y, double& z) const { m_s.Get(x, y, z); }
    CTransformation& SetScaling(const CVector3& s) {
        m_s = s;
        return *this;
    }
    CTransformation& SetScalingFromValues(double x, double y, double z) {
        m_s.Set(x, y, z);
        return *this;
    }

    CMatrix4 GetMatrix4() const;
    // Decomposes into scaling, rotation and translation (shear is dropped).
    CTransformation& SetMatrix4(const CMatrix4& m);

    // a first, then b. Transformations whose scaling is uniform and positive
    // (to within a few units in the last place) compose as rigid motions,
    // through quaternions; others through their matrices.
    CTransformation& Mul(const CTransformation& a, const CTransformation& b);
    CTransformation& MulInPlace(const CTransformation& b);  // this then b
    CTransformation& InvertInPlace();
    // Rigid motions (uniform positive scaling, as for Mul) invert through
    // quaternions, others through their matrices.
    CTransformation& Invert(const CTransformation& t);
    // The general routes through the matrices, whatever the scaling: what
    // Mul and Invert give where the scaling is not uniform.
    CTransformation& MulThroughMatrices(const CTransformation& a, const CTransformation& b);
    CTransformation& InvertThroughMatrices(const CTransformation& t);

    bool Equals(const CTransformation& t, double epsilon = 1e-9) const;

private:
    CVector3 m_s{1, 1, 1};
    CQuaternion m_r;
    CVector3 m_t;
    RotationOrder m_order = kvXYZ;
};

// pose x inverse(frame): the world pose expressed in the space of frame.
CTransformation MapWorldPoseToObjectSpace(const CTransformation& frame, const CTransformation& pose);
// pose x frame: a pose in the space of frame expressed in world space.
CTransformation MapObjectPoseToWorldSpace(const CTransformation& frame, const CTransformation& pose);
CVector3 MapWorldPositionToObjectSpace(const CTransformation& frame, const CVector3& p);
CVector3 MapObjectPositionToWorldSpace(const CTransformation& frame, const CVector3& p);
CVector3 MapWorldOrientationToObjectSpace(const CTransformation& frame, const CVector3& v);

}  // namespace MATH
}  // namespace KVO
