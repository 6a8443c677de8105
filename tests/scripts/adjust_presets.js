// Adjustment presets through the adjustment page: saved on one retarget and
// loaded onto a new retarget of the same rigs (every adjustment value and
// rotation offset back, the same poses); a preset of another structure and
// bad files refused with a message and nothing changed; a preset whose
// counts and operator indexes differ changes none of them; a save that
// cannot write its file says so.
var RIG_TO_RIG_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/rig_to_rig.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));

var PAGE = TARGET + ".RetargetAdjustPPG", DIR = Args[0];
function adjustPage() { return GetObject(TARGET).GetProperty("RetargetAdjustPPG"); }
// Every value of the adjustment page and of the rotation-offset pages, but
// "Ping", which only counts the changes, and "RotNodes", the item the
// "Rotations" combo shows (a preset keeps neither).
function state() {
    var out = {page: values(adjustPage()), rotations: {}};
    delete out.page.Ping;
    delete out.page.RotNodes;
    GetObject(TARGET).FindChildren().forEach(function (o) {
        var p = o.GetProperty("RotationOffsetPPG");
        if (p !== null) out.rotations[o.Name] = values(p);
    });
    return out;
}
function pose(frames) { return snapshot(frames); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
SetFrame(60);
Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);
var defaults = state();
ShowPage(PAGE);

// Adjustments made as the user, on every kind of parameter. (A clamp would
// pin the limb where it stood when it was switched on, so it is left out of
// the pose comparison.)
var ADJUSTED = {InsertionFrame: 5, Speed: 1.5, Stride: 1.25, offsetFeet: false, hipY: 4, lFootRoll: 20,
                lHandStretch: 1.2, rFootBlendBack: 6, ChestRX: 10, ChestoffsetChildren: false,
                ChestGoalTangentLength: 1.5};
Object.keys(ADJUSTED).forEach(function (k) { SetAsUser(PAGE + "." + k, ADJUSTED[k]); });
var OFFSETS = [{item: 0, node: "Hips", values: {Y: 10}}, {item: 2, node: "Neck_01", values: {Z: 30, Reduce: 0.25}},
               {item: 4, node: "Foot_L", values: {X: -15}}];
OFFSETS.forEach(function (o) {
    SetAsUser(PAGE + ".RotNodes", o.item);
    PressButton(PAGE, "Edit");
    Object.keys(o.values).forEach(function (k) { SetAsUser(TARGET + "." + o.node + ".RotationOffsetPPG." + k, o.values[k]); });
});
var adjusted = state(), adjustedPose = pose([30, 60, 90]);
check("the adjustments changed the pose", snapshotDifference(pose([30, 60, 90]), snapshot([30, 60, 90])) == 0 &&
      !same(adjusted.page, defaults.page));

// Save through the page's button and the file dialog.
var PRESET = DIR + "/walk.adj";
AnswerFileDialog(PRESET);
var j = CommandJournal().length;
PressButton(PAGE, "Save Preset");
var saveRun = CommandJournal().slice(j).filter(function (c) { return c.name == "SaveTAVROAdjustmentPresetFile"; });
var text = ReadFile(PRESET);
check("Save Preset writes the file through the command", saveRun.length == 1 && text !== null &&
      text.indexOf("<ADJUST_PPG_DATA>") > 0 && text.indexOf("<ROTATION_OFFSETS>") > 0 && text.indexOf("<HEADER>") > 0,
      JSON.stringify(saveRun));
var settings = ReadFile(Application.GetInstallationPath(1) + "/TAVRO.ini");
check("the preset folder is remembered", settings !== null && settings.indexOf(DIR + "/</ADJUSTMENT_PRESETS>") > 0, settings);

// A new retarget of the same rigs starts from the defaults; the preset
// loaded through the page gives back every value and the same poses.
Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);
check("a new retarget starts from the defaults", same(state(), defaults), JSON.stringify(state().rotations));
ShowPage(PAGE);
AnswerFileDialog(PRESET);
j = CommandJournal().length;
PressButton(PAGE, "Load Preset");
var loadRun = CommandJournal().slice(j).filter(function (c) { return c.name == "LoadTAVROAdjustmentPresetFile"; });
var loaded = state();
check("Load Preset runs the command", loadRun.length == 1, JSON.stringify(CommandJournal().slice(j)));
check("every adjustment value is back", same(loaded.page, adjusted.page), JSON.stringify(loaded.page));
check("every rotation offset is back", same(loaded.rotations, adjusted.rotations), JSON.stringify(loaded.rotations));
check("the loaded preset gives the same poses", snapshotDifference(adjustedPose, pose([30, 60, 90])) < 1e-6,
      "differs by " + snapshotDifference(adjustedPose, pose([30, 60, 90])));
check("the commands report success", SaveTAVROAdjustmentPresetFile(TARGET, DIR + "/again.adj") === true &&
      LoadTAVROAdjustmentPresetFile(TARGET, DIR + "/again.adj") === true && same(state(), loaded));

// A preset whose counts, names and operator indexes differ (saved on a rig
// built otherwise) moves only the adjustment values.
function edited(from, to) { return text.split(from).join(to); }
function put(name, body) { WriteFile(DIR + "/" + name, body); return DIR + "/" + name; }
var foreign = put("foreign_indexes.adj", edited(">4</hipY>", ">7</hipY>").replace(/(<Hips [^>]*>)0</, "$199<")
    .replace(/(<NumPlanes [^>]*>)4</, "$12<").replace(/(<obj0 [^>]*>)Foot_L</, "$1Foot_X<")
    .replace(/(<Spine_03 [^>]*>)1</, "$17<").replace(/(<Ping [^>]*>)\d+</, "$1999<"));
var before = values(adjustPage());
check("the edited preset loads", LoadTAVROAdjustmentPresetFile(TARGET, foreign) === true && adjustPage().GetValue("hipY") == 7);
var after = values(adjustPage()), touched = Object.keys(before).filter(function (k) { return before[k] !== after[k]; });
check("only the adjustment value changed, no count, name or index", same(touched, ["Ping", "hipY"]) &&
      after.Ping > before.Ping && after.Ping < 999, JSON.stringify(touched) + " ping " + after.Ping);
LoadTAVROAdjustmentPresetFile(TARGET, PRESET);

// Presets that must be refused: each leaves every value as it was.
var truncated = put("truncated.adj", text.substr(0, Math.floor(text.length / 2)));
var bad = [
    {what: "a missing file", path: DIR + "/missing.adj", says: "the file does not exist"},
    {what: "a file that is not XML", path: put("notxml.adj", "hipY 10\n"), says: "not a readable XML file"},
    {what: "a truncated file", path: truncated, says: "not a readable XML file"},
    {what: "an XML file of another kind", path: put("other.adj", "<?xml version=\"1.0\"?><ROOT><NODES/></ROOT>"),
     says: "not an adjustment preset"},
    {what: "another root", path: put("root.adj", "<?xml version=\"1.0\"?><TAVRO><ADJUST_PPG_DATA/></TAVRO>"),
     says: "not an adjustment preset"},
    {what: "a preset of another structure", says: "saved on a rig of another structure",
     path: put("structure.adj", edited("lFoot", "lHoof").replace(/(<Hips [^>]*>)0</, "$199<")
         .replace(/(<NumPlanes [^>]*>)4</, "$19<"))},
    {what: "a preset naming nodes the rig lacks", says: "rotation nodes that Hero lacks: Neck_99",
     path: put("nodes.adj", text.replace(/<Neck_01>([\s\S]*?)<\/Neck_01>/, "<Neck_99>$1</Neck_99>"))},
    {what: "a value of the wrong type", says: "the value of hipY is not valid",
     path: put("value.adj", edited(">4</hipY>", ">tall</hipY>"))},
    {what: "an offset of the wrong type", says: "the value of Neck_01 Z is not valid",
     path: put("offset.adj", text.replace(/(<Neck_01>[\s\S]*?<Z [^>]*>)30</, "$1thirty<"))},
];
var reference = state(), referencePose = pose([60]);
newBoxes();
bad.forEach(function (b) {
    var result = LoadTAVROAdjustmentPresetFile(TARGET, b.path);
    var boxes = newBoxes(), said = boxes.filter(function (t) { return t.indexOf("was not loaded: ") > 0 && t.indexOf(b.says) > 0; });
    check("refused: " + b.what, result === false && said.length == 1 && same(state(), reference) &&
          snapshotDifference(referencePose, pose([60])) == 0, result + " " + JSON.stringify(boxes));
});

// A save that cannot write its file.
newBoxes();
var unwritable = SaveTAVROAdjustmentPresetFile(TARGET, DIR + "/no/such/folder/walk.adj");
var told = newBoxes();
check("a save that cannot write says so", unwritable === false &&
      told.filter(function (t) { return t.indexOf("could not be written to") > 0; }).length == 1, JSON.stringify(told));
check("the preset commands on a model without a retarget", SaveTAVROAdjustmentPresetFile(SOURCE, DIR + "/x.adj") === false &&
      LoadTAVROAdjustmentPresetFile(SOURCE, PRESET) === false && ReadFile(DIR + "/x.adj") === null);
