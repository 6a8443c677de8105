// "PlotRetargetMotion" at every frame of the sample rig-to-rig retarget:
// afterwards the live set-up and its pages are gone, "Current" is back where
// it was, every keyed channel has a key at each frame, and the keyed rig
// gives the live result at every frame (positions in cm, rotations as
// quaternions). (A keyed rig saved and opened again: plot_page.js.)
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (n) {
    var failed = tagSampleRig(n);
    if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
});
check("retarget", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME) === true, "Retarget failed");
var frames = [];
for (var f = FIRST_FRAME; f <= LAST_FRAME; f++) frames.push(f);
var live = snapshot(frames);

SetFrame(40);
ClearLog();
check("PlotRetargetMotion puts no return value",
      PlotRetargetMotion(TARGET, false, false, false, 1, FIRST_FRAME, LAST_FRAME + 1) === undefined, "a value");
check("the current frame is back", GetFrame() === 40, "frame " + GetFrame());
var problems = LogEntries().filter(function (e) { return e.severity == 2 || e.severity == 4; })
    .filter(function (e) { return e.text.indexOf("is not built yet") < 0; });
check("nothing is reported", problems.length === 0, problems.map(function (e) { return e.text; }).join("; "));

var hero = GetObject(TARGET);
var leftOver = ["RetargetAdjustPPG", "NVTRetargetOp", "NVTRefFrames"].filter(function (p) { return hero.GetProperty(p) !== null; });
check("the live set-up is gone from the model", leftOver.length === 0, leftOver.join(", "));
var pages = 0, operators = [];
hero.FindChildren().forEach(function (o) {
    if (o.GetProperty("RotationOffsetPPG") !== null) pages++;
    [".kine.local", ".kine.global"].forEach(function (state) {
        (EnumElements(o.FullName + state) || []).forEach(function (e) {
            var name = typeof e === "string" ? e : (e && e.Name) || "";
            if (name.indexOf("Retarget") >= 0) operators.push(o.Name + state + ": " + name);
        });
    });
});
check("no rotation-offset page is left", pages === 0, pages + " pages");
check("no retarget operator is left", operators.length === 0, operators.join(", "));

var channels = 0, incomplete = [];
hero.FindChildren().forEach(function (o) {
    PLOT_CHANNELS.forEach(function (c) {
        var keys = Keys(o.FullName + ".kine.local." + c);
        if (!keys.length) return;
        channels++;
        var every = keys.length === frames.length && keys.every(function (k, i) { return k.frame === frames[i]; });
        if (!every) incomplete.push(o.Name + "." + c + " " + keys.length);
    });
});
check("every keyed channel has a key at each plotted frame", channels > 60 && incomplete.length === 0,
      channels + " channels; " + incomplete.join(", "));
var keyed = snapshot(frames);
var diff = snapshotDifference(live, keyed);
print("keyed rig against the live result over " + frames.length + " frames: " + (diff < 1e-6 ? "within 1e-6" : diff));
check("the keyed rig gives the live result at every frame", diff < 1e-6, "differs by " + diff);
