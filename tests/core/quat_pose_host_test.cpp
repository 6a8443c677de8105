// The plug-in's own poses against the host's transformations, and the
// aim-and-up rotation.
#include <cmath>
#include <gtest/gtest.h>

#include "core/quat_pose.h"

using KVO::MATH::CMatrix3;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

QuatPose pose(double tx, double ty, double tz, double rx, double ry, double rz) {
    QuatPose p;
    p.t.set(tx, ty, tz);
    Quat::fromEulerXYZ(p.q, rx, ry, rz);
    return p;
}

// Multiplies v as a row vector, which suits matrices whose row i is the image of axis i.
CVector3 times(const CVector3& v, const CMatrix3& m) {
    CVector3 out;
    out.MulByMatrix3(v, m);
    return out;
}

// v must not be zero: the division would give NaN, so a caller with a possibly vanishing vector
// checks its length first.
CVector3 unit(const CVector3& v) {
    const double len = v.GetLength();
    return CVector3(v.GetX() / len, v.GetY() / len, v.GetZ() / len);
}

// An eps of 0 asks for exact equality of the components.
void expectNear(const CVector3& a, const CVector3& b, double eps = 1e-9) {
    EXPECT_NEAR(a.GetX(), b.GetX(), eps);
    EXPECT_NEAR(a.GetY(), b.GetY(), eps);
    EXPECT_NEAR(a.GetZ(), b.GetZ(), eps);
}

bool finite(const CVector3& v) { return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ()); }

}  // namespace

TEST(QuatPoseHost, MatrixAgreesWithHostRotation) {
    const QuatPose p = pose(0, 0, 0, 0.3, -1.2, 2.0);
    const CMatrix3 host = p.toTransformation().GetRotationMatrix3();
    const auto m = Quat::toMatrix4(p.q);
    // Compared element by element, since a rotation matrix read with rows and columns swapped
    // would describe the inverse turn.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[r * 4 + c], host.GetValue(r, c), 1e-12) << r << "," << c;
}

TEST(QuatPoseHost, TransformationRoundTripDropsScaling) {
    CTransformation xf;
    xf.SetRotationFromXYZAnglesValues(0.4, 0.5, -0.6);
    xf.SetTranslationFromValues(1, -2, 3);
    xf.SetScalingFromValues(2, 2, 2);
    const QuatPose p = QuatPose::fromTransformation(xf);
    EXPECT_DOUBLE_EQ(p.t.y, -2.0);
    const CTransformation back = p.toTransformation();
    // The scale of 2 is gone and exactly 1 comes back, while the translation has to pass through
    // without rounding.
    expectNear(back.GetScaling(), CVector3(1, 1, 1), 0);
    expectNear(back.GetTranslation(), CVector3(1, -2, 3), 0);
    EXPECT_TRUE(back.GetRotationQuaternion().Equals(xf.GetRotationQuaternion(), 1e-15));

    // A point goes where rotate-then-translate sends it.
    CVector3 hostPoint(0.5, 1.5, -2.5);
    hostPoint.MulByTransformationInPlace(back);
    Vec3 own, v;
    v.set(0.5, 1.5, -2.5);
    Quat::rotate(own, p.q, v);
    Vec3::add(own, own, p.t);
    expectNear(hostPoint, CVector3(own.x, own.y, own.z));
}

TEST(QuatPoseHost, MultiplyMatchesHostProductInReverse) {
    const QuatPose a = pose(1, 2, 3, 0.2, 0.9, -0.4), b = pose(-4, 0.5, 2, -1.1, 0.3, 2.5);
    QuatPose ab;
    QuatPose::multiply(ab, a, b);
    // The host's Mul(b, a) applies b first, as QuatPose::multiply(a, b) does.
    CTransformation host;
    host.Mul(b.toTransformation(), a.toTransformation());
    expectNear(host.GetTranslation(), CVector3(ab.t.x, ab.t.y, ab.t.z));
    const auto q = host.GetRotationQuaternion();
    // q and -q are the same rotation, so the sign of the dot product is dropped. The value is the
    // cosine of half the angle between the rotations, which is flat near 1: the margin of 1e-12
    // still admits a difference of about 2.8e-6 radians.
    EXPECT_NEAR(std::fabs(q.GetX() * ab.q.x + q.GetY() * ab.q.y + q.GetZ() * ab.q.z + q.GetW() * ab.q.w), 1.0, 1e-12);
}

TEST(AimUpRotation, TurnsAimOntoTargetAndUpTowardTargetUp) {
    struct Case {
        const char* name;
        CVector3 a, up, b, targetUp;
    };
    // Lengths of the vectors vary on purpose, because only directions should count. In the
    // opposite aim row the cross product of aim and target is zero, so it offers no axis for the
    // half turn.
    const Case cases[] = {
        {"general", CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0.6, 0.8), CVector3(1, 1, 0)},
        {"same aim, roll only", CVector3(0, 0, 1), CVector3(0, 1, 0), CVector3(0, 0, 2), CVector3(1, 0, 0)},
        {"up opposite target up", CVector3(0, 0, 1), CVector3(0, 1, 0), CVector3(0, 0, 1), CVector3(0, -1, 0)},
        {"aim opposite", CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(-3, 0, 0), CVector3(0, 0, 1)},
        {"target up off the perpendicular", CVector3(0, 1, 0), CVector3(1, 0, 0), CVector3(1, 1, 1), CVector3(0, 0, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMatrix3 m = computeAimUpRotation(c.a, c.up, c.b, c.targetUp).GetMatrix();
        expectNear(unit(times(c.a, m)), unit(c.b));
        // The target up may lean along the aim, so only its part across b can be reached. In the
        // first row (1, 1, 0) loses 0.6 times (0, 0.6, 0.8), leaving (1, 0.64, -0.48).
        const CVector3 wanted = rejectFromAxis(c.targetUp, c.b);
        const CVector3 gotUp = rejectFromAxis(times(c.up, m), c.b);
        // An up vector along the aim has no part across it, and unit would divide by almost
        // nothing.
        if (gotUp.GetLength() > 1e-9)
            expectNear(unit(gotUp), unit(wanted));
    }
}

TEST(AimUpRotation, UpExactlyOppositeTurnsHalfAboutAim) {
    const CRotation r =
        computeAimUpRotation(CVector3(0, 0, 1), CVector3(0, 1, 0), CVector3(0, 0, 1), CVector3(0, -1, 0));
    double angle = 0;
    // The aim is already on target, so the roll is the whole rotation. A half turn about z equals
    // one about -z, hence the axis is compared without its sign.
    const CVector3 axis = r.GetAxisAngle(angle);
    EXPECT_NEAR(angle, 3.14159265358979, 1e-9);
    EXPECT_NEAR(std::fabs(unit(axis).GetZ()), 1.0, 1e-9);
}

TEST(AimUpRotation, DegenerateDirectionsGiveNoNaN) {
    const CVector3 zero(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    // Each row holds aim, up, target aim and target up. A zero vector has no direction to
    // normalize, and parallel pairs have a zero cross product, so each row lacks something that
    // the full construction needs.
    const CVector3 inputs[][4] = {
        {zero, y, x, y},
        {x, zero, x, y},
        {x, y, zero, y},
        {x, y, x, zero},
        {x, y, x, x},                   // target up along the aim: nothing to roll toward
        {y, y, CVector3(0, -1, 0), x},  // opposite aim with up along it
        {zero, zero, zero, zero},
    };
    for (const auto& in : inputs) {
        const CMatrix3 m = computeAimUpRotation(in[0], in[1], in[2], in[3]).GetMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(std::isfinite(m.GetValue(r, c)));
        // Finite elements are not enough: a zero matrix has determinant 0 and a mirrored one -1,
        // so this asks for a real rotation.
        EXPECT_NEAR(m.GetDeterminant(), 1.0, 1e-9);
    }
}

TEST(RejectFromAxis, RemovesThePartAlongTheAxis) {
    // The length of the axis must cancel out: 3 * 10 / 100 * (0, 0, 10) is (0, 0, 3), which leaves
    // (1, 2, 0).
    expectNear(rejectFromAxis(CVector3(1, 2, 3), CVector3(0, 0, 10)), CVector3(1, 2, 0));
    expectNear(rejectFromAxis(CVector3(1, 1, 0), CVector3(1, 1, 0)), CVector3(0, 0, 0));
    // A zero axis has no direction to remove, and dividing by its squared length would give NaN;
    // the vector comes back as it was.
    const CVector3 keep = rejectFromAxis(CVector3(1, 2, 3), CVector3(0, 0, 0));
    EXPECT_TRUE(finite(keep));
    expectNear(keep, CVector3(1, 2, 3));
}

// The evaluation's rigid products against the host's: composeInto against
// Mul(local, parent), mapInto against MapWorldPoseToObjectSpace(frame, pose),
// with unit scaling (their own route) and with scaling (the host's route);
// hamilton and turned against the host's quaternion product and rotation.
TEST(RigidProducts, MatchTheHostsProducts) {
    struct Case {
        const char* name;
        double t1[3], r1[3], s1[3];
        double t2[3], r2[3], s2[3];
    };
    // The half turn makes the scalar part of the quaternion almost zero. The scaled rows put the
    // scale on the first, the second or both operands, so a route chosen by looking at one operand
    // alone would be noticed.
    const Case cases[] = {
        {"identity pair", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"rigid", {1, 2, 3}, {0.2, 0.9, -0.4}, {1, 1, 1}, {-4, 0.5, 2}, {-1.1, 0.3, 2.5}, {1, 1, 1}},
        {"half turn", {0, 10, 0}, {3.14159265358979, 0, 0}, {1, 1, 1}, {5, -3, 1}, {0, 0, 1.5}, {1, 1, 1}},
        {"first uniformly scaled", {1, 2, 3}, {0.2, 0.9, -0.4}, {2, 2, 2}, {-4, 0.5, 2}, {-1.1, 0.3, 2.5}, {1, 1, 1}},
        {"second scaled", {1, 2, 3}, {0.2, 0.9, -0.4}, {1, 1, 1}, {-4, 0.5, 2}, {-1.1, 0.3, 2.5}, {0.5, 0.5, 0.5}},
        {"non-uniform", {1, 2, 3}, {0.2, 0.9, -0.4}, {1, 3, 2}, {-4, 0.5, 2}, {-1.1, 0.3, 2.5}, {2, 1, 1}},
    };
    auto make = [](const double t[3], const double r[3], const double s[3]) {
        CTransformation x;
        x.SetRotationFromXYZAnglesValues(r[0], r[1], r[2]);
        x.SetTranslationFromValues(t[0], t[1], t[2]);
        x.SetScalingFromValues(s[0], s[1], s[2]);
        return x;
    };
    auto expectSame = [](const CTransformation& got, const CTransformation& want) {
        expectNear(got.GetTranslation(), want.GetTranslation(), 1e-12);
        expectNear(got.GetScaling(), want.GetScaling(), 1e-12);
        const auto a = got.GetRotationQuaternion(), b = want.GetRotationQuaternion();
        EXPECT_NEAR(std::fabs(a.Dot(b)), 1.0, 1e-12);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTransformation a = make(c.t1, c.r1, c.s1), b = make(c.t2, c.r2, c.s2);
        CTransformation composed, wanted;
        composeInto(composed, a, b);
        wanted.Mul(a, b);
        expectSame(composed, wanted);
        CTransformation mapped;
        // The frame comes first and the pose second, the reverse of composeInto, where the local
        // precedes the parent.
        mapInto(mapped, b, a);
        expectSame(mapped, KVO::MATH::MapWorldPoseToObjectSpace(b, a));
        // Mapping back what was composed gives the local again.
        CTransformation back;
        mapInto(back, b, composed);
        // The expectation is the host's own mapping and not a itself. Rotation combined with
        // non-uniform scale can contain shear, which separate translation, rotation and scaling
        // cannot hold, so undoing the parent need not return a there.
        expectSame(back, KVO::MATH::MapWorldPoseToObjectSpace(b, wanted));

        const auto qa = a.GetRotationQuaternion(), qb = b.GetRotationQuaternion();
        KVO::MATH::CQuaternion host;
        host.Mul(qb, qa);  // qb's rotation first: the Hamilton product qa qb
        EXPECT_NEAR(std::fabs(hamilton(qa, qb).Dot(host)), 1.0, 1e-12);
        CVector3 v = b.GetTranslation();
        v.MulByRotationInPlace(CRotation(qa));
        expectNear(turned(qa, b.GetTranslation()), v, 1e-12);
        // Looks at a alone: the "second scaled" row still expects true, and one differing
        // component, as in (1, 3, 2), is enough for false.
        EXPECT_EQ(unitScale(a), c.s1[0] == 1 && c.s1[1] == 1 && c.s1[2] == 1);
    }
}

TEST(RigidProducts, LimitReachKeepsDirectionAndShortensOnlyBeyondTheLength) {
    struct Case {
        CVector3 target, anchor;
        double length;
        CVector3 want;
    };
    // The offset from the anchor is scaled by length over distance. (3, 4, 0) lies 5 away, so a
    // length of 2.5 halves it to (1.5, 2, 0); from (1, 1, 1) an offset of 10 along z shrinks to 4
    // and ends at z = 5. In the last row the distance is zero, where that quotient would be NaN.
    const Case cases[] = {
        {CVector3(3, 4, 0), CVector3(0, 0, 0), 10, CVector3(3, 4, 0)},  // within reach
        {CVector3(3, 4, 0), CVector3(0, 0, 0), 5, CVector3(3, 4, 0)},   // at the length
        {CVector3(3, 4, 0), CVector3(0, 0, 0), 2.5, CVector3(1.5, 2, 0)},
        {CVector3(1, 1, 11), CVector3(1, 1, 1), 4, CVector3(1, 1, 5)},  // from an anchor off the origin
        {CVector3(2, 2, 2), CVector3(2, 2, 2), 0, CVector3(2, 2, 2)},   // on the anchor
    };
    for (const Case& c : cases) {
        // limitReach moves its first argument in place, so it works on a copy of the constant
        // case.
        CVector3 t = c.target;
        limitReach(t, c.anchor, c.length);
        expectNear(t, c.want, 1e-12);
    }
}
