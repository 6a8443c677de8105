// The "Mocap to Rig" wizard page and the up-direction page.

#include "mocap/mocap_to_rig_page.h"

#include <cstdint>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/settings.h"
#include "core/text_token_reader.h"
#include "mocap/bvh_reference_model.h"
#include "mocap/c3d_import.h"
#include "mocap/c3d_pose_map.h"
#include "mocap/reference_rig.h"
#include "model/tavro_file_page.h"
#include "plot/plot_retarget_page.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/rotation_offset_page.h"
#include "tagging/tag_page.h"

using namespace KVO;

namespace {

// One string names both the property added under the scene root and the panel that
// findMocapToRigView searches for, and the exported callbacks further down carry it as their
// prefix. Keep all of these in step when it changes.
const wchar_t* const kPage = L"MocapToRig";
const wchar_t* const kPropertyPanel = L"Property Panel";
const wchar_t* const kTargetContent = L"targetcontent";
const wchar_t* const kHelpFile = L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_Vorantis.htm";
const wchar_t* const kUpHelpFile =
    L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_UpDirectionintheC3DData.htm";

// Parameters.
const wchar_t* const kStructureTag = L"StructureTag";
// Holds a position in the list that mocapStructureFiles builds, not a structure name. A stored
// value therefore means the same structure only while that list keeps its order, and structureAt
// checks its range at the time of use.
const wchar_t* const kStructureFit = L"StructureFit";
const wchar_t* const kPoseFile = L"C3DPoseFile";
const wchar_t* const kMapFile = L"MocapMapFile";
const wchar_t* const kSampleRate = L"SampleRate";
const wchar_t* const kSymmetry = L"C3DSymmetry";
const wchar_t* const kFileType = L"MocapFileType";
const wchar_t* const kMocapFile = L"MocapFile";
const wchar_t* const kTarget = L"TargetModel";
const wchar_t* const kUpDir = L"C3DUpDir";

// The two type numbers are stored in the page and in the settings, so changing them would give
// saved pages a different meaning.
constexpr int32_t kBvh = 0;
constexpr int32_t kC3D = 1;
// Upper bound for the stored index parameters and for the settings they start from. It says
// nothing about how many structures exist; structureAt tests against the real list.
constexpr int32_t kLargestIndex = 2000;
constexpr int32_t kButtonWidth = 85;
constexpr int32_t kMocapStructureKind = 2;  // data-file kind of the mocap structure files

// The captions double as button identifiers: refreshButtons finds the layout items by them and
// onButton compares the clicked name with them. A caption changed here alone gives a button that
// is neither enabled or disabled nor answered.
const wchar_t* const kBvhButtons[] = {L"Apply", L"Adjust", L"Remove", L"Plot"};
const wchar_t* const kC3DButtons[] = {L"Import C3D", L"Refit", L"Save Pose Map", L"Save Tavro File"};

CString text(const CustomProperty& page, const wchar_t* name) { return CString(page.GetParameterValue(name)); }
int32_t integer(const CustomProperty& page, const wchar_t* name) {
    return static_cast<int32_t>(page.GetParameterValue(name));
}

// The validity test comes first, so a target name that matches no model simply counts as not
// carrying the property. refreshButtons relies on this when the target field is empty or stale.
bool carries(const Model& model, const wchar_t* property) {
    Property found;
    return model.IsValid() && findPropertyByName(model, property, found);
}

// Only the status comes back; the command's return value is dropped. savePoseMap is the caller
// that acts on the status.
CStatus runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    return Application().ExecuteCommand(name, args, unused);
}

PPGItem setWidth(PPGItem item, int32_t width) {
    item.PutAttribute(kvUICX, CValue(width));
    return item;
}

PPGItem hideLabel(PPGItem item) {
    item.PutAttribute(kvUINoLabel, CValue(true));
    return item;
}

CString userFolder() { return Application().GetInstallationPath(kvUserPath); }

// A FILEPATHS setting: the start folder of a dialog (the user folder by
// default).
CString settingsFolder(const wchar_t* key) {
    XmlDocument settings = XmlDocument::openSettings();
    return settings.getString(kSettingsFilePaths, key, userFolder());
}

// Stores the folder of path under a FILEPATHS key.
void rememberFolder(const wchar_t* key, const CString& path) {
    XmlDocument settings = XmlDocument::openSettings();
    settings.setString(kSettingsFilePaths, key, path);
}

void rememberInt(const wchar_t* section, const wchar_t* key, int32_t value) {
    XmlDocument settings = XmlDocument::openSettings();
    writeIniInt(settings, section, key, value);
}

// The folder part of the page's path parameter, else the settings folder.
CString startFolder(const CustomProperty& page, const wchar_t* parameter, const wchar_t* key) {
    // The file already on the page wins over the remembered folder, so browsing again starts next
    // to the current choice. An empty field, or one that yields no folder part, falls back to the
    // setting under key.
    const CString folder = getDirectoryPart(text(page, parameter));
    return folder.IsEmpty() ? settingsFolder(key) : folder;
}

// A file that can be opened and holds at least one byte.
bool isReadableNonEmpty(const CString& path) {
    if (path.IsEmpty())
        return false;
    const TextTokenReader reader(path);
    // A freshly opened reader that already stands at its end has nothing to read, so a zero-length
    // file is turned down here although fileExists would accept it.
    return reader.hasData() && !reader.atEnd();
}

// The data roots are set up before the listing because the listing searches them. The list is
// built anew on each call, so indices are always resolved against the files present at that
// moment.
void mocapStructureFiles(CStringArray& files) {
    initDataRoots();
    listDataFiles(files, kMocapStructureKind, 0);
}

// The name of the index-th mocap structure (its file cut of ".structure");
// false with a warning when the index lies outside the list.
bool structureAt(int32_t index, CString& name) {
    CStringArray files;
    mocapStructureFiles(files);
    // A saved index can outlive the file it pointed to, so it is tested before it is used as a
    // subscript. With three files, 0 to 2 pass, while 3 warns and leaves name untouched.
    if (index < 0 || index >= files.GetCount()) {
        warnUser(L"Select a structure type: there is no mocap structure number " + CString(std::to_wstring(index)) +
                 L".");
        return false;
    }
    name = stripStructureExtension(files[index]);
    return true;
}

Model fittedRig() { return findTopLevelModel(L"C3DRig"); }

// The fit is in pose mode while the "C3DData" model's "c3ddef" says "pose"
// (and when either is missing).
bool inPoseMode() {
    const Model data = findTopLevelModel(L"C3DData");
    Property def;
    if (!data.IsValid() || !findPropertyByName(data, L"c3ddef", def))
        return true;
    // A "c3ddef" without a "pose" parameter also counts as pose mode, which keeps Save Pose Map
    // available and Save Tavro File disabled.
    const Parameter pose = def.GetParameter(L"pose");
    return !pose.IsValid() || static_cast<bool>(pose.GetValue());
}

void refreshButtons(const CustomProperty& page, Context& context) {
    PPGLayout layout = page.GetPPGLayout();
    // The layout holds only the buttons of the chosen file type, so a lookup may find nothing;
    // such a button is skipped.
    auto enable = [&layout](const wchar_t* button, bool on) {
        PPGItem item = layout.GetItem(button);
        if (item.IsValid())
            item.PutAttribute(kvUIButtonDisable, CValue(!on));
    };
    const bool haveMocap = fileExists(text(page, kMocapFile));
    const int32_t type = integer(page, kFileType);
    if (type == kBvh) {
        // The page stores the target as a name, so the model is looked up afresh each time. If it
        // was renamed or deleted in the scene, the lookup fails and Apply, Adjust, Remove and Plot
        // are all disabled.
        const Model target = findTopLevelModel(text(page, kTarget));
        enable(L"Create", haveMocap);
        enable(L"Apply", haveMocap && fileExists(text(page, kMapFile)) && target.IsValid());
        // Adjust, Remove and Plot work on an existing retarget set-up, so they depend on the
        // operator property and not on the files. They stay enabled when the mocap or template
        // file has since disappeared.
        const bool live = carries(target, L"NVTRetargetOp");
        for (const wchar_t* button : {L"Adjust", L"Remove", L"Plot"})
            enable(button, live);
    } else if (type == kC3D) {
        const bool rig = fittedRig().IsValid();
        // With a rig in the scene exactly one of the two save buttons is enabled: the pose map
        // while posing, the Tavro file afterwards. Without a rig both are disabled, whatever the
        // mode.
        const bool pose = inPoseMode();
        enable(L"Import C3D", haveMocap);
        // An existing pose map file rules out a refit, since refit builds the rig from the
        // selected structure. A path that names no file leaves the button enabled.
        enable(L"Refit", rig && !fileExists(text(page, kPoseFile)));
        enable(L"Save Pose Map", rig && pose);
        enable(L"Save Tavro File", rig && !pose);
    }
    // Asks the host to redraw the page. It is set for every file type, because buildLayout ends
    // here as well and its new items also need the redraw.
    context.PutAttribute(L"Refresh", CValue(true));
}

// A group of one row between two 8-pixel spacers.
void beginStep(PPGLayout& layout, const wchar_t* title) {
    // Leaves a group and a row open. Each call needs a matching endStep, and whatever is added in
    // between ends up side by side in that one row.
    layout.AddGroup(title, true);
    layout.AddSpacer(0, 8);
    layout.AddRow();
}
void endStep(PPGLayout& layout) {
    // Closes in the reverse order of beginStep: the row first, then the spacer below it, then the
    // group.
    layout.EndRow();
    layout.AddSpacer(0, 8);
    layout.EndGroup();
}

void addBvhSteps(PPGLayout& layout) {
    beginStep(layout, L"Step 2  :  Specify BVH File Location");
    hideLabel(layout.AddItem(kMocapFile, L"Mocap File", kvControlString));
    setWidth(layout.AddButton(L"PickMocapFile", L"..."), 30);
    endStep(layout);

    beginStep(layout, L"Step 3  :  Load or Create Tag Template for your BVH file");
    hideLabel(layout.AddItem(kMapFile, L"Template File", kvControlString));
    setWidth(layout.AddButton(L"Load", CString()), 50);
    setWidth(layout.AddButton(L"Create", CString()), 50);
    endStep(layout);

    beginStep(layout, L"Step 4  :  Target Model");
    hideLabel(layout.AddItem(kTarget, L"Target Model", kvControlString));
    setWidth(layout.AddButton(L"PickTargetRig", L"Pick"), 50);
    endStep(layout);

    beginStep(layout, L"Step 5  :  TAVRO Controls");
    for (const wchar_t* button : kBvhButtons)
        setWidth(layout.AddButton(button, CString()), kButtonWidth);
    endStep(layout);
}

void addC3DSteps(PPGLayout& layout) {
    CStringArray files;
    mocapStructureFiles(files);
    CValueArray structures;
    // The combo takes a flat list of label and value pairs, so two files give name, 0, name, 1.
    // The value is the list position, which is what structureAt later expects to find in the
    // parameter.
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        structures.Add(CValue(stripStructureExtension(files[i])));
        structures.Add(CValue(i));
    }

    beginStep(layout, L"Step 2  :  Specify C3D File Location");
    hideLabel(layout.AddItem(kMocapFile, L"Mocap File", kvControlString));
    setWidth(layout.AddButton(L"PickMocapFile", L"..."), 50);
    endStep(layout);

    layout.AddGroup(L"Step 3  :  Select C3D File Up Direction", true);
    layout.AddRow();
    layout.AddEnumControl(
        kUpDir, CValueArray{CValue(L"X Up"), CValue(0), CValue(L"Y Up"), CValue(1), CValue(L"Z Up"), CValue(2)}, L" ",
        kvControlRadio);
    layout.EndRow();
    layout.EndGroup();

    // The two inputs of this step are alternatives. When the pose map field names a readable file,
    // importC3D uses it and ignores the structure combo above it.
    layout.AddGroup(L"Step 4  :  Specify a Pose Map file or select a Structure Type", true);
    hideLabel(layout.AddEnumControl(kStructureFit, structures, L"Structure", kvControlCombo));
    layout.AddRow();
    setWidth(layout.AddItem(kPoseFile, L"Pose Map", kvControlString), 216);
    setWidth(layout.AddButton(L"PoseFileFB", L"..."), 30);
    layout.EndRow();
    layout.AddSpacer(0, 8);
    layout.EndGroup();

    layout.AddGroup(L"Step 5  :  Fit ESR Rig and save Pose Map, or save Tavro file", true);
    layout.AddItem(kSymmetry, L"Enable Symmetry");
    layout.AddSpacer(0, 15);
    layout.AddRow();
    for (const wchar_t* button : kC3DButtons)
        setWidth(layout.AddButton(button, CString()), kButtonWidth);
    layout.EndRow();
    layout.EndGroup();
}

void buildLayout(CustomProperty& page, Context& context) {
    PPGLayout layout = page.GetPPGLayout();
    // The layout is rebuilt whenever the file type changes, so the old items must go first or the
    // steps of both types would pile up.
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));

    layout.AddGroup(L"Step 1  :  Specify Source Mocap File Type", true);
    layout.AddSpacer(0, 8);
    layout.AddRow();
    hideLabel(layout.AddEnumControl(kFileType,
                                    CValueArray{CValue(L"BioVision Motion Capture(*.BVH)"), CValue(kBvh),
                                                CValue(L"C3D Motion Capture file(*.C3D)"), CValue(kC3D)},
                                    L"FileTypes", kvControlCombo));
    layout.EndRow();
    layout.AddSpacer(0, 8);
    layout.EndGroup();

    // A stored type that is neither 0 nor 1 adds no further steps. The page then shows only the
    // type combo, from which a valid type can still be chosen.
    const int32_t type = integer(page, kFileType);
    if (type == kBvh)
        addBvhSteps(layout);
    if (type == kC3D)
        addC3DSteps(layout);
    // Comes last because the buttons must already be in the layout before they can be enabled or
    // disabled.
    refreshButtons(page, context);
}

// The file dialog of step 2; the chosen path, empty when cancelled.
CString pickMocapFile(CustomProperty& page, Context& context) {
    const bool bvh = integer(page, kFileType) == kBvh;
    // Each file type has its own settings key, so the BVH and C3D dialogs remember separate
    // folders.
    const wchar_t* key = bvh ? kSettingBvhFiles : kSettingC3DFiles;
    const CString path = bvh ? browseForFile(L"Select BVH File (*.bvh)|*.bvh||", L"Select BVH File",
                                             startFolder(page, kMocapFile, key), true)
                             : browseForFile(L"Select C3D File (*.c3d)|*.c3d||", L"Select C3D File",
                                             startFolder(page, kMocapFile, key), true);
    // Cancelling returns before anything is stored, so the page keeps its previous file. importC3D
    // takes the empty result as the sign to stop.
    if (path.IsEmpty())
        return path;
    page.PutParameterValue(kMocapFile, CValue(path));
    rememberFolder(key, path);
    refreshButtons(page, context);
    return path;
}

void pickTargetRig(CustomProperty& page, Context& context) {
    // The old value is taken before the placeholder overwrites the field, and both failing exits
    // below put it back. A new early return must do the same, or "<pick mode>" would stay behind
    // as the target name.
    const CValue saved = page.GetParameterValue(kTarget);
    page.PutParameterValue(kTarget, CValue(L"<pick mode>"));
    Model model;
    if (!pickModel(L"Select Target Rig", model)) {
        page.PutParameterValue(kTarget, saved);
        return;
    }
    // The tag property is required before the name is accepted. It is the same property
    // showMocapToRigPage searches for when it proposes a target.
    if (!carries(model, L"NVTStructure")) {
        warnUser(L"The target model must be tagged.\nThe Model you picked is not Tagged");
        page.PutParameterValue(kTarget, saved);
        return;
    }
    page.PutParameterValue(kTarget, CValue(model.GetName()));
    refreshButtons(page, context);
}

void importC3D(CustomProperty& page, Context& context) {
    // With no file on the page the button opens the file dialog itself, and continues with the
    // result unless the dialog was cancelled.
    CString path = text(page, kMocapFile);
    if (path.IsEmpty())
        path = pickMocapFile(page, context);
    if (path.IsEmpty())
        return;
    const CString poseMap = text(page, kPoseFile);
    // A usable pose map takes precedence: the recording is fitted from it, and neither the
    // structure nor the up direction on the page is passed on. An empty, missing or zero-length
    // pose map falls through to a fresh import, which needs both.
    if (isReadableNonEmpty(poseMap)) {
        runCommand(L"RetargetC3DData", CValueArray{CValue(path), CValue(poseMap)});
    } else {
        CString structure;
        // structureAt has already warned, so the import ends here without a second message.
        if (!structureAt(integer(page, kStructureFit), structure))
            return;
        runCommand(L"ImportC3DFile",
                   CValueArray{CValue(path), page.GetParameterValue(kUpDir), CValue(true), CValue(structure)});
    }
    refreshButtons(page, context);
}

void refit(const CustomProperty& page, Context& context) {
    // A rig placed from a pose map is not rebuilt from the structure. This check repeats the
    // button state because the file may have changed since the last refresh.
    if (isReadableNonEmpty(text(page, kPoseFile))) {
        warnUser(L"The C3D motion has already been fitted to the structure skeleton.");
        return;
    }
    const Model data = findTopLevelModel(L"C3DData");
    if (!data.IsValid()) {
        warnUser(L"Missing C3D data.");
        return;
    }
    // Runs before the old rig is deleted, so markers that cannot be brought in step with the data
    // leave that rig standing.
    if (!syncC3DDataWithMarkers(data)) {
        warnUser(L"The number of C3D data points has expand.");
        return;
    }
    // The structure is looked up before the old rig goes, so that a bad
    // index keeps the rig in the scene.
    CString structure;
    if (!structureAt(integer(page, kStructureFit), structure))
        return;
    // The new rig takes the same fixed name, and fittedRig finds it by that name, so the old one
    // has to be gone before the build.
    deleteSceneObjectByName(L"C3DRig");
    rememberInt(kSettingsStructures, kSettingStructureFit, integer(page, kStructureFit));
    {
        // Logging is switched off for the rebuild, and the previous state is kept so that it can
        // be restored as it was, not simply switched on. An early return added inside this block
        // would leave logging off.
        const bool logging = setCommandLogging(false);
        MATH::CVector3 extent, centre, normal;
        // Fills extent, centre and normal from the markers. The build below takes all three, so
        // the measuring has to come first.
        measureC3DMarkers(data, extent, centre, normal);
        syncC3DDataWithMarkers(data);
        Model rig;
        buildESRModelFromFile(rig, structure, extent, centre, normal, L"C3DRig");
        frameModels(L"NVTMap");
        setCommandLogging(logging);
    }
    refreshButtons(page, context);
}

void savePoseMap(CustomProperty& page, Context& context) {
    const Model data = findTopLevelModel(L"C3DData");
    const Model rig = fittedRig();
    if (!data.IsValid() || !rig.IsValid()) {
        warnUser(L"Missing C3D data or rig for fitting.");
        return;
    }
    // Any text in the field blocks saving, even a path to no file, which is stricter than the test
    // in refit. Since a successful save fills the field, a second save is refused until the field
    // is cleared.
    if (!text(page, kPoseFile).IsEmpty()) {
        warnUser(L"The feature to fine tune the C3D fit is currently unavailable");
        return;
    }
    const CString path = browseForFile(L"Save C3D Fitted Pose (*.c3dpose)|*.c3dpose||", L"Save C3D Fitted Pose File",
                                       settingsFolder(kSettingC3DPoseFiles), false);
    if (path.IsEmpty())
        return;
    if (!runCommand(L"SaveC3DPoseMap", CValueArray{CValue(data.GetRef()), CValue(rig.GetRef()), CValue(path)})
             .Succeeded())
        return;  // the command said why; the page keeps no pose map that was not written
    // From here on the page works from the pose map: Import C3D fits with this file, and the
    // refresh below disables Refit once the file exists.
    page.PutParameterValue(kPoseFile, CValue(path));
    rememberFolder(kSettingC3DPoseFiles, path);
    refreshButtons(page, context);
}

void choosePoseMap(CustomProperty& page, Context& context) {
    const CString path = browseForFile(L"Select C3D Pose File (*.c3dpose)|*.c3dpose||", L"Select C3D Pose File",
                                       startFolder(page, kPoseFile, kSettingC3DPoseFiles), true);
    if (path.IsEmpty())
        return;
    // The file must pass three checks: its format is current, it has content, and its structure is
    // still installed. Settings and page are written only after the last one, so a rejected file
    // leaves the earlier choice intact.
    if (!isC3DPoseFileCurrent(path)) {
        warnUser(L"The selected c3dpose file is obsolete. Please select another file or generate a new one.");
        return;
    }
    if (!isReadableNonEmpty(path)) {
        warnUser(L"The c3dpose file \"" + path + L"\" cannot be read.");
        return;
    }
    CString name;
    readC3DPoseFileStructure(name, path);
    CStringArray files;
    mocapStructureFiles(files);
    int32_t found = -1;
    // Compares complete file names and stops at the first match. If the pose map names "Biped" and
    // "Biped.structure" is third in the list, found becomes 2, the value the structure combo uses
    // for it.
    for (int32_t i = 0; i < files.GetCount() && found < 0; ++i)
        if (files[i] == name + L".structure")
            found = i;
    if (found < 0) {
        warnUser(L"The " + name +
                 L" structure associated with the c3dpose file is missing.\nPlease select another file or generate a "
                 L"new one.");
        return;
    }
    rememberFolder(kSettingC3DPoseFiles, path);
    // The setting supplies the starting index for pages created later, while the parameter below
    // changes the page now open.
    rememberInt(kSettingsStructures, kSettingStructureFit, found);
    page.PutParameterValue(kPoseFile, CValue(path));
    page.PutParameterValue(kStructureFit, CValue(found));
    refreshButtons(page, context);
}

void loadTemplate(CustomProperty& page, Context& context) {
    const CString path = browseForFile(L"Select Tag Template (*.tagt)|*.tagt||", L"Select Template File",
                                       startFolder(page, kMapFile, kSettingBvhTagtFiles), true);
    if (path.IsEmpty())
        return;
    // A missing file is refused before the setting and the page change, so the earlier template
    // stays in place.
    if (!fileExists(path)) {
        warnUser(L"The template file \"" + path + L"\" does not exist.");
        return;
    }
    rememberFolder(kSettingBvhTagtFiles, path);
    page.PutParameterValue(kMapFile, CValue(path));
    refreshButtons(page, context);
}

void createTemplate(const CustomProperty& page) {
    const CString path = text(page, kMocapFile);
    // Returns without a message, because Create is enabled only for an existing mocap file and is
    // offered only in the BVH steps.
    if (integer(page, kFileType) != kBvh || !fileExists(path))
        return;
    Model reference;
    {
        // The commands that build the reference model stay out of the log. Logging is restored
        // before the tag tool opens, so work done there is logged according to the user's setting.
        const bool logging = setCommandLogging(false);
        createMocapReferenceModel(reference, path);
        setCommandLogging(logging);
    }
    if (reference.IsValid())
        openTagTool(reference);
}

void apply(const CustomProperty& page, Context& context) {
    const Model target = findTopLevelModel(text(page, kTarget));
    if (!target.IsValid()) {
        warnUser(L"Select a destination model.");
        return;
    }
    const CString mocap = text(page, kMocapFile);
    // With an empty mocap field or another file type nothing is retargeted, and only the buttons
    // are refreshed.
    if (!mocap.IsEmpty() && integer(page, kFileType) == kBvh) {
        const CString map = text(page, kMapFile);
        // Only an empty field is caught here. That the template exists is part of the condition
        // under which refreshButtons enables Apply.
        if (map.IsEmpty()) {
            warnUser(L"A Map file must be specified with the BVH file.");
            return;
        }
        runCommand(L"RetargetBVH", CValueArray{CValue(target.GetRef()), CValue(mocap), CValue(map)});
        rememberFolder(kSettingBvhFiles, mocap);
    }
    refreshButtons(page, context);
}

void onButton(CustomProperty& page, Context& context) {
    const CString button(context.GetAttribute(L"Button"));
    // Looked up once per click and used by Adjust, Remove and Plot. It may be invalid, for
    // instance while the C3D steps are shown and no target is set.
    const Model target = findTopLevelModel(text(page, kTarget));
    if (button == L"PickMocapFile") {
        pickMocapFile(page, context);
    } else if (button == L"Import C3D") {
        importC3D(page, context);
    } else if (button == L"Refit") {
        refit(page, context);
    } else if (button == L"Save Pose Map") {
        savePoseMap(page, context);
    } else if (button == L"Save Tavro File") {
        const Model rig = fittedRig();
        if (!rig.IsValid())
            return;
        showTavroFilePage(rig, true);
        refreshButtons(page, context);
    } else if (button == L"PoseFileFB") {
        choosePoseMap(page, context);
    } else if (button == L"Load") {
        loadTemplate(page, context);
    } else if (button == L"Create") {
        createTemplate(page);
    } else if (button == L"PickTargetRig") {
        pickTargetRig(page, context);
    } else if (button == L"Apply") {
        apply(page, context);
    } else if (button == L"Adjust") {
        openRetargetAdjustView(target, false);
    } else if (button == L"Remove") {
        if (!target.IsValid())
            return;
        // The operators are removed first and the panels closed afterwards. The final refresh then
        // no longer finds the operator property and disables Adjust, Remove and Plot.
        runCommand(L"RemoveTAVROOperators", CValueArray{CValue(target.GetRef())});
        // The removed set-up took its pages along; their panels go too.
        closeRetargetPanels(target);
        refreshButtons(page, context);
    } else if (button == L"Plot") {
        minimizeRetargetAdjustView();
        minimizeRotationOffsetViews();
        showPlotRetargetPage(target);
        // Plotting continues on its own page, so this one asks the host to close it instead of
        // refreshing its buttons.
        context.PutAttribute(L"Close", CValue(true));
    }
}

void onParameterChanged(CustomProperty& page, const Parameter& changed, Context& context) {
    const CString name = changed.GetScriptName();
    // The file type is the one parameter that decides which steps exist, so it needs a full
    // rebuild. Any other change, such as a path typed by hand, can only affect which buttons are
    // enabled.
    if (name == kFileType) {
        // Remembered so that the next page created opens with the same file type;
        // MocapToRig_Define reads it back.
        rememberInt(kSettingsData, kSettingMocapFileType, static_cast<int32_t>(changed.GetValue()));
        buildLayout(page, context);
    } else if (name == kStructureFit) {
        rememberInt(kSettingsStructures, kSettingStructureFit, static_cast<int32_t>(changed.GetValue()));
        refreshButtons(page, context);
    } else {
        refreshButtons(page, context);
    }
}

// The hard limits and the slider limits are both 0 to 2000, the same bounds used when the starting
// values are read from the settings. Keying is turned off because these are choices for the
// wizard, not animated values.
void addIndex(CustomProperty& page, const wchar_t* name, int32_t value) {
    Parameter p;
    page.AddParameter(name, CValue::kvInt4, kvPersistable, CString(), CString(), CValue(value), CValue(0),
                      CValue(kLargestIndex), CValue(0), CValue(kLargestIndex), p);
    p.PutCapabilityFlag(kvKeyable, false);
}

void addText(CustomProperty& page, const wchar_t* name, int32_t capabilities = kvPersistable) {
    Parameter p;
    page.AddParameter(name, CValue::kvString, capabilities, CString(), CString(), CValue(L""), p);
    p.PutCapabilityFlag(kvKeyable, false);
}

}  // namespace

// ------------------------------------------------------------ functions

View findMocapToRigView() {
    View view = findPropertyPanelView(kPage);
    // The panel can be listed under the short page name or under the full name with the scene root
    // in front, so both are tried. The result is invalid when the page is not open.
    if (!view.IsValid())
        view = findPropertyPanelView(Application().GetActiveSceneRoot().GetFullName() + L"." + kPage);
    return view;
}

void showMocapToRigPage(bool refreshOnly) {
    View view = findMocapToRigView();
    // A refresh request does nothing when no panel is open. It returns before the scene is
    // touched, so no page property is created as a side effect.
    if (refreshOnly && !view.IsValid())
        return;

    Model root = Application().GetActiveSceneRoot();
    Property page;
    bool found = findPropertyByName(root, kPage, page);
    // The symmetry parameter marks a current page. A property stored in the scene keeps the
    // parameters it was created with, so one without it is deleted and made again, losing its
    // values. A parameter added later is not detected by this test.
    if (found && !page.GetParameter(kSymmetry).IsValid()) {
        deleteObject(page.GetFullName());  // a page of an earlier version
        found = false;
    }
    if (!found) {
        page = root.AddProperty(kPage, false, CString());
        if (!page.IsValid())
            return;
        // One tagged rig directly under the scene root is the target.
        CRefArray tagged;
        findModelsWithProperty(tagged, L"NVTStructure", false);
        // A target is proposed only when there is exactly one candidate; with none or several the
        // field stays empty for the user to pick. An existing page keeps its own target, since
        // this runs for new pages only.
        if (tagged.GetCount() == 1)
            page.PutParameterValue(kTarget, CValue(Model(tagged[0]).GetName()));
    }
    // An open panel is reused and pointed at the page. Only a new one is moved, so a panel the
    // user has placed stays where it is, though both are set to the same size.
    if (!view.IsValid()) {
        view = Application().GetDesktop().GetActiveLayout().CreateView(kPropertyPanel, kPage);
        view.Move(120, 100);
    }
    view.BeginEdit();
    view.PutAttributeValue(kTargetContent, CValue(page.GetFullName()));
    view.Resize(393, 395);
    view.EndEdit();
}

// ------------------------------------------------------------ host callbacks

KVO_PLUGIN_EXPORT CStatus MocapToRig_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    int32_t structureTag = 0;
    int32_t structureFit = 0;
    int32_t fileType = 0;
    {
        // The settings document lives only in this inner block, so it is released before the
        // parameters are added.
        XmlDocument settings = XmlDocument::openSettings();
        structureTag = readIniInt(settings, kSettingsStructures, kSettingStructureTag, 0, 0, kLargestIndex);
        structureFit = readIniInt(settings, kSettingsStructures, kSettingStructureFit, 0, 0, kLargestIndex);
        fileType = readIniInt(settings, kSettingsData, kSettingMocapFileType, 0, 0, kLargestIndex);
    }
    addIndex(page, kStructureTag, structureTag);
    addIndex(page, kStructureFit, structureFit);
    addText(page, kPoseFile);
    addText(page, kMapFile);
    Parameter p;
    // The default is 120. The slider covers 1 to 200, while the parameter itself accepts any
    // positive 32-bit value.
    page.AddParameter(kSampleRate, CValue::kvInt4, kvPersistable, CString(), CString(), CValue(120), CValue(1),
                      CValue(INT32_MAX), CValue(1), CValue(200), p);
    p.PutCapabilityFlag(kvKeyable, false);
    page.AddParameter(kSymmetry, CValue::kvBool, kvPersistable, CString(), CString(), CValue(true), p);
    p.PutCapabilityFlag(kvKeyable, false);
    addIndex(page, kFileType, fileType);
    addText(page, kMocapFile);
    addText(page, kTarget, kvPersistable | kvSilent);
    // The up axis stays keyable.
    page.AddParameter(kUpDir, CValue::kvInt4, kvPersistable, CString(), CString(), CValue(2), p);
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus MocapToRig_DefineLayout(CRef& contextRef) {
    // The layout is left empty here because its steps depend on the file type stored in the page.
    // buildLayout fills it when the page opens, on kvOnInit.
    ProjectItem(Context(contextRef).GetSource()).GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus MocapToRig_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    const CRef source = context.GetSource();
    switch (context.GetEventID()) {
        case kvOnInit: {
            CustomProperty page(source);
            if (!page.IsValid())
                return CStatus::OK;
            // A page without the mocap file parameter comes from an older definition. Building the
            // layout would refer to parameters it lacks, so the user is told to delete it instead.
            if (page.GetParameter(kMocapFile).IsValid()) {
                buildLayout(page, context);
            } else {
                context.PutAttribute(L"Refresh", CValue(true));
                warnUser(
                    L"MocapToRigPPG is out of date.  Delete the MocapToRig Custom Pset under the scene root and "
                    L"try again.");
            }
            return CStatus::OK;
        }
        case kvButtonClicked: {
            CustomProperty page(source);
            if (page.IsValid())
                onButton(page, context);
            return CStatus::OK;
        }
        case kvParameterChange: {
            // For this event the source is the changed parameter, not the page as in the other two
            // cases, so the page is reached through its parent.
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

// The up-direction page: one choice, laid out once, no events.
KVO_PLUGIN_EXPORT CStatus MocapPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    Parameter p;
    // The default of 2 is the "Z Up" entry of the radio control below, the same numbering and
    // default as the wizard's own up-direction parameter.
    page.AddParameter(L"Dir", CValue::kvInt4, kvPersistable, CString(), CString(), CValue(2), p);
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus MocapPPG_DefineLayout(CRef& contextRef) {
    PPGLayout layout = ProjectItem(Context(contextRef).GetSource()).GetPPGLayout();
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(kUpHelpFile));
    layout.AddGroup(L"Mocap Up Direction", true);
    layout.AddEnumControl(
        L"Dir", CValueArray{CValue(L"X Up"), CValue(0), CValue(L"Y Up"), CValue(1), CValue(L"Z Up"), CValue(2)}, L" ",
        kvControlRadio);
    layout.EndGroup();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus MocapPPG_PPGEvent(CRef&) { return CStatus::OK; }
