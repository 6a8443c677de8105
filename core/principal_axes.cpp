/*
 * Fits an oriented box to a cloud of points. The points are reduced to a covariance matrix, whose
 * eigenvalues come from a closed-form cubic and whose eigenvectors are then found from the matrix
 * shifted by each eigenvalue. The first two eigenvectors are made into a right-handed rotation,
 * and the points are measured along its axes to get the box. The steps share no state, and a
 * failed decomposition falls back to the world axes, so a box still results.
 */
#include "core/principal_axes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The one absolute tolerance of the fit: eigenvalues this close are equal,
// matrix elements this small are zero.
constexpr double kSmall = 0.001;
constexpr double kOneNinth = 0.1111111111111111;
// The value is 1/54, half of 1/27: solveCubic needs half the constant term of the reduced cubic.
constexpr double kOne27th = 0.018518518518518517;
constexpr double kOneThird = 0.3333333333333333;
constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
// A quadratic discriminant this far below zero, relative to the size of its
// terms, is a double root that rounding pushed negative.
constexpr double kDoubleRootRounding = 1e-9;

bool small(double v) { return std::fabs(v) < kSmall; }

// Returns m with lambda taken off the diagonal. For an eigenvalue lambda, the vectors this matrix
// maps to zero are its eigenvectors, which is what both vector routines below look for.
SymmetricMatrix3 shifted(const SymmetricMatrix3& m, double lambda) {
    SymmetricMatrix3 a = m;
    a.at(0, 0) -= lambda;
    a.at(1, 1) -= lambda;
    a.at(2, 2) -= lambda;
    return a;
}

// Squared length of a times e: zero for an exact eigenvector of the shifted matrix, and larger the
// worse e fits.
double residual(const SymmetricMatrix3& a, const Vec3& e) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double v = a.at(r, 0) * e.x + a.at(r, 1) * e.y + a.at(r, 2) * e.z;
        sum += v * v;
    }
    return sum;
}

KVO::MATH::CVector3 toHost(const Vec3& v) { return KVO::MATH::CVector3(v.x, v.y, v.z); }

}  // namespace

Vec3 squareComponents(const Vec3& v) {
    Vec3 s;
    s.set(v.x * v.x, v.y * v.y, v.z * v.z);
    return s;
}

// Real part of a cube root of re + i·im, found by taking the cube root of the length and a third
// of the angle. For 0 + 8i the length is 8 and the angle 90 degrees, so the result is 2·cos(30°),
// about 1.732. solveCubic passes im > 0, which keeps the angle between 0 and 180 degrees.
double cubeRootRealPart(double re, double im) {
    const double rho = std::sqrt(re * re + im * im);
    if (rho == 0.0)
        return 0.0;
    // Rounding can push the ratio just past 1, where asin would return NaN, hence the clamp. asin
    // covers only the right half-plane; the branches below move the angle to its proper quadrant.
    double theta = std::asin(std::clamp(im / rho, -1.0, 1.0));
    if (re < 0.0 && im != 0.0) {
        theta = kPi - theta;
    } else if (re > 0.0 && im < 0.0) {
        theta = theta + kTwoPi;
    }
    return std::pow(rho, kOneThird) * std::cos(theta * kOneThird);
}

bool solveQuadratic(double a, double b, double c, double& r1, double& r2) {
    const double disc = b * b - 4.0 * a * c;
    if (small(a) || disc < 0.0)
        return false;
    const double s = std::sqrt(disc);
    r1 = (-b - s) / (2.0 * a);
    r2 = (s - b) / (2.0 * a);
    return true;
}

// Substituting x = t - p/3 leaves t³ + 3q·t + 2r = 0. One root t1 is found directly, and dividing
// it out leaves a quadratic for the other two. The roots are not sorted: for eigenvalues 1, 2 and
// 3, p = -6, q = -1/3 and r = 0 give t = 1, -1, 0, and with the shift of -2 the results are 3, 1,
// 2.
bool solveCubic(double a, double b, double c, double d, double& r1, double& r2, double& r3) {
    if (small(a))
        return false;
    const double p = b / a;
    const double ca = c / a;
    const double q = (3.0 * ca - p * p) * kOneNinth;
    const double r = (2.0 * p * p * p - 9.0 * p * ca + 27.0 * (d / a)) * kOne27th;
    const double disc = q * q * q + r * r;

    double t1;
    if (disc >= 0.0) {
        const double s = std::sqrt(disc);
        t1 = std::cbrt(-r - s) + std::cbrt(s - r);
    } else {
        // A negative discriminant means three real roots. The two cube roots are then complex
        // conjugates, so their sum is twice the real part of one.
        t1 = 2.0 * cubeRootRealPart(-r, std::sqrt(-disc));
    }

    const double qc = t1 * t1 + 3.0 * q;
    double t2, t3;
    if (!solveQuadratic(1.0, t1, qc, t2, t3)) {
        // A double root (two equal eigenvalues of a symmetric matrix) sits
        // exactly on a zero discriminant; rounding may push it just below.
        const double quadDisc = t1 * t1 - 4.0 * qc;
        const double scale = t1 * t1 + 4.0 * std::fabs(qc);
        if (quadDisc < -kDoubleRootRounding * scale)
            return false;
        t2 = t3 = -0.5 * t1;
    }
    const double shift = p * kOneThird;
    r1 = t1 - shift;
    r2 = t2 - shift;
    r3 = t3 - shift;
    return true;
}

// Finds two vectors spanning the plane perpendicular to the rows of a matrix shifted by a double
// eigenvalue. They are neither unit length nor at right angles to each other: the row (1, 2, 2)
// gives (-2, 1, 0) and (-2, 0, 1). computePrincipalAxes straightens them afterwards.
bool perpendicularVectors(const SymmetricMatrix3& m, Vec3& u, Vec3& v) {
    // All rows are parallel for a double eigenvalue, but a row may be close
    // to zero (the distinct eigenvector has no component on its axis); the
    // largest row fixes the plane best.
    int row = 0;
    double best = -1.0;
    for (int r = 0; r < 3; ++r) {
        const double n = m.at(r, 0) * m.at(r, 0) + m.at(r, 1) * m.at(r, 1) + m.at(r, 2) * m.at(r, 2);
        if (n > best) {
            best = n;
            row = r;
        }
    }
    const double a = m.at(row, 0), b = m.at(row, 1), c = m.at(row, 2);

    if (small(a) && small(b)) {
        u.set(1, 0, 0);
        v.set(0, 1, 0);
    } else if (small(a) && small(c)) {
        u.set(1, 0, 0);
        v.set(0, 0, 1);
    } else if (!small(a) && small(b) && small(c)) {
        u.set(0, 1, 0);
        v.set(0, 0, 1);
    } else if (a != 0.0) {
        u.set(-b / a, 1, 0);
        v.set(-c / a, 0, 1);
    } else if (b == 0.0) {
        u.set(0, 0, 0);
        v.set(0, 0, 0);
        return false;
    } else {
        u.set(1, -a / b, 0);
        v.set(0, -c / b, 1);
    }
    return true;
}

// Expects the matrix already shifted by the eigenvalue. It tries vectors with x = 1, then (0, 1,
// z), then (0, 0, 1), since an eigenvector may have no x or y component, and keeps the one with
// the smallest residual; on a tie the earlier one stays. The result is not normalised.
bool eigenvectorForValue(const SymmetricMatrix3& m, Vec3& out) {
    const double a00 = m.at(0, 0), a01 = m.at(0, 1), a02 = m.at(0, 2);
    const double a10 = m.at(1, 0), a11 = m.at(1, 1), a12 = m.at(1, 2);
    const double a20 = m.at(2, 0), a21 = m.at(2, 1), a22 = m.at(2, 2);

    double bestResidual = std::numeric_limits<double>::max();
    out.set(0, 0, 1);
    auto consider = [&](double x, double y, double z) {
        // A fallback division by a zero element gives no candidate.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return;
        Vec3 e;
        e.set(x, y, z);
        const double res = residual(m, e);
        if (res < bestResidual) {
            bestResidual = res;
            out = e;
        }
    };

    // (1, y, z) from two of the three rows; Cramer's rule unless the pivot
    // is small, in which case the first row fixes z alone.
    auto fromRows = [&](double p0, double p1, double p2, double q0, double q1, double q2, double pivot) {
        // p0 + p1·y + p2·z = 0 and q0 + q1·y + q2·z = 0.
        const double det = p1 * q2 - p2 * q1;
        // Parallel rows carry a single equation, so this pair cannot fix both y and z.
        if (det == 0.0)
            return;
        double y, z;
        if (std::fabs(pivot) >= kSmall) {
            y = (p2 * q0 - p0 * q2) / det;
            z = (p0 * q1 - p1 * q0) / det;
        } else {
            z = -p0 / p2;
            y = (-q0 - q2 * z) / q1;
        }
        consider(1.0, y, z);
    };
    fromRows(a00, a01, a02, a10, a11, a12, a01);
    fromRows(a00, a01, a02, a20, a21, a22, a01);
    fromRows(a10, a11, a12, a20, a21, a22, a11);

    if (a02 != 0.0)
        consider(0.0, 1.0, -a01 / a02);
    if (a12 != 0.0)
        consider(0.0, 1.0, -a11 / a12);
    if (a22 != 0.0)
        consider(0.0, 1.0, -a21 / a22);
    consider(0.0, 0.0, 1.0);
    return true;
}

bool eigenDecomposeSymmetric3(const SymmetricMatrix3& m, double& l1, double& l2, double& l3, Vec3& e1, Vec3& e2,
                              Vec3& e3) {
    const double m00 = m.at(0, 0), m01 = m.at(0, 1), m02 = m.at(0, 2);
    const double m10 = m.at(1, 0), m11 = m.at(1, 1), m12 = m.at(1, 2);
    const double m20 = m.at(2, 0), m21 = m.at(2, 1), m22 = m.at(2, 2);

    // −λ³ + tr·λ² + c·λ + d
    const double tr = m00 + m11 + m22;
    const double c = m21 * m12 + m10 * m01 + m20 * m02 - (m00 * m11 + m00 * m22 + m11 * m22);
    const double d =
        m21 * m10 * m02 + m11 * m00 * m22 + m20 * m01 * m12 - m21 * m00 * m12 - m10 * m01 * m22 - m20 * m02 * m11;
    if (!solveCubic(-1.0, tr, c, d, l1, l2, l3))
        return false;

    const SymmetricMatrix3 a1 = shifted(m, l1), a2 = shifted(m, l2), a3 = shifted(m, l3);
    const bool eq12 = std::fabs(l1 - l2) < kSmall;
    const bool eq13 = std::fabs(l1 - l3) < kSmall;
    const bool eq23 = std::fabs(l2 - l3) < kSmall;

    // The tolerance is absolute, so scale matters: when all points lie within 0.03 of their mean
    // on each axis, no covariance exceeds 0.0009, and the world axes are used whatever the cloud's
    // shape.
    const bool diagonal = small(m01) && small(m02) && small(m10) && small(m12) && small(m20) && small(m21);
    if ((eq12 && eq23) || diagonal) {
        e1.set(1, 0, 0);
        e2.set(0, 1, 0);
        e3.set(0, 0, 1);
        return true;
    }
    // Any vector in a plane belongs to a double eigenvalue, so the single-vector search serves
    // only the distinct one, and the equal pair is taken from the plane perpendicular to it.
    if (eq12) {
        eigenvectorForValue(a3, e3);
        return perpendicularVectors(a1, e1, e2);
    }
    if (eq13) {
        eigenvectorForValue(a2, e2);
        return perpendicularVectors(a1, e1, e3);
    }
    if (eq23) {
        eigenvectorForValue(a1, e1);
        return perpendicularVectors(a2, e2, e3);
    }
    eigenvectorForValue(a1, e1);
    eigenvectorForValue(a2, e2);
    eigenvectorForValue(a3, e3);
    return true;
}

void computePrincipalAxes(const SymmetricMatrix3& s, KVO::MATH::CTransformation& out) {
    double l1, l2, l3;
    Vec3 v1, v2, v3;
    if (!eigenDecomposeSymmetric3(s, l1, l2, l3, v1, v2, v3)) {
        out.SetIdentity();
        return;
    }
    KVO::MATH::CVector3 e1 = toHost(v1), e2 = toHost(v2), e3;
    e1.NormalizeInPlace();
    e2.NormalizeInPlace();
    KVO::MATH::CVector3 along;
    // Removes from e2 its part along e1, since vectors of a double eigenvalue arrive at an angle
    // to each other. e3 is then the cross product, not v3, which makes the frame right-handed and
    // thus a pure rotation.
    along.Scale(e2.Dot(e1), e1);
    e2.SubInPlace(along);
    e2.NormalizeInPlace();
    e3.Cross(e1, e2);
    out.SetRotationFromXYZAxes(e1, e2, e3);
}

bool fitBoxToPoints(const double* xyz, int count, double extents[3], double centre[3], double axis[3]) {
    // Cleared before the input check, so a false return leaves zeros in all three outputs.
    for (int i = 0; i < 3; ++i)
        extents[i] = centre[i] = axis[i] = 0.0;
    if (!xyz || count < 1)
        return false;

    const double inv = 1.0 / count;
    Vec3 sum, sumSq;
    double sxy = 0.0, sxz = 0.0, syz = 0.0;
    for (int i = 0; i < count; ++i) {
        Vec3 p;
        p.set(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        Vec3::add(sum, sum, p);
        Vec3::add(sumSq, sumSq, squareComponents(p));
        sxy += p.x * p.y;
        sxz += p.x * p.z;
        syz += p.y * p.z;
    }
    Vec3 mean;
    Vec3::scale(mean, sum, inv);

    SymmetricMatrix3 cov;
    // Mean of the products minus product of the means, which needs only one pass over the points:
    // x values 1 and 3 give 5 - 4 = 1.
    cov.at(0, 0) = sumSq.x * inv - mean.x * mean.x;
    cov.at(1, 1) = sumSq.y * inv - mean.y * mean.y;
    cov.at(2, 2) = sumSq.z * inv - mean.z * mean.z;
    cov.at(0, 1) = cov.at(1, 0) = sxy * inv - mean.x * mean.y;
    cov.at(0, 2) = cov.at(2, 0) = sxz * inv - mean.x * mean.z;
    cov.at(1, 2) = cov.at(2, 1) = syz * inv - mean.y * mean.z;

    // frame's rows are the principal axes in world space, so it takes
    // principal-frame coordinates to world; its inverse measures a world
    // point along the axes.
    KVO::MATH::CTransformation frame;
    computePrincipalAxes(cov, frame);
    QuatPose inverse = QuatPose::fromTransformation(frame);
    inverse.invert();
    const KVO::MATH::CTransformation toAxes = inverse.toTransformation();

    KVO::MATH::CVector3 lo, hi;
    for (int i = 0; i < count; ++i) {
        KVO::MATH::CVector3 p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        p.MulByTransformationInPlace(toAxes);
        if (i == 0) {
            // The first point seeds both bounds, so no artificial start values enter the box.
            lo = hi = p;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }

    // The middle of the bounds, not the mean of the points, so uneven point density does not shift
    // it. It is computed along the principal axes and then taken back to world space.
    KVO::MATH::CVector3 mid((hi[0] + lo[0]) * 0.5, (hi[1] + lo[1]) * 0.5, (hi[2] + lo[2]) * 0.5);
    mid.MulByTransformationInPlace(frame);
    for (int k = 0; k < 3; ++k) {
        extents[k] = hi[k] - lo[k];
        centre[k] = mid[k];
    }

    const double ex = extents[0], ey = extents[1], ez = extents[2];
    int row = 0;
    if (ex <= ey && ex <= ez) {
        row = 0;
    } else if (ey <= ex && ey <= ez) {
        row = 1;
    }
    // Tested separately so that z wins its ties: extents 4, 2, 2 select row 1 above and then row 2
    // here. A tie between x and y alone keeps row 0.
    if (ez <= ex && ez <= ey)
        row = 2;
    const KVO::MATH::CMatrix3 rot = frame.GetRotationMatrix3();
    // The direction of the shortest extent with its y part dropped. It is not normalised again, so
    // it gets shorter as that direction nears the y axis.
    axis[0] = rot.GetValue(row, 0);
    axis[1] = 0.0;
    axis[2] = rot.GetValue(row, 2);
    return true;
}

bool fitBoxToPoints(const KVO::MATH::CVector3Array& points, double extents[3], double centre[3], double axis[3]) {
    std::vector<double> xyz;
    xyz.reserve(static_cast<size_t>(points.GetCount()) * 3);
    for (const KVO::MATH::CVector3& p : points) {
        xyz.push_back(p.GetX());
        xyz.push_back(p.GetY());
        xyz.push_back(p.GetZ());
    }
    // An empty array arrives as count 0, which the other overload answers with false and zeroed
    // outputs.
    return fitBoxToPoints(xyz.data(), points.GetCount(), extents, centre, axis);
}
