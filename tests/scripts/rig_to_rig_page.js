// The rig-to-rig job from its page, as the animator clicks it: the "Rig to
// Rig" menu opens the page in a panel, the picks are answered through the
// pick queue with every warning the page gives, the buttons follow the
// scene at each step, Apply runs "Retarget", Adjust opens the adjustment
// panel, Remove takes away the set-up and its panel, Plot hands over to the
// plot page; buttons pressed after the set-up went elsewhere give a message.
var RIG_TO_RIG_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/rig_to_rig.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));

var PAGE = "Scene_Root.RigToRigPPG";
var UNTAGGED = "The Model you picked is not Tagged";
var DIFFERENT = "Source and Destination models must be different.";

function pair() { var p = Application.ActiveSceneRoot.GetProperty("RigToRigPPG"); return [p.GetValue("SourceModel"), p.GetValue("TargetModel")]; }
function enabled() {
    var b = buttonStates(PAGE);
    return ["Apply", "Adjust", "Remove", "Plot"].filter(function (n) { return b[n]; }).join(",");
}
function journalSince(n) { return CommandJournal().slice(n).map(function (c) { return c.name; }); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
Application.ActiveSceneRoot.AddModel("Prop").AddNull("Box");  // an untagged model
SetValue("PlayControl.In", 1);
SetValue("PlayControl.Out", 120);
newBoxes();

RunMenuItem("Rig to Rig");
var panel = panelsOf(PAGE);
check("the menu shows the page in a panel", panel.length == 1 && panel[0].name == "RigToRigPPG" &&
      panel[0].left == 110 && panel[0].top == 70 && panel[0].width == 400 && panel[0].height == 200,
      JSON.stringify(Views()));
check("the two tagged rigs fill the page", same(pair(), [SOURCE, TARGET]), pair());
var page = Application.ActiveSceneRoot.GetProperty("RigToRigPPG");
check("the frame range comes from the timeline", page.GetValue("StartFrame") == 1 && page.GetValue("EndFrame") == 120,
      page.GetValue("StartFrame") + " to " + page.GetValue("EndFrame"));
checkTable("the page's layout", layoutLines(PAGE), [
    "Group Model Rigs",
    "  Row",
    "    String SourceModel \"Source\" cx=190",
    "    Button PickSourceRig \"Pick\" cx=33",
    "  Row",
    "    String TargetModel \"Target\" cx=190",
    "    Button PickTargetRig \"Pick\" cx=33",
    "Group Range Settings",
    "  Parameter StartFrame \"Start\" cx=190",
    "  Parameter EndFrame \"End\" cx=190",
    "Spacer cy=15",
    "Row",
    "  Button Apply \"Apply\" cx=85",
    "  Button Adjust \"Adjust\" cx=85",
    "  Button Remove \"Remove\" cx=85",
    "  Button Plot \"Plot\" cx=85"]);
check("a tagged pair without a live retarget: only Apply", enabled() == "Apply", enabled());

// Picks: each row gives the answer in the queue, the warnings shown and the
// pair the page holds afterwards.
var picks = [
    {what: "a cancelled source pick", button: "PickSourceRig", answer: null, boxes: [], pair: [SOURCE, TARGET]},
    {what: "an untagged source", button: "PickSourceRig", answer: "Prop.Box",
     boxes: ["Both Source and Destination models must be tagged.\n" + UNTAGGED], pair: [SOURCE, TARGET]},
    {what: "the target as source", button: "PickSourceRig", answer: TARGET, boxes: [DIFFERENT], pair: [SOURCE, TARGET]},
    {what: "a node of the source as target", button: "PickTargetRig", answer: "Walker.L_Knee", boxes: [DIFFERENT],
     pair: [SOURCE, TARGET]},
    {what: "an untagged target", button: "PickTargetRig", answer: "Prop",
     boxes: ["Both Source and Destination models must be tagged.\n" + UNTAGGED], pair: [SOURCE, TARGET]},
    {what: "a node of the other rig as source", button: "PickSourceRig", answer: "Hero.Calf_L", boxes: [DIFFERENT],
     pair: [SOURCE, TARGET]},
];
picks.forEach(function (p) {
    AnswerPick(p.answer === null ? null : GetObject(p.answer));
    PressButton(PAGE, p.button);
    var boxes = newBoxes();
    check("pick: " + p.what, same(boxes, p.boxes) && same(pair(), p.pair) && enabled() == "Apply",
          JSON.stringify(boxes) + " " + pair() + " [" + enabled() + "]");
});

// Typed names: an untagged or equal name warns and Apply goes off; a pick
// of a rig node stands for its model and puts Apply back.
SetAsUser(PAGE + ".TargetModel", "Prop");
var typed = newBoxes();
check("typing an untagged target warns and disables Apply",
      same(typed, ["Both Source and Destination models must be tagged."]) && enabled() == "", JSON.stringify(typed) + " [" + enabled() + "]");
AnswerPick(GetObject("Hero.Calf_L"));
PressButton(PAGE, "PickTargetRig");
check("picking a rig node takes its model", same(pair(), [SOURCE, TARGET]) && enabled() == "Apply" && newBoxes().length == 0,
      pair() + " [" + enabled() + "]");
SetAsUser(PAGE + ".TargetModel", SOURCE);
typed = newBoxes();
check("typing the source's name as target warns", same(typed, [DIFFERENT]) && enabled() == "", JSON.stringify(typed));
SetAsUser(PAGE + ".TargetModel", TARGET);
check("typing the target back enables Apply", enabled() == "Apply" && newBoxes().length == 0, enabled());

// Apply runs "Retarget" over the page's range.
SetAsUser(PAGE + ".EndFrame", 100);
var j = CommandJournal().length;
PressButton(PAGE, "Apply");
var run = CommandJournal().slice(j).filter(function (c) { return c.name == "Retarget"; });
check("Apply runs Retarget with the pair and the range", run.length == 1 && same(run[0].args.slice(2), [1, 100]),
      JSON.stringify(CommandJournal().slice(j)));
check("the target is live", GetObject(TARGET).GetProperty("NVTRetargetOp") !== null &&
      GetObject(TARGET).GetProperty("RetargetAdjustPPG") !== null);
check("a live target: Adjust, Remove and Plot", enabled() == "Adjust,Remove,Plot", enabled());
check("a disabled Apply does nothing", PressButton(PAGE, "Apply") === false && journalSince(j).filter(function (n) { return n == "Retarget"; }).length == 1);

PressButton(PAGE, "Adjust");
var adjust = panelsOf(TARGET + ".RetargetAdjustPPG");
check("Adjust opens the adjustment panel", adjust.length == 1 && adjust[0].name == "RetargetAdjust" &&
      adjust[0].left == 110 && adjust[0].top == 419 && adjust[0].width == 400 && adjust[0].height == 370 &&
      adjust[0].state == 0, JSON.stringify(Views()));
check("the panel shows the tabs of the live state", layoutLines(TARGET + ".RetargetAdjustPPG")[0] == "Tab Global",
      layoutLines(TARGET + ".RetargetAdjustPPG")[0]);

// An open rotation panel of the target goes with Remove too.
SetAsUser(TARGET + ".RetargetAdjustPPG.RotNodes", 3);
PressButton(TARGET + ".RetargetAdjustPPG", "Edit");
check("Edit opens a rotation panel", panelsOf(TARGET + ".Head.RotationOffsetPPG").length == 1, JSON.stringify(Views()));

j = CommandJournal().length;
PressButton(PAGE, "Remove");
check("Remove runs RemoveTAVROOperators", journalSince(j).indexOf("RemoveTAVROOperators") >= 0, journalSince(j));
check("Remove takes the set-up away", GetObject(TARGET).GetProperty("NVTRetargetOp") === null &&
      GetObject(TARGET).GetProperty("RetargetAdjustPPG") === null && GetObject(TARGET + ".Head").GetProperty("RotationOffsetPPG") === null);
check("Remove closes the adjustment and rotation panels", panelsOf(TARGET + ".RetargetAdjustPPG").length == 0 &&
      panelsOf(TARGET + ".Head.RotationOffsetPPG").length == 0 && panelsOf(PAGE).length == 1, JSON.stringify(Views()));
check("after Remove: only Apply", enabled() == "Apply", enabled());

// Plot minimizes the adjustment panel, hands the target to the plot page
// and closes the rig-to-rig page (the plot dialog is cancelled here).
PressButton(PAGE, "Apply");
PressButton(PAGE, "Adjust");
AnswerInspect(false);
j = CommandJournal().length;
PressButton(PAGE, "Plot");
var inspected = CommandJournal().slice(j).filter(function (c) { return c.name == "InspectObj"; });
check("Plot opens the plot page of the target", inspected.length == 1 && inspected[0].args[0] == TARGET + ".PlotRetargetPPG",
      JSON.stringify(CommandJournal().slice(j)));
check("Plot minimizes the adjustment panel", panelsOf(TARGET + ".RetargetAdjustPPG").length == 1 &&
      panelsOf(TARGET + ".RetargetAdjustPPG")[0].state == 1, JSON.stringify(Views()));
check("Plot closes the rig-to-rig page", panelsOf(PAGE).length == 0, JSON.stringify(Views()));

// The page opened again while the set-up is removed behind its back: the
// buttons still enabled answer with a message.
RunMenuItem("Rig to Rig");
check("the page opens again on the live pair", enabled() == "Adjust,Remove,Plot", enabled());
RemoveTAVROOperators(TARGET);
newBoxes();
PressButton(PAGE, "Adjust");
PressButton(PAGE, "Remove");
var late = newBoxes();
check("Adjust and Remove on a removed set-up give a message",
      same(late, ["Select a model with retargetted motion.", "Select a model with retargetted motion."]) && enabled() == "Apply",
      JSON.stringify(late) + " [" + enabled() + "]");

// The removal commands need nothing that is still to be built.
RemoveAllTavroPropsAndOps(TARGET);
CleanTagsFromRig(SOURCE);
var pending = LogEntries().filter(function (e) { return e.text.indexOf("is not built yet") >= 0; });
check("nothing on the way is still to be built", pending.length == 0, JSON.stringify(pending));
