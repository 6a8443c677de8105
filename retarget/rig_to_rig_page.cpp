// The "Rig to Rig" page on the scene root and its floating panel.

#include "retarget/rig_to_rig_page.h"

#include <cstdint>

#include "core/scene_utilities.h"
#include "plot/plot_retarget_page.h"
#include "retarget/retarget_adjust_page.h"

using namespace KVO;

namespace {

// Lets the user choose two models by name and start, adjust, remove or plot the live motion
// between them. The Define callback adds just the two name parameters; the kvOnInit event proposes
// values for them, adds the frame range and builds the layout. Button and parameter events then
// read the names back from the page and look the models up afresh. Nothing is remembered here
// between events: the page's parameters and the properties present on the models decide which
// buttons are enabled, and refreshRigToRigButtons has to run after a change to bring them in line.
const wchar_t* const kPage = L"RigToRigPPG";
const wchar_t* const kSource = L"SourceModel";
const wchar_t* const kTarget = L"TargetModel";
const wchar_t* const kStart = L"StartFrame";
const wchar_t* const kEnd = L"EndFrame";
const wchar_t* const kHelpFile = L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_RigtoRig.htm";
const wchar_t* const kPropertyPanel = L"Property Panel";
const wchar_t* const kTargetContent = L"targetcontent";
// Stands in the name field while a pick is running; pickRig overwrites it on each way out, so it
// must not be taken for a model name.
const wchar_t* const kPickMode = L"<pick mode>";
const wchar_t* const kMustDiffer = L"Source and Destination models must be different.";
// Each string is at once the layout item's name, its label and the value onButton compares with,
// so a changed text has to be changed there and in refreshRigToRigButtons too.
const wchar_t* const kButtons[] = {L"Apply", L"Adjust", L"Remove", L"Plot"};
constexpr int32_t kNameWidth = 190;
constexpr int32_t kPickWidth = 33;
constexpr int32_t kButtonWidth = 85;
// The largest int32_t; its negation, used as the lower limit, still fits the type.
constexpr int32_t kLargestFrame = 2147483647;

CString text(const CustomProperty& page, const wchar_t* name) { return CString(page.GetParameterValue(name)); }

// Validity is tested first, so callers can pass the result of a failed name lookup and simply get
// false.
bool carries(const Model& model, const wchar_t* property) {
    Property found;
    return model.IsValid() && findPropertyByName(model, property, found);
}

// Either property is enough here, whereas isValidRigPair asks more of the target: it must carry
// "NVTStructure" itself.
bool isTagged(const Model& model) { return carries(model, L"NVTStructure") || carries(model, L"TagPPG"); }

// The command's return value is dropped. The page learns the outcome by looking at the scene again
// in refreshRigToRigButtons.
CStatus runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    return Application().ExecuteCommand(name, args, unused);
}

// The item is a handle passed by value: callers ignore the returned copy, and the width still
// reaches the item in the layout.
PPGItem setWidth(PPGItem item, int32_t width) {
    item.PutAttribute(kvUICX, CValue(width));
    return item;
}

void addModelRow(PPGLayout& layout, const wchar_t* parameter, const wchar_t* label, const wchar_t* pick) {
    layout.AddRow();
    setWidth(layout.AddItem(parameter, label, kvControlString), kNameWidth);
    setWidth(layout.AddButton(pick, L"Pick"), kPickWidth);
    layout.EndRow();
}

// "StartFrame" and "EndFrame", added at the first opening from the
// timeline's "In" and "Out".
void addFrameRange(CustomProperty& page) {
    // One test covers both parameters, since they are added together. On later openings the stored
    // range is kept, even if the timeline has changed since.
    if (page.GetParameter(kStart).IsValid())
        return;
    const Property playControl = Application().GetActiveProject().GetProperty(L"Play Control");
    const CValue in(static_cast<int32_t>(playControl.GetParameterValue(L"In")));
    const CValue out(static_cast<int32_t>(playControl.GetParameterValue(L"Out")));
    // The timeline's range is used twice: as the default value and as the suggested slider range.
    // With In 1 and Out 100, "StartFrame" begins at 1 and "EndFrame" at 100, both sliders span 1
    // to 100, and frames outside that can still be entered.
    for (const wchar_t* name : {kStart, kEnd}) {
        Parameter p;
        page.AddParameter(name, CValue::kvInt4, kvPersistable, CString(), CString(), name == kStart ? in : out,
                          CValue(-kLargestFrame), CValue(kLargestFrame), in, out, p);
        p.PutCapabilityFlag(kvKeyable, false);
    }
}

// Clearing first makes a rebuild safe: each opening of the page runs this again, and the items
// would otherwise pile up.
void buildLayout(CustomProperty& page) {
    PPGLayout layout = page.GetPPGLayout();
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));

    layout.AddGroup(L"Model Rigs", true, 0);
    addModelRow(layout, kSource, L"Source", L"PickSourceRig");
    addModelRow(layout, kTarget, L"Target", L"PickTargetRig");
    layout.EndGroup();

    // The range parameters have to exist before the layout items below refer to them by name.
    addFrameRange(page);
    layout.AddGroup(L"Range Settings", true, 0);
    setWidth(layout.AddItem(kStart, L"Start"), kNameWidth);
    setWidth(layout.AddItem(kEnd, L"End"), kNameWidth);
    layout.EndGroup();

    layout.AddSpacer(0, 15);
    layout.AddRow();
    for (const wchar_t* button : kButtons)
        setWidth(layout.AddButton(button, button), kButtonWidth);
    layout.EndRow();
}

// Proposes the first two models found with "NVTMap" as source and target, in the order of the
// search. With one such model only the source is filled, with none both names stay as stored.
// Names chosen at an earlier opening are replaced when enough models are found.
void onInit(CustomProperty& page, Context& context) {
    CRefArray models;
    findModelsWithProperty(models, L"NVTMap", false);
    if (models.GetCount() >= 1)
        page.PutParameterValue(kSource, CValue(Model(models[0]).GetName()));
    if (models.GetCount() >= 2)
        page.PutParameterValue(kTarget, CValue(Model(models[1]).GetName()));
    buildLayout(page);
    refreshRigToRigButtons(page, context);
}

// A pick for one side of the pair: the picked object stands for its model,
// which must be tagged and differ from the other side's.
void pickRig(CustomProperty& page, Context& context, const wchar_t* side, const wchar_t* other, const wchar_t* prompt) {
    // Kept so that a cancelled or refused pick can put the former name back over the placeholder.
    const CValue old = page.GetParameterValue(side);
    page.PutParameterValue(side, CValue(kPickMode));
    Model model;
    if (!pickModel(prompt, model)) {
        page.PutParameterValue(side, old);  // cancelled
        return;
    }
    const CString name = model.GetName();
    // Compared by name with the other side's parameter, which the placeholder has not touched.
    // With source "A" and target "B", picking "B" as source warns and restores "A".
    const bool same = name == text(page, other);
    if (same)
        warnUser(kMustDiffer);
    if (!isTagged(model)) {
        warnUser(L"Both Source and Destination models must be tagged.\nThe Model you picked is not Tagged");
        page.PutParameterValue(side, old);
    } else if (!same) {
        page.PutParameterValue(side, CValue(name));
        refreshRigToRigButtons(page, context);
    } else {
        page.PutParameterValue(side, old);
    }
}

void onButton(CustomProperty& page, Context& context) {
    const CString button(context.GetAttribute(L"Button"));
    // Both names are resolved before the button is known; a name that matches no model gives an
    // invalid object, which the branches for "Apply" and "Remove" test for.
    const Model source = findTopLevelModel(text(page, kSource));
    const Model target = findTopLevelModel(text(page, kTarget));
    if (button == L"PickSourceRig") {
        pickRig(page, context, kSource, kTarget, L"Select Source Rig");
    } else if (button == L"PickTargetRig") {
        pickRig(page, context, kTarget, kSource, L"Select Target Rig");
    } else if (button == L"Apply") {
        if (!source.IsValid() || !target.IsValid()) {
            warnUser(L"Select a source and destination model.");
            return;
        }
        // The argument order is source, target, start, end. The frames are passed on as the page
        // stores them, without a check here.
        runCommand(L"Retarget", CValueArray{CValue(source.GetRef()), CValue(target.GetRef()),
                                            page.GetParameterValue(kStart), page.GetParameterValue(kEnd)});
        // Once the target carries the operator, this turns "Apply" off and the other three buttons
        // on.
        refreshRigToRigButtons(page, context);
    } else if (button == L"Adjust") {
        openRetargetAdjustView(target, false);
    } else if (button == L"Remove") {
        if (!target.IsValid())
            return;
        // The set-up may have gone since the buttons were last enabled.
        if (!carries(target, L"RetargetAdjustPPG"))
            warnUser(L"Select a model with retargetted motion.");
        runCommand(L"RemoveTAVROOperators", CValueArray{CValue(target.GetRef())});
        // The removed set-up took its pages along; their panels go too.
        closeRetargetPanels(target);
        refreshRigToRigButtons(page, context);
    } else if (button == L"Plot") {
        minimizeRetargetAdjustView();
        showPlotRetargetPage(target);
        // Asks the host to close this page, as the plot page takes its place.
        context.PutAttribute(L"Close", CValue(true));
    }
}

// Only the two names affect the buttons, so changes of the frame range end here. Unlike a refused
// pick, an entered name stays in the field after a warning; for two equal names isValidRigPair
// then keeps "Apply" disabled.
void onParameterChanged(CustomProperty& page, const Parameter& changed, Context& context) {
    const CString name = changed.GetScriptName();
    if (name != kSource && name != kTarget)
        return;
    if (text(page, kSource) == text(page, kTarget))
        warnUser(kMustDiffer);
    const Model model = findTopLevelModel(CString(changed.GetValue()));
    // A name that matches no model gets no warning of its own; the refresh below just leaves
    // "Apply" disabled.
    if (model.IsValid() && !carries(model, L"NVTStructure"))
        warnUser(L"Both Source and Destination models must be tagged.");
    refreshRigToRigButtons(page, context);
}

}  // namespace

// ------------------------------------------------------------ functions

void showRigToRigPage(bool refresh) {
    Model root = Application().GetActiveSceneRoot();
    // The wizard's panel names its page by the bare name or by its full name
    // under the scene root.
    View view = findPropertyPanelView(L"MocapToRig");
    // Tried second, so the wizard's panel is found whichever way it was named.
    if (!view.IsValid())
        view = findPropertyPanelView(root.GetFullName() + L".MocapToRig");
    // Must come before the property is added, so that a mere refresh leaves a scene without the
    // wizard's panel unchanged.
    if (refresh && !view.IsValid())
        return;

    Layout desktop = Application().GetDesktop().GetActiveLayout();
    Property page;
    if (!findPropertyByName(root, kPage, page))
        page = root.AddProperty(kPage, false, CString());
    if (!page.IsValid())
        return;
    // Only a new panel is positioned; one taken over stays where the user put it, though it is
    // resized below.
    if (!view.IsValid()) {
        view = desktop.CreateView(kPropertyPanel, kPage);
        view.Move(110, 70);
    }
    view.BeginEdit();
    view.PutAttributeValue(kTargetContent, CValue(page.GetFullName()));
    view.Resize(400, 200);
    view.EndEdit();
}

// Both names must resolve, and the models are compared as objects rather than as texts.
bool isValidRigPair(const CustomProperty& page) {
    const Model source = findTopLevelModel(text(page, kSource));
    const Model target = findTopLevelModel(text(page, kTarget));
    return source.IsValid() && target.IsValid() && source != target && isTagged(source) &&
           carries(target, L"NVTStructure");
}

void refreshRigToRigButtons(const CustomProperty& page, Context& context) {
    const bool valid = isValidRigPair(page);
    const Model target = findTopLevelModel(text(page, kTarget));
    // The operator's property on the target is the sole sign of a live retarget; an unresolved
    // target counts as having none.
    const bool live = carries(target, L"NVTRetargetOp");
    PPGLayout layout = page.GetPPGLayout();
    for (const wchar_t* button : kButtons) {
        PPGItem item = layout.GetItem(button);
        // For a valid pair without a live retarget only "Apply" is enabled. With a live one
        // "Apply" is off and the other three are on, even if the source name has become invalid,
        // because they work on the target alone.
        const bool enabled = CString(button) == L"Apply" ? valid && !live : live;
        // The item is missing when the layout has not been built yet; the attribute is a disable
        // flag, hence the negation.
        if (item.IsValid())
            item.PutAttribute(kvUIButtonDisable, CValue(!enabled));
    }
    context.PutAttribute(L"Refresh", CValue(true));
}

// ------------------------------------------------------------ host callbacks

KVO_PLUGIN_EXPORT CStatus RigToRigPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    for (const wchar_t* name : {kSource, kTarget}) {
        Parameter p;
        page.AddParameter(name, CValue::kvString, kvPersistable | kvSilent, CString(), CString(), CValue(L""), p);
        p.PutCapabilityFlag(kvKeyable, false);
    }
    return CStatus::OK;
}

// Left empty on purpose of order: the items are made by buildLayout on kvOnInit, when the page's
// parameters can be read and extended.
KVO_PLUGIN_EXPORT CStatus RigToRigPPG_DefineLayout(CRef& contextRef) {
    ProjectItem(Context(contextRef).GetSource()).GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RigToRigPPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    const CRef source = context.GetSource();
    switch (context.GetEventID()) {
        case kvOnInit: {
            CustomProperty page(source);
            if (page.IsValid())
                onInit(page, context);
            return CStatus::OK;
        }
        case kvButtonClicked: {
            CustomProperty page(source);
            if (page.IsValid())
                onButton(page, context);
            return CStatus::OK;
        }
        case kvParameterChange: {
            // For this event the source is the changed parameter and the page is its parent; for
            // the other two events the source is the page itself.
            if (!source.IsA(kvParameterID))
                return CStatus::OK;
            CustomProperty page(KVObject(source).GetParent());
            if (page.IsValid())
                onParameterChanged(page, Parameter(source), context);
            return CStatus::OK;
        }
        default:
            return CStatus::OK;
    }
}
