// Tag templates (".tagt"): the complete tagging of a rig in one text file,
// so that a second rig with the same node names inherits it without being
// tagged by hand.
//
// The file, written through TextFileWriter and read with TextTokenReader:
//   1. the structure's type (its base file's name)          a word, not used
//   2. N, the number of tag parameters of "TagPPG"
//   3. N lines "<tag> <value>", an empty value written as "<EmptyFieldkvo>"
//   4. the structure's source (the structure file's name)
//   5. the template version (8 is written; 7 or more is read)
//   6. the map block of the rig's model map (tagging/map_file.h)
//   7. the rig's model map as a text stream (ModelMap::writeMapStream)
// Tags and values are single words: rig node names hold no white space.
//
// Loading reads and checks the whole file before it touches the rig: the
// head, the version, the map block, the map stream against the structure,
// and every rig node the map block names. A template that fails any check
// is refused with a message and changes nothing (not the page either).
#pragma once

#include "kvo/kvo.h"

class TextTokenReader;

// "SaveTagTemplateFile": writes the template of the model's tagging to
// path, applying pending tag edits first; false (with a warning) when the
// model is not tagged or the file cannot be written, and for an empty path.
bool saveTagTemplate(const KVO::Model& model, const KVO::CString& path);

// "LoadTagTemplateFile" and "InheritRetargetSetup": replaces the model's
// live set-up, page values, tags, "NVTMap", "NVTStructure" and "NVTGlue"
// with those of the template at path. An XML file is passed over (true,
// nothing read). False, with a message and nothing changed, for no model,
// no path, a missing, unreadable, truncated, out-of-date or damaged file,
// an unknown structure, or a map block naming nodes the rig lacks.
bool loadTagTemplate(const KVO::Model& model, const KVO::CString& path);

// Reads past the head of a tag template (rows 1 to 5: a word, a count, that
// many pairs of words, a word and the version), whatever its version, so
// that the reader stands at the template's map block. False when the file
// ends within the head or its count is not a count.
bool skipTagTemplateHead(TextTokenReader& reader);
