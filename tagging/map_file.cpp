// Writing, parsing and applying map blocks.
#include "tagging/map_file.h"

#include <cmath>

#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"
#include "model/mocap_skeleton.h"
#include "model/model_map.h"
#include "tagging/tag_properties.h"

using KVO::CString;
using KVO::MATH::CVector3;

namespace {

// Written by writeMapBlock and compared by parse, so a changed word also makes every block written
// before it unreadable.
const wchar_t* const kBlockWord = L"MapFile2.0";

void logWarning(const CString& text) { KVO::Application().LogMessage(text, KVO::kvWarningMsg); }
void logInfo(const CString& text) { KVO::Application().LogMessage(text, KVO::kvInfoMsg); }

CString countText(size_t n) { return CString(std::to_wstring(n)); }

// False as soon as one component is NaN or infinite; parse uses it on both axes of a record.
bool isFinite(const CVector3& v) {
    return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ());
}

void warnNodeNotFound(const TagRecord& record) {
    logWarning(L"cannot apply tag " + record.tag + L", node not found: " + record.node);
}

}  // namespace

std::unique_ptr<MapFile> MapFile::parse(TextTokenReader& reader) {
    std::unique_ptr<MapFile> map(new MapFile());
    CString word;
    reader.readWord(word);
    // Logged before the comparison, so the log shows the word that was found even when the block
    // is refused.
    logInfo(word);
    if (word != kBlockWord) {
        logWarning(L"Could not parse the map file");
        return nullptr;
    }
    reader.readWord(map->structureName);
    int32_t count = 0;
    // A count of zero or less runs the loop not once and gives a map with a structure name and no
    // records.
    reader.readLong(count);

    // Records are appended as they are read: the count only bounds the loop,
    // it never sizes anything.
    for (int32_t k = 0; k < count; ++k) {
        TagRecord record;
        reader.readTokenUntil(record.tag, L"{");
        // The end is tested only after a tag has been asked for, so a last tag without its brace
        // is dropped rather than reported as an error. With a count of 3 and data for 2, the third
        // pass ends here and the map is returned with 2 records.
        if (reader.atEnd()) {
            logInfo(L"The map file ends after " + countText(map->records.size()) + L" of its " +
                    countText(static_cast<size_t>(count)) + L" records");
            return map;
        }
        char c = 0;
        reader.readChar(c);
        if (c != '{') {
            logWarning(L"parse error: '{' expected for tag " + record.tag);
            return nullptr;
        }
        reader.readTokenUntil(record.node, L"?;");
        reader.readChar(c);
        if (c != ';') {
            logWarning(L"parse error: ';' or '?' expected for tag " + record.tag);
            return nullptr;
        }
        reader.readVector3(record.align);
        reader.readVector3(record.roll);
        // Checked before the record is kept, so a returned map holds finite axes only. One bad
        // axis drops the whole map, including the records read before it.
        if (!isFinite(record.align) || !isFinite(record.roll)) {
            logWarning(L"parse error: axes out of range for tag " + record.tag);
            return nullptr;
        }
        // This character decides the form of the record: a star announces an override, after which
        // one more character is read, so the test for the closing brace below serves records with
        // and without one.
        reader.readChar(c);
        if (c == '*') {
            reader.readWord(record.override);
            reader.readChar(c);
        }
        if (c != '}') {
            logWarning(L"parse error: '}' expected for tag " + record.tag);
            return nullptr;
        }
        map->records.push_back(record);
    }
    return map;
}

bool MapFile::applyToMocapSkeleton(MocapSkeleton& skeleton) const {
    // Later writes replace earlier ones, hence the backward walk: if records 0 and 3 name one
    // joint, 3 is stored first and 0 then overwrites it.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        MocapJoint* joint = skeleton.findJoint(it->node);
        if (!joint) {
            warnNodeNotFound(*it);
            continue;
        }
        joint->tagged = true;
        joint->tagName = it->tag;
        joint->align = it->align;
        joint->roll = it->roll;
    }
    return true;
}

bool MapFile::checkNodes(const KVO::Model& model) const {
    bool complete = true;
    for (const TagRecord& record : records) {
        if (!findObjectNamed(model, record.node).IsValid()) {
            warnNodeNotFound(record);
            complete = false;
        }
    }
    return complete;
}

bool MapFile::applyToRig(const KVO::Model& model) const {
    // Every node is looked for before anything is removed, so that a block
    // that does not fit the rig leaves its tagging as it was.
    if (!checkNodes(model))
        return false;

    removeTagPropertiesRecursive(model);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        // Relies on checkNodes having found each node, which is why the object is used without a
        // validity test.
        const KVO::X3DObject object = findObjectNamed(model, it->node);
        KVO::Property earlier;
        if (findPropertyByName(object, it->tag, earlier))
            deleteObject(earlier.GetFullName());
        // One tag per node: of two records naming one node the first in
        // block order stays, as on a mocap skeleton.
        if (findPropertyByName(object, L"NVTTag", earlier))
            deleteObject(earlier.GetFullName());
        addMapTagProperty(object, it->tag, it->override, it->align, it->roll);
    }
    return true;
}

void writeMapBlock(TextFileWriter& writer, const ModelMap& map) {
    const ModelStructure* structure = map.structure;
    // The bound keeps i inside both the structure's nodes and the map's entries. Without a
    // structure it is 0, so the loop that dereferences structure never runs.
    const int32_t nodes =
        structure ? std::min<int32_t>(structure->numNodes, static_cast<int32_t>(map.nodeMap.size())) : 0;
    int32_t count = 0;
    // The count stands ahead of the records in the text, so it needs a pass of its own. Its test
    // must match the one in the writing loop: of 20 entries with 3 invalid objects, 17 are
    // announced and 17 written.
    for (int32_t i = 0; i < nodes; ++i) {
        if (map.nodeMap[static_cast<size_t>(i)].object.IsValid())
            ++count;
    }
    writer.writeString(kBlockWord).writeChar('\n');
    writer.writeString(structure ? structure->source : CString()).writeString(L"\n\n");
    writer.writeLong(count).writeChar('\n');
    for (int32_t i = 0; i < nodes; ++i) {
        const NodeMapEntry& entry = map.nodeMap[static_cast<size_t>(i)];
        if (!entry.object.IsValid())
            continue;
        writer.writeString(structure->nodes[static_cast<size_t>(i)].name).writeString(L" {\n");
        writer.writeChar('\t').writeString(entry.object.GetName()).writeString(L";\n");
        writer.writeChar('\t').writeVector3(entry.align).writeChar('\n');
        writer.writeChar('\t').writeVector3(entry.roll).writeChar('\n');
        // The line is left out when there is no override, because parse reads the next word after
        // a star and would take the closing brace for the name.
        if (!entry.override.IsEmpty())
            writer.writeString(L"\t*").writeString(entry.override).writeChar('\n');
        writer.writeString(L"}\n\n");
    }
}
