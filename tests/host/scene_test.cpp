// The scene engine: objects and names, kinematics, parameters, curves, blobs.
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_engine.h"
#include "scene_internal.h"

using namespace KVO;
using MATH::CTransformation;
using MATH::CVector3;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each test starts from a new, empty scene at frame 1, so names like "Rig" are free again and
// reads at the current time have a known frame behind them.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::NewScene();
        Host::SetFrame(1);
    }
    // The root is looked up afresh on each call, so it is still the right one after a test has
    // called Host::NewScene() itself. A root kept from before such a call would belong to the old
    // scene.
    Model Root() { return Model(scene::Root()->Ref()); }
};

// Writes to the object's local state, never its global. The helper checks nothing itself, so a
// misspelled parameter name shows up only when a later expectation misses.
void Put(X3DObject o, const wchar_t* name, double v) { o.GetKinematics().GetLocal().PutParameterValue(name, v); }

void ExpectPos(const CTransformation& t, double x, double y, double z) {
    CVector3 p = t.GetTranslation();
    EXPECT_NEAR(p.GetX(), x, 1e-9);
    EXPECT_NEAR(p.GetY(), y, 1e-9);
    EXPECT_NEAR(p.GetZ(), z, 1e-9);
}

// With the default time the global is read at the current frame, which is also where a pending
// value counts. Passing a frame reads the curves there instead.
CTransformation Global(X3DObject o, double t = CTime::Now) { return o.GetKinematics().GetGlobal().GetTransform(t); }

}  // namespace

// The child stands at local (1,0,0) and one parent parameter changes per case, so the expected
// position shows that parameter alone. Moving the parent by posx 4 gives 4 + 1 = 5, while sclx 2
// stretches the child's offset to 2.
TEST_F(SceneTest, GlobalComposesLocalNeutralAndParent) {
    struct Case {
        const wchar_t* param;  // one parent parameter
        double value;
        double expect[3];  // child global position, child local pos (1,0,0)
    } cases[] = {
        {L"posx", 4, {5, 0, 0}},   {L"roty", 90, {0, 0, -1}},  // X turns to -Z about Y
        {L"rotz", 90, {0, 1, 0}},                              // X turns to +Y about Z
        {L"sclx", 2, {2, 0, 0}},   {L"sclx", -1, {-1, 0, 0}},  // negative scaling
        {L"nposy", 3, {1, 3, 0}},                              // parent neutral
        {L"nrotz", 90, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << CString(c.param).GetAsciiString() << "=" << c.value);
        // A scene of its own for each case keeps the previous case's parent value out of this one
        // and leaves the names P and C free.
        Host::NewScene();
        X3DObject parent = Root().AddNull(L"P");
        X3DObject child = parent.AddNull(L"C");
        Put(child, L"posx", 1);
        Put(parent, c.param, c.value);
        ExpectPos(Global(child), c.expect[0], c.expect[1], c.expect[2]);
    }
}

// Traced through: local (1,0,0) turned by nrotz 90 becomes (0,1,0), nposx 5 moves it to (5,1,0),
// and the parent's posy 10 gives (5,11,0). Applying the neutral pose before the local, or after
// the parent, would give another point.
TEST_F(SceneTest, NeutralPoseSitsBetweenLocalAndParent) {
    X3DObject p = Root().AddNull(L"P");
    X3DObject c = p.AddNull(L"C");
    Put(p, L"posy", 10);
    Put(c, L"posx", 1);
    Put(c, L"nposx", 5);
    Put(c, L"nrotz", 90);
    // local (1,0,0) turned by the neutral's 90 about Z, plus its offset, plus the parent.
    ExpectPos(Global(c), 5, 11, 0);
    // Putting a global gives it back, and the children keep their locals.
    X3DObject g = c.AddNull(L"G");
    Put(g, L"posz", 2);
    CTransformation want;
    want.SetTranslationFromValues(3, 4, 5);
    want.SetRotationFromXYZAnglesValues(0.3, -0.2, 0.5);
    want.SetScalingFromValues(2, 2, 2);
    // Putting a global has to solve for the local through both the parent's global and the
    // object's own neutral pose. The neutral here has an offset and a turn, so a solution that
    // left it out would not read back as the transformation that was put.
    c.GetKinematics().GetGlobal().PutTransform(want);
    EXPECT_TRUE(Global(c).Equals(want, 1e-9));
    EXPECT_NEAR(g.GetKinematics().GetLocal().GetParameterValue(L"posz"), 2.0, 1e-12);
    // The grandchild kept its local (0,0,2), so its global is that point carried by the new
    // transformation: doubled to (0,0,4), turned, then moved by (3,4,5).
    ExpectPos(Global(g), CVector3(0, 0, 2).MulByTransformationInPlace(want).GetX(),
              CVector3(0, 0, 2).MulByTransformationInPlace(want).GetY(),
              CVector3(0, 0, 2).MulByTransformationInPlace(want).GetZ());
}

TEST_F(SceneTest, RotationOrderAndDegreesRoundTrip) {
    X3DObject o = Root().AddNull(L"O");
    KinematicState local = o.GetKinematics().GetLocal();
    // The order must be in place before the transformation is put, because the put splits the
    // rotation into angles by the state's own order. Under another order the same rotation would
    // give other angles than the ones checked below.
    local.PutParameterValue(L"rotorder", 4);  // ZXY
    CTransformation t;
    t.SetRotationFromXYZAnglesValues(0.4, 0.2, -0.7, MATH::kvZXY);
    local.PutTransform(t);
    // Transformations take radians and the rotation parameters hold degrees, so 0.4 comes back as
    // about 22.92 and -0.7 as about -40.11.
    EXPECT_NEAR(local.GetParameterValue(L"rotx"), 0.4 * 180 / kPi, 1e-9);
    EXPECT_NEAR(local.GetParameterValue(L"rotz"), -0.7 * 180 / kPi, 1e-9);
    EXPECT_TRUE(local.GetTransform().Equals(t, 1e-9));
    EXPECT_EQ(static_cast<int32_t>(local.GetParameterValue(L"rotorder")), 4);
    local.PutParameterValue(L"rotorder", 9);  // clamped to the last order
    EXPECT_EQ(static_cast<int32_t>(local.GetParameterValue(L"rotorder")), 5);
}

TEST_F(SceneTest, PutTransformRefusesWhatIsNotFinite) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    X3DObject parent = Root().AddNull(L"P");
    // This far-off parent makes a finite global impossible to reach: a global x of 1e308 needs a
    // local of 1e308 + 1e308 = 2e308, above the largest double of about 1.8e308. The check
    // therefore has to look at the solved local too, not only at the transformation passed in.
    Put(parent, L"posx", -1e308);
    X3DObject o = parent.AddNull(L"O");
    Put(o, L"posy", 2);
    Put(o, L"rotz", 30);
    // An animated slot too: a refused put must not leave pending values.
    o.GetKinematics().GetLocal().GetParameter(L"rotx").AddFCurve().AddKey(CTime(1), CValue(5.0));
    struct Case {
        const char* what;
        bool global;
        CTransformation t;
    } cases[] = {
        {"NaN translation", false, CTransformation().SetTranslationFromValues(nan, 0, 0)},
        {"infinite scaling", false, CTransformation().SetScalingFromValues(1, inf, 1)},
        {"NaN rotation", true, CTransformation().SetRotationFromXYZAnglesValues(0, nan, 0)},
        {"global NaN", true, CTransformation().SetTranslationFromValues(0, 0, nan)},
        // Finite, but its local (1e308 less the parent's -1e308) overflows.
        {"local overflows", true, CTransformation().SetTranslationFromValues(1e308, 0, 0)},
    };
    Kinematics k = o.GetKinematics();
    // Taken once before the loop, so each refused put is compared with the untouched start. A
    // small change left by one case would also fail the cases after it.
    const CTransformation before = k.GetLocal().GetTransform();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KinematicState st = c.global ? k.GetGlobal() : k.GetLocal();
        EXPECT_EQ(st.PutTransform(c.t), CStatus::InvalidArgument);
        // The local is checked even when the global was put, since a put global ends up in the
        // local's values.
        EXPECT_TRUE(k.GetLocal().GetTransform().Equals(before, 1e-12));
    }
    // A valid put after all the refusals must still go through, also on rotx, which has a curve.
    CTransformation fine;
    fine.SetTranslationFromValues(1, 2, 3);
    EXPECT_TRUE(k.GetLocal().PutTransform(fine).Succeeded());
    ExpectPos(k.GetLocal().GetTransform(), 1, 2, 3);
}

// A space, a dot and a letter outside ASCII each become one underscore, so the last case gives
// "_n_". An empty name falls back to "null", and a taken name gets the first free number, counted
// from 1.
TEST_F(SceneTest, NamesAreSanitisedAndUniqueInTheirModel) {
    Model m = Root().AddModel(L"Rig");
    struct Case {
        const wchar_t* asked;
        const wchar_t* got;
    } cases[] = {
        {L"Hips", L"Hips"}, {L"Hips", L"Hips1"}, {L"Hips", L"Hips2"}, {L"left arm.01", L"left_arm_01"},
        {L"", L"null"},     {L"", L"null1"},     {L"Ünï", L"_n_"},
    };
    X3DObject under = m.AddNull(L"Group");
    int i = 0;
    for (const Case& c : cases) {
        // Alternate parents: uniqueness spans the whole model.
        X3DObject o = (i++ % 2 ? under : X3DObject(m)).AddNull(c.asked);
        EXPECT_EQ(o.GetName(), CString(c.got));
    }
    // Another model has its own names; the root's objects have bare full names.
    Model other = Root().AddModel(L"Rig");
    // A model's own name belongs to the namespace around it, here the root's, so the second "Rig"
    // is numbered. The names inside it start afresh, which is why "Hips" is free there.
    EXPECT_EQ(other.GetName(), CString(L"Rig1"));
    EXPECT_EQ(other.AddNull(L"Hips").GetName(), CString(L"Hips"));
    EXPECT_EQ(Root().AddModel().GetName(), CString(L"Model"));
    EXPECT_EQ(Root().AddNull(L"Top").GetFullName(), CString(L"Top"));
    Model inner = m.AddModel(L"Inner");
    // A full name strings together the models around an object. Objects under the root get no
    // prefix, which is why "Top" stands alone.
    EXPECT_EQ(inner.AddNull(L"X").GetFullName(), CString(L"Rig.Inner.X"));
    EXPECT_EQ(m.GetType(), CString(L"#model"));
    // A model answers both to its own class and to the general object class, so code that handles
    // objects takes models too.
    EXPECT_TRUE(m.IsA(kvModelID) && m.IsA(kvX3DObjectID));
    EXPECT_EQ(Root().GetName(), CString(L"Scene_Root"));
    EXPECT_FALSE(CRef(Root().GetParent()).IsValid());
}

TEST_F(SceneTest, SceneRootNameIsTakenAmongTheRootsObjects) {
    // A root object named "Scene_Root" would have the root's own full name.
    X3DObject first = Root().AddNull(L"Scene_Root");
    X3DObject second = Root().AddModel(L"Scene_Root");
    // The root itself counts as holder of the plain name, so the very first object that asks for
    // it already gets the number 1. Otherwise the path "Scene_Root" could mean two things.
    EXPECT_EQ(first.GetName(), CString(L"Scene_Root1"));
    EXPECT_EQ(second.GetName(), CString(L"Scene_Root2"));
    CRef r;
    r.Set(L"Scene_Root1");
    EXPECT_EQ(r, first.GetRef());
    r.Set(L"Scene_Root");
    EXPECT_EQ(r, Root().GetRef());
    // Renaming and re-parenting follow the same rule; a model's own objects
    // may use the name, since their full names start with the model's.
    X3DObject renamed = Root().AddNull(L"Other");
    ASSERT_TRUE(renamed.PutName(L"Scene_Root").Succeeded());
    // Numbers 1 and 2 are held by the two objects above, so the rename ends at 3.
    EXPECT_EQ(renamed.GetName(), CString(L"Scene_Root3"));
    Model m = Root().AddModel(L"M");
    X3DObject inside = m.AddNull(L"Scene_Root");
    EXPECT_EQ(inside.GetFullName(), CString(L"M.Scene_Root"));
    r.Set(L"M.Scene_Root");
    EXPECT_EQ(r, inside.GetRef());
    // Moving the object out of M puts it under the root's rule. There the plain name and the
    // numbers 1 to 3 are taken, so it becomes "Scene_Root4".
    ASSERT_TRUE(Root().AddChild(inside).Succeeded());
    EXPECT_EQ(inside.GetName(), CString(L"Scene_Root4"));
}

// The order is each object before its children and siblings in the order they were added, so A1a
// comes before A2. Code that relies on a parent being listed before its children needs this.
TEST_F(SceneTest, FindChildrenListsItselfThenDepthFirst) {
    Model m = Root().AddModel(L"M");
    X3DObject a = m.AddNull(L"A");
    a.AddNull(L"A1").AddNull(L"A1a");
    a.AddNull(L"A2");
    m.AddPrimitive(L"Cube", L"B");
    CRefArray all = m.FindChildren();
    std::vector<std::wstring> names;
    for (auto& r : all)
        names.push_back(X3DObject(r).GetName().Wide());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"M", L"A", L"A1", L"A1a", L"A2", L"B"}));
    // Without recursion the list is the object itself and its direct children: M, A and B, hence
    // 3.
    EXPECT_EQ(m.FindChildren(L"", L"", CStringArray(), false).GetCount(), 3);
    // The type is matched in lower case although the primitive was asked for as "Cube".
    EXPECT_EQ(m.FindChildren(L"", L"cube").GetCount(), 1);
    EXPECT_EQ(m.FindChild(L"A2").GetFullName(), CString(L"M.A2"));
    EXPECT_FALSE(m.FindChild(L"Nope").IsValid());
    CStringArray meshes;
    meshes.Add(kvMeshFamily);
    EXPECT_EQ(m.FindChildren(L"", L"", meshes).GetCount(), 1);
    EXPECT_EQ(Root().GetModels().GetCount(), 1);
}

TEST_F(SceneTest, ReparentingKeepsTheGlobal) {
    X3DObject a = Root().AddNull(L"A");
    X3DObject b = Root().AddNull(L"B");
    Put(a, L"posx", 3);
    Put(a, L"rotz", 45);
    Put(b, L"posy", -2);
    // All three axes get the same factor, so the child's new local can take it up as a plain scale
    // of one half.
    for (const wchar_t* s : {L"sclx", L"scly", L"sclz"})
        Put(b, s, 2);
    X3DObject c = a.AddNull(L"C");
    Put(c, L"posx", 1);
    // The child's global is about (3.707, 0.707, 0). Under b, at y -2 and scaled by 2, its local
    // position must become about (1.854, 1.354, 0) for the global to stay the same.
    const CTransformation before = Global(c);
    ASSERT_TRUE(b.AddChild(c).Succeeded());
    EXPECT_EQ(X3DObject(c.GetParent()), b);
    EXPECT_TRUE(Global(c).Equals(before, 1e-9));
    // After the move c is a child of b, so putting b below c would close a ring that no walk up
    // the parents could leave.
    EXPECT_FALSE(c.AddChild(b).Succeeded());  // no loops
}

TEST_F(SceneTest, PathsResolveLiterally) {
    Model rig = Root().AddModel(L"RigB");
    X3DObject hips = rig.AddNull(L"Hips");
    CustomProperty cp = hips.AddCustomProperty(L"Prop");
    Parameter p;
    cp.AddParameter(L"Param", CValue::kvDouble, kvPersistable, L"", L"", 1.5, p);
    // A path must name an object from its outermost model down. "Hips" alone fails although such
    // an object exists, a star is not a wildcard, and a step past a parameter fails instead of
    // stopping at the parameter.
    struct Case {
        const wchar_t* path;
        bool valid;
    } cases[] = {
        {L"RigB", true},
        {L"RigB.Hips", true},
        {L"RigB.Hips.kine.local", true},
        {L"RigB.Hips.kine.global.posx", true},
        {L"RigB.Hips.Prop.Param", true},
        {L"PlayControl.Current", true},
        {L"RigB.*", false},
        {L"Hips", false},
        {L"RigB.Hips.kine.global.nope", false},
        {L"", false},
        {L"RigB.Hips.Prop.Param.more", false},
    };
    for (const Case& c : cases) {
        CRef r;
        r.Set(c.path);
        EXPECT_EQ(r.IsValid(), c.valid) << CString(c.path).GetAsciiString();
        if (c.valid) {
            // A path that resolves must read back as the same text, so that a reference stored as
            // text finds its object again.
            EXPECT_EQ(r.GetAsText(), CString(c.path));
        }
    }
    CRef r;
    r.Set(L"RigB.Hips.Prop.Param");
    EXPECT_EQ(static_cast<double>(Parameter(r).GetValue()), 1.5);
}

TEST_F(SceneTest, DeletionInvalidatesHandlesBelow) {
    Model m = Root().AddModel(L"M");
    X3DObject a = m.AddNull(L"A");
    X3DObject b = a.AddNull(L"B");
    CustomProperty cp = b.AddCustomProperty(L"P");
    Parameter p;
    cp.AddParameter(L"x", CValue::kvInt4, kvPersistable, L"", L"", 3, p);
    KinematicState g = b.GetKinematics().GetGlobal();
    // Deleting one object has to reach everything below it: the child, that child's property and
    // parameter, and its kinematic state. The handles were taken beforehand and are not fetched
    // again, so they show what a caller still holding them would see.
    ASSERT_TRUE(scene::Delete(a));
    // The root cannot be deleted; the call reports failure.
    EXPECT_FALSE(scene::Delete(Root()));
    for (const CBase* h : std::initializer_list<const CBase*>{&a, &b, &cp, &p, &g})
        EXPECT_FALSE(h->IsValid());
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetChildren().GetCount(), 0);
    // Every call on a dead handle answers empty.
    EXPECT_TRUE(g.GetTransform().Equals(CTransformation()));
    EXPECT_TRUE(p.GetValue().IsEmpty());
    EXPECT_EQ(b.GetFullName(), CString());
    EXPECT_EQ(b.FindChildren().GetCount(), 0);
    EXPECT_FALSE(b.AddNull(L"x").IsValid());
    EXPECT_FALSE(X3DObject().GetKinematics().IsValid());
    EXPECT_FALSE(Model(b.GetRef()).IsValid());
    EXPECT_FALSE(X3DObject(cp.GetRef()).IsValid());  // wrong class
}

TEST_F(SceneTest, ParametersClampAndConvert) {
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter d, i, taken;
    // The value 5 comes first, then the hard range 0 to 10, then the suggested range 2 to 8. Only
    // the hard range clamps: putting 15 gives 10, not 8.
    ASSERT_TRUE(cp.AddParameter(L"d", CValue::kvDouble, kvPersistable | kvAnimatable, L"D", L"desc", 5.0, 0.0, 10.0,
                                2.0, 8.0, d)
                    .Succeeded());
    cp.AddParameter(L"i", CValue::kvInt4, kvPersistable, L"", L"", 1, -3, 3, CValue(), CValue(), i);
    // A second parameter of the same name is refused, and the handle passed in stays invalid
    // instead of pointing at the existing one.
    EXPECT_FALSE(cp.AddParameter(L"d", CValue::kvDouble, 0, L"", L"", 1.0, taken).Succeeded());
    EXPECT_FALSE(taken.IsValid());
    // The order of the rows matters: the last put on d is the text "4.25", and that is the value
    // the refused text after the loop must leave in place.
    struct Case {
        Parameter* p;
        CValue put;
        double got;
    } cases[] = {
        {&d, -5.0, 0.0}, {&d, 15.0, 10.0}, {&d, 7.5, 7.5},        {&d, CValue(L"4.25"), 4.25},
        {&i, 9, 3},      {&i, -9, -3},     {&i, CValue(L"2"), 2},
    };
    for (const Case& c : cases) {
        c.p->PutValue(c.put);
        EXPECT_EQ(static_cast<double>(c.p->GetValue()), c.got) << c.put.GetAsText().GetAsciiString();
    }
    EXPECT_FALSE(d.PutValue(CValue(L"not a number")).Succeeded());
    EXPECT_EQ(static_cast<double>(d.GetValue()), 4.25);
    EXPECT_EQ(d.GetValueType(), CValue::kvDouble);
    EXPECT_EQ(static_cast<double>(d.GetSuggestedMax()), 8.0);
    EXPECT_EQ(d.GetDescription(), CString(L"desc"));
    EXPECT_TRUE(cp.GetParameterValue(L"missing").IsEmpty());
}

TEST_F(SceneTest, PendingValueHoldsForTheCurrentFrame) {
    X3DObject o = Root().AddNull(L"O");
    Parameter px = o.GetKinematics().GetLocal().GetParameter(L"posx");
    FCurve c = px.AddFCurve();
    // These two keys make the value equal the frame less 1, so frame 6 reads 5 and frame 7 reads
    // 6. The expectations below rest on that line.
    c.AddKey(1.0, 0.0, kvLinearKeyInterpolation);
    c.AddKey(11.0, 10.0, kvLinearKeyInterpolation);
    Host::SetFrame(6);
    EXPECT_DOUBLE_EQ(px.GetValue(), 5.0);
    // Putting a value on an animated parameter sets no key. It overrides the curve at the current
    // frame only, and the object's global sees it as well.
    px.PutValue(42.0);
    EXPECT_DOUBLE_EQ(px.GetValue(), 42.0);
    EXPECT_DOUBLE_EQ(Global(o).GetTranslation().GetX(), 42.0);
    EXPECT_DOUBLE_EQ(px.GetValue(7.0), 6.0);  // another frame reads the curve
    Host::SetFrame(7);
    Host::SetFrame(6);
    EXPECT_DOUBLE_EQ(px.GetValue(), 5.0);  // gone once the frame changed
    px.PutValue(42.0);
    // The new key (3, 2) lies on the line the curve already follows, so the curve still gives 5 at
    // frame 6. What changes the answer from 42 back to 5 is the pending value being dropped.
    c.AddKey(3.0, 2.0);  // setting a key ends it too
    EXPECT_DOUBLE_EQ(px.GetValue(), 5.0);
    EXPECT_EQ(CRef(px.GetSource()).GetClassID(), kvFCurveID);
    EXPECT_TRUE(px.IsAnimated(kvFCurveSource));
    EXPECT_EQ(o.GetAnimatedParameters(kvFCurveSource).GetCount(), 1);
}

TEST_F(SceneTest, CurvesEvaluateAndKeepKeysSorted) {
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter p;
    cp.AddParameter(L"v", CValue::kvDouble, kvAnimatable | kvPersistable, L"", L"", 0.0, p);
    FCurve c = p.AddFCurve(kvStandardFCurve);
    ASSERT_TRUE(c.IsValid());
    // Keys go in out of order on purpose, since the curve has to sort them. A key's interpolation
    // rules the stretch after it: the constant key at 10 holds 1 up to 20, so frame 15 reads 1 and
    // not 2.
    c.AddKey(10.0, 1.0, kvConstantKeyInterpolation);
    c.AddKey(0.0, 0.0, kvLinearKeyInterpolation);
    c.AddKey(20.0, 3.0);  // cubic, automatic tangents
    c.AddKey(30.0, 5.0);
    // Outside the keys the curve holds its end values, so -5 reads the first key's 0 and 40 reads
    // the last key's 5. Frame 5 lies on the linear stretch, halfway from 0 to 1.
    struct Case {
        double at, want;
    } cases[] = {{-5, 0}, {0, 0}, {5, 0.5}, {10, 1}, {15, 1}, {20, 3}, {25, 4}, {40, 5}};
    for (const Case& k : cases)
        EXPECT_NEAR(c.EvalAt(k.at), k.want, 1e-9) << k.at;
    // Cubic between 20 and 30 on a straight line through 10..30 stays on it.
    EXPECT_NEAR(c.EvalAt(22.5), 3.5, 1e-6);
    EXPECT_EQ(c.GetNumKeys(), 4);
    // Only the keys at 10 and 20 lie between 5 and 25.
    EXPECT_EQ(c.GetNumKeys(5.0, 25.0), 2);
    EXPECT_EQ(c.GetKeyIndex(10.4), 1);  // default tolerance: half a frame
    EXPECT_EQ(c.GetKeyIndex(10.6), -1);
    EXPECT_EQ(c.GetKeyIndex(10.6, 1.0), 1);
    EXPECT_FALSE(c.KeyExists(12.0));
    // The handle stays with its key while the curve sorts itself again: moved from 0 to 25 the key
    // lands between 20 and 30, and its index goes from 0 to 2.
    FCurveKey k = c.GetKeyAtIndex(0);
    k.PutTime(25.0);
    EXPECT_EQ(k.GetIndex(), 2);
    std::vector<double> times;
    for (int32_t i = 0; i < c.GetNumKeys(); ++i)
        times.push_back(c.GetKeyAtIndex(i).GetTime());
    EXPECT_EQ(times, (std::vector<double>{10, 20, 25, 30}));
    k.PutLeftTanX(-3.0);
    EXPECT_DOUBLE_EQ(k.GetLeftTanX(), -3.0);
    c.RemoveKeys();
    EXPECT_EQ(c.GetNumKeys(), 0);
    // The flat list is read as pairs of time and value, here (1, 2) and (3, 4). With linear
    // interpolation frame 2 then reads 3.
    CValueArray tv{CValue(1.0), CValue(2.0), CValue(3.0), CValue(4.0)};
    ASSERT_TRUE(c.SetKeys(tv).Succeeded());
    c.PutInterpolation(kvLinearInterpolation);
    EXPECT_NEAR(c.EvalAt(2.0), 3.0, 1e-12);
    EXPECT_FALSE(c.SetKeys(CValueArray{CValue(1.0)}, CValueArray()).Succeeded());
    EXPECT_EQ(CRef(c.GetParent()), p.GetRef());
}

TEST_F(SceneTest, KeyEditsKeepTimesUniqueAndValuesFinite) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter p;
    cp.AddParameter(L"v", CValue::kvDouble, kvAnimatable | kvPersistable, L"", L"", 0.0, p);
    FCurve c = p.AddFCurve(kvStandardFCurve);
    struct Case {
        const char* what;
        // The handle is passed by value, yet the edit reaches the curve, because the handle refers
        // to the key instead of holding a copy of it.
        std::function<CStatus(FCurveKey)> edit;  // on the key at 0
        bool ok;
        std::vector<double> times, values;
    } cases[] = {
        {"onto another key", [](FCurveKey k) { return k.PutTime(10.0); }, false, {0, 10, 20}, {0, 1, 2}},
        {"onto the last key", [](FCurveKey k) { return k.PutTime(20.0); }, false, {0, 10, 20}, {0, 1, 2}},
        {"onto itself", [](FCurveKey k) { return k.PutTime(0.0); }, true, {0, 10, 20}, {0, 1, 2}},
        {"NaN time", [&](FCurveKey k) { return k.PutTime(nan); }, false, {0, 10, 20}, {0, 1, 2}},
        {"infinite time", [&](FCurveKey k) { return k.PutTime(-inf); }, false, {0, 10, 20}, {0, 1, 2}},
        {"between keys", [](FCurveKey k) { return k.PutTime(15.0); }, true, {10, 15, 20}, {1, 0, 2}},
        {"NaN value", [&](FCurveKey k) { return k.PutValue(nan); }, false, {0, 10, 20}, {0, 1, 2}},
        {"infinite value", [&](FCurveKey k) { return k.PutValue(inf); }, false, {0, 10, 20}, {0, 1, 2}},
        {"finite value", [](FCurveKey k) { return k.PutValue(-4.5); }, true, {0, 10, 20}, {-4.5, 1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The three keys are set again for each case, so an edit that succeeded cannot reach the
        // next one.
        ASSERT_TRUE(c.SetKeys(CValueArray{0.0, 0.0, 10.0, 1.0, 20.0, 2.0}).Succeeded());
        EXPECT_EQ(k.edit(c.GetKeyAtIndex(0)).Succeeded(), k.ok);
        std::vector<double> times, values;
        for (int32_t i = 0; i < c.GetNumKeys(); ++i) {
            times.push_back(c.GetKeyAtIndex(i).GetTime());
            values.push_back(static_cast<double>(c.GetKeyAtIndex(i).GetValue()));
        }
        EXPECT_EQ(times, k.times);
        EXPECT_EQ(values, k.values);
        // Reading the parameter between the first keys shows that a refused number has not got
        // into evaluation, where a NaN would spread to whatever reads it.
        EXPECT_TRUE(std::isfinite(static_cast<double>(p.GetValue(5.0))));
    }
}

TEST_F(SceneTest, SetKeysKeepsTheLaterKeyAtATime) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter p;
    cp.AddParameter(L"v", CValue::kvDouble, kvAnimatable | kvPersistable, L"", L"", 0.0, p);
    FCurve c = p.AddFCurve(kvStandardFCurve);
    struct Case {
        const char* what;
        CValueArray timesAndValues;
        bool ok;
        std::vector<double> times, values;  // after; a refusal keeps keys at 1 and 2
    } cases[] = {
        {"distinct", {3.0, 30.0, 1.0, 10.0}, true, {1, 3}, {10, 30}},
        {"a time twice", {0.0, 1.0, 5.0, 2.0, 0.0, 3.0}, true, {0, 5}, {3, 2}},
        {"a time thrice", {5.0, 1.0, 5.0, 2.0, 5.0, 3.0}, true, {5}, {3}},
        {"NaN time", {0.0, 1.0, nan, 2.0}, false, {1, 2}, {7, 8}},
        {"infinite time", {inf, 1.0}, false, {1, 2}, {7, 8}},
        {"NaN value", {0.0, nan}, false, {1, 2}, {7, 8}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.SetKeys(CValueArray{1.0, 7.0, 2.0, 8.0}).Succeeded());
        // Setting keys is all or nothing. In the first NaN case the pair (0,1) is good, yet it
        // must not get in: the curve keeps its earlier keys at 1 and 2 with the values 7 and 8.
        EXPECT_EQ(c.SetKeys(k.timesAndValues).Succeeded(), k.ok);
        std::vector<double> times, values;
        for (int32_t i = 0; i < c.GetNumKeys(); ++i) {
            times.push_back(c.GetKeyAtIndex(i).GetTime());
            values.push_back(static_cast<double>(c.GetKeyAtIndex(i).GetValue()));
        }
        EXPECT_EQ(times, k.times);
        EXPECT_EQ(values, k.values);
    }
}

TEST_F(SceneTest, BlobGivesTheHostsOwnBytes) {
    UserDataBlob blob(Root().AddNull(L"N").AddProperty(L"UserDataBlob", false, L"Data"));
    ASSERT_TRUE(blob.IsValid());
    EXPECT_TRUE(blob.IsEmpty());
    const unsigned char in[4] = {1, 2, 3, 4};
    blob.PutValue(in, 4);
    const unsigned char* a = nullptr;
    uint32_t n = 0;
    blob.GetValue(a, n);
    ASSERT_EQ(n, 4u);
    // Putting copies the bytes, so the caller's buffer may go away afterwards.
    EXPECT_NE(a, in);
    const_cast<unsigned char*>(a)[2] = 9;  // writes through the view stay
    const unsigned char* b = nullptr;
    blob.GetValue(b, n);
    // With no put in between, a second read gives the same address, so GetValue hands out the
    // stored bytes themselves and not a copy per call.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b[2], 9);
    blob.Clear();
    blob.GetValue(b, n);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(n, 0u);
    // A null pointer with a size above zero is refused, since there would be nothing to copy from.
    EXPECT_FALSE(blob.PutValue(nullptr, 3).Succeeded());
}

TEST_F(SceneTest, GridHoldsRowMajorCells) {
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter gp = cp.AddGridParameter(L"Table");
    // The parameter's value is a reference to the grid, so this handle and the one GetGridData
    // finds by name are the same object.
    GridData g(CRef(gp.GetValue()));
    ASSERT_TRUE(g.IsValid());
    g.PutColumnCount(2);
    g.PutColumnLabel(1, L"Value");
    // Five values in two columns make three rows: (a, 1), (b, 2) and (c, empty). The short last
    // row is filled up with an empty cell, and a read outside the grid answers empty as well.
    g.PutData(CValueArray{CValue(L"a"), CValue(1), CValue(L"b"), CValue(2), CValue(L"c")});
    EXPECT_EQ(g.GetRowCount(), 3);
    EXPECT_EQ(g.GetRowValues(1)[1], CValue(2));
    EXPECT_TRUE(g.GetCell(1, 2).IsEmpty());
    EXPECT_TRUE(g.GetCell(5, 5).IsEmpty());
    EXPECT_EQ(g.GetColumnLabel(1), CString(L"Value"));
    EXPECT_EQ(cp.GetGridData(L"Table"), g);
}

TEST_F(SceneTest, PrimitivesChainsAndConstraints) {
    Model m = Root().AddModel(L"M");
    X3DObject cube, sphere, curve;
    m.AddGeometry(L"Cube", L"MeshSurface", L"", cube);
    m.AddPrimitive(L"Sphere", L"Ball", sphere);
    cube.PutParameterValue(L"length", 2.0);
    EXPECT_DOUBLE_EQ(cube.GetParameterValue(L"length"), 2.0);
    EXPECT_DOUBLE_EQ(sphere.GetParameterValue(L"radius"), 4.0);
    // Asked for without a name, the object takes its name from its kind, in lower case.
    EXPECT_EQ(cube.GetName(), CString(L"cube"));
    MATH::CVector4Array pts;
    pts.Add(MATH::CVector4(0, 0, 0, 1));
    pts.Add(MATH::CVector4(1, 2, 3, 1));
    ASSERT_TRUE(m.AddNurbsCurve(pts, CDoubleArray{0, 1}, false, 1, 1, 0, L"Line", curve).Succeeded());
    EXPECT_EQ(curve.GetType(), CString(L"crvlist"));
    EXPECT_EQ(curve.GetCurvePoints().GetCount(), 2);
    X3DObject root = m.AddChainRoot(L"Root");
    X3DObject bone = root.AddChainBone(L"Bone");
    X3DObject eff = bone.AddChainEffector(L"Eff");
    EXPECT_EQ(bone.GetClassID(), kvChainBoneID);
    // The bone finds the effector that was added below it; nothing links the two by hand.
    EXPECT_EQ(ChainBone(bone).GetEffector(), ChainEffector(eff.GetRef()));
    Joint j = ChainBone(bone).GetJoint();
    j.PutUpVectorReference(sphere);
    EXPECT_EQ(j.GetUpVectorReference(), sphere);
    Constraint c = bone.GetKinematics().AddConstraint(L"Position Cns", CRefArray{cube.GetRef()});
    EXPECT_EQ(bone.GetKinematics().GetConstraints().GetCount(), 1);
    EXPECT_EQ(c.GetConstraining()[0], cube.GetRef());
    // A constraint keeps the space in its name, unlike an object, where it would become an
    // underscore.
    EXPECT_EQ(c.GetName(), CString(L"Position Cns"));
}

TEST_F(SceneTest, DirectFieldWritesTakeEffectAfterGraphChanged) {
    // How scene files restore objects: fields first, then one notice.
    X3DObject o = Root().AddNull(L"O");
    // Without this read there would be no cached global that could go stale, and the test would
    // prove nothing.
    Global(o);  // builds the caches
    auto* item = detail::LiveAs<scene::ObjectItem>(o.GetRef());
    // Writing the field directly goes past the parameter setters, so nothing tells the engine
    // about it. The notice that follows is what makes the next read use the new value.
    item->kv[scene::kPosY] = 4.0;
    scene::GraphChanged();
    ExpectPos(Global(o), 0, 4, 0);
}

TEST_F(SceneTest, NamesStayUniqueThroughDeletionRenamingAndReparenting) {
    Model m = Root().AddModel(L"Rig");
    std::vector<X3DObject> j;
    for (int i = 0; i < 5; ++i)
        j.push_back(m.AddNull(L"J"));
    // The first object is plain "J" and numbering starts at 1, so the fifth one is "J4".
    EXPECT_EQ(j[4].GetName(), CString(L"J4"));
    // A deleted name is the first free one again.
    ASSERT_TRUE(scene::Delete(j[2]));
    EXPECT_EQ(m.AddNull(L"J").GetName(), CString(L"J2"));
    // "J2" has just been handed out again and 3 and 4 are still held, so the search goes on to 5.
    EXPECT_EQ(m.AddNull(L"J").GetName(), CString(L"J5"));
    // So is a name let go by a rename, and a rename to a taken name keeps
    // the object's own suffix when that is the first free one.
    ASSERT_TRUE(j[3].PutName(L"K").Succeeded());
    EXPECT_EQ(m.AddNull(L"J").GetName(), CString(L"J3"));
    // The plain name belongs to j[0]. The object's own "J1" counts as free during its rename, so
    // it gets that back and not a higher number.
    ASSERT_TRUE(j[1].PutName(L"J").Succeeded());
    EXPECT_EQ(j[1].GetName(), CString(L"J1"));
    CRef r;
    EXPECT_EQ((r.Set(L"Rig.K"), r), j[3].GetRef());
    // Paths find objects below other objects, and nested models keep names
    // of their own.
    X3DObject deep = j[0].AddNull(L"Deep");
    // The path leaves out j[0], which lies between: only models add a step to an object's full
    // name.
    EXPECT_EQ((r.Set(L"Rig.Deep"), r), deep.GetRef());
    Model inner = m.AddModel(L"Inner");
    EXPECT_EQ(inner.AddNull(L"J").GetName(), CString(L"J"));
    EXPECT_EQ(m.AddNull(L"Inner").GetName(), CString(L"Inner1"));
    // A branch moved to another model takes its names along.
    Model other = Root().AddModel(L"Other");
    X3DObject taken = other.AddNull(L"Deep");
    // Only the moved object is checked against the new names; what hangs below it comes along
    // unchanged. Two objects are then called "Other.Deep", and the path finds the one that was
    // there first.
    ASSERT_TRUE(other.AddChild(j[0]).Succeeded());
    EXPECT_EQ(j[0].GetFullName(), CString(L"Other.J"));
    EXPECT_EQ(deep.GetFullName(), CString(L"Other.Deep"));  // children keep their names
    EXPECT_EQ((r.Set(L"Other.Deep"), r), taken.GetRef());
    // Both names of the moved branch must leave the old model's index, the child's as well as that
    // of the object itself.
    EXPECT_EQ(m.AddNull(L"J").GetName(), CString(L"J"));
    EXPECT_EQ(m.AddNull(L"Deep").GetName(), CString(L"Deep"));
}

// Deleting objects hands their names back without rebuilding the name
// index: two models get the same adds and deletions, one of them with its
// index made again from its objects before every add, and every name given
// must agree.
TEST_F(SceneTest, DeletedNamesAreFreeAgainAsAfterARebuild) {
    Model kept = Root().AddModel(L"Kept");
    Model rebuilt = Root().AddModel(L"Rebuilt");
    std::vector<X3DObject> a{kept}, b{rebuilt};
    // Wanted names whose suffixes overlap: "J" numbered "J57" is also "J5"
    // numbered 7; "J0" numbered 5 is "J05", never "J" numbered "05".
    const wchar_t* wanted[] = {L"J", L"J5", L"J0", L"K"};
    // A fixed seed gives the same adds and deletions on each run, so a failing step can be run
    // again.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        // The low bits of such a generator repeat after very short runs, so the lowest eight are
        // dropped before the remainder is taken.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const uint32_t pick = next(static_cast<uint32_t>(a.size()));
        // Place 0 is the model itself and must outlive the loop, so it is not deleted. The draw
        // for a deletion comes first and is always used up, and about one step in three asks for
        // one.
        if (next(3) == 0 && pick > 0) {
            // Deleting a branch takes the names below it too.
            ASSERT_EQ(a[pick].IsValid(), b[pick].IsValid());
            if (a[pick].IsValid()) {
                ASSERT_TRUE(scene::Delete(a[pick]));
                ASSERT_TRUE(scene::Delete(b[pick]));
            }
            continue;
        }
        // A pick that was deleted earlier falls back to the model, so the step still adds an
        // object. Both sides fall back together, because their handles live and die alike.
        X3DObject pa = a[pick].IsValid() ? a[pick] : kept;
        X3DObject pb = b[pick].IsValid() ? b[pick] : rebuilt;
        const wchar_t* name = wanted[next(4)];
        X3DObject na = pa.AddNull(name);
        // Dropping the index right before the add forces this model to build it from its objects,
        // while the other model goes on with the one it kept up to date. The cast relies on the
        // item being an object's, which a model's is.
        static_cast<scene::ObjectItem*>(rebuilt.GetRef().Item().get())->names.reset();
        X3DObject nb = pb.AddNull(name);
        ASSERT_EQ(na.GetName(), nb.GetName());
        // Both lists must grow together, since one index picks the matching objects in each.
        a.push_back(na);
        b.push_back(nb);
    }
    // A nested model's own names stay with it; its name is its parent's.
    Model inner = kept.AddModel(L"Inner");
    inner.AddNull(L"X");
    ASSERT_TRUE(scene::Delete(inner));
    EXPECT_EQ(kept.AddNull(L"Inner").GetName(), CString(L"Inner"));
    // "X" lived in the nested model's own index, so it was free here all along; deleting that
    // model must not disturb the outer names.
    EXPECT_EQ(kept.AddNull(L"X").GetName(), CString(L"X"));
}

// Every object has a visibility property second in its list, whenever and
// however the list is first reached (it is made on first use).
TEST_F(SceneTest, EveryObjectListsItsVisibilityPropertySecond) {
    Model m = Root().AddModel(L"Rig");
    auto names = [](const X3DObject& o) {
        std::vector<std::string> out;
        // Asking for the list is itself a first use, so each object's visibility property exists
        // by the time the names are read.
        CRefArray props = o.GetProperties();
        for (int32_t i = 0; i < props.GetCount(); ++i)
            out.push_back(props[i].Item()->name.GetAsciiString());
        return out;
    };
    X3DObject n = m.AddNull(L"N");
    n.AddCustomProperty(L"P");  // added before the list was reached
    EXPECT_EQ(names(n), (std::vector<std::string>{"kine", "visibility", "P"}));
    X3DObject bone = m.AddChainBone(L"B");
    EXPECT_EQ(names(bone), (std::vector<std::string>{"kine", "visibility", "joint"}));
    X3DObject fresh = m.AddNull(L"F");
    CRef r;
    // The path goes straight through the property, with no list asked for beforehand, so resolving
    // a path has to create it as well.
    r.Set(L"Rig.F.visibility.viewvis");
    ASSERT_TRUE(r.IsValid());
    EXPECT_TRUE(static_cast<bool>(Parameter(r).GetValue()));
    X3DObject other = m.AddNull(L"O");
    // The name counts as taken although nothing has reached this object's own visibility property
    // yet. Otherwise the later one would collide with the custom property.
    EXPECT_EQ(other.AddProperty(L"CustomProperty", false, L"visibility").GetName(), CString(L"visibility1"));
    // The scene root is the exception: it has kinematics but no visibility property.
    EXPECT_EQ(names(Root()), (std::vector<std::string>{"kine"}));
    // One deleted before its list was reached has none to reach.
    X3DObject gone = m.AddNull(L"G");
    ASSERT_TRUE(scene::Delete(gone));
    EXPECT_EQ(gone.GetProperties().GetCount(), 0);
    EXPECT_FALSE((r.Set(L"Rig.G.visibility"), r.IsValid()));
}

// Two objects of one namespace may share a name after a re-parenting; when
// the one the paths find goes, they find the other.
TEST_F(SceneTest, DeletingOneOfTwoSharedNamesLeavesTheOther) {
    Model m = Root().AddModel(L"Rig");
    X3DObject first = m.AddNull(L"Deep");
    Model other = Root().AddModel(L"Other");
    X3DObject branch = other.AddNull(L"B");
    X3DObject second = branch.AddNull(L"Deep");
    // Only the branch is checked for its name, so the "Deep" below it arrives beside the model's
    // own "Deep".
    ASSERT_TRUE(m.AddChild(branch).Succeeded());
    ASSERT_EQ(second.GetFullName(), CString(L"Rig.Deep"));
    CRef r;
    EXPECT_EQ((r.Set(L"Rig.Deep"), r), first.GetRef());
    ASSERT_TRUE(scene::Delete(first));
    EXPECT_EQ((r.Set(L"Rig.Deep"), r), second.GetRef());
    // The surviving object still holds the name after the other is gone, so a new one must be
    // numbered. An index that forgot the name with the first deletion would hand it out again.
    EXPECT_EQ(m.AddNull(L"Deep").GetName(), CString(L"Deep1"));
}

TEST_F(SceneTest, KeyHandlesFollowTheirKeysThroughEdits) {
    FCurve c = Root().AddNull(L"N").GetKinematics().GetLocal().GetParameter(L"posx").AddFCurve();
    for (double t : {10.0, 20.0, 30.0, 40.0})
        c.AddKey(CTime(t), CValue(t / 10));
    FCurveKey k20 = c.GetKeyAtIndex(1);
    // The times are now 5, 10, 20, 30, 40, so the handle's key moves from index 1 to 2. A handle
    // that remembered only its index would now read the key at 10.
    c.AddKey(CTime(5), CValue(0.5));   // before it: its index moves on
    c.AddKey(CTime(35), CValue(3.5));  // in between
    EXPECT_EQ(k20.GetIndex(), 2);
    EXPECT_EQ(static_cast<double>(k20.GetValue()), 2.0);
    // Moves across other keys either way keep the keys sorted.
    ASSERT_TRUE(k20.PutTime(CTime(38)).Succeeded());
    // The first key jumps from 5 over 10 and 30 to 33, after the one from 20 moved forward to 38.
    // That leaves the key behind the handle at index 4.
    ASSERT_TRUE(c.GetKeyAtIndex(0).PutTime(CTime(33)).Succeeded());
    EXPECT_FALSE(k20.PutTime(CTime(40)).Succeeded());  // another key is there
    std::vector<double> times;
    for (int32_t i = 0; i < c.GetNumKeys(); ++i)
        times.push_back(c.GetKeyAtIndex(i).GetTime());
    EXPECT_EQ(times, (std::vector<double>{10, 30, 33, 35, 38, 40}));
    EXPECT_EQ(k20.GetIndex(), 4);
    // A key put between two as near replaces the earlier one.
    c.AddKey(CTime(10.5), CValue(9.0), kvDefaultKeyInterpolation, CTime::Now, CTime::Now, CTime::Now, CTime::Now, 0.5);
    // With a tolerance of 0.5 the key put at 10.5 reaches the one at 10 and takes its place, so
    // the count stays at 6 and only the value becomes 9.
    EXPECT_EQ(c.GetNumKeys(), 6);
    EXPECT_EQ(static_cast<double>(c.GetKeyAtIndex(0).GetValue()), 9.0);
    ASSERT_TRUE(c.RemoveKeyAtIndex(0).Succeeded());
    EXPECT_EQ(k20.GetIndex(), 3);
}

// A chain of count nulls below parent, each with an operator on its global
// reading its local, then each global read once; the globals.
std::vector<KinematicState> ConnectedChain(X3DObject parent, int count) {
    // The operator only reports success and writes nothing, so what is measured is connecting and
    // evaluating, not the work of an operator.
    Host::RegisterNativeOperator(L"SceneNop", {nullptr, [](CRef&) { return CStatus(CStatus::OK); }, nullptr});
    std::vector<KinematicState> globals;
    for (int i = 0; i < count; ++i) {
        // The new null becomes the parent of the next one, which makes a single deep chain.
        // Reading the last global then needs all those above it.
        parent = parent.AddNull(L"J");
        CustomOperator op(Factory().CreateObject(L"SceneNop"));
        op.AddOutputPort(parent.GetKinematics().GetGlobal());
        op.AddInputPort(parent.GetKinematics().GetLocal());
        op.Connect();
        globals.push_back(parent.GetKinematics().GetGlobal());
    }
    // The reads come after the whole chain is connected, so building and evaluating do not
    // alternate and any rebuilds caused by building alone stay visible.
    for (auto& g : globals)
        g.GetTransform();
    return globals;
}

TEST_F(SceneTest, BuildingAndConnectingDoNotRebuildTheGraphEach) {
    Model m = Root().AddModel(L"Rig");
    // Reading a global first gets the initial rebuild out of the way before the counter is noted.
    m.GetKinematics().GetGlobal().GetTransform();
    const uint64_t before = scene::engine::rebuilds;
    std::vector<KinematicState> globals = ConnectedChain(m, 200);
    // The counter runs on across tests, so only the difference counts. One rebuild for 200
    // operators is allowed; one per operator would give about 200.
    EXPECT_LE(scene::engine::rebuilds - before, 1u);
    // Each state still has its writer.
    EXPECT_EQ(scene::OperatorsAt(globals.back().GetRef()).GetCount(), 1);
}

// A rig built and connected in a new scene is evaluated without walking
// the scene to rebuild its lists: each operator joined them as it was
// connected.
TEST_F(SceneTest, ARigBuiltInANewSceneNeedsNoRebuild) {
    Host::NewScene();
    const uint64_t before = scene::engine::rebuilds;
    std::vector<KinematicState> globals = ConnectedChain(Root().AddModel(L"Rig"), 50);
    // Here nothing is evaluated before the count is taken, and not even a first rebuild is
    // allowed.
    EXPECT_EQ(scene::engine::rebuilds, before);
    EXPECT_EQ(scene::OperatorsAt(globals.front().GetRef()).GetCount(), 1);
    EXPECT_EQ(scene::OperatorsAt(globals.back().GetRef()).GetCount(), 1);
}

// Time per added item, first and last block: adding stays as cheap as the
// scene grows (the index of names, the parameter index of a property).
TEST_F(SceneTest, AddingRepeatedNamesAndParametersStaysLinear) {
    auto timed = [](const std::function<void()>& f) {
        // A steady clock is not moved by changes to the system time, which could otherwise make a
        // block look shorter or longer than it was.
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    Model m = Root().AddModel(L"Rig");
    const int block = 1000, blocks = 10;
    double firstNames = 0, lastNames = 0;
    for (int b = 0; b < blocks; ++b) {
        const double t = timed([&] {
            for (int i = 0; i < block; ++i)
                m.AddNull(L"J");
        });
        if (b == 0)
            firstNames = t;
        if (b == blocks - 1)
            lastNames = t;
    }
    // The first object is plain "J", so the child at index 9999 must be "J9999". A gap or a
    // repeated number earlier on would show here.
    EXPECT_EQ(X3DObject(m.GetChildren()[block * blocks - 1]).GetName(),
              CString(L"J" + std::to_wstring(block * blocks - 1)));
    // If each add searched all earlier names, the last block would face about 9500 of them on
    // average against 500 in the first, some 19 times the work. The factor 4 leaves room below
    // that, and the 0.05 seconds absorb noise when the blocks are very short.
    EXPECT_LT(lastNames, 4 * firstNames + 0.05);

    CustomProperty cp = m.AddCustomProperty(L"P");
    double firstParams = 0, lastParams = 0;
    for (int b = 0; b < blocks; ++b) {
        const double t = timed([&] {
            Parameter p;
            // Each name is new, counted on through the blocks, because a repeated one would be
            // refused and leave the total short.
            for (int i = 0; i < block; ++i)
                cp.AddParameter(L"p" + std::to_wstring(b * block + i), CValue::kvInt4, kvPersistable, L"", L"", 0, p);
        });
        if (b == 0)
            firstParams = t;
        if (b == blocks - 1)
            lastParams = t;
    }
    EXPECT_EQ(cp.GetParameters().GetCount(), block * blocks);
    EXPECT_LT(lastParams, 4 * firstParams + 0.05);
}

TEST_F(SceneTest, NonFiniteParameterValuesAreRefusedWithOneWarning) {
    CustomProperty cp = Root().AddNull(L"N").AddCustomProperty(L"P");
    Parameter p;
    cp.AddParameter(L"v", CValue::kvDouble, kvPersistable, L"", L"", 1.5, p);
    auto warnings = [] {
        int n = 0;
        // Only warnings that carry this parameter's full name count, so other messages in the log
        // do not disturb the result.
        for (const auto& e : Host::Log())
            if (e.severity == kvWarningMsg && e.text.FindString(L"\"N.P.v\" is not a finite number") != CString::npos)
                ++n;
        return n;
    };
    const int before = warnings();
    EXPECT_FALSE(p.PutValue(CValue(std::nan(""))).Succeeded());
    EXPECT_FALSE(p.PutValue(CValue(HUGE_VAL)).Succeeded());
    EXPECT_EQ(warnings() - before, 1);  // once while it keeps being refused
    EXPECT_EQ(static_cast<double>(p.GetValue()), 1.5);
    // An accepted value ends the run of refusals, so the next bad number warns again and the count
    // reaches 2.
    ASSERT_TRUE(p.PutValue(CValue(2.0)).Succeeded());
    EXPECT_FALSE(p.PutValue(CValue(-HUGE_VAL)).Succeeded());
    EXPECT_EQ(warnings() - before, 2);
    EXPECT_EQ(static_cast<double>(p.GetValue()), 2.0);
}

TEST_F(SceneTest, GlobalsThroughTheRigidPathEqualTheMatrixRoute) {
    // A chain whose scales are uniform, exactly or to within rounding (one
    // axis a few units in the last place off): each global composes its
    // local with the parent's global as the matrices would.
    const double drift = 1.0 + 3 * 2.220446049250313e-16;
    X3DObject parent = Root();
    std::vector<X3DObject> chain;
    for (int i = 0; i < 6; ++i) {
        X3DObject o = parent.AddNull(L"N");
        Put(o, L"posx", 1.5 * i + 0.25);
        Put(o, L"posy", -2.0 + i);
        Put(o, L"rotx", 17.0 * i);
        Put(o, L"roty", -33.0 + 11 * i);
        Put(o, L"rotz", 71.0);
        // Odd objects get the slightly uneven axis and the fifth gets an even scale of 2, so the
        // two settings do not meet on one object and later globals carry both.
        if (i % 2)
            Put(o, L"scly", drift);
        if (i == 4)
            for (const wchar_t* s : {L"sclx", L"scly", L"sclz"})
                Put(o, s, 2.0);
        chain.push_back(o);
        parent = o;
    }
    for (size_t i = 1; i < chain.size(); ++i) {
        SCOPED_TRACE(i);
        const CTransformation local = chain[i].GetKinematics().GetLocal().GetTransform();
        CTransformation slow;
        // Each link is checked against its parent's global as the engine gives it, so one
        // composition is tested at a time and rounding does not build up along the chain in the
        // comparison.
        slow.MulThroughMatrices(local, Global(chain[i - 1]));
        EXPECT_TRUE(Global(chain[i]).Equals(slow, 1e-12));
    }
}
