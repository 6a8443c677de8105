// The adjustment page "RetargetAdjustPPG" of a retargeted model, its floating
// panel and its presets.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelMap;

// Puts "Scale" from the target map and adds the parameters the map decides:
// counts, hip offsets, one set per semi-free node and one per plane whose
// span node has a rig object. The map's "NVTMap" is read again first.
void addRetargetAdjustParameters(KVO::CustomProperty& page, ModelMap* map, const KVO::Model& model);

// Structure queries of the page, on the map's structure:
// the nearest ancestor of node (itself excluded) of type "free", 0 for node 0
// or when the walk reaches node 0 first;
int32_t findFreeAncestor(const ModelMap& map, int32_t node);
// true when some plane's anchor (not node 0) hangs below node as its nearest
// free ancestor;
bool carriesPlaneChain(const ModelMap& map, int32_t node);
// a free node with a rig object and a parent, whose object lies more than
// one level below the parent's object or not below it at all; depth gets
// that depth (-1 when not below).
bool isSemiFreeNode(const ModelMap& map, int32_t node, int32_t* depth);

// Points an open adjustment panel at the model (opens one when refresh).
void openRetargetAdjustView(const KVO::Model& model, bool refresh);

// "SaveTAVROAdjustmentPresetFile": the model's adjustments into a preset file.
void saveAdjustmentPreset(const KVO::Model& model, const KVO::CString& path);

// "LoadTAVROAdjustmentPresetFile": a preset file onto the model's adjustments
// at the given time.
void loadAdjustmentPreset(const KVO::Model& model, const KVO::CString& path, double time);

// Minimizes the adjustment panel of the model it last showed.
void minimizeRetargetAdjustView();
