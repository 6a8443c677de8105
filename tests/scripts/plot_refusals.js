// "PlotRetargetMotion" refuses, with a message naming the model and the
// reason, what it cannot plot, and then changes nothing: no keys, the live
// set-up left in place, the current frame where it was. A model without a
// live retarget; one whose "NVTStructure", "NVTMap" or "NVTGlue" is gone; an
// end at or before the start; an interval size below 1.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (n) {
    var failed = tagSampleRig(n);
    if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
});
// A short stretch of the walk is enough to be refused.
Retarget(SOURCE, TARGET, 1, 40);
var retargeted = Args[0] + "/retargeted.scene";
SaveScene(retargeted);

function keyCount(model) {
    var n = 0;
    GetObject(model).FindChildren().forEach(function (o) {
        PLOT_CHANNELS.forEach(function (c) { n += Keys(o.FullName + ".kine.local." + c).length; });
    });
    return n;
}

// The refusals that change nothing come first, on the retargeted scene as
// it is; each one that removes a record opens the saved scene again.
var CASES = [
    {what: "a model without a live retarget", model: SOURCE, args: [false, false, false, 1, 1, 41],
     text: "Cannot plot Walker: the model has no live retarget to plot."},
    {what: "an end at the start", args: [false, false, false, 1, 10, 10],
     text: "Cannot plot Hero: the end frame 10 must come after the start frame 10 (the end frame itself is not plotted)."},
    {what: "an end before the start", args: [false, true, false, 1, 100, 20],
     text: "Cannot plot Hero: the end frame 20 must come after the start frame 100 (the end frame itself is not plotted)."},
    {what: "a range too long to hold", args: [false, false, false, 1, -2147483647, 2147483647],
     text: "Cannot plot Hero: the range of 4294967294 frames is too long; at most 1000000 frames can be plotted."},
    {what: "an interval size of 0", args: [false, false, true, 0, 1, 41],
     text: "Cannot plot Hero: the interval size must be 1 or more (it is 0)."},
    {what: "a negative interval size", args: [true, true, true, -3, 1, 41],
     text: "Cannot plot Hero: the interval size must be 1 or more (it is -3)."},
    {what: "no NVTStructure", remove: "NVTStructure", args: [false, true, false, 1, 1, 41],
     text: "Cannot plot Hero: its \"NVTStructure\" is missing or cannot be read; tag the rig again."},
    {what: "no NVTMap", remove: "NVTMap", args: [true, false, false, 1, 1, 41],
     text: "Cannot plot Hero: its \"NVTMap\" is missing or cannot be read; tag the rig again."},
    {what: "no NVTGlue", remove: "NVTGlue", args: [false, false, true, 4, 1, 41],
     text: "Cannot plot Hero: its \"NVTGlue\" is missing or cannot be read; tag the rig again."}
];

CASES.forEach(function (c) {
    if (c.remove) OpenScene(retargeted);
    var model = c.model || TARGET;
    if (c.remove) DeleteObj(TARGET + "." + c.remove);
    SetFrame(33);
    var keysBefore = keyCount(model);
    ClearLog();
    var boxes = MessageBoxes().length;
    PlotRetargetMotion.apply(null, [model].concat(c.args));
    var warnings = LogEntries().filter(function (e) { return e.severity == 4; }).map(function (e) { return e.text; });
    var shown = MessageBoxes().slice(boxes).map(function (b) { return b.text; });
    print(c.what + ": " + warnings.join(" | "));
    check(c.what + ": refused with its message", warnings.length === 1 && warnings[0] === c.text && shown[0] === c.text,
          warnings.join(" | "));
    check(c.what + ": no keys written", keyCount(model) === keysBefore, keysBefore + " keys before, " + keyCount(model) + " after");
    check(c.what + ": the frame stays", GetFrame() === 33, "frame " + GetFrame());
    check(c.what + ": the live set-up stays",
          model != TARGET || (GetObject(TARGET).GetProperty("RetargetAdjustPPG") !== null &&
                              GetObject(TARGET).GetProperty("NVTRetargetOp") !== null), "removed");
});

// After the refusals the same scene still plots.
OpenScene(retargeted);
PlotRetargetMotion(TARGET, false, false, false, 1, 1, 41);
check("a plot that can run still runs", GetObject(TARGET).GetProperty("RetargetAdjustPPG") === null && keyCount(TARGET) > 0,
      "nothing plotted");
