// The per-frame evaluation of the live state: time mapping, sampling,
// placement, stretch, user offsets, rotation offsets and "Reduce", clamp
// keys with blend-back, stride paths and scale.

#include <cmath>

#include "core/scene_utilities.h"
#include "retarget/live_state_support.h"

using namespace live_test;
using KVO::CValue;

namespace {

double angleOf(const CQuaternion& q) {
    const double w = std::fabs(q.GetW()) > 1 ? 1 : std::fabs(q.GetW());
    return 2.0 * std::acos(w) * 180.0 / KVO::MATH::PI;
}

CQuaternion aboutAxis(const CVector3& axis, double degrees) {
    KVO::MATH::CRotation r;
    r.SetFromAxisAngle(axis, KVO::MATH::DegreesToRadians(degrees));
    return r.GetQuaternion();
}

// A "RotationOffsetPPG" added to the object and linked to the live state.
KVO::CustomProperty linkRotationPage(RetargetOpState& state, KVO::X3DObject object) {
    addRotationPage(object);
    KVO::Property found;
    EXPECT_TRUE(findPropertyByName(object, L"RotationOffsetPPG", found));
    KVO::CustomProperty page(found.GetRef());
    onRotationOffsetChanged(state, page);
    return page;
}

}  // namespace

// ------------------------------------------------------------ time mapping

TEST_F(LiveStateTest, SetTimeMapsSceneTimeToCachedFrames) {
    struct Case {
        double speed;
        int start, frames;
        double t;
        int frame;
        double fraction;
    } cases[] = {
        {1, 10, 5, 10, 0, 0},    {1, 10, 5, 12.5, 2, 0.5},
        {1, 10, 5, 3, 0, 0},  // before the start: frame 0
        {2, 0, 5, 1.25, 2, 0.5}, {2, 0, 5, 2, 4, 0},
        {2, 0, 5, 3, 4, 0},                                              // held at the end
        {1, 0, 1, 7.5, 0, 0},    {1, 0, 1, -3, 0, 0},                    // one cached frame
        {1, 0, 5, 1e300, 4, 0},  {4, -2147483647, 5, 2147483647, 4, 0},  // far beyond: no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " start " << c.start << " t " << c.t);
        KVO::Host::ResetSession();
        Motion m;
        m.frames = c.frames;
        m.startFrame = c.start;
        load(m);
        put(L"Speed", c.speed);
        state->setTime(c.t);
        EXPECT_EQ(state->frame, c.frame);
        EXPECT_DOUBLE_EQ(state->fraction, c.fraction);
        EXPECT_FALSE(state->firstFramePending);
    }
}

TEST_F(LiveStateTest, BeforeTheStartHoldsTheFirstFrameAndAfterTheEndTheLast) {
    load();  // start 10, 5 frames, 10 per frame along X
    evaluate(3);
    expectNear(pos(kHips), restPosition(kHips));
    expectNear(pos(kHand), restPosition(kHand));
    evaluate(500);
    CVector3 last = restPosition(kHips);
    last.AddInPlace(CVector3(40, 0, 0));
    expectNear(pos(kHips), last);
    evaluate(12);
    expectNear(pos(kHead), CVector3(20, 170, 0));
}

TEST_F(LiveStateTest, SamplersInterpolateBetweenCachedFrames) {
    Motion m;
    m.turnNode = [](int n, int f) { return n == kHips ? aboutAxis(CVector3(0, 1, 0), 10.0 * f) : CQuaternion(); };
    m.normal = [](int p, int f) { return CVector3(f, p, 1); };
    load(m);
    evaluate(11.25);  // cached frame 1, a quarter toward 2
    EXPECT_NEAR(angleOf(rot(kHips)), 12.5, 1e-9);
    EXPECT_NEAR(pos(kHips).GetX(), 12.5, 1e-9);
    // Plane normals are a quarter of the way, not renormalised.
    expectNear(state->modelMap->planeMap[0].normal, CVector3(1.25, 0, 1));
    expectNear(state->modelMap->planeMap[1].normal, CVector3(1.25, 1, 1));
}

// ------------------------------------------------------------ reach and stretch

TEST_F(LiveStateTest, SpanPathsAreLimitedToTheChainsReach) {
    // Frame 0 pulls the foot 50 below its rest, frame 1 lifts it by 20.
    Motion m;
    m.moveNode = [](int n, int f) {
        return n == kFoot ? CVector3(0, f == 0 ? -50.0 : (f == 1 ? 20.0 : 0.0), 0) : CVector3();
    };
    load(m);
    const double reach = state->modelMap->nodeMap[kFoot].length;
    evaluate(10);
    EXPECT_NEAR(pos(kFoot).GetY(), 95.0 - reach, 1e-9);  // straight below the hip joint, at its reach
    EXPECT_NEAR(pos(kFoot).GetX(), 10.0, 1e-9);
    evaluate(11);
    expectNear(pos(kFoot), CVector3(20, 25, 0));  // nearer: unchanged
}

TEST_F(LiveStateTest, StretchScalesTheSpanDistanceUpToItsReach) {
    load();
    const double reach = state->modelMap->nodeMap[kFoot].length;  // 90.09, the foot hangs 90 below
    struct Case {
        double stretch, footY;
    } cases[] = {{1.0, 5.0}, {0.5, 50.0}, {2.0, 95.0 - reach}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stretch);
        put(L"lFootStretch", c.stretch);
        evaluate(10);
        EXPECT_NEAR(pos(kFoot).GetY(), c.footY, 1e-9);
        EXPECT_NEAR(pos(kFoot).GetX(), 10.0, 1e-9);
        EXPECT_DOUBLE_EQ(state->modelMap->planeMap[0].scale, c.stretch);
    }
}

// ------------------------------------------------------------ user offsets

TEST_F(LiveStateTest, HipOffsetMovesTheFeetOnlyWithOffsetFeet) {
    load();
    put(L"hipY", 10.0);
    struct Case {
        bool offsetFeet;
        double footY;
    } cases[] = {{true, 15.0}, {false, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetFeet);
        put(L"offsetFeet", c.offsetFeet);
        evaluate(10);
        EXPECT_NEAR(pos(kHips).GetY(), 110.0, 1e-9);
        EXPECT_NEAR(pos(kHead).GetY(), 180.0, 1e-9);
        EXPECT_NEAR(pos(kHand).GetY(), 160.0, 1e-9);  // a hand is no foot
        EXPECT_NEAR(pos(kFoot).GetY(), c.footY, 1e-9);
        EXPECT_NEAR(pos(kUpLeg).GetY(), 105.0, 1e-9);
    }
}

TEST_F(LiveStateTest, RootRotationOffsetTurnsTheRootAboutTheWorldOrigin) {
    Motion m;
    m.step = 0;
    m.moveNode = [](int n, int) { return CVector3(100, 0, 0); };  // the whole rig at x + 100
    load(m);
    KVO::CustomProperty rotPage = linkRotationPage(*state, hips);
    rotPage.PutParameterValue(L"Y", 90.0);
    evaluate(10);
    // (100, 100, 0) turned 90 degrees about world Y: (0, 100, -100).
    expectNear(pos(kHips), CVector3(0, 100, -100), 1e-9);
    EXPECT_NEAR(angleOf(rot(kHips)), 90.0, 1e-9);
    expectNear(state->modelMap->planeMap[0].normal, CVector3(1, 0, 0), 1e-12);
    // The body follows the root: the head stays 70 above it.
    expectNear(pos(kHead), CVector3(0, 170, -100), 1e-9);
}

// The spans are placed and stretched where the anchors are before the
// root's offsets move them, then follow the moved root: the whole placed
// pose turns about the world origin and rises with the hip offset, the
// planted foot only with "offsetFeet".
TEST_F(LiveStateTest, RootOffsetsCarryTheSpansAsTheyWerePlacedAndStretched) {
    Motion m;
    m.step = 0;
    m.moveNode = [](int n, int) { return n == kFoot ? CVector3(0, -50, 0) : CVector3(); };  // beyond reach
    load(m);
    KVO::CustomProperty rotPage = linkRotationPage(*state, hips);
    rotPage.PutParameterValue(L"Y", 90.0);
    put(L"hipY", 10.0);
    put(L"lHandStretch", 0.5);
    const double footY = 95.0 - state->modelMap->nodeMap[kFoot].length;
    // 90 degrees about world Y takes (x, y, z) to (z, y, -x).
    // A hand offset (world axes) comes after the root's.
    struct Case {
        bool offsetFeet;
        double handX;
        CVector3 foot;
    } cases[] = {{true, 2.0, CVector3(0, footY + 10, -10)},
                 {true, 0.0, CVector3(0, footY + 10, -10)},
                 {false, 0.0, CVector3(10, footY, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offsetFeet << " " << c.handX);
        put(L"offsetFeet", c.offsetFeet);
        put(L"lHandX", c.handX);
        evaluate(10);
        expectNear(pos(kHead), CVector3(0, 180, 0), 1e-9);
        expectNear(pos(kHeadTop), CVector3(0, 200, 0), 1e-9);
        expectNear(pos(kHand), CVector3(c.handX, 160, -45), 1e-9);  // halfway from the arm at (20, 150, 0)
        expectNear(pos(kFoot), c.foot, 1e-9);
    }
}

TEST_F(LiveStateTest, SemiFreeOffsetsCarryPlaneSpansOnlyWithOffsetChildren) {
    load();
    put(L"SpineX", 5.0);
    struct Case {
        bool offsetChildren;
        double handX;
    } cases[] = {{true, 75.0}, {false, 70.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetChildren);
        change(L"SpineoffsetChildren", c.offsetChildren);
        evaluate(10);
        EXPECT_NEAR(pos(kSpine).GetX(), 5.0, 1e-9);
        EXPECT_NEAR(pos(kHead).GetX(), 5.0, 1e-9);  // not a span: always follows
        EXPECT_NEAR(pos(kArm).GetX(), 25.0, 1e-9);  // the arm's anchor follows its parent
        EXPECT_NEAR(pos(kHand).GetX(), c.handX, 1e-9);
        EXPECT_NEAR(pos(kFoot).GetX(), 10.0, 1e-9);  // not below the spine
    }
}

TEST_F(LiveStateTest, SemiFreeRotationTurnsAboutTheNodesOwnAxis) {
    Motion m;
    m.turnNode = [](int n, int) { return n == kSpine ? aboutAxis(CVector3(0, 1, 0), 90) : CQuaternion(); };
    load(m);
    put(L"SpineRX", 30.0);
    evaluate(10);
    KVO::MATH::CQuaternion turnedBy;  // 30 degrees about its own X, then its cached 90 about Y
    turnedBy.Mul(aboutAxis(CVector3(1, 0, 0), 30), aboutAxis(CVector3(0, 1, 0), 90));
    EXPECT_NEAR(std::fabs(rot(kSpine).Dot(turnedBy)), 1.0, 1e-12);
    // The head, 50 above the spine, swings about the spine's own X (world -Z).
    const double a = KVO::MATH::DegreesToRadians(30);
    expectNear(pos(kHead), CVector3(50 * std::sin(a), 120 + 50 * std::cos(a), 0), 1e-9);
}

TEST_F(LiveStateTest, PlaneOffsetMovesOnlyTheSpan) {
    load();
    put(L"lHandX", -2.0);
    evaluate(10);
    expectNear(pos(kHand), CVector3(68, 150, 0));
    expectNear(pos(kArm), restPosition(kArm));
    expectNear(pos(kFoot), restPosition(kFoot));
}

TEST_F(LiveStateTest, RotationOffsetAndReduceOfANode) {
    Motion m;
    m.turnNode = [](int n, int) { return n == kHead ? aboutAxis(CVector3(0, 0, 1), 60) : CQuaternion(); };
    load(m);
    KVO::CustomProperty rotPage = linkRotationPage(*state, head);
    // The reference pose of the head is the identity: "Reduce" blends the
    // cached 60 degrees toward it. The head's child, cached straight above
    // it (20 up, unturned), follows the head: in the head's axes it stays
    // where the cache has it, 20 along the direction turned -60 degrees.
    const double k = KVO::MATH::PI / 180.0;
    const CVector3 topInHead(20 * std::sin(60 * k), 20 * std::cos(60 * k), 0);
    auto topRelativeToHead = [this] {
        return KVO::MATH::MapWorldPoseToObjectSpace(state->modelMap->nodeMap[kHead].global,
                                                    state->modelMap->nodeMap[kHeadTop].global);
    };
    struct Case {
        double reduce, angle;
    } cases[] = {{0.0, 60.0}, {0.5, 30.0}, {1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reduce);
        rotPage.PutParameterValue(L"Reduce", c.reduce);
        evaluate(10);
        EXPECT_NEAR(angleOf(rot(kHead)), c.angle, 1e-6);
        expectNear(pos(kHead), restPosition(kHead), 1e-9);
        const double a = (60 - c.angle) * k;
        expectNear(pos(kHeadTop), CVector3(20 * std::sin(a), 170 + 20 * std::cos(a), 0), 1e-9);
        EXPECT_NEAR(angleOf(rot(kHeadTop)), 60 - c.angle, 1e-6);
        expectNear(topRelativeToHead().GetTranslation(), topInHead, 1e-9);
    }
    // A page offset turns the node about its own X; its child keeps its
    // place relative to it.
    rotPage.PutParameterValue(L"Reduce", 0.0);
    rotPage.PutParameterValue(L"X", 45.0);
    evaluate(10);
    CQuaternion expected;
    expected.Mul(aboutAxis(CVector3(1, 0, 0), 45), aboutAxis(CVector3(0, 0, 1), 60));
    EXPECT_NEAR(std::fabs(rot(kHead).Dot(expected)), 1.0, 1e-12);
    expectNear(topRelativeToHead().GetTranslation(), topInHead, 1e-9);
    EXPECT_NEAR(angleOf(topRelativeToHead().GetRotationQuaternion()), 60, 1e-6);
    EXPECT_GT(std::fabs(pos(kHeadTop).GetZ()), 1.0);  // carried out of the XY plane with the head
}

// "Reduce" on the root turns everything below it about the root, plane
// spans included, whether or not a span offset called for the offsets'
// last pass (which keeps spans where the offsets put them before the
// reduction turns them).
TEST_F(LiveStateTest, ReduceOnTheRootCarriesThePlaneSpansWithIt) {
    Motion m;
    m.turnNode = [](int n, int) { return n == kHips ? aboutAxis(CVector3(0, 1, 0), 90) : CQuaternion(); };
    load(m);
    KVO::CustomProperty rotPage = linkRotationPage(*state, hips);
    struct Case {
        double reduce, handX;
    } cases[] = {{1.0, 0.0}, {1.0, -2.0}, {0.5, -2.0}, {0.5, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reduce << " " << c.handX);
        rotPage.PutParameterValue(L"Reduce", c.reduce);
        put(L"lHandX", c.handX);
        evaluate(10);
        EXPECT_NEAR(angleOf(rot(kHips)), 90 * (1 - c.reduce), 1e-6);
        // Where a node was put before "Reduce", turned about the hips by
        // the part of the cached 90 degrees that "Reduce" takes back.
        const double a = KVO::MATH::DegreesToRadians(-90 * c.reduce);
        auto turnedAboutHips = [&](CVector3 p) {
            const CVector3 d(p.GetX(), p.GetY() - 100, p.GetZ());
            return CVector3(d.GetX() * std::cos(a) + d.GetZ() * std::sin(a), 100 + d.GetY(),
                            -d.GetX() * std::sin(a) + d.GetZ() * std::cos(a));
        };
        expectNear(pos(kHips), restPosition(kHips), 1e-9);
        expectNear(pos(kHead), turnedAboutHips(restPosition(kHead)), 1e-9);
        expectNear(pos(kFoot), turnedAboutHips(restPosition(kFoot)), 1e-9);
        expectNear(pos(kHand), turnedAboutHips(CVector3(70 + c.handX, 150, 0)), 1e-9);
    }
}

TEST_F(LiveStateTest, RotationPageAddedAfterSetUpIsLinkedAtItsFirstChange) {
    load();
    addRotationPage(head);
    KVO::Property found;
    ASSERT_TRUE(findPropertyByName(head, L"RotationOffsetPPG", found));
    KVO::CustomProperty rotPage(found.GetRef());
    rotPage.PutParameterValue(L"X", 45.0);
    evaluate(10);
    EXPECT_NEAR(angleOf(rot(kHead)), 0.0, 1e-9);  // not linked yet
    const int32_t ping = static_cast<int32_t>(page.GetParameterValue(L"Ping"));
    onRotationOffsetChanged(*state, rotPage);
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"Ping")), ping + 1);
    evaluate(10);
    EXPECT_NEAR(angleOf(rot(kHead)), 45.0, 1e-9);
}

// ------------------------------------------------------------ clamp keys

TEST_F(LiveStateTest, ClampAndReleaseWithBlendBack) {
    // 40 frames from frame 0; the hand slides toward its anchor by 0.5 a frame.
    Motion m;
    m.frames = 40;
    m.startFrame = 0;
    m.step = 0;
    m.moveNode = [](int n, int f) { return n == kHand ? CVector3(-0.5 * f, 0, 0) : CVector3(); };
    load(m, [this](KVO::CustomProperty&) { keyCurve(L"lHandClamp", {{10, 1}, {20, 0}, {30, 1}}); });
    ASSERT_EQ(state->clampKeys[1].size(), 3u);
    auto own = [](double f) { return 70.0 - 0.5 * f; };
    struct Case {
        double t, handX;
    } cases[] = {
        {5, own(5)},
        {10, own(10)},
        {19, own(10)},  // pinned at frame 10
        {20, own(10)},
        {21, 0.75 * own(10) + 0.25 * own(21)},  // blend back over 4 frames
        {21.5, 0.625 * own(10) + 0.375 * own(21.5)},
        {23, 0.25 * own(10) + 0.75 * own(23)},
        {24, own(24)},
        {29, own(29)},  // own motion
        {30, own(30)},
        {39, own(30)},
        {60, own(30)},  // pinned at frame 30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        evaluate(c.t);
        EXPECT_NEAR(pos(kHand).GetX(), c.handX, 1e-9);
    }
    // No clamp on the other plane.
    EXPECT_TRUE(state->clampKeys[0].empty());
}

TEST_F(LiveStateTest, ClampKeysOutsideTheCacheStayInRange) {
    // Five cached frames; a clamp key ten frames before the start, one 50
    // frames after the end, a release whose blend-back reaches the largest
    // integer.
    Motion m;
    m.startFrame = 0;
    m.step = 0;
    m.moveNode = [](int n, int f) { return n == kHand ? CVector3(-1.0 * f, 0, 0) : CVector3(); };
    load(m, [this](KVO::CustomProperty& pg) {
        keyCurve(L"lHandClamp", {{-10, 1}, {1, 1}, {2, 0}, {54, 1}}, KVO::kvConstantInterpolation);
        keyCurve(L"lHandBlendBack", {{0, 2147483647}, {60, 2147483647}});
    });
    const std::vector<ClampKey>& keys = state->clampKeys[1];
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_TRUE(keys[0].isClamp);
    EXPECT_EQ(keys[0].frame, -9);                        // trunc(-10 + 0.1)
    expectNear(keys[0].position, CVector3(70, 150, 0));  // the first cached frame's hand
    EXPECT_EQ(keys[3].frame, 54);
    expectNear(keys[3].position, CVector3(66, 150, 0));  // the last cached frame's hand
    EXPECT_EQ(keys[2].blendBack, 2147483647);
    // Before frame 1 the early key pins the hand at 70, also between the
    // first two cached frames, where its own motion is at 69.5.
    for (double t : {-5.0, 0.0, 0.5, 1.0, 3.0, 4.0, 54.0, 1000.0}) {
        SCOPED_TRACE(t);
        evaluate(t);
        const double expected =
            t < 1 ? 70.0 : (t < 2 ? 69.0 : 69.0 + (std::fmin(t, 4) - 2) / 2147483647.0 * ((70 - std::fmin(t, 4)) - 69));
        EXPECT_NEAR(pos(kHand).GetX(), expected, 1e-6);
    }
}

TEST_F(LiveStateTest, ClampRelativeToAGluedNodeFollowsIt) {
    // "Frame" 2 counts the records with a rig object: Hips, (Spine has
    // none), Head: the reference is the head.
    Motion m;
    m.startFrame = 0;
    load(m, [this](KVO::CustomProperty&) {
        keyCurve(L"lHandClamp", {{1, 1}, {100, 1}});
        put(L"lHandFrame", int32_t(2));
    });
    const ClampKey& k = state->clampKeys[1][0];
    EXPECT_EQ(k.frameReference, 2);
    EXPECT_EQ(k.referenceNode, kHead);
    expectNear(k.position, CVector3(70, -20, 0));  // the hand in the head's space
    evaluate(3);
    expectNear(pos(kHand), CVector3(100, 150, 0));  // moved along with the head
}

TEST_F(LiveStateTest, UnanimatedClampPinsFromTheStartFrame) {
    Motion m;
    m.startFrame = 2;
    m.step = 0;
    m.moveNode = [](int n, int f) { return n == kHand ? CVector3(-1.0 * f, 0, 0) : CVector3(); };
    load(m);
    evaluate(2);  // the pose the unanimated key holds the hand at
    change(L"lHandClamp", true);
    ASSERT_EQ(state->clampKeys[1].size(), 1u);
    EXPECT_EQ(state->clampKeys[1][0].frame, 0);  // the cached frame that plays at the start frame
    for (double t : {2.0, 3.0, 4.0, 10.0}) {
        SCOPED_TRACE(t);
        evaluate(t);
        EXPECT_NEAR(pos(kHand).GetX(), 70.0, 1e-9);  // pinned from the start on
    }
}

// Keys are set at scene frames: whatever frame the retargeted range starts
// at, a key acts at the frame it was set at, at any speed.
TEST_F(LiveStateTest, ClampKeysActAtTheSceneFramesTheyWereSetAt) {
    struct Case {
        int start;
        double speed;
        double clampAt, releaseAt;
        int clampFrame, releaseFrame;  // cached frames
    } cases[] = {
        {0, 1.0, 50, 120, 50, 120},   {1, 1.0, 50, 120, 49, 119}, {100, 1.0, 140, 170, 40, 70},
        {100, 2.0, 120, 135, 40, 70}, {-20, 1.0, 10, 60, 30, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SCOPED_TRACE(c.speed);
        SetUp();
        // The hand slides toward its anchor by 0.25 a cached frame.
        Motion m;
        m.frames = 200;
        m.startFrame = c.start;
        m.step = 0;
        m.moveNode = [](int n, int f) { return n == kHand ? CVector3(-0.25 * f, 0, 0) : CVector3(); };
        load(m, [&](KVO::CustomProperty&) {
            put(L"Speed", c.speed);
            keyCurve(L"lHandClamp", {{c.clampAt, 1}, {c.releaseAt, 0}});
            put(L"lHandBlendBack", int32_t(0));
        });
        const std::vector<ClampKey>& keys = state->clampKeys[1];
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].frame, c.clampFrame);
        EXPECT_EQ(keys[1].frame, c.releaseFrame);
        // At the scene frames of the keys: pinned where the hand was when the
        // clamp key's frame played, and free again at the release.
        auto own = [&](double sceneTime) { return 70.0 - 0.25 * (sceneTime - c.start) * c.speed; };
        evaluate(c.clampAt);
        EXPECT_NEAR(pos(kHand).GetX(), own(c.clampAt), 1e-9);
        const double during = (c.clampAt + c.releaseAt) / 2;
        evaluate(during);
        EXPECT_NEAR(pos(kHand).GetX(), own(c.clampAt), 1e-9);
        evaluate(c.releaseAt);
        EXPECT_NEAR(pos(kHand).GetX(), own(c.releaseAt), 1e-9);
    }
}

// ------------------------------------------------------------ stride and scale

TEST_F(LiveStateTest, StrideTwoOnAStraightWalk) {
    load();  // 10 per frame along +X
    change(L"Stride", 2.0);
    const auto& root = state->rootPath;
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        expectNear(root[f], CVector3(20.0 * f, 100, 0));                          // twice the travel
        expectNear(state->spanPaths[0][f], CVector3(20.0 * f + 2 * 10.0, 5, 0));  // a foot's lead doubles
        expectNear(state->spanPaths[1][f], CVector3(20.0 * f + 70.0, 150, 0));    // a hand keeps its offset
    }
    EXPECT_EQ(static_cast<int32_t>(page.GetParameterValue(L"Ping")), 1);
}

// The root on its stride path carries what follows it, each node keeping
// its cached rotation and its place relative to its (turned) parent.
TEST_F(LiveStateTest, StrideCarriesTheNodesThatFollowTheRoot) {
    Motion m;
    m.turnNode = [](int n, int) {
        return n == kSpine ? aboutAxis(CVector3(0, 1, 0), 90)
                           : (n == kHead ? aboutAxis(CVector3(0, 0, 1), 30) : CQuaternion());
    };
    load(m);
    change(L"Stride", 2.0);
    evaluate(12);  // cached frame 2: the root 20 farther along +X than cached
    expectNear(pos(kHips), CVector3(40, 100, 0));
    expectNear(pos(kSpine), CVector3(40, 120, 0));
    expectNear(pos(kHead), CVector3(40, 170, 0));
    expectNear(pos(kHeadTop), CVector3(40, 190, 0));
    expectNear(pos(kArm), CVector3(60, 150, 0));
    expectNear(pos(kHand), CVector3(110, 150, 0));  // its own path, within reach of the arm
    EXPECT_NEAR(std::fabs(rot(kSpine).Dot(aboutAxis(CVector3(0, 1, 0), 90))), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(rot(kHead).Dot(aboutAxis(CVector3(0, 0, 1), 30))), 1.0, 1e-12);
}

TEST_F(LiveStateTest, StrideOneAndScaleTwo) {
    load();
    for (int f = 0; f < 5; ++f)
        expectNear(state->rootPath[f], CVector3(10.0 * f, 100, 0));
    change(L"Scale", 2.0);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        expectNear(state->rootPath[f], CVector3(20.0 * f, 200, 0));
        expectNear(state->spanPaths[1][f], CVector3(20.0 * f + 140, 300, 0));
    }
}

// At another speed the paths still belong to the cached frames the poses are
// sampled at: with Stride 1 they are the cached motion itself.
TEST_F(LiveStateTest, PathsFollowTheCachedFramesAtAnySpeed) {
    load();
    change(L"Speed", 2.0);
    change(L"Stride", 1.0);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        expectNear(state->rootPath[f], CVector3(10.0 * f, 100, 0));
        expectNear(state->spanPaths[0][f], CVector3(10.0 * f + 10.0, 5, 0));
    }
}

TEST_F(LiveStateTest, StrideExtrapolatesBeyondItsLastKey) {
    // The same keys, set relative to where the motion starts.
    for (int start : {0, 100, -7}) {
        SCOPED_TRACE(start);
        SetUp();
        Motion m;
        m.frames = 16;
        m.startFrame = start;
        KVO::Host::SetFrame(start + 20);
        load(
            m,
            [&](KVO::CustomProperty&) {
                keyCurve(L"Stride", {{start + 0.0, 1}, {start + 10.0, 2}});
            },
            start + 20.0);
        page.GetParameter(L"Stride").PutValue(CValue(4.0));  // the user's value now, unkeyed
        change(L"Stride", 4.0, start + 20.0);
        // Frames up to 10 follow the keys; after 10 they go on from 2 by
        // (4 - 2) / (20 - 10) per frame.
        const auto& root = state->rootPath;
        for (int f = 1; f < 16; ++f) {
            SCOPED_TRACE(f);
            const double s = f <= 10 ? 1.0 + f * 0.1 : 2.0 + (f - 10) * 0.2;
            EXPECT_NEAR(root[f].GetX() - root[f - 1].GetX(), 10.0 * s, 1e-9);
        }
    }
}
