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

// Turns a finished motion transfer into a live retarget on the model of the
// buffer's target map: removes any earlier set-up, caches the buffer on the
// model with startFrame as the scene frame of buffered frame 0, and creates
// the operators. Only reads the buffer. False when the set-up failed.
bool createRetargetOperators(GlueMap* glue, StructureMotionBuffer* buffer, int32_t startFrame);
