// The BVH road through the "Mocap to Rig" wizard, as a new user clicks it:
// the menu opens the page with the one tagged rig as target, the BVH file is
// chosen through the file dialog (once cancelled, once answered), Create
// builds the file's reference model and opens the tagging tool on it, Load
// takes the CMU tag template, the target is picked (cancelled, an untagged
// rig refused, a node of "Hero" taken), Apply runs "RetargetBVH", Adjust
// opens the adjustment panel and Plot keys the rig through the plot page. At
// every step the buttons the page enables are read from its layout; the
// refusals warn and leave the page as it was.
var BVH_TO_RIG_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/bvh_to_rig.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));
var dir = Args[0];

var PAGE = "Scene_Root.MocapToRig";
function page() { return Application.ActiveSceneRoot.GetProperty("MocapToRig"); }
function enabled() {
    var b = buttonStates(PAGE);
    return Object.keys(b).filter(function (n) { return b[n]; }).join(",");
}
function lastDialog() { var d = FileDialogs(); return d[d.length - 1]; }
function shown(name) { return Views().some(function (v) { return v.name == name && v.state == 0; }); }

// The first 60 frames of the CMU walk keep the run short.
var walk = ReadFile(CMU_WALK);
var lines = walk.split("\n");
var motionAt = lines.indexOf(lines.filter(function (l) { return l.indexOf("Frame Time") == 0; })[0]);
var SHORT_BVH = dir + "/walk60.bvh";
WriteFile(SHORT_BVH, lines.slice(0, motionAt - 1).concat(["Frames: 60"], lines.slice(motionAt, motionAt + 61)).join("\n") + "\n");

OpenScene(SAMPLE_SCENE);
if (tagSampleRig("Hero").length) throw new Error("tagging Hero failed");
newBoxes();

RunMenuItem("Mocap to Rig");
var panel = panelsOf(PAGE);
check("the menu shows the wizard in a panel", panel.length == 1 && panel[0].name == "MocapToRig" &&
      panel[0].left == 120 && panel[0].top == 100 && panel[0].width == 393 && panel[0].height == 395, JSON.stringify(Views()));
check("the one tagged rig is the target", page().GetValue("TargetModel") == "Hero", page().GetValue("TargetModel"));
checkTable("the BVH steps", layoutLines(PAGE), [
    "Group Step 1  :  Specify Source Mocap File Type", "  Spacer cy=8", "  Row", "    Combo MocapFileType \"FileTypes\"",
    "  Spacer cy=8",
    "Group Step 2  :  Specify BVH File Location", "  Spacer cy=8", "  Row", "    String MocapFile \"Mocap File\"",
    "    Button PickMocapFile \"...\" cx=30", "  Spacer cy=8",
    "Group Step 3  :  Load or Create Tag Template for your BVH file", "  Spacer cy=8", "  Row",
    "    String MocapMapFile \"Template File\"", "    Button Load \"Load\" cx=50", "    Button Create \"Create\" cx=50", "  Spacer cy=8",
    "Group Step 4  :  Target Model", "  Spacer cy=8", "  Row", "    String TargetModel \"Target Model\"",
    "    Button PickTargetRig \"Pick\" cx=50", "  Spacer cy=8",
    "Group Step 5  :  TAVRO Controls", "  Spacer cy=8", "  Row", "    Button Apply \"Apply\" cx=85", "    Button Adjust \"Adjust\" cx=85",
    "    Button Remove \"Remove\" cx=85", "    Button Plot \"Plot\" cx=85", "  Spacer cy=8"]);
check("no file yet: only the pickers", enabled() == "PickMocapFile,Load,PickTargetRig", enabled());

// Refusals before there is anything to retarget: the page keeps its values.
PressButton(PAGE, "PickMocapFile");  // the dialog queue is empty: cancelled
check("a cancelled BVH dialog changes nothing", page().GetValue("MocapFile") == "" &&
      lastDialog().title == "Select BVH File" && lastDialog().filter == "Select BVH File (*.bvh)|*.bvh||" &&
      lastDialog().initialDirectory == Application.GetInstallationPath(1), JSON.stringify(lastDialog()));
AnswerFileDialog(SHORT_BVH);
PressButton(PAGE, "PickMocapFile");
check("the chosen BVH file is the page's", page().GetValue("MocapFile") == SHORT_BVH, page().GetValue("MocapFile"));
check("a BVH file: Create too", enabled() == "PickMocapFile,Load,Create,PickTargetRig", enabled());
AnswerFileDialog("");
PressButton(PAGE, "PickMocapFile");
check("the next dialog starts in the file's folder", lastDialog().initialDirectory == dir + "/" &&
      page().GetValue("MocapFile") == SHORT_BVH, JSON.stringify(lastDialog()));

// Create: the reference model of the file, with the tagging tool on it.
PressButton(PAGE, "Create");
var ref = GetObject("BVH");
check("Create builds the BVH reference model", ref !== null && ref.GetProperty("NVTMocapRef") !== null, "no model");
check("and opens the tagging tool on it", ref !== null && ref.GetProperty("TagPPG") !== null, "no TagPPG");
ref.Delete();

// A template that is not there is refused; the CMU template is taken.
AnswerFileDialog(dir + "/no_such.tagt");
PressButton(PAGE, "Load");
check("a missing template warns and is not taken", same(newBoxes(), ["The template file \"" + dir + "/no_such.tagt\" does not exist."]) &&
      page().GetValue("MocapMapFile") == "", page().GetValue("MocapMapFile"));
AnswerFileDialog(CMU_MAP);
PressButton(PAGE, "Load");
check("the template dialog", lastDialog().title == "Select Template File" &&
      lastDialog().filter == "Select Tag Template (*.tagt)|*.tagt||", JSON.stringify(lastDialog()));
check("the template is the page's", page().GetValue("MocapMapFile") == CMU_MAP, page().GetValue("MocapMapFile"));
check("file, template and target: Apply", enabled() == "PickMocapFile,Load,Create,PickTargetRig,Apply", enabled());

// Picks: cancelled, an untagged rig, then a node of the tagged one.
PressButton(PAGE, "PickTargetRig");
check("a cancelled pick keeps the target", page().GetValue("TargetModel") == "Hero" && newBoxes().length == 0,
      page().GetValue("TargetModel"));
AnswerPick(GetObject("Walker.L_Knee"));
PressButton(PAGE, "PickTargetRig");
check("an untagged pick warns and keeps the target",
      same(newBoxes(), ["The target model must be tagged.\nThe Model you picked is not Tagged"]) &&
      page().GetValue("TargetModel") == "Hero", page().GetValue("TargetModel"));
SetAsUser(PAGE + ".TargetModel", "Nobody");
check("a typed name of no model: no Apply", enabled() == "PickMocapFile,Load,Create,PickTargetRig", enabled());
PressButton(PAGE, "Apply");  // disabled: nothing happens
AnswerPick(GetObject("Hero.Calf_L"));
PressButton(PAGE, "PickTargetRig");
check("a node of Hero picks Hero", page().GetValue("TargetModel") == "Hero" && enabled() == "PickMocapFile,Load,Create,PickTargetRig,Apply",
      page().GetValue("TargetModel") + " [" + enabled() + "]");

// Apply runs "RetargetBVH"; the live target enables Adjust, Remove and Plot.
var j = CommandJournal().length;
PressButton(PAGE, "Apply");
var run = CommandJournal().slice(j).filter(function (c) { return c.name == "RetargetBVH"; });
check("Apply runs RetargetBVH with the page's files", run.length == 1 && run[0].args[1] == SHORT_BVH && run[0].args[2] == CMU_MAP,
      JSON.stringify(CommandJournal().slice(j)));
check("Hero is live", GetObject("Hero").GetProperty("NVTRetargetOp") !== null, "no set-up");
check("a live target: Adjust, Remove and Plot",
      enabled() == "PickMocapFile,Load,Create,PickTargetRig,Apply,Adjust,Remove,Plot", enabled());
SetFrame(30);
var before = GetObject("Hero.Hips").GetGlobal().pos;
SetFrame(40);
check("the live rig moves with the recording", maxDiff(before, GetObject("Hero.Hips").GetGlobal().pos) > 0.1,
      JSON.stringify(before));

PressButton(PAGE, "Adjust");
check("Adjust opens the adjustment panel", panelsOf("Hero.RetargetAdjustPPG").length == 1 && shown("RetargetAdjust"),
      JSON.stringify(Views()));

AnswerInspect(true);
PressButton(PAGE, "Plot");
check("Plot keys the rig and removes the live set-up", GetObject("Hero").GetProperty("NVTRetargetOp") === null &&
      Keys("Hero.Hips.kine.local.posx").length > 1, Keys("Hero.Hips.kine.local.posx").length + " keys");
check("Plot closes the wizard and minimises the adjustment panel", !shown("MocapToRig") && !shown("RetargetAdjust"),
      JSON.stringify(Views()));

// The wizard again: the keyed rig has no live retarget.
RunMenuItem("Mocap to Rig");
check("after the plot: Apply again, no Adjust", enabled() == "PickMocapFile,Load,Create,PickTargetRig,Apply", enabled());
SetAsUser(PAGE + ".MocapMapFile", "");
check("an emptied template: no Apply", enabled() == "PickMocapFile,Load,Create,PickTargetRig" && PressButton(PAGE, "Apply") === false,
      enabled());
check("nothing on the way is still to be built", LogEntries().every(function (e) { return e.text.indexOf("is not built yet") < 0; }),
      "a temporary body ran");
