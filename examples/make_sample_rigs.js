// Builds the sample scene of the rig-to-rig job and saves it:
//
//   ./build/kvohost --user-path DIR examples/make_sample_rigs.js [SCENE]
//
// SCENE defaults to examples/data/two_rigs.scene beside this script (found
// through the project's data folder, installation path 3).
//
// Two biped rigs built differently on purpose, so that nothing lines up by
// accident between them:
// - "Walker": the source. Nulls whose rest frames are all world-aligned,
//   three spine joints, hips directly under the model, no extra nulls.
//   Frame 0 is its T-pose; frames 1 to 216 are a procedural walk of six
//   cycles (legs solved so that a planted foot does not move at all).
// - "Hero": the target, 20% taller with shorter arms, standing 150 cm to the
//   side (+X). Every joint's rest frame points its X axis down the bone, the
//   hips hang under a ground null "Root", four spine joints, a twist null
//   inside each thigh chain and a roll null beside each hand. Not animated.
//
// Units: centimetres, Y up, both characters face +Z with their left side
// towards +X, as the biped structure expects.
var D2R = Math.PI / 180, R2D = 180 / Math.PI;

// ---- 3x3 rotation matrices, row vectors (row i = image of axis i) ----
function rotX(a) { var c = Math.cos(a), s = Math.sin(a); return [[1, 0, 0], [0, c, s], [0, -s, c]]; }
function rotY(a) { var c = Math.cos(a), s = Math.sin(a); return [[c, 0, -s], [0, 1, 0], [s, 0, c]]; }
function rotZ(a) { var c = Math.cos(a), s = Math.sin(a); return [[c, s, 0], [-s, c, 0], [0, 0, 1]]; }
var IDENTITY = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
function mul(a, b) {
    var r = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
    for (var i = 0; i < 3; i++) for (var j = 0; j < 3; j++) for (var k = 0; k < 3; k++) r[i][j] += a[i][k] * b[k][j];
    return r;
}
function transpose(m) { return [[m[0][0], m[1][0], m[2][0]], [m[0][1], m[1][1], m[2][1]], [m[0][2], m[1][2], m[2][2]]]; }
function xform(v, m) {
    return [v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0], v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1],
            v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2]];
}
function add(a, b) { return [a[0] + b[0], a[1] + b[1], a[2] + b[2]]; }
function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function scale(a, s) { return [a[0] * s, a[1] * s, a[2] * s]; }
function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function len(a) { return Math.sqrt(dot(a, a)); }
function unit(a) { return scale(a, 1 / len(a)); }
// The rows x, y (made perpendicular to x) and x × y: a right-handed frame.
function frame(x, y) {
    x = unit(x);
    y = unit(sub(y, scale(x, dot(x, y))));
    return [x, y, cross(x, y)];
}
// The rotation that turns axis a onto d and axis b onto h (b ⟂ a, h ⟂ d).
function aimRotation(a, b, d, h) { return mul(transpose(frame(a, b)), frame(d, h)); }
// XYZ Euler angles (X applied first) in degrees of a rotation matrix.
function euler(m) {
    var y = Math.asin(Math.max(-1, Math.min(1, -m[0][2])));
    return [Math.atan2(m[1][2], m[2][2]) * R2D, y * R2D, Math.atan2(m[0][1], m[0][0]) * R2D];
}

// ---- rig building ----
// joints: [name, parent name, global rest position, global rest rotation].
// Locals are derived from the globals so that the rest pose is exact.
function buildRig(modelName, joints) {
    var model = Application.ActiveSceneRoot.AddModel(modelName);
    var made = {}, rest = {};
    made[modelName] = model;
    rest[modelName] = {pos: [0, 0, 0], rot: IDENTITY};
    joints.forEach(function (j) {
        var parent = rest[j[1]];
        var inv = transpose(parent.rot);
        var node = made[j[1]].AddNull(j[0]);
        node.SetLocal({pos: xform(sub(j[2], parent.pos), inv), rot: euler(mul(j[3], inv))});
        made[j[0]] = node;
        rest[j[0]] = {pos: j[2], rot: j[3]};
    });
    return {model: model, nodes: made, rest: rest};
}

// The source: world-aligned rest frames.
var W = {pelvis: 98, hipSide: 9, hipDrop: 6, thigh: 42, shin: 42, toe: [0, -6, 13],
         chest: 127, shoulder: [3, 16, 0], upperArm: 28, foreArm: 26};
function walkerJoints() {
    var j = [["Pelvis", "Walker", [0, W.pelvis, 0], IDENTITY],
             ["Spine1", "Pelvis", [0, W.pelvis + 8, 0], IDENTITY],
             ["Spine2", "Spine1", [0, W.pelvis + 18, 0], IDENTITY],
             ["Spine3", "Spine2", [0, W.chest, 0], IDENTITY],
             ["Neck", "Spine3", [0, W.chest + 20, 0], IDENTITY],
             ["Head", "Neck", [0, W.chest + 30, 0], IDENTITY],
             ["HeadEnd", "Head", [0, W.chest + 48, 0], IDENTITY]];
    [["L", 1], ["R", -1]].forEach(function (s) {
        var p = s[0] + "_", x = s[1];
        var hip = [x * W.hipSide, W.pelvis - W.hipDrop, 0];
        var knee = sub(hip, [0, W.thigh, 0]), ankle = sub(knee, [0, W.shin, 0]), toe = add(ankle, W.toe);
        var clav = [x * W.shoulder[0], W.chest + W.shoulder[1], 0];
        var arm = add(clav, [x * 13, 0, 0]), fore = add(arm, [x * W.upperArm, 0, 0]);
        var hand = add(fore, [x * W.foreArm, 0, 0]);
        j.push([p + "Thigh", "Pelvis", hip, IDENTITY], [p + "Knee", p + "Thigh", knee, IDENTITY],
               [p + "Ankle", p + "Knee", ankle, IDENTITY], [p + "Toes", p + "Ankle", toe, IDENTITY],
               [p + "ToeEnd", p + "Toes", add(toe, [0, 0, 7]), IDENTITY],
               [p + "Clavicle", "Spine3", clav, IDENTITY], [p + "UpperArm", p + "Clavicle", arm, IDENTITY],
               [p + "Forearm", p + "UpperArm", fore, IDENTITY], [p + "Hand", p + "Forearm", hand, IDENTITY],
               [p + "Fingers", p + "Hand", add(hand, [x * 10, 0, 0]), IDENTITY]);
    });
    return j;
}

// The target: 20% taller in legs and torso, arms shorter than the source's,
// every rest frame aimed down its bone.
// Its leg is 1.2 times the source's, split differently between thigh and
// shin.
var H = {x: 150, k: 1.2, thigh: 52.5, shin: 48.3, upperArm: 25, foreArm: 23, hand: 8};
function heroJoints() {
    var k = H.k, list = [];
    function at(p) { return [H.x + p[0], p[1], p[2]]; }
    var pelvis = at([0, W.pelvis * k, 0]);
    var spine = [add(pelvis, [0, 8 * k, 0])];
    for (var i = 1; i <= 3; i++) spine.push(add(spine[0], [0, i * (W.chest - W.pelvis - 8) * k / 3, 0]));
    var chest = spine[3], neck = add(chest, [0, 20 * k, 0]), head = add(neck, [0, 10 * k, 0]);
    var headEnd = add(head, [0, 18 * k, 0]);
    var fwd = [0, 0, 1], up = [0, 1, 0];
    function aim(from, to, hint) { return frame(sub(to, from), hint); }
    list.push(["Root", "Hero", at([0, 0, 0]), IDENTITY],
              ["Hips", "Root", pelvis, aim(pelvis, spine[0], fwd)]);
    var names = ["Spine_01", "Spine_02", "Spine_03", "Spine_04"], parent = "Hips";
    for (i = 0; i < 4; i++) {
        list.push([names[i], parent, spine[i], aim(spine[i], i < 3 ? spine[i + 1] : neck, fwd)]);
        parent = names[i];
    }
    list.push(["Neck_01", "Spine_04", neck, aim(neck, head, fwd)], ["Head", "Neck_01", head, aim(head, headEnd, fwd)],
              ["Head_End", "Head", headEnd, aim(head, headEnd, fwd)]);
    [["L", 1], ["R", -1]].forEach(function (s) {
        var n = "_" + s[0], x = s[1];
        var hip = add(pelvis, [x * W.hipSide * k, -W.hipDrop * k, 0]);
        var knee = sub(hip, [0, H.thigh, 0]), ankle = sub(knee, [0, H.shin, 0]);
        var twist = scale(add(hip, knee), 0.5), toe = add(ankle, scale(W.toe, k)), toeEnd = add(toe, [0, 0, 8 * k]);
        var legRot = aim(hip, knee, fwd), footRot = aim(ankle, toe, up);
        var clav = add(chest, [x * W.shoulder[0] * k, W.shoulder[1] * k, 0]);
        var arm = add(clav, [x * 12 * k, 0, 0]), fore = add(arm, [x * H.upperArm, 0, 0]);
        var hand = add(fore, [x * H.foreArm, 0, 0]), handEnd = add(hand, [x * H.hand, 0, 0]);
        var armHint = x > 0 ? fwd : up, armRot = aim(clav, arm, armHint);
        list.push(["Thigh" + n, "Hips", hip, legRot], ["ThighTwist" + n, "Thigh" + n, twist, legRot],
                  ["Calf" + n, "ThighTwist" + n, knee, legRot], ["Foot" + n, "Calf" + n, ankle, footRot],
                  ["Toe" + n, "Foot" + n, toe, aim(toe, toeEnd, up)], ["Toe_End" + n, "Toe" + n, toeEnd, aim(toe, toeEnd, up)],
                  ["Clavicle" + n, "Spine_04", clav, armRot], ["UpperArm" + n, "Clavicle" + n, arm, armRot],
                  ["ForeArm" + n, "UpperArm" + n, fore, armRot],
                  ["ForeArmRoll" + n, "ForeArm" + n, add(fore, scale(sub(hand, fore), 0.8)), armRot],
                  ["Hand" + n, "ForeArm" + n, hand, armRot], ["Hand_End" + n, "Hand" + n, handEnd, armRot]);
    });
    return list;
}

// ---- the walk ----
// One cycle is CYCLE frames; a foot is planted for STANCE of it and swings
// for the rest, each step STEP centimetres long. The pelvis travels at a
// constant speed, bobs (highest over a planted foot), sways towards the
// planted foot and turns with the swinging leg; the spine turns against it.
var CYCLE = 36, STANCE = 0.6, STEP = 45, LIFT = 11, FIRST = 1, LAST = 6 * CYCLE;
// The pelvis and the legs are keyed at every frame, so that a planted foot
// stays exactly where it is; the spine and the arms, every other frame (the
// curves' smooth interpolation fills the frames between), which keeps the
// scene file small.
function keyStep(joint) { return /^(Pelvis|[LR]_(Thigh|Knee|Ankle))$/.test(joint) ? 1 : 2; }
var SPEED = 2 * STEP / CYCLE;
function walkPose(t) {
    var phase = t / CYCLE;
    var pl = phase - Math.floor(phase);
    var pelvis = [2 * Math.sin(2 * Math.PI * (pl - 0.05)), 91.5 + 1.5 * Math.cos(4 * Math.PI * (pl - 0.3)), SPEED * t];
    var yaw = -4 * D2R * Math.cos(2 * Math.PI * pl);
    var pose = {Pelvis: {pos: pelvis, rot: rotY(yaw)}};
    var spineTurn = rotY(-0.5 * yaw);
    pose.Spine1 = {rot: mul(spineTurn, pose.Pelvis.rot)};
    pose.Spine2 = {rot: mul(spineTurn, pose.Spine1.rot)};
    pose.Spine3 = {rot: mul(spineTurn, pose.Spine2.rot)};
    [["L", 1, 0], ["R", -1, 0.5]].forEach(function (s) {
        var p = s[0] + "_", x = s[1];
        // The foot: planted at its stance point, or on its way to the next.
        var u = phase + s[2], n = Math.floor(u), f = u - n;
        var plant = SPEED * CYCLE * (n - s[2] + 0.3);
        var ankle = [x * W.hipSide, 8, plant], pitch = 0;
        if (f >= STANCE) {
            var q = (f - STANCE) / (1 - STANCE);
            ankle[2] = plant + 2 * STEP * (0.5 - 0.5 * Math.cos(Math.PI * q));
            ankle[1] += LIFT * Math.sin(Math.PI * q);
            pitch = 22 * D2R * Math.sin(Math.PI * q) * (1 - 2 * q);
        }
        // Two-bone leg: the knee bends forward, in the plane of hip, ankle
        // and the walking direction.
        var hip = add(pelvis, xform([x * W.hipSide, -W.hipDrop, 0], pose.Pelvis.rot));
        var d = sub(ankle, hip), dist = Math.min(len(d), 0.999 * (W.thigh + W.shin));
        var along = unit(d), side = unit(sub([0, 0, 1], scale(along, along[2])));
        var c = (W.thigh * W.thigh + dist * dist - W.shin * W.shin) / (2 * W.thigh * dist);
        var knee = add(hip, scale(add(scale(along, c), scale(side, Math.sqrt(1 - c * c))), W.thigh));
        var hinge = cross(side, along);
        pose[p + "Thigh"] = {rot: aimRotation([0, -1, 0], [1, 0, 0], sub(knee, hip), hinge)};
        pose[p + "Knee"] = {rot: aimRotation([0, -1, 0], [1, 0, 0], sub(ankle, knee), hinge)};
        pose[p + "Ankle"] = {rot: rotX(pitch)};
        // The arm swings against the leg of its side, the elbow bent forward.
        var swingA = (x > 0 ? -1 : 1) * 18 * D2R * Math.cos(2 * Math.PI * pl) + 3 * D2R;
        var elbow = (24 + 0.4 * swingA * R2D) * D2R, out = 8 * D2R;
        var upper = [x * Math.sin(out), -Math.cos(out) * Math.cos(swingA), Math.cos(out) * Math.sin(swingA)];
        var lower = [x * Math.sin(out), -Math.cos(out) * Math.cos(swingA + elbow), Math.cos(out) * Math.sin(swingA + elbow)];
        var armHinge = unit(cross(lower, upper));
        pose[p + "UpperArm"] = {rot: aimRotation([x, 0, 0], [0, x, 0], upper, armHinge)};
        pose[p + "Forearm"] = {rot: aimRotation([x, 0, 0], [0, x, 0], lower, armHinge)};
    });
    return pose;
}

// Local channels of the walk at frame t for the animated joints of the
// Walker (their rest frames are world-aligned, so locals are relative
// rotations to the parent).
var PARENTS = {Pelvis: null, Spine1: "Pelvis", Spine2: "Spine1", Spine3: "Spine2",
               L_Thigh: "Pelvis", L_Knee: "L_Thigh", L_Ankle: "L_Knee", R_Thigh: "Pelvis", R_Knee: "R_Thigh",
               R_Ankle: "R_Knee", L_UpperArm: "Spine3", L_Forearm: "L_UpperArm", R_UpperArm: "Spine3",
               R_Forearm: "R_UpperArm"};
function walkChannels(t) {
    var pose = walkPose(t), out = {};
    Object.keys(PARENTS).forEach(function (name) {
        var parent = PARENTS[name];
        var local = parent ? mul(pose[name].rot, transpose(pose[parent].rot)) : pose[name].rot;
        var e = euler(local);
        out[name + ".rotx"] = e[0];
        out[name + ".roty"] = e[1];
        out[name + ".rotz"] = e[2];
    });
    out["Pelvis.posx"] = pose.Pelvis.pos[0];
    out["Pelvis.posy"] = pose.Pelvis.pos[1];
    out["Pelvis.posz"] = pose.Pelvis.pos[2];
    return out;
}

function animateWalker(rig) {
    var frames = [];
    for (var t = FIRST; t <= LAST; t++) frames.push({t: t, ch: walkChannels(t)});
    Object.keys(frames[0].ch).forEach(function (key) {
        var name = key.split(".")[0], param = key.split(".")[1];
        var restValue = rig.nodes[name].GetLocal()[param.substr(0, 3)][{x: 0, y: 1, z: 2}[param.charAt(3)]];
        // Channels the walk never moves are left without keys.
        var moves = frames.some(function (f) { return Math.abs(f.ch[key] - restValue) > 1e-6; });
        if (!moves) return;
        var path = "Walker." + name + ".kine.local." + param;
        AddKey(path, 0, restValue);
        frames.forEach(function (f) {
            if ((f.t - FIRST) % keyStep(name) == 0 || f.t == LAST) AddKey(path, f.t, Math.round(f.ch[key] * 1e4) / 1e4);
        });
    });
}

var scenePath = Args.length > 0 ? Args[0]
                                : Application.GetInstallationPath(3) + "/../examples/data/two_rigs.scene";
NewScene();
var walker = buildRig("Walker", walkerJoints());
buildRig("Hero", heroJoints());
animateWalker(walker);
SetValue("PlayControl.In", FIRST);
SetValue("PlayControl.Out", LAST);
SetFrame(0);
SaveScene(scenePath);
print("saved " + scenePath);
