// The tagging tool page on a rig: "Tag Rig" shows it with the structure's
// nodes in order, values typed and picked as the user go through the
// tagging rules, "Apply1" does what "ApplyTagsToRig" does, "Clean2" what
// "CleanTagsFromRig" does, and another structure in the combo replaces the
// tags.
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var nodes = {Rig: rig};
// name, parent, local position (a T-pose in centimetres)
[["Pelvis", "Rig", 0, 100, 0], ["Spine_A", "Pelvis", 0, 8, 0], ["Chest_A", "Spine_A", 0, 22, 0],
 ["Neck_A", "Chest_A", 0, 22, 0], ["Head_A", "Neck_A", 0, 10, 0], ["Root_Mover", "Rig", 0, 0, 0]
].forEach(function (n) { add(n); });
["L", "R"].forEach(function (s) {
    var x = s == "L" ? 1 : -1;
    [[s + "_Shoulder", "Chest_A", 3 * x, 16, 0], [s + "_Arm", s + "_Shoulder", 14 * x, 0, 0],
     [s + "_ForeArm", s + "_Arm", 28 * x, 0, 0], [s + "_ForeArmRoll", s + "_ForeArm", 14 * x, 0, 0],
     [s + "_Hand", s + "_ForeArm", 26 * x, 0, 0], [s + "_Thumb", s + "_Hand", 2 * x, -1, 3],
     [s + "_UpLeg", "Pelvis", 9 * x, -5, 0], [s + "_Leg", s + "_UpLeg", 0, -44, 0],
     [s + "_Foot", s + "_Leg", 0, -43, 0], [s + "_Toe", s + "_Foot", 0, -6, 13]
    ].forEach(function (n) { add(n); });
});
function add(n) {
    nodes[n[0]] = nodes[n[1]].AddNull(n[0]);
    nodes[n[0]].SetLocal({pos: [n[2], n[3], n[4]]});
}


function button(name) {
    var found = null;
    (function walk(items) {
        items.forEach(function (it) {
            if (it.type == "Button" && it.name == name) found = it;
            if (it.items) walk(it.items);
        });
    })(PageLayout("Rig.TagPPG").items);
    return found;
}
function disabled(name) { return button(name).attributes.ButtonDisable === true; }

SelectObj(rig);
print("menu", RunMenuItem("Tag Rig"));
var inspect = Inspects().pop();
print("inspect", inspect.object, inspect.title, inspect.mode);
var page = rig.GetProperty("TagPPG");
print("shown", page.GetValue("StructureFile"), page.GetValue("StructureTag"), page.GetValue("dirty"));

var layout = PageLayout("Rig.TagPPG");
print("help", layout.attributes.HelpFile);
layout.items.forEach(function (tab) {
    print("tab", tab.label, tab.items.map(function (g) { return "[" + g.label + "]"; }).join(" "));
});
print("combo", layout.items[0].items[0].items[0].items[0].uiItems.join(","));
// Each tag row: pick button, value field, select button.
var rows = [];
(function walk(items) {
    items.forEach(function (it) {
        if (it.type == "Row" && it.items.length == 3 && it.items[2].name == "Select_" + it.items[0].name) {
            rows.push(it.items[0].name);
            if (it.items[1].type != "String" || it.items[1].name != it.items[0].name) print("bad row", it.items[0].name);
        }
        if (it.items) walk(it.items);
    });
})(layout.items);
var tags = page.Parameters.slice(4);
print("rows", rows.join(" "));
print("rows follow the tags", rows.join(" ") == tags.join(" "));
print("apply disabled", disabled("Apply1"), disabled("Apply2"), "select disabled", disabled("Select_Hips"));

// Typed as the user: each value goes through the rules, partners included.
[["Hips", "Pelvis"], ["Spine", "Spine_A"], ["Chest", "Chest_A"], ["Neck", "Neck_A"], ["Head", "Head_A"],
 ["lShoulder", "L_Shoulder"], ["lArm", "L_Arm"], ["lForeArm", "L_ForeArm"], ["lHand", "L_Hand"],
 ["lUpLeg", "L_UpLeg"], ["lLeg", "L_Leg"], ["lFoot", "L_Foot"], ["lToe", "L_Toe"], ["Mover", "Root_Mover"]
].forEach(function (t) { SetAsUser("Rig.TagPPG." + t[0], t[1]); });
print("typed", page.GetValue("rArm"), page.GetValue("rToe"), "dirty", page.GetValue("dirty"));
print("apply enabled", !disabled("Apply1"), !disabled("Apply2"), "select enabled", !disabled("Select_Hips"));
SetAsUser("Rig.TagPPG.lForeArm", "L_ForeArm|L_ForeArmRoll");
print("extraction typed", page.GetValue("lForeArm"), page.GetValue("rForeArm"));
SetAsUser("Rig.TagPPG.rShoulder", "Pelvis");
print("typed refusal", MessageBoxes().pop().text, "kept", page.GetValue("rShoulder"));
SetAsUser("Rig.TagPPG.rShoulder", "R_Shoulder");
SetAsUser("Rig.TagPPG.rThumb", "Nobody");
print("missing node emptied", "[" + page.GetValue("rThumb") + "]", LogEntries().pop().text);

// A pick answered by the queue fills the tag (and its partner); a
// cancelled pick puts the previous value back.
AnswerPick("Rig.L_Thumb");
PressButton("Rig.TagPPG", "lThumb");
print("picked", page.GetValue("lThumb"), page.GetValue("rThumb"));
var pick = CommandJournal().filter(function (c) { return c.name == "PickObject"; }).pop();
print("pick prompts", pick.args.join(" / "));
AnswerPick(null);
PressButton("Rig.TagPPG", "lHand");
print("cancelled pick", page.GetValue("lHand"));

PressButton("Rig.TagPPG", "Select_lHand");
print("selected", Application.Selection.map(function (o) { return o.FullName; }).join(","));

// "Apply1" as the user writes what the command writes.
function records() {
    return rig.FindChildren().map(function (o) {
        return o.Properties.filter(function (p) { return p.Name.indexOf("NVT") == 0; }).map(function (p) {
            return o.Name + "." + p.Name + "(" + p.Parameters.map(function (n) {
                var v = p.GetValue(n);
                return n == "tpose_transform" || typeof v == "object" ? n : n + "=" + v;
            }).join(",") + ")";
        }).join(" ");
    }).filter(function (s) { return s.length > 0; }).join("\n");
}
print("apply button", PressButton("Rig.TagPPG", "Apply1"), "dirty", page.GetValue("dirty"),
      "disabled again", disabled("Apply1"));
var byButton = records();
print("tagged nodes", rig.FindChildren().filter(function (o) { return o.GetProperty("NVTTag") !== null; }).length);
print("command", ApplyTagsToRig(rig), "same records", records() == byButton);
print("disabled press", PressButton("Rig.TagPPG", "Apply1"));

// Closing the page with edits pending applies them.
SetAsUser("Rig.TagPPG.lThumb", "");
ClosePage("Rig.TagPPG");
print("closed", page.GetValue("dirty"), rig.FindChild("L_Thumb").GetProperty("NVTTag"));

ShowPage("Rig.TagPPG");
PressButton("Rig.TagPPG", "Clean2");
print("cleaned", rig.GetProperty("NVTMap"), rig.GetProperty("NVTGlue"),
      tags.every(function (t) { return page.GetValue(t) === ""; }));

SetAsUser("Rig.TagPPG.StructureTag", 1);
print("other structure", page.GetValue("StructureFile"), page.Parameters.length - 4, page.Parameters[4]);
