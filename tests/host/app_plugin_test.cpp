// Plug-in loading: registrations recorded in order, callbacks found by name,
// missing callbacks skipped, pages shown and driven, menus run.
#include <gtest/gtest.h>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;

namespace {

// Loads the fixture library once for the whole suite, while SetUp resets the session before each
// test. The tests therefore rely on a plug-in's registrations outliving ResetSession.
class AppPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CString error;
        ASSERT_TRUE(Host::LoadPlugin(CString::FromUtf8(KVO_TEST_PLUGIN), error)) << error.GetAsciiString();
    }
    void SetUp() override { Host::ResetSession(); }

    // Infos logged since the last call, one per line.
    static std::vector<std::wstring> Said() {
        // Returns only the infos but clears the whole log, errors included. Two calls in a row
        // therefore give an empty second list unless something was logged in between.
        std::vector<std::wstring> out;
        for (const auto& e : Host::Log())
            if (e.severity == kvInfoMsg)
                out.push_back(e.text.Wide());
        Host::ClearLog();
        return out;
    }

    // Hangs the property on a new null object below the scene root; the preset is the name under
    // which the plug-in registered its page.
    CustomProperty AddPage(const CString& preset) {
        Model root = Application().GetActiveSceneRoot();
        return CustomProperty(root.AddNull(L"Holder").AddProperty(preset));
    }
};

// Finds the plug-in by name, so the tests do not depend on its place in the list. Gives null if it
// was not loaded, which the caller must check before using it.
const Host::PluginInfo* Fixture() {
    for (const auto& p : Host::Plugins())
        if (p.name == L"Fixture Plug-in")
            return &p;
    return nullptr;
}

}  // namespace

TEST_F(AppPlugin, RecordsRegistrationsInOrder) {
    const Host::PluginInfo* info = Fixture();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->author, L"Host tests");
    EXPECT_EQ(info->major, 2);
    EXPECT_EQ(info->minor, 5);
    ASSERT_EQ(info->commands.size(), 2u);
    EXPECT_EQ(info->commands[0].first, L"FixtureEcho");
    EXPECT_EQ(info->commands[0].second, L"FixtureEcho");
    EXPECT_EQ(info->commands[1].first, L"FixtureNoExecute");
    EXPECT_EQ(info->properties, (std::vector<CString>{L"FixturePage", L"BarePage"}));
    ASSERT_EQ(info->menus.size(), 1u);
    EXPECT_EQ(info->menus[0].anchor, 218);
    EXPECT_EQ(info->menus[0].name, L"Fixture Menu");
    EXPECT_EQ(info->operators, (std::vector<CString>{L"FixtureOp"}));
}

TEST_F(AppPlugin, ResolvesCallbacksByNameAndSkipsMissingOnes) {
    EXPECT_NE(Host::FindCallback(L"FixtureEcho_Execute"), nullptr);
    // A command may be registered without an execute callback: it is still recorded, the lookup
    // gives null, and running it fails further down.
    EXPECT_EQ(Host::FindCallback(L"FixtureNoExecute_Execute"), nullptr);

    Host::NativeOperatorType op;
    // Asks for the operator type directly from the scene layer's hooks, where callbacks that the
    // library does not have are left null.
    ASSERT_TRUE(scene::Hooks().findOperatorType(L"FixtureOp", op));
    EXPECT_NE(op.update, nullptr);
    EXPECT_EQ(op.init, nullptr);
    EXPECT_EQ(op.term, nullptr);

    CValue out;
    Application app;
    ASSERT_TRUE(app.ExecuteCommand(L"FixtureEcho", {CValue(L"x")}, out).Succeeded());
    // One argument goes in and two come back: the 7 was not given by the caller.
    EXPECT_EQ(CValueArray(out), (CValueArray{CValue(L"x"), CValue(int32_t(7))}));
    EXPECT_FALSE(app.ExecuteCommand(L"FixtureNoExecute", {}, out).Succeeded());

    // A page without callbacks is a plain property.
    CustomProperty bare = AddPage(L"BarePage");
    ASSERT_TRUE(bare.IsValid());
    EXPECT_TRUE(Host::ShowPage(bare).Succeeded());
}

TEST_F(AppPlugin, RefusesLibrariesThatAreNotPlugins) {
    // Two ways to fail, a library without the entry point and a path that does not exist. Both
    // must also leave a message, since that is how the caller learns the reason.
    for (const char* path : {KVO_TEST_NOENTRY, "/nonexistent/libnothing.so"}) {
        CString error;
        EXPECT_FALSE(Host::LoadPlugin(CString::FromUtf8(path), error)) << path;
        EXPECT_FALSE(error.IsEmpty()) << path;
    }
    CString error;
    Host::LoadPlugin(CString::FromUtf8(KVO_TEST_NOENTRY), error);
    // For a library that lacks the entry point, the message must name the function that was looked
    // for.
    EXPECT_NE(error.FindString(L"KVOLoadPlugin"), CString::npos);
}

TEST_F(AppPlugin, PageRunsDefineLayoutAndEvents) {
    CustomProperty page = AddPage(L"FixturePage");
    ASSERT_TRUE(page.IsValid());
    Parameter speed = page.GetParameter(L"Speed");
    ASSERT_TRUE(speed.IsValid()) << "_Define ran when the property was added";
    // Event lines contain the page's full name, so the expected texts below are built from it.
    const std::wstring name = page.GetFullName().Wide();

    ASSERT_TRUE(Host::ShowPage(page).Succeeded());
    EXPECT_TRUE(Host::IsPageShown(page));
    PPGLayout layout = page.GetPPGLayout();
    // Stops the test on a wrong count, as the items are then read by position up to 5.
    ASSERT_EQ(layout.GetCount(), 6);
    EXPECT_EQ(layout.GetAttribute(kvUIHelpFile), CValue(L"fixture.htm"));
    EXPECT_EQ(layout.GetItem(0).GetType(), kvItemGroup);
    EXPECT_EQ(layout.GetItem(L"Speed").GetAttribute(kvUICX), CValue(int32_t(80)));
    EXPECT_EQ(layout.GetItem(5).GetType(), kvItemGroupEnd);
    // This also empties the log, so each later check sees only what happened since the one before.
    EXPECT_EQ(Said(), (std::vector<std::wstring>{L"event 1 " + name}));

    // A programmatic put fires nothing; a change as the user fires event 3.
    speed.PutValue(CValue(2.0));
    EXPECT_TRUE(Said().empty());
    ASSERT_TRUE(Host::SetAsUser(speed, CValue(3.0)).Succeeded());
    EXPECT_EQ(double(speed.GetValue()), 3.0);
    EXPECT_EQ(Said(), (std::vector<std::wstring>{L"event 3 " + name + L".Speed"}));

    EXPECT_TRUE(Host::PressButton(page, L"Go").Succeeded());
    EXPECT_EQ(Said(), (std::vector<std::wstring>{L"event 4 " + name + L" Go"}));
    EXPECT_FALSE(Host::PressButton(page, L"Off").Succeeded()) << "disabled";
    EXPECT_FALSE(Host::PressButton(page, L"Missing").Succeeded());
    // Drops whatever the two refused presses may have logged, so that the next comparison holds
    // only the events of "Done".
    Said();

    // "Close" put by the page closes it, with the close event.
    EXPECT_TRUE(Host::PressButton(page, L"Done").Succeeded());
    // The order matters: the button's event 4 comes first, and event 2 follows as the page closes
    // because of it.
    EXPECT_EQ(Said(), (std::vector<std::wstring>{L"event 4 " + name + L" Done", L"event 2 " + name}));
    EXPECT_FALSE(Host::IsPageShown(page));
    // "Go" worked while the page was open; once it is closed, its buttons can no longer be
    // pressed.
    EXPECT_FALSE(Host::PressButton(page, L"Go").Succeeded());
}

TEST_F(AppPlugin, ViewTargetContentShowsThePage) {
    CustomProperty page = AddPage(L"FixturePage");
    Layout layout = Application().GetDesktop().GetActiveLayout();
    View view = layout.CreateView(L"Property Panel", L"Fixture");
    view.BeginEdit();
    // Naming the page as the target content is what shows it; ShowPage is not called in this test.
    view.PutAttributeValue(L"targetcontent", CValue(page.GetFullName()));
    view.Move(110, 419);
    view.Resize(400, 370);
    view.EndEdit();
    view.PutViewState(kvMinimized);
    EXPECT_TRUE(Host::IsPageShown(page));
    // A copy of the list, taken while the view is open. The 110 checked below comes from Move, the
    // 370 from the second number given to Resize.
    auto views = Host::Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].type, L"Property Panel");
    EXPECT_EQ(views[0].left, 110);
    EXPECT_EQ(views[0].height, 370);
    EXPECT_EQ(views[0].state, kvMinimized);
    EXPECT_EQ(CString(view.GetAttributeValue(L"targetcontent")), page.GetFullName());

    // Closing the view hides the page it showed and takes the view off both lists, the host's and
    // the layout's, which are asked again here.
    view.Close();
    EXPECT_FALSE(Host::IsPageShown(page));
    EXPECT_TRUE(Host::Views().empty());
    EXPECT_EQ(layout.GetViews().GetCount(), 0);
}

TEST_F(AppPlugin, MenuItemRunsItsCallback) {
    CStringArray labels = Host::MenuItemLabels();
    // The item is looked up among the labels first, so a missing registration shows up separately
    // from a callback that fails.
    ASSERT_GE(labels.Find(L"Run Fixture"), 0);
    ASSERT_TRUE(Host::RunMenuItem(L"Run Fixture").Succeeded());
    EXPECT_EQ(Said(), (std::vector<std::wstring>{L"menu item ran"}));
    EXPECT_FALSE(Host::RunMenuItem(L"No Such Item").Succeeded());
}
