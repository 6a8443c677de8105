// The adjustment page as the user sees it: its layout built from the live
// state, its events, and the floating panel "RetargetAdjust".

#include "retarget/retarget_adjust_page.h"

#include <string>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/settings.h"
#include "kvo/kvo.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_op_state.h"
#include "retarget/rotation_offset_page.h"

using namespace KVO;
using namespace adjust_names;

namespace {

// Turns a retargeted model's live state into page tabs, and routes page events back to that state.
// The layout callback just empties the page; the init event finds the owning model, fetches its
// state and fills the tabs. Button clicks and parameter changes take the same route from page to
// model to state before they are handled. The panel functions stand apart from the events: they
// find views by their target content, and opening, refreshing and minimizing share one remembered
// model name.
const wchar_t* const kHelpFile = L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_RetargetAdjust.htm";
const wchar_t* const kPanelName = L"RetargetAdjust";
const wchar_t* const kPropertyPanel = L"Property Panel";
const wchar_t* const kTargetContent = L"targetcontent";
const wchar_t* const kPresetFilter = L"Save Adjustment File (*.adj)|*.adj||";
const wchar_t* const kPresetTitle = L"Save Adjustment File";
constexpr int32_t kItemWidth = 250;
constexpr int32_t kRotationComboWidth = 203;
constexpr int32_t kEditButtonWidth = 40;
constexpr int32_t kClampComboWidth = 248;

// The full name of the model whose panel openRetargetAdjustView last opened.
CString& rememberedModel() {
    // Returned by reference so that openRetargetAdjustView can assign through it. It is empty
    // until a first open, so a refresh before that matches no named model and does nothing.
    static CString name;
    return name;
}

CString decimal(int32_t v) { return CString(std::to_wstring(v)); }

// Takes and returns the item by value so that it can wrap an Add call directly. addItem drops the
// result and relies on the copy referring to the same layout item.
PPGItem setWidth(PPGItem item, int32_t width) {
    item.PutAttribute(kvUICX, CValue(width));
    return item;
}

// A width of 0 leaves the host's default, which the check boxes use.
void addItem(PPGLayout& layout, const CString& name, const CString& label, int32_t width = 0) {
    PPGItem item = layout.AddItem(name, label);
    if (width > 0)
        setWidth(item, width);
}

// The prefix is the plane or chain name that starts each parameter name; the hip offsets belong to
// no limb and pass an empty one.
void addOffsets(PPGLayout& layout, const CString& prefix, const wchar_t* x, const wchar_t* y, const wchar_t* z,
                const wchar_t* labelX, const wchar_t* labelY, const wchar_t* labelZ) {
    addItem(layout, prefix + x, labelX, kItemWidth);
    addItem(layout, prefix + y, labelY, kItemWidth);
    addItem(layout, prefix + z, labelZ, kItemWidth);
}

void buildGlobalTab(CustomProperty& page, PPGLayout& layout, const RetargetOpState& state) {
    layout.AddTab(L"Global");
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));

    layout.AddGroup(L"Adjustment Files", true, 0);
    layout.AddRow();
    layout.AddButton(L"Save Preset", L"Save Preset");
    layout.AddButton(L"Load Preset", L"Load Preset");
    layout.EndRow();
    layout.EndGroup();

    layout.AddGroup(L"General Settings", true, 0);
    // The state's start frame overwrites the page's stored value before the item is shown, so the
    // page opens with the frame the live retarget uses.
    page.PutParameterValue(kInsertionFrame, CValue(state.startFrame));
    addItem(layout, kInsertionFrame, L"Start Frame", kItemWidth);
    addItem(layout, kSpeed, L"Speed", kItemWidth);
    addItem(layout, kScale, L"Scale", kItemWidth);
    addItem(layout, kStride, L"Stride", kItemWidth);
    layout.EndGroup();

    layout.AddGroup(L"Position Offsets", true, 0);
    addItem(layout, kOffsetFeet, L"Offset Feet");
    addOffsets(layout, CString(), kHipX, kHipY, kHipZ, L"X Offset", L"Y Offset", L"Z Offset");
    layout.EndGroup();

    layout.AddGroup(L"Rotations Offsets", true, 0);
    layout.AddSpacer(0, 5);
    layout.AddRow();
    // The items are a flat list in which each entry takes two places, label first. The chosen
    // value lands in the page parameter, where editRotationNode reads it back as an entry index.
    setWidth(layout.AddEnumControl(kRotNodes, state.getRotationNodeItems(), L"Rotations", kvControlCombo),
             kRotationComboWidth);
    setWidth(layout.AddButton(L"Edit", L"Edit"), kEditButtonWidth);
    layout.EndRow();
    layout.EndGroup();
}

// The span name s is both the tab title and the prefix of the tab's parameters, so it must be the
// exact name addRetargetAdjustParameters used.
void buildPlaneTab(PPGLayout& layout, const CString& s, const RetargetOpState& state) {
    layout.AddTab(s);
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));

    layout.AddGroup(L"Position Offsets", true, 0);
    addOffsets(layout, s, kPlaneX, kPlaneY, kPlaneZ, L"X Offset", L"Y Offset", L"Z Offset");
    layout.EndGroup();

    layout.AddGroup(L"Chain Settings", true, 0);
    addItem(layout, s + kPlaneFoot, L"Foot");
    addItem(layout, s + kPlaneRoll, L"Roll", kItemWidth);
    addItem(layout, s + kPlaneStretch, L"Stretch", kItemWidth);
    layout.EndGroup();

    layout.AddGroup(L"Clamp Settings", true, 0);
    addItem(layout, s + kPlaneClamp, L"Clamp");
    setWidth(layout.AddEnumControl(s + kPlaneFrame, state.getClampTargetItems(), L"Clamp Target", kvControlCombo),
             kClampComboWidth);
    addItem(layout, s + kPlaneBlendBack, L"Blend Back Time", kItemWidth);
    layout.EndGroup();
}

void buildSemiFreeTab(const CustomProperty& page, PPGLayout& layout, const CString& n) {
    layout.AddTab(n);

    layout.AddGroup(L"Position Offsets", true, 0);
    // This parameter exists just on chains that carry a plane's anchor (carriesPlaneChain), so its
    // presence on the page decides whether the box is shown.
    if (page.GetParameter(n + kChainOffsetChildren).IsValid())
        addItem(layout, n + kChainOffsetChildren, L"Offset End Effectors");
    addOffsets(layout, n, kChainX, kChainY, kChainZ, L"X Offset", L"Y Offset", L"Z Offset");
    layout.EndGroup();

    layout.AddGroup(L"Rotation Offsets", true, 0);
    addOffsets(layout, n, kChainRX, kChainRY, kChainRZ, L"RotX", L"RotY", L"RotZ");
    layout.EndGroup();

    layout.AddGroup(L"Curve Settings", true, 0);
    addItem(layout, n + kChainAnchorTangentLength, L"Anchor", kItemWidth);
    addItem(layout, n + kChainGoalTangentLength, L"Top", kItemWidth);
    layout.EndGroup();
}

void runPresetCommand(const Model& model, bool save) {
    // The inner scope destroys the settings document before the dialog opens, so it is not held
    // while the user browses or the command runs. It is opened afresh below to store the folder.
    CString folder;
    {
        XmlDocument settings = XmlDocument::openSettings();
        folder = settings.getString(kSettingsFilePaths, kSettingAdjustmentPresets,
                                    Application().GetInstallationPath(kvUserPath));
    }
    const CString path = browseForFile(kPresetFilter, kPresetTitle, folder, !save);
    // An empty path means no file was chosen: no command runs and the remembered folder stays as
    // it was.
    if (path.IsEmpty())
        return;
    CValue unused;
    // The command's result is not looked at, so the folder is remembered for the next dialog even
    // when the preset was refused.
    Application().ExecuteCommand(save ? L"SaveTAVROAdjustmentPresetFile" : L"LoadTAVROAdjustmentPresetFile",
                                 CValueArray{CValue(model.GetRef()), CValue(path)}, unused);
    XmlDocument::openSettings().setString(kSettingsFilePaths, kSettingAdjustmentPresets, getDirectoryPart(path));
}

void editRotationNode(const CustomProperty& page, const Model& model, const RetargetOpState& state) {
    const int32_t index = static_cast<int32_t>(page.GetParameterValue(kRotNodes));
    const CValueArray items = state.getRotationNodeItems();
    // The index counts entries, not array places. With 5 entries the array holds 10 values: index
    // 4 reads label 8, while index 5 gives 10 and is rejected. A list that has shrunk since the
    // choice was stored is caught here too.
    if (index < 0 || 2 * index >= items.GetCount())
        return;
    const CString label(items[2 * index]);
    if (label.IsEmpty())
        return;
    // The label is looked up as an object name below the model, so a rotation node that has been
    // renamed or deleted ends the edit quietly.
    const X3DObject object = model.FindChild(label, CString(), CStringArray(), true);
    if (!object.IsValid())
        return;
    openRotationOffsetView(object, index, isPlaneSpanObject(state, object));
}

CStatus onButton(CustomProperty& page, const Model& model, const RetargetOpState& state, Context& context) {
    const CString button(context.GetAttribute(L"Button"));
    if (button == L"Save Preset" || button == L"Load Preset")
        runPresetCommand(model, button == L"Save Preset");
    else if (button == L"Edit")
        editRotationNode(page, model, state);
    return CStatus::OK;
}

}  // namespace

// ------------------------------------------------------------ live state

RetargetOpState* liveStateForPage(const Model& model) {
    if (!model.IsValid())
        return nullptr;
    // An existing state is returned at once, so the forced evaluation below is limited to set-ups
    // that have none yet.
    if (RetargetOpState* state = getRetargetOpState(model))
        return state;
    // Without a cache blob there is no usable retarget to build from, so the model is not
    // evaluated for nothing.
    if (!findRetargetCacheBlob(model).IsValid())
        return nullptr;
    // Bringing the model's local state up to date runs its RetargetOp, whose
    // first evaluation builds the state.
    model.GetKinematics().GetLocal().GetTransform(CTime::Now);
    // The evaluation may still leave no state behind, so callers must test this second result for
    // null as well.
    return getRetargetOpState(model);
}

void reportNoLiveRetarget(const Model& model) {
    warnUser(L"No live retarget on " + model.GetName() +
             L": its set-up was removed or its motion cache cannot be used.");
}

Model modelOwningPage(const ProjectItem& page) {
    const Model parent(page.GetParent());
    if (parent.IsValid())
        return parent;
    const CRefArray owners = page.GetOwners();
    for (int32_t i = 0; i < owners.GetCount(); ++i) {
        const Model owner(owners[i]);
        if (owner.IsValid())
            return owner;
    }
    return Model();
}

// ------------------------------------------------------------ layout

void buildRetargetAdjustLayout(Context& context, CustomProperty& page, PPGLayout& layout,
                               const RetargetOpState& state) {
    // The layout is rebuilt whenever the page opens; without clearing, the new tabs would be added
    // after the old ones.
    layout.Clear();
    buildGlobalTab(page, layout, state);

    // One tab per plane that has parameters, by the plane's structure index:
    // a plane whose span has no rig object has none, and the planes after it
    // keep their tabs.
    const int32_t planes = state.structure ? state.structure->numPlanes : 0;
    for (int32_t i = 0; i < planes; ++i) {
        const CString s(page.GetParameterValue(CString(kPlaneNamePrefix) + decimal(i)));
        if (s.Length() > 1)
            buildPlaneTab(layout, s, state);
    }

    // Chains are numbered without gaps, unlike planes, so the stored count is also the loop's end:
    // a count of 3 means names 0, 1 and 2.
    const int32_t semiFree = static_cast<int32_t>(page.GetParameterValue(kNumSemiFree));
    for (int32_t k = 0; k < semiFree; ++k) {
        const CString n(page.GetParameterValue(CString(kSemiNamePrefix) + decimal(k)));
        if (!n.IsEmpty())
            buildSemiFreeTab(page, layout, n);
    }
    context.PutAttribute(L"Refresh", CValue(true));
}

// ------------------------------------------------------------ panel

View findPropertyPanelView(const CString& fullName) {
    const CRefArray views = Application().GetDesktop().GetActiveLayout().GetViews();
    for (int32_t i = 0; i < views.GetCount(); ++i) {
        const View view(views[i]);
        if (view.GetType() == kPropertyPanel && CString(view.GetAttributeValue(kTargetContent)) == fullName)
            return view;
    }
    return View();
}

void openRetargetAdjustView(const Model& model, bool refresh) {
    if (!model.IsValid()) {
        if (!refresh)
            warnUser(L"Select a valid model.");
        return;
    }
    // A refresh is silent throughout: another model, a missing page or a closed panel each end it
    // without a message. A plain open instead makes this model the remembered one, which later
    // refreshes and minimizeRetargetAdjustView go by.
    if (refresh) {
        if (model.GetFullName() != rememberedModel())
            return;
    } else {
        rememberedModel() = model.GetFullName();
    }
    Property page;
    if (!findPropertyByName(model, kPage, page)) {
        if (!refresh)
            warnUser(L"Select a model with retargetted motion.");
        return;
    }
    View view = findPropertyPanelView(model.GetName() + L"." + kPage);
    if (!view.IsValid()) {
        // A refresh never brings back a panel the user has closed.
        if (refresh)
            return;
        view = Application().GetDesktop().GetActiveLayout().CreateView(kPropertyPanel, kPanelName);
        // The position is set on a new view alone, so an open panel stays where the user moved it,
        // though its size is reset below.
        view.Move(110, 419);
    }
    // The new target and the size are set as one edit of the view.
    view.BeginEdit();
    view.PutAttributeValue(kTargetContent, CValue(page.GetFullName()));
    view.Resize(400, 370);
    view.EndEdit();
}

void minimizeRetargetAdjustView() {
    View view = findPropertyPanelView(rememberedModel() + L"." + kPage);
    if (view.IsValid())
        view.PutViewState(kvMinimized);
}

void closeRetargetPanels(const Model& model) {
    if (!model.IsValid())
        return;
    const CString adjust = model.GetFullName() + L"." + kPage;
    // The trailing dot keeps the match to objects below this model: for a model "Rig1" the prefix
    // "Rig1." does not match content under "Rig10".
    const CString below = model.GetFullName() + L".";
    // The list is taken before the first view is closed, so closing views does not shift the
    // indexes of the loop.
    const CRefArray views = Application().GetDesktop().GetActiveLayout().GetViews();
    for (int32_t i = 0; i < views.GetCount(); ++i) {
        View view(views[i]);
        if (view.GetType() != kPropertyPanel)
            continue;
        const CString content(view.GetAttributeValue(kTargetContent));
        // A rotation page must pass both tests, page name and model prefix, so rotation panels of
        // other models stay open.
        const bool rotation = content.FindString(rotation_offset_names::kPage) != CString::npos &&
                              content.Wide().compare(0, below.Length(), below.Wide()) == 0;
        if (content == adjust || rotation)
            view.Close();
    }
}

// ------------------------------------------------------------ host callbacks

KVO_PLUGIN_EXPORT CStatus RetargetAdjustPPG_DefineLayout(CRef& contextRef) {
    // The tabs depend on the live state, so the layout is left empty here and filled by the init
    // event.
    ProjectItem(Context(contextRef).GetSource()).GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetAdjustPPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    const CRef source = context.GetSource();
    const int32_t event = context.GetEventID();
    CustomProperty page = pageOfEvent(context);
    if (!page.IsValid())
        return CStatus::OK;
    // Other events leave before the state is sought, because liveStateForPage may evaluate the
    // rig.
    if (event != kvOnInit && event != kvButtonClicked && event != kvParameterChange)
        return CStatus::OK;

    const Model model = modelOwningPage(page);
    RetargetOpState* state = liveStateForPage(model);
    // On a failed init the user gets the message and the page keeps the layout it had. The
    // callback still returns OK, as the failure has already been reported.
    if (state == nullptr) {
        reportNoLiveRetarget(model);
        return CStatus::OK;
    }
    switch (event) {
        case kvOnInit: {
            PPGLayout layout = page.GetPPGLayout();
            buildRetargetAdjustLayout(context, page, layout, *state);
            return CStatus::OK;
        }
        case kvButtonClicked:
            return onButton(page, model, *state, context);
        // The filter above leaves just kvParameterChange for this case. The event's source is then
        // the changed parameter itself, passed on with the time of the event's context.
        default: {
            const double time = static_cast<double>(OperatorContext(contextRef).GetTime());
            onRetargetAdjustParamChanged(*state, Parameter(source), page, time);
            return CStatus::OK;
        }
    }
}
