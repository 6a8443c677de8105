// The README's wizard example runs the BVH road to its end: a live retarget
// over the whole recording, then keys on the rig and no live set-up left.
var MOCAP_WIZARD_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/mocap_wizard.js"));
var result = runMocapWizard(WIZARD_BVH);
print((result.keys > 1 && GetObject("Hero").GetProperty("NVTRetargetOp") === null ? "ok" : "FAILED") +
      ": the example keys Hero (" + result.keys + " keys)");
