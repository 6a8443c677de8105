// The rig tagging tool, the page "TagPPG" on a character model.
//
// Parameters, in order: "StructureTag" (index of the chosen file in the list
// of structure files), "StructureFile" (the structure's name), "TemplateFile"
// (the tag template last loaded or saved), "dirty" (tag values edited and
// not yet applied), then one string parameter per structure node, in node
// order, and one per decomposition target. All are persistable and not
// keyable. The tag parameters follow the structure (rebuildTagParameters).
//
// The layout is built by setStructureFile each time the page opens and
// whenever "StructureTag" changes: two tabs, "Main Body Parts" (the base
// groups) and "Extra Parts" (the structure's groups and decompositions), one
// row per tag with a pick button named like the tag, the value field and a
// select button "Select_" + tag. The page runs the tagging commands by name,
// so they are journalled and logged like the user's own.
//
// Host callbacks (exported): TagPPG_Define, TagPPG_DefineLayout,
// TagPPG_PPGEvent, TagPPG_Term.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelStructure;
struct StructureGroup;

// Opens the tagging tool on model; an empty model lets the tool take the
// character from the selection (its first selected model). False after a
// message when there is no character to tag.
bool openTagTool(const KVO::Model& model);

// Rebuilds the page's layout: the structure combo over structureFiles (file
// names as listDataFiles gives them) and, with a structure, both tabs of tag
// rows. structure may be null (the combo alone).
void buildTagPageLayout(const KVO::CustomProperty& page, const KVO::CStringArray& structureFiles,
                        const ModelStructure* structure);

// Button enabling ("Apply1"/"Apply2" only while "dirty", each "Select_" +
// tag only while the tag names an existing rig node), then asks the host to
// redraw the page through context's "Refresh".
void refreshTagPage(const KVO::CustomProperty& page, KVO::Context& context);

// The page's reaction to a new "StructureTag": loads the chosen structure
// ("SetStructureFile") or, when it is the current one, rebuilds the layout.
void onStructureTagChanged(const KVO::CustomProperty& page);

// Lets the user pick the rig node of tag in the viewport and assigns it
// through "SetTagValue" (left button: control node, right: extraction node).
void pickTagNode(const KVO::CustomProperty& page, const KVO::Model& model, const KVO::CString& tag);

// One layout row for tag: pick button, value field, select button.
void addTagRow(KVO::PPGLayout& layout, const KVO::CString& tag);

// Copies of the structure's base group i and structure group i; false (group
// untouched) when i is out of range.
bool getBodyPartGroup(const ModelStructure& structure, StructureGroup& group, int32_t i);
bool getExtraPartGroup(const ModelStructure& structure, StructureGroup& group, int32_t i);
