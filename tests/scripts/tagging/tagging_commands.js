// Tagging a rig by commands against the "Mirror" structure: the torso and
// the left side assigned with "SetTagValue" (control and extraction nodes,
// a decomposition target), the right side filled by the partner rule, a
// refused apply, the apply and every record it stores read back, then
// "CleanTagsFromRig".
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

print("structure", SetStructureFile(rig, "Mirror"));
var page = rig.GetProperty("TagPPG");
var tags = page.Parameters.slice(4);
print("tags", tags.join(" "));
function values() {
    return tags.map(function (t) { return t + "=" + page.GetValue(t); }).join(" ");
}

// Tagging only the left arm: its partner fills, and the apply is refused.
print("set", SetTagValue(rig, "Hips", "Pelvis", 1), SetTagValue(rig, "lArm", "L_Arm", 1));
print("partner", page.GetValue("rArm"));
print("refused", ApplyTagsToRig(rig), MessageBoxes().pop().text);
print("refused tags", tagged("NVTTag").length, rig.GetProperty("NVTMap") === null);

var left = [["Spine", "Spine_A"], ["Chest", "Chest_A"], ["Neck", "Neck_A"], ["Head", "Head_A"],
            ["lShoulder", "L_Shoulder"], ["lForeArm", "L_ForeArm"], ["lHand", "L_Hand"], ["lThumb", "L_Thumb"],
            ["lUpLeg", "L_UpLeg"], ["lLeg", "L_Leg"], ["lFoot", "L_Foot"], ["lToe", "L_Toe"]];
var accepted = left.every(function (t) { return SetTagValue(rig, t[0], t[1], 1) === true; });
print("left side", accepted);
print("extraction", SetTagValue(rig, "lForeArm", "L_ForeArmRoll", 2));
print("target", SetTagValue(rig, "Mover", "Root_Mover", 1));
// Refusals leave the tag as it was, even where the rules emptied it.
print("missing node", SetTagValue(rig, "lLeg", "Nobody", 1), page.GetValue("lLeg"));
print("shared base node", SetTagValue(rig, "rThumb", "Pelvis", 1), page.GetValue("rThumb"),
      MessageBoxes().pop().text);
print("bad tag", SetTagValue(rig, "NoSuchTag", "Pelvis", 1), "bad mode", SetTagValue(rig, "Neck", "Neck_A", 3));
print("values", values());
print("dirty", page.GetValue("dirty"));

print("apply", ApplyTagsToRig(rig), "dirty", page.GetValue("dirty"));
function tagged(property) {
    return rig.FindChildren().filter(function (o) { return o.GetProperty(property) !== null; });
}
tagged("NVTTag").forEach(function (o) {
    var t = o.GetProperty("NVTTag");
    var pose = t.GetValue("tpose_transform").split(",");
    var g = o.GetGlobal().pos;
    var at = pose.length == 7 && pose.slice(4).every(function (v, i) { return Math.abs(v - g[i]) < 1e-9; });
    print("NVTTag", o.Name, t.GetValue("tagname"), "override=" + t.GetValue("override"),
          "align", [t.GetValue("alignx"), t.GetValue("aligny"), t.GetValue("alignz")].join(","),
          "roll", [t.GetValue("rollx"), t.GetValue("rolly"), t.GetValue("rollz")].join(","),
          "pose", at, "extract=" + t.GetValue("extractNode"));
});
tagged("NVTExtractionTag").forEach(function (o) {
    var t = o.GetProperty("NVTExtractionTag");
    print("NVTExtractionTag", o.Name, "align", [t.GetValue("alignx"), t.GetValue("aligny"), t.GetValue("alignz")].join(","),
          "roll", [t.GetValue("rollx"), t.GetValue("rolly"), t.GetValue("rollz")].join(","));
});
["NVTStructure", "NVTMap", "NVTGlue"].forEach(function (name) {
    var p = rig.GetProperty(name);
    print(name, p.Parameters.join(","), "Version", p.GetValue("Version"));
});

// Applying again rewrites the same records without duplicating a tag.
function count(name) {
    return rig.FindChildren().reduce(function (n, o) {
        return n + o.Properties.filter(function (p) { return p.Name.indexOf(name) == 0; }).length;
    }, 0);
}
print("again", ApplyTagsToRig(rig), count("NVTTag"), count("NVTExtractionTag"), count("NVTMap"), count("NVTGlue"));

print("clean", CleanTagsFromRig(rig));
print("after clean", tagged("NVTTag").length, tagged("NVTExtractionTag").length,
      rig.GetProperty("NVTMap"), rig.GetProperty("NVTGlue"), rig.GetProperty("NVTStructure") !== null);
print("cleaned values", tags.every(function (t) { return page.GetValue(t) === ""; }),
      page.GetValue("StructureFile"));

// The structure choice: the current name only rebuilds the layout, an
// unknown one keeps the tags and says so, an empty one leaves the combo alone.
print("same structure", SetStructureFile(rig, "Mirror"), page.Parameters.length - 4, page.GetValue("StructureTag"));
print("unknown structure", SetStructureFile(rig, "Nope"), page.GetValue("StructureFile"), page.Parameters.length - 4,
      MessageBoxes().pop().text);
var boxes = MessageBoxes().length;
print("empty structure", SetStructureFile(rig, ""), "[" + page.GetValue("StructureFile") + "]",
      MessageBoxes().length - boxes, JSON.stringify(PageLayout("Rig.TagPPG").items.map(function (g) {
          return [g.label, g.items.map(function (i) { return i.name; })];
      })));
