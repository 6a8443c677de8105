// The "Rig to Rig" page "RigToRigPPG" on the scene root: a tagged source
// rig, a tagged target rig and a frame range; "Apply" runs "Retarget",
// "Adjust" opens the adjustment panel of the live result, "Remove" runs
// "RemoveTAVROOperators" and closes the result's panels, "Plot" opens the
// plot page. Rigs are named by the models directly under the scene root;
// the pick buttons take them from the viewport through "PickObject".
//
// The buttons follow the scene after every change: "Apply" only for a valid
// pair (two different models, the source tagged, the target carrying
// "NVTStructure") whose target has no live retarget; "Adjust", "Remove" and
// "Plot" only while the target has one.
//
// Host callbacks (exported): RigToRigPPG_Define, RigToRigPPG_DefineLayout,
// RigToRigPPG_PPGEvent.
#pragma once

#include "kvo/kvo.h"

// Adds the page to the scene root when missing and shows it in a floating
// panel, taking over the "Mocap to Rig" wizard's panel when that one is open.
// With refresh nothing is opened: only the wizard's open panel is taken over.
void showRigToRigPage(bool refresh);

// The page's pair: source and target differ, the source carries
// "NVTStructure" or "TagPPG", the target "NVTStructure".
bool isValidRigPair(const KVO::CustomProperty& page);

// Enables and disables the four buttons from the scene and sets "Refresh".
void refreshRigToRigButtons(const KVO::CustomProperty& page, KVO::Context& context);
