// The second half of the take, as bvh_to_rig_live_first_half.js checks the first.
var SECOND_HALF = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/bvh_to_rig_live_first_half.js"));
