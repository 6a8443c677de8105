// A reduced plot keys the positions of a limb's glued span (the foot) and of
// its child (the toe) at every frame where that foot stands still: where
// the span, or its child, moved less than 0.001 of the limb's length on two
// axes or more since the frame before, both frames are contact frames
// (the later of the two records decides the later frame). With "Key at
// Interval Spacing" at a size beyond the range, the feet's position keys are
// exactly the first and last frames and those contact frames.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function distance(a, b) { return norm(sub(a, b)); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (n) {
    var failed = tagSampleRig(n);
    if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
});
// The limbs' lengths along their tagged joints, in the pose they were tagged in.
var LEGS = {Left: ["Thigh_L", "Calf_L", "Foot_L", "Toe_L"], Right: ["Thigh_R", "Calf_R", "Foot_R", "Toe_R"]};
var limit = {};
Object.keys(LEGS).forEach(function (side) {
    var p = LEGS[side].map(function (n) { return GetObject(TARGET + "." + n).GetGlobal(0).pos; });
    limit[side] = (distance(p[0], p[1]) + distance(p[1], p[2])) * 0.001;
});
Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);

// Per side and frame: whether the foot, or the toe, stood still since the
// frame before; frames too near the limit to call are left out.
var still = {}, unclear = {};
Object.keys(LEGS).forEach(function (side) {
    still[side] = {};
    unclear[side] = {};
    var prev = null;
    for (var f = FIRST_FRAME; f <= LAST_FRAME; f++) {
        SetFrame(f);
        var now = [2, 3].map(function (i) { return GetObject(TARGET + "." + LEGS[side][i]).GetGlobal(f).pos; });
        if (prev) {
            var s = false;
            [0, 1].forEach(function (i) {
                var axes = 0;
                for (var k = 0; k < 3; k++) {
                    var d = Math.abs(now[i][k] - prev[i][k]);
                    if (Math.abs(d - limit[side]) < 0.01 * limit[side]) unclear[side][f] = unclear[side][f - 1] = true;
                    if (d < limit[side]) axes++;
                }
                if (axes > 1) s = true;
            });
            still[side][f] = s;
        }
        prev = now;
    }
});

PlotRetargetMotion(TARGET, false, false, true, 100000, FIRST_FRAME, LAST_FRAME + 1);
var contacts = 0;
Object.keys(LEGS).forEach(function (side) {
    ["posx", "posy", "posz"].forEach(function (c) {
        var path = TARGET + "." + LEGS[side][2] + ".kine.local." + c;
        var keys = {};
        Keys(path).forEach(function (k) { keys[k.frame] = true; });
        var missing = [], extra = [];
        for (var f = FIRST_FRAME; f <= LAST_FRAME; f++) {
            if (unclear[side][f]) continue;
            // A frame is a contact frame when the foot stood still on the
            // step that ends there, or on the step that leaves it.
            var required = f == FIRST_FRAME || f == LAST_FRAME || still[side][f + 1] === true;
            var allowed = required || still[side][f] === true;
            if (required && !keys[f]) missing.push(f);
            if (!allowed && keys[f]) extra.push(f);
            if (required && c == "posx") contacts++;
        }
        check(side + " foot " + c + ": keyed at its contact frames and the ends only", missing.length === 0 && extra.length === 0,
              "missing " + missing.join(",") + "; not contact " + extra.join(","));
    });
});
print("contact frames checked: " + contacts);
check("the walk has contact frames", contacts > 100, contacts + " frames");
var hips = Keys(TARGET + ".Hips.kine.local.posx").map(function (k) { return k.frame; });
check("a channel without a limb gets only the first and last frames", hips.length === 2 && hips[0] === FIRST_FRAME &&
      hips[1] === LAST_FRAME, hips.join(","));
