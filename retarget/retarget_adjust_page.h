// The adjustment page "RetargetAdjustPPG" of a retargeted model, its floating
// panel "RetargetAdjust" and its presets.
//
// Files: retarget_adjust_params.cpp (the parameters and the structure
// queries), retarget_adjust_page.cpp (layout, events, panel),
// retarget_adjust_presets.cpp (".adj" files). Parameter names are in
// retarget_adjust_names.h.
//
// The page is built from the model's live state (RetargetOpState) when it
// opens: a "Global" tab, one tab per limb plane and one per semi-free chain.
// Every change the user makes is routed to the live state
// (onRetargetAdjustParamChanged), which bumps "Ping" so that the rig is
// evaluated again. An event on a page whose model has no usable live state
// (the set-up was removed, the motion cache is damaged) is answered with a
// message and changes nothing.
//
// Host callbacks (exported): RetargetAdjustPPG_Define,
// RetargetAdjustPPG_DefineLayout, RetargetAdjustPPG_PPGEvent.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelMap;
class RetargetOpState;

// ------------------------------------------------------------ parameters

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

// ------------------------------------------------------------ page and panel

// The live state of the model's retarget for a page or a preset. A set-up
// the host has not evaluated since it was made (or since the scene opened)
// is evaluated once at the current frame first, as drawing the scene would.
// Null when the model has no usable live retarget.
RetargetOpState* liveStateForPage(const KVO::Model& model);

// Tells the user that the model has no usable live retarget (a page event
// or a preset that needs one).
void reportNoLiveRetarget(const KVO::Model& model);

// The model a page belongs to: its parent, or else its first owner that is a
// model.
KVO::Model modelOwningPage(const KVO::ProjectItem& page);

// Rebuilds the page's layout from the live state (all values at the current
// time) and asks the host to redraw it through context's "Refresh".
void buildRetargetAdjustLayout(KVO::Context& context, KVO::CustomProperty& page, KVO::PPGLayout& layout,
                               const RetargetOpState& state);

// The first "Property Panel" view of the active desktop layout whose
// "targetcontent" equals fullName; an invalid view when there is none.
KVO::View findPropertyPanelView(const KVO::CString& fullName);

// Shows the model's page in the floating panel "RetargetAdjust" (the
// rig-to-rig, normalized-motion and wizard pages; refresh false), or, with
// refresh, only re-points a panel already showing that page of the model
// the panel last showed (the live set-up). Without refresh an invalid model
// or one without the page is reported to the user.
void openRetargetAdjustView(const KVO::Model& model, bool refresh);

// Minimizes the adjustment panel of the model it last showed.
void minimizeRetargetAdjustView();

// Closes the panels of the model's adjustment page and of the rotation-offset
// pages of its nodes (after the set-up was removed from the page).
void closeRetargetPanels(const KVO::Model& model);

// ------------------------------------------------------------ presets

// "SaveTAVROAdjustmentPresetFile": the model's adjustments (the whole
// adjustment page and the rotation-offset pages of its rotation nodes) into
// an ".adj" file. False, with a message, when the model has no adjustment
// page or the file cannot be written.
bool saveAdjustmentPreset(const KVO::Model& model, const KVO::CString& path);

// "LoadTAVROAdjustmentPresetFile": a preset onto the model's live retarget at
// the given time. Only adjustment values ("Speed", "hipY", "lFootRoll", ...)
// and rotation offsets are written, never the counts, names and operator
// indexes that tie the page to its rig; every page parameter is then routed
// to the live state once. The whole file is checked first: a missing file,
// one that is not a readable preset, one saved on a rig of another structure,
// one naming rotation nodes the rig lacks or holding values of the wrong
// type is refused with a message, false, and nothing changed.
bool loadAdjustmentPreset(const KVO::Model& model, const KVO::CString& path, double time);
