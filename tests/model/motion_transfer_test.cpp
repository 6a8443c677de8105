// Motion transfer between maps: matching, a walk carried from a long-legged
// biped onto a shorter one, foot-contact clean-up of the motion buffer, the
// plane solve and the key times collected from the source rig.
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "kvo/host.h"
#include "model/model_map.h"
#include "model/structure_motion_buffer.h"
#include "test_support/test_rigs.h"

using KVO::CString;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A plain substring search over whatever the host log holds, so a caller has to clear the log
// first, or a message from an earlier case would satisfy the check.
bool loggedContaining(const std::wstring& part) {
    for (const KVO::Host::LogEntry& e : KVO::Host::Log())
        if (e.text.Wide().find(part) != std::wstring::npos)
            return true;
    return false;
}

KVO::Parameter channel(const KVO::X3DObject& object, const wchar_t* name) {
    return object.GetKinematics().GetLocal().GetParameter(name);
}

// Keys value(t) + the channel's present value at frames 0 .. frames - 1.
template <class F>
void keyChannel(const KVO::X3DObject& object, const wchar_t* name, int32_t frames, F value) {
    KVO::Parameter p = channel(object, name);
    // Read before the curve is added, so the keys are offsets on the resting value and a joint
    // with a rest translation is not pulled to zero.
    const double rest = static_cast<double>(p.GetValue());
    KVO::FCurve curve = p.AddFCurve(KVO::kvStandardFCurve);
    for (int32_t t = 0; t < frames; ++t)
        curve.AddKey(KVO::CTime(t), KVO::CValue(rest + value(t)));
}

CVector3 globalPosition(const KVO::X3DObject& object) {
    return object.GetKinematics().GetGlobal().GetTransform().GetTranslation();
}

// The side to which a leg bends: the X component of (foot - hip) x (knee - hip).
double bendSide(const CVector3& hip, const CVector3& knee, const CVector3& foot) {
    // The sign tells the side. With the hip at the origin, the foot at (0, -10, 0) and the knee at
    // (0, -5, 1) the result is -10 * 1 - 0 * -5 = -10; a knee at z = -1 gives 10, and a straight
    // leg gives 0, which has no side.
    CVector3 a, b, n;
    a.Sub(foot, hip);
    b.Sub(knee, hip);
    n.Cross(a, b);
    return n.GetX();
}

// Gives each test a reset session and two separately loaded copies of the same biped structure, so
// the source and target maps do not share a structure object.
class MotionTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVO::Host::ResetSession();
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());
        ASSERT_NE(sourceStructure, nullptr);
        ASSERT_NE(targetStructure, nullptr);
    }
    // Looked up in the target structure, yet used for source rigs and maps too; that holds because
    // both structures come from the same loader and number their nodes alike.
    int32_t node(const wchar_t* name) const { return targetStructure->getNodeIndex(name); }

    std::unique_ptr<ModelStructure> sourceStructure, targetStructure;
};

// ------------------------------------------------------------ matching

TEST_F(MotionTransferTest, MatchingRefusesIncompatibleMaps) {
    const test_rigs::BipedRig rig = test_rigs::buildBipedRig(*targetStructure);
    struct Case {
        const char* what;
        int32_t nodes, planes;
        const wchar_t* type;
        const wchar_t* message;
    };
    // Among type, node count and plane count each row changes just one against the target, so a
    // refusal can be put down to that difference.
    const int32_t n = targetStructure->numNodes, p = targetStructure->numPlanes;
    const Case cases[] = {
        {"other type", n, p, L"Other", L"The normalized motion must have the same type as the model structure."},
        {"fewer nodes", n - 3, p, L"Biped", L"cannot be matched"},
        {"more nodes", n + 1, p, L"Biped", L"cannot be matched"},
        {"fewer planes", n, p - 1, L"Biped", L"cannot be matched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVO::Host::ClearLog();
        // Built anew for each row, so the unmatched state checked at the end does not depend on
        // the row before.
        ModelMap target(rig.model, targetStructure.get());
        target.initFromRig();
        ModelStructure other(c.nodes, c.planes, CString(c.type));
        other.nodes[0].name = L"Hips";
        ModelMap source;
        source.structure = &other;
        source.allocateEntries();
        EXPECT_FALSE(target.matchTo(source, nullptr));
        EXPECT_TRUE(loggedContaining(c.message));
        // A refusal must not leave a partial matching behind: a node matched before the mismatch
        // was noticed would show up here.
        EXPECT_EQ(target.nodeMap[1].match, -1);
    }
}

// ------------------------------------------------------------ a walk

// The source is the biped with legs 1.25 times as long (ankle, knee and hip
// joint raised, the torso kept); both are tagged in their rest pose. The
// source walks forward with its lower foot on the ground (ankle height 10).
class WalkTransferTest : public MotionTransferTest {
protected:
    static constexpr int32_t kFrames = 40;
    static constexpr double kLegScale = 1.25;
    static constexpr double kTargetAnkle = 8.0;  // the structure's rest ankle height

    void SetUp() override {
        MotionTransferTest::SetUp();
        test_rigs::BipedRigOptions longLegs;
        longLegs.modelName = L"LongLegs";
        // 8 * 0.25 = 2, which puts the source ankle at 10. The knee goes up by 2 + 43 * 0.25 =
        // 12.75, from 51 to 63.75, and the hip joint by 2 + 87 * 0.25 = 23.75, from 95 to 118.75,
        // so these heights are 1.25 times the target's. The remaining nodes all get the same
        // 23.75, which keeps the torso's shape.
        const double ankleRaise = kTargetAnkle * (kLegScale - 1);
        for (int32_t i = 0; i < sourceStructure->numNodes; ++i) {
            const std::wstring name = sourceStructure->nodes[i].name.Wide();
            double raise;
            // The toe takes the ankle's raise and not 1.25 times its own height, so the foot keeps
            // its size.
            if (name == L"lFoot" || name == L"rFoot" || name == L"lToe" || name == L"rToe")
                raise = ankleRaise;
            else if (name == L"lLeg" || name == L"rLeg")
                raise = ankleRaise + 43 * (kLegScale - 1);  // shin 43
            else
                raise = ankleRaise + 87 * (kLegScale - 1);  // shin and thigh, 87
            longLegs.moves[name] = CVector3(0, raise, 0);
        }
        source = test_rigs::buildBipedRig(*sourceStructure, longLegs);
        test_rigs::BipedRigOptions plain;
        plain.modelName = L"Plain";
        target = test_rigs::buildBipedRig(*targetStructure, plain);
        animateWalk();
    }

    KVO::X3DObject sourceNull(const wchar_t* name) const { return source.nulls[node(name)]; }

    void animateWalk() {
        const double pi = KVO::MATH::PI;
        auto phase = [pi](int32_t t) { return 2 * pi * t / kFrames; };
        // The thighs swing in opposite phase through one full cycle of 40 frames, so each foot is
        // the lower one for part of the walk.
        keyChannel(sourceNull(L"lUpLeg"), L"rotx", kFrames, [&](int32_t t) { return 25 * std::sin(phase(t)); });
        keyChannel(sourceNull(L"rUpLeg"), L"rotx", kFrames, [&](int32_t t) { return -25 * std::sin(phase(t)); });
        // The bend added to the knee runs from 15 * 0 + 2 = 2 at phase 0 to 15 * 2 + 2 = 32 half a
        // cycle later. The extra 2 keeps the leg from becoming straight, where bendSide would give
        // 0.
        keyChannel(sourceNull(L"lLeg"), L"rotx", kFrames, [&](int32_t t) { return 15 * (1 - std::cos(phase(t))) + 2; });
        keyChannel(sourceNull(L"rLeg"), L"rotx", kFrames, [&](int32_t t) { return 15 * (1 + std::cos(phase(t))) + 2; });
        keyChannel(sourceNull(L"Hips"), L"posz", kFrames, [](int32_t t) { return 1.5 * t; });
        // The hips are lowered at each frame until the lower ankle is at 10.
        const double ankle = kTargetAnkle * kLegScale;
        std::vector<double> drop(kFrames);
        // All frames are measured while posy has no keys yet; keys written inside this loop would
        // move the hips under the later measurements.
        for (int32_t t = 0; t < kFrames; ++t) {
            KVO::Host::SetFrame(t);
            const double lowest =
                std::min(globalPosition(sourceNull(L"lFoot")).GetY(), globalPosition(sourceNull(L"rFoot")).GetY());
            drop[t] = ankle - lowest;
        }
        keyChannel(sourceNull(L"Hips"), L"posy", kFrames, [&](int32_t t) { return drop[t]; });
        KVO::Host::SetFrame(0);
    }

    test_rigs::BipedRig source, target;
};

TEST_F(WalkTransferTest, FeetOnGroundKneesBendAlikeHipsScaleWithLegs) {
    ModelMap sourceMap(source.model, sourceStructure.get());
    sourceMap.initFromRig();
    ModelMap targetMap(target.model, targetStructure.get());
    targetMap.initFromRig();
    // The checks below divide by kLegScale, so they mean something only if both maps measured
    // their legs in this ratio.
    ASSERT_NEAR(sourceMap.legLength / targetMap.legLength, kLegScale, 1e-9);

    // The source's own pose per frame, read from the scene.
    struct Leg {
        const wchar_t *hip, *knee, *foot;
    };
    const Leg legs[] = {{L"lUpLeg", L"lLeg", L"lFoot"}, {L"rUpLeg", L"rLeg", L"rFoot"}};
    std::vector<double> sourceHips(kFrames), sourceSide[2];
    for (int32_t t = 0; t < kFrames; ++t) {
        KVO::Host::SetFrame(t);
        sourceHips[t] = globalPosition(sourceNull(L"Hips")).GetY();
        for (int l = 0; l < 2; ++l)
            sourceSide[l].push_back(bendSide(globalPosition(sourceNull(legs[l].hip)),
                                             globalPosition(sourceNull(legs[l].knee)),
                                             globalPosition(sourceNull(legs[l].foot))));
    }
    // Neither the first nor the last recorded frame, so finding 7 again afterwards shows that the
    // recording puts the current frame back.
    KVO::Host::SetFrame(7);

    std::vector<KVO::Host::ProgressState> progress;
    // The listener holds a reference to the local vector, so it is taken off right after the
    // recording, before an ASSERT can leave the function.
    KVO::Host::SetProgressListener([&](const KVO::Host::ProgressState& s) { progress.push_back(s); });
    const std::unique_ptr<StructureMotionBuffer> buffer = recordRigMotion(targetMap, sourceMap, nullptr, 0, kFrames);
    KVO::Host::SetProgressListener(nullptr);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->frameCount, kFrames);
    EXPECT_EQ(KVO::Host::GetFrame(), 7);
    ASSERT_FALSE(progress.empty());
    // The largest value seen on a visible bar must be the full 40; a bar that stops at 39 fails.
    int32_t reached = 0;
    for (const KVO::Host::ProgressState& s : progress) {
        if (!s.visible)
            continue;
        EXPECT_EQ(s.caption.Wide(), L"Processing FCurves ...");
        EXPECT_EQ(s.maximum, kFrames);
        reached = std::max(reached, s.value);
    }
    EXPECT_EQ(reached, kFrames);

    auto at = [&](const wchar_t* name, int32_t f) { return buffer->globals[node(name)][f].GetTranslation(); };
    // Taken off before dividing, because this offset is the same in both rigs and does not scale
    // with the legs. In the rest pose (100 - 5) / (123.75 - 5) = 95 / 118.75 = 0.8 = 1 / 1.25.
    const double hipDrop = 5;  // hip joints sit 5 below the hips in both rigs
    for (int32_t f = 0; f < kFrames; f += 3) {
        SCOPED_TRACE(f);
        const double left = at(L"lFoot", f).GetY(), right = at(L"rFoot", f).GetY();
        EXPECT_NEAR(std::min(left, right), kTargetAnkle, 0.05);
        EXPECT_GT(std::min(left, right), kTargetAnkle - 0.05);
        EXPECT_NEAR((at(L"Hips", f).GetY() - hipDrop) / (sourceHips[f] - hipDrop), 1 / kLegScale, 1e-6);
        for (int l = 0; l < 2; ++l) {
            const double side = bendSide(at(legs[l].hip, f), at(legs[l].knee, f), at(legs[l].foot, f));
            // A source value near zero would leave the sign test below to rounding, so the source
            // leg must bend clearly first. The product is positive only when both legs bend to the
            // same side.
            ASSERT_GT(std::fabs(sourceSide[l][f]), 1.0);
            EXPECT_GT(side * sourceSide[l][f], 0) << "leg " << l;
        }
    }
}

TEST_F(WalkTransferTest, RigRangeBuffersItsFramesAndCollectsKeysFromItsStart) {
    ModelMap sourceMap(source.model, sourceStructure.get());
    sourceMap.initFromRig();
    ModelMap targetMap(target.model, targetStructure.get());
    targetMap.initFromRig();
    // The end frame is exclusive: 21 - 10 = 11 frames are stored, 10 to 20.
    const std::unique_ptr<StructureMotionBuffer> buffer = recordRigMotion(targetMap, sourceMap, nullptr, 10, 21);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameCount, 11);
    // Keyed at every frame: 0 .. 10 counted from frame 10.
    ASSERT_EQ(sourceMap.fcurveKeyCount, 5);
    EXPECT_EQ(sourceMap.fcurveKeys[0].name.Wide(), L"Hips");
    EXPECT_EQ(sourceMap.fcurveKeys[0].posy.GetCount(), 11);
    EXPECT_EQ(sourceMap.fcurveKeys[0].posy[10], 10);
}

TEST_F(WalkTransferTest, DriversReturnFalseWhenTheTransferCannotRun) {
    ModelMap sourceMap(source.model, sourceStructure.get());
    sourceMap.initFromRig();
    ModelMap targetMap(target.model, targetStructure.get());
    targetMap.initFromRig();
    // The right type, but 3 nodes and no planes, so matching has to refuse it.
    ModelStructure other(3, 0, L"Biped");
    other.nodes[0].name = L"Hips";
    ModelMap incompatible;
    incompatible.structure = &other;
    incompatible.allocateEntries();
    // The refused transfers must leave no trace in the session: the current frame has to be 3
    // afterwards and no progress bar may stay open.
    KVO::Host::SetFrame(3);
    EXPECT_FALSE(targetMap.applyMocap(sourceMap, nullptr));                // no skeleton
    EXPECT_FALSE(targetMap.applyNormalizedMotion(sourceMap, nullptr, 1));  // no pose table
    EXPECT_FALSE(targetMap.applyRigMotion(incompatible, nullptr, 0, 10));
    EXPECT_EQ(KVO::Host::GetFrame(), 3);
    EXPECT_FALSE(KVO::Host::Progress().visible);
}

// ------------------------------------------------------------ key collection

TEST_F(MotionTransferTest, KeyTimesCountFromTheRangeStart) {
    const test_rigs::BipedRig rig = test_rigs::buildBipedRig(*targetStructure);
    auto key = [](const KVO::X3DObject& o, const wchar_t* c, std::vector<double> times) {
        KVO::FCurve curve = channel(o, c).AddFCurve(KVO::kvStandardFCurve);
        for (double t : times)
            curve.AddKey(KVO::CTime(t), KVO::CValue(t));
    };
    key(rig.nulls[node(L"lLeg")], L"rotx", {5, 10, 20});
    key(rig.nulls[node(L"lLeg")], L"posz", {1, 2});
    key(rig.nulls[node(L"Head")], L"roty", {15});
    ModelMap map(rig.model, targetStructure.get());

    auto times = [](const KVO::CDoubleArray& a) {
        std::vector<double> v;
        for (int32_t i = 0; i < a.GetCount(); ++i)
            v.push_back(a[i]);
        return v;
    };
    struct Case {
        int32_t start, end;
        std::vector<double> rotx, posz, headRoty;
    };
    // Traced for rotx, keyed at 5, 10 and 20. In 0..30 the first key comes after the start, so a 0
    // is put in front. In 5..15 the keys 5 and 10 become 0 and 5, and the key at 20, past the end,
    // shows up as the end itself, 15 - 5 = 10. In 12..18 that end entry, 6, is all that is left.
    // In 20..40 only the key on the start remains. Keys that all lie before the start, such as
    // posz from 5 on, give an empty list.
    const Case cases[] = {
        {0, 30, {0, 5, 10, 20}, {0, 1, 2}, {0, 15}},
        {5, 15, {0, 5, 10}, {}, {0, 10}},
        {12, 18, {6}, {}, {0, 3}},
        {20, 40, {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // One map serves all rows, so each call must replace the earlier records; adding to them
        // would make the count 4 in the second row.
        map.collectFCurveKeys(c.start, c.end);
        // Both animated nodes keep a record even when the range leaves their lists empty, as for
        // the head in 20..40.
        ASSERT_EQ(map.fcurveKeyCount, 2);
        // Records come in node order; the head comes before the legs.
        const FCurveKeyRecord& head = map.fcurveKeys[0];
        const FCurveKeyRecord& leg = map.fcurveKeys[1];
        EXPECT_EQ(head.name.Wide(), L"Head");
        EXPECT_EQ(leg.name.Wide(), L"lLeg");
        EXPECT_EQ(times(leg.rotx), c.rotx);
        EXPECT_EQ(times(leg.posz), c.posz);
        EXPECT_EQ(times(head.roty), c.headRoty);
        for (int32_t ch : {0, 1, 3, 5})
            EXPECT_EQ(head.channel(ch).GetCount(), 0);
    }
}

// ------------------------------------------------------------ foot contact

// A buffer filled through storeFrame from maps set by hand: the source's
// left foot moves 3 per frame, stands for ten frames (10 .. 19) with a
// little sliding noise, then moves on; the target's foot follows it but
// slides 0.7 per frame on its own.
TEST_F(MotionTransferTest, PlantedSourceFootIsPinnedInTheBuffer) {
    ModelMap target, source;
    target.structure = targetStructure.get();
    source.structure = sourceStructure.get();
    target.allocateEntries();
    source.allocateEntries();
    const int32_t foot = node(L"lFoot"), hipJoint = node(L"lUpLeg");
    target.nodeMap[foot].match = foot;
    source.nodeMap[foot].length = 100;  // contact below 0.5 per frame
    target.nodeMap[foot].length = 80;
    source.legLength = 100;
    target.legLength = 80;
    // Leg ratio 80 / 100, and 0.005 * 80 = 0.4 as the step allowed to the pinned target foot, the
    // counterpart of the source's 0.5.
    const double ratio = 0.8, threshold = 0.005 * 80;

    const int32_t F = 40;
    // Neighbouring values differ by 0.25 at most. With that on x and z and half of it on y, a step
    // of the standing foot stays below the root of 0.0625 + 0.0156 + 0.0625, about 0.375, and so
    // under the contact limit of 0.5.
    const double noise[] = {0.1, -0.15, 0.05, 0.12, -0.1, 0.08, -0.05, 0.1, -0.12, 0.06};
    // The walk reaches 30 at frame 10, stays there with noise up to 19 and goes on from 33 at
    // frame 20, so steps outside the stance are about 3, far above the contact limit.
    auto sourceX = [&](int32_t f) { return f <= 10 ? 3.0 * f : (f < 20 ? 30 + noise[f - 10] : 30 + 3.0 * (f - 19)); };
    auto sourceY = [&](int32_t f) {
        return f >= 10 && f < 20 ? 10 + noise[f - 10] / 2 : 10 + 0.5 * std::fabs(f - 15.0);
    };
    StructureMotionBuffer buffer(F, &target, &source);
    // storeFrame records what the maps hold at that moment, which lets the loop reuse them.
    // postProcess comes after the last frame because it works on the filled buffer.
    for (int32_t f = 0; f < F; ++f) {
        source.nodeMap[foot].global.SetTranslation(CVector3(sourceX(f), sourceY(f), noise[f % 10]));
        // The extra 0.7 per frame is more than the 0.4 allowed below, so the step check fails
        // unless postProcess pins the foot.
        target.nodeMap[foot].global.SetTranslation(CVector3(ratio * sourceX(f) + 0.7 * f, 20, 0));
        target.nodeMap[hipJoint].global.SetTranslation(CVector3(ratio * sourceX(f) + 0.7 * f, 70, 0));
        buffer.storeFrame(f);
    }
    buffer.postProcess();

    auto at = [&](int32_t f) { return buffer.globals[foot][f].GetTranslation(); };
    for (int32_t f = 11; f < 20; ++f) {
        SCOPED_TRACE(f);
        CVector3 step;
        step.Sub(at(f), at(f - 1));
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_LT(std::fabs(step[axis]), threshold) << "axis " << axis;
        // The target foot was stored at height 20, so the expected height has to come from the
        // source, scaled by the legs: at frame 11 it is 0.8 * 9.925 = 7.94.
        EXPECT_NEAR(at(f).GetY(), ratio * sourceY(f), 1e-9);
    }
    // Nine steps just under 0.4 could still add up to 3.6, so the total drift is limited as well.
    // Unpinned, the foot would slide about 9 * 0.7 = 6.3.
    CVector3 drift;
    drift.Sub(at(19), at(10));
    EXPECT_LT(std::fabs(drift.GetX()), 1.0);
    // Outside the stance the foot must keep walking: the stored step is 0.8 * 3 + 0.7 = 3.1, and a
    // pin that spread to these frames would bring it below 2.
    for (int32_t f : {2, 5, 9, 25, 30, 39}) {
        SCOPED_TRACE(f);
        EXPECT_GT(at(f).GetX() - at(f - 1).GetX(), 2.0);
    }
}

// ------------------------------------------------------------ plane solve

// A three-joint chain: anchor at the origin, a mid joint 4 below it and a
// span 5 away, 3 from where the mid joint must go.
class PlaneSolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        structure.reset(new ModelStructure(4, 1, L"Test"));
        structure->nodes[1].parent = 0;
        structure->nodes[2].parent = 1;
        // The span hangs from the anchor and not from the mid joint, as the biped's feet and hands
        // do; the way through the mid joint is given by bones, from the span back to the anchor.
        structure->nodes[3].parent = 1;
        structure->nodes[3].type = kPlaneEndNode;
        StructurePlane& plane = structure->planes[0];
        plane.anchor_index = 1;
        plane.mid = 2;
        plane.span = 3;
        plane.bones = KVO::CLongArray{3, 2, 1};
        map.structure = structure.get();
        map.allocateEntries();
        map.nodeMap[2].length = 4;
        // Lengths add up from the anchor: 4 to the mid joint and 7 to the span, so the second bone
        // is 7 - 4 = 3. The span at (0, -3, 4) is 5 away, which makes a 3-4-5 triangle.
        map.nodeMap[3].length = 7;
        map.nodeMap[2].local.SetTranslation(CVector3(0, -4, 0));
        map.nodeMap[3].global.SetTranslation(CVector3(0, -3, 4));
        // The chain bends about x, in the yz plane where the span lies. direction is the mid
        // joint's own axis toward the span; the test turns it by the solved rotation to see where
        // it points.
        map.planeMap[0].normal = CVector3(1, 0, 0);
        map.planeMap[0].direction = CVector3(0, -1, 0);
    }
    CVector3 position(int32_t i) const { return map.nodeMap[i].global.GetTranslation(); }
    static double distance(const CVector3& a, const CVector3& b) {
        CVector3 d;
        d.Sub(a, b);
        return d.GetLength();
    }

    std::unique_ptr<ModelStructure> structure;
    ModelMap map;
};

TEST_F(PlaneSolveTest, ChainReachesSpanOnTheBendSide) {
    double side[2];
    // Two poses in the plane fit the lengths, mirrored on the line from anchor to span: the mid
    // joint at (0, 0, 4) or at (0, -3.84, 1.12), both 4 from the anchor and 3 from the span.
    // bendSign has to choose between them, so the two sides must have opposite signs.
    for (int sign : {1, -1}) {
        // Starts again from the unsolved chain, since the first solve has written the joints'
        // global transforms.
        SetUp();
        map.planeMap[0].bendSign = sign;
        map.solvePlanes();
        const CVector3 mid = position(2), span = position(3);
        EXPECT_NEAR(distance(mid, position(1)), 4, 1e-9);
        EXPECT_NEAR(distance(mid, span), 3, 1e-9);
        // The mid joint's direction to the span points at the span.
        CVector3 dir, toSpan;
        dir.MulByMatrix3(map.planeMap[0].direction, map.nodeMap[2].global.GetRotationMatrix3());
        toSpan.Sub(span, mid);
        EXPECT_NEAR(dir.GetAngle(toSpan), 0, 1e-7);
        side[sign > 0 ? 0 : 1] = bendSide(position(1), mid, span);
    }
    EXPECT_LT(side[0] * side[1], 0);
}

TEST_F(PlaneSolveTest, DegenerateChainsStayFinite) {
    // The span on the chain's root.
    map.nodeMap[3].global.SetTranslation(CVector3(0, 0, 0));
    // The distance from anchor to span is now 0, so there is no direction between them, and bones
    // of 4 and 3 cannot close over it. Dividing by that distance would put NaN or infinity into
    // the transforms.
    map.solvePlanes();
    for (int32_t i = 1; i < 4; ++i) {
        const CTransformation& g = map.nodeMap[i].global;
        for (double v : {g.GetTranslation().GetX(), g.GetTranslation().GetY(), g.GetTranslation().GetZ(),
                         g.GetRotationQuaternion().GetW(), g.GetRotationQuaternion().GetX()})
            EXPECT_TRUE(std::isfinite(v)) << "node " << i;
    }
    // A chain left with two joints is not solved (and not read past).
    SetUp();
    structure->planes[0].bones = KVO::CLongArray{3, 1};
    // Taken after the chain is shortened and before the solve: with no mid joint in bones, node 2
    // must keep exactly this transform.
    const CTransformation before = map.nodeMap[2].global;
    map.solvePlanes();
    EXPECT_TRUE(map.nodeMap[2].global.Equals(before));
}

TEST_F(PlaneSolveTest, MissingPlaneNormalsAreFilled) {
    const CVector3 none, up(0, 0, 1), side(1, 0, 0), half(0, 0, 0.5);
    // A zero vector stands for a frame without a normal; half counts as known although its length
    // is 0.5.
    const CVector3 normals[] = {none, up, none, none, side, half, none, none};
    const int32_t F = 8;
    StructureMotionBuffer buffer(F, &map, &map);
    for (int32_t f = 0; f < F; ++f) {
        map.planeMap[0].normal = normals[f];
        buffer.storeFrame(f);
    }
    buffer.fillPlaneGaps();
    const std::vector<CVector3>& n = buffer.planeNormals[0];
    const double c = 1 / std::sqrt(5.0);  // (2, 0, 1) and (1, 0, 2) normalized
    // A gap at the start takes the first known normal and one at the end the last, so frame 0
    // repeats frame 1, and frames 6 and 7 repeat frame 5. Between frames 1 and 4 the weights go in
    // thirds: frame 2 is 2/3 * up + 1/3 * side = (1, 0, 2) / 3, normalized to (c, 0, 2c). Known
    // normals stay as stored, so half is not stretched to length 1.
    const CVector3 expected[] = {up, up, CVector3(c, 0, 2 * c), CVector3(2 * c, 0, c), side, half, half, half};
    for (int32_t f = 0; f < F; ++f)
        EXPECT_TRUE(n[f].Equals(expected[f], 1e-12)) << "frame " << f;
}

}  // namespace
