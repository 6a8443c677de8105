// Saving and loading tag templates.
#include "tagging/tag_template.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"
#include "core/xml_document.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "plot/plot_retarget_page.h"
#include "retarget/retarget_operators.h"
#include "tagging/map_file.h"
#include "tagging/tag_commands.h"
#include "tagging/tag_properties.h"

using namespace KVO;

namespace {

constexpr int32_t kTemplateVersion = 8;
constexpr int32_t kOldestTemplateVersion = 7;
constexpr int32_t kFirstTagParameter = 4;
// The word an empty tag value is written as.
const wchar_t* const kEmptyField = L"<EmptyFieldkvo>";
const wchar_t* const kRefused = L"Failed to inherit the template data. ";

void logWarning(const CString& text) { Application().LogMessage(text, kvWarningMsg); }
void logInfo(const CString& text) { Application().LogMessage(text, kvInfoMsg); }

// A token that is a whole decimal integer (sign allowed) in int32 range.
bool parseInteger(const CString& word, int32_t& out) {
    const std::wstring& text = word.Wide();
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Shows the progress bar while a load runs and hides it on every way out.
class TemplateProgress {
public:
    TemplateProgress() : m_bar(Application().GetUIToolkit().GetProgressBar()) {}
    ~TemplateProgress() { m_bar.PutVisible(false); }
    TemplateProgress(const TemplateProgress&) = delete;
    TemplateProgress& operator=(const TemplateProgress&) = delete;

    void start(const wchar_t* caption, int32_t maximum) {
        m_bar.PutVisible(true);
        m_bar.PutValue(0);
        m_bar.PutMaximum(maximum);
        m_bar.PutStep(1);
        m_bar.PutCaption(caption);
    }
    void step() { m_bar.Increment(); }

private:
    ProgressBar m_bar;
};

// A template read and checked in full, before anything of the rig changes.
struct TagTemplate {
    std::vector<std::pair<CString, CString>> pairs;  // tag name, value (row 3)
    CString source;                                  // row 4
    std::unique_ptr<MapFile> mapFile;                // row 6
    size_t mapStreamStart = 0;                       // where row 7 begins
    // The structure the template applies: the rig's stored one when the page
    // already names the template's structure, else the structure file.
    std::unique_ptr<ModelStructure> structure;
};

// The structure a template of source applies on model: the stored one when
// the page already has it (setStructureFile then keeps it), else the file.
ModelStructure* templateStructure(const Model& model, const CString& source) {
    CustomProperty page;
    if (findTagPage(model, page) && CString(page.GetParameterValue(L"StructureFile")) == source) {
        std::unique_ptr<ModelStructure> stored(ModelStructure::createFromGrid(model));
        if (stored && stored->source == source)
            return stored.release();
    }
    return ModelStructure::loadFromFile(source);
}

// How far the head of a template (rows 1 to 5) could be read.
enum class HeadRead { Complete, EndsEarly, BadCount };

// Reads rows 1 to 5: the pairs, the source and the version's text.
HeadRead readHead(TextTokenReader& reader, std::vector<std::pair<CString, CString>>& pairs, CString& source,
                  CString& countText, CString& versionText) {
    CString word;
    reader.readWord(word);  // the structure's type, not used
    reader.readWord(countText);
    if (countText.IsEmpty())
        return HeadRead::EndsEarly;
    int32_t count = 0;
    if (!parseInteger(countText, count) || count < 0)
        return HeadRead::BadCount;
    // The count bounds the loop; the data decides how much is kept.
    for (int32_t i = 0; i < count; ++i) {
        CString tag, value;
        reader.readWord(tag);
        reader.readWord(value);
        if (value.IsEmpty())
            return HeadRead::EndsEarly;
        pairs.emplace_back(tag, value);
    }
    reader.readWord(source);
    reader.readWord(versionText);
    return versionText.IsEmpty() ? HeadRead::EndsEarly : HeadRead::Complete;
}

// Reads rows 1 to 7 and checks them against the model: false after a
// message (shown to the user) when the template cannot be applied.
bool readTemplate(TextTokenReader& reader, const Model& model, const CString& path, TagTemplate& out) {
    CString countText, versionText;
    switch (readHead(reader, out.pairs, out.source, countText, versionText)) {
        case HeadRead::EndsEarly:
            warnUser(CString(kRefused) + L"The template file ends early: " + path);
            return false;
        case HeadRead::BadCount:
            warnUser(CString(kRefused) + L"The template's tag count is not a count: " + countText);
            return false;
        case HeadRead::Complete:
            break;
    }
    int32_t version = 0;
    if (!parseInteger(versionText, version)) {
        warnUser(CString(kRefused) + L"The template's version is unreadable: " + versionText);
        return false;
    }
    if (version < kOldestTemplateVersion) {
        warnUser(L"Failed to inherit the template data. Template is out of date.");
        return false;
    }

    out.structure.reset(templateStructure(model, out.source));
    if (!out.structure) {
        warnUser(L"Cannot find orriginal structure file :" + out.source);
        return false;
    }
    out.mapFile = MapFile::parse(reader);  // logs why it refuses
    if (!out.mapFile) {
        warnUser(CString(kRefused) + L"The template's map block cannot be read: " + path);
        return false;
    }
    // The model map is read once into a scratch map to check it against the
    // structure; the load reads it again from here.
    out.mapStreamStart = reader.getPosition();
    ModelMap scratch;
    scratch.structure = out.structure.get();
    scratch.allocateEntries();
    if (!scratch.readMapStream(reader)) {  // logs why it refuses
        warnUser(CString(kRefused) + L"The template's model map cannot be read: " + path);
        return false;
    }
    if (!out.mapFile->checkNodes(model)) {
        warnUser(L"Failed to inherit the template data.  Template does not match the rig.");
        return false;
    }
    return true;
}

// A pair's value as it goes onto this rig: a control node the rig lacks
// empties it, an extraction node it lacks is dropped.
CString valueOnRig(const Model& model, const CString& value) {
    if (value.IsEmpty())
        return value;
    const CString control = tagValueField(value, 1);
    const CString extraction = tagValueField(value, 2);
    if (!findObjectNamed(model, control).IsValid()) {
        logInfo(L"Node " + control + L" is missing.");
        return CString();
    }
    if (!extraction.IsEmpty() && !findObjectNamed(model, extraction).IsValid()) {
        logInfo(L"Extraction node " + extraction + L" is missing.");
        return control;
    }
    return value;
}

// The page's tag parameter named tag (index 4 on); invalid when none.
Parameter tagParameter(const CustomProperty& page, const CString& tag) {
    const CRefArray params = page.GetParameters();
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        const Parameter param(params[i]);
        if (param.GetScriptName() == tag)
            return param;
    }
    return Parameter();
}

// The tag values of the template onto the page, each into the tag parameter
// of its own name.
void putPageValues(const CustomProperty& page, const Model& model, const TagTemplate& t, TemplateProgress& progress) {
    for (const auto& pair : t.pairs) {
        progress.step();
        const CString value = valueOnRig(model, pair.second);
        Parameter param = tagParameter(page, pair.first);
        if (!param.IsValid()) {
            warnUser(L"Failed to load template file: Tag name " + pair.first + L" is missing.");
            continue;
        }
        param.PutValue(CValue(value));
    }
}

// Decomposition targets and other rig nodes the page names but the map
// block does not get a tag holding only their tag name.
void addBareTags(const Model& model, const TagTemplate& t) {
    for (const auto& pair : t.pairs) {
        if (pair.second.IsEmpty() || pair.second == kEmptyField)
            continue;
        const X3DObject object = findObjectNamed(model, pair.second);
        Property existing;
        if (object.IsValid() && !findPropertyByName(object, L"NVTTag", existing))
            addBareTagProperty(object, pair.first);
    }
}

// A tag name or value that would not read back as one word.
bool isOneWord(const CString& text) {
    if (text.IsEmpty())
        return false;
    for (const wchar_t c : text.Wide()) {
        if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f' || c == L'#')
            return false;
    }
    return true;
}

}  // namespace

bool skipTagTemplateHead(TextTokenReader& reader) {
    std::vector<std::pair<CString, CString>> pairs;
    CString source, countText, versionText;
    return readHead(reader, pairs, source, countText, versionText) == HeadRead::Complete;
}

bool saveTagTemplate(const Model& model, const CString& path) {
    CustomProperty page;
    if (!findTagPage(model, page)) {
        logWarning(L"Model not tagged. Please tag the model.");
        return false;
    }
    if (static_cast<bool>(page.GetParameterValue(L"dirty")))
        applyTagsToRig(model);
    Property stored;
    if (!findPropertyByName(model, L"NVTMap", stored)) {
        logWarning(L"Incorrect tagging. Please re-tag.");
        return false;
    }
    const std::unique_ptr<ModelStructure> structure(ModelStructure::createFromGrid(model));
    if (!structure) {
        logWarning(L"Incorrect tagging. Please re-tag.");
        return false;
    }
    ModelMap map(model, structure.get());
    if (!map.readMapProperty()) {
        logWarning(L"Incorrect tagging. Please re-tag.");
        return false;
    }
    if (path.IsEmpty())
        return false;

    // Every tag and value must read back as one word.
    const CRefArray params = page.GetParameters();
    std::vector<std::pair<CString, CString>> pairs;
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        const Parameter param(params[i]);
        CString value(param.GetValue());
        if (value.IsEmpty())
            value = kEmptyField;
        if (!isOneWord(param.GetScriptName()) || !isOneWord(value)) {
            logWarning(L"Cannot save the template: the value of tag " + param.GetScriptName() +
                       L" holds white space or \"#\": " + value);
            return false;
        }
        pairs.emplace_back(param.GetScriptName(), value);
    }

    TextFileWriter writer(path);
    if (!writer.isOpen()) {
        logWarning(L"You do not have permission to save to this directory.  File not saved.");
        return false;
    }
    writer.writeString(structure->type).writeChar('\n');
    writer.writeLong(static_cast<int32_t>(pairs.size())).writeChar('\n');
    for (const auto& pair : pairs)
        writer.writeString(pair.first).writeChar(' ').writeString(pair.second).writeChar('\n');
    writer.writeString(structure->source).writeChar('\n');
    writer.writeLong(kTemplateVersion).writeChar('\n');
    writeMapBlock(writer, map);
    map.writeMapStream(writer);
    if (!writer.close()) {
        logWarning(L"The tag template could not be written completely: " + path);
        return false;
    }
    page.PutParameterValue(L"TemplateFile", CValue(path));
    return true;
}

bool loadTagTemplate(const Model& model, const CString& path) {
    if (!model.IsValid()) {
        warnUser(
            L"It is ambiguous which character is to receive the inheritance.  Please select the desired character.");
        return false;
    }
    if (path.IsEmpty()) {
        warnUser(L"Please specify a tag template file (*.tagt)");
        return false;
    }
    if (isXmlFile(path))
        return true;

    TemplateProgress progress;
    progress.start(L"Reading Tag Template File ...", 8);
    initDataRoots();
    TextTokenReader reader(path);
    reader.skipBlanksAndComments();
    if (!reader.hasData() || reader.atEnd()) {
        warnUser(L"Cannot read the tag template file: " + path);
        return false;
    }
    TagTemplate t;
    if (!readTemplate(reader, model, path, t))
        return false;
    progress.step();

    // The template fits: from here on the rig's tagging is replaced.
    CustomProperty page = findOrAddTagPage(model);
    removeRetargetSetup(model);
    removePlotRetargetPage(model);
    GlueMap::removeFromRig(model);
    setStructureFile(model, t.source);
    if (page.GetParameters().GetCount() <= kFirstTagParameter)
        rebuildTagParameters(model, *t.structure);
    progress.step();

    progress.start(L"Applying Tags to Model ...", static_cast<int32_t>(t.pairs.size()));
    putPageValues(page, model, t, progress);
    progress.start(L"Applying Tags to Model ...", 4);
    if (!t.mapFile->applyToRig(model)) {
        // Checked while reading; only a rig changed meanwhile gets here.
        warnUser(L"Failed to inherit the template data.  Template does not match the rig.");
        page.PutParameterValue(L"dirty", CValue(true));
        return false;
    }
    addBareTags(model, t);
    progress.step();

    ModelMap map(model, t.structure.get());
    reader.setPosition(t.mapStreamStart);
    map.readMapStream(reader);
    progress.step();
    map.updateMeasures();
    map.writeMapProperty();
    map.writeStructureAsLoaded();
    progress.step();
    const std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(model, &map));
    if (glue)
        glue->writeToRig(model);
    progress.step();

    page.PutParameterValue(L"TemplateFile", CValue(path));
    return true;
}
