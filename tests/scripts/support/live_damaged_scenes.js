// Shared by the live_damaged_*.js tests: a live retarget reopened from a
// scene whose stored records of the target rig were damaged in the file.
// Each damaged scene is written from the intact one made here. The first
// evaluation must refuse the set-up with one error per damaged blob content
// (not one per frame), at once, and the rig stay at its own pose instead of
// folding up (feet at the thighs, hands at the shoulders) or freezing. Where
// the rig's own records are damaged, "Retarget" onto it returns false as
// well, saying why.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function logged(severity, text) {
    return LogEntries().filter(function (e) { return e.severity == severity && e.text.indexOf(text) >= 0; }).length;
}
function problems() { return JSON.stringify(LogEntries().filter(function (e) { return e.severity <= 4; })); }

var FRAMES = [1, 30];
OpenScene(SAMPLE_SCENE);
var restPose = snapshot(FRAMES);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
print("retarget", Retarget(SOURCE, TARGET, FIRST_FRAME, 40));  // a short range is enough
var intact = Args[0] + "/intact.scene";
SaveScene(intact);
// Parsed once; each damage is made on a copy of the target's part of it.
var intactScene = JSON.parse(ReadFile(intact));
var heroIndex = intactScene.root.children.map(function (c) { return c.name; }).indexOf(TARGET);
var heroText = JSON.stringify(intactScene.root.children[heroIndex]);
check("the intact set-up drives the rig", snapshotDifference(restPose, snapshot(FRAMES)) > 1,
      "differs from rest by " + snapshotDifference(restPose, snapshot(FRAMES)));

// A property of the target, and one of its parameters, in a parsed scene.
function property(scene, name) {
    var hero = scene.root.children.filter(function (c) { return c.name == TARGET; })[0];
    return {model: hero, index: hero.properties.map(function (p) { return p.name; }).indexOf(name)};
}
function param(scene, name, script) {
    var p = property(scene, name);
    return p.model.properties[p.index].params.filter(function (q) { return q.script == script; })[0];
}

// damage edits the parsed intact scene; retargetWhy, when given, is the
// reader's message for the "Retarget" that must then fail.
function reopenDamaged(tag, damage, liveError, retargetWhy) {
    var scene = intactScene;
    scene.root.children[heroIndex] = JSON.parse(heroText);
    damage(scene);
    var file = Args[0] + "/" + tag.replace(/ /g, "_") + ".scene";
    WriteFile(file, JSON.stringify(scene));
    NewScene();
    ClearLog();
    var t0 = Date.now();
    openAndSettle(file);
    var pose = snapshot(FRAMES), again = snapshot(FRAMES);
    var ms = Date.now() - t0;
    check(tag + ": the rig stays at its own pose", snapshotDifference(restPose, pose) < 1e-9 &&
          snapshotDifference(restPose, again) < 1e-9, "differs from rest by " + snapshotDifference(restPose, pose));
    check(tag + ": one error saying why", logged(2, liveError) == 1, "\"" + liveError + "\"; log: " + problems());
    check(tag + ": refused at once", ms < 15000, ms + " ms");
    if (!retargetWhy)
        return;
    ClearLog();
    var ok = Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);
    check(tag + ": Retarget refuses", ok === false && logged(4, "Failed to read model map from target model.") == 1,
          ok + " " + problems());
    check(tag + ": saying why", logged(4, retargetWhy) + logged(8, retargetWhy) >= 1, LogEntries().map(function (e) {
        return e.text; }).join(" | "));
}

var live = "Live retarget of Hero: ";
var damagedStructure = "The embedded model structure is damaged: ";

function checkIntactStillPlays() {
    NewScene();
    openAndSettle(intact);
    check("the intact scene still drives the rig", snapshotDifference(restPose, snapshot(FRAMES)) > 1,
          "differs from rest by " + snapshotDifference(restPose, snapshot(FRAMES)));
}
