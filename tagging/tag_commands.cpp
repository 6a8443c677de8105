/*
 * Carries out the tagging commands on a model, with the model's tag page as the state they share.
 * Choosing a structure stores it on the model and gives the page one string parameter per tag;
 * setting a tag fills such a parameter and marks the page dirty; applying checks the values,
 * writes them to the rig and clears the mark. A structure has to be stored before a tag can be
 * set, since setTagValue reads it back from the model, whereas applyTagsToRig loads it again by
 * the name on the page. Tag parameters are told from the fixed ones by position alone.
 */
#include "tagging/tag_commands.h"

#include <memory>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_operators.h"
#include "tagging/tag_page.h"
#include "tagging/tag_properties.h"
#include "tagging/tag_rules.h"

using namespace KVO;

namespace {

// Indexes 0 to 3 belong to the parameters TagPPG_Define adds: StructureTag, StructureFile,
// TemplateFile and dirty. The page's own source has the same constant, and the two must change
// together.
constexpr int32_t kFirstTagParameter = 4;
const wchar_t* const kPageName = L"TagPPG";

// Leaves page untouched when the model has none.
bool findPage(const Model& model, CustomProperty& page) {
    Property found;
    if (!findPropertyByName(model, kPageName, found))
        return false;
    page = CustomProperty(found.GetRef());
    return true;
}

CustomProperty findOrAddPage(const Model& model) {
    CustomProperty page;
    if (!findPage(model, page))
        page = CustomProperty(Model(model).AddProperty(kPageName, false, CString()).GetRef());
    return page;
}

void removeTagParameters(CustomProperty& page) {
    const CRefArray params = page.GetParameters();
    // Goes from the last index down, so a removal can't shift a parameter still to be visited.
    // With 3 tags it removes 6, 5 and 4 and leaves the fixed parameters.
    for (int32_t i = params.GetCount() - 1; i >= kFirstTagParameter; --i)
        page.RemoveParameter(Parameter(params[i]));
}

// A string tag parameter, persistable and not keyable.
void addTagParameter(CustomProperty& page, const CString& name) {
    Parameter p;
    // The flag is set only after success, because p stands for no parameter when adding failed.
    if (page.AddParameter(name, CValue::kvString, kvPersistable, CString(), CString(), CValue(L""), p).Succeeded())
        p.PutCapabilityFlag(kvKeyable, false);
}

// Index of the tag parameter named tag (index 4 on); -1 when the page has none.
int32_t tagParameterIndex(const CustomProperty& page, const CString& tag) {
    const CRefArray params = page.GetParameters();
    // Starting behind the fixed parameters keeps a tag called "dirty" or "StructureFile" from
    // matching one of them.
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        if (Parameter(params[i]).GetScriptName() == tag)
            return i;
    }
    return -1;
}

}  // namespace

bool findTagPage(const Model& model, CustomProperty& page) { return findPage(model, page); }
CustomProperty findOrAddTagPage(const Model& model) { return findOrAddPage(model); }

void storeTaggingRecords(const Model& model, ModelStructure& structure, ProgressBar* bar) {
    // Lets the steps below ignore whether the caller passed a bar.
    const auto step = [bar] {
        if (bar)
            bar->Increment();
    };
    ModelMap map(model, &structure);
    step();
    // Reads the tagging from the rig and not from the page, so the tag properties must be written
    // before this function is called.
    map.initFromRig();
    step();
    map.writeMapProperty();
    step();
    map.writeStructureAsLoaded();
    step();
    // Built from the map, which therefore has to be filled first. The result can be null; then no
    // glue is written, but the bar still advances.
    const std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(model, &map));
    step();
    if (glue)
        glue->writeToRig(model);
    step();
}

bool applyTagsToRig(const Model& model) {
    CustomProperty page;
    if (!findPage(model, page)) {
        Application().LogMessage(L"No TagPPG found on Model. Please apply TagPPG", kvErrorMsg);
        return false;
    }
    // Loaded by the name on the page, not taken from the structure stored on the model, which
    // storeTaggingRecords writes anew further down.
    const std::unique_ptr<ModelStructure> structure(
        ModelStructure::loadFromFile(CString(page.GetParameterValue(L"StructureFile"))));
    if (!structure) {
        Application().LogMessage(L"No Structure Files found.", kvErrorMsg);
        return false;
    }

    ProgressBar bar = Application().GetUIToolkit().GetProgressBar();
    bar.PutVisible(true);
    bar.PutMaximum(8);
    bar.PutStep(1);
    bar.PutCaption(L"Check Tag Validity ...");

    // A refused tagging writes nothing, keeps "dirty" and reports failure
    // (the rule has shown why).
    const bool accepted = checkTagSharing(*structure, page) && checkTagHierarchy(*structure, page);
    // The hierarchy is checked only once the sharing rule has passed, so a tagging that breaks
    // both is refused by the first.
    if (accepted) {
        const bool logging = setCommandLogging(false);
        bar.PutCaption(L"Applying tags to Model ...");
        writeTagProperties(model, *structure, page, false);
        bar.Increment();
        storeTaggingRecords(model, *structure, &bar);
        // Cleared last, after all records are on the rig. While it is set, closing the page
        // applies the tags again.
        page.PutParameterValue(L"dirty", CValue(false));
        // Puts back the state found on entry instead of switching logging on, so a caller that had
        // turned it off keeps it off.
        setCommandLogging(logging);
    }
    // Reached after a refusal too, so the bar does not stay on screen.
    bar.PutVisible(false);
    return accepted;
}

void runApplyTagsToRig(const Model& model) {
    CValue unused;
    Application().ExecuteCommand(L"ApplyTagsToRig", CValueArray{CValue(model.GetRef())}, unused);
}

bool cleanTagsFromRig(const Model& model) {
    CustomProperty page = findOrAddPage(model);
    ProgressBar bar = Application().GetUIToolkit().GetProgressBar();
    bar.PutCancelEnabled(false);
    bar.PutVisible(true);
    bar.PutValue(0);
    bar.PutMaximum(6);
    bar.PutStep(1);
    bar.PutCaption(L"Removing TAVRO setup data from model ...");

    const CRefArray params = page.GetParameters();
    // The values are emptied but the parameters stay, so the rows of the page's layout still have
    // something to show. clearTagData, in contrast, removes the parameters themselves.
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i)
        Parameter(params[i]).PutValue(CValue(L""));

    removeSetupRecords(model, bar, SetupRemoval::KeepTagDataAndStructure);
    bar.PutVisible(false);
    return true;
}

bool setStructureFile(const Model& model, const CString& name) {
    CustomProperty page = findOrAddPage(model);
    const CString old(page.GetParameterValue(L"StructureFile"));
    // Decides how much is done: the same name again only rebuilds the layout and leaves the tag
    // values alone, while a new one replaces the tag parameters and with them their values.
    const bool changed = old != name;
    if (changed)
        page.PutParameterValue(L"StructureFile", CValue(name));

    std::unique_ptr<ModelStructure> structure;
    if (!name.IsEmpty()) {
        structure.reset(ModelStructure::loadFromFile(name));
        if (!structure)
            warnUser(L"Error Loading Structure File.");
    } else {
        Application().LogMessage(L"SetStructureFile: no structure file was named; the tagging page of " +
                                     model.GetFullName() + L" is left without a structure.",
                                 kvWarningMsg);
    }
    // When the new structure does not load, the one stored on the model and the tag parameters
    // stay as they were.
    if (changed && structure) {
        structure->writeToModel(model);
        rebuildTagParameters(model, *structure);
    }

    initDataRoots();
    CStringArray files;
    listDataFiles(files, kStructureFile, 0);
    if (changed) {
        // StructureTag holds a position in this listing, as the combo does. If no file bears the
        // name, -1 remains and the parameter keeps its value.
        int32_t index = -1;
        for (int32_t i = 0; i < files.GetCount(); ++i) {
            if (stripStructureExtension(files[i]) == name)
                index = i;  // the last of equal names
        }
        if (index >= 0)
            page.PutParameterValue(L"StructureTag", CValue(index));
    }
    // A null structure is passed on purpose: the layout then offers just the combo, so that
    // another structure can be chosen.
    buildTagPageLayout(page, files, structure.get());
    return structure != nullptr;
}

bool setTagValue(const Model& model, const CString& tag, const CString& node, int32_t mode) {
    CustomProperty page = findOrAddPage(model);
    const std::unique_ptr<ModelStructure> structure(ModelStructure::createFromGrid(model));
    if (!structure) {
        Application().LogMessage(L"SetTagValue: " + model.GetFullName() +
                                     L" has no usable stored structure (\"NVTStructure\"); choose its structure "
                                     L"first (\"SetStructureFile\").",
                                 kvWarningMsg);
        return false;
    }
    // Only the page's tag parameters take tag values, and only in the two
    // modes the rules know.
    if (tagParameterIndex(page, tag) < 0) {
        Application().LogMessage(L"SetTagValue: the structure has no tag named " + tag + L".", kvWarningMsg);
        return false;
    }
    if (mode != 1 && mode != 2) {
        Application().LogMessage(
            L"SetTagValue: tagtype " + CValue(mode).GetAsText() + L" is not 1 (control node) or 2 (extraction node).",
            kvWarningMsg);
        return false;
    }
    // Kept because validateTagAssignment receives the page and works on the parameter itself;
    // after a refusal this value is put back.
    const CValue old = page.GetParameterValue(tag);
    if (!validateTagAssignment(page, tag, node, *structure, model, CString(old), mode)) {
        page.PutParameterValue(tag, old);
        return false;
    }
    page.PutParameterValue(L"dirty", CValue(true));
    return true;
}

bool rebuildTagParameters(const Model& model, const ModelStructure& structure) {
    CustomProperty page;
    if (findPage(model, page)) {
        removeTagParameters(page);
    } else {
        // A page added here has no structure name yet, so it gets the structure's source. A page
        // that was already there keeps its own.
        page = CustomProperty(Model(model).AddProperty(kPageName, false, CString()).GetRef());
        page.GetParameter(L"StructureFile").PutCapabilityFlag(kvKeyable, false);
        page.PutParameterValue(L"StructureFile", CValue(structure.source));
    }
    // Nodes come first and decomposition targets after them, which fixes the indexes: with 50
    // nodes, the nodes take 4 to 53 and the first target gets 54.
    for (const StructureNode& node : structure.nodes)
        addTagParameter(page, node.name);
    for (const Decomposition& decomposition : structure.decompositions) {
        for (const CString& target : decomposition.targetList)
            addTagParameter(page, target);
    }
    return true;
}

void clearTagData(const Model& model) {
    Property blob;
    // Done before the page is looked for, so the blob goes even from a model without a page.
    if (findPropertyByName(model, L"TagData", blob))
        deleteObject(blob.GetFullName());
    CustomProperty page;
    if (!findPage(model, page))
        return;
    removeTagParameters(page);
    // Nothing reads "TemplateFile" but the template dialogs, as their start
    // folder; an empty text lets them fall back to the remembered folder.
    page.PutParameterValue(L"TemplateFile", CValue(L""));
}
