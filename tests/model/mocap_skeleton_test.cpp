/*
 * Checks forward kinematics, frame storage and joint lookup of MocapSkeleton. The chain test
 * builds each rotation twice from the same Euler angles, as a quaternion and as a row-vector
 * matrix; the quaternion goes into the joint's frames, and the matrices are multiplied out by hand
 * to give the expected globals. evaluateFrame writes its result into the local and global of the
 * joints, so it has to run before these are read, and the skeleton and its frame lists are sized
 * before they are filled.
 */
#include <array>
#include <cmath>
#include <cwchar>
#include <gtest/gtest.h>
#include <string>

#include "model/mocap_skeleton.h"

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

// Row-vector rotation about one axis: row i is the image of axis i.
Mat3 axisMatrix(int axis, double a) {
    // The angle is in radians and follows the quaternion's sense of turning: for axis 2 and 90
    // degrees row 0 becomes (0, 1, 0), so X goes onto Y, as with the quaternion (0, 0, sin 45, cos
    // 45).
    const double c = std::cos(a), s = std::sin(a);
    if (axis == 0)
        return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
    if (axis == 1)
        return {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
    return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// With row vectors the left factor acts first, so a joint's local matrix goes left and its
// parent's global right.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

std::array<double, 3> mul(const std::array<double, 3>& v, const Mat3& m) {
    std::array<double, 3> r{};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            r[j] += v[k] * m[k][j];
    return r;
}

// Hamilton product: b acts first.
Quat hamilton(const Quat& a, const Quat& b) {
    Quat q;
    q.set(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    return q;
}

// Rotation orders 0 XYZ .. 5 ZYX: the axes in the order they are applied.
const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

struct Rotation {
    Quat q;
    Mat3 m;
};

Rotation eulerRotation(int order, const double angles[3]) {
    Rotation r;
    // q is left at the default of Quat, which has to be the identity, as the loop multiplies onto
    // it.
    r.m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (int k = 0; k < 3; ++k) {
        const int axis = kOrders[order][k];
        // angles is indexed by axis, not by step: order 3 applies angles[1], then angles[2], then
        // angles[0].
        const double h = angles[axis] / 2;
        Quat e;
        e.set(axis == 0 ? std::sin(h) : 0, axis == 1 ? std::sin(h) : 0, axis == 2 ? std::sin(h) : 0, std::cos(h));
        r.q = hamilton(e, r.q);  // the later rotation acts after the earlier
        r.m = mul(r.m, axisMatrix(axis, angles[axis]));
    }
    return r;
}

TEST(MocapSkeleton, ThreeJointChainAtEachRotationOrder) {
    const double angles[3][2][3] = {{{0.3, -0.5, 0.9}, {1.1, 0.2, -0.4}},
                                    {{-0.7, 0.4, 0.25}, {0.5, -1.2, 0.8}},
                                    {{0.6, 0.9, -1.3}, {-0.2, 0.35, 0.1}}};
    const std::array<double, 3> offsets[3] = {{1, 2, 3}, {0, 10, 0}, {4, 0, -2}};
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE("rotation order " + std::to_string(order));
        MocapSkeleton skeleton;
        skeleton.resize(3);
        Mat3 m[3][2];
        for (int j = 0; j < 3; ++j) {
            MocapJoint& joint = skeleton.joints[static_cast<size_t>(j)];
            // The root gets -1, which stands for no parent.
            joint.parent = j - 1;
            joint.setFrameCount(2);
            for (int f = 0; f < 2; ++f) {
                const Rotation r = eulerRotation(order, angles[j][f]);
                m[j][f] = r.m;
                QuatPose& pose = joint.frames[static_cast<size_t>(f)];
                pose.q = r.q;
                if (j == 0)  // not unit length: evaluation normalises
                    pose.q.set(2 * r.q.x, 2 * r.q.y, 2 * r.q.z, 2 * r.q.w);
                // X moves by 1 from frame 0 to frame 1, so reading the wrong frame shows in the
                // translations too.
                pose.t.set(offsets[j][0] + f, offsets[j][1], offsets[j][2]);
            }
        }
        for (int f = 0; f < 2; ++f) {
            skeleton.evaluateFrame(f);
            Mat3 gm = m[0][f];
            std::array<double, 3> gt = {offsets[0][0] + f, offsets[0][1], offsets[0][2]};
            for (int j = 0; j < 3; ++j) {
                if (j > 0) {
                    const std::array<double, 3> t = {offsets[j][0] + f, offsets[j][1], offsets[j][2]};
                    // The offset lies in the parent's axes, so it is turned while gm is still the
                    // parent's global; updating gm first would turn it by the joint's own rotation
                    // as well.
                    const std::array<double, 3> moved = mul(t, gm);
                    for (int k = 0; k < 3; ++k)
                        gt[k] += moved[k];
                    gm = mul(m[j][f], gm);
                }
                const KVO::MATH::CTransformation& g = skeleton.joints[static_cast<size_t>(j)].global;
                const KVO::MATH::CMatrix3 r = g.GetRotationMatrix3();
                for (int row = 0; row < 3; ++row)
                    for (int col = 0; col < 3; ++col)
                        EXPECT_NEAR(r.GetValue(row, col), gm[row][col], 1e-12) << "joint " << j << " frame " << f;
                const KVO::MATH::CVector3 t = g.GetTranslation();
                EXPECT_NEAR(t.GetX(), gt[0], 1e-12);
                EXPECT_NEAR(t.GetY(), gt[1], 1e-12);
                EXPECT_NEAR(t.GetZ(), gt[2], 1e-12);
            }
        }
    }
}

TEST(MocapSkeleton, FramesOutsideTheRecordingKeepTheLastPose) {
    MocapSkeleton skeleton;
    skeleton.resize(2);
    skeleton.joints[0].setFrameCount(3);
    skeleton.joints[1].setFrameCount(1);
    skeleton.joints[1].parent = 0;
    skeleton.joints[0].frames[2].t.set(5, 0, 0);
    skeleton.joints[1].frames[0].t.set(0, 1, 0);
    skeleton.evaluateFrame(0);
    EXPECT_TRUE(skeleton.joints[1].global.GetTranslation() == KVO::MATH::CVector3(0, 1, 0));
    skeleton.evaluateFrame(2);  // joint 1 has one frame only
    EXPECT_TRUE(skeleton.joints[0].global.GetTranslation() == KVO::MATH::CVector3(5, 0, 0));
    EXPECT_TRUE(skeleton.joints[0].global.Equals(skeleton.joints[0].local));
    // Joint 1 keeps its whole global from frame 0; composed again with the moved parent it would
    // be at (5, 1, 0).
    EXPECT_TRUE(skeleton.joints[1].global.GetTranslation() == KVO::MATH::CVector3(0, 1, 0));
    // Frames -1 and 3 lie just outside the recorded 0 to 2 and leave the pose of frame 2 in place.
    skeleton.evaluateFrame(-1);
    skeleton.evaluateFrame(3);
    EXPECT_TRUE(skeleton.joints[0].global.GetTranslation() == KVO::MATH::CVector3(5, 0, 0));

    // A parent that does not come first is taken as none, never read ahead.
    skeleton.joints[0].parent = 7;
    skeleton.evaluateFrame(0);
    EXPECT_TRUE(skeleton.joints[0].global.Equals(skeleton.joints[0].local));
}

TEST(MocapSkeleton, ResizeAndFindJoint) {
    MocapSkeleton skeleton;
    EXPECT_EQ(skeleton.count, 0);
    skeleton.resize(4);
    skeleton.joints[0].setFrameCount(10);
    skeleton.resize(3);
    ASSERT_EQ(skeleton.count, 3);
    ASSERT_EQ(skeleton.joints.size(), 3u);
    // resize hands out fresh joints even for indices that existed before, so the 10 frames of
    // joint 0 are gone.
    EXPECT_EQ(skeleton.joints[0].frameCount, 0);
    EXPECT_EQ(skeleton.joints[0].parent, -1);
    EXPECT_FALSE(skeleton.joints[0].tagged);

    skeleton.joints[0].name = L"Hips";
    skeleton.joints[1].name = L"Left Arm";
    skeleton.joints[2].name = L"LeftArm";
    struct Case {
        const wchar_t* query;
        int expected;  // joint index, -1 for none
    };
    // Letter case is ignored and an underscore in the query stands for any one character of the
    // name, but the lengths must agree: "Hip_" finds "Hips", while "Hip__" is one character too
    // long.
    const Case cases[] = {{L"hips", 0}, {L"Left_Arm", 1}, {L"left_arm", 1}, {L"LEFTARM", 2}, {L"Left_Ar", -1},
                          {L"Hip_", 0}, {L"Hip__", -1},   {L"____", 0},     {L"", -1}};
    for (const Case& c : cases) {
        const MocapJoint* j = skeleton.findJoint(c.query);
        EXPECT_EQ(j ? static_cast<int>(j - skeleton.joints.data()) : -1, c.expected)
            << std::string(c.query, c.query + std::wcslen(c.query));
    }
    skeleton.joints[1].name = L"Left-Arm";
    EXPECT_EQ(skeleton.findJoint(L"Left_Arm"), &skeleton.joints[1]);
    skeleton.clear();
    EXPECT_EQ(skeleton.count, 0);
    EXPECT_EQ(skeleton.findJoint(L"hips"), nullptr);
}

}  // namespace
