// The map kept on a tagged rig: the custom property "NVTMap", and the same
// data as a text stream inside tag templates.
//
// "NVTMap": strings "Version" (holding 4), "Source" and "Type", the grid
// "Nodes" (one row per structure node: Name, Length, RotW..RotZ of the
// alignment rotation, eRotW..eRotZ of the extraction rotation or four zeros,
// eName), then the doubles "HipOffset" and "LegLength".
//
// Stream: "4 " and a line feed, the source and the type each on a line, per
// node its name on a line and then length, alignment quaternion, extraction
// quaternion and extraction name (only with an extraction) on a line, then
// hip offset and leg length. An empty word (source, type, extraction name)
// is written as "-", a text no host name can have, so that every stream
// written reads back; the reader takes "-" as empty again.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"
#include "model/model_map.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CQuaternion;

namespace {

const wchar_t* const kMapProperty = L"NVTMap";
// Raising this number also means changing the bound in readMapProperty, which is the literal 5.
// The two readers treat it differently: the property reader takes 4 and anything lower, the stream
// reader takes exactly this value.
constexpr int32_t kMapVersion = 4;
// One name, one length, four alignment numbers, four extraction numbers and one extraction name: 1
// + 1 + 4 + 4 + 1 = 11.
constexpr int32_t kNodeColumns = 11;
// The order is part of the stored format: writeMapProperty adds its cells in this order and
// readMapProperty picks them by index, so column 1 is the length, 2 to 5 the alignment and 6 to 9
// the extraction.
const wchar_t* const kNodeLabels[kNodeColumns] = {L"Name",  L"Length", L"RotW",  L"RotX",  L"RotY", L"RotZ",
                                                  L"eRotW", L"eRotX",  L"eRotY", L"eRotZ", L"eName"};
const wchar_t* const kEmptyWord = L"-";

void logInfo(const CString& text) { KVO::Application().LogMessage(text, KVO::kvInfoMsg); }

CString numberText(int32_t n) { return CString(std::to_wstring(n)); }

// Tells a stored rotation from the four zeros that stand for no extraction: (0.5, 0.5, 0.5, 0.5)
// gives 1, (0, 0, 0, 0) gives 0. Both readers compare the result with 0.5, halfway between the
// two.
double quaternionLength(const CQuaternion& q) {
    return std::sqrt(q.GetW() * q.GetW() + q.GetX() * q.GetX() + q.GetY() * q.GetY() + q.GetZ() * q.GetZ());
}

// The entry's extraction, replaced by one holding the stored rotation and the
// object named name under the model (none for an empty name).
void putStoredExtraction(NodeMapEntry& entry, const KVO::Model& model, const CQuaternion& rotation,
                         const CString& name) {
    // The new info is filled before it is moved into the entry, and the move frees the extraction
    // the entry held. Only the rotation and the object come from storage; the other fields keep
    // what the constructor gives them.
    std::unique_ptr<ExtractionInfo> info(new ExtractionInfo());
    info->rotation.SetRotationFromQuaternion(rotation);
    if (!name.IsEmpty())
        info->object = findObjectNamed(model, name);
    entry.extraction = std::move(info);
}

void putAlignment(NodeMapEntry& entry, const CQuaternion& rotation) {
    // Starting from identity drops any translation or scaling left from before, so that a pure
    // rotation reaches invertRigidTransform.
    entry.alignRot.SetIdentity();
    entry.alignRot.SetRotationFromQuaternion(rotation);
    // The inverse is a second copy of the same fact and has to change with alignRot:
    // applyAlignment multiplies by alignRot, removeAlignment by the inverse.
    entry.alignRotInverse = invertRigidTransform(entry.alignRot);
}

// A stored number: a numeric value, or a text that reads as one, that is
// finite. Anything else (a text such as "nan" or "inf" or no number at all,
// an empty cell) is refused rather than read as 0 or carried into every pose.
bool storedNumber(const CValue& cell, double& out) {
    // ChangeType converts in place, so it works on a copy; the caller still needs the original
    // cell to quote its text in the message.
    CValue v = cell;
    // Integers and doubles pass without conversion, a text such as "3.5" passes when it converts,
    // and every other type is refused.
    if (v.GetType() != CValue::kvInt4 && v.GetType() != CValue::kvUInt4 && v.GetType() != CValue::kvDouble &&
        (v.GetType() != CValue::kvString || !v.ChangeType(CValue::kvDouble).Succeeded()))
        return false;
    // out is set before the finiteness test, so after a false result it may hold an infinity or a
    // NaN and must not be used.
    out = static_cast<double>(v);
    return std::isfinite(out);
}

// A stream word is found by position, so an empty one would vanish and shift everything after it:
// with an empty source, the reader would take the type for the source. wordFromStream undoes the
// replacement.
CString wordOrPlaceholder(const CString& word) { return word.IsEmpty() ? CString(kEmptyWord) : word; }
CString wordFromStream(const CString& word) { return word == kEmptyWord ? CString() : word; }

// Stream reads that notice the end of the data instead of taking its 0.
bool readStreamWord(TextTokenReader& reader, CString& out) {
    // Skipping first matters: with only blanks or comments left, atEnd can report the end once
    // they are passed. On a false result out is untouched.
    reader.skipBlanksAndComments();
    if (reader.atEnd())
        return false;
    reader.readWord(out);
    return true;
}

bool readStreamDouble(TextTokenReader& reader, double& out) {
    reader.skipBlanksAndComments();
    if (reader.atEnd())
        return false;
    reader.readDouble(out);
    return true;
}

bool finiteQuaternion(const CQuaternion& q) {
    return std::isfinite(q.GetW()) && std::isfinite(q.GetX()) && std::isfinite(q.GetY()) && std::isfinite(q.GetZ());
}

bool readStreamQuaternion(TextTokenReader& reader, CQuaternion& out) {
    // The order is W, X, Y, Z, as writeMapStream puts them. The numbers are gathered locally, so
    // data that ends after two of them leaves out unchanged.
    double v[4];
    for (double& x : v)
        if (!readStreamDouble(reader, x))
            return false;
    out.Set(v[0], v[1], v[2], v[3]);
    return true;
}

}  // namespace

// ------------------------------------------------------------ "NVTMap"

void deleteMapProperty(const KVO::Model& model) {
    // Without such a property this does nothing, so it can be called on a rig that has no map yet.
    KVO::Property old;
    if (findPropertyByName(model, kMapProperty, old))
        deleteObject(old.GetFullName());
}

bool ModelMap::writeMapProperty() {
    if (!IsValid() || !structure)
        return false;
    // The checks on the model and structure come before this call, because from here on the
    // previously stored map is gone.
    deleteMapProperty(*this);
    KVO::CustomProperty cp(AddProperty(L"CustomProperty", false, kMapProperty).GetRef());
    if (!cp.IsValid())
        return false;

    const int32_t caps = KVO::kvPersistable;
    // Each AddParameter call below points p at the parameter it has just made, so a PutValue has
    // to follow its own AddParameter directly.
    KVO::Parameter p;
    cp.AddParameter(L"Version", CValue::kvString, caps, L"Version", L"Version of the map format", CValue(CString()), p);
    p.PutValue(CValue(kMapVersion));
    cp.AddParameter(L"Source", CValue::kvString, caps, L"Source", L"Source file for the map structure",
                    CValue(CString()), p);
    p.PutValue(CValue(structure->source));
    cp.AddParameter(L"Type", CValue::kvString, caps, L"Type", L"Type of the simple rig used for mapping",
                    CValue(CString()), p);
    p.PutValue(CValue(structure->type));

    // Bounds the loop by both arrays, since it indexes structure nodes and map entries together:
    // 20 nodes with 18 entries give 18 rows. readMapProperty applies the same minimum.
    const int32_t rows = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    KVO::GridData grid = addLabelledGrid(cp, L"Nodes", kNodeLabels, kNodeColumns, rows);
    // Cells go in row by row, so column c of node i is cell i * 11 + c. Adding or leaving out a
    // cell in the loop would shift every later one.
    KVO::CValueArray cells;
    cells.Reserve(rows * kNodeColumns);
    for (int32_t i = 0; i < rows; ++i) {
        const NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        cells.Add(CValue(structure->nodes[i].name));
        cells.Add(CValue(entry.length));
        const CQuaternion a = entry.alignRot.GetRotationQuaternion();
        cells.Add(CValue(a.GetW()));
        cells.Add(CValue(a.GetX()));
        cells.Add(CValue(a.GetY()));
        cells.Add(CValue(a.GetZ()));
        // Four zeros mark a node without an extraction. A rotation has a quaternion of length 1,
        // so the mark cannot be mistaken for one.
        const CQuaternion e =
            entry.extraction ? entry.extraction->rotation.GetRotationQuaternion() : CQuaternion(0, 0, 0, 0);
        cells.Add(CValue(e.GetW()));
        cells.Add(CValue(e.GetX()));
        cells.Add(CValue(e.GetY()));
        cells.Add(CValue(e.GetZ()));
        cells.Add(CValue(entry.extraction ? entry.extraction->object.GetName() : CString()));
    }
    grid.PutData(cells);

    cp.AddParameter(L"HipOffset", CValue::kvDouble, caps, L"", L"", CValue(hipOffset), p);
    cp.AddParameter(L"LegLength", CValue::kvDouble, caps, L"", L"", CValue(legLength), p);
    return true;
}

bool ModelMap::writeStructureAsLoaded() {
    if (!structure)
        return false;
    // Matching changes the parents in the structure (spliceUnmatchedNodes), and those changes
    // belong to one retarget, not to the stored rig. The current parents are kept here, swapped
    // for the loaded ones during the write, and put back afterwards.
    std::vector<int32_t> spliced;
    for (StructureNode& node : structure->nodes)
        spliced.push_back(node.parent);
    // Nodes beyond the recorded parents are written with the parent they have now.
    const size_t n = std::min(m_loadedParents.size(), structure->nodes.size());
    for (size_t i = 0; i < n; ++i)
        structure->nodes[i].parent = m_loadedParents[i];
    const bool written = structure->writeToModel(*this);
    // The result is held in written so that this loop runs whether or not the write succeeded;
    // later transfer steps depend on the spliced parents.
    for (size_t i = 0; i < n; ++i)
        structure->nodes[i].parent = spliced[i];
    return written;
}

bool ModelMap::readMapProperty() {
    // Cleared of any earlier failure first; fail sets it to false again, so after the call the
    // flag and the return value agree.
    valid = true;
    auto fail = [this](const CString& text) {
        logInfo(text);
        valid = false;
        return false;
    };

    KVO::Property found;
    if (!IsValid() || !findPropertyByName(*this, kMapProperty, found))
        return fail(L"ModelMap property not found");
    const KVO::CustomProperty cp(found.GetRef());
    if (!structure)
        return fail(L"ModelMap has no structure to read the property into");

    const KVO::Parameter version = cp.GetParameter(L"Version");
    if (!version.IsValid())
        return fail(L"ModelMap property is missing Version parameter");
    // The text is taken before ChangeType turns the value into an integer in place, so the message
    // can show what was really stored.
    CValue versionValue = version.GetValue();
    const CString versionText = versionValue.GetAsText();
    // A text that is not a whole number is refused like a newer version.
    if (!versionValue.ChangeType(CValue::kvInt4).Succeeded() || static_cast<int32_t>(versionValue) >= 5)
        return fail(CString(L"ModelMap property has version ") + versionText + L", was expecting " +
                    numberText(kMapVersion) + L" or lower");

    const KVO::Parameter typeParam = cp.GetParameter(L"Type");
    if (!typeParam.IsValid())
        return fail(L"ModelMap property is missing Type parameter");
    const CString type(typeParam.GetValue());
    // The type has to match exactly, because the rows are matched to nodes by position. The source
    // is not compared here, whereas readMapStream refuses a different one.
    if (type != structure->type)
        return fail(CString(L"ModelMap property has type ") + type + L", was expecting " + structure->type);

    if (!cp.GetParameter(L"Nodes").IsValid())
        return fail(L"ModelMap property is missing Nodes parameter");
    const KVO::GridData grid = cp.GetGridData(L"Nodes");
    if (grid.GetColumnCount() != kNodeColumns)
        return fail(CString(L"ModelMap property has ") + numberText(grid.GetColumnCount()) +
                    L" node columns, was expecting " + numberText(kNodeColumns));
    const KVO::CValueArray cells = grid.GetData();
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    // Whole rows only: 25 cells make 2 rows, and the 3 left over are ignored. Surplus rows are
    // ignored too, but too few of them is a failure.
    const int32_t rows = cells.GetCount() / kNodeColumns;
    for (int32_t i = 0; i < numNodes; ++i) {
        if (i >= rows)
            return fail(CString(L"ModelMap property has ") + numberText(rows) + L" node rows, was expecting " +
                        numberText(structure->numNodes));
        // Points at the node's first cell: for node 2 that is cell 22, and its eRotW, column 6, is
        // cell 28.
        const CValue* row = &cells[i * kNodeColumns];
        const CString name(row[0]);
        // A differing name is logged and the row is still used for node i. The stream reader
        // treats the same case as a failure.
        if (name != structure->nodes[i].name)
            logInfo(CString(L"name mismatch: got ") + name + L", was expecting " + structure->nodes[i].name);
        // Indexed by column number, so v[1] to v[9] are filled and v[0] stays unused. All nine are
        // checked before the entry is touched; rows already read keep their new values if a later
        // one fails.
        double v[10];
        for (int32_t c = 1; c <= 9; ++c)
            if (!storedNumber(row[c], v[c]))
                return fail(CString(L"ModelMap property has a cell that is not a finite number: ") + kNodeLabels[c] +
                            L" of " + structure->nodes[i].name + L" holds \"" + row[c].GetAsText() + L"\"");
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        entry.length = v[1];
        putAlignment(entry, CQuaternion(v[2], v[3], v[4], v[5]));
        const CQuaternion e(v[6], v[7], v[8], v[9]);
        // The four zeros have length 0 and fail this test, in which case the entry's present
        // extraction is left as it is.
        if (quaternionLength(e) > 0.5)
            putStoredExtraction(entry, *this, e, CString(row[10]));
    }

    // A missing parameter leaves its measure at 0. A leg length of 0 counts as none in
    // hasLegLength, so legRatio then gives 1.
    double measures[2] = {0.0, 0.0};
    const wchar_t* const measureNames[2] = {L"HipOffset", L"LegLength"};
    for (int32_t k = 0; k < 2; ++k) {
        const KVO::Parameter p = cp.GetParameter(measureNames[k]);
        if (p.IsValid() && !storedNumber(p.GetValue(), measures[k]))
            return fail(CString(L"ModelMap property has a ") + measureNames[k] + L" that is not a finite number: \"" +
                        p.GetValue().GetAsText() + L"\"");
    }
    // Both members are set together, after both values have passed.
    hipOffset = measures[0];
    legLength = measures[1];
    return valid;
}

// ------------------------------------------------------------ text stream

void ModelMap::writeMapStream(TextFileWriter& writer) {
    if (!structure)
        return;
    writer.writeLong(kMapVersion).writeString(L"\n");
    writer.writeString(wordOrPlaceholder(structure->source)).writeString(L"\n");
    writer.writeString(wordOrPlaceholder(structure->type)).writeString(L"\n");
    // The stream holds no node count, so the reader has to arrive at the same number from its own
    // structure and map.
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i) {
        const NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        writer.writeString(structure->nodes[i].name).writeString(L"\n");
        writer.writeDouble(entry.length);
        const CQuaternion a = entry.alignRot.GetRotationQuaternion();
        writer.writeDouble(a.GetW()).writeDouble(a.GetX()).writeDouble(a.GetY()).writeDouble(a.GetZ());
        // The name follows only when there is an extraction. The reader learns which case it has
        // from the length of the quaternion before it.
        if (entry.extraction) {
            const CQuaternion e = entry.extraction->rotation.GetRotationQuaternion();
            writer.writeDouble(e.GetW()).writeDouble(e.GetX()).writeDouble(e.GetY()).writeDouble(e.GetZ());
            writer.writeString(wordOrPlaceholder(entry.extraction->object.GetName()));
        } else {
            // The zeros are still written so that each node has nine numbers: one length and two
            // quaternions.
            writer.writeDouble(0).writeDouble(0).writeDouble(0).writeDouble(0);
        }
        writer.writeString(L"\n");
    }
    writer.writeDouble(hipOffset).writeDouble(legLength);
}

bool ModelMap::readMapStream(TextTokenReader& reader) {
    valid = true;
    auto fail = [this](const CString& text) {
        logInfo(text);
        valid = false;
        return false;
    };
    const CString endedEarly = L"Map stream ends early";
    const CString notFinite = L"Map stream holds a number that is not finite";
    if (!structure)
        return fail(L"ModelMap has no structure to read the stream into");

    reader.skipBlanksAndComments();
    // An empty stream leaves the version at 0 and is reported as a version mismatch.
    int32_t version = 0;
    if (!reader.atEnd())
        reader.readLong(version);
    if (version != kMapVersion)
        return fail(L"Map version mismatch");

    CString source, type;
    if (!readStreamWord(reader, source) || !readStreamWord(reader, type))
        return fail(endedEarly);
    // The placeholder is turned back before comparing, so a "-" in the stream matches a structure
    // whose source is empty.
    if (wordFromStream(source) != structure->source)
        return fail(L"Structure source file mismatch");
    if (wordFromStream(type) != structure->type)
        return fail(L"Structure type mismatch");

    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i) {
        CString name;
        if (!readStreamWord(reader, name))
            return fail(endedEarly);
        if (name != structure->nodes[i].name)
            return fail(CString(L"name mismatch: got ") + name + L", was expecting " + structure->nodes[i].name);
        NodeMapEntry& entry = nodeMap[static_cast<size_t>(i)];
        // The node's numbers are read into locals and checked first, so an entry is never given
        // half a record. Entries before it are already overwritten when a later node fails.
        double length = 0;
        CQuaternion a, e;
        if (!readStreamDouble(reader, length) || !readStreamQuaternion(reader, a) || !readStreamQuaternion(reader, e))
            return fail(endedEarly);
        if (!std::isfinite(length) || !finiteQuaternion(a) || !finiteQuaternion(e))
            return fail(notFinite + L": " + name);
        entry.length = length;
        putAlignment(entry, a);
        // The name must be read exactly when one was written. After four zeros the next word is
        // already the next node's name, or the hip offset after the last node.
        if (quaternionLength(e) > 0.5) {
            CString extractName;
            if (!readStreamWord(reader, extractName))
                return fail(endedEarly);
            putStoredExtraction(entry, *this, e, wordFromStream(extractName));
        }
    }
    // Read into locals so that hipOffset and legLength keep their old values if either number is
    // absent or not finite.
    double hip = 0, leg = 0;
    if (!readStreamDouble(reader, hip))
        return fail(endedEarly);
    if (!readStreamDouble(reader, leg))
        return fail(endedEarly);
    if (!std::isfinite(hip) || !std::isfinite(leg))
        return fail(notFinite);
    hipOffset = hip;
    legLength = leg;
    return valid;
}
