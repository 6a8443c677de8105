// Tagging the left arm of a rig against the project's "Human" structure
// fills the right arm's tags through the partner rule, down to the thumb.
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var nodes = {Rig: rig};
// name, parent, local position (a T-pose in centimetres)
function add(n) {
    nodes[n[0]] = nodes[n[1]].AddNull(n[0]);
    nodes[n[0]].SetLocal({pos: [n[2], n[3], n[4]]});
}
[["Pelvis", "Rig", 0, 100, 0], ["Spine_A", "Pelvis", 0, 8, 0], ["Chest_A", "Spine_A", 0, 22, 0]].forEach(add);
["L", "R"].forEach(function (s) {
    var x = s == "L" ? 1 : -1;
    [[s + "_Shoulder", "Chest_A", 3 * x, 16, 0], [s + "_Arm", s + "_Shoulder", 14 * x, 0, 0],
     [s + "_ForeArm", s + "_Arm", 28 * x, 0, 0], [s + "_Hand", s + "_ForeArm", 26 * x, 0, 0],
     [s + "_Thumb1", s + "_Hand", 2 * x, -1, 3]].forEach(add);
});

print("structure", SetStructureFile(rig, "Human"));
var page = rig.GetProperty("TagPPG");
var left = [["lShoulder", "L_Shoulder"], ["lArm", "L_Arm"], ["lForeArm", "L_ForeArm"], ["lHand", "L_Hand"],
            ["lHandThumb1", "L_Thumb1"]];
print("left arm", left.every(function (t) { return SetTagValue(rig, t[0], t[1], 1) === true; }));
print("right arm", ["rShoulder", "rArm", "rForeArm", "rHand", "rHandThumb1"].map(function (t) {
    return t + "=" + page.GetValue(t);
}).join(" "));
