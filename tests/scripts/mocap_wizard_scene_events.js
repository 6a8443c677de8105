// The panels follow new and opened scenes. With the wizard, the adjustment
// panel and a rotation-offset panel open, NewScene refreshes the wizard's
// panel onto a new page of the new scene and minimises the other two;
// OpenScene does the same and the live retarget of the opened scene poses
// its rig at the current frame without a scrub. An open with no wizard panel
// opens none.
var RIG_TO_RIG_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/rig_to_rig.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));
var dir = Args[0];

function state(name) {
    var v = Views().filter(function (w) { return w.name == name; });
    return v.length ? v[v.length - 1].state : -1;
}
function wizardContent() {
    var v = Views().filter(function (w) { return w.name == "MocapToRig"; });
    return v.length ? v[0].attributes.targetcontent : null;
}
// The wizard, then the adjustment panel from its Adjust button, then the
// rotation-offset panel of the "Head" from the adjustment panel.
function openPanels() {
    RunMenuItem("Mocap to Rig");
    SetAsUser("Scene_Root.MocapToRig.TargetModel", TARGET);
    PressButton("Scene_Root.MocapToRig", "Adjust");
    SetAsUser(ADJUST + ".RotNodes", 3);
    PressButton(ADJUST, "Edit");
}
var ADJUST = TARGET + ".RetargetAdjustPPG";

// No wizard panel open: the scene events open none.
NewScene();
check("a new scene without a wizard panel opens none", panelsOf("Scene_Root.MocapToRig").length == 0 &&
      Application.ActiveSceneRoot.GetProperty("MocapToRig") === null, JSON.stringify(Views()));

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) { if (tagSampleRig(name).length) throw new Error("tagging " + name); });
Retarget(SOURCE, TARGET, 1, 60);
SetFrame(37);
var posed = GetObject(TARGET + ".Hips").GetGlobal().pos;
SaveScene(dir + "/live.scene");

openPanels();
check("three panels open", state("RetargetAdjust") == 0 && panelsOf(TARGET + ".Head.RotationOffsetPPG").length == 1 &&
      panelsOf("Scene_Root.MocapToRig").length == 1, JSON.stringify(Views()));

NewScene();
check("NewScene: the wizard's panel shows the new scene's page",
      Application.ActiveSceneRoot.GetProperty("MocapToRig") !== null && wizardContent() == "Scene_Root.MocapToRig",
      JSON.stringify(Views()));
check("NewScene: the adjustment panel is minimised", state("RetargetAdjust") == 1, state("RetargetAdjust"));
check("NewScene: the rotation-offset panel is minimised",
      panelsOf(TARGET + ".Head.RotationOffsetPPG").every(function (v) { return v.state == 1; }), JSON.stringify(Views()));

// Open again with the panels shown.
OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) { if (tagSampleRig(name).length) throw new Error("tagging " + name); });
Retarget(SOURCE, TARGET, 1, 60);
openPanels();
check("the panels shown again", panelsOf(TARGET + ".Head.RotationOffsetPPG").some(function (v) { return v.state == 0; }) &&
      panelsOf("Scene_Root.MocapToRig").length == 1, JSON.stringify(Views()));

OpenScene(dir + "/live.scene");
check("OpenScene: the current frame is the saved one", GetFrame() == 37, GetFrame());
var after = GetObject(TARGET + ".Hips").GetGlobal().pos;
check("OpenScene: the live rig stands at the current frame without a scrub", maxDiff(after, posed) < 1e-6,
      JSON.stringify(after) + " vs " + JSON.stringify(posed));
check("OpenScene: the wizard's panel shows the opened scene's page",
      Application.ActiveSceneRoot.GetProperty("MocapToRig") !== null && wizardContent() == "Scene_Root.MocapToRig",
      JSON.stringify(Views()));
check("OpenScene: the adjustment and rotation-offset panels are minimised", state("RetargetAdjust") == 1 &&
      panelsOf(TARGET + ".Head.RotationOffsetPPG").every(function (v) { return v.state == 1; }), JSON.stringify(Views()));
check("the scene callbacks ran without errors", LogEntries().every(function (e) { return e.severity != 2; }),
      JSON.stringify(LogEntries().filter(function (e) { return e.severity == 2; })));

