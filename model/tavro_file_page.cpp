// "TavroFilePPG": the page that saves a tagged rig's motion to a ".tavro"
// file or loads one onto a tagged rig. Its "Save" parameter sets the mode;
// layout, title, help page and buttons follow it.
//
// The page lives on its model. Whether the model has a live retarget is read
// from the scene each time (its "NVTRetargetOp" blob); the live state itself
// is used only when it is there, so a retarget not evaluated since it was
// made or opened falls back to its stored or keyed range.

#include "model/tavro_file_page.h"

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/settings.h"
#include "plot/plot_retarget_page.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_frame_range.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;

namespace {

// Opens and runs a property page that saves a rig's motion to a file or loads one onto it.
// showTavroFilePage picks the model, finds or creates the page, writes its mode and shows it; the
// init event then lets buildLayout fill the frames and lay out the controls for that mode. Later
// events go through TavroFilePPG_PPGEvent: clicks to onButton, which runs the host commands, and
// path changes to refreshTavroFileButtons. State between events is kept in the page's parameters,
// so "Save" must be written before the page is shown.
const wchar_t* const kPage = L"TavroFilePPG";
const wchar_t* const kSaveHelp =
    L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_SaveNormalizedMotion.htm";
const wchar_t* const kLoadHelp =
    L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_LoadNormalizedMotion.htm";
// Used with both signs as the hard bounds of the frame parameters, so negative frames are accepted
// too.
constexpr int32_t kFrameLimit = 2147483647;
// These captions are also the names that onButton compares and refreshTavroFileButtons looks up,
// so a changed caption must change in all three places.
const wchar_t* const kLoadButtons[] = {L"Apply", L"Adjust", L"Remove", L"Plot"};

void setWidth(PPGItem item, int32_t width) { item.PutAttribute(kvUICX, CValue(width)); }

CStatus runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    return Application().ExecuteCommand(name, args, unused);
}

// Tests only that the blob is present, so it is true even while getRetargetOpState still has no
// state to give.
bool hasLiveRetarget(const Model& model) {
    Property blob;
    return findPropertyByName(model, kRetargetCacheBlobName, blob);
}

bool isSaveMode(const CustomProperty& page) { return static_cast<bool>(page.GetParameterValue(L"Save")); }

CString filePath(const CustomProperty& page) { return page.GetParameterValue(L"Filepath").GetAsText(); }

// A button missing from the current layout is skipped; in save mode none of the load buttons
// exists, yet the refresh still asks for them.
void disable(PPGLayout& layout, const wchar_t* button, bool off) {
    PPGItem item = layout.GetItem(button);
    if (item.IsValid())
        item.PutAttribute(kvUIButtonDisable, CValue(off));
}

// The frames the page starts from: the live retarget's, else the stored or
// keyed range, else the timeline's.
void initialRange(const Model& model, int32_t& start, int32_t& end) {
    if (const RetargetOpState* state = getRetargetOpState(model)) {
        start = state->startFrame;
        end = getRetargetEndFrame(*state);
        return;
    }
    // On success the call has filled both frames, so the timeline is read only when it returns
    // false.
    if (getRetargetFrameRange(model, start, end))
        return;
    const Property playControl = Application().GetActiveProject().GetProperty(L"Play Control");
    // The value is read as a double and then cut toward zero, so an "In" of 10.8 gives frame 10.
    start = static_cast<int32_t>(static_cast<double>(playControl.GetParameterValue(L"In")));
    end = static_cast<int32_t>(static_cast<double>(playControl.GetParameterValue(L"Out")));
}

// Runs on each init event and rebuilds the layout from nothing, because the mode and the model's
// range can differ from the last time the page was shown.
void buildLayout(CustomProperty& page, PPGEventContext& context) {
    const Model model(page.GetParent());
    const bool save = isSaveMode(page);
    PPGLayout layout = page.GetPPGLayout();
    layout.Clear();

    int32_t start = 0, end = 0;
    initialRange(model, start, end);
    // Both frames are overwritten whenever the page is initialised, so edits from an earlier
    // showing do not survive. "EndFrame" is set in load mode as well, though only save mode shows
    // it.
    page.PutParameterValue(L"StartFrame", CValue(start));
    page.PutParameterValue(L"EndFrame", CValue(end));

    layout.PutAttribute(kvUIHelpFile, CValue(save ? kSaveHelp : kLoadHelp));
    layout.AddGroup(L"Specify Tavro File", true);
    layout.AddRow();
    setWidth(layout.AddItem(L"Filepath", L"Tavro File", kvControlString), 200);
    setWidth(layout.AddButton(L"PickTavroFile", L"..."), 30);
    layout.EndRow();
    layout.EndGroup();

    layout.AddGroup(save ? L"Range Settings" : L"Load Setting", true);
    setWidth(layout.AddItem(L"StartFrame", L"Start"), 300);
    if (save)
        setWidth(layout.AddItem(L"EndFrame", L"End"), 300);
    layout.EndGroup();
    layout.AddSpacer(0, 15);

    layout.AddRow();
    if (save)
        setWidth(layout.AddButton(L"Save"), 78);
    else
        for (const wchar_t* button : kLoadButtons)
            setWidth(layout.AddButton(button), 78);
    layout.EndRow();
    // Must come after the buttons are added, since it looks them up in the layout; it also
    // requests the redraw that shows the new layout.
    refreshTavroFileButtons(page, context);
}

// Chooses where the file browser starts: the folder of the current "Filepath" if it has one,
// otherwise the stored setting, with the user path as that setting's default.
CString tavroFolder(const CustomProperty& page) {
    const CString folder = getDirectoryPart(filePath(page));
    if (!folder.IsEmpty())
        return folder;
    return XmlDocument::openSettings().getString(kSettingsFilePaths, kSettingTavroFiles,
                                                 Application().GetInstallationPath(kvUserPath));
}

void pickFile(CustomProperty& page, Context& context) {
    const bool save = isSaveMode(page);
    const CString folder = tavroFolder(page);
    const CString path = save ? browseForFile(L"Save Tavro File (*.tavro)|*.tavro||", L"Save Tavro File", folder, false)
                              : browseForFile(L"Open Tavro File (*.tavro)|*.tavro||", L"Open Tavro File", folder, true);
    // An empty result leaves the parameter, the setting and the buttons as they were.
    if (path.IsEmpty())
        return;
    page.PutParameterValue(L"Filepath", CValue(path));
    XmlDocument::openSettings().setString(kSettingsFilePaths, kSettingTavroFiles, path);
    // Refreshes directly, so "Apply" matches the new path without depending on a change event for
    // a value set from code.
    refreshTavroFileButtons(page, context);
}

// Dispatches on the clicked button's name. The path and start frame are read from the page at each
// click, so the commands get the values the user sees.
void onButton(CustomProperty& page, Context& context) {
    const Model model(page.GetParent());
    const CString button = context.GetAttribute(L"Button").GetAsText();
    const CString path = filePath(page);
    const CValue start = page.GetParameterValue(L"StartFrame");
    if (button == L"PickTavroFile") {
        pickFile(page, context);
    } else if (button == L"Apply") {
        // With no path the command is skipped, but the buttons are still refreshed. The refresh
        // follows the command because loading can change whether the model has a live retarget,
        // which decides all four buttons.
        if (!path.IsEmpty())
            runCommand(L"LoadTavroFile", CValueArray{CValue(model.GetRef()), CValue(path), start});
        refreshTavroFileButtons(page, context);
    } else if (button == L"Adjust") {
        openRetargetAdjustView(model, false);
    } else if (button == L"Remove") {
        if (model.IsValid())
            runCommand(L"RemoveTAVROOperators", CValueArray{CValue(model.GetRef())});
        refreshTavroFileButtons(page, context);
    } else if (button == L"Plot") {
        showPlotRetargetPage(model);
        // The close request is made whatever happened in the plot page, even when the user left it
        // without plotting.
        context.PutAttribute(L"Close", CValue(true));
    } else if (button == L"Save") {
        if (!path.IsEmpty())
            runCommand(L"SaveTavroFile",
                       CValueArray{CValue(model.GetRef()), CValue(path), start, page.GetParameterValue(L"EndFrame")});
    }
}

// Integer parameters get wide hard bounds and a suggested range of 0 to 100; other types take the
// overload without ranges.
void addParameter(CustomProperty& page, const wchar_t* name, CValue::DataType type, const CValue& value) {
    Parameter p;
    if (type == CValue::kvInt4)
        page.AddParameter(name, type, kvPersistable, CString(), CString(), value, CValue(-kFrameLimit),
                          CValue(kFrameLimit), CValue(int32_t(0)), CValue(int32_t(100)), p);
    else
        page.AddParameter(name, type, kvPersistable, CString(), CString(), value, p);
    // Page settings are not animation, so they are kept from being keyed.
    p.PutCapabilityFlag(kvKeyable, false);
}

}  // namespace

void refreshTavroFileButtons(const CustomProperty& page, Context& context) {
    const Model model(page.GetParent());
    const bool live = hasLiveRetarget(model);
    PPGLayout layout = page.GetPPGLayout();
    // Either condition alone disables the button: with an existing file and a live retarget, the
    // test is false || true, so "Apply" is off until the retarget is removed.
    disable(layout, L"Apply", !fileExists(filePath(page)) || live);
    for (const wchar_t* button : {L"Adjust", L"Remove", L"Plot"})
        disable(layout, button, !live);
    context.PutAttribute(L"Refresh", CValue(true));
}

// Uses the given model if valid, otherwise the first one found carrying "NVTMap", and warns in the
// wording of the requested mode when there is none.
void showTavroFilePage(const Model& given, bool save) {
    Model model = given;
    if (!model.IsValid()) {
        CRefArray tagged;
        findModelsWithProperty(tagged, L"NVTMap", true);
        if (tagged.GetCount() > 0)
            model = Model(tagged[0]);
    }
    if (!model.IsValid()) {
        warnUser(save ? L"Select a Tagged source model." : L"Select a Tagged target model.");
        return;
    }
    Property page;
    bool found = findPropertyByName(model, kPage, page);
    // A page left over from the other mode is deleted and created anew, so its path and frames do
    // not carry over. A page already in the right mode is reused with its "Filepath" kept.
    if (found && static_cast<bool>(page.GetParameterValue(L"Save")) != save) {
        deleteObject(page.GetFullName());
        found = false;
    }
    if (!found)
        page = model.AddProperty(kPage, false, CString());
    if (!page.IsValid())
        return;
    // Set before the page is shown because buildLayout reads it on init. The defined default is
    // true, so without this a new load page would be laid out for saving.
    page.PutParameterValue(L"Save", CValue(save));
    inspectObject(page.GetFullName(), CString(), save ? L"Save Normalized Motion" : L"Load Normalized Motion",
                  CValue(int32_t(3)), false);
}

// Declares the parameters with placeholder values; the frames of 0 are replaced by buildLayout
// once the model's range is known.
KVO_PLUGIN_EXPORT CStatus TavroFilePPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    addParameter(page, L"InitDir", CValue::kvString, CValue(CString()));
    addParameter(page, L"Filepath", CValue::kvString, CValue(CString()));
    addParameter(page, L"Save", CValue::kvBool, CValue(true));
    addParameter(page, L"StartFrame", CValue::kvInt4, CValue(int32_t(0)));
    addParameter(page, L"EndFrame", CValue::kvInt4, CValue(int32_t(0)));
    return CStatus::OK;
}

// Leaves the layout empty, since its content depends on the mode and model, which buildLayout
// reads at init.
KVO_PLUGIN_EXPORT CStatus TavroFilePPG_DefineLayout(CRef& contextRef) {
    const ProjectItem page(Context(contextRef).GetSource());
    page.GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus TavroFilePPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    const CRef source = context.GetSource();
    // The event's source can be a parameter rather than the page, so the page is resolved
    // separately and the source is kept for the change case.
    CustomProperty page = pageOfEvent(context);
    if (!page.IsValid())
        return CStatus::OK;
    switch (context.GetEventID()) {
        case kvOnInit:
            buildLayout(page, context);
            break;
        case kvButtonClicked:
            onButton(page, context);
            break;
        case kvParameterChange:
            // Only the path affects which buttons are enabled, so frame edits, including those
            // buildLayout makes itself, cause no refresh.
            if (Parameter(source).GetScriptName() == L"Filepath")
                refreshTavroFileButtons(page, context);
            break;
        default:
            break;
    }
    return CStatus::OK;
}
