// The "Mocap to Rig" wizard page "MocapToRig" on the scene root, and the
// up-direction page "MocapPPG".
//
// The wizard brings a recording onto a rig in five steps. BVH: file type,
// the BVH file, a tag template for it (loaded, or made by tagging the file's
// reference model), the tagged target rig, then Apply ("RetargetBVH"),
// Adjust (the adjustment panel), Remove ("RemoveTAVROOperators") and Plot
// (the plot page). C3D: file type, the C3D file, its up axis, a pose map or
// a structure to fit, then Import C3D ("RetargetC3DData" with a pose map,
// "ImportC3DFile" without), Refit, Save Pose Map ("SaveC3DPoseMap") and Save
// Tavro File (the normalized-motion page).
//
// The page keeps its last file type, fitted structure and dialog folders in
// the settings file; they seed the next new page. A step whose file,
// template, pose map or target is missing or unusable warns and leaves the
// page as it was.
//
// Host callbacks (exported): MocapToRig_Define, MocapToRig_DefineLayout,
// MocapToRig_PPGEvent; MocapPPG_Define, MocapPPG_DefineLayout,
// MocapPPG_PPGEvent.
#pragma once

#include "kvo/kvo.h"

// Opens the wizard; with refreshOnly it only refreshes a wizard view that is
// already open.
void showMocapToRigPage(bool refreshOnly);

// The first "Property Panel" view of the active layout showing the wizard
// (its "targetcontent" is "MocapToRig" or the page's full name); an invalid
// view when there is none.
KVO::View findMocapToRigView();
