// The "Mocap to Rig" wizard page "MocapToRig" on the scene root.
#pragma once

// Opens the wizard; with refreshOnly it only refreshes a wizard view that is
// already open.
void showMocapToRigPage(bool refreshOnly);
