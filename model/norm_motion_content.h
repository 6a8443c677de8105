// What both forms of a normalized-motion file hold, gathered by a reader
// before anything reaches the map: a reader fills one, checks it, and only
// a complete, consistent content is moved into the map (installInto), so a
// damaged file never leaves a half-filled map behind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_map.h"
#include "model/model_structure.h"

struct NormMotionContent {
    int32_t frames = 0;  // AnimationLength
    double legLength = 0.0;
    double hipOffset = 0.0;
    std::unique_ptr<ModelStructure> structure;  // node names, obj_IsValid flags, planes
    std::vector<double> lengths;                // per node
    std::unique_ptr<PoseTable> poses;           // frames x nodes
    std::vector<FCurveKeyRecord> keys;

    // Empty when every plane's span, mid, anchor and bones name nodes of
    // the structure and every number is finite; else the first fault.
    KVO::CString findFault() const;
    // Moves the content into map: structure (the caller deletes it after
    // the map), entries with their lengths, pose table and key records.
    void installInto(ModelMap& map);
    // The end of a read: with no fault from the reader nor from findFault,
    // installs into map and returns true; otherwise logs the fault for path
    // and returns false with map untouched.
    bool finish(ModelMap& map, const KVO::CString& path, KVO::CString fault);
};

// The warning every reader logs for a file it refuses:
// "Cannot read the Tavro file <path>: <fault>."
void logNormMotionFault(const KVO::CString& path, const KVO::CString& fault);
