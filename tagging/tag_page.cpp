/*
 * Builds and runs the property page on which a character is tagged. When the page opens, the
 * listed structure is chosen, the layout is rebuilt from it and refreshTagPage decides which
 * buttons are enabled. Events then arrive in TagPPG_PPGEvent and go on to a handler for changed
 * parameters or one for buttons; these work largely through host commands and refresh the page
 * afterwards where its values may have changed. Button names carry the routing: a fixed name with
 * a tab number, a prefix followed by a tag, or the bare tag. Closing the page while it is dirty
 * applies the tags.
 */
#include "tagging/tag_page.h"

#include <memory>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/settings.h"
#include "core/text_token_reader.h"
#include "model/model_structure.h"
#include "retarget/rotation_offset_page.h"
#include "tagging/tag_commands.h"
#include "tagging/tag_properties.h"
#include "tagging/tag_rules.h"

using namespace KVO;

namespace {

// Must equal the number of entries in the table of TagPPG_Define. With a fifth entry there and
// this left at 4, the new parameter would be handled as a tag.
constexpr int32_t kFirstTagParameter = 4;
const wchar_t* const kPageName = L"TagPPG";
const wchar_t* const kHelpFile = L"<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_Tag.htm";
// Seven characters long, and onButton cuts button names at 7, so a prefix of another length needs
// a change there as well.
const wchar_t* const kSelectPrefix = L"Select_";
const wchar_t* const kLoadFilter = L"Load Template (*.tagt)|*.tagt||";
const wchar_t* const kSaveFilter = L"Save Template (*.tagt)|*.tagt||";

// Item widths in pixels.
constexpr int32_t kComboWidth = 250;
constexpr int32_t kEditWidth = 30;
constexpr int32_t kCommandButtonWidth = 70;
constexpr int32_t kPickButtonWidth = 100;
constexpr int32_t kValueWidth = 160;
constexpr int32_t kSelectButtonWidth = 25;

// The page is added directly to the model, so its parent is the model.
Model modelOfPage(const CustomProperty& page) { return Model(page.GetParent()); }

CString text(const ProjectItem& item, const wchar_t* parameter) { return CString(item.GetParameterValue(parameter)); }

// Drops the command's return value. pickTagNode needs that value and therefore calls
// ExecuteCommand itself.
CStatus runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    return Application().ExecuteCommand(name, args, unused);
}

void setWidth(PPGItem item, int32_t width) { item.PutAttribute(kvUICX, CValue(width)); }

// The list alternates label and value, so two files give first name, 0, second name, 1. The value
// is the file's position in the listing, and onStructureTagChanged uses it to index a new listing,
// which must have the same order.
CValueArray structureComboItems(const CStringArray& files) {
    CValueArray items;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        items.Add(CValue(stripStructureExtension(files[i])));
        items.Add(CValue(i));
    }
    return items;
}

// The "Structure File" group of a tab: the combo and the tab's Edit button.
void addStructureGroup(PPGLayout& layout, const CValueArray& combo, const wchar_t* editButton) {
    // Both tabs show the same StructureTag parameter, so a choice on one holds for the other. Only
    // the button's name differs, and it decides which file is opened.
    layout.AddGroup(L"Structure File", true);
    layout.AddRow();
    setWidth(layout.AddEnumControl(L"StructureTag", combo, L" ", kvControlCombo), kComboWidth);
    setWidth(layout.AddButton(editButton, L"Edit"), kEditWidth);
    layout.EndRow();
    layout.EndGroup();
}

// Load, Save, Apply and Clean, suffixed with the tab's number.
void addCommandButtons(PPGLayout& layout, const wchar_t* suffix) {
    layout.AddGroup(CString());
    layout.AddRow();
    // The suffix keeps the names on the two tabs apart, as in Load1 and Load2, while the caption
    // stays plain. onButton and refreshTagPage compare the full names, so a third tab would need
    // its names added in both.
    for (const wchar_t* name : {L"Load", L"Save", L"Apply", L"Clean"})
        setWidth(layout.AddButton(CString(name) + suffix, name), kCommandButtonWidth);
    layout.EndRow();
    layout.EndGroup();
}

void addGroupOfTags(PPGLayout& layout, const StructureGroup& group) {
    layout.AddGroup(group.name);
    // Each row refers to a parameter by the node's name, which rebuildTagParameters has used for
    // the parameter too.
    for (const GroupNode& node : group.nodes)
        addTagRow(layout, node.name);
    layout.EndGroup();
}

// The start folder of the template dialogs: the last template's folder, else
// the remembered one.
CString templateFolder(const CustomProperty& page) {
    const CString last = text(page, L"TemplateFile");
    if (!last.IsEmpty())
        return getDirectoryPart(last);
    const Application app;
    const CString fallback = CUtils::BuildPath(app.GetInstallationPath(kvFactoryPath), L"Vorantis", L"Data");
    return XmlDocument::openSettings().getString(kSettingsFilePaths, kSettingTagtFiles, fallback);
}

void rememberTemplateFolder(const CString& path) {
    XmlDocument::openSettings().setString(kSettingsFilePaths, kSettingTagtFiles, path);
}

void loadTemplate(const CustomProperty& page, const Model& model, Context& context) {
    const CString path = browseForFile(kLoadFilter, L"Load Template File", templateFolder(page), true);
    // An empty path means that no file was chosen; the page and the remembered path then stay
    // unchanged.
    if (path.IsEmpty())
        return;
    runCommand(L"LoadTagTemplateFile", CValueArray{CValue(model.GetRef()), CValue(path)});
    rememberTemplateFolder(path);
    // Comes after the command, since it reads the parameter values to set the buttons.
    refreshTagPage(page, context);
}

void saveTemplate(const CustomProperty& page, const Model& model, Context& context) {
    const CString path = browseForFile(kSaveFilter, L"Save Template File", templateFolder(page), false);
    if (path.IsEmpty())
        return;
    runCommand(L"SaveTagTemplateFile", CValueArray{CValue(model.GetRef()), CValue(path)});
    // The BVH reference model hands its template to the wizard.
    Property mocapRef;
    Property wizard;
    // Both must exist: the mark on this model and the wizard's property on the scene root. For a
    // model without the mark, the wizard keeps the file it has.
    if (findPropertyByName(model, L"NVTMocapRef", mocapRef) &&
        findPropertyByName(Application().GetActiveSceneRoot(), L"MocapToRig", wizard)) {
        wizard.PutParameterValue(L"MocapMapFile", page.GetParameterValue(L"TemplateFile"));
    }
    rememberTemplateFolder(path);
    refreshTagPage(page, context);
}

void cleanTags(const CustomProperty& page, const Model& model, Context& context) {
    minimizeRotationOffsetViews();
    // The earlier state is saved and restored around both the command and the refresh, so that
    // cleaning leaves logging as it was.
    const bool logging = setCommandLogging(false);
    runCommand(L"CleanTagsFromRig", CValueArray{CValue(model.GetRef())});
    refreshTagPage(page, context);
    setCommandLogging(logging);
}

void editStructureFile(const CustomProperty& page, bool base) {
    initDataRoots();
    CString path;
    // When no file is found for the name, the button does nothing and gives no message.
    if (!findDataFile(kStructureFile, text(page, L"StructureFile"), path, 0))
        return;
    if (base) {
        TextTokenReader reader(path);
        CString baseName;
        // The first word of a structure file names its base file. The path just found is needed to
        // read it and is then overwritten with the path of the base file.
        reader.readWord(baseName);
        if (!findDataFile(kBaseFile, baseName, path, 0))
            return;
    }
    runCommand(L"ShowFileForEdit", CValueArray{CValue(path)});
}

void selectTagNodes(const CustomProperty& page, const Model& model, const CString& tag) {
    const CString value = text(page, tag.GetWideString());
    const X3DObject control = findObjectNamed(model, tagValueField(value, 1));
    const X3DObject extraction = findObjectNamed(model, tagValueField(value, 2));
    // An extraction node without a control node selects nothing, since the list starts with the
    // control node.
    if (!control.IsValid())
        return;
    CString objects = control.GetFullName();
    // The command takes one text with the names joined by a comma: nodes A.b and A.c give
    // "A.b,A.c".
    if (extraction.IsValid())
        objects += L"," + extraction.GetFullName();
    runCommand(L"SelectObj", CValueArray{CValue(objects)});
}

CStatus onButton(const CustomProperty& page, const Model& model, Context& context) {
    // Fixed names are compared first, then the prefix, and what is left counts as a tag. A tag
    // therefore can't share its name with one of the fixed buttons, or its pick button would run
    // that command.
    const CString button(context.GetAttribute(L"Button"));
    if (button == L"Load1" || button == L"Load2") {
        loadTemplate(page, model, context);
    } else if (button == L"Save1" || button == L"Save2") {
        saveTemplate(page, model, context);
    } else if (button == L"Apply1" || button == L"Apply2") {
        runCommand(L"ApplyTagsToRig", CValueArray{CValue(model.GetRef())});
        refreshTagPage(page, context);
    } else if (button == L"Clean1" || button == L"Clean2") {
        cleanTags(page, model, context);
    } else if (button == L"EditStructure") {
        editStructureFile(page, false);
    } else if (button == L"EditBase") {
        editStructureFile(page, true);
    } else if (button.GetSubString(0, 7) == kSelectPrefix) {
        // What follows the prefix is the tag: "Select_Hip" gives "Hip". Selecting changes no
        // value, so no refresh follows.
        selectTagNodes(page, model, button.GetSubString(7));
    } else {
        // addTagRow names the pick button after the tag, so the button's name can be passed on as
        // the tag.
        pickTagNode(page, model, button);
        refreshTagPage(page, context);
    }
    return CStatus::OK;
}

// A tag typed into its field: checked by the tagging rules as an assignment
// of its control node, or of its extraction node when it holds two names.
CStatus onTagTyped(const CustomProperty& page, const Model& model, const Parameter& tag, Context& context) {
    // The rules need the structure stored on the model. Without it the typed text is neither
    // checked nor marked as a change.
    const std::unique_ptr<ModelStructure> structure(ModelStructure::createFromGrid(model));
    if (!structure)
        return CStatus::Fail;
    // The parameter already holds the typed text when the event arrives, so the old value can't be
    // read here.
    const CString value(tag.GetValue());
    const CString first = tagValueField(value, 1);
    const CString second = tagValueField(value, 2);
    // One name is checked in mode 1 as the control node. With names A and B, B is checked in mode
    // 2 as the extraction node and A is handed over as the value it joins.
    if (second.IsEmpty())
        validateTagAssignment(page, tag.GetScriptName(), value, *structure, model, first, 1);
    else
        validateTagAssignment(page, tag.GetScriptName(), second, *structure, model, first, 2);
    CustomProperty(page).PutParameterValue(L"dirty", CValue(true));
    refreshTagPage(page, context);
    return CStatus::OK;
}

CStatus onParameterChanged(const CustomProperty& page, const Parameter& changed, Context& context) {
    const CString name = changed.GetScriptName();
    if (name == L"StructureTag") {
        onStructureTagChanged(page);
        refreshTagPage(page, context);
        return CStatus::OK;
    }
    // These are written by the page's own code and the commands. Without this return, such a write
    // would be taken for a typed tag and sent through the tagging rules.
    if (name == L"StructureFile" || name == L"TemplateFile" || name == L"dirty")
        return CStatus::OK;
    return onTagTyped(page, modelOfPage(page), changed, context);
}

}  // namespace

// ------------------------------------------------------------ functions

bool openTagTool(const Model& given) {
    // A copy, because an invalid argument is replaced below by the first selected model.
    Model model = given;
    if (!model.IsValid()) {
        CRefArray selected;
        getSelectedModels(selected);
        if (selected.GetCount() == 0) {
            warnUser(L"Please select the desired character.");
            return false;
        }
        model = Model(selected[0]);
    }
    // Tests the selection's first entry as well, which need not be a usable model.
    if (!model.IsValid()) {
        warnUser(L"It is ambiguous which character is to be tagged.  Please select the desired character.");
        return false;
    }
    Property page;
    // An existing page is reused, so opening the tool again keeps the tag values.
    if (!findPropertyByName(model, kPageName, page))
        page = model.AddProperty(kPageName, false, CString());
    inspectObject(page.GetFullName(), CString(), L"Rig Tagging Tool", CValue(int32_t(3)), false);
    return true;
}

void buildTagPageLayout(const CustomProperty& page, const CStringArray& structureFiles,
                        const ModelStructure* structure) {
    PPGLayout layout = page.GetPPGLayout();
    // The layout is built again on each structure choice; without clearing, the new items would be
    // added behind the old ones.
    layout.Clear();
    layout.PutAttribute(kvUIHelpFile, CValue(kHelpFile));
    const CValueArray combo = structureComboItems(structureFiles);
    // With no structure there are no tags to show, so only the combo is offered, without the Edit
    // and command buttons.
    if (!structure) {
        layout.AddGroup(L"Structure File", true);
        setWidth(layout.AddEnumControl(L"StructureTag", combo, CString(), kvControlCombo), kComboWidth);
        layout.EndGroup();
        return;
    }

    layout.AddTab(L"Main Body Parts");
    addStructureGroup(layout, combo, L"EditBase");
    addCommandButtons(layout, L"1");
    StructureGroup group;
    // The getter fills group and returns false past the last index, which ends the loop without
    // asking for a size.
    for (int32_t i = 0; getBodyPartGroup(*structure, group, i); ++i)
        addGroupOfTags(layout, group);

    layout.AddTab(L"Extra Parts");
    addStructureGroup(layout, combo, L"EditStructure");
    addCommandButtons(layout, L"2");
    for (int32_t i = 0; getExtraPartGroup(*structure, group, i); ++i)
        addGroupOfTags(layout, group);
    // Decomposition targets are in none of the groups walked above but have parameters of their
    // own, so they get their rows here.
    for (const Decomposition& decomposition : structure->decompositions) {
        layout.AddGroup(decomposition.name);
        for (const CString& target : decomposition.targetList)
            addTagRow(layout, target);
        layout.EndGroup();
    }
}

void refreshTagPage(const CustomProperty& page, Context& context) {
    PPGLayout layout = page.GetPPGLayout();
    const bool dirty = static_cast<bool>(page.GetParameterValue(L"dirty"));
    for (const wchar_t* apply : {L"Apply1", L"Apply2"}) {
        PPGItem item = layout.GetItem(apply);
        // The layout without a structure has no Apply buttons, so an item that isn't found is
        // passed over.
        if (item.IsValid())
            item.PutAttribute(kvUIButtonDisable, CValue(!dirty));
    }
    const Model model = modelOfPage(page);
    const CRefArray params = page.GetParameters();
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        const Parameter p(params[i]);
        PPGItem select = layout.GetItem(kSelectPrefix + p.GetScriptName());
        // A tag parameter can lack a row in the layout, for instance when no group lists its node.
        if (!select.IsValid())
            continue;
        const CString value(p.GetValue());
        // Either name is enough to enable the button, and the objects are looked up each time, so
        // a tag whose objects have been deleted from the model is disabled at the next refresh.
        const bool named = findObjectNamed(model, tagValueField(value, 1)).IsValid() ||
                           findObjectNamed(model, tagValueField(value, 2)).IsValid();
        select.PutAttribute(kvUIButtonDisable, CValue(!named));
    }
    // Set last, when all buttons have their new state, so the redraw shows them.
    context.PutAttribute(L"Refresh", CValue(true));
}

void onStructureTagChanged(const CustomProperty& page) {
    const Model model = modelOfPage(page);
    const CString current = text(page, L"StructureFile");
    initDataRoots();
    CStringArray files;
    listDataFiles(files, kStructureFile, 0);
    if (files.GetCount() == 0)
        warnUser(L"No Structure Files found.");
    const int32_t index = static_cast<int32_t>(page.GetParameterValue(L"StructureTag"));
    // The parameter allows 0 to 2000 whatever the number of files. With 3 files only 0 to 2 pass,
    // and with none no index does, so the user then gets both warnings.
    if (index < 0 || index >= files.GetCount()) {
        warnUser(L"Structure File not found.");
        return;
    }
    const CString name = stripStructureExtension(files[index]);
    // A new page holds "*.structure", which differs from any stripped file name, so its first
    // opening goes through the command and takes the file at index 0. On later openings the names
    // agree and the tag values survive.
    if (name == current)
        setStructureFile(model, name);  // same structure: only the layout is rebuilt
    else
        runCommand(L"SetStructureFile", CValueArray{CValue(model.GetRef()), CValue(name)});
}

void pickTagNode(const CustomProperty& page, const Model& model, const CString& tag) {
    CustomProperty writable(page);
    // Saved because the parameter shows a placeholder while the user picks.
    const CValue saved = page.GetParameterValue(tag);
    writable.PutParameterValue(tag, CValue(L"<pick mode>"));
    CValue result;
    Application().ExecuteCommand(
        L"PickObject", CValueArray{CValue(L"Select Control Node"), CValue(L"Select Extraction Node")}, result);
    // Restored before the result is looked at, so a cancelled pick leaves no placeholder behind
    // and SetTagValue finds the real old value to fall back on.
    writable.PutParameterValue(tag, saved);
    const CValueArray picked(result);
    // The object is the third element, so a shorter result can't be used.
    if (picked.GetCount() < 3)
        return;
    // Follows the order of the two prompts: 1 for the control node, 2 for the extraction node. The
    // number is passed on unchanged as the mode of SetTagValue, while zero or less ends the pick
    // without a change.
    const int32_t button = static_cast<int32_t>(picked[0]);
    if (button <= 0)
        return;
    const X3DObject object{CRef(picked[2])};
    runCommand(L"SetTagValue",
               CValueArray{CValue(model.GetRef()), CValue(tag), CValue(object.GetName()), CValue(button)});
}

void addTagRow(PPGLayout& layout, const CString& tag) {
    layout.AddRow();
    // The button and the text field share the tag's name but raise different events: a click goes
    // to onButton, a typed value to onParameterChanged.
    setWidth(layout.AddButton(tag, CString()), kPickButtonWidth);
    setWidth(layout.AddItem(tag, L" ", kvControlString), kValueWidth);
    setWidth(layout.AddButton(kSelectPrefix + tag, L"S"), kSelectButtonWidth);
    layout.EndRow();
}

bool getBodyPartGroup(const ModelStructure& structure, StructureGroup& group, int32_t i) {
    // The index is checked before the vector is touched, and group keeps its content when the
    // result is false.
    if (i < 0 || i >= static_cast<int32_t>(structure.baseGroups.size()))
        return false;
    group = structure.baseGroups[static_cast<size_t>(i)];
    return true;
}

bool getExtraPartGroup(const ModelStructure& structure, StructureGroup& group, int32_t i) {
    // Same contract as getBodyPartGroup, over the structure's own groups instead of the base
    // groups.
    if (i < 0 || i >= static_cast<int32_t>(structure.groups.size()))
        return false;
    group = structure.groups[static_cast<size_t>(i)];
    return true;
}

// ------------------------------------------------------------ host callbacks

KVO_PLUGIN_EXPORT CStatus TagPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    struct Fixed {
        const wchar_t* name;
        CValue::DataType type;
        CValue value;
    };
    // The order of the entries gives the parameters their indexes 0 to 3, and tags are recognised
    // by coming after them. New entries change where the tags start.
    const Fixed fixed[] = {
        {L"StructureTag", CValue::kvInt4, CValue(int32_t(0))},
        {L"StructureFile", CValue::kvString, CValue(L"*.structure")},
        {L"TemplateFile", CValue::kvString, CValue(L"")},
        {L"dirty", CValue::kvBool, CValue(false)},
    };
    for (const Fixed& f : fixed) {
        Parameter p;
        // Only the integer takes the overload with limits, and the same pair serves for both
        // ranges, so 2000 is the highest file position the page can hold.
        if (f.type == CValue::kvInt4) {
            const CValue lo(int32_t(0));
            const CValue hi(int32_t(2000));
            page.AddParameter(f.name, f.type, kvPersistable, CString(), CString(), f.value, lo, hi, lo, hi, p);
        } else {
            page.AddParameter(f.name, f.type, kvPersistable, CString(), CString(), f.value, p);
        }
        p.PutCapabilityFlag(kvKeyable, false);
    }
    return CStatus::OK;
}

// The layout is built when the page initialises.
KVO_PLUGIN_EXPORT CStatus TagPPG_DefineLayout(CRef& contextRef) {
    const ProjectItem page(Context(contextRef).GetSource());
    // Only empties the layout, since the structure it depends on is not known before the page
    // opens.
    page.GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus TagPPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    // For a changed parameter the source is that parameter and not the page, so the page is
    // obtained separately through pageOfEvent.
    const CRef source = context.GetSource();
    const CustomProperty page = pageOfEvent(context);
    if (!page.IsValid())
        return CStatus::OK;
    const Model model = modelOfPage(page);
    switch (context.GetEventID()) {
        case kvOnInit:
            // Has to come before the refresh, which looks up buttons in the layout built here.
            onStructureTagChanged(page);
            refreshTagPage(page, context);
            return CStatus::OK;
        case kvOnClosed:
            // Tags changed but not yet applied are applied on closing. The check can still refuse
            // them, in which case the page stays dirty.
            if (static_cast<bool>(page.GetParameterValue(L"dirty")))
                runApplyTagsToRig(model);
            return CStatus::OK;
        case kvParameterChange:
            return onParameterChanged(page, Parameter(source), context);
        case kvButtonClicked:
            return onButton(page, model, context);
        default:
            return CStatus::OK;
    }
}

// The page keeps no structure of its own as user data, so there is nothing
// to release.
KVO_PLUGIN_EXPORT CStatus TagPPG_Term(CRef&) { return CStatus::OK; }
