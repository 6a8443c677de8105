/*
 * Checks the steps that lead from a cloud of points to a box in its own axes: polynomial roots,
 * eigenvectors of a symmetric 3x3 matrix, the rotation frame built from them, and the box measured
 * along that frame. Matrices are mostly built backwards from chosen eigenvalues and a known
 * rotation, so the right answer is known beforehand. Eigenvectors have no fixed sign or length, so
 * the tests compare directions or residuals instead of components. Roots come out largest,
 * smallest, middle, and the box extents of turned boxes follow the same order.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "core/principal_axes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes the upper triangle row by row and mirrors it. All nine elements are written, so the result
// does not depend on what a new matrix holds.
SymmetricMatrix3 matrix(double m00, double m01, double m02, double m11, double m12, double m22) {
    SymmetricMatrix3 s;
    s.at(0, 0) = m00;
    s.at(0, 1) = s.at(1, 0) = m01;
    s.at(0, 2) = s.at(2, 0) = m02;
    s.at(1, 1) = m11;
    s.at(1, 2) = s.at(2, 1) = m12;
    s.at(2, 2) = m22;
    return s;
}

// R·diag(d)·Rᵀ for the rotation q: a symmetric matrix with eigenvalues d
// and eigenvectors the images of the axes.
SymmetricMatrix3 rotatedDiagonal(const Quat& q, double d0, double d1, double d2) {
    const auto m = Quat::toMatrix4(q);  // row i = image of axis i
    const double d[3] = {d0, d1, d2};
    SymmetricMatrix3 s;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Element (r, c) sums d[k] times components r and c of the turned axis k. Swapping r
            // and c swaps two factors only, which makes the result symmetric.
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += m[k * 4 + r] * d[k] * m[k * 4 + c];
            s.at(r, c) = v;
        }
    return s;
}

Quat eulerQuat(double rx, double ry, double rz) {
    Quat q;
    Quat::fromEulerXYZ(q, rx, ry, rz);
    return q;
}

Vec3 vec(double x, double y, double z) {
    Vec3 v;
    v.set(x, y, z);
    return v;
}

// Length of a·e relative to the length of e: zero when e is in the null space of a, whatever its
// scale. A zero e gives NaN, which fails a less-than check.
double residual(const SymmetricMatrix3& a, const Vec3& e) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        const double v = a.at(r, 0) * e.x + a.at(r, 1) * e.y + a.at(r, 2) * e.z;
        sum += v * v;
    }
    return std::sqrt(sum) / Vec3::length(e);
}

// Gives m - l·I. An eigenvector of m for l is a null direction of this matrix, which is the form
// eigenvectorForValue and residual work on. m is a copy, so the caller's matrix keeps its
// diagonal.
SymmetricMatrix3 shifted(SymmetricMatrix3 m, double l) {
    for (int i = 0; i < 3; ++i)
        m.at(i, i) -= l;
    return m;
}

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The eight corners of a box of size (sx, sy, sz) turned by q and moved to c.
std::vector<double> boxCorners(double sx, double sy, double sz, const Quat& q, const Vec3& c) {
    std::vector<double> xyz;
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose the side on each axis: i = 5 (binary 101) is +x, -y, +z.
        const Vec3 local = vec((i & 1 ? 0.5 : -0.5) * sx, (i & 2 ? 0.5 : -0.5) * sy, (i & 4 ? 0.5 : -0.5) * sz);
        Vec3 p;
        Quat::rotate(p, q, local);
        Vec3::add(p, p, c);
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
    }
    return xyz;
}

}  // namespace

TEST(SolveCubic, RootsInSolverOrder) {
    struct Case {
        const char* name;
        double a, b, c, d;
        bool ok;
        double r1, r2, r3;
    };
    // Expected roots are listed as largest, smallest, middle: -(x - 1)(x - 2)(x - 3) gives 3, 1, 2
    // whatever the sign of a. The double root row is (x - 1)^2 (x - 4). In the refused rows the
    // zeros are fillers, since the loop moves on before comparing roots.
    const Case cases[] = {
        {"three distinct, largest first", -1, 6, -11, 6, true, 3, 1, 2},
        {"monic", 1, -6, 11, -6, true, 3, 1, 2},
        {"triple root", 1, -6, 12, -8, true, 2, 2, 2},
        {"double root", 1, -6, 9, -4, true, 4, 1, 1},
        {"one real root", 1, 0, 1, 0, false, 0, 0, 0},
        {"leading coefficient too small", 0.0005, 1, 1, 1, false, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double r1 = 0, r2 = 0, r3 = 0;
        ASSERT_EQ(solveCubic(k.a, k.b, k.c, k.d, r1, r2, r3), k.ok);
        if (!k.ok)
            continue;
        EXPECT_NEAR(r1, k.r1, 1e-6);
        EXPECT_NEAR(r2, k.r2, 1e-6);
        EXPECT_NEAR(r3, k.r3, 1e-6);
    }
}

TEST(SolveCubic, DoubleEigenvalueOfRotatedMatrixSurvivesRounding) {
    // Eigenvalues 3, 3, 1 of a turned matrix: the double root sits on a zero
    // discriminant and must not be lost to rounding.
    for (double angle = 0.1; angle < 3.0; angle += 0.37) {
        const SymmetricMatrix3 m = rotatedDiagonal(eulerQuat(angle, 0.7 * angle, -0.4), 3, 3, 1);
        double l1, l2, l3;
        Vec3 e1, e2, e3;
        ASSERT_TRUE(eigenDecomposeSymmetric3(m, l1, l2, l3, e1, e2, e3)) << angle;
        // Sorted first because this test is about the values surviving, not about their order.
        double l[3] = {l1, l2, l3};
        std::sort(l, l + 3);
        EXPECT_NEAR(l[0], 1, 1e-6);
        EXPECT_NEAR(l[1], 3, 1e-6);
        EXPECT_NEAR(l[2], 3, 1e-6);
    }
}

TEST(SolveQuadratic, Cases) {
    double r1, r2;
    // The discriminant is 4 + 32 = 36, and r1 takes the minus sign: (2 - 6) / 4 = -1. With a
    // negative a the same choice gives the larger root: (0 - 4) / -2 = 2.
    ASSERT_TRUE(solveQuadratic(2, -2, -4, r1, r2));  // 2(x + 1)(x − 2)
    EXPECT_DOUBLE_EQ(r1, -1);
    EXPECT_DOUBLE_EQ(r2, 2);
    ASSERT_TRUE(solveQuadratic(-1, 0, 4, r1, r2));  // negative a: r1 is the larger root
    EXPECT_DOUBLE_EQ(r1, 2);
    EXPECT_DOUBLE_EQ(r2, -2);
    EXPECT_FALSE(solveQuadratic(1, 0, 1, r1, r2));
    EXPECT_FALSE(solveQuadratic(0.0009, 1, 0, r1, r2));
}

TEST(CubeRootRealPart, ThirdOfArgumentInOneTurn) {
    struct Case {
        double re, im, expected;
    };
    // The argument is counted from 0 up to a full turn, not from -pi to pi. For 1 - i it is 7pi/4,
    // a third of which is 7pi/12; counting it as -pi/4 would select another cube root. The modulus
    // sqrt(2) becomes 2^(1/6).
    const Case cases[] = {
        {8, 0, 2},
        {0, 8, 2 * std::cos(kPi / 6)},
        {-1, 1, std::pow(2.0, 1.0 / 6) * std::cos(kPi / 4)},
        {1, -1, std::pow(2.0, 1.0 / 6) * std::cos(7 * kPi / 12)},
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(cubeRootRealPart(c.re, c.im), c.expected, 1e-9) << c.re << "," << c.im;
}

TEST(EigenvectorForValue, FindsTheNullDirection) {
    struct Case {
        const char* name;
        SymmetricMatrix3 m;
        double lambda;
        Vec3 expected;  // up to scale
    };
    const Quat q = eulerQuat(0.5, -0.3, 1.1);
    Vec3 turnedY;
    Quat::rotate(turnedY, q, vec(0, 1, 0));
    // The last three rows put zeros where an elimination might divide. In the zero pivot row the
    // matrix rows are (1, 0, 1), (0, 2, 2) and (1, 2, 3), and each gives 0 against (1, 1, -1).
    const Case cases[] = {
        {"turned, middle value", rotatedDiagonal(q, 5, 2, 1), 2, turnedY},
        {"no x component", matrix(4, 0, 0, 2, 1, 2), 3, vec(0, 1, 1)},
        {"z axis", matrix(2, 1, 0, 2, 0, 7), 7, vec(0, 0, 1)},
        {"zero pivot", matrix(1, 0, 1, 2, 2, 3), 0, vec(1, 1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SymmetricMatrix3 a = shifted(c.m, c.lambda);
        Vec3 e;
        ASSERT_TRUE(eigenvectorForValue(a, e));
        ASSERT_GT(Vec3::length(e), 0);
        EXPECT_LT(residual(a, e), 1e-9);
        // The cosine between the two directions, without its sign: 1 means parallel or opposite.
        EXPECT_NEAR(std::fabs(dot(e, c.expected)) / Vec3::length(e) / Vec3::length(c.expected), 1, 1e-9);
    }
}

TEST(PerpendicularVectors, SpanThePlaneAcrossTheRows) {
    struct Case {
        const char* name;
        SymmetricMatrix3 a;
        Vec3 normal;
    };
    // Each matrix has rank one, its rows being multiples of the normal: (1, 2, 3) gives the rows
    // (1, 2, 3), (2, 4, 6) and (3, 6, 9). This is what remains after subtracting a double
    // eigenvalue, when a whole plane of eigenvectors is left and no single null direction exists.
    const Case cases[] = {
        {"row along z", matrix(0, 0, 0, 0, 0, 2), vec(0, 0, 1)},
        {"row along y", matrix(0, 0, 0, 3, 0, 0), vec(0, 1, 0)},
        {"row along x", matrix(3, 0, 0, 0, 0, 0), vec(1, 0, 0)},
        {"general", matrix(1, 2, 3, 4, 6, 9), vec(1, 2, 3)},
        {"first element zero", matrix(0, 0, 0, 4, 2, 1), vec(0, 2, 1)},
        // The first row is zero (the normal has no x); the plane comes from
        // the other rows.
        {"first row zero", matrix(0, 0, 0, 0.64, 0.48, 0.36), vec(0, 0.8, 0.6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 u, v;
        ASSERT_TRUE(perpendicularVectors(c.a, u, v));
        EXPECT_NEAR(dot(u, c.normal), 0, 1e-12);
        EXPECT_NEAR(dot(v, c.normal), 0, 1e-12);
        // Zero or parallel vectors would pass the two dot checks, but their cross product has no
        // length. u and v need not be unit or at right angles to each other.
        const Vec3 n = vec(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
        EXPECT_GT(Vec3::length(n), 1e-3);  // u and v are independent
    }
}

TEST(EigenDecompose, DistinctValuesLargestFirst) {
    const Quat q = eulerQuat(0.3, 1.0, -0.7);
    // The 9 sits on the y axis, so e1 has to match the turned y axis, while the second value is
    // the smallest, 2, and the third is 4.
    const SymmetricMatrix3 m = rotatedDiagonal(q, 2, 9, 4);
    double l1, l2, l3;
    Vec3 e1, e2, e3;
    ASSERT_TRUE(eigenDecomposeSymmetric3(m, l1, l2, l3, e1, e2, e3));
    EXPECT_NEAR(l1, 9, 1e-9);
    EXPECT_NEAR(l2, 2, 1e-9);
    EXPECT_NEAR(l3, 4, 1e-9);
    Vec3 y;
    Quat::rotate(y, q, vec(0, 1, 0));
    EXPECT_NEAR(std::fabs(dot(e1, y)) / Vec3::length(e1), 1, 1e-9);
    EXPECT_LT(residual(shifted(m, l2), e2), 1e-9);
    EXPECT_LT(residual(shifted(m, l3), e3), 1e-9);
}

TEST(EigenDecompose, UnitAxesForEqualOrDiagonal) {
    // The off-diagonal 0.0005 is small enough to count as diagonal. Here the signs are fixed too:
    // each checked component must be exactly +1.
    const SymmetricMatrix3 cases[] = {matrix(2, 0, 0, 2, 0, 2), matrix(5, 0.0005, 0, 1, 0, 3),
                                      matrix(0, 0, 0, 0, 0, 0)};
    for (const SymmetricMatrix3& m : cases) {
        double l1, l2, l3;
        Vec3 e1, e2, e3;
        ASSERT_TRUE(eigenDecomposeSymmetric3(m, l1, l2, l3, e1, e2, e3));
        EXPECT_EQ(e1.x, 1);
        EXPECT_EQ(e2.y, 1);
        EXPECT_EQ(e3.z, 1);
    }
}

TEST(PrincipalAxes, FrameRowsAreOrthonormalEigenvectors) {
    struct Case {
        const char* name;
        double d0, d1, d2;
    };
    const Case cases[] = {
        {"distinct", 1, 6, 3}, {"double, distinct largest", 2, 2, 7}, {"double, distinct smallest", 5, 1, 5}};
    const Quat q = eulerQuat(-0.6, 0.4, 2.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SymmetricMatrix3 s = rotatedDiagonal(q, c.d0, c.d1, c.d2);
        KVO::MATH::CTransformation frame;
        computePrincipalAxes(s, frame);
        const KVO::MATH::CMatrix3 r = frame.GetRotationMatrix3();
        // Orthonormal rows alone would also allow -1, a mirrored frame that no rotation can
        // represent.
        EXPECT_NEAR(r.GetDeterminant(), 1, 1e-9);
        for (int i = 0; i < 3; ++i) {
            const Vec3 row = vec(r.GetValue(i, 0), r.GetValue(i, 1), r.GetValue(i, 2));
            EXPECT_NEAR(Vec3::length(row), 1, 1e-9);
            // An eigenvector: S·row is parallel to row.
            Vec3 sr;
            sr.set(dot(vec(s.at(0, 0), s.at(0, 1), s.at(0, 2)), row), dot(vec(s.at(1, 0), s.at(1, 1), s.at(1, 2)), row),
                   dot(vec(s.at(2, 0), s.at(2, 1), s.at(2, 2)), row));
            // Since row has unit length, row·S·row is its eigenvalue. What is left of S·row after
            // subtracting that multiple of row must vanish.
            const double l = dot(sr, row);
            Vec3 off;
            Vec3::scale(off, row, -l);
            Vec3::add(off, off, sr);
            EXPECT_LT(Vec3::length(off), 1e-6) << "row " << i;
        }
    }
}

TEST(PrincipalAxes, FailedDecompositionGivesIdentity) {
    // Not symmetric: complex eigenvalues, the cubic finds one real root.
    SymmetricMatrix3 m = matrix(0, 0, 0, 0, 0, 1);
    m.at(0, 1) = -1;
    m.at(1, 0) = 1;
    KVO::MATH::CTransformation frame;
    // Starts from a turned frame, so the identity found below must have been written by the call.
    frame.SetRotationFromXYZAnglesValues(0.3, 0.2, 0.1);
    computePrincipalAxes(m, frame);
    EXPECT_TRUE(frame.Equals(KVO::MATH::CTransformation()));
}

TEST(FitBox, MeasuresTurnedBoxesInTheirOwnAxes) {
    struct Case {
        const char* name;
        double sx, sy, sz;  // box size in its own axes
        Quat q;
        Vec3 centre;
        double extents[3];  // principal order: greatest, smallest, middle spread
        Vec3 thinSide;      // in the box's own axes
    };
    // For box corners the spread along a side grows with the square of its length, so the extents
    // of a turned 1 x 2 x 0.2 box come out as 2, 0.2, 1: greatest, smallest, middle.
    const Case cases[] = {
        // A diagonal covariance keeps the world axes, and their order.
        {"axis aligned", 1.0, 2.0, 0.2, Quat(), vec(0, 0, 0), {1.0, 2.0, 0.2}, vec(0, 0, 1)},
        {"turned 30 degrees about Y",
         1.0,
         2.0,
         0.2,
         eulerQuat(0, kPi / 6, 0),
         vec(3, 1, -2),
         {2.0, 0.2, 1.0},
         vec(0, 0, 1)},
        {"turned 120 degrees about Y",
         1.0,
         2.0,
         0.2,
         eulerQuat(0, 2 * kPi / 3, 0),
         vec(-1, 0.5, 4),
         {2.0, 0.2, 1.0},
         vec(0, 0, 1)},
        {"thin along x, turned", 0.3, 1.6, 0.9, eulerQuat(0, -0.8, 0), vec(0, 0, 0), {1.6, 0.3, 0.9}, vec(1, 0, 0)},
        {"turned about every axis",
         4.0,
         1.0,
         2.5,
         eulerQuat(0.7, -0.4, 1.9),
         vec(10, 20, 30),
         {4.0, 1.0, 2.5},
         vec(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> pts = boxCorners(c.sx, c.sy, c.sz, c.q, c.centre);
        double extents[3], centre[3], axis[3];
        ASSERT_TRUE(fitBoxToPoints(pts.data(), 8, extents, centre, axis));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(extents[i], c.extents[i], 1e-9) << i;
        EXPECT_NEAR(centre[0], c.centre.x, 1e-9);
        EXPECT_NEAR(centre[1], c.centre.y, 1e-9);
        EXPECT_NEAR(centre[2], c.centre.z, 1e-9);
        // The axis is the thin side's world direction with y cleared.
        Vec3 thin;
        Quat::rotate(thin, c.q, c.thinSide);
        thin.y = 0;
        EXPECT_EQ(axis[1], 0.0);
        const Vec3 got = vec(axis[0], 0, axis[2]);
        // Equality holds only for parallel or opposite vectors. Comparing products instead of a
        // quotient avoids dividing by a length, and the next check shows that the axis is not
        // stretched back to unit length after y is cleared.
        EXPECT_NEAR(std::fabs(dot(got, thin)), Vec3::length(thin) * Vec3::length(got), 1e-9);
        EXPECT_NEAR(Vec3::length(got), Vec3::length(thin), 1e-9);
    }
}

TEST(FitBox, DegenerateClouds) {
    double extents[3], centre[3], axis[3];

    // Points on a line along X: no spread in y and z, z wins the tie.
    const double line[] = {-1, 2, 3, 0, 2, 3, 4, 2, 3};
    ASSERT_TRUE(fitBoxToPoints(line, 3, extents, centre, axis));
    EXPECT_NEAR(extents[0], 5, 1e-12);
    EXPECT_NEAR(extents[1], 0, 1e-12);
    EXPECT_NEAR(extents[2], 0, 1e-12);
    // The middle of the extent, (-1 + 4) / 2 = 1.5, and not the mean of the points, which is 1.
    EXPECT_NEAR(centre[0], 1.5, 1e-12);
    EXPECT_DOUBLE_EQ(axis[0], 0);
    EXPECT_DOUBLE_EQ(axis[1], 0);
    EXPECT_DOUBLE_EQ(axis[2], 1);

    // Points on a slanted line and on a tilted square: finite, and the
    // extents keep the true lengths.
    const double slanted[] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    ASSERT_TRUE(fitBoxToPoints(slanted, 4, extents, centre, axis));
    EXPECT_NEAR(extents[0], 3 * std::sqrt(3.0), 1e-6);
    // Only the direction along the line is determined; the two others have equal zero spread and
    // can be turned freely about it, so being finite is the only demand.
    for (double v : {extents[1], extents[2], centre[0], centre[1], centre[2], axis[0], axis[2]})
        EXPECT_TRUE(std::isfinite(v));
    // With no thickness the eight corners fall together in pairs on the four corners of the
    // square.
    const std::vector<double> square = boxCorners(2, 2, 0, eulerQuat(0.4, 0.9, 0), vec(1, 1, 1));
    ASSERT_TRUE(fitBoxToPoints(square.data(), 8, extents, centre, axis));
    std::vector<double> e(extents, extents + 3);
    std::sort(e.begin(), e.end());
    // Equal spreads leave the in-plane axes free: the sides measure between
    // the square's side and its diagonal.
    EXPECT_NEAR(e[0], 0, 1e-6);
    for (int i = 1; i < 3; ++i) {
        EXPECT_GE(e[i], 2 - 1e-9);
        EXPECT_LE(e[i], 2 * std::sqrt(2.0) + 1e-9);
    }

    // A single point: zero box at the point.
    const double one[] = {7, -8, 9};
    ASSERT_TRUE(fitBoxToPoints(one, 1, extents, centre, axis));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(extents[i], 0);
    EXPECT_DOUBLE_EQ(centre[0], 7);
    EXPECT_DOUBLE_EQ(centre[1], -8);
    EXPECT_DOUBLE_EQ(centre[2], 9);

    // No points: refused, outputs zero.
    EXPECT_FALSE(fitBoxToPoints(one, 0, extents, centre, axis));
    // The single point above left -8, 9 and 7 in centre, so a zero here shows that a refused call
    // still writes its outputs.
    EXPECT_EQ(centre[0], 0);
    KVO::MATH::CVector3Array none;
    EXPECT_FALSE(fitBoxToPoints(none, extents, centre, axis));
}
