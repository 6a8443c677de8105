// "PlotRetargetPPG": its parameters, its layout, its opener and its removal.

#include "plot/plot_retarget_page.h"

#include "core/scene_utilities.h"
#include "retarget/retarget_frame_range.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;

namespace {

// Asks how a live retarget should be keyed and passes the answers to the "PlotRetargetMotion"
// command. showPlotRetargetPage makes sure the model has its state, shows the page and, once
// inspectObject returns true, reads the parameters back and runs the command. While the page
// opens, its init event calls initPage, which adds "Start" and "End" and builds the layout. Those
// two parameters are missing from the definition, so their absence afterwards tells the opener
// that no range could be set up.
const wchar_t* const kPage = L"PlotRetargetPPG";
const wchar_t* const kHelpFile = L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_PlotRetarget.htm";
constexpr int32_t kCapsPersist = kvPersistable;  // 4
constexpr int32_t kFrameLimit = 2147483647;

// The value range passed last is only the suggested one; the hard bounds are the frame limits. For
// a retarget over 1 to 120 the control suggests 1 to 120, yet a frame outside that is still
// accepted.
void addFrameParameter(CustomProperty& page, const wchar_t* name, int32_t value, int32_t s, int32_t e) {
    Parameter p;
    page.AddParameter(name, CValue::kvInt4, kCapsPersist, CString(), CString(), CValue(value), CValue(-kFrameLimit),
                      CValue(kFrameLimit), CValue(s), CValue(e), p);
}

// Fills the range from the live retarget and lays the page out; the layout
// stays empty when the model has no live state.
void initPage(CustomProperty& page, PPGEventContext& context) {
    const Model model(page.GetParent());
    const RetargetOpState* state = getRetargetOpState(model);
    if (!state)
        return;
    const int32_t s = state->startFrame;
    const int32_t e = getRetargetEndFrame(*state);
    // The parameters persist with the page, so from the second opening on they exist and only
    // their values are renewed; adding them is for the first time alone.
    if (page.GetParameter(L"Start").IsValid()) {
        page.PutParameterValue(L"Start", CValue(s));
        page.PutParameterValue(L"End", CValue(e));
    } else {
        addFrameParameter(page, L"Start", s, s, e);
        addFrameParameter(page, L"End", e, s, e);
    }
    page.GetParameter(L"Start").PutCapabilityFlag(kvKeyable, false);
    page.GetParameter(L"End").PutCapabilityFlag(kvKeyable, false);

    PPGLayout layout = page.GetPPGLayout();
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));
    layout.AddGroup(L"Settings", true, 0);
    layout.AddItem(L"Preserve", L"Preserve Source Keys");
    layout.AddItem(L"Inflection", L"Key Peak, Valley and Inflection Points");
    layout.AddItem(L"Interval", L"Key at Interval Spacing");
    layout.AddSpacer(0, 5);
    layout.AddItem(L"IntervalStep", L"Interval Size");
    layout.AddItem(L"Start", L"Start Frame");
    layout.AddItem(L"End", L"End Frame");
    layout.EndGroup();
    // The layout was built during the event, so the host is asked to redraw the page with it.
    context.PutAttribute(L"Refresh", CValue(true));
}

}  // namespace

void showPlotRetargetPage(const Model& model) {
    Property found;
    // A model counts as retargeted when it carries the adjust page; without it nothing is created
    // or refreshed.
    if (!model.IsValid() || !findPropertyByName(model, L"RetargetAdjustPPG", found)) {
        warnUser(L"Select a model with retargetted motion.");
        return;
    }
    // A live retarget not evaluated since it was made or opened builds its
    // state now, so the page can show its range.
    if (!getRetargetOpState(model))
        refreshModel(model);
    Property page;
    if (!findPropertyByName(model, kPage, page))
        page = Model(model).AddProperty(kPage, false, CString());
    if (!page.IsValid())
        return;
    // A false result ends here, before anything is plotted, though the page stays on the model.
    if (!inspectObject(page.GetFullName(), CString(), L"Plot TAVRO Keyframes", CValue(int32_t(4)), false))
        return;

    // Looked up again because the page may have been removed while it was shown; the values below
    // must come from one that still exists.
    if (!findPropertyByName(model, kPage, page))
        return;
    // Both tests are needed: a new page lacks "Start" if init found no state, while a reused page
    // has "Start" from before and shows the problem only through the missing state.
    if (!page.GetParameter(L"Start").IsValid() || !getRetargetOpState(model)) {
        warnUser(L"Cannot plot " + model.GetName() + L": its live retarget cannot be evaluated.");
        return;
    }
    const bool preserve = page.GetParameterValue(L"Preserve");
    const bool inflection = page.GetParameterValue(L"Inflection");
    const bool interval = page.GetParameterValue(L"Interval");
    const int32_t step = page.GetParameterValue(L"IntervalStep");
    const int32_t start = page.GetParameterValue(L"Start");
    // An end of 100 is passed on as 101. At 2147483647 it is passed unchanged, because adding one
    // would overflow the 32-bit integer.
    const int32_t end = page.GetParameterValue(L"End");
    // The page's "End" is the last plotted frame; the command's end is one
    // past it.
    const int32_t past = end < kFrameLimit ? end + 1 : end;
    CValue out;
    // The arguments are matched by position, so their order must stay in step with the command's
    // own.
    Application().ExecuteCommand(L"PlotRetargetMotion",
                                 CValueArray{CValue(model.GetRef()), CValue(preserve), CValue(inflection),
                                             CValue(interval), CValue(step), CValue(start), CValue(past)},
                                 out);
}

// Does nothing when the model has no such page, so it can be called without checking first.
void removePlotRetargetPage(const Model& model) {
    Property page;
    if (findPropertyByName(model, kPage, page))
        deleteObject(page.GetFullName());
}

// Defines only the settings that do not depend on a model. The defaults, interval keying with a
// step of 1, select every frame.
KVO_PLUGIN_EXPORT CStatus PlotRetargetPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    Parameter p;
    page.AddParameter(L"Preserve", CValue::kvBool, kCapsPersist, CString(), CString(), CValue(false), p);
    page.AddParameter(L"Inflection", CValue::kvBool, kCapsPersist, CString(), CString(), CValue(false), p);
    page.AddParameter(L"Interval", CValue::kvBool, kCapsPersist, CString(), CString(), CValue(true), p);
    // The minimum of 1 keeps the step positive; choosePlotKeyTimes ignores the interval rule
    // otherwise. With a step of 5 over 12 frames it picks samples 0, 5 and 10, then adds the last,
    // 11.
    page.AddParameter(L"IntervalStep", CValue::kvInt4, kCapsPersist, CString(), CString(), CValue(int32_t(1)),
                      CValue(int32_t(1)), CValue(int32_t(100)), CValue(int32_t(1)), CValue(int32_t(10)), p);
    return CStatus::OK;
}

// Left empty until initPage fills it, which needs the live state.
KVO_PLUGIN_EXPORT CStatus PlotRetargetPPG_DefineLayout(CRef& contextRef) {
    const ProjectItem page(Context(contextRef).GetSource());
    page.GetPPGLayout().Clear();
    return CStatus::OK;
}

// Only the init event matters: the opener reads the parameters after the page has been shown, so
// changes need no handling here.
KVO_PLUGIN_EXPORT CStatus PlotRetargetPPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    if (context.GetEventID() != kvOnInit)
        return CStatus::OK;
    CustomProperty page(context.GetSource());
    if (page.IsValid())
        initPage(page, context);
    return CStatus::OK;
}
