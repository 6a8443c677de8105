// Scene files: what a save keeps, that open gives the same scene back (and
// a second save the same bytes), and that broken files change nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;

namespace {

// The callbacks are plain functions without an object, so they count in globals that SetUp sets
// back to zero. Each increments first and then returns OK through the comma operator.
int g_inits = 0, g_updates = 0, g_terms = 0;
CStatus CountInit(CRef&) { return ++g_inits, CStatus::OK; }
CStatus CountUpdate(CRef&) { return ++g_updates, CStatus::OK; }
CStatus CountTerm(CRef&) { return ++g_terms, CStatus::OK; }

// Binary mode keeps line ends as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// The temporary stream is closed at the end of the statement, so the file is complete before the
// next call opens it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SceneFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::RegisterNativeOperator(L"FileCountOp", {CountInit, CountUpdate, CountTerm});
        Host::NewScene();
        Host::SetFrame(1);
        Host::SetSceneFilesIndented(false);
        // Zeroed after NewScene, because dropping the previous test's scene ends its operators and
        // would otherwise count as a Term of this test.
        g_inits = g_updates = g_terms = 0;
        dir = ::testing::TempDir();
    }
    std::string Path(const char* name) { return dir + "/scene_file_" + name; }
    Model Root() { return Application().GetActiveSceneRoot(); }
    // Reports the host's error text if saving fails but lets the test go on. Open below checks
    // nothing itself, since many tests expect it to fail.
    CStatus Save(const std::string& p) {
        CString err;
        CStatus st = Host::SaveScene(CString::FromUtf8(p), err);
        EXPECT_TRUE(st.Succeeded()) << err.GetAsciiString();
        return st;
    }
    CStatus Open(const std::string& p, CString& err) { return Host::OpenScene(CString::FromUtf8(p), err); }

    // Two rigs with one of everything a file keeps.
    void Build() {
        // The values are picked to differ from defaults and to be easy to damage on the way
        // through a text file. ExpectBuilt repeats them literally, and the broken-file and wiring
        // tests rely on names, key times and port order, so a change here has to be made there
        // too.
        Model rig = Root().AddModel(L"Rig");
        X3DObject a = rig.AddNull(L"A");
        X3DObject b = a.AddNull(L"B");
        a.GetKinematics().GetLocal().PutParameterValue(L"posx", 1.5);
        a.GetKinematics().GetLocal().PutParameterValue(L"nrotz", 30.0);
        b.GetKinematics().GetLocal().PutParameterValue(L"rotorder", int32_t(4));

        FCurve c = b.GetKinematics().GetLocal().GetParameter(L"posy").AddFCurve();
        c.AddKey(CTime(1), CValue(0.0), kvLinearKeyInterpolation);
        // The last four numbers are the tangents: left x and y, then right x and y. ExpectBuilt
        // reads back -2 as the left x and -0.5 as the right y.
        c.AddKey(CTime(9), CValue(4.0), kvCubicKeyInterpolation, -2, 1, 3, -0.5);

        CustomProperty props = a.AddCustomProperty(L"Settings");
        Parameter p;
        props.AddParameter(L"Gain", CValue::kvDouble, kvPersistable | kvAnimatable, L"Gain factor", L"How much",
                           CValue(0.5), CValue(0.0), CValue(2.0), CValue(0.1), CValue(1.0), p);
        // 1.25 differs from the default 0.5 and lies above the suggested maximum of 1 but below
        // the hard maximum of 2, so mixing up any of these fields in the file would show.
        p.PutValue(CValue(1.25));
        // Quotes need escaping in JSON, and the accented letter has to survive as UTF-8.
        props.AddParameter(L"Label", CValue::kvString, kvPersistable, L"", L"", CValue(L"left \"arm\" é"), p);
        // Above 2147483647, so a signed 32-bit integer on the way would lose it.
        props.AddParameter(L"Count", CValue::kvUInt4, kvPersistable, L"", L"", CValue(uint32_t(4000000000u)), p);
        props.AddParameter(L"On", CValue::kvBool, kvPersistable, L"", L"", CValue(true), p);
        GridData grid = props.GetGridData(props.AddGridParameter(L"Table").GetScriptName());
        grid.PutColumnCount(2);
        grid.PutRowCount(2);
        grid.PutColumnLabel(0, L"name");
        grid.PutColumnLabel(1, L"weight");
        // Filled row by row: hip, 0.25, then knee, 3. GetCell takes the column first, so "knee" is
        // cell (0, 1). The weight column mixes a double and an integer to check that the type is
        // kept per cell.
        grid.PutData(CValueArray{CValue(L"hip"), CValue(0.25), CValue(L"knee"), CValue(int32_t(3))});

        UserDataBlob blob(b.AddProperty(L"UserDataBlob", false, L"Data"));
        // Zero bytes at the start and in the middle rule out treating the blob as a C string; 10,
        // 13 and the values above 127 rule out treating it as text.
        const unsigned char bytes[] = {0, 255, 10, 13, 0, 'a', 128, 61};
        blob.PutValue(bytes, sizeof bytes);
        b.AddProperty(L"UserDataBlob", false, L"Empty");

        X3DObject target = rig.AddNull(L"Target");
        b.GetKinematics().AddConstraint(L"Position Cns", CRefArray{target.GetRef()}, true);

        X3DObject chainRoot = rig.AddChainRoot(L"Root");
        X3DObject bone = chainRoot.AddChainBone(L"Bone");
        bone.AddChainEffector(L"Eff");
        ChainBone(bone.GetRef()).GetJoint().PutUpVectorReference(target);

        CustomOperator op(Application().GetFactory().CreateObject(L"FileCountOp"));
        op.AddPortGroup(L"G", 1, 1, L"filter", L"pick one");
        // The order of these calls fixes the port indices: Out is 0, In is 1, Gain is 2.
        // ExpectBuilt and the wiring test below address ports by these numbers.
        op.AddOutputPort(target.GetKinematics().GetLocal().GetRef(), L"Out");
        op.AddInputPort(a.GetKinematics().GetGlobal().GetRef(), L"In");
        op.AddInputPort(props.GetParameter(L"Gain").GetRef(), L"Gain");
        op.PutAlwaysEvaluate(true);
        op.Connect(kvConstructionModeAnimation);

        Application().GetSelection().Add(b.GetRef());
        // Different from the frame 1 that SetUp chose, so the saved frame can be told from the
        // starting one.
        Host::SetFrame(7);
    }

    // What Build made, as a file gives it back.
    void ExpectBuilt() {
        // Everything is looked up again by its path, so the check works on whatever scene is now
        // open and also proves that the names came back.
        CRef r;
        EXPECT_EQ(Host::GetFrame(), 7.0);
        r.Set(L"Rig.A.Settings.Gain");
        Parameter gain(r);
        ASSERT_TRUE(gain.IsValid());
        EXPECT_EQ(static_cast<double>(gain.GetValue()), 1.25);
        EXPECT_EQ(static_cast<double>(gain.GetDefault()), 0.5);
        EXPECT_EQ(static_cast<double>(gain.GetMax()), 2.0);
        EXPECT_EQ(static_cast<double>(gain.GetSuggestedMin()), 0.1);
        EXPECT_EQ(gain.GetDescription().GetAsciiString(), "How much");
        EXPECT_EQ(gain.GetCapabilities(), kvPersistable | kvAnimatable);
        r.Set(L"Rig.A.Settings.Label");
        EXPECT_EQ(CString(Parameter(r).GetValue()).GetAsciiString(), "left \"arm\" é");
        r.Set(L"Rig.A.Settings.Count");
        // JSON numbers carry no width or sign type, so the value type must be stored beside the
        // number.
        EXPECT_EQ(Parameter(r).GetValue().GetType(), CValue::kvUInt4);
        EXPECT_EQ(static_cast<uint32_t>(Parameter(r).GetValue()), 4000000000u);

        r.Set(L"Rig.A.Settings");
        GridData grid = CustomProperty(r).GetGridData(L"Table");
        EXPECT_EQ(grid.GetColumnCount(), 2);
        EXPECT_EQ(grid.GetColumnLabel(1).GetAsciiString(), "weight");
        EXPECT_EQ(grid.GetCell(1, 1).GetType(), CValue::kvInt4);
        EXPECT_EQ(CString(grid.GetCell(0, 1)).GetAsciiString(), "knee");

        r.Set(L"Rig.B.Data");
        const unsigned char* data = nullptr;
        uint32_t size = 0;
        UserDataBlob(r).GetValue(data, size);
        const unsigned char bytes[] = {0, 255, 10, 13, 0, 'a', 128, 61};
        // Fatal on purpose: memcmp below would read past the shorter buffer if the sizes differed.
        ASSERT_EQ(size, sizeof bytes);
        EXPECT_EQ(0, std::memcmp(data, bytes, size));
        r.Set(L"Rig.B.Empty");
        EXPECT_TRUE(UserDataBlob(r).IsEmpty());

        r.Set(L"Rig.B.kine.local.posy");
        FCurve c(Parameter(r).GetSource());
        ASSERT_EQ(c.GetNumKeys(), 2);
        FCurveKey k = c.GetKeyAtIndex(1);
        EXPECT_EQ(k.GetInterpolation(), kvCubicKeyInterpolation);
        EXPECT_EQ(k.GetLeftTanX(), -2.0);
        EXPECT_EQ(k.GetRightTanY(), -0.5);
        EXPECT_EQ(c.GetKeyAtIndex(0).GetInterpolation(), kvLinearKeyInterpolation);

        r.Set(L"Rig.B");
        X3DObject b(r);
        EXPECT_EQ(static_cast<int32_t>(b.GetKinematics().GetLocal().GetParameterValue(L"rotorder")), 4);
        CRefArray cns = b.GetKinematics().GetConstraints();
        ASSERT_EQ(cns.GetCount(), 1);
        EXPECT_EQ(Constraint(cns[0]).GetConstraining()[0].GetAsText().GetAsciiString(), "Rig.Target");
        r.Set(L"Rig.Bone");
        EXPECT_EQ(ChainBone(r).GetEffector().GetFullName().GetAsciiString(), "Rig.Eff");
        EXPECT_EQ(ChainBone(r).GetJoint().GetUpVectorReference().GetFullName().GetAsciiString(), "Rig.Target");

        ASSERT_EQ(Application().GetSelection().GetCount(), 1);
        EXPECT_EQ(Application().GetSelection()[0].GetAsText().GetAsciiString(), "Rig.B");

        // Looks into the host's own scene data to read the ports, groups and evaluation flags of
        // the operator. The counts are asserted before anything is indexed.
        const auto& ops = scene::TheScene().operators;
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_TRUE(ops[0]->alwaysEvaluate);
        EXPECT_EQ(ops[0]->constructionMode, kvConstructionModeAnimation);
        ASSERT_EQ(ops[0]->ports.size(), 3u);
        EXPECT_EQ(ops[0]->ports[2]->target.GetAsText().GetAsciiString(), "Rig.A.Settings.Gain");
        EXPECT_EQ(ops[0]->groups.at(0).pickMessage.GetAsciiString(), "pick one");
    }

    std::string dir;
};

}  // namespace

TEST_F(SceneFileTest, SaveOpenSaveGivesTheSameFileAndScene) {
    Build();
    Save(Path("first"));
    CString err;
    ASSERT_TRUE(Open(Path("first"), err).Succeeded()) << err.GetAsciiString();
    Save(Path("second"));
    // Equal bytes catch details that ExpectBuilt does not look at. ExpectBuilt is still needed,
    // because something missing from both files would leave them equal.
    EXPECT_EQ(Read(Path("first")), Read(Path("second")));

    ExpectBuilt();
}

TEST_F(SceneFileTest, OpenedOperatorsAreNewInstancesStartingFromInit) {
    Build();
    X3DObject target(Application().GetActiveSceneRoot().FindChild(L"Target"));
    // Operators run only when something is read. Target's local is this operator's output, so
    // asking for its global pulls the operator and runs Init for the first time.
    target.GetKinematics().GetGlobal().GetTransform(3);
    ASSERT_EQ(g_inits, 1);
    Save(Path("ops"));
    CString err;
    ASSERT_TRUE(Open(Path("ops"), err).Succeeded()) << err.GetAsciiString();
    EXPECT_EQ(g_terms, 1);  // the old instance ended with the old scene
    // The old reference belongs to the scene that was replaced, so the object is fetched again.
    target = X3DObject(Application().GetActiveSceneRoot().FindChild(L"Target"));
    // Taken after opening, so only updates caused by the next read count.
    int updates = g_updates;
    target.GetKinematics().GetGlobal().GetTransform(4);
    EXPECT_EQ(g_inits, 2);
    EXPECT_GT(g_updates, updates);
}

TEST_F(SceneFileTest, BrokenFilesAreRefusedAndTheSceneStays) {
    Build();
    Host::SetSceneFilesIndented(true);  // the cases below edit the indented form
    Save(Path("good"));
    const std::string good = Read(Path("good"));
    // Changes the first occurrence only. A text that is not found fails the test; otherwise a
    // change of the file format would silently turn a broken case into a good file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "RigA Hips 1 2 3"},
        {"JSON, not a scene", "{\"objects\": []}"},
        {"newer version", replaced("\"version\": 1", "\"version\": 99")},
        {"bad base64", replaced("\"blob\": \"", "\"blob\": \"*")},
        {"text for a number", replaced("\"posx\": 1.5", "\"posx\": \"1.5\"")},
        {"keys out of order", replaced("\"t\": 9.0", "\"t\": 0.5")},
        {"unknown class", replaced("\"class\": 1001", "\"class\": 4242")},
        {"missing field", replaced("\"alwaysEvaluate\": true,", "")},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Cuts at 1/12 to 11/12 of the length; 12 would be the whole, valid file.
    for (int i = 1; i < 12; ++i)  // cut anywhere before the end
        all.push_back({"truncated", good.substr(0, good.size() * i / 12)});

    // The good file holds frame 7. Staying at 2 shows that a refused file has not been applied
    // even in part.
    Host::SetFrame(2);
    const int terms = g_terms;
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        Write(Path("bad"), c.text);
        CString err;
        EXPECT_FALSE(Open(Path("bad"), err).Succeeded());
        EXPECT_FALSE(err.IsEmpty());
        CRef r;
        r.Set(L"Rig.A.Settings.Gain");
        EXPECT_TRUE(r.IsValid());
        EXPECT_EQ(Host::GetFrame(), 2.0);
        // A Term here would mean that the old scene was taken down before the new file was fully
        // checked.
        EXPECT_EQ(g_terms, terms);  // the running operator was not touched
    }
    CString err;
    EXPECT_FALSE(Open(Path("does_not_exist"), err).Succeeded());
    EXPECT_NE(err.GetAsciiString().find("cannot open"), std::string::npos);
}

TEST_F(SceneFileTest, CurvesAfterRefusedKeyEditsSaveAndOpen) {
    // A time moved onto another key, a NaN value and a time given twice to
    // SetKeys leave curves the reader takes back (sorted, unique, finite).
    X3DObject n = Root().AddNull(L"N");
    FCurve a = n.GetKinematics().GetLocal().GetParameter(L"posx").AddFCurve();
    // A flat list of time and value pairs: keys at 1, 5 and 9 with values 0, 2 and 4.
    a.SetKeys(CValueArray{1.0, 0.0, 5.0, 2.0, 9.0, 4.0});
    // There is already a key at 5, so the move is refused and the key stays at 1. The NaN is
    // refused likewise and the last key keeps its 4.
    a.GetKeyAtIndex(0).PutTime(CTime(5));
    a.GetKeyAtIndex(2).PutValue(CValue(std::nan("")));
    FCurve b = n.GetKinematics().GetLocal().GetParameter(L"posy").AddFCurve();
    // Both pairs are at time 3; the later one wins, leaving a single key with value 6.
    b.SetKeys(CValueArray{3.0, 1.0, 3.0, 6.0});
    Save(Path("edited"));
    CString err;
    ASSERT_TRUE(Open(Path("edited"), err).Succeeded()) << err.GetAsciiString();
    CRef r;
    r.Set(L"N.kine.local.posx");
    FCurve a2(Parameter(r).GetSource());
    ASSERT_EQ(a2.GetNumKeys(), 3);
    EXPECT_EQ(static_cast<double>(a2.GetKeyAtIndex(0).GetTime()), 1.0);
    EXPECT_EQ(static_cast<double>(a2.GetKeyAtIndex(2).GetValue()), 4.0);
    r.Set(L"N.kine.local.posy");
    FCurve b2(Parameter(r).GetSource());
    ASSERT_EQ(b2.GetNumKeys(), 1);
    EXPECT_EQ(static_cast<double>(b2.GetKeyAtIndex(0).GetValue()), 6.0);
}

TEST_F(SceneFileTest, CompactByDefaultIndentedOnRequestBothOpen) {
    Build();
    // A blob of every byte value in a length that needs base64 padding.
    std::vector<unsigned char> bytes(1000);
    // 1000 is 3 * 333 + 1, so the last base64 group holds one byte and needs padding.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 7919u) >> 3);
    CRef r;
    r.Set(L"Rig.B.Data");
    UserDataBlob(r).PutValue(bytes.data(), static_cast<uint32_t>(bytes.size()));

    Save(Path("compact"));
    const std::string compact = Read(Path("compact"));
    EXPECT_EQ(std::count(compact.begin(), compact.end(), '\n'), 1);  // the last line end only
    Host::SetSceneFilesIndented(true);
    Save(Path("indented"));
    const std::string indented = Read(Path("indented"));
    // rfind with start 0 can match only at the beginning, so this is a starts-with test: a line
    // break and one blank before the first key.
    EXPECT_EQ(indented.rfind("{\n \"format\": ", 0), 0u);
    // In whole numbers: the compact file must be smaller than two thirds of the indented one.
    EXPECT_LT(compact.size() * 3, indented.size() * 2);

    Host::SetSceneFilesIndented(false);
    for (const char* name : {"indented", "compact"}) {
        SCOPED_TRACE(name);
        CString err;
        ASSERT_TRUE(Open(Path(name), err).Succeeded()) << err.GetAsciiString();
        r.Set(L"Rig.B.Data");
        const unsigned char* data = nullptr;
        uint32_t size = 0;
        UserDataBlob(r).GetValue(data, size);
        ASSERT_EQ(size, bytes.size());
        EXPECT_EQ(0, std::memcmp(data, bytes.data(), size));
        Save(Path("again"));
        // Whichever form was opened, saving again gives the compact bytes, so indentation affects
        // nothing that is read.
        EXPECT_EQ(Read(Path("again")), compact);
    }
}

TEST_F(SceneFileTest, FileSavedInTheEarlierIndentedFormOpens) {
    // Written by the host before files became compact (one blank per
    // level): Build's scene.
    CString err;
    ASSERT_TRUE(Open(TAVRO_SOURCE_DIR "/tests/host/data/indented_v1.scene", err).Succeeded()) << err.GetAsciiString();
    ExpectBuilt();
    // SetUp turned indentation off, so this rewrites the old file in the compact form and checks
    // that nothing is lost in between.
    Save(Path("from_indented"));
    ASSERT_TRUE(Open(Path("from_indented"), err).Succeeded()) << err.GetAsciiString();
    ExpectBuilt();
}

TEST_F(SceneFileTest, NestingDeeperThanTheFormatIsRefusedBeforeParsing) {
    Build();
    Save(Path("good"));
    const std::string good = Read(Path("good"));
    // A valid beginning, so that the depth and not the format name or version is the reason for
    // the refusal.
    const std::string head = "{\"format\": \"kvohost scene\", \"version\": 1, \"root\": ";
    // Repeats the opening and closing text around the inner one: nested(2, "[", "1", "]") gives
    // [[1]]. The size is reserved up front because the strings grow to hundreds of thousands of
    // characters.
    auto nested = [](size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        s.reserve(levels * (open.size() + close.size()) + inner.size());
        for (size_t i = 0; i < levels; ++i)
            s += open;
        s += inner;
        for (size_t i = 0; i < levels; ++i)
            s += close;
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a value 300,000 arrays deep, then another key",
         head + nested(300000, "[", "1", "]") + ", \"operators\": []}"},
        {"objects 100,000 deep", head + nested(100000, "{\"children\": [", "", "]}") + "}"},
        {"deep nesting in a good file's value",
         good.substr(0, good.rfind('}')) + ", \"extra\": " + nested(5000, "[", "", "]") + "}"},
    };
    Host::SetFrame(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(Path("deep"), c.text);
        CString err;
        EXPECT_FALSE(Open(Path("deep"), err).Succeeded());
        EXPECT_NE(err.GetAsciiString().find("is not a scene file: it nests more than"), std::string::npos)
            << err.GetAsciiString();
        CRef r;
        r.Set(L"Rig.A.Settings.Gain");
        EXPECT_TRUE(r.IsValid());
        EXPECT_EQ(Host::GetFrame(), 2.0);
    }
    // A hierarchy as deep as scenes get still opens: 300 objects, each the
    // child of the one before.
    Host::NewScene();
    X3DObject parent = Root();
    // Names are unique in the scene: the first null is N, the next N1, and so on to N299 for the
    // last. Finding that name below shows that the innermost object was read.
    for (int i = 0; i < 300; ++i)
        parent = parent.AddNull(L"N");
    Save(Path("tall"));
    CString err;
    ASSERT_TRUE(Open(Path("tall"), err).Succeeded()) << err.GetAsciiString();
    CRef last;
    last.Set(L"N299");
    EXPECT_TRUE(last.IsValid());
}

TEST_F(SceneFileTest, WronglyWiredOperatorsAreLeftOutWithAWarning) {
    Build();
    Save(Path("wired"));
    // The ordered variant keeps the keys in the order they were saved, so a dumped file differs
    // from the original only by the edits made here.
    const nlohmann::ordered_json good = nlohmann::ordered_json::parse(Read(Path("wired")));
    // The cases address ports by number, so this makes sure that index 1 is still the state input.
    ASSERT_EQ(good["operators"][0]["ports"][1]["name"], "In");
    // Port 1 reads "Rig.A.kine.global", port 2 the parameter "Gain".
    struct Case {
        const char* what;
        int port;
        const char* target;
        const char* kind;  // null: as saved; "": the key left out (an older file)
        const char* warning;
    } cases[] = {
        {"an object for a state", 1, "Rig.A", nullptr, "is wired to \"Rig.A\", which no port takes"},
        {"a property for a state", 1, "Rig.A.Settings", "", "is wired to \"Rig.A.Settings\", which no port takes"},
        {"a blob for a parameter", 2, "Rig.B.Data", nullptr,
         "is wired to \"Rig.B.Data\", a user-data blob, where it takes a parameter"},
        {"a state for a parameter", 2, "Rig.A.kine.local", nullptr,
         "is wired to \"Rig.A.kine.local\", a kinematic state, where it takes a parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that edits do not pile up.
        nlohmann::ordered_json j = good;
        auto& port = j["operators"][0]["ports"][c.port];
        port["target"] = c.target;
        if (c.kind && !*c.kind)
            port.erase("kind");
        Write(Path("miswired"), j.dump());
        const size_t start = Host::Log().size();
        CString err;
        ASSERT_TRUE(Open(Path("miswired"), err).Succeeded()) << err.GetAsciiString();
        EXPECT_TRUE(scene::TheScene().operators.empty());
        // Exactly one new message: the operator is reported once, and nothing else in the file
        // causes a warning.
        ASSERT_EQ(Host::Log().size(), start + 1);
        EXPECT_EQ(Host::Log().back().severity, kvWarningMsg);
        const std::string text = Host::Log().back().text.GetAsciiString();
        EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        EXPECT_NE(text.find("the operator is left out"), std::string::npos) << text;
        CRef r;
        // Only the operator is dropped; the rest of the scene has opened normally.
        EXPECT_TRUE((r.Set(L"Rig.A.Settings.Gain"), r.IsValid()));
    }
    // A file from before ports carried their kind opens as it was wired.
    nlohmann::ordered_json j = good;
    // Without a kind the reader can go only by what the target turns out to be. These targets are
    // the right ones, so the operator is kept.
    for (auto& port : j["operators"][0]["ports"])
        port.erase("kind");
    Write(Path("older"), j.dump());
    CString err;
    ASSERT_TRUE(Open(Path("older"), err).Succeeded()) << err.GetAsciiString();
    EXPECT_EQ(scene::TheScene().operators.size(), 1u);
}
