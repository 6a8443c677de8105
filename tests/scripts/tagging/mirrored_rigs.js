// Rigs built by mirroring, retargeted through "Retarget" from a plain source
// rig against the "Mirror" structure. Each target must keep its rest pose at
// the rest frame and, at a posed frame, put every joint where a plain rig
// built without mirroring puts it:
// - a mirrored right arm and leg: the limb's first joint scaled (-1, 1, 1),
//   the joints below repeating the left side's offsets and rest rotations;
// - the whole rig mirrored on X: the hips scaled (-1, 1, 1), or (-2, 2, 2)
//   with every offset below them halved.
// Every rig has a two-joint spine between "Spine" and "Chest" and rest
// rotations on the arms and knees, so that no axis lines up by accident.
eval(ReadFile(Application.GetInstallationPath(2) + "/../lib/biped.js"));
var REST = 0, POSED = 10;

// The source: at rest at frame 0, posed at frame 10 with its hips turned and
// every limb bent.
var source = buildBiped("Source", {restRotations: true});
[["Pelvis", "roty", 30], ["Spine_A", "rotx", 20], ["Spine_B", "rotz", 10], ["L_Arm", "roty", 30],
 ["R_Arm", "rotz", -50], ["R_ForeArm", "roty", -40], ["L_UpLeg", "rotz", 15], ["R_UpLeg", "rotx", -40],
 ["R_Leg", "rotx", 60]].forEach(function (p) { poseAt(source, p[0], p[1], POSED, p[2]); });
print("source tagged", tagBiped(source));

var plain = buildBiped("Plain", {restRotations: true});
SetFrame(REST);
var plainRest = jointPositions(plain);
print("plain tagged", tagBiped(plain), "retarget", Retarget("Source", "Plain", REST, POSED));
SetFrame(REST);
checkJoints("plain rig: keeps its rest pose", jointPositions(plain), plainRest);
SetFrame(POSED);
var plainPosed = jointPositions(plain);
var moved = farthestJoint(plainPosed, plainRest);
print("plain rig: the posed frame moves " + moved.name + " by more than 20: " + (moved.distance > 20));

[["mirrored right arm and leg", "limbs"], ["whole rig mirrored, hips scaled (-1, 1, 1)", "whole"],
 ["whole rig mirrored, hips scaled (-2, 2, 2)", "whole2"]].forEach(function (c, i) {
    var rig = buildBiped("Target" + i, {variant: c[1], restRotations: true});
    SetFrame(REST);
    var rest = jointPositions(rig);
    checkJoints(c[0] + ": built like the plain rig", rest, plainRest);
    print(c[0] + ": tagged", tagBiped(rig), "retarget", Retarget("Source", rig.model.Name, REST, POSED));
    SetFrame(REST);
    checkJoints(c[0] + ": keeps its rest pose", jointPositions(rig), rest);
    SetFrame(POSED);
    checkJoints(c[0] + ": posed like the plain rig", jointPositions(rig), plainPosed);
});
