// The keyed rig after a reduced plot saves and opens again: every keyed
// channel gives the same values at every frame, and no operator of the
// plug-in is left on the rig. (A stretch of the walk keeps the file small.)
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

var FIRST = 20, LAST = 80;
OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (n) {
    var failed = tagSampleRig(n);
    if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
});
Retarget(SOURCE, TARGET, FIRST, LAST);
check("the live retarget has its operators", pluginOperators(TARGET).length > 20, pluginOperators(TARGET).length + "");
PlotRetargetMotion(TARGET, true, true, true, 5, FIRST, LAST + 1);
var keyed = keyedValues(TARGET, FIRST, LAST);
var file = Args[0] + "/plotted.scene";
SaveScene(file);
NewScene();
OpenScene(file);
var again = keyedValues(TARGET, FIRST, LAST), same = Object.keys(keyed).length > 60;
Object.keys(keyed).forEach(function (path) {
    same = same && again[path] !== undefined && keyed[path].every(function (v, i) { return v === again[path][i]; });
});
check("the keyed rig plays the same after a save and reopen", same,
      Object.keys(keyed).length + " keyed channels before, " + Object.keys(again).length + " after");
check("no operator of the plug-in is left", pluginOperators(TARGET).length === 0, pluginOperators(TARGET).join(", "));
check("no live set-up is left", GetObject(TARGET).GetProperty("RetargetAdjustPPG") === null &&
      GetObject(TARGET).GetProperty("NVTRetargetOp") === null, "left");
