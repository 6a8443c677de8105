// Size, centre and facing direction of a point cloud (a C3D marker cloud) by
// principal-component analysis: the covariance of the points, its
// eigenvalues from a closed-form cubic, its eigenvectors from small linear
// solves, a rotation built from them and a box measured in that rotation.
//
// Plain double arithmetic with one absolute tolerance, 0.001 ("small" below);
// only the frame and the point mapping use the host's math. Degenerate input
// (one point, collinear or coplanar points, equal spreads) gives finite
// results, never NaN.
#pragma once

#include "core/quat_pose.h"
#include "kvo/math.h"

// Nine doubles, row-major. Only symmetric matrices are passed in, but every
// routine reads all nine elements as stored.
struct SymmetricMatrix3 {
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // m00, m01, m02, m10, ..., m22

    void clear() { *this = SymmetricMatrix3(); }
    double at(int r, int c) const { return m[r * 3 + c]; }
    double& at(int r, int c) { return m[r * 3 + c]; }
};

// Fits an oriented box to count points (xyz holds 3·count doubles: x, y, z of
// each point in turn).
// - extents: the box size along the principal frame's X (greatest spread),
//   Y (smallest spread) and Z axes; along the world X, Y and Z when the
//   covariance is already diagonal. Where spreads are equal the axes in
//   their plane are arbitrary, and so are the extents measured along them;
// - centre: the box centre in world space;
// - axis: the world direction of the box's thinnest side with its y set to 0
//   (not normalised): for a cloud standing along Y, the horizontal direction
//   in which it is thinnest. On ties z beats y and x, and x beats y.
// Returns false, with all outputs zero, when there are no points.
bool fitBoxToPoints(const double* xyz, int count, double extents[3], double centre[3], double axis[3]);
bool fitBoxToPoints(const KVO::MATH::CVector3Array& points, double extents[3], double centre[3], double axis[3]);

// The rotation whose rows are the principal axes of the covariance S:
// X = e1 (greatest spread), Y = e2 made orthogonal to e1, Z = X × Y. The
// identity when the decomposition fails.
void computePrincipalAxes(const SymmetricMatrix3& s, KVO::MATH::CTransformation& out);

// Eigenvalues l1, l2, l3 of m (l1 the largest when they are distinct, then
// the smallest, then the middle one) and their eigenvectors (not normalised).
// Equal eigenvalues, or a matrix already diagonal, give the unit axes or two
// vectors spanning the shared plane. False when the cubic has no three real
// roots.
bool eigenDecomposeSymmetric3(const SymmetricMatrix3& m, double& l1, double& l2, double& l3, Vec3& e1, Vec3& e2,
                              Vec3& e3);

// Real roots of a·x³ + b·x² + c·x + d. r1 is the root the closed form gives
// first (the largest when all three are real and distinct); r2 ≤ r3 come from
// the remaining quadratic. False when |a| is small or the quadratic has no
// real roots (a double root lost to rounding still counts as a root).
bool solveCubic(double a, double b, double c, double d, double& r1, double& r2, double& r3);

// Roots of a·x² + b·x + c, r1 = (−b − √disc)/2a first. False when |a| is
// small or the discriminant is negative.
bool solveQuadratic(double a, double b, double c, double& r1, double& r2);

// Real part of the cube root of re + i·im whose argument is a third of the
// number's argument taken in [0, 2π). 0 for 0.
double cubeRootRealPart(double re, double im);

// A non-zero vector e with |A·e| as small as the candidates allow, for
// A = M − λI. Not normalised; always succeeds.
bool eigenvectorForValue(const SymmetricMatrix3& a, Vec3& out);

// Two vectors u, v spanning the plane perpendicular to the rows of A (for a
// double eigenvalue the rows of A = M − λI are all parallel). Neither
// normalised nor orthogonal. The plane is taken across A's largest row, so a
// row that rounding has left near zero cannot mislead it.
bool perpendicularVectors(const SymmetricMatrix3& a, Vec3& u, Vec3& v);

// (x², y², z²).
Vec3 squareComponents(const Vec3& v);
