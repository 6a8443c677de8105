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
var REST = 0, POSED = 10;

// variant: "plain", "limbs", "whole" or "whole2".
function buildRig(name, variant, withRestRotations) {
    var rig = Application.ActiveSceneRoot.AddModel(name);
    var nodes = {};
    nodes[name] = rig;
    var whole = variant == "whole" || variant == "whole2";
    var k = variant == "whole2" ? 0.5 : 1;
    function add(n, parent, pos, rot, scl) {
        var o = nodes[parent].AddNull(n), t = {pos: pos};
        if (rot && withRestRotations) t.rot = rot;
        if (scl) t.scl = scl;
        o.SetLocal(t);
        nodes[n] = o;
    }
    // Below mirrored hips a world position x is reached with the offset -x.
    function below(p) { return [(whole ? -1 : 1) * p[0] * k, p[1] * k, p[2] * k]; }
    add("Pelvis", name, [0, 100, 0], null,
        variant == "whole" ? [-1, 1, 1] : variant == "whole2" ? [-2, 2, 2] : null);
    add("Spine_A", "Pelvis", below([0, 8, 0]));
    add("Spine_B", "Spine_A", below([0, 11, 0]));
    add("Chest_A", "Spine_B", below([0, 11, 0]));
    add("Neck_A", "Chest_A", below([0, 22, 0]));
    add("Head_A", "Neck_A", below([0, 10, 0]));
    ["L", "R"].forEach(function (s) {
        var x = s == "L" ? 1 : -1;
        var mirroredLimb = variant == "limbs" && s == "R";
        // A limb below a mirrored first joint repeats the left side's offsets.
        function limb(p) { return below([(mirroredLimb ? -1 : 1) * p[0], p[1], p[2]]); }
        // The left side's rest rotations seen in the frame each joint's
        // offsets are given in: mirroring on X turns the Y and Z angles over.
        var m = mirroredLimb ? 1 : whole ? -x : x;
        function rot(r) { return [r[0], m * r[1], m * r[2]]; }
        var firstScale = mirroredLimb ? [-1, 1, 1] : null;
        add(s + "_Shoulder", "Chest_A", below([3 * x, 16, 0]), null, firstScale);
        add(s + "_Arm", s + "_Shoulder", limb([14 * x, 0, 0]), rot([20, 10, 15]));
        add(s + "_ForeArm", s + "_Arm", limb([28 * x, 0, 0]));
        add(s + "_Hand", s + "_ForeArm", limb([26 * x, 0, 0]));
        add(s + "_UpLeg", "Pelvis", below([9 * x, -5, 0]), null, firstScale);
        add(s + "_Leg", s + "_UpLeg", limb([0, -44, 0]), rot([10, 5, -8]));
        add(s + "_Foot", s + "_Leg", limb([0, -43, 0]));
        add(s + "_Toe", s + "_Foot", limb([0, -6, 13]));
    });
    return {model: rig, nodes: nodes};
}

var TAGS = {Hips: "Pelvis", Spine: "Spine_A", Chest: "Chest_A", Neck: "Neck_A", Head: "Head_A"};
["l", "r"].forEach(function (t) {
    ["Shoulder", "Arm", "ForeArm", "Hand", "UpLeg", "Leg", "Foot", "Toe"].forEach(function (n) {
        TAGS[t + n] = (t == "l" ? "L_" : "R_") + n;
    });
});
function tagRig(rig) {
    SetFrame(REST);
    var ok = SetStructureFile(rig.model, "Mirror") === true;
    Object.keys(TAGS).forEach(function (t) { ok = SetTagValue(rig.model, t, TAGS[t], 1) === true && ok; });
    return ApplyTagsToRig(rig.model) === true && ok;
}
function positions(rig) {
    var out = {};
    Object.keys(rig.nodes).forEach(function (n) { if (n != rig.model.Name) out[n] = rig.nodes[n].GetGlobal().pos; });
    return out;
}
// The joint farthest from where it should be, as "name distance".
function worst(got, want) {
    var name = "", far = 0;
    Object.keys(want).forEach(function (n) {
        var a = got[n], b = want[n];
        var d = Math.sqrt(Math.pow(a[0] - b[0], 2) + Math.pow(a[1] - b[1], 2) + Math.pow(a[2] - b[2], 2));
        if (d > far) { far = d; name = n; }
    });
    return {name: name, distance: far};
}
function check(what, w) {
    print((w.distance < 1e-3 ? "ok: " : "FAILED: ") + what +
          (w.distance < 1e-3 ? "" : " (" + w.name + " off by " + w.distance.toFixed(3) + ")"));
}

// The source: a plain rig at rest at frame 0 and posed at frame 10, with
// its hips turned and every limb bent.
var source = buildRig("Source", "plain", true);
function pose(node, channel, degrees) {
    var path = "Source." + node + ".kine.local." + channel;
    var rest = source.nodes[node].GetLocal().rot["xyz".indexOf(channel.charAt(3))];
    AddKey(path, REST, rest);
    AddKey(path, POSED, rest + degrees);
}
pose("Pelvis", "roty", 30); pose("Spine_A", "rotx", 20); pose("Spine_B", "rotz", 10);
pose("L_Arm", "roty", 30); pose("R_Arm", "rotz", -50); pose("R_ForeArm", "roty", -40);
pose("L_UpLeg", "rotz", 15); pose("R_UpLeg", "rotx", -40); pose("R_Leg", "rotx", 60);
print("source tagged", tagRig(source));

var plain = buildRig("Plain", "plain", true);
SetFrame(REST);
var plainRest = positions(plain);
print("plain tagged", tagRig(plain), "retarget", Retarget("Source", "Plain", REST, POSED));
SetFrame(REST);
check("plain rig: keeps its rest pose", worst(positions(plain), plainRest));
SetFrame(POSED);
var plainPosed = positions(plain);
var moved = worst(plainPosed, plainRest);
print("plain rig: the posed frame moves " + moved.name + " by more than 20: " + (moved.distance > 20));

[["mirrored right arm and leg", "limbs"], ["whole rig mirrored, hips scaled (-1, 1, 1)", "whole"],
 ["whole rig mirrored, hips scaled (-2, 2, 2)", "whole2"]].forEach(function (c, i) {
    var rig = buildRig("Target" + i, c[1], true);
    SetFrame(REST);
    var rest = positions(rig);
    check(c[0] + ": built like the plain rig", worst(rest, plainRest));
    print(c[0] + ": tagged", tagRig(rig), "retarget", Retarget("Source", rig.model.Name, REST, POSED));
    SetFrame(REST);
    check(c[0] + ": keeps its rest pose", worst(positions(rig), rest));
    SetFrame(POSED);
    check(c[0] + ": posed like the plain rig", worst(positions(rig), plainPosed));
});
