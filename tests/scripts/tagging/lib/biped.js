// Small biped rigs for the "Mirror" structure, built the way artists build
// them, and the checks the tagging scripts share. A script reads this file
// with eval(ReadFile(Application.GetInstallationPath(2) + "/../lib/biped.js")).
//
// buildBiped(name, options) adds a model under the scene root and returns
// {model, nodes} (nodes by name, the model among them). Options:
//   variant      "plain" (default); "limbs": the right arm and leg built by
//                mirroring, their first joint scaled (-1, 1, 1) and the
//                joints below repeating the left side's offsets and rest
//                rotations; "whole" / "whole2": the whole rig mirrored on X,
//                the hips scaled (-1, 1, 1), or (-2, 2, 2) with every offset
//                below them halved. Every variant puts each joint at the
//                same world position.
//   restRotations  rest rotations on the arms and knees (default false).
//   legs         false: no legs (default true).
//   nested       the name of a model inside the rig model holding the
//                skeleton (the rig model then holds only that model).
// Joints: Pelvis - Spine_A - Spine_B - Chest_A - Neck_A - Head_A, and per
// side (L_, R_) Shoulder - Arm - ForeArm - Hand under Chest_A and UpLeg -
// Leg - Foot - Toe under Pelvis. Centimetres, Y up, facing +Z, the left side
// towards +X, arms straight out.
function buildBiped(name, options) {
    options = options || {};
    var variant = options.variant || "plain";
    var rig = Application.ActiveSceneRoot.AddModel(name);
    var nodes = {};
    nodes[name] = rig;
    var top = name;
    if (options.nested) {
        nodes[options.nested] = rig.AddModel(options.nested);
        top = options.nested;
    }
    var whole = variant == "whole" || variant == "whole2";
    var k = variant == "whole2" ? 0.5 : 1;
    function add(n, parent, pos, rot, scl) {
        var o = nodes[parent].AddNull(n), t = {pos: pos};
        if (rot && options.restRotations) t.rot = rot;
        if (scl) t.scl = scl;
        o.SetLocal(t);
        nodes[n] = o;
    }
    // Below mirrored hips a world position x is reached with the offset -x.
    function below(p) { return [(whole ? -1 : 1) * p[0] * k, p[1] * k, p[2] * k]; }
    add("Pelvis", top, [0, 100, 0], null, variant == "whole" ? [-1, 1, 1] : variant == "whole2" ? [-2, 2, 2] : null);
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
        if (options.legs === false) return;
        add(s + "_UpLeg", "Pelvis", below([9 * x, -5, 0]), null, firstScale);
        add(s + "_Leg", s + "_UpLeg", limb([0, -44, 0]), rot([10, 5, -8]));
        add(s + "_Foot", s + "_Leg", limb([0, -43, 0]));
        add(s + "_Toe", s + "_Foot", limb([0, -6, 13]));
    });
    return {model: rig, nodes: nodes};
}

// Structure node -> rig node.
var BIPED_TAGS = {Hips: "Pelvis", Spine: "Spine_A", Chest: "Chest_A", Neck: "Neck_A", Head: "Head_A"};
["l", "r"].forEach(function (t) {
    ["Shoulder", "Arm", "ForeArm", "Hand", "UpLeg", "Leg", "Foot", "Toe"].forEach(function (n) {
        BIPED_TAGS[t + n] = (t == "l" ? "L_" : "R_") + n;
    });
});

// Tags every joint the rig has at frame 0 against "Mirror" and applies;
// true when every command succeeded.
function tagBiped(rig) {
    SetFrame(0);
    var ok = SetStructureFile(rig.model, "Mirror") === true;
    Object.keys(BIPED_TAGS).forEach(function (t) {
        if (rig.nodes[BIPED_TAGS[t]]) ok = SetTagValue(rig.model, t, BIPED_TAGS[t], 1) === true && ok;
    });
    return ApplyTagsToRig(rig.model) === true && ok;
}

// Global positions of the rig's joints (not its models) now.
function jointPositions(rig) {
    var out = {};
    Object.keys(rig.nodes).forEach(function (n) {
        if (!rig.nodes[n].IsModel) out[n] = rig.nodes[n].GetGlobal().pos;
    });
    return out;
}

function distance(a, b) {
    return Math.sqrt(Math.pow(a[0] - b[0], 2) + Math.pow(a[1] - b[1], 2) + Math.pow(a[2] - b[2], 2));
}

// The joint of want farthest from its place in got: {name, distance}.
function farthestJoint(got, want) {
    var name = "", far = 0;
    Object.keys(want).forEach(function (n) {
        var d = distance(got[n], want[n]);
        if (d > far) { far = d; name = n; }
    });
    return {name: name, distance: far};
}

// Prints "ok: what" when every joint is within 1e-3 of its place, else
// "FAILED: what (joint off by d)".
function checkJoints(what, got, want) {
    var w = farthestJoint(got, want);
    print((w.distance < 1e-3 ? "ok: " : "FAILED: ") + what +
          (w.distance < 1e-3 ? "" : " (" + w.name + " off by " + w.distance.toFixed(3) + ")"));
}

// Keys the source rig's channel at frame 0 (its rest value) and at frame
// `frame` (the rest value plus degrees).
function poseAt(rig, node, channel, frame, degrees) {
    var path = rig.model.Name + "." + node + ".kine.local." + channel;
    var rest = rig.nodes[node].GetLocal().rot["xyz".indexOf(channel.charAt(3))];
    AddKey(path, 0, rest);
    AddKey(path, frame, rest + degrees);
}
