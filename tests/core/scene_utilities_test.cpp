// Scene helpers and connection lines against the host's scene.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "core/connection_line.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"

using namespace KVO;

namespace {

// Gives each test a freshly reset host session and its scene root, plus shorthands for tagging
// items with a property, selecting them and comparing reference lists.
class SceneUtilities : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first so that root refers to the scene of the new session and not to one
        // left by an earlier test.
        Host::ResetSession();
        root = Application().GetActiveSceneRoot();
    }
    static void addProperty(const SceneItem& item, const wchar_t* name) {
        // AddProperty is called on a copy because item is const. The copy is a handle to the same
        // scene object, so the property still lands on the original.
        SceneItem(item).AddProperty(L"CustomProperty", false, name);
    }
    static void select(const CBase& item) { Application().GetSelection().Add(item.GetRef()); }
    static std::vector<CRef> refs(const CRefArray& a) { return a.Std(); }

    Model root;
};

}  // namespace

TEST_F(SceneUtilities, TopLevelModelLookupSkipsNestedModels) {
    Model outer = root.AddModel(L"Outer");
    outer.AddModel(L"Inner");
    EXPECT_EQ(findTopLevelModel(L"Outer").GetRef(), outer.GetRef());
    // Inner does exist, but below Outer. A name found only deeper in the tree gives the same
    // invalid item as a name that is nowhere.
    EXPECT_FALSE(findTopLevelModel(L"Inner").IsValid());
    EXPECT_FALSE(findTopLevelModel(L"Nobody").IsValid());
}

TEST_F(SceneUtilities, ModelsWithPropertyFollowTheSelection) {
    Model a = root.AddModel(L"A");
    Model b = root.AddModel(L"B");
    Model c = root.AddModel(L"C");
    // The scene is A with P, B without it, B's child Nested with P, and C with P and a child
    // object. Each query below should pick a different subset.
    Model nested = b.AddModel(L"Nested");
    X3DObject cChild = c.AddNull(L"Hand");
    addProperty(a, L"P");
    addProperty(c, L"P");
    addProperty(nested, L"P");

    CRefArray out;
    // Nested also has P, but with false as the last argument it is not a candidate.
    findModelsWithProperty(out, L"P", false);  // nothing selected: every top-level candidate
    EXPECT_EQ(refs(out), (std::vector<CRef>{a.GetRef(), c.GetRef()}));

    select(cChild);  // an object stands for its model
    // out still holds A and C from the previous call. Expecting C alone also shows that the
    // function empties the array before filling it.
    findModelsWithProperty(out, L"P", false);
    EXPECT_EQ(refs(out), std::vector<CRef>{c.GetRef()});

    Application().GetSelection().Clear();
    select(nested);
    select(b);  // selected but without the property
    // True lets nested models in through the selection. A and C have the property but are not
    // selected, so they stay out.
    findModelsWithProperty(out, L"P", true);
    EXPECT_EQ(refs(out), std::vector<CRef>{nested.GetRef()});
}

TEST_F(SceneUtilities, ModelsWithPropertyNeedATopLevelCandidate) {
    Model b = root.AddModel(L"B");
    Model nested = b.AddModel(L"Nested");
    addProperty(nested, L"P");
    select(nested);
    CRefArray out;
    // The call matches the one that found Nested in the test above, but here no top-level model
    // has P. The search then ends with nothing, even though the selected nested model qualifies.
    findModelsWithProperty(out, L"P", true);
    EXPECT_EQ(out.GetCount(), 0);
}

TEST_F(SceneUtilities, SearchesWithNothingToFindRunNoCommand) {
    // Drops commands recorded so far, so the empty journal below speaks for the two searches
    // alone.
    Host::ClearJournal();
    CustomOperator op;
    EXPECT_FALSE(findCustomOperator(L"", L"RetargetOp", op));
    EXPECT_FALSE(deleteSceneObjectByName(L"Nobody"));
    EXPECT_TRUE(Host::Journal().empty());

    root.AddNull(L"Somebody");
    EXPECT_TRUE(deleteSceneObjectByName(L"Somebody"));
    // Adding the null through the object model leaves no journal entry, so the single entry is the
    // deletion's own command.
    ASSERT_EQ(Host::Journal().size(), 1u);
    EXPECT_EQ(Host::Journal()[0].name, L"DeleteObj");
    EXPECT_FALSE(root.FindChild(L"Somebody").IsValid());
}

TEST_F(SceneUtilities, DepthBelowCountsParentSteps) {
    Model m = root.AddModel(L"M");
    X3DObject a = m.AddNull(L"a");
    X3DObject b = a.AddNull(L"b");
    EXPECT_EQ(getDepthBelow(b, a), 1);
    EXPECT_EQ(getDepthBelow(b, b), 0);
    // b lies two levels below m, yet the expected answer is -1 and not 2: the enclosing model does
    // not count as an ancestor here.
    EXPECT_EQ(getDepthBelow(b, m), -1);
}

TEST_F(SceneUtilities, ConstraintChainsEndEvenWhenCyclic) {
    X3DObject a = root.AddNull(L"a");
    X3DObject b = root.AddNull(L"b");
    X3DObject c = root.AddNull(L"c");
    a.GetKinematics().AddConstraint(L"Position Cns", CRefArray{b.GetRef()});
    b.GetKinematics().AddConstraint(L"Orientation Cns", CRefArray{c.GetRef()});
    // The chain is followed through constraints of different kinds, a to b to c. An object with no
    // constraint is its own source, as the next line checks.
    EXPECT_EQ(followConstraintSource(a).GetRef(), c.GetRef());
    EXPECT_EQ(followConstraintSource(c).GetRef(), c.GetRef());

    c.GetKinematics().AddConstraint(L"Position Cns", CRefArray{a.GetRef()});  // a -> b -> c -> a
    // Without a stop for objects already visited the walk would never end. Once round the ring,
    // the answer is the object it started from.
    EXPECT_EQ(followConstraintSource(a).GetRef(), a.GetRef());
}

TEST_F(SceneUtilities, AnimatedFrameRangeTruncatesKeyTimes) {
    X3DObject n = root.AddNull(L"n");
    FCurve curve = n.GetKinematics().GetLocal().GetParameter(L"posx").AddFCurve();
    curve.AddKey(10.7, CValue(1.0));
    curve.AddKey(20.9, CValue(2.0));
    // The range is read as well as written, and keys can only widen it. Starting with first above
    // last makes it empty, so the first key sets both ends.
    int32_t first = std::numeric_limits<int32_t>::max();
    int32_t last = -std::numeric_limits<int32_t>::max();
    getAnimatedFrameRange(n, first, last);
    // 10.7 and 20.9 become 10 and 20. Rounding would give 11 and 21.
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 20);

    first = 0;  // a range already wider stays as it is
    last = 30;
    getAnimatedFrameRange(n, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 30);
}

TEST(TextHelpers, SubstringAndContains) {
    struct Case {
        const wchar_t* text;
        // end is exclusive, so 2 to 4 of "abcdef" is "cd", and 0 stands for the end of the text.
        // An end past the text is cut back to it, while a start that is negative or past the text,
        // or an end before the start, gives an empty string.
        int32_t start, end;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"abcdef", 2, 4, L"cd"}, {L"abcdef", 2, 0, L"cdef"}, {L"abc", 5, 0, L""},
        {L"abc", -1, 2, L""},     {L"abc", 1, 99, L"bc"},     {L"abc", 2, 1, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(substring(c.text, c.start, c.end), CString(c.expected)) << c.start << " " << c.end;
    }
    const CStringArray names{L"left", L"right"};
    EXPECT_TRUE(stringArrayContains(names, L"right"));
    EXPECT_FALSE(stringArrayContains(names, L"Right"));
    EXPECT_FALSE(stringArrayContains(CStringArray(), L""));
}

TEST(AngleHelpers, UnwrapAngle) {
    // 7.0 is 6.5 away from the reference, more than half a turn, so one turn comes off. The turn
    // is this rounded constant: full-precision 2π would differ by about 1e-14, more than
    // EXPECT_DOUBLE_EQ accepts.
    EXPECT_DOUBLE_EQ(unwrapAngle(7.0, 0.5), 7.0 - 6.2831853071796);
    EXPECT_DOUBLE_EQ(unwrapAngle(-6.0, 0.0), -6.0 + 6.2831853071796);
    EXPECT_DOUBLE_EQ(unwrapAngle(1.0, 0.0), 1.0);
    // Angles the turn-by-turn loop could never bring near ref still end.
    EXPECT_TRUE(std::isinf(unwrapAngle(std::numeric_limits<double>::infinity(), 0.0)));
    EXPECT_LE(std::fabs(unwrapAngle(1e12, 0.0)), 3.14159265359);
    // Neighbouring doubles near 1e300 lie far more than a turn apart, so no particular angle can
    // be expected, only a finite one.
    EXPECT_TRUE(std::isfinite(unwrapAngle(1e300, 0.0)));
}

TEST(AngleHelpers, EulerAnglesLieInTheHalfOpenTurn) {
    MATH::CTransformation xf;
    // 270 degrees about Z is the same rotation as -90 degrees, and the smaller angle is the one
    // expected back.
    xf.SetRotationFromXYZAnglesValues(0.0, 0.0, MATH::DegreesToRadians(270.0));
    double angles[3];
    toEulerXYZ(xf, angles);
    EXPECT_NEAR(angles[0], 0.0, 1e-9);
    EXPECT_NEAR(angles[1], 0.0, 1e-9);
    // The wrap into [0, 2pi) adds a rounded turn, so the angle is off by a few 1e-9.
    EXPECT_NEAR(angles[2], -MATH::PI / 2, 1e-8);
}

TEST(AngleHelpers, RigidInverseIgnoresScaling) {
    MATH::CTransformation xf;
    xf.SetRotationFromXYZAnglesValues(0.3, -0.7, 1.1);
    xf.SetTranslationFromValues(1.0, 2.0, 3.0);
    xf.SetScalingFromValues(2.0, 2.0, 2.0);
    const MATH::CTransformation inverse = invertRigidTransform(xf);

    double sx, sy, sz;
    inverse.GetScalingValues(sx, sy, sz);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
    EXPECT_EQ(sz, 1.0);

    // The inverse undoes rotation and translation only, so the point has to go out through a copy
    // without scaling. Sent through xf itself, it would come back doubled.
    MATH::CTransformation rigid = xf;
    rigid.SetScalingFromValues(1.0, 1.0, 1.0);
    MATH::CVector3 p(0.5, -4.0, 2.5);
    MATH::CVector3 q;
    q.MulByTransformation(p, rigid);
    q.MulByTransformationInPlace(inverse);
    EXPECT_NEAR(q.GetX(), p.GetX(), 1e-12);
    EXPECT_NEAR(q.GetY(), p.GetY(), 1e-12);
    EXPECT_NEAR(q.GetZ(), p.GetZ(), 1e-12);
}

TEST_F(SceneUtilities, CommandLoggingReturnsThePreviousSetting) {
    // The four calls depend on each other: each one returns what the call before it set, and the
    // first finds logging switched on. The last leaves it on again.
    EXPECT_TRUE(setCommandLogging(false));
    EXPECT_FALSE(setCommandLogging(false));
    EXPECT_FALSE(setCommandLogging(true));
    EXPECT_TRUE(setCommandLogging(true));
}

TEST_F(SceneUtilities, WarningsAreLoggedAndShown) {
    Host::ClearLog();
    // The answer has to be in place before the call, since warnUser returns it as its own result.
    Host::AnswerMsgBox(kvMsgOk);
    EXPECT_EQ(warnUser(L"Pick a model first."), kvMsgOk);
    ASSERT_EQ(Host::Log().size(), 1u);
    EXPECT_EQ(Host::Log()[0].severity, 4);
    ASSERT_FALSE(Host::MessageBoxes().empty());
    EXPECT_EQ(Host::MessageBoxes().back().text, L"Pick a model first.");
    EXPECT_EQ(Host::MessageBoxes().back().flags, 48);
    EXPECT_EQ(Host::MessageBoxes().back().caption, L"NVTRetarget");
}

TEST_F(SceneUtilities, FileBrowserPassesItsSettingsAndAnswer) {
    // Only one answer is prepared. The first dialog uses it up, and the second, having none,
    // counts as cancelled.
    Host::AnswerFileDialog(L"/tmp/rig.tagt");
    EXPECT_EQ(browseForFile(L"Select Tag Template (*.tagt)|*.tagt||", L"Load", L"/tmp/", true), L"/tmp/rig.tagt");
    EXPECT_EQ(browseForFile(L"x|*.x||", L"Save", L"/tmp/", false), L"");  // cancelled
    ASSERT_EQ(Host::FileDialogs().size(), 2u);
    EXPECT_EQ(Host::FileDialogs()[0].filter, L"Select Tag Template (*.tagt)|*.tagt||");
    EXPECT_EQ(Host::FileDialogs()[0].title, L"Load");
    EXPECT_EQ(Host::FileDialogs()[0].initialDirectory, L"/tmp/");
    EXPECT_TRUE(Host::FileDialogs()[0].open);
    EXPECT_FALSE(Host::FileDialogs()[1].open);
}

namespace {

MATH::CVector3 worldPosition(const X3DObject& o) {
    return o.GetKinematics().GetGlobal().GetTransform().GetTranslation();
}

void setPosition(const X3DObject& o, double x, double y, double z) {
    // Writes the local position parameters. The objects moved here sit directly under the scene
    // root, and the checks read their global transforms.
    ProjectItem local = o.GetKinematics().GetLocal();
    local.PutParameterValue(L"posx", CValue(x));
    local.PutParameterValue(L"posy", CValue(y));
    local.PutParameterValue(L"posz", CValue(z));
}

// The line's two points in world space.
void expectEndsAt(const X3DObject& line, const X3DObject& a, const X3DObject& b) {
    const MATH::CVector3Array points = line.GetCurvePoints();
    // A failed ASSERT leaves only this function, which is enough to keep the loop from indexing
    // points that are not there.
    ASSERT_EQ(points.GetCount(), 2);
    const MATH::CTransformation frame = line.GetKinematics().GetGlobal().GetTransform();
    const X3DObject ends[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        // The curve stores its points in the line's own space, so they must be mapped through its
        // global frame before they can be compared with the objects.
        const MATH::CVector3 world = MATH::MapObjectPositionToWorldSpace(frame, points[i]);
        const MATH::CVector3 expected = worldPosition(ends[i]);
        EXPECT_NEAR(world.GetX(), expected.GetX(), 1e-9) << "end " << i;
        EXPECT_NEAR(world.GetY(), expected.GetY(), 1e-9) << "end " << i;
        EXPECT_NEAR(world.GetZ(), expected.GetZ(), 1e-9) << "end " << i;
    }
}

}  // namespace

TEST_F(SceneUtilities, ConnectionLineFollowsItsObjects) {
    Model holder = root.AddModel(L"Holder");
    X3DObject a = root.AddNull(L"a");
    X3DObject b = root.AddNull(L"b");
    setPosition(a, 1, 2, 3);
    setPosition(b, -4, 5, 6);

    X3DObject line;
    createConnectionLine(line, holder, a, b, 0x00FF00);
    ASSERT_TRUE(line.IsValid());
    expectEndsAt(line, a, b);

    // Nothing is called on the line after the move. Its points must follow b by themselves when
    // they are next read.
    setPosition(b, 7, -8, 9);
    expectEndsAt(line, a, b);
    setPosition(holder, 10, 0, -3);  // the line's own space moves; its ends stay on the objects
    expectEndsAt(line, a, b);

    CValue selectable;
    Application().ExecuteCommand(L"GetValue", CValueArray{CValue(line.GetFullName() + L".visibility.selectability")},
                                 selectable);
    EXPECT_FALSE(static_cast<bool>(selectable));
    Property display;
    ASSERT_TRUE(findPropertyByName(line, L"Display", display));
    EXPECT_EQ(static_cast<int32_t>(display.GetParameterValue(L"wirecol")), 0x00FF00);
}

TEST_F(SceneUtilities, LineCurveStartsWithItsGivenPoints) {
    X3DObject line;
    const double p1[3] = {0, 0, 0};
    const double p2[3] = {1, 1, 1};
    // Unlike a connection line, this one is given plain coordinates and no objects to follow, so
    // the points are read back directly.
    createLineCurve(line, root, p1, p2, L"bone", CValue(int32_t(5)));
    ASSERT_TRUE(line.IsValid());
    EXPECT_EQ(line.GetName(), L"bone");
    const MATH::CVector3Array points = line.GetCurvePoints();
    ASSERT_EQ(points.GetCount(), 2);
    EXPECT_EQ(points[1].GetX(), 1.0);
    EXPECT_EQ(points[1].GetZ(), 1.0);
}
