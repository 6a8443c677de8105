// Rigs edited or built unlike the plain biped, retargeted through "Retarget"
// from a posed source against the "Mirror" structure, each beside a plain
// rig retargeted from the same source:
// - a spine whose base joint was deleted after tagging: that spine gets no
//   operators and a warning names it; nothing above the rig's joints is
//   driven and the rest of the rig retargets;
// - a skeleton kept in a model nested inside the tagged model: the glue and
//   the retarget come out as for the plain rig;
// - a rig tagged without legs: its hips keep the source's height, with a
//   warning saying why.
eval(ReadFile(Application.GetInstallationPath(2) + "/../lib/biped.js"));
var POSED = 10;

var source = buildBiped("Source");
[["Pelvis", "roty", 30], ["Spine_A", "rotx", 20], ["Spine_B", "rotz", 10], ["Chest_A", "rotx", 15],
 ["R_Arm", "rotz", -50], ["L_UpLeg", "rotx", -30], ["L_Leg", "rotx", 50]].forEach(function (p) {
    poseAt(source, p[0], p[1], POSED, p[2]);
});
AddKey("Source.Pelvis.kine.local.posy", 0, 100);
AddKey("Source.Pelvis.kine.local.posy", POSED, 92);
print("source tagged", tagBiped(source));

var plain = buildBiped("Plain");
print("plain tagged", tagBiped(plain), "retarget", Retarget("Source", "Plain", 0, POSED));
SetFrame(POSED);
var plainPosed = jointPositions(plain);
function glueCounts(rig) {
    var glue = rig.model.GetProperty("NVTGlue");
    return "mocaps " + glue.GetValue("numMocaps") + " spines " + glue.GetValue("numSpines");
}
function only(positions, names) {
    var out = {};
    names.forEach(function (n) { out[n] = positions[n]; });
    return out;
}

// A deleted spine base: Chest_A now hangs directly from Spine_A.
var edited = buildBiped("Edited");
print("edited tagged", tagBiped(edited), glueCounts(edited));
edited.nodes.Spine_B.Delete();
delete edited.nodes.Spine_B;
print("edited retarget", Retarget("Source", "Edited", 0, POSED));
var spineParameters = edited.model.GetProperty("RetargetAdjustPPG").Parameters.filter(function (p) {
    return /_spine$/.test(p);
});
print("edited spine operators: " + spineParameters.length + " " + spineParameters.join(","));
[0, POSED].forEach(function (f) {
    SetFrame(f);
    var local = edited.model.GetLocal();
    print("edited model at frame " + f + ": pos " + local.pos.join(",") + " rot " + local.rot.join(","));
});
var legs = ["Pelvis", "L_UpLeg", "L_Leg", "L_Foot", "L_Toe", "R_UpLeg", "R_Leg", "R_Foot", "R_Toe"];
checkJoints("edited: hips and legs posed like the plain rig", only(jointPositions(edited), legs), only(plainPosed, legs));

// A skeleton in a nested model: Char > Skel > Pelvis, "Char" tagged.
var nested = buildBiped("Char", {nested: "Skel"});
print("nested tagged", tagBiped(nested), glueCounts(nested), "plain", glueCounts(plain));
print("nested retarget", Retarget("Source", "Char", 0, POSED));
SetFrame(POSED);
checkJoints("nested: posed like the plain rig", jointPositions(nested), plainPosed);

// No legs.
var legless = buildBiped("Legless", {legs: false});
print("legless tagged", tagBiped(legless));
print("legless retarget", Retarget("Source", "Legless", 0, POSED));
[0, POSED].forEach(function (f) {
    SetFrame(f);
    print("legless hips at frame " + f + ": " + legless.nodes.Pelvis.GetGlobal().pos[1].toFixed(3) + ", source " +
          source.nodes.Pelvis.GetGlobal().pos[1].toFixed(3));
});
