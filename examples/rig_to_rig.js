// The rig-to-rig job: the walk of "Walker" onto "Hero", live.
//
//   ./build/kvohost --user-path DIR examples/rig_to_rig.js [DIR]
//
// Opens examples/data/two_rigs.scene, tags both rigs through the tagging
// commands (examples/tag_rigs.js), runs "Retarget" over the whole walk,
// scrubs the live result and prints per-frame figures (foot heights, foot
// sliding while the source's foot is planted, hip heights), saves the scene
// to DIR/rig_to_rig.scene, reopens it and checks that the live retarget
// gives the same poses again.
//
// Other scripts (the end-to-end tests) read this file with
// eval(ReadFile(...)) after setting RIG_TO_RIG_LIBRARY, and get the
// functions below without the run at the end.
var EXAMPLES = Application.GetInstallationPath(3) + "/../examples";
var SAMPLE_SCENE = EXAMPLES + "/data/two_rigs.scene";
var TAG_RIGS_LIBRARY = true;
eval(ReadFile(EXAMPLES + "/tag_rigs.js"));

var SOURCE = "Walker", TARGET = "Hero", FIRST_FRAME = 1, LAST_FRAME = 216;
// The joints compared between the rigs, by structure node.
var JOINTS = {};
["Hips", "lUpLeg", "lLeg", "lFoot", "rUpLeg", "rLeg", "rFoot", "lArm", "lForeArm",
 "lHand", "rArm", "rForeArm", "rHand"].forEach(function (tag) {
    JOINTS[tag] = {source: SOURCE + "." + SAMPLE_TAGS[SOURCE][tag], target: TARGET + "." + SAMPLE_TAGS[TARGET][tag]};
});
// A source foot counts as planted between two frames when it moved less
// than this (cm) and stands within it of its T-pose height.
var PLANTED = 0.05;

function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
function norm(a) { return Math.sqrt(dot(a, a)); }
function ground(a, b) { return Math.sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[2] - b[2]) * (a[2] - b[2])); }
function fixed(x, n) { return (x >= 0 ? " " : "") + x.toFixed(n); }

// Rest heights of the compared joints and the leg lengths (hip joint height
// in the T-pose), read at frame 0 before anything drives the target.
function measureRest() {
    var rest = {source: {}, target: {}};
    Object.keys(JOINTS).forEach(function (tag) {
        rest.source[tag] = GetObject(JOINTS[tag].source).GetGlobal(0).pos;
        rest.target[tag] = GetObject(JOINTS[tag].target).GetGlobal(0).pos;
    });
    rest.legRatio = rest.target.lUpLeg[1] / rest.source.lUpLeg[1];
    return rest;
}

// The bend of a joint: where it stands off the line between its neighbours.
function bend(p, a, b, c) {
    var m = [(p[a][0] + p[c][0]) / 2, (p[a][1] + p[c][1]) / 2, (p[a][2] + p[c][2]) / 2];
    var v = sub(p[b], m), n = norm(v);
    return n > 0 ? [v[0] / n, v[1] / n, v[2] / n] : [0, 0, 0];
}
var BENDS = {LeftKnee: ["lUpLeg", "lLeg", "lFoot"], RightKnee: ["rUpLeg", "rLeg", "rFoot"],
             LeftElbow: ["lArm", "lForeArm", "lHand"], RightElbow: ["rArm", "rForeArm", "rHand"]};

// Scrubs the live result frame by frame and gathers the figures. Every
// object below the target model is read at every frame for the NaN check.
function scrub(rest, first, last) {
    var frames = [], prev = null;
    var targetObjects = GetObject(TARGET).FindChildren();
    for (var f = first; f <= last; f++) {
        SetFrame(f);
        var src = {}, tgt = {};
        Object.keys(JOINTS).forEach(function (tag) {
            src[tag] = GetObject(JOINTS[tag].source).GetGlobal(f).pos;
            tgt[tag] = GetObject(JOINTS[tag].target).GetGlobal(f).pos;
        });
        var nan = 0;
        targetObjects.forEach(function (o) {
            var g = o.GetGlobal(f);
            g.pos.concat(g.quat, g.scl).forEach(function (x) { if (!isFinite(x)) nan++; });
        });
        var row = {frame: f, src: src, tgt: tgt, nan: nan, feet: {}, bends: {}};
        ["lFoot", "rFoot"].forEach(function (foot) {
            var r = {sourceHeight: src[foot][1] - rest.source[foot][1], targetHeight: tgt[foot][1] - rest.target[foot][1]};
            if (prev) {
                r.sourceSlide = ground(src[foot], prev.src[foot]);
                r.targetSlide = ground(tgt[foot], prev.tgt[foot]);
                r.planted = r.sourceSlide < PLANTED && Math.abs(r.sourceHeight) < PLANTED &&
                            Math.abs(prev.feet[foot].sourceHeight) < PLANTED;
            }
            row.feet[foot] = r;
        });
        Object.keys(BENDS).forEach(function (name) {
            var j = BENDS[name];
            row.bends[name] = dot(bend(src, j[0], j[1], j[2]), bend(tgt, j[0], j[1], j[2]));
        });
        row.hipRatio = tgt.Hips[1] / src.Hips[1];
        frames.push(row);
        prev = row;
    }
    return frames;
}

// The figures over all frames: the largest target slide and height off its
// T-pose height while the source foot was planted, how often it was planted, the worst bend agreement
// (cosine of the angle between the bend directions), the hip-height ratio's
// largest departure from the leg-length ratio, and the NaN count.
function summarize(rest, frames) {
    var s = {planted: 0, maxPlantedSlide: 0, maxSourcePlantedSlide: 0, maxPlantedHeight: 0, minBend: 1, worstBend: "",
             maxHipError: 0, nan: 0};
    frames.forEach(function (row) {
        ["lFoot", "rFoot"].forEach(function (foot) {
            var r = row.feet[foot];
            if (!r.planted) return;
            s.planted++;
            s.maxPlantedSlide = Math.max(s.maxPlantedSlide, r.targetSlide);
            s.maxSourcePlantedSlide = Math.max(s.maxSourcePlantedSlide, r.sourceSlide);
            s.maxPlantedHeight = Math.max(s.maxPlantedHeight, Math.abs(r.targetHeight));
        });
        Object.keys(row.bends).forEach(function (name) {
            if (row.bends[name] < s.minBend) { s.minBend = row.bends[name]; s.worstBend = name + " at frame " + row.frame; }
        });
        s.maxHipError = Math.max(s.maxHipError, Math.abs(row.hipRatio / rest.legRatio - 1));
        s.nan += row.nan;
    });
    return s;
}

// Global poses of every object below the target at a few frames.
function snapshot(frames) {
    var out = [];
    frames.forEach(function (f) {
        SetFrame(f);
        GetObject(TARGET).FindChildren().forEach(function (o) {
            var g = o.GetGlobal(f);
            out.push({name: o.FullName, frame: f, v: g.pos.concat(g.quat)});
        });
    });
    return out;
}
// The largest difference between two snapshots: positions in cm, rotations
// as quaternion components (q and -q are the same rotation).
function snapshotDifference(a, b) {
    if (a.length != b.length) return Infinity;
    var d = 0;
    for (var i = 0; i < a.length; i++) {
        if (a[i].name != b[i].name || a[i].frame != b[i].frame) return Infinity;
        var same = 0, flipped = 0;
        for (var k = 0; k < 3; k++) d = Math.max(d, Math.abs(a[i].v[k] - b[i].v[k]));
        for (k = 3; k < 7; k++) {
            same = Math.max(same, Math.abs(a[i].v[k] - b[i].v[k]));
            flipped = Math.max(flipped, Math.abs(a[i].v[k] + b[i].v[k]));
        }
        d = Math.max(d, Math.min(same, flipped));
    }
    return d;
}

// Opens a scene and lets the live retarget build itself: the first
// evaluation after a load is the one in which "RetargetOp" reads the rig and
// the per-node operators write nothing (a viewport's first draw in the
// host), so the frames checked afterwards are evaluated again.
function openAndSettle(file) {
    OpenScene(file);
    var frame = GetFrame();
    GetObject(TARGET).FindChildren().forEach(function (o) { o.GetGlobal(frame); });
}

function runRigToRig(workDir) {
    OpenScene(SAMPLE_SCENE);
    print("opened " + SAMPLE_SCENE);
    var rest = measureRest();
    [SOURCE, TARGET].forEach(function (name) {
        var failed = tagSampleRig(name);
        if (failed.length) throw new Error("tagging " + name + " failed: " + failed.join("; "));
        print("tagged " + name + " against " + SAMPLE_STRUCTURE);
    });
    var t0 = Date.now();
    var ok = Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME);
    print("Retarget " + SOURCE + " -> " + TARGET + " frames " + FIRST_FRAME + " to " + LAST_FRAME + ": " + ok +
          " (" + (Date.now() - t0) + " ms)");
    if (ok !== true) throw new Error("Retarget failed");

    var frames = scrub(rest, FIRST_FRAME, LAST_FRAME);
    print("frame | foot height L R (source / target) | target slide L R (* = source planted) | hips source target ratio");
    frames.forEach(function (row) {
        var l = row.feet.lFoot, r = row.feet.rFoot;
        function slide(x) { return x.targetSlide === undefined ? "   -    " : x.targetSlide.toFixed(3) + (x.planted ? "*" : " "); }
        print(("   " + row.frame).slice(-4) + "  | " + fixed(l.sourceHeight, 2) + " " + fixed(r.sourceHeight, 2) + " / " +
              fixed(l.targetHeight, 2) + " " + fixed(r.targetHeight, 2) + " | " + slide(l) + " " + slide(r) + " | " +
              row.src.Hips[1].toFixed(2) + " " + row.tgt.Hips[1].toFixed(2) + " " + row.hipRatio.toFixed(4));
    });
    var s = summarize(rest, frames);
    print("source foot planted on " + s.planted + " frame steps; largest target slide then " +
          s.maxPlantedSlide.toFixed(4) + " cm (source " + s.maxSourcePlantedSlide.toFixed(4) + " cm), off the ground by " +
          s.maxPlantedHeight.toFixed(4) + " cm at most");
    print("leg length ratio " + rest.legRatio.toFixed(4) + "; hip height ratio off it by at most " +
          (100 * s.maxHipError).toFixed(2) + "%");
    print("knee and elbow bends: worst agreement cos " + s.minBend.toFixed(3) + " (" + s.worstBend + ")");
    print("NaN values: " + s.nan);

    var checkFrames = [FIRST_FRAME, 50, 100, LAST_FRAME];
    var before = snapshot(checkFrames);
    var file = workDir + "/rig_to_rig.scene";
    SaveScene(file);
    print("saved " + file);
    NewScene();
    openAndSettle(file);
    var after = snapshot(checkFrames);
    var diff = snapshotDifference(before, after);
    print("reopened " + file + ": live retarget poses differ by at most " + diff.toExponential(2));
    return {summary: s, reopenDifference: diff, rest: rest};
}

if (typeof RIG_TO_RIG_LIBRARY === "undefined") {
    runRigToRig(Args.length > 0 ? Args[0] : Application.GetInstallationPath(1));
}
