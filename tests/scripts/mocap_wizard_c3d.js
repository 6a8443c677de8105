// The C3D road through the "Mocap to Rig" wizard, as a new user clicks it:
// the menu opens the page, the C3D file type is chosen, the shared Sample01
// recording is picked through the file dialog, the up direction is set on
// "MocapPPG" and on the page, Import C3D brings the data in with a generated
// rig "C3DRig", the rig is placed on the markers and Save Pose Map saves its
// pose map through the save dialog, then the fitted rig is retargeted onto
// "Hero" and the live result is checked for NaN at a few frames.
var TAG_RIGS_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/tag_rigs.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/support/sample01_rig.js"));
var dir = Args[0];

var PAGE = "Scene_Root.MocapToRig";
function page() { return Application.ActiveSceneRoot.GetProperty("MocapToRig"); }
function enabled() {
    var b = buttonStates(PAGE);
    return Object.keys(b).filter(function (n) { return b[n]; }).join(",");
}
function lastDialog() { var d = FileDialogs(); return d[d.length - 1]; }
function findItem(items, name) {
    for (var i = 0; i < items.length; ++i) {
        if (items[i].name == name) return items[i];
        var inner = items[i].items ? findItem(items[i].items, name) : null;
        if (inner) return inner;
    }
    return null;
}

// The shared recording sits beside the checkout or beside the worktrees.
var SAMPLE = [ROOT_DIR + "/../shared/testdata/c3d/Eb015pi.c3d", ROOT_DIR + "/../../shared/testdata/c3d/Eb015pi.c3d"]
    .filter(function (f) { try { return ReadFile(f).length > 0; } catch (e) { return false; } })[0];
check("the shared Sample01 file is found", SAMPLE !== undefined, "no Eb015pi.c3d");

OpenScene(ROOT_DIR + "/examples/data/two_rigs.scene");
check("Hero tagged", tagSampleRig("Hero").length === 0, "tagging failed");
newBoxes();

RunMenuItem("Mocap to Rig");
check("the menu shows the wizard", panelsOf(PAGE).length == 1, JSON.stringify(Views()));
SetAsUser(PAGE + ".MocapFileType", 1);
var lines = layoutLines(PAGE);
check("the C3D steps are laid out", lines.indexOf("Group Step 2  :  Specify C3D File Location") >= 0 &&
      lines.indexOf("Group Step 3  :  Select C3D File Up Direction") >= 0 &&
      lines.indexOf("    Button Import C3D \"Import C3D\" cx=85") >= 0, lines.join(" | "));
check("no file yet: no Import, Refit or Save", enabled() == "PickMocapFile,PoseFileFB", enabled());

AnswerFileDialog(SAMPLE);
PressButton(PAGE, "PickMocapFile");
check("the C3D dialog", lastDialog().title == "Select C3D File" && lastDialog().filter == "Select C3D File (*.c3d)|*.c3d||",
      JSON.stringify(lastDialog()));
check("the chosen C3D file is the page's", page().GetValue("MocapFile") == SAMPLE, page().GetValue("MocapFile"));
check("a C3D file: Import C3D", enabled() == "PickMocapFile,PoseFileFB,Import C3D", enabled());

// Sample01 is recorded Z up: set so on the up-direction page and on the
// wizard's own up-direction step, which is what Import C3D reads.
var up = Application.ActiveSceneRoot.AddProperty("MocapPPG", "");
ShowPage(up.FullName);
SetAsUser(up.FullName + ".Dir", 0);
SetAsUser(up.FullName + ".Dir", 2);
check("Z up on MocapPPG", up.GetValue("Dir") === 2, up.GetValue("Dir"));
SetAsUser(PAGE + ".C3DUpDir", 2);

// The structure combo: the project's human structure.
var combo = findItem(PageLayout(PAGE).items, "StructureFit");
var choices = JSON.stringify(combo);
var structures = (combo && combo.uiItems) || [];
var index = -1;
for (var i = 0; i + 1 < structures.length; i += 2) if (structures[i] == "BvhHuman") index = structures[i + 1];
check("the human structure is offered", index >= 0, choices);
SetAsUser(PAGE + ".StructureFit", index);

var j = CommandJournal().length;
PressButton(PAGE, "Import C3D");
var run = CommandJournal().slice(j).filter(function (c) { return c.name == "ImportC3DFile"; });
check("Import C3D runs ImportC3DFile Z up with the structure", run.length == 1 && run[0].args[0] == SAMPLE &&
      run[0].args[1] == 2 && run[0].args[3] == "BvhHuman", JSON.stringify(run));
check("the data and the generated rig are in the scene", GetObject("C3DData") !== null && GetObject("C3DRig") !== null,
      "no C3DData or C3DRig");
check("a generated rig in pose mode: Refit and Save Pose Map", enabled() == "PickMocapFile,PoseFileFB,Import C3D,Refit,Save Pose Map",
      enabled());

// The rig placed on joint centres computed from the marker labels.
placeSample01Rig();

var POSE = dir + "/sample01.c3dpose";
AnswerFileDialog(POSE);
j = CommandJournal().length;
PressButton(PAGE, "Save Pose Map");
run = CommandJournal().slice(j).filter(function (c) { return c.name == "SaveC3DPoseMap"; });
check("Save Pose Map runs SaveC3DPoseMap through the save dialog", run.length == 1 && run[0].args[2] == POSE &&
      lastDialog().title == "Save C3D Fitted Pose File", JSON.stringify([run, lastDialog()]));
var saved = "";
try { saved = ReadFile(POSE); } catch (e) {}
check("the pose map is written", saved && saved.length > 0, "no pose map file");
check("fitted: Save Tavro File instead of Refit and Save Pose Map", enabled() == "PickMocapFile,PoseFileFB,Import C3D,Save Tavro File",
      enabled());
check("no warnings on the way", newBoxes().length == 0, JSON.stringify(MessageBoxes()));

// The C3D steps have no target step and no Apply button: the fitted rig is
// taken onto "Hero" by the "Retarget" command, as a user would run it next.
var def = GetObject("C3DData").GetProperty("c3ddef");
var last = Math.floor(def.GetValue("numFrames") / def.GetValue("frameIncrement") + 0.5) - 1;
check("C3DRig retargeted onto Hero", Retarget("C3DRig", "Hero", 0, last) === true, "Retarget failed");
check("the retarget is live on Hero", GetObject("Hero").GetProperty("NVTRetargetOp") !== null, "no live set-up");
var nan = 0;
[0, Math.floor(last / 3), Math.floor(2 * last / 3), last].forEach(function (f) {
    SetFrame(f);
    ["Hero.Hips", "Hero.Foot_L", "Hero.Foot_R", "Hero.Calf_L"].forEach(function (n) {
        GetObject(n).GetGlobal().pos.forEach(function (x) { if (!isFinite(x)) ++nan; });
    });
});
check("Hero posed without NaN at four frames", nan === 0, nan + " values");
SetFrame(0);
var a = GetObject("Hero.Hips").GetGlobal().pos;
SetFrame(last);
check("Hero moves with the recording", maxDiff(a, GetObject("Hero.Hips").GetGlobal().pos) > 0.1, JSON.stringify(a));
check("nothing on the way is still to be built", LogEntries().every(function (e) { return e.text.indexOf("is not built yet") < 0; }),
      "a temporary body ran");
