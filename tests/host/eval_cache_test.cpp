// What evaluation keeps between passes: the writers of a blob as the graph
// changes, the context handle an update receives, compositions reused only
// while their parent stays as it was, and exact compositions down a chain
// without neutral poses.
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;
using MATH::CTransformation;

namespace {

int g_writes = 0;  // runs of C_BlobWrite
int g_runs = 0;    // runs of C_Reassign that found their context

// Writes the x of its input's global into its output blob.
CStatus BlobWrite(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState src(CRef(c.GetInputValue(0)));
    const double x = src.GetTransform(c.GetTime()).GetTranslation().GetX();
    UserDataBlob(c.GetOutputTarget()).PutValue(reinterpret_cast<const unsigned char*>(&x), sizeof x);
    ++g_writes;
    return CStatus::OK;
}

// Puts the blob's double into its output global's x.
CStatus BlobRead(CRef& ctx) {
    OperatorContext c(ctx);
    UserDataBlob blob(CRef(c.GetInputValue(0)));
    const unsigned char* d = nullptr;
    uint32_t n = 0;
    blob.GetValue(d, n);
    double x = 0;
    if (n == sizeof x)
        std::memcpy(&x, d, sizeof x);
    KinematicState out(c.GetOutputTarget());
    CTransformation t = out.GetTransform(c.GetTime());
    t.SetTranslationFromValues(x, 0, 0);
    out.PutTransform(t, c.GetTime());
    return CStatus::OK;
}

// Puts its output at x = the evaluated frame, keeping the rest.
CStatus AtFrame(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState out(c.GetOutputTarget());
    CTransformation t = out.GetTransform(c.GetTime());
    const MATH::CVector3 p = t.GetTranslation();
    t.SetTranslationFromValues(static_cast<double>(c.GetTime()), p.GetY(), p.GetZ());
    out.PutTransform(t, c.GetTime());
    return CStatus::OK;
}

// Lifts its output by 10 after reading g_child by name (no port): run for
// the output's parent, it reads a child of the object it is computing.
KinematicState g_child;
CStatus LiftReading(CRef& ctx) {
    OperatorContext c(ctx);
    g_child.GetTransform(c.GetTime());
    KinematicState out(c.GetOutputTarget());
    CTransformation t = out.GetTransform(c.GetTime());
    t.AddTranslation(MATH::CVector3(0, 10, 0));
    out.PutTransform(t, c.GetTime());
    return CStatus::OK;
}

// Counts the runs that see their own context, then drops its argument.
CStatus Reassign(CRef& ctx) {
    OperatorContext c(ctx);
    if (Operator(c.GetSource()).IsValid() && CRef(c.GetOutputTarget()).IsValid())
        ++g_runs;
    ctx = CRef();
    return CStatus::OK;
}

class EvalCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Host::RegisterNativeOperator(L"C_BlobWrite", {nullptr, BlobWrite, nullptr});
        Host::RegisterNativeOperator(L"C_BlobRead", {nullptr, BlobRead, nullptr});
        Host::RegisterNativeOperator(L"C_Reassign", {nullptr, Reassign, nullptr});
        Host::RegisterNativeOperator(L"C_AtFrame", {nullptr, AtFrame, nullptr});
        Host::RegisterNativeOperator(L"C_LiftReading", {nullptr, LiftReading, nullptr});
    }
    void TearDown() override { g_child = KinematicState(); }
    void SetUp() override {
        Host::NewScene();
        Host::SetFrame(1);
        g_writes = 0;
        g_runs = 0;
    }

    Model Root() { return Model(scene::Root()->Ref()); }
    static KinematicState G(X3DObject o) { return o.GetKinematics().GetGlobal(); }
    static double X(X3DObject o) { return G(o).GetTransform().GetTranslation().GetX(); }
    static CustomOperator Make(const wchar_t* type, const CRef& out, const CRef& in) {
        CustomOperator op(Factory().CreateObject(type));
        op.AddOutputPort(out);
        if (in.IsValid())
            op.AddInputPort(in);
        op.PutAlwaysEvaluate(true);
        EXPECT_TRUE(op.Connect().Succeeded());
        return op;
    }
};

}  // namespace

TEST_F(EvalCacheTest, BlobWritersFollowTheGraph) {
    X3DObject s1 = Root().AddNull(L"S1");
    X3DObject s2 = Root().AddNull(L"S2");
    X3DObject a = Root().AddNull(L"A");
    s1.GetKinematics().GetLocal().PutParameterValue(L"posx", 7.0);
    s2.GetKinematics().GetLocal().PutParameterValue(L"posx", 4.0);
    UserDataBlob blob(a.AddProperty(L"UserDataBlob", false, L"Pose"));
    Make(L"C_BlobRead", G(a), blob);
    // The first writer keeps no handle: deleting it frees it.
    CRef first = Make(L"C_BlobWrite", blob, G(s1)).GetRef();
    Host::SetFrame(2);
    EXPECT_DOUBLE_EQ(X(a), 7.0);
    EXPECT_EQ(g_writes, 1);

    ASSERT_TRUE(scene::Delete(first));
    first = CRef();
    Host::SetFrame(3);
    EXPECT_DOUBLE_EQ(X(a), 7.0);  // the bytes stay as written
    EXPECT_EQ(g_writes, 1);

    Make(L"C_BlobWrite", blob, G(s2));
    Host::SetFrame(4);
    EXPECT_DOUBLE_EQ(X(a), 4.0);
    EXPECT_EQ(g_writes, 2);
}

TEST_F(EvalCacheTest, UpdateThatReassignsItsArgumentGetsItsContextNextTime) {
    X3DObject x = Root().AddNull(L"X");
    Make(L"C_Reassign", G(x), CRef());
    for (double f : {2.0, 3.0, 4.0}) {
        Host::SetFrame(f);
        G(x).GetTransform();
    }
    EXPECT_EQ(g_runs, 3);
}

TEST_F(EvalCacheTest, ChainWithoutNeutralPosesKeepsAnExactUnitScaling) {
    X3DObject parent = Root();
    for (int i = 0; i < 12; ++i) {
        parent = parent.AddNull(L"J");
        KinematicState local = parent.GetKinematics().GetLocal();
        local.PutParameterValue(L"posy", 1.0);
        local.PutParameterValue(L"rotz", 3.0);
    }
    const MATH::CVector3 s = G(parent).GetTransform().GetScaling();
    EXPECT_EQ(s.GetX(), 1.0);
    EXPECT_EQ(s.GetY(), 1.0);
    EXPECT_EQ(s.GetZ(), 1.0);
    // 12 turns of 3 degrees about z, one unit up each time.
    const MATH::CVector3 p = G(parent).GetTransform().GetTranslation();
    double x = 0, y = 0;
    for (int i = 0; i < 12; ++i) {
        const double a = 3.0 * i * 3.14159265358979323846 / 180.0;
        x -= std::sin(a);
        y += std::cos(a);
    }
    EXPECT_NEAR(p.GetX(), x, 1e-12);
    EXPECT_NEAR(p.GetY(), y, 1e-12);
}

TEST_F(EvalCacheTest, ChildrenFollowEveryChangeOfTheirParent) {
    X3DObject p = Root().AddNull(L"P");
    X3DObject c = p.AddNull(L"C");
    X3DObject d = c.AddNull(L"D");
    c.GetKinematics().GetLocal().PutParameterValue(L"posx", 0.5);
    d.GetKinematics().GetLocal().PutParameterValue(L"posx", 0.25);
    KinematicState pl = p.GetKinematics().GetLocal();
    struct Step {
        const char* what;
        std::function<void()> change;
        double x;  // D's global x after it
    } steps[] = {
        {"at rest", [] {}, 0.75},
        {"new frame, nothing moved", [] { Host::SetFrame(2); }, 0.75},
        {"parent moved", [&] { pl.PutParameterValue(L"posx", 1.0); }, 1.75},
        {"parent moved back", [&] { pl.PutParameterValue(L"posx", 0.0); }, 0.75},
        {"grandparent's operator", [&] { Make(L"C_AtFrame", G(p), CRef()); }, 2.75},
        {"next frame", [] { Host::SetFrame(3); }, 3.75},
        {"frame before", [] { Host::SetFrame(2); }, 2.75},
        {"same frame again", [] { Host::SetFrame(2); }, 2.75},
        // P goes, its operator with it; C moves to the root keeping its global.
        {"parent deleted", [&] { scene::Delete(p, false); }, 2.75},
        {"frame after", [] { Host::SetFrame(3); }, 2.75},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_DOUBLE_EQ(X(d), s.x) << s.what;
        EXPECT_DOUBLE_EQ(X(c), s.x - 0.25) << s.what;
    }
}

TEST_F(EvalCacheTest, ChildPlacedWhileItsParentIsComputedIsPlacedAgainLater) {
    X3DObject p = Root().AddNull(L"P");
    X3DObject c = p.AddNull(L"C");
    p.GetKinematics().GetLocal().PutParameterValue(L"posy", 1.0);
    c.GetKinematics().GetLocal().PutParameterValue(L"posx", 1.0);
    g_child = G(c);
    Make(L"C_LiftReading", G(p), CRef());
    // P first: its operator reads C, which stands on P before the operator.
    for (double f : {2.0, 3.0}) {
        Host::SetFrame(f);
        EXPECT_DOUBLE_EQ(G(p).GetTransform().GetTranslation().GetY(), 11.0);
        EXPECT_DOUBLE_EQ(G(c).GetTransform().GetTranslation().GetY(), 1.0);
    }
    // C first: P is worked out before C is placed on it.
    Host::SetFrame(4);
    EXPECT_DOUBLE_EQ(G(c).GetTransform().GetTranslation().GetY(), 11.0);
    EXPECT_DOUBLE_EQ(G(c).GetTransform().GetTranslation().GetX(), 1.0);
}
