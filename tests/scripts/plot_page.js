// The plot page through the rig-to-rig page: "Rig to Rig", Apply, then Plot
// opens "PlotRetargetPPG" on the target modally ("Plot TAVRO Keyframes")
// with the live retarget's range and the switches kept from the last time;
// OK plots with them up to "End", included, and the pages close; Cancel
// plots nothing. (The opener's refusal of a model without a live retarget
// is tested in tests/plot.)
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function panels() { return Views().map(function (v) { return v.name + (v.state == 3 ? " (closed)" : ""); }); }
function shown(name) { return Views().some(function (v) { return v.name == name && v.state != 3; }); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (n) {
    var failed = tagSampleRig(n);
    if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
});

RunMenuItem("Rig to Rig");
var RIG = "Scene_Root.RigToRigPPG";
SetValue(RIG + ".SourceModel", SOURCE);
SetValue(RIG + ".TargetModel", TARGET);
SetValue(RIG + ".StartFrame", FIRST_FRAME);
SetValue(RIG + ".EndFrame", LAST_FRAME);
PressButton(RIG, "Apply");
check("Apply leaves a live retarget", GetObject(TARGET).GetProperty("RetargetAdjustPPG") !== null, "none");

// Plot, then Cancel: the plot page is made and shown, nothing is plotted.
AnswerInspect(false);
PressButton(RIG, "Plot");
var page = GetObject(TARGET).GetProperty("PlotRetargetPPG");
check("Plot opens the plot page on the target", page !== null, "no page");
check("Cancel plots nothing", GetObject(TARGET).GetProperty("RetargetAdjustPPG") !== null &&
      Keys(TARGET + ".Head.kine.local.rotx").length === 0, "plotted");
check("the page shows the live retarget's range", page.GetValue("Start") === FIRST_FRAME && page.GetValue("End") === LAST_FRAME,
      page.GetValue("Start") + " to " + page.GetValue("End"));
check("the switches start as interval spacing of size 1",
      page.GetValue("Preserve") === false && page.GetValue("Inflection") === false && page.GetValue("Interval") === true &&
      page.GetValue("IntervalStep") === 1, [page.GetValue("Preserve"), page.GetValue("Inflection"), page.GetValue("Interval"),
      page.GetValue("IntervalStep")].join(","));
var items = [];
(function walk(list) {
    list.forEach(function (i) { items.push(i.type + ":" + i.name + ":" + i.label); if (i.items) walk(i.items); });
})(PageLayout(page.FullName).items);
print("plot page: " + items.join(" | "));
check("the page's items", items.join("|") == ["Group:Settings:Settings", "Parameter:Preserve:Preserve Source Keys",
      "Parameter:Inflection:Key Peak, Valley and Inflection Points", "Parameter:Interval:Key at Interval Spacing",
      "Spacer::", "Parameter:IntervalStep:Interval Size", "Parameter:Start:Start Frame", "Parameter:End:End Frame"].join("|"),
      items.join("|"));
var journal = CommandJournal().filter(function (c) { return c.name == "InspectObj"; });
check("shown modally as \"Plot TAVRO Keyframes\"", journal.length === 1 && journal[0].args[2] == "Plot TAVRO Keyframes" &&
      journal[0].args[3] == 4, JSON.stringify(journal));
check("Plot closes the rig-to-rig page", !shown("RigToRigPPG"), panels().join(", "));

// The switches are the user's; Plot and OK plots with them.
SetValue(page.FullName + ".IntervalStep", 4);
var live = sampleLive(TARGET, FIRST_FRAME, LAST_FRAME);
SetFrame(50);
RunMenuItem("Rig to Rig");
PressButton(RIG, "Adjust");
check("Adjust opens the adjustment panel", shown("RetargetAdjust"), panels().join(", "));
AnswerInspect(true);
PressButton(RIG, "Plot");
check("OK plots and removes the live set-up", GetObject(TARGET).GetProperty("RetargetAdjustPPG") === null, "still live");
check("the pages are closed", !shown("RigToRigPPG") && !shown("RetargetAdjust"), panels().join(", "));
check("the current frame is back", GetFrame() === 50, "frame " + GetFrame());
var frames = Keys(TARGET + ".Head.kine.local.rotx").map(function (k) { return k.frame; });
var expected = [];
for (var f = FIRST_FRAME; f <= LAST_FRAME; f += 4) expected.push(f);
expected.push(LAST_FRAME);
check("keys every 4th frame and at the last frame of the page's range", frames.join(",") == expected.join(","),
      frames.join(","));
var worst = 0;
for (f = FIRST_FRAME; f <= LAST_FRAME; f++)
    worst = Math.max(worst, angleDifference(GetValue(TARGET + ".Head.kine.local.rotx", f), live.objects[TARGET + ".Head"].rot[f - FIRST_FRAME][0]));
print("Head.rotx: " + frames.length + " keys over " + (LAST_FRAME - FIRST_FRAME + 1) + " frames, true max error " + worst.toFixed(4) + " deg");
check("the page keeps its switches", GetObject(TARGET).GetProperty("PlotRetargetPPG").GetValue("IntervalStep") === 4, "reset");

// With the live retarget gone the rig-to-rig page offers Plot no more.
RunMenuItem("Rig to Rig");
var plotButton = null;
(function walk(list) {
    list.forEach(function (i) { if (i.name == "Plot") plotButton = i; if (i.items) walk(i.items); });
})(PageLayout(RIG).items);
check("Plot is disabled without a live retarget", plotButton && plotButton.attributes.ButtonDisable === true,
      JSON.stringify(plotButton));
