// Operator evaluation: ordering, values seen inside an update, caching,
// cycles, and the operator life cycle. A small operator library is defined
// here and registered as native operators.
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;
using MATH::CTransformation;

namespace {

std::vector<std::string> g_log;        // "I:<type>", "U:<type>:<target>", "T:<type>"
std::map<std::string, int> g_updates;  // per output target name
CTransformation g_pre;                 // output value seen by the last T_Offset update
Parameter g_other;                     // read (and written) by name inside T_Offset

std::string ObjectOf(OperatorContext& c) {
    // The output's object: target (kine.global) -> kine -> object.
    KinematicState s(c.GetOutputTarget());
    CRef kine = s.GetParent();
    return KVObject(KVObject(kine).GetParent()).GetName().GetAsciiString();
}

CStatus Init(CRef& ctx) {
    g_log.push_back("I:" + Operator(Context(ctx).GetSource()).GetName().GetAsciiString());
    return CStatus::OK;
}

CStatus Term(CRef& ctx) {
    g_log.push_back("T:" + Operator(Context(ctx).GetSource()).GetName().GetAsciiString());
    return CStatus::OK;
}

// Writes the x of its input's global into its output blob.
CStatus BlobWrite(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState src(CRef(c.GetInputValue(0)));
    const double x = src.GetTransform(c.GetTime()).GetTranslation().GetX();
    UserDataBlob(c.GetOutputTarget()).PutValue(reinterpret_cast<const unsigned char*>(&x), sizeof x);
    g_log.push_back("U:W");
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
    g_log.push_back("U:R:" + ObjectOf(c));
    return CStatus::OK;
}

// Moves its output by +1 in x; reads and bumps a parameter by name.
CStatus Offset(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState out(c.GetOutputTarget());
    g_pre = out.GetTransform(c.GetTime());
    CTransformation t = g_pre;
    t.AddTranslation(MATH::CVector3(1, 0, 0));
    out.PutTransform(t, c.GetTime());
    if (g_other.IsValid())
        g_other.PutValue(static_cast<double>(g_other.GetValue()) + 1);
    g_updates[ObjectOf(c)]++;
    return CStatus::OK;
}

// Writes nothing; counts its runs in its user data.
CStatus Idle(CRef& ctx) {
    OperatorContext c(ctx);
    c.PutUserData(static_cast<int32_t>(c.GetUserData()) + 1);
    g_updates[ObjectOf(c)] = static_cast<int32_t>(c.GetUserData());
    return CStatus::OK;
}

// Puts its output one unit above its input.
CStatus Follow(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState in(CRef(c.GetInputValue(0)));
    KinematicState out(c.GetOutputTarget());
    CTransformation t = in.GetTransform(c.GetTime());
    t.AddTranslation(MATH::CVector3(0, 1, 0));
    out.PutTransform(t, c.GetTime());
    g_updates[ObjectOf(c)]++;
    return CStatus::OK;
}

// Tries to put g_poison on its output; keeps the status it got.
CStatus g_poisonStatus;
CTransformation g_poison;
CStatus Poison(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState out(c.GetOutputTarget());
    g_poisonStatus = out.PutTransform(g_poison, c.GetTime());
    return CStatus::OK;
}

// Changes the scene from inside an update: deletes "Victim", adds a null.
CStatus Vandal(CRef& ctx) {
    CRef victim;
    victim.Set(L"Victim");
    if (victim.IsValid())
        scene::Delete(victim);
    X3DObject(scene::Root()->Ref()).AddNull(L"Added");
    return Follow(ctx);
}

// Throws from its update: the frame's text from frame 3 on, an int at frame 2.
CStatus Thrower(CRef& ctx) {
    OperatorContext c(ctx);
    const double f = c.GetTime().GetTime();
    if (f == 2)
        throw 7;
    throw std::runtime_error(f < 10 ? "early frames" : "late frames");
}
CStatus ThrowingTerm(CRef&) { throw std::runtime_error("cannot end"); }

class EvalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Host::RegisterNativeOperator(L"T_BlobWrite", {Init, BlobWrite, Term});
        Host::RegisterNativeOperator(L"T_BlobRead", {Init, BlobRead, Term});
        Host::RegisterNativeOperator(L"T_Offset", {Init, Offset, Term});
        Host::RegisterNativeOperator(L"T_Idle", {Init, Idle, Term});
        Host::RegisterNativeOperator(L"T_Follow", {nullptr, Follow, nullptr});
        Host::RegisterNativeOperator(L"T_Vandal", {nullptr, Vandal, Term});
        Host::RegisterNativeOperator(L"T_Poison", {nullptr, Poison, nullptr});
        Host::RegisterNativeOperator(L"T_Thrower", {nullptr, Thrower, ThrowingTerm});
    }
    void SetUp() override {
        Host::NewScene();
        Host::SetFrame(1);
        g_log.clear();
        g_updates.clear();
        g_other = Parameter();
    }
    void TearDown() override { g_other = Parameter(); }

    Model Root() { return Model(scene::Root()->Ref()); }

    static CustomOperator Make(const wchar_t* type, std::initializer_list<CRef> outs, std::initializer_list<CRef> ins) {
        CustomOperator op(Factory().CreateObject(type));
        for (const CRef& r : outs)
            op.AddOutputPort(r);
        for (const CRef& r : ins)
            op.AddInputPort(r);
        op.PutAlwaysEvaluate(true);
        EXPECT_TRUE(op.Connect(kvConstructionModeSecondaryShape).Succeeded());
        return op;
    }
    static KinematicState G(X3DObject o) { return o.GetKinematics().GetGlobal(); }
    static double X(X3DObject o) { return G(o).GetTransform().GetTranslation().GetX(); }
};

int Count(const std::string& entry) {
    int n = 0;
    for (auto& e : g_log)
        n += e == entry;
    return n;
}

}  // namespace

TEST_F(EvalTest, BlobWriterRunsBeforeItsReadersAndParentsBeforeChildren) {
    X3DObject src = Root().AddNull(L"S");
    X3DObject a = Root().AddNull(L"A");
    X3DObject b = a.AddNull(L"B");
    UserDataBlob blob(src.AddProperty(L"UserDataBlob", false, L"Pose"));
    src.GetKinematics().GetLocal().PutParameterValue(L"posx", 7.0);
    // Readers connected first, child before parent: the order comes from the graph.
    Make(L"T_BlobRead", {G(b)}, {blob});
    Make(L"T_BlobRead", {G(a)}, {blob});
    Make(L"T_BlobWrite", {blob}, {G(src)});
    Host::SetFrame(2);
    EXPECT_DOUBLE_EQ(X(b), 7.0);
    EXPECT_DOUBLE_EQ(X(a), 7.0);
    std::vector<std::string> updates;
    for (auto& e : g_log)
        if (e.rfind("U:", 0) == 0)
            updates.push_back(e);
    EXPECT_EQ(updates, (std::vector<std::string>{"U:W", "U:R:A", "U:R:B"}));
    // The writer's input moved: the chain runs again, once.
    src.GetKinematics().GetLocal().PutParameterValue(L"posx", 9.0);
    EXPECT_DOUBLE_EQ(X(b), 9.0);
    EXPECT_EQ(Count("U:W"), 2);
    EXPECT_EQ(Count("I:T_BlobWrite"), 1);
    EXPECT_EQ(scene::OperatorsAt(G(a)).GetCount(), 1);
}

TEST_F(EvalTest, OutputInsideUpdateHoldsThePreOperatorValue) {
    X3DObject p = Root().AddNull(L"P");
    for (const wchar_t* s : {L"sclx", L"scly", L"sclz"})
        p.GetKinematics().GetLocal().PutParameterValue(s, 2.0);
    X3DObject n = p.AddNull(L"N");
    n.GetKinematics().GetLocal().PutParameterValue(L"posx", 3.0);
    X3DObject m = p.AddNull(L"M");
    m.GetKinematics().GetLocal().PutParameterValue(L"posy", 1.0);
    const CTransformation before = G(n).GetTransform();
    Make(L"T_Offset", {G(n)}, {});
    Make(L"T_Idle", {G(m)}, {});
    const CTransformation after = G(n).GetTransform();
    EXPECT_TRUE(g_pre.Equals(before, 1e-12));
    EXPECT_DOUBLE_EQ(g_pre.GetScaling().GetX(), 2.0);
    EXPECT_DOUBLE_EQ(after.GetTranslation().GetX(), 7.0);
    EXPECT_DOUBLE_EQ(after.GetScaling().GetY(), 2.0);
    // The local is re-derived from what the operator made of the global.
    EXPECT_NEAR(n.GetKinematics().GetLocal().GetTransform().GetTranslation().GetX(), 3.5, 1e-12);
    // An operator that writes nothing leaves the value it found.
    EXPECT_NEAR(G(m).GetTransform().GetTranslation().GetY(), 2.0, 1e-12);
    EXPECT_EQ(g_updates["M"], 1);
}

TEST_F(EvalTest, CacheFollowsPortsNotParametersReadByName) {
    X3DObject p = Root().AddNull(L"P");
    X3DObject n = p.AddNull(L"N");
    CustomProperty adj = n.AddCustomProperty(L"Adj");
    Parameter ping, other;
    adj.AddParameter(L"Ping", CValue::kvInt4, kvPersistable, L"", L"", 0, ping);
    adj.AddParameter(L"Other", CValue::kvDouble, kvPersistable, L"", L"", 0.0, other);
    g_other = other;
    Make(L"T_Offset", {G(n)}, {ping});
    struct Step {
        const char* what;
        std::function<void()> change;
        int runs;  // total updates after reading again
    } steps[] = {
        {"first read", [] {}, 1},
        {"read again", [] {}, 1},  // its own write to Other during the pass changes nothing
        {"parameter read by name", [&] { other.PutValue(50.0); }, 1},
        {"port parameter", [&] { ping.PutValue(1); }, 2},
        {"parent moved", [&] { p.GetKinematics().GetLocal().PutParameterValue(L"posy", 4.0); }, 3},
        {"own local", [&] { n.GetKinematics().GetLocal().PutParameterValue(L"posz", 1.0); }, 4},
        {"new frame", [] { Host::SetFrame(5); }, 5},
        {"same frame again", [] { Host::SetFrame(5); }, 5},
        {"operator added", [&] { Make(L"T_Idle", {G(p)}, {}); }, 6},
        // An input parameter that no operator writes is taken as up to date in
        // each pass without the engine; each change still reaches its reader.
        {"port parameter again", [&] { ping.PutValue(2); }, 7},
        {"port parameter once more", [&] { ping.PutValue(3); }, 8},
        {"next frame", [] { Host::SetFrame(6); }, 9},
        {"port parameter at that frame", [&] { ping.PutValue(4); }, 10},
    };
    for (const Step& s : steps) {
        s.change();
        G(n).GetTransform();
        G(n).GetTransform();
        EXPECT_EQ(g_updates["N"], s.runs) << s.what;
    }
    EXPECT_DOUBLE_EQ(G(n).GetTransform().GetTranslation().GetY(), 4.0);
}

TEST_F(EvalTest, CycleReadsValuesAsTheyStand) {
    X3DObject a = Root().AddNull(L"A");
    X3DObject b = Root().AddNull(L"B");
    Make(L"T_Follow", {G(a)}, {G(b)});
    Make(L"T_Follow", {G(b)}, {G(a)});
    const CTransformation ta = G(a).GetTransform();
    const CTransformation tb = G(b).GetTransform();
    EXPECT_TRUE(std::isfinite(ta.GetTranslation().GetY()));
    // A's operator needs B; B's operator reads A as it stands (its base): B is at 1, A at 2.
    EXPECT_DOUBLE_EQ(ta.GetTranslation().GetY(), 2.0);
    EXPECT_DOUBLE_EQ(tb.GetTranslation().GetY(), 1.0);
    EXPECT_EQ(g_updates["A"], 1);
    EXPECT_EQ(g_updates["B"], 1);
}

TEST_F(EvalTest, TermRunsOnceAndEndsUpdates) {
    X3DObject x = Root().AddNull(L"X");
    X3DObject y = Root().AddNull(L"Y");
    X3DObject z = Root().AddNull(L"Z");
    CustomOperator op = Make(L"T_Idle", {G(x)}, {G(y)});
    Make(L"T_Offset", {G(z)}, {});
    G(x).GetTransform();
    Host::SetFrame(2);
    G(x).GetTransform();
    EXPECT_EQ(g_updates["X"], 2);  // the instance's user data counted both runs
    EXPECT_EQ(Count("I:T_Idle"), 1);
    EXPECT_EQ(g_log.front(), "I:T_Idle");
    ASSERT_TRUE(scene::Delete(y));  // an input target goes: the operator ends
    EXPECT_EQ(Count("T:T_Idle"), 1);
    EXPECT_FALSE(op.IsValid());
    Host::SetFrame(3);
    G(x).GetTransform();
    EXPECT_EQ(g_updates["X"], 2);
    EXPECT_TRUE(scene::OperatorsAt(G(x)).GetCount() == 0);
    Host::NewScene();  // ends the others, not this one again
    EXPECT_EQ(Count("T:T_Idle"), 1);
    EXPECT_EQ(Count("T:T_Offset"), 1);
}

TEST_F(EvalTest, BadOperatorInputIsRefused) {
    EXPECT_FALSE(Factory().CreateObject(L"NoSuchType").IsValid());
    X3DObject x = Root().AddNull(L"X");
    CustomOperator op(Factory().CreateObject(L"T_Idle"));
    EXPECT_FALSE(op.AddOutputPort(CRef()).Succeeded());
    X3DObject gone = Root().AddNull(L"Gone");
    op.AddOutputPort(G(x));
    op.AddInputPort(G(gone));
    scene::Delete(gone);
    EXPECT_FALSE(op.Connect().Succeeded());
    OperatorContext none;
    EXPECT_TRUE(none.GetInputValue(3).IsEmpty());
    EXPECT_FALSE(CRef(none.GetOutputTarget()).IsValid());
}

TEST_F(EvalTest, OutputRefusesANonFiniteTransform) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        CTransformation t;
        bool refused;
    } cases[] = {
        {"NaN position", CTransformation().SetTranslationFromValues(std::nan(""), 0, 0), true},
        {"infinite scaling", CTransformation().SetScalingFromValues(1, inf, 1), true},
        {"infinite and its opposite", CTransformation().SetTranslationFromValues(inf, -inf, 0), true},
        // Finite components whose sum overflows are still finite.
        {"huge but finite", CTransformation().SetTranslationFromValues(1e308, 1e308, 1e308), false},
    };
    for (const Case& c : cases) {
        Host::NewScene();
        X3DObject x = Root().AddNull(L"X");
        x.GetKinematics().GetLocal().PutParameterValue(L"posy", 2.0);
        g_poisonStatus = CStatus::OK;
        g_poison = c.t;
        Make(L"T_Poison", {G(x)}, {});
        const CTransformation after = G(x).GetTransform();
        EXPECT_EQ(g_poisonStatus, c.refused ? CStatus::InvalidArgument : CStatus::OK) << c.what;
        // A refused transform leaves the output at its value before the operator.
        EXPECT_DOUBLE_EQ(after.GetTranslation().GetX(), c.refused ? 0.0 : 1e308) << c.what;
        EXPECT_DOUBLE_EQ(after.GetTranslation().GetY(), c.refused ? 2.0 : 1e308) << c.what;
    }
}

TEST_F(EvalTest, UpdateChangingTheSceneLeavesEvaluationSound) {
    X3DObject a = Root().AddNull(L"A");
    X3DObject b = a.AddNull(L"B");
    X3DObject victim = Root().AddNull(L"Victim");
    Make(L"T_Follow", {G(b)}, {G(a)});
    Make(L"T_Vandal", {G(a)}, {G(victim)});  // deletes its own input target
    EXPECT_DOUBLE_EQ(G(b).GetTransform().GetTranslation().GetY(), 1.0);
    EXPECT_FALSE(victim.IsValid());
    EXPECT_EQ(Count("T:T_Vandal"), 1);
    Host::SetFrame(3);
    EXPECT_DOUBLE_EQ(G(b).GetTransform().GetTranslation().GetY(), 1.0);
    EXPECT_EQ(Root().FindChildren(L"Added*").GetCount(), 1);
}

TEST_F(EvalTest, ExceptionsFromCallbacksAreLoggedOncePerOperatorAndMessage) {
    X3DObject a = Root().AddNull(L"A");
    X3DObject b = Root().AddNull(L"B");
    a.GetKinematics().GetLocal().PutParameterValue(L"posx", 4.0);
    CustomOperator first = Make(L"T_Thrower", {G(a)}, {});
    Make(L"T_Thrower", {G(b)}, {});
    const size_t start = Host::Log().size();
    for (int f = 1; f <= 12; ++f) {
        Host::SetFrame(f);
        // The output keeps its value without the operator.
        EXPECT_DOUBLE_EQ(X(a), 4.0);
        X(b);
    }
    std::vector<std::string> errors;
    for (size_t i = start; i < Host::Log().size(); ++i)
        if (Host::Log()[i].severity == kvErrorMsg)
            errors.push_back(Host::Log()[i].text.GetAsciiString());
    const std::vector<std::string> want = {
        "T_Thrower_Update of \"A.kine.global.T_Thrower\" failed: early frames",
        "T_Thrower_Update of \"B.kine.global.T_Thrower\" failed: early frames",
        "T_Thrower_Update of \"A.kine.global.T_Thrower\" failed: an unknown exception",
        "T_Thrower_Update of \"B.kine.global.T_Thrower\" failed: an unknown exception",
        "T_Thrower_Update of \"A.kine.global.T_Thrower\" failed: late frames",
        "T_Thrower_Update of \"B.kine.global.T_Thrower\" failed: late frames",
    };
    EXPECT_EQ(errors, want);
    const size_t beforeTerm = Host::Log().size();
    scene::Delete(first);
    ASSERT_EQ(Host::Log().size(), beforeTerm + 1);
    EXPECT_EQ(Host::Log().back().text.GetAsciiString(),
              "T_Thrower_Term of \"A.kine.global.T_Thrower\" failed: cannot end");
}

// Deleting a branch ends the operators with a port in it, in the order they
// were made, and leaves the others running and listed where they are.
TEST_F(EvalTest, DeletionEndsItsOrphansInTheOrderTheyWereMade) {
    Model m = Root().AddModel(L"M");
    X3DObject a = m.AddNull(L"A");
    X3DObject b = a.AddNull(L"B");
    X3DObject o = Root().AddNull(L"O");
    CustomOperator first = Make(L"T_Offset", {G(b)}, {});
    CustomOperator reader = Make(L"T_Idle", {G(o)}, {G(a)});  // reads into the branch
    UserDataBlob blob(o.AddProperty(L"UserDataBlob"));
    CustomOperator outside = Make(L"T_BlobWrite", {blob}, {G(o)});
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    blob.GetValue(bytes, size);
    g_log.clear();
    ASSERT_TRUE(scene::Delete(m));
    EXPECT_EQ(g_log, (std::vector<std::string>{"T:T_Offset", "T:T_Idle"}));
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(reader.IsValid());
    ASSERT_TRUE(outside.IsValid());
    EXPECT_EQ(scene::OperatorsAt(G(o)).GetCount(), 1);
    EXPECT_EQ(scene::OperatorsAt(G(o))[0], outside.GetRef());
    // The names are free again, and the new objects have no operator.
    X3DObject again = Root().AddModel(L"M").AddNull(L"A");
    EXPECT_EQ(again.GetFullName(), CString(L"M.A"));
    EXPECT_EQ(scene::OperatorsAt(G(again)).GetCount(), 0);
    Host::SetFrame(2);
    g_log.clear();
    blob.GetValue(bytes, size);
    EXPECT_EQ(g_log, (std::vector<std::string>{"U:W"}));
}

// Operators reading a parameter through a port run again when it changes;
// one deleted no longer does, and deleting the parameter's property ends
// the rest.
TEST_F(EvalTest, ParameterReadersFollowDeletions) {
    X3DObject q = Root().AddNull(L"Q");
    CustomProperty cp = q.AddCustomProperty(L"P");
    Parameter gain;
    cp.AddParameter(L"gain", CValue::kvDouble, kvPersistable | kvAnimatable, L"", L"", 1.0, gain);
    std::vector<X3DObject> objs;
    std::vector<CustomOperator> ops;
    for (const wchar_t* n : {L"X", L"Y", L"Z"}) {
        objs.push_back(Root().AddNull(n));
        CustomOperator op(Factory().CreateObject(L"T_Idle"));
        op.AddOutputPort(G(objs.back()));
        op.AddInputPort(gain);
        ASSERT_TRUE(op.Connect().Succeeded());
        ops.push_back(op);
    }
    auto readAll = [&] {
        for (X3DObject& x : objs)
            G(x).GetTransform();
    };
    readAll();
    readAll();
    EXPECT_EQ(g_updates, (std::map<std::string, int>{{"X", 1}, {"Y", 1}, {"Z", 1}}));
    gain.PutValue(2.0);
    readAll();
    EXPECT_EQ(g_updates, (std::map<std::string, int>{{"X", 2}, {"Y", 2}, {"Z", 2}}));
    ASSERT_TRUE(scene::Delete(ops[1]));
    EXPECT_EQ(Count("T:T_Idle"), 1);
    gain.PutValue(3.0);
    readAll();
    EXPECT_EQ(g_updates, (std::map<std::string, int>{{"X", 3}, {"Y", 2}, {"Z", 3}}));
    EXPECT_EQ(scene::OperatorsAt(gain).GetCount(), 2);
    ASSERT_TRUE(scene::Delete(cp));
    EXPECT_EQ(Count("T:T_Idle"), 3);
    EXPECT_EQ(scene::OperatorsAt(G(objs[0])).GetCount(), 0);
}

// Operators deleted one by one leave the scene's list (what is still in it
// is marked unlisted) and their targets' lists of ports; each ends once.
TEST_F(EvalTest, OperatorsDeletedOneByOneLeaveTheListsTheyWereIn) {
    X3DObject src = Root().AddNull(L"Src");
    std::vector<CustomOperator> ops;
    for (int i = 0; i < 10; ++i)
        ops.push_back(Make(L"T_Idle", {G(Root().AddNull(L"N"))}, {G(src)}));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(scene::Delete(ops[static_cast<size_t>(i)]));
    std::vector<CRef> listed;
    for (auto& op : scene::TheScene().operators)
        if (op->listed)
            listed.push_back(op->Ref());
    EXPECT_EQ(listed, (std::vector<CRef>{ops[7].GetRef(), ops[8].GetRef(), ops[9].GetRef()}));
    EXPECT_LE(scene::TheScene().operators.size(), 6u);
    int onSource = 0;
    for (scene::PortItem* p = scene::TheScene().root->children[0]->kine->global->portsOn; p; p = p->nextOnTarget) {
        EXPECT_TRUE(p->alive && p->op->listed);
        ++onSource;
    }
    EXPECT_EQ(onSource, 3);
    EXPECT_EQ(scene::OperatorsAt(G(src)).GetCount(), 3);
    Host::NewScene();
    EXPECT_EQ(Count("T:T_Idle"), 10);
}

// Deleting objects one by one, each with its operator, costs the same per
// object in a large scene as in a small one: the first thousand of ten
// thousand against the last thousand. The objects hang in chains of ten off
// a model, and go deepest first, so each deletion takes one object.
TEST_F(EvalTest, DeletingObjectsOneByOneStaysLinear) {
    Host::RegisterNativeOperator(L"T_Nop", {nullptr, [](CRef&) { return CStatus(CStatus::OK); }, nullptr});
    const int block = 1000, blocks = 10;
    Model m = Root().AddModel(L"M");
    X3DObject parent = m;
    std::vector<X3DObject> objs;
    for (int i = 0; i < block * blocks; ++i) {
        objs.push_back(parent.AddNull(L"J"));
        CustomOperator op(Factory().CreateObject(L"T_Nop"));
        op.AddOutputPort(G(objs.back()));
        op.AddInputPort(objs.back().GetKinematics().GetLocal());
        op.Connect();
        parent = i % 10 == 9 ? X3DObject(m) : objs.back();
    }
    std::vector<X3DObject> order;  // each chain's tenth, then its ninth, ...
    for (int depth = 9; depth >= 0; --depth)
        for (int i = depth; i < block * blocks; i += 10)
            order.push_back(objs[static_cast<size_t>(i)]);
    auto timed = [&](int b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = b * block; i < (b + 1) * block; ++i)
            EXPECT_TRUE(scene::Delete(order[static_cast<size_t>(i)]));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double first = timed(0);
    for (int b = 1; b < blocks - 1; ++b)
        timed(b);
    const double last = timed(blocks - 1);
    EXPECT_LT(first, 4 * last + 0.05);
    EXPECT_EQ(m.GetChildren().GetCount(), 0);
    EXPECT_EQ(scene::OperatorsAt(G(m.AddNull(L"J"))).GetCount(), 0);
}
