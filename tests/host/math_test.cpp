// Host math: composition, mapping, Euler orders, degenerate input, scaling.
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "kvo/math.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

// Absolute tolerance for results of a few double operations on numbers of about 1 to 10. The tests
// that lose more digits, such as gimbal lock, pass their own wider one.
constexpr double kEps = 1e-12;
const double kHalfPi = PI / 2;

// Elementary rotations in row form (row i = image of axis i).
CMatrix3 Elementary(int axis, double a) {
    const double c = std::cos(a), s = std::sin(a);
    if (axis == 0)
        return CMatrix3(1, 0, 0, 0, c, s, 0, -s, c);
    // The minus sign sits in row 0 here, not in the later row as for X and Z: a positive turn
    // about Y takes X towards -Z and Z towards +X. At 90 degrees the rows are (0,0,-1), (0,1,0),
    // (1,0,0).
    if (axis == 1)
        return CMatrix3(c, 0, -s, 0, 1, 0, s, 0, c);
    return CMatrix3(c, s, 0, -s, c, 0, 0, 0, 1);
}

// Indexed by the numeric value of RotationOrder. A row lists the axes in the order they are
// applied, so row 4, {2, 0, 1}, turns about Z first, then X, then Y.
constexpr int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// Builds the expected matrix without using CRotation. Vectors are rows, so the first axis applied
// is the leftmost factor. The angles are looked up by axis, not by position: order 4 gives
// Rz(a[2]) * Rx(a[0]) * Ry(a[1]).
CMatrix3 HandComposed(const CVector3& a, int order) {
    CMatrix3 m;
    for (int k = 0; k < 3; ++k)
        m.MulInPlace(Elementary(kAxes[order][k], a[kAxes[order][k]]));
    return m;
}

// Non-fatal checks, so one run prints all the wrong elements. The two digits after the label are
// row and column: "rotation 12" is row 1, column 2.
void ExpectMatrixNear(const CMatrix3& a, const CMatrix3& b, double eps, const char* what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a.GetValue(i, j), b.GetValue(i, j), eps) << what << " " << i << j;
}

// Compares scaling, rotation and translation at once. This also works where two poses split a
// mirror differently between scaling and rotation but still have the same matrix.
void Expect4Near(const CMatrix4& a, const CMatrix4& b, double eps) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.GetValue(i, j), b.GetValue(i, j), eps) << i << j;
}

// Takes the Euler angles in degrees and leaves the rotation order at the setter's default. Scaling
// may be negative or zero; the mirror and flattening tests depend on that.
CTransformation Make(const CVector3& s, const CVector3& eulerDeg, const CVector3& t) {
    CTransformation x;
    x.SetScaling(s);
    x.SetRotationFromXYZAngles(
        CVector3(DegreesToRadians(eulerDeg[0]), DegreesToRadians(eulerDeg[1]), DegreesToRadians(eulerDeg[2])));
    x.SetTranslation(t);
    return x;
}

// For poses with a flattened axis, which have no inverse to compare against: the ten stored
// numbers only have to be free of NaN and infinity.
bool Finite(const CTransformation& t) {
    const CVector3 s = t.GetScaling(), p = t.GetTranslation();
    const CQuaternion q = t.GetRotationQuaternion();
    for (double v : {s[0], s[1], s[2], p[0], p[1], p[2], q.GetW(), q.GetX(), q.GetY(), q.GetZ()})
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

TEST(Transformation, ComposesChildUnderParent) {
    struct Case {
        CTransformation local, parent;
        CVector3 wantPos;
        CMatrix3 wantRot;
    };
    // The expected values are worked by hand. In the second case (1,2,3) * 2 + (0,0,5) = (2,4,11).
    // In the third the parent's quarter turn about Z takes the offset (0,1,0) to (-1,0,0). The
    // wanted rotation never contains the scale.
    const Case cases[] = {
        // Parent turned 90 degrees about Z at (1,0,0): the child's +X lands on +Y.
        {Make({1, 1, 1}, {0, 0, 0}, {1, 0, 0}),
         Make({1, 1, 1}, {0, 0, 90}, {1, 0, 0}),
         {1, 1, 0},
         Elementary(2, kHalfPi)},
        // A uniform parent scale stretches the child's offset but not its rotation.
        {Make({1, 1, 1}, {90, 0, 0}, {1, 2, 3}),
         Make({2, 2, 2}, {0, 0, 0}, {0, 0, 5}),
         {2, 4, 11},
         Elementary(0, kHalfPi)},
        // Child's rotation first, then the parent's.
        {Make({1, 1, 1}, {90, 0, 0}, {0, 1, 0}),
         Make({1, 1, 1}, {0, 0, 90}, {0, 0, 0}),
         {-1, 0, 0},
         CMatrix3().Mul(Elementary(0, kHalfPi), Elementary(2, kHalfPi))},
    };
    for (const auto& c : cases) {
        CTransformation global;
        global.Mul(c.local, c.parent);
        EXPECT_TRUE(global.GetTranslation().Equals(c.wantPos, kEps));
        ExpectMatrixNear(global.GetRotationMatrix3(), c.wantRot, kEps, "rotation");
        // The composed pose's matrix is the product of the two matrices.
        Expect4Near(global.GetMatrix4(), CMatrix4().Mul(c.local.GetMatrix4(), c.parent.GetMatrix4()), kEps);
        // Mapping the global back into the parent gives the local again.
        EXPECT_TRUE(MapWorldPoseToObjectSpace(c.parent, global).Equals(c.local, 1e-12));
        // The mapping functions take the parent frame first and the pose second, the reverse of
        // Mul, which takes the child first. Swapped arguments would still compile.
        EXPECT_TRUE(MapObjectPoseToWorldSpace(c.parent, c.local).Equals(global, 1e-12));
    }
}

TEST(Transformation, MapsPositionsAndOrientations) {
    const CTransformation frame = Make({2, 2, 2}, {0, 0, 90}, {1, 0, 0});
    // (1,1,0) - (1,0,0) = (0,1,0); undo the turn -> (1,0,0); undo the scale -> (0.5,0,0).
    EXPECT_TRUE(MapWorldPositionToObjectSpace(frame, {1, 1, 0}).Equals({0.5, 0, 0}, kEps));
    EXPECT_TRUE(MapObjectPositionToWorldSpace(frame, {0.5, 0, 0}).Equals({1, 1, 0}, kEps));
    // An orientation is only turned. Undoing the 90 degrees takes (0,3,0) to (3,0,0) with its
    // length kept; undoing the scale of 2 as well would give 1.5, and undoing the translation
    // would shift it.
    EXPECT_TRUE(MapWorldOrientationToObjectSpace(frame, {0, 3, 0}).Equals({3, 0, 0}, kEps));
    CVector3 p(0.5, 0, 0);
    EXPECT_TRUE(p.MulByTransformationInPlace(frame).Equals({1, 1, 0}, kEps));
}

TEST(Transformation, NegativeScalingSurvives) {
    struct Case {
        CVector3 childScale, parentScale, wantGlobalScale;
    };
    // A matrix cannot tell which axes are mirrored: (-1,-1,1) has a positive determinant and looks
    // like a half turn about Z. The signs therefore have to come from multiplying the scalings,
    // axis by axis. Where both sides mirror X, the signs cancel to (1,1,1), but the child's
    // rotation comes out changed, which the matrix comparison below checks.
    const Case cases[] = {
        {{-1, 1, 1}, {2, 2, 2}, {-2, 2, 2}},
        {{1, -1, 1}, {1, 1, 1}, {1, -1, 1}},
        {{1, 1, -3}, {0.5, 0.5, 0.5}, {0.5, 0.5, -1.5}},
        {{-1, 1, 1}, {-1, 1, 1}, {1, 1, 1}},
        {{-1, -1, 1}, {1, 1, 1}, {-1, -1, 1}},
    };
    for (const auto& c : cases) {
        const CTransformation child = Make(c.childScale, {10, 20, 30}, {1, 2, 3});
        const CTransformation parent = Make(c.parentScale, {0, 0, 0}, {0, 0, 0});
        CTransformation global;
        global.Mul(child, parent);
        EXPECT_TRUE(global.GetScaling().Equals(c.wantGlobalScale, kEps));
        Expect4Near(global.GetMatrix4(), CMatrix4().Mul(child.GetMatrix4(), parent.GetMatrix4()), kEps);
    }
    // A rotated parent still leaves the mirror on the child's axis.
    CTransformation global;
    global.Mul(Make({-1, 1, 1}, {0, 0, 0}, {0, 0, 0}), Make({3, 3, 3}, {40, -70, 15}, {1, 1, 1}));
    EXPECT_TRUE(global.GetScaling().Equals({-3, 3, 3}, kEps));

    // Get/Put through the matrix keeps a single mirrored axis on X.
    CTransformation back;
    // From the matrix alone, the sign of the determinant tells that an odd number of axes is
    // mirrored, not which one. The case mirrors X because that is where the decomposition puts it;
    // the sizes 1, 2, 2 are the row lengths.
    back.SetMatrix4(Make({-1, 2, 2}, {10, 20, 30}, {0, 0, 0}).GetMatrix4());
    EXPECT_TRUE(back.GetScaling().Equals({-1, 2, 2}, kEps));
    Expect4Near(back.GetMatrix4(), Make({-1, 2, 2}, {10, 20, 30}, {0, 0, 0}).GetMatrix4(), kEps);
}

TEST(Transformation, InvertsExactly) {
    // The inverse turns first and scales second, which fits the scale, rotate, translate form only
    // for scalings of equal size or for rotations that keep axes on axes. An oblique turn with
    // scaling (1,2,3) would need shear, so it is not in this list. In the last case X and Y trade
    // places and the inverse scaling is (1/2, 1, 1/3).
    const CTransformation cases[] = {
        Make({1, 1, 1}, {10, 20, 30}, {1, 2, 3}),    Make({2.5, 2.5, 2.5}, {-40, 5, 170}, {-1, 0, 4}),
        Make({-2, 2, 2}, {-40, 5, 170}, {-1, 0, 4}), Make({1, 2, 3}, {0, 0, 0}, {4, 5, 6}),
        Make({1, 2, 3}, {0, 0, 90}, {4, 5, 6}),  // axis-aligned: scale axes swap
    };
    for (const auto& t : cases) {
        CTransformation inv, id;
        inv.Invert(t);
        id.Mul(t, inv);
        EXPECT_TRUE(id.Equals(CTransformation(), 1e-12));
        // The second check is independent of the pose code: it inverts a copy of the full 4x4
        // matrix, since InvertInPlace overwrites its object.
        Expect4Near(
            inv.GetMatrix4(),
            [&] {
                CMatrix4 m = t.GetMatrix4();
                m.InvertInPlace();
                return m;
            }(),
            1e-12);
    }
}

TEST(Rotation, EveryOrderMatchesHandComposedMatrix) {
    // Three different sizes with mixed signs, so a swapped axis or a flipped sign shows. All stay
    // below 90 degrees in size, so whichever axis is in the middle, the angles read back are
    // unique and can be compared directly.
    const CVector3 angles(0.3, -0.7, 1.1);
    for (int order = 0; order < 6; ++order) {
        const CRotation r(angles[0], angles[1], angles[2], static_cast<RotationOrder>(order));
        ExpectMatrixNear(r.GetMatrix(), HandComposed(angles, order), kEps, "order");
        EXPECT_TRUE(r.GetXYZAngles().Equals(angles, kEps)) << order;
        CTransformation t;
        t.SetRotationFromXYZAngles(angles, static_cast<RotationOrder>(order));
        EXPECT_EQ(t.GetRotation().GetRotationOrder(), order);
        EXPECT_TRUE(t.GetRotation().GetXYZAngles().Equals(angles, kEps)) << order;
    }
}

TEST(Rotation, GimbalLockGivesTheSameRotation) {
    for (int order = 0; order < 6; ++order) {
        // With the middle angle at 90 degrees the outer two axes line up, and only the sum or
        // difference of their angles is fixed. So 0.4 and -0.9 need not come back; the recomposed
        // matrix has to match. The third value lies just past the singular point.
        for (double mid : {kHalfPi, -kHalfPi, kHalfPi + 1e-10}) {
            CVector3 a;
            a[kAxes[order][0]] = 0.4;
            a[kAxes[order][1]] = mid;
            a[kAxes[order][2]] = -0.9;
            const CRotation r(a[0], a[1], a[2], static_cast<RotationOrder>(order));
            const CVector3 back = r.GetXYZAngles();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(std::isfinite(back[i])) << order;
            // The wide tolerance is needed because an angle near 90 degrees changes its sine
            // hardly at all: 1e-10 off moves it by 5e-21, far below what a double can hold next to
            // 1.
            ExpectMatrixNear(HandComposed(back, order), r.GetMatrix(), 1e-7, "gimbal");
        }
    }
}

TEST(Rotation, FromAxes) {
    CRotation r;
    // Rows are the given axes, made orthonormal from X then Y.
    r.SetFromXYZAxes({0, 2, 0}, {-1, 0.5, 0}, {0, 0, 1});
    // X (0,2,0) becomes (0,1,0). Taking the part along it out of Y leaves (-1,0,0), and Z
    // completes the set.
    ExpectMatrixNear(r.GetMatrix(), CMatrix3(0, 1, 0, -1, 0, 0, 0, 0, 1), kEps, "axes");
    // Y parallel to X: Z is used instead.
    r.SetFromXYZAxes({1, 0, 0}, {2, 0, 0}, {0, 0, 1});
    ExpectMatrixNear(r.GetMatrix(), CMatrix3(), kEps, "z fallback");
    // Too few independent axes: identity.
    const CVector3 degenerate[][3] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
    for (const auto& d : degenerate) {
        // Starts from a turn of one radian, so that an identity afterwards proves the call reset
        // the rotation and did not just leave it alone.
        r.SetFromAxisAngle({0, 0, 1}, 1.0);
        r.SetFromXYZAxes(d[0], d[1], d[2]);
        EXPECT_TRUE(r.GetQuaternion().Equals(CQuaternion()));
    }
}

TEST(Math, DegenerateInputGivesNoNaN) {
    CVector3 zero;
    EXPECT_FALSE(zero.NormalizeInPlace().Succeeded());
    EXPECT_EQ(zero, CVector3());
    EXPECT_EQ(zero.GetAngle({1, 0, 0}), 0.0);
    EXPECT_EQ(CVector3(1, 0, 0).GetAngle(zero), 0.0);
    // Opposite vectors have a cosine of -1, where rounding a little beyond would turn an arc
    // cosine into NaN.
    EXPECT_NEAR(CVector3(1, 0, 0).GetAngle({-1, 0, 0}), PI, kEps);

    CRotation r;
    r.SetFromAxisAngle({0, 0, 0}, 1.0);
    EXPECT_TRUE(r.GetQuaternion().Equals(CQuaternion()));
    // Starts at -1 to show that the call writes 0 for an identity rotation.
    double angle = -1;
    r.GetAxisAngle(angle);
    EXPECT_EQ(angle, 0.0);

    CQuaternion q(0, 0, 0, 0);
    EXPECT_TRUE(q.NormalizeInPlace().Equals(CQuaternion()));
    EXPECT_TRUE(Slerp(CQuaternion(0, 0, 0, 0), CQuaternion(0, 0, 0, 0), 0.5).Equals(CQuaternion()));

    // Row 1 is twice row 0, so the determinant is 0. A failed inversion must leave the matrix as
    // it was, which the entry 6 confirms.
    CMatrix3 singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
    EXPECT_FALSE(singular.InvertInPlace().Succeeded());
    EXPECT_EQ(singular.GetValue(1, 2), 6.0);

    // A flattened axis survives composition and inversion as finite numbers.
    const CTransformation flat = Make({0, 1, 1}, {10, 20, 30}, {1, 2, 3});
    CTransformation t;
    t.Mul(flat, Make({2, 2, 2}, {0, 90, 0}, {0, 0, 0}));
    EXPECT_TRUE(Finite(t));
    t.Invert(flat);
    EXPECT_TRUE(Finite(t));
    // Scaling X by 0 leaves a first row of length 0, so the decomposition must find that axis
    // without dividing by the length.
    t.SetMatrix4(CMatrix4().Mul(flat.GetMatrix4(), CMatrix4()));
    EXPECT_TRUE(Finite(t));
}

TEST(Quaternion, SlerpBranches) {
    const CQuaternion id;
    CRotation z90;
    z90.SetFromAxisAngle({0, 0, 1}, kHalfPi);
    const CQuaternion b = z90.GetQuaternion();
    // The dot product with the identity is about -0.707, the case in which Slerp has to flip one
    // end to take the short way round.
    const CQuaternion minusB(-b.GetW(), -b.GetX(), -b.GetY(), -b.GetZ());
    CRotation z45;
    z45.SetFromAxisAngle({0, 0, 1}, kHalfPi / 2);

    EXPECT_TRUE(Slerp(id, b, 0).Equals(id, kEps));
    EXPECT_TRUE(Slerp(id, b, 1).Equals(b, kEps));
    EXPECT_TRUE(Slerp(id, b, 0.5).Equals(z45.GetQuaternion(), kEps));
    // -b is the same rotation: the shorter arc still passes through 45 degrees.
    EXPECT_TRUE(Slerp(id, minusB, 0.5).Equals(z45.GetQuaternion(), kEps));
    // Nearly equal ends: the linear branch still gives a unit result in between.
    CRotation tiny;
    tiny.SetFromAxisAngle({1, 1, 0}, 1e-9);
    const CQuaternion m = Slerp(id, tiny.GetQuaternion(), 0.5);
    EXPECT_NEAR(m.Dot(m), 1.0, kEps);
    double angle = 0;
    CRotation(m).GetAxisAngle(angle);
    // Half of 0.5e-9 has a cosine that rounds to exactly 1, so w alone would give an angle of 0.
    // The small angle has to come from the vector part.
    EXPECT_NEAR(angle, 0.5e-9, 1e-15);
}

TEST(Quaternion, MulAppliesFirstThenSecond) {
    CQuaternion qx, qz, q;
    qx.SetFromXYZAngles({kHalfPi, 0, 0});
    qz.SetFromXYZAngles({0, 0, kHalfPi});
    q.Mul(qx, qz);
    CMatrix3 m;
    m.SetFromQuaternion(q);
    ExpectMatrixNear(m, CMatrix3().Mul(Elementary(0, kHalfPi), Elementary(2, kHalfPi)), kEps, "mul");
    // Y goes to Z under X, Z stays under Z.
    CVector3 y(0, 1, 0);
    // The other order would send Y to -X under Z and leave it there under X, so this one vector
    // tells the two orders apart.
    EXPECT_TRUE(y.MulByRotationInPlace(CRotation(q)).Equals({0, 0, 1}, kEps));
}

namespace {

// Transformations to compare the rigid paths on: random rotations and
// translations, with scalings that are uniform (exactly, drifted a few
// units in the last place off 1 on one axis, uniform but not 1).
std::vector<CTransformation> RigidSamples() {
    uint64_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The top 53 bits are
    // kept because a double holds them exactly, so the result stays below 1 and next() * 6 cast to
    // an integer stays within 0 to 5.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
    };
    const double drift = 1.0 + 3 * 2.220446049250313e-16;
    const CVector3 scales[] = {{1, 1, 1}, {1, drift, 1}, {drift, drift, 1}, {2.5, 2.5, 2.5}, {0.5, 0.5, 0.5}};
    std::vector<CTransformation> out;
    for (int i = 0; i < 200; ++i) {
        CTransformation t;
        t.SetRotationFromXYZAnglesValues((next() - 0.5) * 2 * PI, (next() - 0.5) * PI, (next() - 0.5) * 2 * PI,
                                         static_cast<int32_t>(next() * 6));
        t.SetTranslationFromValues((next() - 0.5) * 200, (next() - 0.5) * 200, (next() - 0.5) * 200);
        // Cycles through the five scalings, so neighbouring samples, which are multiplied as
        // pairs, have different ones.
        t.SetScaling(scales[i % 5]);
        out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(Transformation, RigidPathsEqualTheMatrixRoute) {
    const std::vector<CTransformation> s = RigidSamples();
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        SCOPED_TRACE(i);
        const CTransformation& a = s[i];
        const CTransformation& b = s[i + 1];
        CTransformation fast, slow;
        fast.Mul(a, b);
        slow.MulThroughMatrices(a, b);
        EXPECT_TRUE(fast.Equals(slow, 1e-12));
        // q and -q are the same rotation, but a product of quaternions can end up with either
        // sign. The small negative bound allows for half turns, where w is 0 up to rounding.
        EXPECT_GE(fast.GetRotationQuaternion().GetW(), -1e-12);  // the sign the matrices give
        EXPECT_EQ(fast.GetRotationOrder(), slow.GetRotationOrder());
        fast.Invert(a);
        slow.InvertThroughMatrices(a);
        EXPECT_TRUE(fast.Equals(slow, 1e-12));
        CTransformation inv;
        inv.InvertThroughMatrices(a);
        // The pose of b inside a is b times the inverse of a. The expected value is built from the
        // matrix routes only, so it shares no shortcut with the mapping under test.
        slow.MulThroughMatrices(b, inv);
        EXPECT_TRUE(MapWorldPoseToObjectSpace(a, b).Equals(slow, 1e-12));
        // Composed in place (out is one of the operands) it is the same.
        CTransformation inPlace = a;
        inPlace.MulInPlace(b);
        // Tolerance 0: writing the result over an operand must not change a single bit, which
        // fails if a component is overwritten before its last use.
        EXPECT_TRUE(inPlace.Equals(fast.Mul(a, b), 0));
    }
    // A scaling that is not uniform still goes through the matrices.
    CTransformation a = s[0], b = s[1], fast, slow;
    a.SetScalingFromValues(1, 2, 3);
    // Exact equality is meant here too: with scaling (1,2,3) both calls must run the same matrix
    // computation, and a shortcut taken by mistake would differ.
    EXPECT_TRUE(fast.Mul(a, b).Equals(slow.MulThroughMatrices(a, b), 0));
    EXPECT_TRUE(fast.Invert(a).Equals(slow.InvertThroughMatrices(a), 0));
}

TEST(Rotation, QuaternionUnitToRoundingIsKeptAsItIs) {
    // Unit to within rounding: kept bit for bit by both setters.
    const double c = std::cos(0.3), sn = std::sin(0.3);
    const CQuaternion unit(c, sn * 0.6, sn * 0.8, 0.0);
    const double d = unit.Dot(unit);
    // Guards the premise. If this quaternion were further from unit length, normalising it would
    // be right and the exact comparisons below would prove nothing.
    ASSERT_LE(std::fabs(d - 1), 4 * 2.220446049250313e-16);
    CTransformation t;
    t.SetRotationFromQuaternion(unit);
    EXPECT_EQ(t.GetRotationQuaternion().GetW(), unit.GetW());
    EXPECT_EQ(t.GetRotationQuaternion().GetY(), unit.GetY());
    EXPECT_EQ(CRotation(unit).GetQuaternion().GetX(), unit.GetX());
    // Anything else is normalised.
    t.SetRotationFromQuaternion(CQuaternion(2, 0, 0, 2));
    EXPECT_NEAR(t.GetRotationQuaternion().Dot(t.GetRotationQuaternion()), 1.0, 1e-15);
    // (2,0,0,2) has length sqrt(8), so w becomes 2 / 2.828 = 0.7071. The zero quaternion after it
    // has no direction and becomes the identity.
    EXPECT_DOUBLE_EQ(t.GetRotationQuaternion().GetW(), std::sqrt(0.5));
    t.SetRotationFromQuaternion(CQuaternion(0, 0, 0, 0));
    EXPECT_EQ(t.GetRotationQuaternion().GetW(), 1.0);
}
