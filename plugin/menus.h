// The plug-in's five menus, each holding one item that opens a tool, and the
// scene-event callbacks that tidy the floating pages when a scene is created
// or opened. The menus are registered at host menu anchor 218, in the order
// of menuName.
#pragma once

#include <cstdint>

// Host menu anchor of every menu of the plug-in.
constexpr int32_t kTavroMenuAnchor = 218;

int32_t menuCount();
// The registered menu name; null past the end.
const wchar_t* menuName(int32_t index);

// Puts back the global transform of every retargeted model (a model at any
// depth carrying "RetargetAdjustPPG"), so that its operators evaluate again
// after a scene load.
void refreshRetargetedModels();
