// Expressions whose definition is another parameter's full path are links:
// the parameter reads that parameter's value at the same frame in the pull
// evaluation, keeps the source through renames, is saved and reopened with
// the scene and goes with "RemoveAllAnimation" of expressions.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "kvo/host.h"
#include "kvo/kvo.h"

using namespace KVO;
using MATH::CTransformation;

namespace {

CValue run(const wchar_t* name, const CValueArray& args) {
    CValue out;
    EXPECT_TRUE(Application().ExecuteCommand(name, args, out).Succeeded()) << CString(name).GetAsciiString();
    return out;
}

void link(const X3DObject& reader, const X3DObject& source, const wchar_t* channel) {
    run(L"AddExpr", {CValue(reader.GetFullName() + channel), CValue(source.GetFullName() + channel), CValue(true)});
}

CTransformation globalAt(const X3DObject& o, double frame) { return o.GetKinematics().GetGlobal().GetTransform(frame); }

double angleBetween(const CTransformation& a, const CTransformation& b) {
    return 2 * std::acos(std::min(1.0, std::fabs(a.GetRotationQuaternion().Dot(b.GetRotationQuaternion()))));
}

class ExpressionLinks : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        root = Application().GetActiveSceneRoot();
        rig = root.AddModel(L"Rig");
        a = rig.AddNull(L"A");
        holder = rig.AddNull(L"Holder");
        b = holder.AddNull(L"B");
        c = b.AddNull(L"C");
        CTransformation t;
        t.SetTranslationFromValues(1, 2, 3);
        holder.GetKinematics().GetGlobal().PutTransform(t);
        // A turns about X over frames 0 to 10; Holder stands turned about Y.
        KinematicState al = a.GetKinematics().GetLocal();
        FCurve rx = al.GetParameter(L"rotx").AddFCurve(kvStandardFCurve);
        rx.PutInterpolation(2);
        rx.SetKeys(CValueArray{CValue(0.0), CValue(10.0)}, CValueArray{CValue(0.0), CValue(90.0)});
        holder.GetKinematics().GetLocal().PutParameterValue(L"roty", CValue(40.0));
    }

    void linkRotation() {
        for (const wchar_t* ch : {L".kine.global.rotx", L".kine.global.roty", L".kine.global.rotz"})
            link(b, a, ch);
    }

    void expectRotationFollows(double frame) {
        SCOPED_TRACE(frame);
        EXPECT_NEAR(angleBetween(globalAt(b, frame), globalAt(a, frame)), 0.0, 1e-6);
        // B keeps its place under Holder; C rides on B.
        EXPECT_NEAR(globalAt(b, frame).GetTranslation().GetX(), 1.0, 1e-9);
        EXPECT_NEAR(angleBetween(globalAt(c, frame), globalAt(b, frame)), 0.0, 1e-6);
    }

    Model root, rig;
    X3DObject a, holder, b, c;
};

TEST_F(ExpressionLinks, GlobalRotationFollowsItsSourceAtEveryFrame) {
    linkRotation();
    for (double f : {0.0, 3.0, 10.0})
        expectRotationFollows(f);
    // A change of the source reaches the linked state at once.
    Application().GetActiveProject().GetProperty(L"Play Control").PutParameterValue(L"Current", CValue(0.0));
    a.GetKinematics().GetLocal().PutParameterValue(L"rotz", CValue(25.0));
    expectRotationFollows(0.0);
    // Turning the linked object's own local does not turn it away.
    b.GetKinematics().GetLocal().PutParameterValue(L"rotx", CValue(60.0));
    expectRotationFollows(0.0);
    // Its local is what the linked global makes of it.
    CTransformation local = b.GetKinematics().GetLocal().GetTransform(5.0), expected;
    CTransformation parent = globalAt(holder, 5.0);
    expected.Mul(local, parent);
    EXPECT_NEAR(angleBetween(expected, globalAt(a, 5.0)), 0.0, 1e-6);
}

TEST_F(ExpressionLinks, LocalAndPropertyParametersReadTheirSource) {
    link(b, a, L".kine.local.rotx");
    EXPECT_NEAR(static_cast<double>(b.GetKinematics().GetLocal().GetParameterValue(L"rotx", 5.0)), 45.0, 1e-9);
    CustomProperty pa = a.AddCustomProperty(L"Settings");
    CustomProperty pb = b.AddCustomProperty(L"Settings");
    Parameter p;
    pa.AddParameter(L"gain", CValue::kvDouble, 5, CString(), CString(), CValue(2.5), p);
    pb.AddParameter(L"gain", CValue::kvDouble, 5, CString(), CString(), CValue(0.0), p);
    run(L"AddExpr", {CValue(L"Rig.B.Settings.gain"), CValue(L"Rig.A.Settings.gain"), CValue(true)});
    EXPECT_DOUBLE_EQ(static_cast<double>(pb.GetParameterValue(L"gain")), 2.5);
    pa.PutParameterValue(L"gain", CValue(7.0));
    EXPECT_DOUBLE_EQ(static_cast<double>(pb.GetParameterValue(L"gain")), 7.0);
    // A definition that names no parameter stays a plain record.
    run(L"AddExpr", {CValue(L"Rig.C.kine.local.posy"), CValue(L"Rig.Nobody.kine.local.posy"), CValue(true)});
    EXPECT_DOUBLE_EQ(globalAt(c, 0).GetTranslation().GetY(), globalAt(b, 0).GetTranslation().GetY());
}

TEST_F(ExpressionLinks, LinksSurviveRenameSaveAndReopen) {
    linkRotation();
    a.PutName(L"Leader");
    Expression e(b.GetKinematics().GetGlobal().GetParameter(L"rotx").GetSource());
    EXPECT_EQ(e.GetDefinition(), L"Rig.Leader.kine.global.rotx");
    expectRotationFollows(7.0);

    const std::string path = ::testing::TempDir() + "expression_links.scene";
    CString error;
    ASSERT_TRUE(Host::SaveScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    Host::NewScene();
    ASSERT_TRUE(Host::OpenScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    std::remove(path.c_str());
    Model reopened(Application().GetActiveSceneRoot().FindChild(L"Rig").GetRef());
    a = reopened.FindChild(L"Leader");
    b = reopened.FindChild(L"B");
    c = reopened.FindChild(L"C");
    holder = reopened.FindChild(L"Holder");
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    for (double f : {0.0, 4.0, 10.0})
        expectRotationFollows(f);
    a.GetKinematics().GetLocal().PutParameterValue(L"roty", CValue(33.0));
    expectRotationFollows(2.0);
}

TEST_F(ExpressionLinks, RemoveAllAnimationOfExpressionsEndsTheLinkAndKeepsKeys) {
    linkRotation();
    expectRotationFollows(10.0);
    // Branch of the model; kind 2: expressions only.
    run(L"RemoveAllAnimation", {CValue(L"B:Rig"), CValue(1), CValue(3), CValue(2), CValue(128), CValue(false)});
    EXPECT_FALSE(b.GetKinematics().GetGlobal().GetParameter(L"rotx").IsAnimated());
    // B stands as its own local under Holder again; A keeps its keys.
    EXPECT_NEAR(angleBetween(globalAt(b, 10.0), globalAt(holder, 10.0)), 0.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(a.GetKinematics().GetLocal().GetParameterValue(L"rotx", 10.0)), 90.0, 1e-9);
}

}  // namespace
