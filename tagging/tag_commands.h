// Workers of the tagging commands "SetTagValue", "ApplyTagsToRig",
// "CleanTagsFromRig" and "SetStructureFile", and the upkeep of the tag
// parameters of "TagPPG" (tagging/tag_page.h).
//
// Applying turns the page's values into the rig's persistent tagging, in
// this order: tag properties, "NVTMap", "NVTStructure", "NVTGlue". Cleaning
// empties the values and removes all of those records but "NVTStructure",
// together with the live set-up. Each worker finds the model's "TagPPG" and,
// where stated, adds it.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelStructure;

// The model's "TagPPG"; false when it has none.
bool findTagPage(const KVO::Model& model, KVO::CustomProperty& page);
// The model's "TagPPG", added when it has none.
KVO::CustomProperty findOrAddTagPage(const KVO::Model& model);

// Validates and stores one tag value through the tagging rules; mode 1 sets
// the control node, 2 the extraction node. Needs the model's stored
// structure. On refusal the tag keeps the value it had and the result is
// false; an accepted (or empty) node sets "dirty".
bool setTagValue(const KVO::Model& model, const KVO::CString& tag, const KVO::CString& node, int32_t mode);

// Checks the tagging and writes tags, map, structure and glue on the rig,
// then clears "dirty". False, with nothing written, when the model has no
// "TagPPG", its structure does not load, or the hierarchy check refuses.
bool applyTagsToRig(const KVO::Model& model);

// The tagging steps after the tag properties are on the rig: the map read
// from the tagged rig ("NVTMap"), the structure as loaded ("NVTStructure")
// and the glue ("NVTGlue"). Steps bar once per step when given (six steps).
void storeTaggingRecords(const KVO::Model& model, ModelStructure& structure, KVO::ProgressBar* bar = nullptr);

// Runs the host command "ApplyTagsToRig" on model (the page's close event
// and Apply buttons).
void runApplyTagsToRig(const KVO::Model& model);

// Empties the tag values and removes the set-up built from them; true.
bool cleanTagsFromRig(const KVO::Model& model);

// Chooses the structure (a name without folder and extension) of the tagging
// tool: a new name is stored, written as "NVTStructure" and replaces the tag
// parameters; the layout is rebuilt in every case. True when the structure
// loaded.
bool setStructureFile(const KVO::Model& model, const KVO::CString& structureName);

// Replaces the tag parameters of the model's "TagPPG" (added when missing)
// with one per structure node and one per decomposition target; true.
bool rebuildTagParameters(const KVO::Model& model, const ModelStructure& structure);

// Removes the "TagData" blob and the tag parameters of the model's page.
void clearTagData(const KVO::Model& model);
