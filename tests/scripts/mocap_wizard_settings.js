// What the wizard keeps in the settings file comes back: the file type, the
// fitted structure and the dialog folders it writes are in the user folder's
// TAVRO.ini and seed the next new page; values a damaged file holds fall
// back to the defaults. Also the C3D steps of the page, an out-of-date page
// replaced, and the up-direction page "MocapPPG".
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));
var dir = Args[0];
var PAGE = "Scene_Root.MocapToRig";
var INI = Application.GetInstallationPath(1) + "/TAVRO.ini";
function page() { return Application.ActiveSceneRoot.GetProperty("MocapToRig"); }
function lastDialog() { var d = FileDialogs(); return d[d.length - 1]; }
function setting(section, key) {
    var m = new RegExp("<" + section + ">[\\s\\S]*?<" + key + ">([^<]*)</" + key + ">").exec(ReadFile(INI));
    return m ? m[1] : null;
}
// A new page: the old one deleted, the menu again.
function freshPage() {
    if (page() !== null) DeleteObj(PAGE);
    RunMenuItem("Mocap to Rig");
    return page();
}

var p = freshPage();
check("a first page: BVH, structure 0, the settings' defaults", p.GetValue("MocapFileType") === 0 &&
      p.GetValue("StructureFit") === 0 && p.GetValue("C3DUpDir") === 2 && p.GetValue("C3DSymmetry") === true &&
      p.GetValue("SampleRate") === 120, JSON.stringify(values(page())));

// The C3D steps.
SetAsUser(PAGE + ".MocapFileType", 1);
checkTable("the C3D steps", layoutLines(PAGE), [
    "Group Step 1  :  Specify Source Mocap File Type", "  Spacer cy=8", "  Row", "    Combo MocapFileType \"FileTypes\"",
    "  Spacer cy=8",
    "Group Step 2  :  Specify C3D File Location", "  Spacer cy=8", "  Row", "    String MocapFile \"Mocap File\"",
    "    Button PickMocapFile \"...\" cx=50", "  Spacer cy=8",
    "Group Step 3  :  Select C3D File Up Direction", "  Row", "    Radio C3DUpDir \" \"",
    "Group Step 4  :  Specify a Pose Map file or select a Structure Type", "  Combo StructureFit \"Structure\"", "  Row",
    "    String C3DPoseFile \"Pose Map\" cx=216", "    Button PoseFileFB \"...\" cx=30", "  Spacer cy=8",
    "Group Step 5  :  Fit ESR Rig and save Pose Map, or save Tavro file", "  Parameter C3DSymmetry \"Enable Symmetry\"",
    "  Spacer cy=15", "  Row", "    Button Import C3D \"Import C3D\" cx=85", "    Button Refit \"Refit\" cx=85",
    "    Button Save Pose Map \"Save Pose Map\" cx=85", "    Button Save Tavro File \"Save Tavro File\" cx=85"]);
var b = buttonStates(PAGE);
check("no C3D file and no rig: only the pickers", b.PickMocapFile && b.PoseFileFB && !b["Import C3D"] && !b.Refit &&
      !b["Save Pose Map"] && !b["Save Tavro File"], JSON.stringify(b));
var C3D = "/some/capture/walk.c3d";
AnswerFileDialog(C3D);
PressButton(PAGE, "PickMocapFile");
check("the C3D dialog", lastDialog().title == "Select C3D File" && lastDialog().filter == "Select C3D File (*.c3d)|*.c3d||" &&
      p.GetValue("MocapFile") == C3D, JSON.stringify(lastDialog()));
SetAsUser(PAGE + ".StructureFit", 1);
var BVH_DIR = dir + "/captures/";
SetAsUser(PAGE + ".MocapFileType", 0);
SetValue(PAGE + ".MocapFile", "");
AnswerFileDialog(BVH_DIR + "walk.bvh");
PressButton(PAGE, "PickMocapFile");
AnswerFileDialog(dir + "/templates/cmu.tagt");
PressButton(PAGE, "Load");  // a missing template: refused, its folder not kept
newBoxes();

check("the settings file holds what the page chose", setting("DATA", "MOCAP_FILE_TYPE") == "0" &&
      setting("STRUCTURES", "STRUCTURE_FIT") == "1" && setting("FILEPATHS", "BVH_FILES") == BVH_DIR &&
      setting("FILEPATHS", "C3D_FILES") == "/some/capture/", ReadFile(INI));
SetAsUser(PAGE + ".MocapFileType", 1);

// A new page takes them as its defaults.
p = freshPage();
check("a new page: the last file type and structure", p.GetValue("MocapFileType") === 1 && p.GetValue("StructureFit") === 1 &&
      p.GetValue("MocapFile") === "", JSON.stringify(values(page())));
PressButton(PAGE, "PickMocapFile");
check("the C3D dialog starts in the last C3D folder", lastDialog().initialDirectory == "/some/capture/", JSON.stringify(lastDialog()));
SetAsUser(PAGE + ".MocapFileType", 0);
PressButton(PAGE, "PickMocapFile");
check("the BVH dialog starts in the last BVH folder", lastDialog().initialDirectory == BVH_DIR, JSON.stringify(lastDialog()));

// Damaged values fall back to the defaults.
var damaged = [["letters", "abc"], ["a number with a tail", "1x"], ["too large", "99999999999"], ["out of range", "2001"],
               ["negative", "-1"], ["empty", ""]];
damaged.forEach(function (d) {
    WriteFile(INI, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT><DATA><MOCAP_FILE_TYPE>" + d[1] +
              "</MOCAP_FILE_TYPE></DATA><STRUCTURES><STRUCTURE_FIT>" + d[1] + "</STRUCTURE_FIT><STRUCTURE_TAG>" + d[1] +
              "</STRUCTURE_TAG></STRUCTURES></ROOT>\n");
    p = freshPage();
    check("a damaged setting (" + d[0] + ") gives the defaults", p.GetValue("MocapFileType") === 0 &&
          p.GetValue("StructureFit") === 0 && p.GetValue("StructureTag") === 0, JSON.stringify(values(page())));
});
WriteFile(INI, "not xml at all");
p = freshPage();
check("an unreadable settings file gives the defaults", p.GetValue("MocapFileType") === 0 && p.GetValue("StructureFit") === 0,
      JSON.stringify(values(page())));
WriteFile(INI, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT></ROOT>\n");

// An out-of-date page (no "C3DSymmetry") is replaced by a new one.
DeleteObj(PAGE);
var old = Application.ActiveSceneRoot.AddProperty("CustomProperty", "MocapToRig");
RunMenuItem("Mocap to Rig");
check("an out-of-date page is replaced", page() !== null && page().GetValue("C3DSymmetry") === true, JSON.stringify(values(page())));

// The up-direction page.
var up = Application.ActiveSceneRoot.AddProperty("MocapPPG", "");
ShowPage(up.FullName);
checkTable("the up-direction page", layoutLines(up.FullName), ["Group Mocap Up Direction", "  Radio Dir \" \""]);
check("Z up at first", up.GetValue("Dir") === 2, up.GetValue("Dir"));
check("its help page", PageLayout(up.FullName).attributes.HelpFile ==
      "<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_UpDirectionintheC3DData.htm",
      JSON.stringify(PageLayout(up.FullName).attributes));
newBoxes();
var journal = CommandJournal().length, logged = LogEntries().length;
SetAsUser(up.FullName + ".Dir", 1);
check("changing Dir does nothing else", up.GetValue("Dir") === 1 && CommandJournal().length == journal &&
      LogEntries().length == logged && newBoxes().length == 0, JSON.stringify([CommandJournal().slice(journal), LogEntries().slice(logged)]));
