// A small plug-in for the host's loader tests: two commands (one without an
// execute callback), a page with a layout and events, a page without
// callbacks, a menu and an operator with only an update callback.
#include "kvo/kvo.h"

using namespace KVO;

namespace {
void Say(const CString& text) { Application().LogMessage(text, kvInfoMsg); }
}  // namespace

// The exports below carry the registered name plus an event suffix, such as FixtureEcho_Init, so
// renaming one side means renaming the other. "Fixture Menu" loses its blank in FixtureMenu_Init.
// BarePage has no exports at all, on purpose.
KVO_PLUGIN_EXPORT CStatus KVOLoadPlugin(PluginRegistrar& reg) {
    reg.PutAuthor(L"Host tests");
    reg.PutName(L"Fixture Plug-in");
    reg.PutVersion(2, 5);
    reg.RegisterCommand(L"FixtureEcho", L"FixtureEcho");
    reg.RegisterCommand(L"FixtureNoExecute", L"FixtureNoExecute");
    reg.RegisterProperty(L"FixturePage");
    reg.RegisterProperty(L"BarePage");
    reg.RegisterMenu(218, L"Fixture Menu", false, false);
    reg.RegisterOperator(L"FixtureOp");
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus FixtureEcho_Init(CRef& in) {
    Context ctx(in);
    Command cmd(ctx.GetSource());
    cmd.EnableReturnValue(true);
    ArgumentArray args = cmd.GetArguments();
    args.Add(L"first");
    // Only the second argument has a default, so a call without arguments still shows 7 there.
    args.Add(L"second", CValue(int32_t(7)));
    return CStatus::OK;
}

// Returns the arguments it was given.
KVO_PLUGIN_EXPORT CStatus FixtureEcho_Execute(CRef& in) {
    Context ctx(in);
    ctx.PutAttribute(L"ReturnValue", ctx.GetAttribute(L"Arguments"));
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus FixtureNoExecute_Init(CRef&) { return CStatus::OK; }

KVO_PLUGIN_EXPORT CStatus FixturePage_Define(CRef& in) {
    Context ctx(in);
    CustomProperty prop(ctx.GetSource());
    Parameter p;
    prop.AddParameter(L"Speed", CValue::kvDouble, kvPersistable, L"", L"", CValue(1.0), p);
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus FixturePage_DefineLayout(CRef& in) {
    Context ctx(in);
    PPGLayout layout = CustomProperty(ctx.GetSource()).GetPPGLayout();
    // Emptied first, so that defining the layout again does not add the items a second time.
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(L"fixture.htm"));
    layout.AddGroup(L"Main");
    layout.AddItem(L"Speed", L"Speed").PutAttribute(kvUICX, CValue(int32_t(80)));
    layout.AddButton(L"Go", L"Go");
    layout.AddButton(L"Off", L"Off").PutAttribute(kvUIButtonDisable, CValue(true));
    layout.AddButton(L"Done", L"Done");
    layout.EndGroup();
    return CStatus::OK;
}

// Reports every event in the log: "event <id> <source> [button]".
KVO_PLUGIN_EXPORT CStatus FixturePage_PPGEvent(CRef& in) {
    PPGEventContext ctx(in);
    CString button(ctx.GetAttribute(L"Button"));
    // The attribute is empty when no button is behind the event; the log line then ends after the
    // source, without a trailing blank.
    Say(L"event " + CValue(ctx.GetEventID()).GetAsText() + L" " + ctx.GetSource().GetAsText() +
        (button.IsEmpty() ? CString() : L" " + button));
    // Go and Done answer through context attributes: one asks for a refresh of the page, the other
    // for closing it. Other buttons are only logged.
    if (button == L"Go")
        ctx.PutAttribute(L"Refresh", CValue(true));
    if (button == L"Done")
        ctx.PutAttribute(L"Close", CValue(true));
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus FixtureMenu_Init(CRef& in) {
    Context ctx(in);
    Menu menu(ctx.GetSource());
    MenuItem item;
    // The handler is named in full and exported under exactly that name, with no suffix. A failure
    // to add the item becomes the result of Init.
    return menu.AddCallbackItem(L"Run Fixture", L"FixtureMenuItem", item);
}

KVO_PLUGIN_EXPORT CStatus FixtureMenuItem(CRef&) {
    Say(L"menu item ran");
    return CStatus::OK;
}

// The operator has no Init or Term export, so the loader has to cope with their absence.
KVO_PLUGIN_EXPORT CStatus FixtureOp_Update(CRef&) { return CStatus::OK; }
