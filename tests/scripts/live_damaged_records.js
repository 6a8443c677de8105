// A live retarget reopened from a scene whose records were damaged after
// the set-up: the target's "NVTMap" deleted, or a hidden count of the
// adjustment page ("NumPlanes", "NumSemiFree") far beyond the structure's.
// The first evaluation refuses the set-up with one error per damaged blob
// content (not one per frame), and the rig stays at its own pose instead of
// folding up (feet at the thighs, hands at the shoulders) or freezing.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function errorsWith(text) {
    return LogEntries().filter(function (e) { return e.severity == 2 && e.text.indexOf(text) >= 0; }).length;
}

var FRAMES = [1, 50, 100, 150];
OpenScene(SAMPLE_SCENE);
var restPose = snapshot(FRAMES);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
print("retarget", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME));
var intact = Args[0] + "/intact.scene";
SaveScene(intact);
check("the intact set-up drives the rig", snapshotDifference(restPose, snapshot(FRAMES)) > 1,
      "differs from rest by " + snapshotDifference(restPose, snapshot(FRAMES)));

// Each damage is made on the intact scene, saved, and the damaged scene
// opened afresh and scrubbed twice.
function reopenDamaged(tag, damage, expectedError) {
    NewScene();
    OpenScene(intact);
    damage();
    var file = Args[0] + "/" + tag + ".scene";
    SaveScene(file);
    NewScene();
    ClearLog();
    var t0 = Date.now();
    openAndSettle(file);
    var pose = snapshot(FRAMES), again = snapshot(FRAMES);
    var ms = Date.now() - t0;
    check(tag + ": the rig stays at its own pose", snapshotDifference(restPose, pose) < 1e-9 &&
          snapshotDifference(restPose, again) < 1e-9, "differs from rest by " + snapshotDifference(restPose, pose));
    check(tag + ": one error saying why", errorsWith(expectedError) == 1,
          errorsWith(expectedError) + " errors with \"" + expectedError + "\"; log: " +
          JSON.stringify(LogEntries().filter(function (e) { return e.severity <= 4; })));
    check(tag + ": refused at once", ms < 5000, ms + " ms");
}

reopenDamaged("without map", function () { DeleteObj(TARGET + ".NVTMap"); },
              "Live retarget of Hero: cannot read its map (\"NVTMap\")");
reopenDamaged("huge NumSemiFree", function () {
    GetObject(TARGET).GetProperty("RetargetAdjustPPG").SetValue("NumSemiFree", 10000000);
}, "Live retarget of Hero: its adjustment page's \"NumSemiFree\" is 10000000, outside 0 to ");
reopenDamaged("negative NumPlanes", function () {
    GetObject(TARGET).GetProperty("RetargetAdjustPPG").SetValue("NumPlanes", -2147483648);
}, "Live retarget of Hero: its adjustment page's \"NumPlanes\" is -2147483648, outside 0 to ");

// The intact scene still plays.
NewScene();
openAndSettle(intact);
check("the intact scene still drives the rig", snapshotDifference(restPose, snapshot(FRAMES)) > 1,
      "differs from rest by " + snapshotDifference(restPose, snapshot(FRAMES)));
