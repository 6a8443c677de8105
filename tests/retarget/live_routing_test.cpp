// Routing of changed adjustments into the live state: start frame, speed
// with the retiming of animated adjustments, exact parameter names, foot
// flags and semi-free values, and when "Ping" is bumped.

#include <algorithm>

#include "kvo/host.h"
#include "retarget/live_state_support.h"

using namespace live_test;
using KVO::CValue;

namespace {

std::vector<double> keyTimes(const KVO::CustomProperty& page, const wchar_t* name) {
    std::vector<double> out;
    KVO::FCurve c(page.GetParameter(name).GetSource());
    for (int32_t i = 0; i < c.GetNumKeys(); ++i)
        out.push_back(static_cast<double>(c.GetKeyAtIndex(i).GetTime()));
    return out;
}

int countLog(const wchar_t* text) {
    const auto& log = KVO::Host::Log();
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const KVO::Host::LogEntry& e) { return e.text == text; }));
}

}  // namespace

class LiveRoutingTest : public LiveStateTest {
protected:
    int32_t ping() const { return static_cast<int32_t>(page.GetParameterValue(L"Ping")); }
};

TEST_F(LiveRoutingTest, InsertionFrameMovesTheStartAndPingsOnlyOnAChange) {
    load();  // start frame 10
    change(L"InsertionFrame", int32_t(10));
    EXPECT_EQ(ping(), 0);
    const int strideBuilds = countLog(L"Constructing Stride Data");
    change(L"InsertionFrame", int32_t(30));
    EXPECT_EQ(ping(), 1);
    EXPECT_EQ(state->startFrame, 30);
    EXPECT_EQ(countLog(L"Constructing Stride Data"), strideBuilds);  // paths are not rebuilt
    evaluate(30);
    expectNear(pos(kHips), restPosition(kHips));
    evaluate(32);
    EXPECT_NEAR(pos(kHips).GetX(), 20.0, 1e-9);
}

TEST_F(LiveRoutingTest, SpeedRetimesKeysThereAndBack) {
    Motion fromZero;
    fromZero.startFrame = 0;
    load(fromZero, [this](KVO::CustomProperty&) {
        keyCurve(L"Stride", {{0, 1}, {40, 1}});
        keyCurve(L"hipX", {{10, 0}, {15, 1}});
        keyCurve(L"lFootX", {{8, 0}, {12, 1}});
        keyCurve(L"lHandClamp", {{10, 1}, {20, 0}});
    });
    EXPECT_EQ(state->clampKeys[1][1].frame, 20);
    const int builds = countLog(L"Constructing Stride Data");

    change(L"Speed", 2.0);
    EXPECT_EQ(countLog(L"Speed has changed"), 1);
    EXPECT_EQ(countLog(L"Constructing Stride Data"), builds + 1);
    EXPECT_EQ(ping(), 1);  // the new timing shows at the next evaluation
    EXPECT_EQ(keyTimes(page, L"Stride"), (std::vector<double>{0, 20}));
    // Keys move earlier first to last: 10 -> 5 before 15 -> 7.5.
    EXPECT_EQ(keyTimes(page, L"hipX"), (std::vector<double>{5, 7.5}));
    EXPECT_EQ(keyTimes(page, L"lFootX"), (std::vector<double>{4, 6}));  // each plane's X once
    // Clamp keys rebuilt at the new speed: the same cached frames.
    EXPECT_EQ(state->clampKeys[1][0].frame, 10);
    EXPECT_EQ(state->clampKeys[1][1].frame, 20);

    change(L"Speed", 1.0);
    EXPECT_EQ(countLog(L"Speed has changed"), 2);
    // Keys move later last to first: 7.5 -> 15 before 5 -> 10.
    EXPECT_EQ(keyTimes(page, L"Stride"), (std::vector<double>{0, 40}));
    EXPECT_EQ(keyTimes(page, L"hipX"), (std::vector<double>{10, 15}));
    EXPECT_EQ(keyTimes(page, L"lFootX"), (std::vector<double>{8, 12}));

    change(L"Speed", 1.0);  // unchanged: nothing happens
    EXPECT_EQ(countLog(L"Speed has changed"), 2);
    EXPECT_EQ(ping(), 2);
}

TEST_F(LiveRoutingTest, SlowerSpeedMovesKeysLaterWithoutOvertaking) {
    Motion fromZero;
    fromZero.startFrame = 0;
    load(fromZero, [this](KVO::CustomProperty&) { keyCurve(L"hipY", {{10, 0}, {15, 1}, {16, 2}}); });
    change(L"Speed", 0.5);
    EXPECT_EQ(keyTimes(page, L"hipY"), (std::vector<double>{20, 30, 32}));
    EXPECT_DOUBLE_EQ(state->previousSpeed, 1.0);
    EXPECT_DOUBLE_EQ(state->speed, 0.5);
}

// With the motion starting at frame 100, key times scale about frame 100:
// each key stays on the cached frame it acted at. Keys before the start move
// away from it on their side without overtaking one another.
TEST_F(LiveRoutingTest, SpeedRetimesKeysAboutTheStartFrame) {
    Motion m;
    m.frames = 100;
    m.startFrame = 100;
    load(m, [this](KVO::CustomProperty&) {
        keyCurve(L"hipY", {{90, 0}, {95, 1}, {140, 2}, {170, 3}});
        keyCurve(L"lHandClamp", {{140, 1}, {170, 0}});
    });
    EXPECT_EQ(state->clampKeys[1][0].frame, 40);
    EXPECT_EQ(state->clampKeys[1][1].frame, 70);

    change(L"Speed", 0.5);  // keys move away from frame 100
    EXPECT_EQ(keyTimes(page, L"hipY"), (std::vector<double>{80, 90, 180, 240}));
    EXPECT_EQ(keyTimes(page, L"lHandClamp"), (std::vector<double>{180, 240}));
    EXPECT_EQ(state->clampKeys[1][0].frame, 40);
    EXPECT_EQ(state->clampKeys[1][1].frame, 70);

    change(L"Speed", 2.0);  // and toward it
    EXPECT_EQ(keyTimes(page, L"hipY"), (std::vector<double>{95, 97.5, 120, 135}));
    EXPECT_EQ(keyTimes(page, L"lHandClamp"), (std::vector<double>{120, 135}));
    EXPECT_EQ(state->clampKeys[1][0].frame, 40);
    EXPECT_EQ(state->clampKeys[1][1].frame, 70);
}

TEST_F(LiveRoutingTest, ParametersRouteByTheirExactNames) {
    load();
    // Names that hold a span's name and a suffix without being that
    // parameter route nowhere.
    for (const wchar_t* name : {L"XlFootClamp", L"lFootClampX", L"SpineXtra", L"lFootFoot2"}) {
        SCOPED_TRACE(name);
        addParam(page, name, CValue::kvBool, 4, CValue(true));
        onRetargetAdjustParamChanged(*state, page.GetParameter(name), page, 10);
        EXPECT_EQ(ping(), 0);
        EXPECT_TRUE(state->clampKeys[0].empty());
    }
    struct Case {
        const wchar_t* name;
        CValue value;
        bool pings;
    } cases[] = {
        {L"lFootRoll", CValue(5.0), true},
        {L"lHandStretch", CValue(0.5), true},
        {L"lHandZ", CValue(1.0), true},
        {L"hipY", CValue(3.0), true},
        {L"offsetFeet", CValue(false), true},
        {L"SpineRX", CValue(10.0), true},
        {L"SpineX", CValue(1.0), true},
        {L"lFootClamp", CValue(false), true},
        {L"SpineoffsetChildren", CValue(true), false},  // unchanged value
        {L"SpineoffsetChildren", CValue(false), true},
        {L"SpineAnchorTangentLength", CValue(1.0), false},  // unchanged value
        {L"SpineGoalTangentLength", CValue(2.0), true},
        {L"lFootFoot", CValue(true), false},  // unchanged flag
        {L"lFootFoot", CValue(false), true},  // new stride paths
        {L"lFootFoot", CValue(true), true},
        {L"NumPlanes", CValue(int32_t(2)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = ping();
        change(c.name, c.value);
        EXPECT_EQ(ping(), before + (c.pings ? 1 : 0));
    }
    EXPECT_FALSE(state->semiFreeRecords[0].offsetChildren);
    EXPECT_DOUBLE_EQ(state->semiFreeRecords[0].goalTangentLength, 2.0);
    EXPECT_DOUBLE_EQ(state->semiFreeRecords[0].changeTime, state->time);
}

// "NumSemiFree" bounds the routing's search of the semi-free nodes: a value
// beyond the structure's node count is not walked, and says so.
TEST_F(LiveRoutingTest, SemiFreeCountBeyondTheStructureIsNotWalked) {
    load();
    KVO::Host::ClearLog();
    put(L"NumSemiFree", int32_t(100000000));
    change(L"SpineRX", 10.0);
    EXPECT_EQ(ping(), 0);
    const auto& log = KVO::Host::Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, KVO::kvErrorMsg);
    EXPECT_EQ(log[0].text.Wide(),
              L"Live retarget of Rig: the adjustment page's \"NumSemiFree\" is outside 0 to 10 "
              L"(the structure's nodes); \"SpineRX\" is not taken over");
    // Back within the structure's count, the node is routed again.
    put(L"NumSemiFree", int32_t(1));
    change(L"SpineRX", 20.0);
    EXPECT_EQ(ping(), 1);
}

TEST_F(LiveRoutingTest, TogglingAFootRebuildsTheStridePaths) {
    load();
    change(L"Stride", 2.0);
    EXPECT_NEAR(state->spanPaths[0][1].GetX(), 20 + 20, 1e-9);  // a foot's lead doubles
    const int builds = countLog(L"Constructing Stride Data");
    change(L"lFootFoot", false);
    EXPECT_EQ(countLog(L"Constructing Stride Data"), builds + 1);
    EXPECT_FALSE(state->structure->nodes[kFoot].friction);
    EXPECT_NEAR(state->spanPaths[0][1].GetX(), 20 + 10, 1e-9);  // now it keeps its offset
    change(L"lFootFoot", false);
    EXPECT_EQ(countLog(L"Constructing Stride Data"), builds + 1);
}

TEST_F(LiveRoutingTest, BuildListsClampTargetsAndRotationNodes) {
    load();
    // Clamp targets: "Global Frame", then the records with a rig object.
    const KVO::CValueArray targets = state->getClampTargetItems();
    ASSERT_EQ(targets.GetCount(), 6);
    EXPECT_EQ(CString(targets[0]), CString(L"Global Frame"));
    EXPECT_EQ(CString(targets[2]), CString(L"rig_hips"));
    EXPECT_EQ(static_cast<int32_t>(targets[3]), 1);
    EXPECT_EQ(CString(targets[4]), CString(L"rig_head"));
    EXPECT_EQ(static_cast<int32_t>(targets[5]), 2);
    const KVO::CValueArray rotations = state->getRotationNodeItems();
    ASSERT_EQ(rotations.GetCount(), 4);
    EXPECT_EQ(state->modelMap->nodeMap[kHips].rotationGlueIndex, 0);
    EXPECT_EQ(state->modelMap->nodeMap[kHead].rotationGlueIndex, 2);
    EXPECT_EQ(state->modelMap->nodeMap[kSpine].rotationGlueIndex, -1);  // no rig object
    ASSERT_EQ(state->semiFreeRecords.size(), 1u);
    EXPECT_EQ(state->semiFreeRecords[0].nodeIndex, kSpine);
}
