// Set-up and removal of a model's live retarget operators.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class GlueMap;
class StructureMotionBuffer;

// "RemoveAllTavroPropsAndOps": removes every record of the plug-in from the
// model (tags, map, glue, structure, live set-up, pages).
void removeTavroSetup(const KVO::Model& model);

// "RemoveTAVROOperators": removes the model's live retarget; false when the
// model has none (then nothing is deleted).
bool removeRetargetSetup(const KVO::Model& model);

// What removeSetupRecords takes away besides the live set-up, the tag
// properties, the glue, the map and the plot page.
enum class SetupRemoval {
    KeepTagDataAndStructure,  // "CleanTagsFromRig": the rig stays tagged against its structure
    Everything,               // "RemoveAllTavroPropsAndOps"
};

// The removal sequence shared by removeTavroSetup and cleanTagsFromRig: the
// live set-up, (the tag data), the tag properties, the glue, the map, (the
// structure properties) and the plot page, one step of bar per record kind
// (six steps when keeping, seven for everything).
void removeSetupRecords(const KVO::Model& model, KVO::ProgressBar& bar, SetupRemoval what);

// Turns a finished motion transfer into a live retarget on the model of the
// buffer's target map: removes any earlier set-up, caches the buffer on the
// model with startFrame as the scene frame of buffered frame 0, and creates
// the operators. Only reads the buffer. False when the set-up failed.
bool createRetargetOperators(GlueMap* glue, StructureMotionBuffer* buffer, int32_t startFrame);
