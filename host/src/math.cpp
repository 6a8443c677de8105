// Host math. Row vectors throughout: a point is p x M, so a matrix's row i is
// the image of axis i, and composing "a then b" is the product a x b.
#include "kvo/math.h"

#include <algorithm>
#include <cmath>

#include "math_internal.h"

namespace KVO {
namespace MATH {

namespace {

using internal::kTiny;
using internal::M3;
using internal::QuatToRows;
using internal::UnitInPlace;

// Below this cosine of the middle Euler angle the first and last axes line up
// (gimbal lock); about 1.5e-6 degrees from a right angle.
constexpr double kGimbal = 1e-8;
// Above this quaternion dot product Slerp's sine is too small to divide by.
constexpr double kSlerpLinear = 0.9995;

// Unit quaternion of a rotation matrix in row form (Shepperd's method: divide
// by the largest of the four diagonal combinations).
CQuaternion RowsToQuat(const M3 m) {
    const double t = m[0][0] + m[1][1] + m[2][2];
    double w, x, y, z;
    if (t > m[0][0] && t > m[1][1] && t > m[2][2]) {
        double s = std::sqrt(std::max(t + 1.0, 0.0)) * 2;
        w = 0.25 * s;
        x = (m[1][2] - m[2][1]) / s;
        y = (m[2][0] - m[0][2]) / s;
        z = (m[0][1] - m[1][0]) / s;
    } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
        double s = std::sqrt(std::max(1.0 + m[0][0] - m[1][1] - m[2][2], 0.0)) * 2;
        if (s < kTiny)
            return CQuaternion();
        w = (m[1][2] - m[2][1]) / s;
        x = 0.25 * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[2][0] + m[0][2]) / s;
    } else if (m[1][1] >= m[2][2]) {
        double s = std::sqrt(std::max(1.0 + m[1][1] - m[0][0] - m[2][2], 0.0)) * 2;
        if (s < kTiny)
            return CQuaternion();
        w = (m[2][0] - m[0][2]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25 * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        double s = std::sqrt(std::max(1.0 + m[2][2] - m[0][0] - m[1][1], 0.0)) * 2;
        if (s < kTiny)
            return CQuaternion();
        w = (m[0][1] - m[1][0]) / s;
        x = (m[2][0] + m[0][2]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25 * s;
    }
    // Keep w >= 0 so equal rotations give equal quaternions.
    if (w < 0) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    CQuaternion q(w, x, y, z);
    return UnitInPlace(q);
}

double Det3(const M3 m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void Mul3(const M3 a, const M3 b, M3 out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Inverse by cofactors; false (out untouched) when singular.
bool Invert3(const M3 m, M3 out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (std::fabs(det) < kTiny)
        return false;
    const double k = 1.0 / det;
    out[0][0] = c00 * k;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    out[1][0] = c01 * k;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    out[2][0] = c02 * k;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    return true;
}

// The 3x3 part of a transformation: rows of R, each scaled by its S.
void ScaledRows(const CVector3& s, const CQuaternion& q, M3 m) {
    QuatToRows(q, m);
    for (int i = 0; i < 3; ++i) {
        const double k = s[i];
        m[i][0] *= k;
        m[i][1] *= k;
        m[i][2] *= k;
    }
}

double Sign(double v) { return std::signbit(v) ? -1.0 : 1.0; }

// Splits a 3x3 into scaling and rotation, dropping shear. The scale sizes are
// the row lengths; their signs are the caller's guess, kept when the guess
// leaves a proper rotation and otherwise corrected by flipping X (a mirror
// needs one negative axis, and X is the conventional one).
// False, with q untouched, when an axis is flattened and no rotation can be
// read: the caller then picks the rotation to keep.
bool DecomposeRotation(const M3 m, const double signGuess[3], CVector3& s, CQuaternion& q) {
    double len[3];
    for (int i = 0; i < 3; ++i)
        len[i] = std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
    double sg[3] = {signGuess[0], signGuess[1], signGuess[2]};
    const double det = Det3(m);
    if ((det < 0) != (sg[0] * sg[1] * sg[2] < 0))
        sg[0] = -sg[0];
    s.Set(sg[0] * len[0], sg[1] * len[1], sg[2] * len[2]);
    if (len[0] < kTiny || len[1] < kTiny || len[2] < kTiny || std::fabs(det) < kTiny)
        return false;
    M3 r;
    for (int i = 0; i < 3; ++i) {
        const double k = 1.0 / s[i];
        r[i][0] = m[i][0] * k;
        r[i][1] = m[i][1] * k;
        r[i][2] = m[i][2] * k;
    }
    q = RowsToQuat(r);
    return true;
}

void Decompose(const M3 m, const double signGuess[3], CVector3& s, CQuaternion& q, const CQuaternion& fallback) {
    // A flattened axis leaves no rotation to read; keep the composed one.
    if (!DecomposeRotation(m, signGuess, s, q))
        q = fallback;
}

// The elementary rotation about one axis, as a quaternion.
CQuaternion AxisQuat(int axis, double angle) {
    const double h = angle * 0.5, c = std::cos(h), sn = std::sin(h);
    return CQuaternion(c, axis == 0 ? sn : 0, axis == 1 ? sn : 0, axis == 2 ? sn : 0);
}

// Axis sequence of each rotation order: first applied, middle, last.
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

RotationOrder ValidOrder(RotationOrder o) { return (o >= kvXYZ && o <= kvZYX) ? o : kvXYZ; }

CQuaternion EulerToQuat(const CVector3& a, RotationOrder order) {
    const int* ax = kOrderAxes[ValidOrder(order)];
    CQuaternion q;
    q.Mul(AxisQuat(ax[0], a[ax[0]]), AxisQuat(ax[1], a[ax[1]]));
    q.Mul(q, AxisQuat(ax[2], a[ax[2]]));
    return q;
}

// Euler angles of M = R_i(a) R_j(b) R_k(c) (i applied first). For a cyclic
// order (XYZ, YZX, ZXY) M[i][k] = -sin b; the other three mirror the signs.
// At gimbal lock c is set to 0 and a takes the whole remaining turn.
CVector3 QuatToEuler(const CQuaternion& q, RotationOrder order) {
    const int* ax = kOrderAxes[ValidOrder(order)];
    const int i = ax[0], j = ax[1], k = ax[2];
    const double sign = ((j - i + 3) % 3 == 1) ? -1.0 : 1.0;
    M3 m;
    QuatToRows(q, m);
    const double sb = std::clamp(sign * m[i][k], -1.0, 1.0);
    const double cb = std::sqrt(m[i][i] * m[i][i] + m[i][j] * m[i][j]);
    double a, b = std::atan2(sb, cb), c;
    if (cb > kGimbal) {
        a = std::atan2(-sign * m[j][k], m[k][k]);
        c = std::atan2(-sign * m[i][j], m[i][i]);
    } else {
        a = std::atan2(m[j][i] * sb, m[j][j]);
        c = 0;
    }
    CVector3 out;
    out[i] = a;
    out[j] = b;
    out[k] = c;
    return out;
}

// One unit vector from v, or false when v has no length.
bool Unit(const CVector3& v, CVector3& out) {
    const double l = v.GetLength();
    if (!(l > kTiny) || !std::isfinite(l))
        return false;
    out.Scale(1.0 / l, v);
    return true;
}

// Unit vector along a - (a.u)u, false when a is (nearly) parallel to u.
bool UnitOrthogonal(const CVector3& a, const CVector3& u, CVector3& out) {
    const double al = a.GetLength();
    if (!(al > kTiny))
        return false;
    CVector3 p;
    p.Scale(a.Dot(u), u);
    p.Sub(a, p);
    // Relative test: a direction within ~1e-6 rad of u carries no new axis.
    if (p.GetLength() < al * 1e-6)
        return false;
    return Unit(p, out);
}

}  // namespace

// ---------------------------------------------------------------- CVector3
CStatus CVector3::NormalizeInPlace() {
    CVector3 u;
    if (!Unit(*this, u))
        return CStatus::Fail;
    *this = u;
    return CStatus::OK;
}

CStatus CVector3::Normalize(const CVector3& a) {
    *this = a;
    return NormalizeInPlace();
}

double CVector3::GetAngle(const CVector3& a) const {
    // atan2 of |cross| and dot stays accurate near 0 and pi, where acos does not.
    CVector3 c;
    c.Cross(*this, a);
    const double s = c.GetLength(), d = Dot(a);
    if (!(GetLength() > kTiny) || !(a.GetLength() > kTiny))
        return 0.0;
    return std::atan2(s, d);
}

CVector3& CVector3::MulByMatrix3(const CVector3& a, const CMatrix3& m) {
    return Set(a.m_x * m.GetValue(0, 0) + a.m_y * m.GetValue(1, 0) + a.m_z * m.GetValue(2, 0),
               a.m_x * m.GetValue(0, 1) + a.m_y * m.GetValue(1, 1) + a.m_z * m.GetValue(2, 1),
               a.m_x * m.GetValue(0, 2) + a.m_y * m.GetValue(1, 2) + a.m_z * m.GetValue(2, 2));
}

CVector3& CVector3::MulByMatrix3InPlace(const CMatrix3& m) { return MulByMatrix3(*this, m); }

CVector3& CVector3::MulByRotationInPlace(const CRotation& r) { return MulByMatrix3(*this, r.GetMatrix()); }

CVector3& CVector3::MulByTransformation(const CVector3& a, const CTransformation& t) {
    M3 m;
    ScaledRows(t.GetScaling(), t.GetRotationQuaternion(), m);
    const CVector3 tr = t.GetTranslation();
    return Set(a.m_x * m[0][0] + a.m_y * m[1][0] + a.m_z * m[2][0] + tr.m_x,
               a.m_x * m[0][1] + a.m_y * m[1][1] + a.m_z * m[2][1] + tr.m_y,
               a.m_x * m[0][2] + a.m_y * m[1][2] + a.m_z * m[2][2] + tr.m_z);
}

CVector3& CVector3::MulByTransformationInPlace(const CTransformation& t) { return MulByTransformation(*this, t); }

// ---------------------------------------------------------------- CVector4
CVector4& CVector4::MulByMatrix4InPlace(const CMatrix4& m) {
    const double v[4] = {m_x, m_y, m_z, m_w};
    double r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = v[0] * m.GetValue(0, j) + v[1] * m.GetValue(1, j) + v[2] * m.GetValue(2, j) + v[3] * m.GetValue(3, j);
    return Set(r[0], r[1], r[2], r[3]);
}

// ---------------------------------------------------------------- CMatrix3
CMatrix3::CMatrix3() { SetIdentity(); }

CMatrix3::CMatrix3(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                   double m22) {
    Set(m00, m01, m02, m10, m11, m12, m20, m21, m22);
}

void CMatrix3::Get(double& m00, double& m01, double& m02, double& m10, double& m11, double& m12, double& m20,
                   double& m21, double& m22) const {
    m00 = m_m[0][0];
    m01 = m_m[0][1];
    m02 = m_m[0][2];
    m10 = m_m[1][0];
    m11 = m_m[1][1];
    m12 = m_m[1][2];
    m20 = m_m[2][0];
    m21 = m_m[2][1];
    m22 = m_m[2][2];
}

CMatrix3& CMatrix3::Set(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                        double m22) {
    m_m[0][0] = m00;
    m_m[0][1] = m01;
    m_m[0][2] = m02;
    m_m[1][0] = m10;
    m_m[1][1] = m11;
    m_m[1][2] = m12;
    m_m[2][0] = m20;
    m_m[2][1] = m21;
    m_m[2][2] = m22;
    return *this;
}

CMatrix3& CMatrix3::SetIdentity() { return Set(1, 0, 0, 0, 1, 0, 0, 0, 1); }

CMatrix3& CMatrix3::Mul(const CMatrix3& a, const CMatrix3& b) {
    M3 r;
    Mul3(a.m_m, b.m_m, r);
    std::copy(&r[0][0], &r[0][0] + 9, &m_m[0][0]);
    return *this;
}

CMatrix3& CMatrix3::MulInPlace(const CMatrix3& b) { return Mul(*this, b); }

CMatrix3& CMatrix3::Transpose(const CMatrix3& a) {
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a.m_m[j][i];
    std::copy(&r[0][0], &r[0][0] + 9, &m_m[0][0]);
    return *this;
}

CMatrix3& CMatrix3::TransposeInPlace() { return Transpose(*this); }

CStatus CMatrix3::InvertInPlace() {
    M3 r;
    if (!Invert3(m_m, r))
        return CStatus::Fail;
    std::copy(&r[0][0], &r[0][0] + 9, &m_m[0][0]);
    return CStatus::OK;
}

double CMatrix3::GetDeterminant() const { return Det3(m_m); }

CQuaternion CMatrix3::GetQuaternion() const {
    // The rotation of a scaled matrix: rows brought to unit length first, and
    // a mirror taken out along X.
    CVector3 s;
    CQuaternion q;
    const double plus[3] = {1, 1, 1};
    Decompose(m_m, plus, s, q, CQuaternion());
    return q;
}

CMatrix3& CMatrix3::SetFromQuaternion(const CQuaternion& q) {
    CQuaternion u = q;
    UnitInPlace(u);
    QuatToRows(u, m_m);
    return *this;
}

// ---------------------------------------------------------------- CMatrix4
CMatrix4::CMatrix4() { SetIdentity(); }

CMatrix4& CMatrix4::SetIdentity() {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_m[i][j] = i == j ? 1.0 : 0.0;
    return *this;
}

CMatrix4& CMatrix4::Mul(const CMatrix4& a, const CMatrix4& b) {
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a.m_m[i][0] * b.m_m[0][j] + a.m_m[i][1] * b.m_m[1][j] + a.m_m[i][2] * b.m_m[2][j] +
                      a.m_m[i][3] * b.m_m[3][j];
    std::copy(&r[0][0], &r[0][0] + 16, &m_m[0][0]);
    return *this;
}

CMatrix4& CMatrix4::MulInPlace(const CMatrix4& b) { return Mul(*this, b); }

CMatrix4& CMatrix4::TransposeInPlace() {
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap(m_m[i][j], m_m[j][i]);
    return *this;
}

CStatus CMatrix4::InvertInPlace() {
    // Gauss-Jordan with partial pivoting on [M | I].
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m_m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (!(std::fabs(a[p][c]) > kTiny))
            return CStatus::Fail;
        if (p != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[p][j], a[c][j]);
        const double k = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= k;
        for (int r = 0; r < 4; ++r) {
            if (r == c || a[r][c] == 0.0)
                continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_m[i][j] = a[i][j + 4];
    return CStatus::OK;
}

// ---------------------------------------------------------------- CQuaternion
CQuaternion& CQuaternion::InvertInPlace() {
    const double n = Dot(*this);
    if (!(n > kTiny))
        return SetIdentity();
    const double k = 1.0 / n;
    return Set(m_w * k, -m_x * k, -m_y * k, -m_z * k);
}

CVector3 CQuaternion::GetXYZAngles() const {
    CQuaternion u = *this;
    return QuatToEuler(UnitInPlace(u), kvXYZ);
}

CQuaternion& CQuaternion::SetFromXYZAngles(const CVector3& radians) { return *this = EulerToQuat(radians, kvXYZ); }

bool CQuaternion::Equals(const CQuaternion& q, double epsilon) const {
    return std::fabs(m_w - q.m_w) <= epsilon && std::fabs(m_x - q.m_x) <= epsilon &&
           std::fabs(m_y - q.m_y) <= epsilon && std::fabs(m_z - q.m_z) <= epsilon;
}

CQuaternion Slerp(const CQuaternion& a, const CQuaternion& b, double t) {
    CQuaternion qa = a, qb = b;
    UnitInPlace(qa);
    UnitInPlace(qb);
    double d = qa.Dot(qb);
    if (d < 0) {  // q and -q are the same rotation; take the nearer one
        qb.Set(-qb.GetW(), -qb.GetX(), -qb.GetY(), -qb.GetZ());
        d = -d;
    }
    double ka, kb;
    if (d > kSlerpLinear) {
        ka = 1 - t;
        kb = t;
    } else {
        const double theta = std::acos(std::min(d, 1.0));
        const double s = 1.0 / std::sin(theta);
        ka = std::sin((1 - t) * theta) * s;
        kb = std::sin(t * theta) * s;
    }
    CQuaternion r(ka * qa.GetW() + kb * qb.GetW(), ka * qa.GetX() + kb * qb.GetX(), ka * qa.GetY() + kb * qb.GetY(),
                  ka * qa.GetZ() + kb * qb.GetZ());
    return UnitInPlace(r);
}

// ---------------------------------------------------------------- CRotation
CRotation::CRotation(double xRad, double yRad, double zRad, RotationOrder order) : m_order(order) {
    SetFromXYZAngles(xRad, yRad, zRad);
}

CRotation& CRotation::SetIdentity() {
    m_q.SetIdentity();
    return *this;
}

CRotation& CRotation::SetFromXYZAngles(const CVector3& radians) {
    m_q = EulerToQuat(radians, m_order);
    return *this;
}

CRotation& CRotation::SetFromXYZAngles(double x, double y, double z) { return SetFromXYZAngles(CVector3(x, y, z)); }

CVector3 CRotation::GetXYZAngles() const { return QuatToEuler(m_q, m_order); }

void CRotation::GetXYZAngles(double& x, double& y, double& z) const { GetXYZAngles().Get(x, y, z); }

CRotation& CRotation::SetFromMatrix(const CMatrix3& m) {
    m_q = m.GetQuaternion();
    return *this;
}

CMatrix3 CRotation::GetMatrix() const {
    CMatrix3 m;
    return m.SetFromQuaternion(m_q);
}

CRotation& CRotation::SetFromAxisAngle(const CVector3& axis, double angle) {
    CVector3 u;
    if (!Unit(axis, u) || !std::isfinite(angle))
        return SetIdentity();
    const double s = std::sin(angle * 0.5);
    m_q.Set(std::cos(angle * 0.5), u.GetX() * s, u.GetY() * s, u.GetZ() * s);
    return *this;
}

CVector3 CRotation::GetAxisAngle(double& angle) const {
    CQuaternion q = m_q;
    if (q.GetW() < 0)
        q.Set(-q.GetW(), -q.GetX(), -q.GetY(), -q.GetZ());
    CVector3 v(q.GetX(), q.GetY(), q.GetZ());
    const double s = v.GetLength();
    if (!(s > 1e-15)) {
        angle = 0;
        return CVector3(1, 0, 0);
    }
    angle = 2 * std::atan2(s, q.GetW());
    return v.ScaleInPlace(1.0 / s);
}

CRotation& CRotation::SetFromXYZAxes(const CVector3& x, const CVector3& y, const CVector3& z) {
    // Gram-Schmidt from the first two usable axes; the third is their cross
    // product, so the result is always a proper rotation. Fewer than two
    // independent axes give the identity.
    CVector3 X, Y, Z;
    if (Unit(x, X)) {
        if (UnitOrthogonal(y, X, Y)) {
            Z.Cross(X, Y);
        } else if (UnitOrthogonal(z, X, Z)) {
            Y.Cross(Z, X);
        } else {
            return SetIdentity();
        }
    } else if (Unit(y, Y) && UnitOrthogonal(z, Y, Z)) {
        X.Cross(Y, Z);
    } else {
        return SetIdentity();
    }
    const M3 m = {{X[0], X[1], X[2]}, {Y[0], Y[1], Y[2]}, {Z[0], Z[1], Z[2]}};
    m_q = RowsToQuat(m);
    return *this;
}

// ---------------------------------------------------------------- CTransformation
CTransformation& CTransformation::SetIdentity() {
    m_s.Set(1, 1, 1);
    m_r.SetIdentity();
    m_t.SetNull();
    m_order = kvXYZ;
    return *this;
}

CVector3 CTransformation::GetRotationXYZAngles() const { return QuatToEuler(m_r, kvXYZ); }

void CTransformation::GetRotationFromXYZAnglesValues(double& x, double& y, double& z) const {
    GetRotationXYZAngles().Get(x, y, z);
}

CTransformation& CTransformation::SetRotationFromXYZAngles(const CVector3& radians, RotationOrder order) {
    m_order = ValidOrder(order);
    m_r = EulerToQuat(radians, m_order);
    return *this;
}

CTransformation& CTransformation::SetRotationFromXYZAnglesValues(double x, double y, double z, RotationOrder order) {
    return SetRotationFromXYZAngles(CVector3(x, y, z), order);
}

CTransformation& CTransformation::SetRotationFromXYZAnglesValues(double x, double y, double z, int32_t order) {
    return SetRotationFromXYZAngles(CVector3(x, y, z), static_cast<RotationOrder>(order));
}

CMatrix3 CTransformation::GetRotationMatrix3() const {
    CMatrix3 m;
    return m.SetFromQuaternion(m_r);
}

CTransformation& CTransformation::SetRotationFromMatrix3(const CMatrix3& m) {
    m_r = m.GetQuaternion();
    return *this;
}

CTransformation& CTransformation::SetRotationFromAxisAngle(const CVector3& axis, double angle) {
    CRotation r;
    m_r = r.SetFromAxisAngle(axis, angle).GetQuaternion();
    return *this;
}

CTransformation& CTransformation::SetRotationFromXYZAxes(const CVector3& x, const CVector3& y, const CVector3& z) {
    CRotation r;
    m_r = r.SetFromXYZAxes(x, y, z).GetQuaternion();
    return *this;
}

CMatrix4 CTransformation::GetMatrix4() const {
    M3 m;
    ScaledRows(m_s, m_r, m);
    CMatrix4 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.SetValue(i, j, m[i][j]);
    for (int j = 0; j < 3; ++j)
        out.SetValue(3, j, m_t[j]);
    return out;
}

CTransformation& CTransformation::SetMatrix4(const CMatrix4& m) {
    M3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = m.GetValue(i, j);
    const double plus[3] = {1, 1, 1};
    Decompose(a, plus, m_s, m_r, CQuaternion());
    m_t.Set(m.GetValue(3, 0), m.GetValue(3, 1), m.GetValue(3, 2));
    return *this;
}

CTransformation& CTransformation::Mul(const CTransformation& a, const CTransformation& b) {
    double ka, kb;
    if (internal::UniformScale(a.m_s, ka) && internal::UniformScale(b.m_s, kb)) {
        internal::RigidProduct(a, ka, b, kb, internal::kUnitW, *this);
        return *this;
    }
    return MulThroughMatrices(a, b);
}

CTransformation& CTransformation::MulThroughMatrices(const CTransformation& a, const CTransformation& b) {
    M3 ma, mb, m;
    ScaledRows(a.m_s, a.m_r, ma);
    ScaledRows(b.m_s, b.m_r, mb);
    Mul3(ma, mb, m);
    const CVector3 ta = a.m_t, tb = b.m_t;
    const double signs[3] = {Sign(a.m_s[0]) * Sign(b.m_s[0]), Sign(a.m_s[1]) * Sign(b.m_s[1]),
                             Sign(a.m_s[2]) * Sign(b.m_s[2])};
    const RotationOrder order = a.m_order;
    // The composed quaternion is only needed when no rotation can be read
    // from the product; the rotations are still unwritten then (only the
    // scaling is), even when this is a or b.
    if (!DecomposeRotation(m, signs, m_s, m_r)) {
        CQuaternion fallback;
        fallback.Mul(a.m_r, b.m_r);
        m_r = fallback;
    }
    m_t.Set(ta[0] * mb[0][0] + ta[1] * mb[1][0] + ta[2] * mb[2][0] + tb[0],
            ta[0] * mb[0][1] + ta[1] * mb[1][1] + ta[2] * mb[2][1] + tb[1],
            ta[0] * mb[0][2] + ta[1] * mb[1][2] + ta[2] * mb[2][2] + tb[2]);
    m_order = order;
    return *this;
}

CTransformation& CTransformation::MulInPlace(const CTransformation& b) { return Mul(*this, b); }

CTransformation& CTransformation::Invert(const CTransformation& t) {
    double k;
    if (!internal::UniformScale(t.m_s, k))
        return InvertThroughMatrices(t);
    // A rigid motion (with a uniform scale): the conjugate rotation, the
    // translation turned back. The same arithmetic as the matrices give for
    // the translation; the rotation with w >= 0, as the matrices give it.
    M3 r;
    QuatToRows(t.m_r, r);
    const double is = 1.0 / k;
    const CVector3 tt = t.m_t;
    const RotationOrder order = t.m_order;
    CQuaternion q;
    q.Conjugate(t.m_r);
    if (q.GetW() < 0)
        q.Set(-q.GetW(), -q.GetX(), -q.GetY(), -q.GetZ());
    m_r = UnitInPlace(q);
    m_s.Set(is, is, is);
    m_t.Set(-(tt[0] * (r[0][0] * is) + tt[1] * (r[0][1] * is) + tt[2] * (r[0][2] * is)),
            -(tt[0] * (r[1][0] * is) + tt[1] * (r[1][1] * is) + tt[2] * (r[1][2] * is)),
            -(tt[0] * (r[2][0] * is) + tt[1] * (r[2][1] * is) + tt[2] * (r[2][2] * is)));
    m_order = order;
    return *this;
}

CTransformation& CTransformation::InvertThroughMatrices(const CTransformation& t) {
    // inverse(S R + T) = R^T S^-1, translation -T R^T S^-1. A zero scale has
    // no inverse; it inverts to zero along that axis rather than to infinity.
    M3 r, inv;
    QuatToRows(t.m_r, r);
    double is[3];
    for (int i = 0; i < 3; ++i)
        is[i] = std::fabs(t.m_s[i]) > kTiny ? 1.0 / t.m_s[i] : 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv[i][j] = r[j][i] * is[j];
    const CVector3 tt = t.m_t;
    const double signs[3] = {Sign(t.m_s[0]), Sign(t.m_s[1]), Sign(t.m_s[2])};
    CQuaternion fallback;
    fallback.Conjugate(t.m_r);
    const RotationOrder order = t.m_order;
    Decompose(inv, signs, m_s, m_r, fallback);
    m_t.Set(-(tt[0] * inv[0][0] + tt[1] * inv[1][0] + tt[2] * inv[2][0]),
            -(tt[0] * inv[0][1] + tt[1] * inv[1][1] + tt[2] * inv[2][1]),
            -(tt[0] * inv[0][2] + tt[1] * inv[1][2] + tt[2] * inv[2][2]));
    m_order = order;
    return *this;
}

CTransformation& CTransformation::InvertInPlace() { return Invert(*this); }

bool CTransformation::Equals(const CTransformation& t, double epsilon) const {
    // q and -q are the same rotation.
    const bool sameRot = m_r.Equals(t.m_r, epsilon) ||
                         m_r.Equals(CQuaternion(-t.m_r.GetW(), -t.m_r.GetX(), -t.m_r.GetY(), -t.m_r.GetZ()), epsilon);
    return sameRot && m_s.Equals(t.m_s, epsilon) && m_t.Equals(t.m_t, epsilon);
}

// ---------------------------------------------------------------- mapping
CTransformation MapWorldPoseToObjectSpace(const CTransformation& frame, const CTransformation& pose) {
    CTransformation inv, out;
    inv.Invert(frame);
    return out.Mul(pose, inv);
}

CTransformation MapObjectPoseToWorldSpace(const CTransformation& frame, const CTransformation& pose) {
    CTransformation out;
    return out.Mul(pose, frame);
}

CVector3 MapWorldPositionToObjectSpace(const CTransformation& frame, const CVector3& p) {
    // Through the exact 3x3 inverse, so even a sheared frame maps back.
    M3 m, inv;
    ScaledRows(frame.GetScaling(), frame.GetRotationQuaternion(), m);
    CVector3 d;
    d.Sub(p, frame.GetTranslation());
    if (!Invert3(m, inv)) {
        CTransformation i;
        i.Invert(frame);
        return CVector3().MulByTransformation(p, i);
    }
    return CVector3(d[0] * inv[0][0] + d[1] * inv[1][0] + d[2] * inv[2][0],
                    d[0] * inv[0][1] + d[1] * inv[1][1] + d[2] * inv[2][1],
                    d[0] * inv[0][2] + d[1] * inv[1][2] + d[2] * inv[2][2]);
}

CVector3 MapObjectPositionToWorldSpace(const CTransformation& frame, const CVector3& p) {
    return CVector3().MulByTransformation(p, frame);
}

CVector3 MapWorldOrientationToObjectSpace(const CTransformation& frame, const CVector3& v) {
    // A direction turns with the frame's rotation only.
    CRotation inv(frame.GetRotationQuaternion());
    inv.InvertInPlace();
    CVector3 out = v;
    return out.MulByRotationInPlace(inv);
}

}  // namespace MATH
}  // namespace KVO
