// The glue's node solvers against hand-computed poses: copied nodes,
// mirrored nodes, up-vector objects, decomposition targets and spines.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

#include "core/quat_pose.h"
#include "glue_test_support.h"

using KVO::CString;
using KVO::KinematicState;
using KVO::MATH::CQuaternion;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

constexpr double kEps = 1e-9;

void expectVector(const CVector3& v, double x, double y, double z, double eps = kEps) {
    EXPECT_NEAR(v.GetX(), x, eps);
    EXPECT_NEAR(v.GetY(), y, eps);
    EXPECT_NEAR(v.GetZ(), z, eps);
}

void expectVector(const CVector3& v, const CVector3& w, double eps = kEps) {
    expectVector(v, w.GetX(), w.GetY(), w.GetZ(), eps);
}

void expectSameRotation(const CQuaternion& p, const CQuaternion& q, double eps = 1e-12) {
    EXPECT_NEAR(std::fabs(p.Dot(q)), 1.0, eps);
}

CRotation about(double x, double y, double z, double radians) {
    CRotation r;
    r.SetFromAxisAngle(CVector3(x, y, z), radians);
    return r;
}

CTransformation pose(const CVector3& t, const CRotation& r) {
    CTransformation x;
    x.SetTranslation(t);
    x.SetRotation(r);
    return x;
}

KinematicState globalOf(const KVO::X3DObject& o) { return o.GetKinematics().GetGlobal(); }
KinematicState localOf(const KVO::X3DObject& o) { return o.GetKinematics().GetLocal(); }
CTransformation globalNow(const KVO::X3DObject& o) { return globalOf(o).GetTransform(); }

// v turned by the full 3 x 3 of t (scaling included): where t carries v.
CVector3 carried(const CVector3& v, const CTransformation& t) {
    CVector3 p = v;
    p.MulByTransformationInPlace(t);
    p.SubInPlace(t.GetTranslation());
    return p;
}

}  // namespace

class GlueSolverTest : public GlueRigTest {
protected:
    // A glue of one mocap record on the node's rig object, bound.
    std::unique_ptr<GlueMap> singleMocap(const wchar_t* nodeName, int32_t type) {
        std::unique_ptr<GlueMap> glue(new GlueMap);
        glue->mocaps.resize(1);
        glue->mocaps[0].rignodename = test_rigs::rigName(nodeName);
        glue->mocaps[0].TagObj = nodeName;
        glue->mocaps[0].Type = type;
        glue->bindToRig(rig.model, map.get());
        return glue;
    }
    NodeMapEntry& entry(const wchar_t* nodeName) { return map->nodeMap[static_cast<size_t>(node(nodeName))]; }
};

TEST_F(GlueSolverTest, MocapRecordFollowsItsNode) {
    const CTransformation start = pose(CVector3(9, 2, 13), about(1, 0, 0, 0.3));
    const CTransformation mapped = pose(CVector3(1, 2, 3), about(1, 1, 0, 0.7));
    const CRotation offset = about(0, 0, 1, 0.25);
    CRotation offsetThenMapped;
    offsetThenMapped.Mul(offset, mapped.GetRotation());
    struct Case {
        const char* what;
        int32_t type;
        bool withOffset;
        int32_t match;
        CVector3 translation;
        CQuaternion rotation;
    };
    const Case cases[] = {
        {"position and orientation", 0, false, 0, mapped.GetTranslation(), mapped.GetRotationQuaternion()},
        {"offset turns first", 0, true, 0, mapped.GetTranslation(), offsetThenMapped.GetQuaternion()},
        {"position only keeps the rotation", 1, true, 0, mapped.GetTranslation(), start.GetRotationQuaternion()},
        {"orientation only", 2, false, 0, start.GetTranslation(), mapped.GetRotationQuaternion()},
        {"node without motion", 0, false, -1, start.GetTranslation(), start.GetRotationQuaternion()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<GlueMap> glue = singleMocap(L"lToe", c.type);
        if (c.withOffset)
            glue->mocaps[0].rotationOffset = offset;
        entry(L"lToe").global = mapped;
        entry(L"lToe").match = c.match;
        const KVO::X3DObject& toe = object(L"lToe");
        test_rigs::putGlobal(toe, start);
        KinematicState state = globalOf(toe);
        glue->solveMocap(state, 0);
        glue->solveMocap(state, 1);  // no such record
        glue->solveMocap(state, -1);
        const CTransformation now = globalNow(toe);
        expectVector(now.GetTranslation(), c.translation);
        expectSameRotation(now.GetRotationQuaternion(), c.rotation);
    }
}

// A mirrored object (X scaled by -1) sampled into the map and solved back
// from that pose lands where it was, mirroring kept, and the sampled frame
// holds its tagged align and roll where the mirrored object shows them,
// whichever way they point: along negative axes (a leg's align is -Y, a
// left arm below a mirrored parent has -X) or along no axis at all.
TEST_F(GlueSolverTest, MirroredNodeKeepsItsMirroring) {
    struct Case {
        const char* what;
        CVector3 align, roll;
    };
    const Case cases[] = {
        {"align Z, roll Y: X rebuilt", CVector3(0, 0, 1), CVector3(0, 1, 0)},
        {"align X, roll Y: Z rebuilt", CVector3(1, 0, 0), CVector3(0, 1, 0)},
        {"align X, roll Z: Y rebuilt", CVector3(1, 0, 0), CVector3(0, 0, 1)},
        {"align -Z, roll -Y: X turned over", CVector3(0, 0, -1), CVector3(0, -1, 0)},
        {"align -Y, roll Z (a leg): X turned over", CVector3(0, -1, 0), CVector3(0, 0, 1)},
        {"align -X, roll Y: Z turned over", CVector3(-1, 0, 0), CVector3(0, 1, 0)},
        {"oblique align and roll", CVector3(0.48, 0.6, 0.64), CVector3(0.8, 0, -0.6)},
    };
    const KVO::X3DObject& hand = object(L"rHand");
    CTransformation mirrored = pose(CVector3(-71, 146, 0), about(0.3, 1, 0.2, 0.6));
    mirrored.SetScalingFromValues(-1, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_rigs::putGlobal(hand, mirrored);
        entry(L"rHand").align = c.align;
        entry(L"rHand").roll = c.roll;
        map->samplePose(KVO::CTime::Now, false);
        const CTransformation sampled = entry(L"rHand").global;
        entry(L"rHand").match = 0;

        CTransformation moved = mirrored;
        moved.SetRotation(CRotation());
        moved.SetTranslation(CVector3());
        test_rigs::putGlobal(hand, moved);
        std::unique_ptr<GlueMap> glue = singleMocap(L"rHand", 0);
        KinematicState state = globalOf(hand);
        glue->solveMocap(state, 0);

        const CTransformation now = globalNow(hand);
        expectVector(now.GetScaling(), -1, 1, 1);
        expectVector(now.GetTranslation(), mirrored.GetTranslation(), 1e-9);
        expectSameRotation(now.GetRotationQuaternion(), mirrored.GetRotationQuaternion(), 1e-12);
        // The tagged (unit) axes point where the mapped pose's do.
        expectVector(carried(c.align, now), carried(c.align, sampled), 1e-9);
        expectVector(carried(c.roll, now), carried(c.roll, sampled), 1e-9);
    }
}

// The left leg's up vector (plane 0 of the built glue) off a limb bent
// forward: anchor (0, 100, 0), knee (0, 60, 10), foot (0, 20, 0), normal
// (-1, 0, 0), so the knee side is +Z; up length 30.
TEST_F(GlueSolverTest, UpVectorOffItsLimbPlane) {
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    ASSERT_EQ(glue->planes[0].Mid, L"lLeg");
    const int32_t p = glue->planes[0].planeIndex;
    const CTransformation upStart = pose(CVector3(5, 5, 5), about(0, 0, 1, 0.4));
    struct Case {
        const char* what;
        CVector3 mid;
        int32_t sign;
        double twistDegrees, roll;
        double normalLength;
        bool fourBones;
        CVector3 expected;
    };
    const double s = 30 / std::sqrt(125.0);  // 30 along the unit of (0, -10, -5)
    const Case cases[] = {
        {"knee side, in the plane", CVector3(0, 60, 10), 1, 0, 0, 1, false, CVector3(0, 100, 30)},
        {"other side", CVector3(0, 60, 10), -1, 0, 0, 1, false, CVector3(0, 100, -30)},
        {"turned 90 degrees by the twist", CVector3(0, 60, 10), 1, 90, 0, 1, false, CVector3(-30, 100, 0)},
        {"turned 90 degrees by the roll", CVector3(0, 60, 10), 1, 0, KVO::MATH::PI / 2, 1, false,
         CVector3(-30, 100, 0)},
        {"four bones: off the mid joint", CVector3(0, 60, 10), 1, 0, 0, 1, true, CVector3(0, 60, 40)},
        {"mid joint behind the anchor", CVector3(0, 110, 5), 1, 0, 0, 1, false, CVector3(0, 100 - 10 * s, -5 * s)},
        // Straight: the default pose (0, -44, 30) on an anchor turned 90
        // degrees about Y.
        {"straight limb keeps the default", CVector3(0, 60, 10), 1, 0, 0, 0.4, false, CVector3(30, 56, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GluePlane& g = glue->planes[0];
        g.Sign = c.sign;
        g.jointRoll = c.roll;
        g.UpLength = 30;
        const bool straight = c.normalLength < 0.5;
        entry(L"lUpLeg").global = pose(CVector3(0, 100, 0), straight ? about(0, 1, 0, KVO::MATH::PI / 2) : CRotation());
        entry(L"lLeg").global = pose(c.mid, CRotation());
        entry(L"lFoot").global = pose(CVector3(0, 20, 0), CRotation());
        map->planeMap[static_cast<size_t>(p)].normal = CVector3(-c.normalLength, 0, 0);
        map->planeMap[static_cast<size_t>(p)].twistAngle = c.twistDegrees;
        KVO::CLongArray& bones = structure->planes[p].bones;
        const KVO::CLongArray threeBones = bones;
        if (c.fourBones)
            bones.Add(bones[bones.GetCount() - 1]);

        const KVO::X3DObject up = g.object;
        test_rigs::putGlobal(up, upStart);
        KinematicState state = globalOf(up);
        glue->solvePlane(state, 0);
        bones = threeBones;
        const CTransformation now = globalNow(up);
        expectVector(now.GetTranslation(), c.expected);
        if (!straight)
            expectSameRotation(now.GetRotationQuaternion(), upStart.GetRotationQuaternion());
    }
}

// The "Mover" target of the hips: parent (the model) moved to (5, 0, 0), the
// hips mapped at (3, 100, 7) turned by the XYZ angles (0.1, 0.5, 0.2).
TEST_F(GlueSolverTest, DecompositionTargets) {
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    NodeMapEntry& hips = entry(L"Hips");
    ASSERT_EQ(hips.decompTargets.size(), 2u);
    EXPECT_EQ(hips.decompTargets[0].mask, kDecompPX | kDecompPY | kDecompPZ | kDecompRY);
    EXPECT_EQ(hips.decompTargets[1].mask, kDecompRX | kDecompRZ);
    test_rigs::putGlobal(rig.model, pose(CVector3(5, 0, 0), CRotation()));
    CTransformation g;
    g.SetRotationFromXYZAnglesValues(0.1, 0.5, 0.2);
    g.SetTranslation(CVector3(3, 100, 7));
    hips.global = g;
    hips.match = 0;
    const CVector3 unitX(g.GetRotationMatrix3().GetValue(0, 0) - 2, g.GetRotationMatrix3().GetValue(0, 1) + 100,
                         g.GetRotationMatrix3().GetValue(0, 2) + 7);
    auto angles = [](double x, double y, double z) {
        CTransformation t;
        t.SetRotationFromXYZAnglesValues(x, y, z);
        return t.GetRotationQuaternion();
    };
    struct Case {
        const char* what;
        int32_t mask;
        CVector3 translation;
        CQuaternion rotation;
    };
    const Case cases[] = {
        {"ground travel and heading", kDecompPX | kDecompPZ | kDecompRY, CVector3(-2, 0, 7), angles(0, 0.5, 0)},
        {"translation and heading", kDecompPX | kDecompPY | kDecompPZ | kDecompRY, CVector3(-2, 100, 7),
         angles(0, 0.5, 0)},
        {"RX and RY drive only Y", kDecompRX | kDecompRY, CVector3(), angles(0, 0.5, 0)},
        {"RX alone", kDecompRX | kDecompPY, CVector3(0, 100, 0), angles(0.1, 0, 0)},
        {"all three rotations", kDecompRX | kDecompRY | kDecompRZ, CVector3(), g.GetRotationQuaternion()},
        {"unit X point overwrites PX", kDecompRtoPX | kDecompPX, unitX, CQuaternion()},
    };
    const KinematicState parent = globalOf(rig.model);
    KinematicState local = localOf(rig.mover);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hips.decompTargets[0].mask = c.mask;
        local.PutTransform(pose(CVector3(9, 9, 9), about(1, 0, 0, 1)));
        glue->solveDecomp(parent, local, node(L"Hips"), 0);
        const CTransformation now = local.GetTransform();
        expectVector(now.GetTranslation(), c.translation);
        expectSameRotation(now.GetRotationQuaternion(), c.rotation);
    }

    // Swing: the hips' Y axis reached without a turn about it, at the
    // parent's origin.
    hips.decompTargets[0].mask = kDecompRX | kDecompRZ | kDecompPX;
    glue->solveDecomp(parent, local, node(L"Hips"), 0);
    const CTransformation swung = local.GetTransform();
    expectVector(swung.GetTranslation(), 0, 0, 0);
    expectVector(carried(CVector3(0, 1, 0), swung), carried(CVector3(0, 1, 0), g));
    const CVector3 y = carried(CVector3(0, 1, 0), g);
    const CVector3 yz(0, y.GetY(), y.GetZ());
    CVector3 firstAxis;
    firstAxis.Cross(CVector3(0, 1, 0), yz);
    CRotation expected = about(firstAxis.GetX(), firstAxis.GetY(), firstAxis.GetZ(), CVector3(0, 1, 0).GetAngle(yz));
    CVector3 secondAxis;
    secondAxis.Cross(yz, y);
    expected.MulInPlace(about(secondAxis.GetX(), secondAxis.GetY(), secondAxis.GetZ(), yz.GetAngle(y)));
    expectSameRotation(swung.GetRotationQuaternion(), expected.GetQuaternion());

    // Nothing without motion, nor for a target or node that is not there.
    local.PutTransform(CTransformation());
    hips.match = -1;
    glue->solveDecomp(parent, local, node(L"Hips"), 0);
    hips.match = 0;
    glue->solveDecomp(parent, local, node(L"Hips"), 2);
    glue->solveDecomp(parent, local, 1000, 0);
    EXPECT_TRUE(local.GetTransform().Equals(CTransformation()));
}

class GlueSpineTest : public GlueSolverTest {
protected:
    // Solves spine 0 of glue for the frame with the goal at G: joint 0
    // first, then every joint in order (parents before children).
    void solveFrame(GlueMap& glue, const CTransformation& goal) {
        GlueSpine& sp = glue.spines[0];
        map->nodeMap[static_cast<size_t>(sp.goalNode)].global = goal;
        glue.solveSpine(globalOf(sp.anchorObject), localOf(sp.baseObject), 0, 1.0, 1.0);
        for (int32_t k = 0; k < sp.jointCount; ++k) {
            const KVO::X3DObject& joint = sp.joints[static_cast<size_t>(k)].object;
            KinematicState local = localOf(joint);
            glue.solveSpineJoint(globalOf(joint.GetParent3DObject()), local, 0, k);
        }
    }
};

// A straight chain (anchor at 108, joints at 115.33 and 122.67, end at 130)
// and a goal at the end's rest place turned 0.6 about the chain: joint 0
// takes none of the twist, joint 1 a third, the end the goal's rotation.
TEST_F(GlueSpineTest, TwistSpreadsOverTheChain) {
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    GlueSpine& sp = glue->spines[0];
    ASSERT_EQ(sp.jointCount, 3);
    solveFrame(*glue, pose(CVector3(0, 130, 0), about(0, 1, 0, 0.6)));
    EXPECT_NEAR(sp.twist, 0.6, 1e-12);
    const double heights[3] = {108 + 22.0 / 3, 108 + 44.0 / 3, 130};
    const double turns[3] = {0, 0.2, 0.6};
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const CTransformation g = globalNow(sp.joints[static_cast<size_t>(k)].object);
        expectVector(g.GetTranslation(), 0, heights[k], 0, 1e-9);
        expectSameRotation(g.GetRotationQuaternion(), about(0, 1, 0, turns[k]).GetQuaternion());
    }
}

// A goal moved aside and bent, beyond the chain's reach: the joints after
// the base lie on the curve from the base to the goal, each one rest
// segment from the one before.
TEST_F(GlueSpineTest, JointsLieAlongTheCurveAtTheirBoneLengths) {
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    GlueSpine& sp = glue->spines[0];
    const CTransformation goal = pose(CVector3(7, 131, 2), about(0, 0, 1, -0.5));
    solveFrame(*glue, goal);
    const SpineConstraint& c = *sp.constraint;
    ASSERT_NE(c.curve, nullptr);
    expectVector(c.curve->controlPoints[0], 0, 108 + 22.0 / 3, 0);
    expectVector(c.curve->controlPoints[1], 0, 108 + 22.0 / 3 + 7.7, 0);
    CVector3 goalHandle;
    goalHandle.MulByTransformation(CVector3(0, -7.7, 0), goal);
    expectVector(c.curve->controlPoints[2], goalHandle);
    expectVector(c.curve->controlPoints[3], goal.GetTranslation());

    CVector3 previous = globalNow(sp.joints[0].object).GetTranslation();
    expectVector(previous, c.curve->controlPoints[0]);
    for (int32_t k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        const CVector3 p = globalNow(sp.joints[static_cast<size_t>(k)].object).GetTranslation();
        expectVector(p, c.samples[k - 1], 1e-9);
        CVector3 step;
        step.Sub(p, previous);
        EXPECT_NEAR(step.GetLength(), 22.0 / 3, 1e-9);
        double nearest = std::numeric_limits<double>::max();
        for (int32_t i = 0; i <= 2000; ++i) {
            CVector3 q, gap;
            c.curve->evaluate(i / 2000.0, q);
            gap.Sub(q, p);
            nearest = std::min(nearest, gap.GetLength());
        }
        EXPECT_LT(nearest, 0.01);
        previous = p;
    }
}

// Four joints, the second driven by an expression: its run's two segments
// (2.5 and 8.5) share their mean, and the run's first joint takes half the
// run's turn.
TEST_F(GlueSpineTest, ExpressionDrivenRun) {
    KVO::Host::ResetSession();
    structure.reset(test_rigs::loadBipedStructure());
    test_rigs::BipedRigOptions o;
    o.inBetweenJoints[L"Chest"] = 3;
    rig = test_rigs::buildBipedRig(*structure, o);
    const KVO::X3DObject second = named(L"rig_chest_joint2");
    test_rigs::putGlobal(second, pose(CVector3(0, 116, 0), CRotation()));
    test_rigs::putGlobal(named(L"rig_chest_joint3"), pose(CVector3(0, 124.5, 0), CRotation()));
    test_rigs::putGlobal(object(L"Chest"), pose(CVector3(0, 130, 0), CRotation()));
    runCommand(L"SetExpr", second.GetFullName() + L".kine.local.rotx", L"0");
    map.reset(new ModelMap(rig.model, structure.get()));
    map->initFromRig();

    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    ASSERT_EQ(glue->spines.size(), 1u);
    GlueSpine& sp = glue->spines[0];
    ASSERT_EQ(sp.jointCount, 4);
    const SpineConstraint& c = *sp.constraint;
    EXPECT_EQ(c.expressionDriven, std::vector<bool>({false, true, false, false}));
    ASSERT_EQ(c.segmentLengths.GetCount(), 3);
    EXPECT_NEAR(c.segmentLengths[0], 5.5, 1e-12);
    EXPECT_NEAR(c.segmentLengths[1], 5.5, 1e-12);
    EXPECT_NEAR(c.segmentLengths[2], 5.5, 1e-12);

    solveFrame(*glue, pose(CVector3(0, 130, 0), about(0, 1, 0, 0.8)));
    EXPECT_NEAR(sp.twist, 0.8, 1e-12);
    expectSameRotation(c.jointTransforms[0].GetRotationQuaternion(), about(0, 1, 0, 0.1).GetQuaternion());
    expectSameRotation(c.jointTransforms[1].GetRotationQuaternion(), about(0, 1, 0, 0.2).GetQuaternion());
    expectSameRotation(c.jointTransforms[2].GetRotationQuaternion(), about(0, 1, 0, 0.4).GetQuaternion());
}

// The twist runs on over whole turns: each value within half a turn of the
// one before. The constraint's end object is missing: the chain walk ends at
// once, empty, with its message.
TEST_F(GlueSpineTest, TwistUnwrapsAndMissingEndEnds) {
    KVO::Host::ClearLog();
    const SpineConstraint c(KVO::X3DObject(), KVO::X3DObject(), KVO::X3DObject(), CVector3(0, 1, 0), CVector3(0, 0, 1),
                            CVector3(0, 1, 0), CVector3(0, 0, 1));
    EXPECT_EQ(c.jointCount(), 0);
    EXPECT_TRUE(logged(L"Bad nodes for the spine constraint."));
    const double twoPi = 6.28318530718;
    struct Case {
        double goalTurn, previous, expected;
    };
    const Case cases[] = {
        {3.0, 0.0, 3.0},
        {-3.0, 3.0, 3.0 + (twoPi - 6.0)},
        {0.5, 2 * twoPi + 0.4, 2 * twoPi + 0.5},
        {-0.5, -twoPi, -twoPi - 0.5},
        {3.0, -3.0, -3.0 - (twoPi - 6.0)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.previous);
        EXPECT_NEAR(c.computeTwist(about(0, 1, 0, t.goalTurn), t.previous), t.expected, 1e-9);
    }

    // A glue spine on that constraint solves to nothing.
    GlueMap glue;
    glue.map = map.get();
    glue.spines.resize(1);
    glue.spines[0].goal = L"Chest";
    glue.spines[0].goalNode = node(L"Chest");
    glue.spines[0].constraint.reset(new SpineConstraint(KVO::X3DObject(), KVO::X3DObject(), KVO::X3DObject(),
                                                        CVector3(0, 1, 0), CVector3(0, 0, 1), CVector3(0, 1, 0),
                                                        CVector3(0, 0, 1)));
    const KVO::X3DObject& spine = object(L"Spine");
    const CTransformation before = globalNow(spine);
    KinematicState local = localOf(spine);
    glue.solveSpine(globalOf(rig.model), local, 0, 1, 1);
    glue.solveSpineJoint(globalOf(rig.model), local, 0, 0);
    EXPECT_TRUE(globalNow(spine).Equals(before));
    EXPECT_EQ(glue.spines[0].twist, 0.0);
}
