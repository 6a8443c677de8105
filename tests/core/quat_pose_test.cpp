/*
 * Checks quaternion and rigid-pose arithmetic numerically, against half-angle formulas,
 * hand-worked angles, or the same turn carried out one step at a time. Small helpers build a
 * quaternion from an axis and an angle, rotate a vector, and compare vectors or rotations within a
 * tolerance. Tests of composition order rotate a set of probe vectors both ways and compare the
 * images, so a quaternion and its negative count as equal. The slerp test compares components
 * instead, because there the sign is part of the expected result.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "core/quat_pose.h"

namespace {

// The tight tolerance is for results that should follow from the same arithmetic, such as an
// aliased call. Chains of separate rotations use the looser defaults of the helpers.
constexpr double kEps = 1e-12;
constexpr double kPi = 3.14159265358979323846;

Vec3 vec(double x, double y, double z) {
    Vec3 v;
    v.set(x, y, z);
    return v;
}

// The axis need not have unit length, because the sine is divided by its length, but it must not
// be zero. An angle of pi about (0, 0, 2) gives s = 0.5 and the quaternion (0, 0, 1, 0) up to
// rounding.
Quat axisAngle(double ax, double ay, double az, double angle) {
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(angle / 2) / len;
    Quat q;
    q.set(ax * s, ay * s, az * s, std::cos(angle / 2));
    return q;
}

Vec3 turned(const Quat& q, const Vec3& v) {
    Vec3 out;
    Quat::rotate(out, q, v);
    return out;
}

void expectVec(const Vec3& a, const Vec3& b, double eps = 1e-9) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Same rotation: the quaternions agree up to sign.
void expectSameRotation(const Quat& a, const Quat& b, double eps = 1e-9) {
    // For unit quaternions d is the cosine of half the angle between the rotations, so |d| = 1
    // means no angle. The cosine is flat there: eps = 1e-9 admits an angle of about sqrt(8e-9), or
    // 9e-5 radians.
    const double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(d), 1.0, eps) << "(" << a.x << "," << a.y << "," << a.z << "," << a.w << ") vs (" << b.x
                                        << "," << b.y << "," << b.z << "," << b.w << ")";
}

// Test vectors that pin a rotation down.
const Vec3 kProbes[] = {vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(0.3, -1.2, 2.5)};

}  // namespace

TEST(Quat, ProductActsRightFactorFirst) {
    // The two axes differ, so the factors do not commute and a product taken in the wrong order
    // would move the probes elsewhere.
    const Quat a = axisAngle(0, 0, 1, 0.7), b = axisAngle(1, 2, -1, 1.3);
    Quat ab;
    Quat::multiply(ab, a, b);
    for (const Vec3& v : kProbes)
        expectVec(turned(ab, v), turned(a, turned(b, v)));
    // Aliasing the output with an input gives the same product.
    Quat alias = a;
    // The output is also the left factor, so multiply has to read every component it needs before
    // it overwrites one.
    Quat::multiply(alias, alias, b);
    expectSameRotation(alias, ab, kEps);
}

TEST(Quat, FromEulerXyzTurnsAboutXThenYThenZ) {
    const double rx = 0.4, ry = -1.1, rz = 2.3;
    Quat q;
    Quat::fromEulerXYZ(q, rx, ry, rz);
    // Nested calls act from the inside out: X first, then Y, then Z, which is the product
    // qz·qy·qx. Three different angles make a swapped pair of axes visible.
    const Quat qx = axisAngle(1, 0, 0, rx), qy = axisAngle(0, 1, 0, ry), qz = axisAngle(0, 0, 1, rz);
    for (const Vec3& v : kProbes)
        expectVec(turned(q, v), turned(qz, turned(qy, turned(qx, v))));
}

TEST(Quat, FromEulerOrderLastCharacterActsFirst) {
    const double ax = 0.5, ay = -0.8, az = 1.9;
    const Quat qx = axisAngle(1, 0, 0, ax), qy = axisAngle(0, 1, 0, ay), qz = axisAngle(0, 0, 1, az);
    // s0, s1 and s2 are the factors from left to right, so s2 turns the vector first. In the "ZXY"
    // row every character counts as z, which gives three turns of 1.9 about Z.
    struct Case {
        const char* order;
        const Quat *s0, *s1, *s2;
    };
    const Case cases[] = {
        {"xyz", &qx, &qy, &qz}, {"xzy", &qx, &qz, &qy}, {"yxz", &qy, &qx, &qz}, {"yzx", &qy, &qz, &qx},
        {"zxy", &qz, &qx, &qy}, {"zyx", &qz, &qy, &qx}, {"ZXY", &qz, &qz, &qz},  // only lower-case x and y name their
                                                                                 // axes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Quat q;
        Quat::fromEulerOrder(q, c.order, ax, ay, az);
        for (const Vec3& v : kProbes)
            expectVec(turned(q, v), turned(*c.s0, turned(*c.s1, turned(*c.s2, v))));
    }
    // "xyz" is qx·qy·qz, not the X-first rotation of fromEulerXYZ.
    Quat order, xyz;
    Quat::fromEulerOrder(order, "xyz", ax, ay, az);
    Quat::fromEulerXYZ(xyz, ax, ay, az);
    const double d = order.x * xyz.x + order.y * xyz.y + order.z * xyz.z + order.w * xyz.w;
    // Both use the same three angles with the factors reversed. A |d| below 0.99 means the two
    // rotations lie more than about 16 degrees apart, so the conventions cannot be mixed up
    // unnoticed.
    EXPECT_LT(std::fabs(d), 0.99);
}

// The turn about one axis is (sin(a/2) on the axis, cos(a/2)) within about
// an ulp of the library's sine and cosine, over the angles recordings hold
// and far beyond, at multiples of a quarter turn and next to them.
TEST(Quat, FromEulerOrderAxisTurnsMatchTheLibrarysSineAndCosine) {
    std::vector<double> angles = {0.0, -0.0, 1e-300, 1e-8, 0.5, -0.5, 3.0, 1e3, -1e5, 1e7, 1e12};
    for (int k = -16; k <= 16; ++k) {
        // The angles are pushed doubled because half of each is what reaches the sine and cosine.
        // Doubling is exact in binary, so a / 2 gives back precisely this multiple of a quarter
        // turn, or its neighbouring double on either side.
        const double quarter = k * 3.14159265358979323846 / 2;
        angles.push_back(2 * quarter);
        angles.push_back(2 * std::nextafter(quarter, 1e9));
        angles.push_back(2 * std::nextafter(quarter, -1e9));
    }
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same angles on
    // every run.
    uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The shift leaves 53 bits and the divisor is 2^53, so the quotient lies in [0, 1). Odd
        // steps spread over ±7.5 radians and even ones over ±1500.
        angles.push_back((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * (i % 2 ? 15.0 : 3000.0));
    }
    double worst = 0;
    for (const double a : angles) {
        Quat q;
        // With the other two angles zero, their factors are identities. The X turn must come
        // through the products unchanged, with y and z exactly zero rather than merely small.
        Quat::fromEulerOrder(q, "xyz", a, 0.0, 0.0);
        const double s = std::sin(a / 2), c = std::cos(a / 2);
        worst = std::max({worst, std::fabs(q.x - s), std::fabs(q.w - c)});
        EXPECT_EQ(q.y, 0.0);
        EXPECT_EQ(q.z, 0.0);
    }
    EXPECT_LE(worst, 2.3e-16);  // about one ulp of a value near 1
}

TEST(Quat, MatrixRowIsImageOfAxis) {
    const Quat cases[] = {Quat(), axisAngle(1, 0, 0, 0.9), axisAngle(0, 1, 0, -2.0), axisAngle(1, -1, 3, 2.7)};
    for (const Quat& q : cases) {
        const auto m = Quat::toMatrix4(q);
        for (int r = 0; r < 3; ++r) {
            Vec3 axis;
            // The comparisons convert to 1 or 0, so this is the unit vector of axis r. Its image
            // must stand in row r, which means a row vector is multiplied from the left.
            axis.set(r == 0, r == 1, r == 2);
            expectVec(vec(m[r * 4], m[r * 4 + 1], m[r * 4 + 2]), turned(q, axis));
            EXPECT_EQ(m[r * 4 + 3], 0.0);
        }
        EXPECT_EQ(m[12], 0.0);
        EXPECT_EQ(m[15], 1.0);
    }
}

TEST(Quat, ToEulerXyzWrapsIntoOneTurn) {
    struct Case {
        const char* name;
        double rx, ry, rz;  // angles built with fromEulerXYZ
        double ex, ey, ez;  // angles expected back
    };
    // This is 2π rounded to eight decimals, about 3e-9 too large, and the expected angles use it
    // too: -0.3 comes back as 5.98318531.
    const double twoPi = 6.28318531;
    const Case cases[] = {
        {"identity", 0, 0, 0, 0, 0, 0},
        {"negative x", -0.3, 0, 0, twoPi - 0.3, 0, 0},
        {"all positive", 0.2, 0.4, 0.6, 0.2, 0.4, 0.6},
        {"all negative", -0.2, -0.4, -0.6, twoPi - 0.2, twoPi - 0.4, twoPi - 0.6},
        // Gimbal lock: Z folds into X; at +π/2 X becomes rx − rz, at −π/2 rx + rz.
        {"lock at +pi/2", 0.5, kPi / 2, 0.2, 0.3, kPi / 2, 0},
        {"lock at -pi/2", 0.5, -kPi / 2, 0.2, 0.7, -kPi / 2 + twoPi, 0},
        {"lock at -pi/2, x wraps", -0.5, -kPi / 2, 0.2, twoPi - 0.3, -kPi / 2 + twoPi, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quat q;
        Quat::fromEulerXYZ(q, c.rx, c.ry, c.rz);
        double e[3];
        Quat::toEulerXYZ(q, e);
        // The tolerance allows for gimbal lock. Near ±π/2 the sine is flat, so an error of 1e-16
        // in it moves the angle by about 1e-8.
        EXPECT_NEAR(e[0], c.ex, 1e-7);
        EXPECT_NEAR(e[1], c.ey, 1e-7);
        EXPECT_NEAR(e[2], c.ez, 1e-7);
        // Whatever the branch, the angles rebuild the same rotation.
        Quat back;
        Quat::fromEulerXYZ(back, e[0], e[1], e[2]);
        expectSameRotation(back, q, 1e-7);
    }
}

TEST(Quat, ToEulerXyzRebuildsArbitraryRotations) {
    // ry stays within ±1.5, just short of π/2, so this grid covers rotations outside gimbal lock,
    // while rx and rz reach close to a half turn.
    for (double rx = -3.0; rx < 3.2; rx += 0.7)
        for (double ry = -1.5; ry < 1.6; ry += 0.5)
            for (double rz = -3.0; rz < 3.2; rz += 0.9) {
                Quat q, back;
                Quat::fromEulerXYZ(q, rx, ry, rz);
                double e[3];
                Quat::toEulerXYZ(q, e);
                // A rounding-sized negative angle wraps to the rounded 2π itself.
                for (double a : e) {
                    EXPECT_GE(a, 0.0);
                    EXPECT_LE(a, 6.28318531);
                }
                Quat::fromEulerXYZ(back, e[0], e[1], e[2]);
                expectSameRotation(back, q, 1e-9);
            }
}

TEST(Quat, SlerpBranches) {
    const Quat a = axisAngle(0, 0, 1, 0.0);
    const Quat b = axisAngle(0, 0, 1, kPi / 2);
    struct Case {
        const char* name;
        Quat from, to;
        double t;
        int spins;
        Quat expected;
    };
    // a·b = 0.96: within the linear band, blended component by component.
    Quat near;
    near.set(0.28, 0, 0, 0.96);
    Quat nearHalf;
    // This is the plain mean of (0,0,0,1) and (0.28,0,0,0.96). Its length is about 0.99, so the
    // expected blend is not brought back to unit length.
    nearHalf.set(0.14, 0, 0, 0.98);
    Quat minusA;
    minusA.set(-0.0, -0.0, -0.0, -1.0);
    // a·c = −0.5: the slerp runs from −a, the shorter arc.
    Quat c;
    c.set(0, 0, std::sqrt(0.75), -0.5);
    Quat cHalf;  // halfway between −a = (0,0,0,−1) and c, 60° apart
    // The sum -a + c is (0, 0, 0.866, -1.5). Two unit vectors 60° apart add up to length 2·cos 30°
    // = 1.732, and dividing by that gives (0, 0, 0.5, -0.866).
    cHalf.set(0, 0, std::sqrt(0.75) / (2 * std::cos(kPi / 6)), -1.5 / (2 * std::cos(kPi / 6)));
    const Case cases[] = {
        {"t = 0 returns a", a, b, 0.0, 0, a},
        {"t = 1 returns b", a, b, 1.0, 0, b},
        {"quarter turn halfway", a, b, 0.5, 0, axisAngle(0, 0, 1, kPi / 4)},
        {"near-parallel blends linearly", a, near, 0.5, 0, nearHalf},
        {"negative dot flips a", a, c, 0.0, 0, minusA},
        {"negative dot halfway", a, c, 0.5, 0, cHalf},
        // One extra half turn: t = 1 lands on −b, the same rotation.
        {"one spin", a, b, 1.0, 1, Quat{-b.x, -b.y, -b.z, -b.w}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Quat out;
        Quat::slerp(out, k.from, k.to, k.t, k.spins);
        EXPECT_NEAR(out.x, k.expected.x, 1e-6);
        EXPECT_NEAR(out.y, k.expected.y, 1e-6);
        EXPECT_NEAR(out.z, k.expected.z, 1e-6);
        EXPECT_NEAR(out.w, k.expected.w, 1e-6);
    }
}

TEST(QuatPose, MultiplyAppliesRightPoseFirst) {
    QuatPose a, b;
    a.t = vec(1, 2, 3);
    a.q = axisAngle(0, 1, 0, 0.8);
    b.t = vec(-0.5, 4, 0.25);
    b.q = axisAngle(1, 1, 0, -1.2);
    auto apply = [](const QuatPose& p, const Vec3& v) {
        Vec3 out;
        // A pose rotates first and translates afterwards. The product's translation is therefore
        // b.t turned by a.q, plus a.t.
        Vec3::add(out, turned(p.q, v), p.t);
        return out;
    };
    QuatPose ab;
    QuatPose::multiply(ab, a, b);
    for (const Vec3& v : kProbes)
        expectVec(apply(ab, v), apply(a, apply(b, v)));

    // Output aliased with either input.
    QuatPose outIsA = a, outIsB = b;
    // The product needs the old rotation of a to turn b.t, so a multiply that stored its new q too
    // early would spoil t here.
    QuatPose::multiply(outIsA, outIsA, b);
    QuatPose::multiply(outIsB, a, outIsB);
    for (const QuatPose* p : {&outIsA, &outIsB}) {
        expectVec(p->t, ab.t, kEps);
        expectSameRotation(p->q, ab.q, kEps);
    }

    QuatPose id, withId;
    id.setIdentity();
    QuatPose::multiply(withId, a, id);
    expectVec(withId.t, a.t, kEps);
    expectSameRotation(withId.q, a.q, kEps);
}

TEST(QuatPose, InverseUndoesPoseOnBothSides) {
    QuatPose a;
    a.t = vec(3, -2, 7);
    a.q = axisAngle(2, -1, 0.5, 2.2);
    QuatPose inv = a;
    // Undoing v -> q·v + t takes the inverse rotation and the translation -t turned by it.
    // Negating t alone would leave a remainder in both products.
    inv.invert();
    QuatPose left, right;
    QuatPose::multiply(left, inv, a);
    QuatPose::multiply(right, a, inv);
    for (const QuatPose* p : {&left, &right}) {
        expectVec(p->t, vec(0, 0, 0));
        expectSameRotation(p->q, Quat(), 1e-12);
    }
}

TEST(QuatPose, LayoutIsSevenDoublesTranslationFirst) {
    static_assert(sizeof(QuatPose) == 7 * sizeof(double), "seven doubles");
    QuatPose p;
    p.t = vec(1, 2, 3);
    p.q.set(4, 5, 6, 7);
    // The size check rules out padding, so the pose can be read as a flat array: t in d[0] to
    // d[2], then q as x, y, z, w in d[3] to d[6].
    const double* d = reinterpret_cast<const double*>(&p);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(d[i], i + 1.0);
}
