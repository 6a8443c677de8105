// The adjustment panel of the sample retarget: its layout tree as a table,
// changes made as the user re-posing the rig at the current frame by the
// expected amounts (hip, limb plane, semi-free chain), a 45-degree rotation
// offset set on a "RotateNode" panel, and events on a page whose live state
// is gone or damaged answered with a message.
var RIG_TO_RIG_LIBRARY = true;
var ROOT_DIR = Application.GetInstallationPath(3) + "/..";
eval(ReadFile(ROOT_DIR + "/examples/rig_to_rig.js"));
eval(ReadFile(ROOT_DIR + "/tests/scripts/pages/page_helpers.js"));

var PAGE = TARGET + ".RetargetAdjustPPG", FRAME = 40;
var SHORT_LAST = 50;  // the later retargets need no whole walk
function pos(node) { return GetObject(TARGET + "." + node).GetGlobal(FRAME).pos; }
function quat(node) { return GetObject(TARGET + "." + node).GetGlobal(FRAME).quat; }
function moved(node, before) { return sub(pos(node), before[node]); }
function poses(nodes) { var o = {}; nodes.forEach(function (n) { o[n] = pos(n); }); return o; }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
SetFrame(FRAME);
Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);
var adjust = GetObject(TARGET).GetProperty("RetargetAdjustPPG");
adjust.SetValue("InsertionFrame", 0);  // the layout puts the live start frame back
ShowPage(PAGE);

// ------------------------------------------------------------ layout
var HELP = "<FactoryPath>/Doc/<DocLangPref>/kvodocs.chm::/charanim_props_RetargetAdjust.htm";
function planeTab(s) {
    return ["Tab " + s,
            "  Group Position Offsets",
            "    Parameter " + s + "X \"X Offset\" cx=250",
            "    Parameter " + s + "Y \"Y Offset\" cx=250",
            "    Parameter " + s + "Z \"Z Offset\" cx=250",
            "  Group Chain Settings",
            "    Parameter " + s + "Foot \"Foot\"",
            "    Parameter " + s + "Roll \"Roll\" cx=250",
            "    Parameter " + s + "Stretch \"Stretch\" cx=250",
            "  Group Clamp Settings",
            "    Parameter " + s + "Clamp \"Clamp\"",
            "    Combo " + s + "Frame \"Clamp Target\" cx=248",
            "    Parameter " + s + "BlendBack \"Blend Back Time\" cx=250"];
}
var expected = [
    "Tab Global",
    "  Group Adjustment Files",
    "    Row",
    "      Button Save Preset \"Save Preset\"",
    "      Button Load Preset \"Load Preset\"",
    "  Group General Settings",
    "    Parameter InsertionFrame \"Start Frame\" cx=250",
    "    Parameter Speed \"Speed\" cx=250",
    "    Parameter Scale \"Scale\" cx=250",
    "    Parameter Stride \"Stride\" cx=250",
    "  Group Position Offsets",
    "    Parameter offsetFeet \"Offset Feet\"",
    "    Parameter hipX \"X Offset\" cx=250",
    "    Parameter hipY \"Y Offset\" cx=250",
    "    Parameter hipZ \"Z Offset\" cx=250",
    "  Group Rotations Offsets",
    "    Spacer cy=5",
    "    Row",
    "      Combo RotNodes \"Rotations\" cx=203",
    "      Button Edit \"Edit\" cx=40"]
    .concat(planeTab("lFoot"), planeTab("rFoot"), planeTab("lHand"), planeTab("rHand"), [
    "Tab Chest",
    "  Group Position Offsets",
    "    Parameter ChestoffsetChildren \"Offset End Effectors\"",
    "    Parameter ChestX \"X Offset\" cx=250",
    "    Parameter ChestY \"Y Offset\" cx=250",
    "    Parameter ChestZ \"Z Offset\" cx=250",
    "  Group Rotation Offsets",
    "    Parameter ChestRX \"RotX\" cx=250",
    "    Parameter ChestRY \"RotY\" cx=250",
    "    Parameter ChestRZ \"RotZ\" cx=250",
    "  Group Curve Settings",
    "    Parameter ChestAnchorTangentLength \"Anchor\" cx=250",
    "    Parameter ChestGoalTangentLength \"Top\" cx=250"]);
checkTable("the adjustment panel's layout", layoutLines(PAGE), expected);
var tree = PageLayout(PAGE);
check("the help page", tree.attributes.HelpFile == HELP, tree.attributes.HelpFile);
var global = tree.items[0].items;
var rotations = global[3].items[1].items[0].uiItems;
check("the Rotations combo lists the rotation nodes",
      same(rotations, ["Hips", 0, "Spine_01", 1, "Neck_01", 2, "Head", 3, "Foot_L", 4, "Toe_L", 5, "Foot_R", 6,
                       "Toe_R", 7, "Clavicle_L", 8, "Hand_L", 9, "Clavicle_R", 10, "Hand_R", 11]), JSON.stringify(rotations));
var clamp = tree.items[1].items[2].items[1].uiItems;
check("the Clamp Target combo starts with the global frame", clamp[0] == "Global Frame" && clamp[1] === 0 && clamp[2] == "Hips",
      JSON.stringify(clamp));
check("the start frame shows the live start", adjust.GetValue("InsertionFrame") == FIRST_FRAME, adjust.GetValue("InsertionFrame"));

// ------------------------------------------------------------ changes as the user
// Each row: the parameter set as the user, its value, and the moves of
// rig nodes at the current frame (null: only the size of the move is
// checked against the span).
var NODES = ["Hips", "Foot_L", "Foot_R", "Hand_L", "Hand_R", "Spine_04", "Head"];
var changes = [
    {param: "hipY", value: 10, moves: {Hips: [0, 10, 0], Foot_L: [0, 10, 0], Hand_L: [0, 10, 0], Head: [0, 10, 0]}},
    {param: "lFootY", value: 3, moves: {Foot_L: [0, 3, 0], Foot_R: [0, 0, 0], Hips: [0, 0, 0], Hand_L: [0, 0, 0]}},
    {param: "lHandX", value: 2, moves: {Hand_L: [2, 0, 0], Hand_R: [0, 0, 0], Hips: [0, 0, 0]}},
    // The chest moves along its spine curve; the hands below it follow as
    // long as "Offset End Effectors" is on, the feet and hips stay.
    {param: "ChestX", value: 5, moves: {Hand_L: [5, 0, 0], Hand_R: [5, 0, 0], Hips: [0, 0, 0], Foot_L: [0, 0, 0]},
     along: {node: "Spine_04", x: 5}},
];
changes.forEach(function (c) {
    var before = poses(NODES), ping = adjust.GetValue("Ping");
    SetAsUser(PAGE + "." + c.param, c.value);
    var worst = 0, detail = [];
    Object.keys(c.moves).forEach(function (n) {
        var d = maxDiff(moved(n, before), c.moves[n]);
        worst = Math.max(worst, d);
        detail.push(n + " " + moved(n, before).map(function (x) { return x.toFixed(4); }));
    });
    var along = true;
    if (c.along) {
        var m = moved(c.along.node, before);
        along = Math.abs(m[0] - c.along.x) < 0.05 && Math.abs(m[2]) < 1e-6;
        detail.push(c.along.node + " " + m.map(function (x) { return x.toFixed(4); }));
    }
    check(c.param + " = " + c.value + " re-poses the rig at the current frame", worst < 1e-6 && along &&
          adjust.GetValue("Ping") > ping, detail.join("; ") + "; ping " + ping + " -> " + adjust.GetValue("Ping"));
    SetAsUser(PAGE + "." + c.param, 0);
    check(c.param + " back to 0 puts the rig back", maxDiff([].concat.apply([], NODES.map(function (n) { return pos(n); })),
                                                   [].concat.apply([], NODES.map(function (n) { return before[n]; }))) < 1e-6);
});

// ------------------------------------------------------------ rotation offsets
// "Edit" on the combo's third node opens its "RotateNode" panel.
SetAsUser(PAGE + ".RotNodes", 2);
PressButton(PAGE, "Edit");
var ROT = TARGET + ".Neck_01.RotationOffsetPPG";
var rotPanel = panelsOf(ROT);
check("Edit opens the RotateNode panel of the chosen node", rotPanel.length == 1 && rotPanel[0].name == "RotateNode" &&
      rotPanel[0].left == 110 && rotPanel[0].top == 769 && rotPanel[0].width == 400 && rotPanel[0].height == 145,
      JSON.stringify(Views()));
checkTable("the rotation panel's layout", layoutLines(ROT), [
    "Group Neck_01",
    "  Parameter X \"RotX\"",
    "  Parameter Y \"RotY\"",
    "  Parameter Z \"RotZ\"",
    "  Parameter Reduce \"\""]);
var rotPage = GetObject(TARGET + ".Neck_01").GetProperty("RotationOffsetPPG");
check("a page that is not the first rotation node's is no cog", rotPage.GetValue("IsCog") === false);

var neck0 = quat("Neck_01"), head0 = GetObject(TARGET + ".Head").GetGlobal(FRAME), neckPos0 = pos("Neck_01");
SetAsUser(ROT + ".Z", 45);
var neck1 = quat("Neck_01"), head1 = GetObject(TARGET + ".Head").GetGlobal(FRAME), neckPos1 = pos("Neck_01");
check("a 45-degree offset turns the node by 45 degrees", Math.abs(turnDegrees(neck0, neck1) - 45) < 1e-6 &&
      maxDiff(neckPos0, neckPos1) < 1e-6, turnDegrees(neck0, neck1) + " degrees");
var rel0 = intoFrame(neck0, sub(head0.pos, neckPos0)), rel1 = intoFrame(neck1, sub(head1.pos, neckPos1));
check("its child turns with it", maxDiff(rel0, rel1) < 1e-6 && Math.abs(turnDegrees(qmul(qconj(neck0), head0.quat),
      qmul(qconj(neck1), head1.quat))) < 1e-4 && maxDiff(head0.pos, head1.pos) > 1,
      JSON.stringify(rel0) + " vs " + JSON.stringify(rel1));
SetAsUser(ROT + ".Z", 0);
check("the offset back at 0 puts the node back", turnDegrees(neck0, quat("Neck_01")) < 1e-6);

// A second Edit on the same node reuses its panel.
PressButton(PAGE, "Edit");
check("a second Edit reuses the panel", panelsOf(ROT).length == 1 && panelsOf(ROT)[0].state == 0, JSON.stringify(panelsOf(ROT)));

// The first rotation node's page is the cog; a plane span's "Reduce" is
// locked, any other node's is free.
SetAsUser(PAGE + ".RotNodes", 0);
PressButton(PAGE, "Edit");
check("the first rotation node's new page is the cog", GetObject(TARGET + ".Hips").GetProperty("RotationOffsetPPG").GetValue("IsCog") === true);
SetAsUser(PAGE + ".RotNodes", 4);
PressButton(PAGE, "Edit");
check("a plane span's Reduce is read-only", SetAsUser(TARGET + ".Foot_L.RotationOffsetPPG.Reduce", 0.5) === false &&
      SetAsUser(ROT + ".Reduce", 0.5) === true);
check("one panel per node", panelsOf(TARGET + ".Hips.RotationOffsetPPG").length == 1 &&
      panelsOf(TARGET + ".Foot_L.RotationOffsetPPG").length == 1 && panelsOf(ROT).length == 1, JSON.stringify(Views()));
SetAsUser(ROT + ".Reduce", 0);

// A new retarget points the open adjustment panel at the new page and
// minimizes the rotation panels.
ShowPage(PAGE);
RunMenuItem("Rig to Rig");
PressButton("Scene_Root.RigToRigPPG", "Adjust");
Retarget(SOURCE, TARGET, FIRST_FRAME, SHORT_LAST);
check("a new retarget keeps the adjustment panel on the new page", panelsOf(PAGE).length == 1 &&
      layoutLines(PAGE)[0] == "Tab Global", JSON.stringify(panelsOf(PAGE)));
check("and minimizes the rotation panels", Views().filter(function (v) {
    return v.attributes.targetcontent.indexOf("RotationOffsetPPG") >= 0 && v.state != 1; }).length == 0, JSON.stringify(Views()));

// A retarget onto the other rig leaves the panel alone: it shows the model
// it was opened for, and the set-up opens no panel of its own.
var viewsBefore = JSON.stringify(Views());
newBoxes();
Retarget(TARGET, SOURCE, FIRST_FRAME, SHORT_LAST);
check("a retarget onto another model opens no panel and says nothing", JSON.stringify(Views()) == viewsBefore &&
      newBoxes().length == 0, JSON.stringify(Views()));
RemoveTAVROOperators(SOURCE);

// ------------------------------------------------------------ no live state
// The motion cache deleted under the page: every event gives a message.
SetAsUser(PAGE + ".RotNodes", 3);
PressButton(PAGE, "Edit");
newBoxes();
DeleteObj(TARGET + ".NVTRetargetOp");
var headRotation = quat("Head");
check("a rotation offset without a live state is answered", SetAsUser(TARGET + ".Head.RotationOffsetPPG.X", 30) === true &&
      newBoxes().filter(function (t) { return t.indexOf("No live retarget on Hero") == 0; }).length == 1 &&
      turnDegrees(headRotation, quat("Head")) < 1e-9);
check("a change without a live state is answered", SetAsUser(PAGE + ".hipY", 10) === true &&
      newBoxes().filter(function (t) { return t.indexOf("No live retarget on Hero") == 0; }).length == 1);
ShowPage(PAGE);
check("opening the page without a live state gives a message and no tabs", layoutLines(PAGE).length == 0 &&
      newBoxes().length == 1);

// A damaged cache in a saved scene: the page opens with a message.
Retarget(SOURCE, TARGET, FIRST_FRAME, SHORT_LAST);
var file = Args[0] + "/damaged.scene";
SaveScene(file);
var scene = JSON.parse(ReadFile(file)), damaged = 0;
(function damage(o) {
    if (o && typeof o == "object") {
        if (o.name == "NVTRetargetOp" && o.blob) { o.blob = "EfPeOA=="; damaged++; }
        Object.keys(o).forEach(function (k) { damage(o[k]); });
    }
})(scene);
WriteFile(file, JSON.stringify(scene));
OpenScene(file);
newBoxes();
ShowPage(PAGE);
check("a damaged motion cache: the page gives a message", damaged == 1 && layoutLines(PAGE).length == 0 &&
      newBoxes().filter(function (t) { return t.indexOf("No live retarget on Hero") == 0; }).length == 1);
SetAsUser(PAGE + ".hipY", 10);
check("a change on it gives a message too", newBoxes().length == 1);
