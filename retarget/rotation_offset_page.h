// The rotation-offset page "RotationOffsetPPG" of a rig node and its panels.
#pragma once

// Minimizes every rotation-offset panel.
void minimizeRotationOffsetViews();
