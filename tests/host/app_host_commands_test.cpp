// The host's own commands as the plug-in uses them, and the answer queues of
// what would ask the user.
#include <gtest/gtest.h>

#include "kvo/host.h"
#include "kvo/kvo.h"

using namespace KVO;

namespace {

// Starts each test from a fresh session holding the model Rig with Hips below it and Knee below
// Hips. Paths in the tests name the model and then the object directly, as in "Rig.Knee", without
// the parents in between.
class HostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        root = app.GetActiveSceneRoot();
        rig = root.AddModel(L"Rig");
        hips = rig.AddNull(L"Hips");
        knee = hips.AddNull(L"Knee");
    }
    // Runs a command and returns its output. A failure shows only through the optional status, so
    // a call without one has to be judged by its result or its effect on the scene.
    CValue Run(const CString& name, const CValueArray& args, CStatus* status = nullptr) {
        CValue out;
        CStatus st = app.ExecuteCommand(name, args, out);
        if (status)
            *status = st;
        return out;
    }
    // Animates one local parameter with two keys, value 1 at time 1 and value 2 at time 5, so a
    // read at frame 5 must give 2.
    FCurve Key(X3DObject obj, const wchar_t* param) {
        FCurve c = obj.GetKinematics().GetLocal().GetParameter(param).AddFCurve();
        c.AddKey(CTime(1.0), CValue(1.0));
        c.AddKey(CTime(5.0), CValue(2.0));
        return c;
    }
    Application app;
    Model root, rig;
    X3DObject hips, knee;
};

}  // namespace

TEST_F(HostCommands, GetValueAndSetValueByPath) {
    struct Case {
        const wchar_t* path;
        CValue value;
    } cases[] = {
        {L"preferences.scripting.cmdlog", CValue(false)},
        {L"PlayControl.Current", CValue(12.0)},
        {L"PlayControl.Out", CValue(200.0)},
        {L"Rig.Knee.kine.local.posx", CValue(3.5)},
        {L"Rig.Knee.visibility.selectability", CValue(false)},
        {L"Rig.Knee.joint.chntype", CValue(int32_t(2))},
    };
    // Has to come before the loop, whose first case switches this preference off.
    EXPECT_TRUE(bool(Run(L"GetValue", {CValue(L"preferences.scripting.cmdlog")}))) << "logging is on by default";
    for (const Case& c : cases) {
        CStatus st;
        Run(L"SetValue", {CValue(c.path), c.value}, &st);
        EXPECT_TRUE(st.Succeeded()) << CString(c.path).GetAsciiString();
        // Compared as text, so a number that comes back in another numeric type still matches if
        // it prints the same.
        EXPECT_EQ(Run(L"GetValue", {CValue(c.path)}).GetAsText(), c.value.GetAsText())
            << CString(c.path).GetAsciiString();
    }
    // Setting PlayControl.Current to 12 in the loop must have moved the host's own frame, not just
    // stored a value under that path.
    EXPECT_EQ(Host::GetFrame(), 12.0);

    // The optional frame of GetValue reads an animated parameter there.
    Key(hips, L"posy");
    EXPECT_EQ(double(Run(L"GetValue", {CValue(L"Rig.Hips.kine.local.posy"), CValue(5.0)})), 2.0);

    CStatus st;
    Run(L"GetValue", {CValue(L"Rig.Nobody.kine.local.posx")}, &st);
    EXPECT_FALSE(st.Succeeded());
}

TEST_F(HostCommands, DeleteObjByFullNameAndBranch) {
    CustomProperty prop = hips.AddCustomProperty(L"NVTTag");
    CStatus st;
    Run(L"DeleteObj", {CValue(prop.GetFullName())}, &st);
    EXPECT_TRUE(st.Succeeded());
    // The handle held here is expected to notice the deletion and turn invalid.
    EXPECT_FALSE(prop.IsValid());

    // "B:" + a bare name deletes the object found below the root with its branch.
    Run(L"DeleteObj", {CValue(L"B:Hips")}, &st);
    EXPECT_TRUE(st.Succeeded());
    EXPECT_FALSE(hips.IsValid());
    // Knee goes because it sits below Hips; the model above them stays.
    EXPECT_FALSE(knee.IsValid());
    EXPECT_TRUE(rig.IsValid());

    // Emptied first, so that the last log entry checked below comes from this failing call.
    Host::ClearLog();
    Run(L"DeleteObj", {CValue(L"Nothing.Here")}, &st);
    EXPECT_FALSE(st.Succeeded());
    ASSERT_FALSE(Host::Log().empty());
    EXPECT_EQ(Host::Log().back().severity, kvErrorMsg);
}

TEST_F(HostCommands, SelectionAndRemoveAllAnimation) {
    FCurve hipsX = Key(hips, L"posx");
    FCurve kneeX = Key(knee, L"posx");
    // With "BRANCH" the selection still lists one object, the model, but remembers that its
    // children are meant too. The second RemoveAllAnimation below depends on that.
    Run(L"SelectObj", {CValue(L"Rig"), CValue(L"BRANCH")});
    ASSERT_EQ(app.GetSelection().GetCount(), 1);
    EXPECT_EQ(app.GetSelection().GetItem(0), CRef(rig));

    // The branch form with source kind 2 removes expressions only.
    Run(L"AddExpr", {CValue(L"Rig.Knee.kine.global.rotx"), CValue(L"Rig.Hips.kine.global.rotx"), CValue(true)});
    Parameter kneeRot = knee.GetKinematics().GetGlobal().GetParameter(L"rotx");
    EXPECT_TRUE(kneeRot.IsAnimated(kvExpressionSource));
    Run(L"RemoveAllAnimation", {CValue(L"B:Rig"), CValue(int32_t(1)), CValue(int32_t(3)), CValue(int32_t(2)),
                                CValue(int32_t(128)), CValue(false)});
    EXPECT_FALSE(kneeRot.IsAnimated(kvExpressionSource));
    // The curve set before must outlive the removal of the expression; otherwise the next step
    // would have nothing left to prove on the knee.
    EXPECT_TRUE(knee.GetKinematics().GetLocal().GetParameter(L"posx").IsAnimated(kvFCurveSource));

    // On the branch-selected model, every curve below goes.
    Run(L"RemoveAllAnimation", {CValue(), CValue(), CValue(int32_t(3)), CValue(int32_t(3)), CValue(int32_t(128))});
    EXPECT_FALSE(hips.GetKinematics().GetLocal().GetParameter(L"posx").IsAnimated());
    EXPECT_FALSE(knee.GetKinematics().GetLocal().GetParameter(L"posx").IsAnimated());

    Run(L"DeselectAll", {});
    EXPECT_EQ(app.GetSelection().GetCount(), 0);
}

TEST_F(HostCommands, EnumElementsListsOperatorsAtAState) {
    // The type must be registered before CreateObject can make an operator of it; the empty
    // callbacks are enough, since only listing and deleting are tested.
    Host::RegisterNativeOperator(L"EnumOp", {});
    CustomOperator op(app.GetFactory().CreateObject(L"EnumOp"));
    ASSERT_TRUE(op.IsValid());
    // The output port ties the operator to the knee's local transform, which is the path it is
    // looked up by after Connect.
    op.AddOutputPort(knee.GetKinematics().GetLocal());
    op.Connect(kvConstructionModeSecondaryShape);
    CValueArray found = Run(L"EnumElements", {CValue(L"Rig.Knee.kine.local")});
    ASSERT_EQ(found.GetCount(), 1);
    EXPECT_EQ(CRef(found[0]), CRef(op));
    // Objects without operators, and a path to animation tracks that were never made, give an
    // array of length 0 that can be counted like the others.
    EXPECT_EQ(CValueArray(Run(L"EnumElements", {CValue(L"Rig.Hips.kine.local")})).GetCount(), 0);
    EXPECT_EQ(CValueArray(Run(L"EnumElements", {CValue(L"Rig.Mixer.AnimTracks")})).GetCount(), 0);

    CStatus st;
    // The operator's own text form must work as a path for DeleteObj.
    Run(L"DeleteObj", {CValue(CRef(op).GetAsText())}, &st);
    EXPECT_TRUE(st.Succeeded());
    EXPECT_FALSE(op.IsValid());
}

TEST_F(HostCommands, PickAndInspectTakeQueuedAnswersThenDefaults) {
    // One queued answer serves one pick. The result has three entries: element 0 is 1 for a
    // successful pick and below 1 for a cancelled one, element 2 is the picked object.
    Host::AnswerPick(knee);
    CValueArray picked = Run(L"PickObject", {CValue(L"Select Control Node"), CValue(L"Select Extraction Node")});
    ASSERT_EQ(picked.GetCount(), 3);
    EXPECT_EQ(int32_t(picked[0]), 1);
    EXPECT_EQ(CRef(picked[2]), CRef(knee));
    CValueArray cancelled = Run(L"PickObject", {CValue(L"a"), CValue(L"a")});
    EXPECT_LT(int32_t(cancelled[0]), 1) << "empty queue: cancelled";

    CustomProperty prop = rig.AddCustomProperty(L"Plain");
    // The queued answer says whether the user confirmed, while InspectObj returns whether they
    // cancelled, so false here comes back as true.
    Host::AnswerInspect(false);
    CValueArray args{CValue(prop.GetFullName()), CValue(L""), CValue(L"Title"), CValue(int32_t(4)), CValue(false)};
    EXPECT_TRUE(bool(Run(L"InspectObj", args))) << "true: cancelled";
    EXPECT_FALSE(bool(Run(L"InspectObj", args))) << "empty queue: OK";
    ASSERT_EQ(Host::Inspects().size(), 2u);
    EXPECT_EQ(Host::Inspects()[0].title, L"Title");
    EXPECT_FALSE(Host::Inspects()[0].ok);
    EXPECT_FALSE(Host::IsPageShown(prop)) << "a modal inspection ends closed";
}

TEST_F(HostCommands, MessageBoxAndFileDialogQueues) {
    UIToolkit kit = app.GetUIToolkit();
    // Only the first box has an answer waiting; the second falls back to OK. Both are recorded
    // with their text and flags.
    Host::AnswerMsgBox(kvMsgCancel);
    int32_t first = 0, second = 0;
    kit.MsgBox(L"Careful", 48, L"NVTRetarget", first);
    kit.MsgBox(L"Again", 48, L"NVTRetarget", second);
    EXPECT_EQ(first, kvMsgCancel);
    EXPECT_EQ(second, kvMsgOk);
    ASSERT_EQ(Host::MessageBoxes().size(), 2u);
    EXPECT_EQ(Host::MessageBoxes()[0].text, L"Careful");
    EXPECT_EQ(Host::MessageBoxes()[0].flags, 48);

    Host::AnswerFileDialog(L"/tmp/a.tagt");
    CString answers[2];
    // Each pass creates a new toolkit and browser, so the queued path must be held by the host and
    // not by the dialog object. The first pass uses it up, and the second reads an empty path.
    for (CString& answer : answers) {
        CComAPIHandler toolkit;
        ASSERT_TRUE(toolkit.CreateInstance(L"KVO.UIToolkit").Succeeded());
        CComAPIHandler browser(toolkit.GetProperty(L"FileBrowser"));
        ASSERT_TRUE(browser.IsValid());
        browser.PutProperty(L"Filter", CValue(L"Tag Template (*.tagt)|*.tagt||"));
        browser.PutProperty(L"DialogTitle", CValue(L"Open"));
        CValue ignored;
        browser.Call(L"ShowOpen", ignored);
        // The chosen path is read from the browser after ShowOpen, so an empty string is the sign
        // of a cancelled dialog.
        answer = CString(browser.GetProperty(L"FilePathName"));
    }
    EXPECT_EQ(answers[0], L"/tmp/a.tagt");
    EXPECT_EQ(answers[1], L"") << "empty queue: cancelled";
    ASSERT_EQ(Host::FileDialogs().size(), 2u);
    EXPECT_EQ(Host::FileDialogs()[0].filter, L"Tag Template (*.tagt)|*.tagt||");
}

TEST_F(HostCommands, ProgressBarIsReportedToItsListener) {
    std::vector<int32_t> values;
    Host::SetProgressListener([&](const Host::ProgressState& s) { values.push_back(s.value); });
    ProgressBar bar = app.GetUIToolkit().GetProgressBar();
    bar.PutMaximum(3);
    bar.PutStep(1);
    bar.PutCaption(L"Working");
    bar.PutVisible(true);
    // Five steps of 1 against a maximum of 3 give 1, 2, 3 and then stay at 3.
    for (int i = 0; i < 5; ++i)
        bar.Increment();
    // The listener refers to the local vector, so it is taken away before that vector goes out of
    // scope.
    Host::SetProgressListener(nullptr);
    EXPECT_EQ(Host::Progress().caption, L"Working");
    EXPECT_EQ(Host::Progress().value, 3) << "held at the maximum";
    EXPECT_EQ(values.back(), 3);
}

TEST(AppSettings, InstallationPathsAreNeverEmptyOrTheRoot) {
    Application app;
    for (int32_t kind = 1; kind <= 4; ++kind) {
        CString p = app.GetInstallationPath(kind);
        EXPECT_FALSE(p.IsEmpty());
        EXPECT_NE(p, L"/");
    }
    Host::SetInstallationPath(kvUserPath, L"/tmp/kvo-user");
    // The root and the empty path are both ignored, so the folder set just before must still be
    // there afterwards.
    Host::SetInstallationPath(kvUserPath, L"/");
    Host::SetInstallationPath(kvUserPath, L"");
    EXPECT_EQ(app.GetInstallationPath(kvUserPath), L"/tmp/kvo-user");
    Host::SetPreference(L"FactoryPath", CValue(L"/opt/kvo"));
    EXPECT_EQ(CString(app.GetPreference(L"FactoryPath")), L"/opt/kvo");
}
