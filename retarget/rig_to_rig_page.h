// The "Rig to Rig" page "RigToRigPPG" on the scene root.
#pragma once

// Adds the page to the scene root when missing and shows it in a floating
// panel.
void showRigToRigPage(bool refresh);
