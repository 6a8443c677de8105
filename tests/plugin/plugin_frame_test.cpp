// The plug-in library as the host sees it: its registration, its exported
// symbols, the declarations and argument tests of the 21 commands, the five
// menu items and the two scene-event callbacks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kvo/host.h"

using namespace KVO;

namespace {

// The macro must expand to a string literal, since the compiler joins it to the file name. The
// same path goes to the host's loader and to nm, so the loaded library and the listed symbols come
// from one file.
const char* const kLibrary = TAVRO_BINARY_DIR "/libtavro.so";

// Order matters: the registration test compares this list element by element with what the host
// recorded. The list also drives the expected exports and the size checks of the two command
// tables, so a new command needs a row in each table and raises the export count by two.
const std::vector<std::wstring> kCommands = {
    L"Retarget",
    L"RetargetBVH",
    L"RetargetC3DData",
    L"ImportC3DFile",
    L"SaveC3DPoseMap",
    L"SetTagValue",
    L"SaveTagTemplateFile",
    L"LoadTagTemplateFile",
    L"InheritRetargetSetup",
    L"ApplyTagsToRig",
    L"CleanTagsFromRig",
    L"SetStructureFile",
    L"RetargetExtractStartFrame",
    L"RetargetExtractEndFrame",
    L"LoadTavroFile",
    L"SaveTavroFile",
    L"RemoveAllTavroPropsAndOps",
    L"PlotRetargetMotion",
    L"RemoveTAVROOperators",
    L"SaveTAVROAdjustmentPresetFile",
    L"LoadTAVROAdjustmentPresetFile",
};
// Registration order again. "TagRigPPG" and "MocapToRigPPG" are registered here but have no entry
// in the page list of expectedExports(), so the export test requires that the library has no
// callbacks for them.
const std::vector<std::wstring> kProperties = {
    L"MocapToRig",      L"TagPPG",   L"RetargetAdjustPPG", L"TavroFilePPG", L"RotationOffsetPPG",
    L"PlotRetargetPPG", L"MocapPPG", L"TagRigPPG",         L"RigToRigPPG",  L"MocapToRigPPG",
};
// These are the registered names, not the labels a user picks: MenuItemsOpenTheirTools runs "Save
// Motion" and "Load Motion", which do not occur here. In the exported symbols the blanks are
// dropped, so "Tag Rig" has the callback TagRig_Init.
const std::vector<std::wstring> kMenus = {
    L"Tag Rig", L"Rig to Rig", L"Mocap to Rig", L"SaveTavroFileMenu", L"LoadTavroFileMenu",
};
const std::vector<std::wstring> kOperators = {
    L"RetargetOp",         L"RetargetUpVOp",   L"RetargetGlobalOp",
    L"RetargetDecompOp",   L"RetargetSpineOp", L"RetargetSymmetrySpecialOp",
    L"RetargetSymmetryOp",
};

// Builds the full symbol list from the naming rule of each item kind: item name plus callback
// suffix. Irregular names are written out. The sum is 6 fixed names, 21 commands times 2, 8 pages
// times 3, 5 operators times 3 and 10 menu names: 6 + 42 + 24 + 15 + 10 = 97.
std::set<std::string> expectedExports() {
    // Names that do not follow the loops below: the load entry, the two scene events, the one page
    // with a _Term callback, and the two symmetry operators, which export _Update but neither
    // _Init nor _Term.
    std::set<std::string> names = {"KVOLoadPlugin",
                                   "MyNewScene_OnEvent",
                                   "MyOpenScene_OnEvent",
                                   "TagPPG_Term",
                                   "RetargetSymmetrySpecialOp_Update",
                                   "RetargetSymmetryOp_Update"};
    for (const std::wstring& c : kCommands) {
        const std::string n = CString(c).GetAsciiString();
        names.insert(n + "_Init");
        names.insert(n + "_Execute");
    }
    // Each page here must export all three callbacks. Adding a page that lacks one of them would
    // make the exact comparison fail, so such a page belongs among the fixed names instead.
    for (const char* page : {"MocapToRig", "TagPPG", "RetargetAdjustPPG", "TavroFilePPG", "RotationOffsetPPG",
                             "PlotRetargetPPG", "MocapPPG", "RigToRigPPG"}) {
        for (const char* suffix : {"_Define", "_DefineLayout", "_PPGEvent"})
            names.insert(std::string(page) + suffix);
    }
    for (const char* op : {"RetargetOp", "RetargetUpVOp", "RetargetGlobalOp", "RetargetDecompOp", "RetargetSpineOp"}) {
        for (const char* suffix : {"_Init", "_Update", "_Term"})
            names.insert(std::string(op) + suffix);
    }
    // Menu symbols come in two groups: the _Init callbacks, built from the registered name without
    // blanks, and the item handlers, whose names share no suffix rule with them and are therefore
    // listed literally.
    for (const char* menu :
         {"TagRig_Init", "RigtoRig_Init", "MocaptoRig_Init", "SaveTavroFileMenu_Init", "LoadTavroFileMenu_Init",
          "TagMenuItem", "RigToRigMenuItem", "MocapToRigMenuItem", "SaveTavroFileMenuItem", "LoadTavroFileMenuItem"}) {
        names.insert(menu);
    }
    return names;
}

// Looks the plug-in up by the name it registered, not by its file. Null means it is not loaded,
// which SetUpTestSuite uses to decide whether to load it.
const Host::PluginInfo* tavro() {
    for (const Host::PluginInfo& p : Host::Plugins()) {
        if (p.name == L"TAVRO Plug-in")
            return &p;
    }
    return nullptr;
}

// Both the severity and the whole text must match; a line that merely contains the text does not
// count. "file.txt" would not match "Cannot open the Tavro file file.txt.", for instance.
bool logHas(const std::wstring& text, int32_t severity) {
    for (const Host::LogEntry& e : Host::Log()) {
        if (e.severity == severity && e.text.Wide() == text)
            return true;
    }
    return false;
}

// Flattens the log for failure messages, one entry per line with its severity first, as in "4
// Retarget command missing source model."
std::wstring logText() {
    std::wstring all;
    for (const Host::LogEntry& e : Host::Log())
        all += std::to_wstring(e.severity) + L" " + e.text.Wide() + L"\n";
    return all;
}

// Gives each test a fresh scene with three kinds of object to pass as an argument: a live model, a
// live object that is not a model, and a reference to a model that has been deleted.
class PluginFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The library stays loaded for the life of the process, while GoogleTest runs this
        // function again for each repetition of the suite. The check keeps a repeated run from
        // loading and registering the plug-in twice.
        if (tavro() == nullptr) {
            CString error;
            ASSERT_TRUE(Host::LoadPlugin(CString::FromUtf8(kLibrary), error)) << error.GetAsciiString();
        }
    }
    void SetUp() override {
        // Comes first, because everything below is built in the new session's scene. The reset
        // must leave the plug-in registered, since loading happens once per suite and not once per
        // test.
        Host::ResetSession();
        Model root = Application().GetActiveSceneRoot();
        // Sits directly under the scene root, so its full name is simply "Rig"; the command table
        // relies on that when it passes the model by name.
        rig = root.AddModel(L"Rig");
        node = rig.AddNull(L"Hip");
        Model gone = root.AddModel(L"Gone");
        // The reference is taken while the model still exists. After the deletion it is no longer
        // empty but points at nothing, which lets the tests tell "invalid" from "missing".
        deleted = gone.GetRef();
        CValue unused;
        Application().ExecuteCommand(L"DeleteObj", CValueArray{CValue(L"Gone")}, unused);
        // Drops whatever building the scene and deleting the model logged, so that a test starts
        // from an empty log. The check for exactly one log entry depends on this kind of clean
        // start.
        Host::ClearLog();
    }
    Model rig;
    X3DObject node;
    CRef deleted;
};

}  // namespace

TEST_F(PluginFrame, RegistersNameVersionAndItemsInOrder) {
    const Host::PluginInfo* info = tavro();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->major, 3);
    EXPECT_EQ(info->minor, 0);
    EXPECT_FALSE(info->author.IsEmpty());

    std::vector<std::wstring> commands;
    for (const auto& c : info->commands) {
        // The host keeps a pair of names for each command, and the plug-in must register both
        // alike. With a difference here, a script would have to use another name than the one in
        // kCommands.
        EXPECT_EQ(c.first, c.second) << "script name differs for " << c.first.GetAsciiString();
        commands.push_back(c.first.Wide());
    }
    EXPECT_EQ(commands, kCommands);

    std::vector<std::wstring> properties;
    for (const CString& p : info->properties)
        properties.push_back(p.Wide());
    EXPECT_EQ(properties, kProperties);

    std::vector<std::wstring> menus;
    for (const Host::MenuRegistration& m : info->menus) {
        // The five items share one anchor and are plain entries, neither submenus nor dynamic. A
        // menu moved elsewhere fails here even if its name and position in the list are right.
        EXPECT_EQ(m.anchor, 218);
        EXPECT_FALSE(m.submenu);
        EXPECT_FALSE(m.dynamic);
        menus.push_back(m.name.Wide());
    }
    EXPECT_EQ(menus, kMenus);

    std::vector<std::wstring> operators;
    for (const CString& o : info->operators)
        operators.push_back(o.Wide());
    EXPECT_EQ(operators, kOperators);
    // The scene events: the host calls <name>_OnEvent after a new or an
    // opened scene is in place.
    const std::vector<std::pair<CString, int32_t>> events = {{L"MyNewScene", kvOnEndNewScene},
                                                             {L"MyOpenScene", kvOnEndSceneOpen}};
    // Compares names, event kinds and order together, with the new-scene event registered before
    // the open-scene event.
    EXPECT_EQ(info->events, events);
}

// Checks the exports in both directions: a missing callback fails, and so does an extra symbol. A
// helper function that becomes visible in the library's dynamic table breaks this test even though
// the host would never call it.
TEST_F(PluginFrame, ExportsExactlyTheHostCallbacks) {
    const std::set<std::string> expected = expectedExports();
    // Guards the expectation itself. The names go into a set, so two that coincide would silently
    // merge and shrink it; a change to the lists must be matched by a deliberate change to this
    // number.
    ASSERT_EQ(expected.size(), 97u);

    // Asks nm for the dynamic symbols the library defines, leaving out those it imports. If nm
    // cannot run, the pipe yields nothing, the set stays empty and the comparison below fails.
    std::FILE* pipe = popen((std::string("nm -D --defined-only ") + kLibrary).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[900];
        // A defined symbol is printed as address, type and name; lines with fewer than three
        // fields are skipped. Each width is one less than its buffer, leaving room for the
        // terminating zero.
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            exported.insert(name);
    }
    pclose(pipe);
    // nm prints raw symbol names, so a callback compiled without C linkage appears under its
    // mangled name and fails twice: once as missing and once as extra.
    EXPECT_EQ(exported, expected);
    // The second route to the same symbols: the host's own lookup must resolve each name, not just
    // the symbol table list it.
    for (const std::string& name : expected) {
        EXPECT_NE(Host::FindCallback(CString::FromUtf8(name)), nullptr) << name;
    }
}

namespace {

// The outcomes a command can leave behind. Zero and False are kept apart because one is an integer
// and the other a boolean, and None means that no value was set at all.
enum class Ret { False, True, Zero, None };

// One run of a command: its arguments, the warning it must log (empty: none)
// and what it must put into "ReturnValue"; worker names the temporary body
// the run reaches (empty: no worker may run); logged is a line a built worker
// writes on the way (empty: none looked for).
struct CommandCase {
    // A non-empty warning must be the only log entry of the run. An empty one leaves the log size
    // unchecked, so rows that get past the argument tests can name a line in logged instead.
    std::wstring command;
    std::vector<CValue> args;
    std::wstring warning;
    Ret ret;
    std::wstring worker;
    // The default lets rows stop after the worker field; a row that gives a sixth value asks for
    // that line in the log.
    std::wstring logged = {};
};

// Each name is looked for as "<name> is not built yet" at severity 2. The rows below all leave
// their worker empty, so none of these lines may appear in any run.
const std::vector<std::wstring> kWorkers = {
    L"retargetModelToModel", L"retargetBVH",      L"getRetargetFrameRange", L"loadTavroFile",
    L"saveTavroFile",        L"removeTavroSetup", L"RetargetPlotter::plot", L"removeRetargetSetup",
};

}  // namespace

// The rows share one scene: only the log is cleared between them. What an earlier command leaves
// on the rig is seen by later rows, such as the "TagPPG" that SetTagValue adds, so reordering rows
// can change their results.
TEST_F(PluginFrame, CommandsTestTheirArgumentsAndReachOneWorker) {
    // An empty value stands for an argument left out in the middle of a call. Commands must treat
    // it like one cut off at the end, and report it as missing.
    const CValue none;
    const CValue m(rig.GetRef());
    const CValue byName(L"Rig");  // a model given by its full name
    // An existing object of the wrong kind. Together with the deleted model below it covers both
    // ways a model argument can be given and still be unusable.
    const CValue notModel(node.GetRef());
    const CValue gone(deleted);
    const CValue f(L"file.txt");
    const CValue one(int32_t(1));
    const CValue yes(true);
    const CValue no(false);

    // The import reaches its worker, which refuses a file it cannot read.
    const std::wstring kNotImported = L"ImportC3DFile: \"file.txt\" was not imported; the scene is unchanged.";
    // Arguments are tested from left to right and the first bad one decides the message: Retarget
    // with {m, m, none, one} lacks its start frame, with {m, m, one} its end frame. Messages are
    // matched to the letter, double blanks included. For ImportC3DFile a third argument that is
    // present, even false, demands a structure file; an empty one does not.
    const std::vector<CommandCase> cases = {
        {L"Retarget", {}, L"Retarget command missing source model.", Ret::False, L""},
        {L"Retarget", {notModel}, L"Retarget command invalid source model.", Ret::False, L""},
        {L"Retarget", {m}, L"Retarget command missing destination model.", Ret::False, L""},
        {L"Retarget", {m, gone}, L"Retarget command invalid destination model.", Ret::False, L""},
        {L"Retarget", {m, m, none, one}, L"Retarget command missing start frame.", Ret::False, L""},
        {L"Retarget", {m, m, one}, L"Retarget command missing end frame.", Ret::False, L""},
        // The same rig by name: refused before any map is read.
        {L"Retarget", {m, byName, one, one}, L"Source and target models must be different models.", Ret::False, L""},

        {L"RetargetBVH", {}, L"RetargetBVH command missing destination model.", Ret::False, L""},
        {L"RetargetBVH", {notModel, f, f}, L"RetargetBVH command invalid destination model.", Ret::False, L""},
        {L"RetargetBVH", {m, none, f}, L"RetargetBVH command missing bvhfile.", Ret::False, L""},
        {L"RetargetBVH", {m, f}, L"RetargetBVH command missing mapfile.", Ret::False, L""},
        {L"RetargetBVH", {m, f, f}, L"", Ret::False, L"", L"Could not read mapfile."},

        {L"RetargetC3DData", {none, f}, L"RetargetC3DData command missing the c3d file.", Ret::False, L""},
        {L"RetargetC3DData", {f}, L"RetargetC3DData command missing the map  file.", Ret::False, L""},
        // The workers reach the files and models they are given and refuse them.
        {L"RetargetC3DData",
         {f, f},
         L"",
         Ret::False,
         L"",
         L"RetargetC3DData: the pose map \"file.txt\" cannot be read. The scene is unchanged."},

        {L"ImportC3DFile", {}, L"ImportC3DFile command missing the c3d file.", Ret::False, L""},
        {L"ImportC3DFile", {f}, L"", Ret::False, L"", kNotImported},
        {L"ImportC3DFile", {f, one}, L"", Ret::False, L"", kNotImported},
        {L"ImportC3DFile",
         {f, one, no},
         L"ImportC3DFile command missing the structure file for ESR model.",
         Ret::False,
         L""},
        {L"ImportC3DFile", {f, none, yes, f}, L"", Ret::False, L"", kNotImported},
        {L"ImportC3DFile", {f, none, none, f}, L"", Ret::False, L"", kNotImported},

        {L"SaveC3DPoseMap", {}, L"SaveC3DPoseMap command missing the c3dmodel", Ret::False, L""},
        {L"SaveC3DPoseMap", {notModel}, L"SaveC3DPoseMap command invalid c3dmodel", Ret::False, L""},
        {L"SaveC3DPoseMap", {m}, L"SaveC3DPoseMap command missing the ESR rig", Ret::False, L""},
        {L"SaveC3DPoseMap", {m, notModel, f}, L"SaveC3DPoseMap command invalid ESR rig", Ret::False, L""},
        {L"SaveC3DPoseMap", {m, m}, L"SaveC3DPoseMap command missing the Map file", Ret::False, L""},
        {L"SaveC3DPoseMap",
         {m, m, f},
         L"",
         Ret::False,
         L"",
         L"The marker model Rig holds no readable recording (\"c3dudb\" holding the counts of \"c3ddef\")."},

        {L"SetTagValue", {}, L"SetTagValue command missing model.", Ret::False, L""},
        {L"SetTagValue", {gone}, L"SetTagValue command invalid model.", Ret::False, L""},
        {L"SetTagValue", {m, none, f, one}, L"SetTagValue command missing tagname.", Ret::False, L""},
        {L"SetTagValue", {m, f, none, one}, L"SetTagValue command missing tagvalue.", Ret::False, L""},
        {L"SetTagValue", {m, f, f}, L"SetTagValue command missing tagtype.", Ret::False, L""},
        // The rig has no stored structure yet: refused without a message.
        {L"SetTagValue", {m, f, f, one}, L"", Ret::False, L""},

        {L"SaveTagTemplateFile", {}, L"SaveTagTemplateFile command missing model.", Ret::False, L""},
        {L"SaveTagTemplateFile", {notModel, f}, L"SaveTagTemplateFile command invalid model.", Ret::False, L""},
        {L"SaveTagTemplateFile", {m}, L"SaveTagTemplateFile command missing template file.", Ret::False, L""},
        // The rig has a "TagPPG" but was never tagged.
        {L"SaveTagTemplateFile", {m, f}, L"", Ret::False, L"", L"Incorrect tagging. Please re-tag."},

        {L"LoadTagTemplateFile", {}, L"LoadTagTemplateFile command missing model.", Ret::False, L""},
        {L"LoadTagTemplateFile", {notModel}, L"LoadTagTemplateFile command invalid model.", Ret::False, L""},
        {L"LoadTagTemplateFile", {m}, L"LoadTagTemplateFile command missing template file.", Ret::False, L""},
        {L"LoadTagTemplateFile", {m, f}, L"", Ret::False, L"", L"Cannot read the tag template file: file.txt"},

        {L"InheritRetargetSetup", {}, L"InheritRetargetSetup command missing destination model.", Ret::False, L""},
        {L"InheritRetargetSetup",
         {gone, f},
         L"InheritRetargetSetup command invalid destination model.",
         Ret::False,
         L""},
        {L"InheritRetargetSetup", {m}, L"InheritRetargetSetup command missing template file.", Ret::False, L""},
        {L"InheritRetargetSetup", {m, f}, L"", Ret::False, L"", L"Cannot read the tag template file: file.txt"},

        {L"ApplyTagsToRig", {}, L"ApplyTagsToRig command missing model.", Ret::False, L""},
        {L"ApplyTagsToRig", {notModel}, L"ApplyTagsToRig command invalid model.", Ret::False, L""},
        // "SetTagValue" has given the rig its "TagPPG", still without a structure.
        {L"ApplyTagsToRig", {m}, L"", Ret::False, L"", L"No Structure Files found."},

        {L"CleanTagsFromRig", {}, L"CleanTagsFromRig command missing model.", Ret::False, L""},
        {L"CleanTagsFromRig", {notModel}, L"CleanTagsFromRig command invalid model.", Ret::False, L""},
        {L"CleanTagsFromRig", {m}, L"", Ret::True, L""},

        {L"SetStructureFile", {}, L"SetStructureFile command missing model.", Ret::False, L""},
        {L"SetStructureFile", {notModel, f}, L"SetStructureFile command invalid model.", Ret::False, L""},
        {L"SetStructureFile", {m}, L"SetStructureFile command missing structure file.", Ret::False, L""},
        {L"SetStructureFile", {m, f}, L"", Ret::False, L"", L"Error Loading Structure File."},

        {L"RetargetExtractStartFrame", {}, L"RetargetExtractStartFrame command missing source model.", Ret::False, L""},
        {L"RetargetExtractStartFrame",
         {notModel},
         L"RetargetExtractStartFrame command invalid source model.",
         Ret::False,
         L""},
        {L"RetargetExtractStartFrame", {m}, L"", Ret::Zero, L""},
        {L"RetargetExtractEndFrame", {}, L"RetargetExtractEndFrame command missing source model.", Ret::False, L""},
        {L"RetargetExtractEndFrame", {gone}, L"RetargetExtractEndFrame command invalid source model.", Ret::False, L""},
        {L"RetargetExtractEndFrame", {m}, L"", Ret::Zero, L""},

        {L"LoadTavroFile", {}, L"LoadTavroFile command missing destination model.", Ret::False, L""},
        {L"LoadTavroFile", {notModel, f}, L"LoadTavroFile command invalid destination model.", Ret::False, L""},
        {L"LoadTavroFile", {m}, L"LoadTavroFile command missing tavrofile.", Ret::False, L""},
        {L"LoadTavroFile", {m, f}, L"", Ret::False, L"", L"Cannot open the Tavro file file.txt."},
        {L"LoadTavroFile", {m, f, one}, L"", Ret::False, L"", L"Cannot open the Tavro file file.txt."},

        {L"SaveTavroFile", {}, L"SaveTavroFile command missing source model.", Ret::False, L""},
        {L"SaveTavroFile", {notModel}, L"SaveTavroFile command invalid source model.", Ret::False, L""},
        {L"SaveTavroFile", {m, none, one, one}, L"SaveTavroFile command missing tavrofile.", Ret::False, L""},
        {L"SaveTavroFile", {m, f, none, one}, L"SaveTavroFile command missing start frame.", Ret::False, L""},
        {L"SaveTavroFile", {m, f, one}, L"SaveTavroFile command missing end frame.", Ret::False, L""},
        {L"SaveTavroFile", {m, f, one, one}, L"", Ret::False, L"", L"Cannot create structure."},

        {L"RemoveAllTavroPropsAndOps", {}, L"RemoveAllTavroPropsAndOps command missing target model.", Ret::None, L""},
        {L"RemoveAllTavroPropsAndOps",
         {notModel},
         L"RemoveAllTavroPropsAndOps command invalid target model.",
         Ret::None,
         L""},
        {L"RemoveAllTavroPropsAndOps", {m}, L"", Ret::None, L""},

        {L"PlotRetargetMotion", {}, L"PlotRetargetMotion command missing target model.", Ret::None, L""},
        {L"PlotRetargetMotion", {notModel}, L"PlotRetargetMotion command invalid target model.", Ret::None, L""},
        {L"PlotRetargetMotion", {m}, L"PlotRetargetMotion command missing preserve.", Ret::None, L""},
        {L"PlotRetargetMotion", {m, no}, L"PlotRetargetMotion command missing inflection.", Ret::None, L""},
        {L"PlotRetargetMotion", {m, no, no}, L"PlotRetargetMotion command missing interval.", Ret::None, L""},
        {L"PlotRetargetMotion", {m, no, no, no}, L"PlotRetargetMotion command missing step.", Ret::None, L""},
        {L"PlotRetargetMotion", {m, no, no, no, one}, L"PlotRetargetMotion command missing start.", Ret::None, L""},
        {L"PlotRetargetMotion", {m, no, no, no, one, one}, L"PlotRetargetMotion command missing end.", Ret::None, L""},
        {L"PlotRetargetMotion",
         {m, no, no, no, one, one, one},
         L"Cannot plot Rig: the end frame 1 must come after the start frame 1 (the end frame itself is not plotted).",
         Ret::None,
         L""},

        {L"RemoveTAVROOperators", {}, L"RemoveTAVROOperators command missing target model.", Ret::None, L""},
        {L"RemoveTAVROOperators", {notModel}, L"RemoveTAVROOperators command invalid target model.", Ret::None, L""},
        {L"RemoveTAVROOperators", {m}, L"", Ret::None, L""},

        // The preset commands test the file argument before the model's validity,
        // and report their outcome.
        {L"SaveTAVROAdjustmentPresetFile",
         {},
         L"SaveTAVROAdjustmentPresetFile command missing target model.",
         Ret::False,
         L""},
        {L"SaveTAVROAdjustmentPresetFile",
         {notModel},
         L"SaveTAVROAdjustmentPresetFile command missing file path.",
         Ret::False,
         L""},
        {L"SaveTAVROAdjustmentPresetFile",
         {notModel, f},
         L"SaveTAVROAdjustmentPresetFile command invalid target model.",
         Ret::False,
         L""},
        {L"SaveTAVROAdjustmentPresetFile", {m, f}, L"No TAVRO Data loaded onto model.", Ret::False, L""},
        {L"LoadTAVROAdjustmentPresetFile",
         {},
         L"LoadTAVROAdjustmentPresetFile command missing target model.",
         Ret::False,
         L""},
        {L"LoadTAVROAdjustmentPresetFile",
         {gone},
         L"LoadTAVROAdjustmentPresetFile command missing file path.",
         Ret::False,
         L""},
        {L"LoadTAVROAdjustmentPresetFile",
         {gone, f},
         L"LoadTAVROAdjustmentPresetFile command invalid target model.",
         Ret::False,
         L""},
        {L"LoadTAVROAdjustmentPresetFile", {m, f}, L"No TAVRO Data loaded onto model.", Ret::False, L""},
    };

    // Collects the distinct command names, so that several rows for one command count once.
    std::set<std::wstring> covered;
    for (const CommandCase& c : cases) {
        covered.insert(c.command);
        // Names the row in a failure message by command, argument count and expected warning, as
        // the loop would otherwise report the same source position for every row.
        SCOPED_TRACE(CString(c.command).GetAsciiString() + " with " + std::to_string(c.args.size()) +
                     " arguments, expecting \"" + CString(c.warning).GetAsciiString() + "\"");
        // Needed for each row: a line left from the row before would break the one-entry check or
        // satisfy a search for an expected line.
        Host::ClearLog();
        CValueArray args;
        for (const CValue& v : c.args)
            args.Add(v);
        // Declared inside the loop so that a value returned by the previous row cannot pass for
        // the result of this one.
        CValue out;
        // Refused arguments are not an execution error. The call still succeeds, and the refusal
        // shows only in the return value and the log.
        EXPECT_EQ(Application().ExecuteCommand(c.command, args, out), CStatus::OK);

        switch (c.ret) {
            case Ret::False:
            case Ret::True:
                // The type is checked before the value because the cast alone would hide a
                // difference: an integer 0 and a boolean false could both read as false.
                // RetargetExtractStartFrame gives false without a model but integer 0 for a rig
                // without motion to report.
                EXPECT_EQ(out.GetType(), CValue::kvBool);
                EXPECT_EQ(static_cast<bool>(out), c.ret == Ret::True);
                break;
            case Ret::Zero:
                EXPECT_EQ(out.GetType(), CValue::kvInt4);
                EXPECT_EQ(static_cast<int32_t>(out), 0);
                break;
            case Ret::None:
                // Holds for PlotRetargetMotion and RemoveTAVROOperators too, although the
                // declaration test below expects both to have their return value enabled: they
                // declare one and leave it empty.
                EXPECT_TRUE(out.IsEmpty());
                break;
        }
        if (!c.warning.empty()) {
            // Fatal on purpose of the next lines, which index the first entry. A mismatch
            // therefore ends the test, and the remaining rows are not run.
            ASSERT_EQ(Host::Log().size(), 1u) << CString(logText()).GetAsciiString();
            EXPECT_EQ(Host::Log()[0].severity, 4);
            EXPECT_EQ(Host::Log()[0].text.Wide(), c.warning);
        }
        if (!c.logged.empty()) {
            // The expected line may stand at either severity and among other entries, since a
            // worker can log more than one line before it gives up.
            EXPECT_TRUE(logHas(c.logged, 2) || logHas(c.logged, 4)) << CString(logText()).GetAsciiString();
        }
        for (const std::wstring& worker : kWorkers) {
            // An equality of two conditions: the line must be present for the worker the row names
            // and absent for each of the others. With an empty worker name the right side is false
            // throughout, so no such line is allowed.
            EXPECT_EQ(logHas(worker + L" is not built yet", 2), worker == c.worker)
                << CString(worker).GetAsciiString() << "\n"
                << CString(logText()).GetAsciiString();
        }
    }
    // Fails when a command has no row at all, for example after a new one is added to kCommands.
    EXPECT_EQ(covered.size(), kCommands.size());
}

TEST_F(PluginFrame, MenuItemsOpenTheirTools) {
    // What each item logs: a tool not built yet says so; the tagging tool
    // and the normalized-motion page, with nothing selected, ask for a
    // character.
    const std::vector<std::tuple<std::wstring, std::wstring, int32_t>> items = {
        {L"Tag Rig", L"Please select the desired character.", 4},
        {L"Save Motion", L"Select a Tagged source model.", 4},
        {L"Load Motion", L"Select a Tagged target model.", 4},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(CString(std::get<0>(item)).GetAsciiString());
        Host::ClearLog();
        // Having nothing selected counts as a normal outcome: the item logs its request and still
        // returns OK.
        EXPECT_EQ(Host::RunMenuItem(std::get<0>(item)), CStatus::OK);
        EXPECT_TRUE(logHas(std::get<1>(item), std::get<2>(item))) << CString(logText()).GetAsciiString();
    }
    // "Rig to Rig" shows its page in a floating panel.
    EXPECT_EQ(Host::RunMenuItem(L"Rig to Rig"), CStatus::OK);
    // A copy, not a reference, so it keeps the state from before the next menu item and its size
    // can serve as the baseline below.
    const std::vector<Host::ViewRecord> views = Host::Views();
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.back().name, CString(L"RigToRigPPG"));
    EXPECT_EQ(views.back().type, CString(L"Property Panel"));
    // "Mocap to Rig" shows the wizard in a panel of its own.
    Host::ClearLog();
    EXPECT_EQ(Host::RunMenuItem(L"Mocap to Rig"), CStatus::OK);
    // Exactly one panel more: the wizard must open its own view instead of reusing the "Rig to
    // Rig" panel, and must not open two.
    ASSERT_EQ(Host::Views().size(), views.size() + 1);
    EXPECT_EQ(Host::Views().back().name, CString(L"MocapToRig"));
    EXPECT_FALSE(logHas(L"showMocapToRigPage is not built yet", 2)) << CString(logText()).GetAsciiString();
}

namespace {

// What a command's _Init declares, read back through a host command whose
// _Init hands its context on to the plug-in's.
struct Declaration {
    // The starting values make a probe that never ran fail: ordinary commands are expected to have
    // a return value, and RemoveAllTavroPropsAndOps the no-logging flag, and both start as false.
    bool returnValue = false;
    bool noLogging = false;
    bool emptyDefaults = true;
};
// A callback receives nothing but its context, so the function to forward to and the findings
// travel through these two globals. Both must be set before the probe command is registered.
PluginCallbackFn g_pluginInit = nullptr;
Declaration g_declared;

// Stands in as the _Init of a probe command. The plug-in's function runs first and writes its
// declarations to the probe; only then is there something to read back from the context's source.
CStatus probeInit(CRef& context) {
    const CStatus status = g_pluginInit(context);
    const Command command(Context(context).GetSource());
    g_declared.returnValue = command.IsReturnValueEnabled();
    g_declared.noLogging = command.GetFlag(kvNoLogging);
    const ArgumentArray args = command.GetArguments();
    // Stays false once any argument has a default. A default could fill in for an omitted argument
    // and so hide the "missing" warnings the command table expects.
    for (int32_t i = 0; i < args.GetCount(); ++i)
        g_declared.emptyDefaults &= args.GetItem(i).GetValue().IsEmpty();
    return status;
}

}  // namespace

// Checks each command twice: the host's record of the real command gives the argument names, and a
// probe sharing the same _Init reveals the flags and defaults.
TEST_F(PluginFrame, CommandsDeclareTheirArgumentsAndReturnValue) {
    // Names are compared letter by letter and in order, because _Execute reads its arguments by
    // the position tested in the command table.
    const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> declared = {
        {L"Retarget", {L"sourcemodel", L"targetmodel", L"strarttime", L"endtime"}},
        {L"RetargetBVH", {L"targetmodel", L"bvhfile", L"mapfile"}},
        {L"RetargetC3DData", {L"c3dfile", L"mapfile"}},
        {L"ImportC3DFile", {L"c3dfile", L"updir", L"create_esr_Optional", L"esr_structuretemplate_Optional"}},
        {L"SaveC3DPoseMap", {L"c3dmodel", L"ESR_rig", L"Map_file"}},
        {L"SetTagValue", {L"model", L"tagname", L"tagvalue", L"tagtype"}},
        {L"SaveTagTemplateFile", {L"model", L"tag_template_filename"}},
        {L"LoadTagTemplateFile", {L"targetmodel", L"template"}},
        {L"InheritRetargetSetup", {L"targetmodel", L"template"}},
        {L"ApplyTagsToRig", {L"targetmodel"}},
        {L"CleanTagsFromRig", {L"targetmodel"}},
        {L"SetStructureFile", {L"targetmodel", L"structurefile"}},
        {L"RetargetExtractStartFrame", {L"model"}},
        {L"RetargetExtractEndFrame", {L"model"}},
        {L"LoadTavroFile", {L"targetmodel", L"tavrofile", L"start"}},
        {L"SaveTavroFile", {L"model", L"tavrofile", L"start", L"end"}},
        {L"RemoveAllTavroPropsAndOps", {L"model"}},
        {L"PlotRetargetMotion", {L"model", L"preserve", L"inflection", L"interval", L"step", L"start", L"end"}},
        {L"RemoveTAVROOperators", {L"model"}},
        {L"SaveTAVROAdjustmentPresetFile", {L"model", L"filename"}},
        {L"LoadTAVROAdjustmentPresetFile", {L"model", L"filename"}},
    };
    ASSERT_EQ(declared.size(), kCommands.size());
    for (const auto& d : declared) {
        const std::string name = CString(d.first).GetAsciiString();
        SCOPED_TRACE(name);
        std::vector<std::wstring> names;
        for (const CString& a : Host::CommandArguments(d.first))
            names.push_back(a.Wide());
        EXPECT_EQ(names, d.second);

        g_pluginInit = Host::FindCallback(CString::FromUtf8(name + "_Init"));
        ASSERT_NE(g_pluginInit, nullptr);
        // Cleared for each command; otherwise one default found earlier would keep emptyDefaults
        // false for the commands that follow.
        g_declared = Declaration();
        // A name of its own, such as "ProbeRetarget", keeps the probe from replacing the real
        // command. It gets no execute callback, as it is never run.
        const CString probe = CString::FromUtf8("Probe" + name);
        Host::RegisterNativeCommand(probe, {probeInit, nullptr});
        // Confirms that the forwarded _Init really declared its arguments on the probe, without
        // which the check for empty defaults would pass with nothing to look at.
        EXPECT_EQ(Host::CommandArguments(probe).GetCount(), static_cast<int32_t>(d.second.size()));
        EXPECT_TRUE(g_declared.emptyDefaults);
        // Only "RemoveAllTavroPropsAndOps" carries the no-logging flag, and
        // it instead of a return value.
        const bool removeAll = d.first == L"RemoveAllTavroPropsAndOps";
        EXPECT_EQ(g_declared.returnValue, !removeAll);
        EXPECT_EQ(g_declared.noLogging, removeAll);
    }
}

TEST_F(PluginFrame, SceneEventsTidyThePagesAndOpenRefreshesRetargetedModels) {
    // Every object starts turned 270 degrees about X. A refresh reads the
    // global transform back into the local one, which then holds the same
    // turn as -90 degrees: that tells the refreshed objects apart.
    Model root = Application().GetActiveSceneRoot();
    Model outer = root.AddModel(L"Outer");
    // The flag says whether opening a scene must refresh the object. A refresh needs both the page
    // and a model: "Marker" has the page but is a null, "Plain" is a model without the page.
    // "Inner" shows that the search goes below the root's direct children.
    const std::vector<std::pair<X3DObject, bool>> objects = {
        {root.AddModel(L"Top"), true},     // a retargeted model under the root
        {outer, false},                    // a model without the page
        {outer.AddModel(L"Inner"), true},  // a retargeted model inside another model
        {root.AddModel(L"Plain"), false},  // a model without the page
        {root.AddNull(L"Marker"), false},  // the page on an object that is no model
        {node, false},                     // a null under a model without the page
    };
    // Picks "Top", "Inner" and "Marker" by position, so the indices must follow any change to the
    // list above.
    for (X3DObject o : {objects[0].first, objects[2].first, objects[4].first}) {
        o.AddProperty(L"CustomProperty", false, L"RetargetAdjustPPG");
    }
    auto rotx = [](const X3DObject& o) {
        return static_cast<double>(o.GetKinematics().GetLocal().GetParameterValue(L"rotx"));
    };
    // The expected list of steps that report themselves as not built; being empty, it demands that
    // no such line is logged.
    const std::vector<std::wstring> tidySteps;  // every step is built
    // Both events run on the same scene. Only the open event refreshes models, so the new-scene
    // run also shows that tidying alone leaves the transforms untouched.
    for (const char* callback : {"MyNewScene_OnEvent", "MyOpenScene_OnEvent"}) {
        SCOPED_TRACE(callback);
        const bool open = std::string(callback) == "MyOpenScene_OnEvent";
        std::vector<MATH::CQuaternion> globals;
        for (const auto& o : objects) {
            // Set again for each event, as a refresh leaves -90 behind. A parent must precede its
            // child in the list: "Outer" is turned before the global rotation of "Inner" is
            // recorded, which is then 270 + 270 = 540, the same turn as 180 degrees.
            o.first.GetKinematics().GetLocal().PutParameterValue(L"rotx", CValue(270.0));
            globals.push_back(o.first.GetKinematics().GetGlobal().GetTransform().GetRotationQuaternion());
        }
        const size_t views = Host::Views().size();
        Host::ClearLog();

        PluginCallbackFn event = Host::FindCallback(CString::FromUtf8(callback));
        ASSERT_NE(event, nullptr);
        CRef context;
        // The handler is called directly with an empty context, so it has to find the scene by
        // itself and not through the event's arguments.
        EXPECT_EQ(event(context), CStatus::OK);

        std::vector<std::wstring> steps;
        for (const Host::LogEntry& e : Host::Log()) {
            const std::wstring text = e.text.Wide();
            const size_t at = text.find(L" is not built yet");
            if (e.severity == 2 && at != std::wstring::npos)
                steps.push_back(text.substr(0, at));
        }
        EXPECT_EQ(steps, tidySteps) << CString(logText()).GetAsciiString();
        EXPECT_EQ(Host::Views().size(), views);  // a "Mocap to Rig" page is refreshed, never opened
        for (size_t i = 0; i < objects.size(); ++i) {
            const X3DObject& o = objects[i].first;
            SCOPED_TRACE(o.GetFullName().GetAsciiString());
            // The condition groups as (open && flag) ? -90 : 270. After the new-scene event all
            // six objects must still read 270; after the open event "Top" and "Inner" read -90.
            EXPECT_NEAR(rotx(o), open && objects[i].second ? -90.0 : 270.0, 1e-9);
            // The refresh puts back the same global transform.
            const MATH::CQuaternion q = o.GetKinematics().GetGlobal().GetTransform().GetRotationQuaternion();
            // A quaternion and its negative describe the same rotation, hence the absolute value.
            // For 270 degrees about X the half angle is 135 and for -90 it is -45, whose cosines
            // and sines are exact opposites, so the dot product can be -1 for an unchanged
            // orientation.
            EXPECT_NEAR(std::fabs(q.Dot(globals[i])), 1.0, 1e-12);
        }
    }
}
