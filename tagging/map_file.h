// Map blocks and MapFile: the text form of a rig's tagging, and that text
// parsed back, so that the tagging of one skeleton can be carried onto
// another (a mocap skeleton read from a BVH file, or a rig with the same
// node names).
//
// A map block, as writeMapBlock writes it and MapFile::parse reads it
// (white-space separated tokens, "#" starts a comment to the end of the
// line, numbers as the host value's text followed by one blank):
//
//   MapFile2.0
//   <structure source>
//
//   <record count>
//   <tag> {
//   	<node>;
//   	<align x> <align y> <align z>
//   	<roll x> <roll y> <roll z>
//   	*<override>          (only when the tag has one)
//   }
//
// with one record per structure node mapped to a rig object, in structure
// node order. A BVH map file is the word "BVH" followed by a map block; tag
// templates (".tagt") hold one after their head.
#pragma once

#include <memory>
#include <vector>

#include "kvo/kvo.h"

class ModelMap;
class MocapSkeleton;
class TextFileWriter;
class TextTokenReader;

// One tag of a map block.
struct TagRecord {
    KVO::CString tag;           // the structure node (tag) the record is for
    KVO::CString condNode;      // empty in every record a block produces
    KVO::CString node;          // the rig node or mocap joint carrying the tag
    KVO::CString altNode;       // empty in every record a block produces
    KVO::CString override;      // the override tag name; empty when none
    KVO::MATH::CVector3 align;  // the tag's align axis in the node's own axes
    KVO::MATH::CVector3 roll;   // the tag's roll axis in the node's own axes
};

class MapFile {
public:
    MapFile() = default;
    MapFile(const MapFile&) = delete;
    MapFile& operator=(const MapFile&) = delete;

    // Parses the block at the reader's position (its first word must be
    // "MapFile2.0"). Null after one warning when the block is malformed:
    // not a map block, a record missing "{", ";" or "}", or an axis that is
    // not a finite number. A block whose data ends before its count of
    // records is returned with the records it holds (an information line
    // says so).
    static std::unique_ptr<MapFile> parse(TextTokenReader& reader);

    // The structure's source name as the block names it.
    KVO::CString getStructureName() const { return structureName; }

    // Tags the skeleton's joints (MocapSkeleton::findJoint) from the records,
    // the last record first, so the first of two records naming one joint
    // wins; a joint that is missing is skipped with the warning
    // "cannot apply tag <tag>, node not found: <node>". Always true.
    bool applyToMocapSkeleton(MocapSkeleton& skeleton) const;

    // Replaces the rig's tag properties with one "NVTTag" per record (as
    // addMapTagProperty writes it) on the first object below model named
    // like the record's node. When a record's node is missing, every missing
    // node is reported with the warning above and nothing is changed: the
    // result is false and the rig keeps the tags it had.
    bool applyToRig(const KVO::Model& model) const;

    // True when every record's node is an object below model; each record
    // whose node is missing is reported with the warning above.
    bool checkNodes(const KVO::Model& model) const;

    std::vector<TagRecord> records;  // in block order
    KVO::CString structureName;
};

// Writes the map block of a rig map: its structure's source and one record
// per node map entry whose rig object is valid (the object's short name,
// the entry's align, roll and override).
void writeMapBlock(TextFileWriter& writer, const ModelMap& map);
