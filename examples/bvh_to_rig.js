// The mocap job: the CMU recording 01_01.bvh live on the sample rig "Hero".
//
//   ./build/kvohost --user-path DIR examples/bvh_to_rig.js [DIR [BVH]]
//
// Opens examples/data/two_rigs.scene, tags "Hero" through the tagging
// commands (examples/tag_rigs.js), runs "RetargetBVH" with the CMU map file
// examples/data/cmu_bvhhuman.tagt (made by examples/make_cmu_map.cpp from
// the CMU reference model), scrubs the live result and prints its figures:
// foot sliding while the source's foot is planted, feet under the ground,
// hip height against the leg-length ratio, NaN count. Then it saves the
// scene to DIR/bvh_to_rig.scene, reopens it and checks that the live
// retarget gives the same poses again. Last it plots the live result to
// reduced keys (examples/plot_keys.js: "Key Peak, Valley and Inflection
// Points"), prints per rig object kind the keys kept (share of frames) and
// the true maximum error of the keys against the live result at every
// frame, saves the keyed scene to DIR/hero_plotted.scene and opens it again.
//
// The source's joints are not in the scene: the figures read them from the
// BVH file itself (a small forward-kinematics pass below, independent of
// the plug-in's reader).
//
// Other scripts (the end-to-end tests) read this file with
// eval(ReadFile(...)) after setting BVH_TO_RIG_LIBRARY, and get the
// functions below without the run at the end.
var EXAMPLES = Application.GetInstallationPath(3) + "/../examples";
var RIG_TO_RIG_LIBRARY = true;  // snapshot, snapshotDifference, openAndSettle, SAMPLE_SCENE, tagSampleRig
eval(ReadFile(EXAMPLES + "/rig_to_rig.js"));

var CMU_WALK = "/usr/share/assimp/models/BVH/01_01.bvh";
var CMU_MAP = EXAMPLES + "/data/cmu_bvhhuman.tagt";
var BVH_TARGET = "Hero";
// "RetargetBVH" plays recorded frame 0 at scene frame 1.
var BVH_FIRST_FRAME = 1;
// Joints of the figures: structure node -> CMU joint and "Hero" node.
var BVH_JOINTS = {
    Hips: {source: "Hips", target: "Hips"},
    lUpLeg: {source: "LeftUpLeg", target: "Thigh_L"}, rUpLeg: {source: "RightUpLeg", target: "Thigh_R"},
    lFoot: {source: "LeftFoot", target: "Foot_L"}, rFoot: {source: "RightFoot", target: "Foot_R"}
};
// A source foot counts as planted between two frames when it moves less
// than the first share of the leg length and stands within the second of
// its ground height (the height it stays above in nine frames of ten; the
// recording's very lowest frames are outliers).
var BVH_PLANTED_SLIDE = 0.003, BVH_PLANTED_HEIGHT = 0.04;
// A target foot counts as under the ground when it stands this far (cm)
// below its height in the rig's rest pose.
var UNDER_GROUND = 0.5;

// ---------------------------------------------------------------- the file

// The BVH file's joints (name, parent, offset, channels) and its frames.
function readBvh(path) {
    var text = ReadFile(path);
    var motion = text.indexOf("MOTION");
    var words = text.substring(0, motion).split(/\s+/);
    // open: the blocks the reader is in, a joint's index or -1 for an End Site.
    var joints = [], open = [], endSite = false;
    function innermostJoint() {
        for (var k = open.length - 1; k >= 0; k--) if (open[k] >= 0) return open[k];
        return -1;
    }
    for (var i = 0; i < words.length; i++) {
        var w = words[i];
        if (w == "ROOT" || w == "JOINT") {
            joints.push({name: words[++i], parent: innermostJoint(), offset: [0, 0, 0], channels: []});
        } else if (w == "End") {
            endSite = true;
        } else if (w == "{") {
            open.push(endSite ? -1 : joints.length - 1);
            endSite = false;
        } else if (w == "}") {
            open.pop();
        } else if (w == "OFFSET") {
            var o = [parseFloat(words[i + 1]), parseFloat(words[i + 2]), parseFloat(words[i + 3])];
            i += 3;
            if (open[open.length - 1] >= 0) joints[joints.length - 1].offset = o;
        } else if (w == "CHANNELS") {
            var n = parseInt(words[++i], 10);
            joints[joints.length - 1].channels = words.slice(i + 1, i + 1 + n);
            i += n;
        }
    }
    var lines = text.substring(motion).split("\n");
    var frames = parseInt(lines[1].split(/\s+/)[1], 10);
    return {joints: joints, frames: frames, lines: lines.slice(3, 3 + frames)};
}

function mul3(a, b) {
    var r = [];
    for (var i = 0; i < 3; i++)
        for (var j = 0; j < 3; j++)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}
function axisTurn(axis, degrees) {
    var a = degrees * Math.PI / 180, c = Math.cos(a), s = Math.sin(a);
    if (axis == 0) return [1, 0, 0, 0, c, -s, 0, s, c];
    if (axis == 1) return [c, 0, s, 0, 1, 0, -s, 0, c];
    return [c, -s, 0, s, c, 0, 0, 0, 1];
}

// Global positions of the named joints at recorded frames from .. to - 1:
// each joint's matrix
// is its translation (position channels, else OFFSET) times its rotation
// channels in file order.
function sourcePositions(bvh, names, from, to) {
    var wanted = {}, index = {};
    bvh.joints.forEach(function (j, k) { index[j.name] = k; });
    names.forEach(function (name) {
        for (var k = index[name]; k >= 0; k = bvh.joints[k].parent) wanted[k] = true;
    });
    var first = [], at = 0;
    bvh.joints.forEach(function (j) { first.push(at); at += j.channels.length; });
    var out = [];
    bvh.lines.slice(from, to).forEach(function (line) {
        // Plain string splits: the script engine's regular expressions are
        // slow on thousands of long lines.
        if (line.indexOf("\t") >= 0) line = line.split("\t").join(" ");
        var v = line.trim().split(" ");
        if (v.length > at) v = v.filter(function (x) { return x.length > 0; });
        var rot = [], pos = [], row = {};
        for (var k = 0; k < bvh.joints.length; k++) {
            if (!wanted[k]) continue;
            var j = bvh.joints[k], t = j.offset.slice(), r = [1, 0, 0, 0, 1, 0, 0, 0, 1];
            for (var i = 0; i < j.channels.length; i++) {
                var c = j.channels[i], axis = "XYZ".indexOf(c[0]), value = +v[first[k] + i];
                if (c.substring(1) == "position") t[axis] = value;
                else if (value !== 0) r = mul3(r, axisTurn(axis, value));
            }
            if (j.parent < 0) { rot[k] = r; pos[k] = t; continue; }
            var pr = rot[j.parent], pp = pos[j.parent];
            rot[k] = mul3(pr, r);
            pos[k] = [pp[0] + pr[0] * t[0] + pr[1] * t[1] + pr[2] * t[2],
                      pp[1] + pr[3] * t[0] + pr[4] * t[1] + pr[5] * t[2],
                      pp[2] + pr[6] * t[0] + pr[7] * t[1] + pr[8] * t[2]];
        }
        names.forEach(function (name) { row[name] = pos[index[name]]; });
        out.push(row);
    });
    return out;
}

// ---------------------------------------------------------------- figures

// Hip-to-ankle length of the left leg: the source's from its offsets (the
// rest pose of a BVH file), the target's from its rest pose at frame 0.
function legLengths(bvh) {
    var index = {};
    bvh.joints.forEach(function (j, k) { index[j.name] = k; });
    var source = 0;
    ["LeftLeg", "LeftFoot"].forEach(function (name) { source += norm(bvh.joints[index[name]].offset); });
    var rest = {};
    Object.keys(BVH_JOINTS).forEach(function (tag) { rest[tag] = GetObject(BVH_TARGET + "." + BVH_JOINTS[tag].target).GetGlobal(0).pos; });
    var target = norm(sub(rest.lUpLeg, rest.lFoot));
    return {source: source, target: target, ratio: target / source, rest: rest};
}

// Scrubs the live result over recorded frames from on (source holds their
// source positions) and gathers per-frame figures.
function scrubBvh(bvh, legs, source, from) {
    var frames = [], groundHeight = {};
    ["lFoot", "rFoot"].forEach(function (foot) {
        var heights = source.map(function (row) { return row[BVH_JOINTS[foot].source][1]; });
        heights.sort(function (a, b) { return a - b; });
        groundHeight[foot] = heights[Math.floor(heights.length / 10)];
    });
    var plantedSlide = BVH_PLANTED_SLIDE * legs.source, plantedHeight = BVH_PLANTED_HEIGHT * legs.source;
    var targetObjects = GetObject(BVH_TARGET).FindChildren();
    for (var f = 0; f < source.length; f++) {
        var frame = BVH_FIRST_FRAME + from + f;
        SetFrame(frame);
        var tgt = {}, src = {};
        Object.keys(BVH_JOINTS).forEach(function (tag) {
            tgt[tag] = GetObject(BVH_TARGET + "." + BVH_JOINTS[tag].target).GetGlobal(frame).pos;
            src[tag] = source[f][BVH_JOINTS[tag].source];
        });
        var nan = 0;
        targetObjects.forEach(function (o) {
            var g = o.GetGlobal(frame);
            g.pos.concat(g.quat, g.scl).forEach(function (x) { if (!isFinite(x)) nan++; });
        });
        var row = {frame: frame, nan: nan, feet: {}};
        ["lFoot", "rFoot"].forEach(function (foot) {
            var r = {depth: legs.rest[foot][1] - tgt[foot][1]};
            if (frames.length) {
                var prev = frames[frames.length - 1];
                r.sourceSlide = ground(src[foot], prev.src[foot]);
                // In the source's units, so that the two slides compare.
                r.targetSlide = ground(tgt[foot], prev.tgt[foot]) / legs.ratio;
                r.planted = r.sourceSlide < plantedSlide && src[foot][1] - groundHeight[foot] < plantedHeight;
            }
            row.feet[foot] = r;
        });
        // Hip height above the lower ankle, target over source.
        var srcHip = src.Hips[1] - Math.min(src.lFoot[1], src.rFoot[1]);
        var tgtHip = tgt.Hips[1] - Math.min(tgt.lFoot[1], tgt.rFoot[1]);
        row.hipRatio = tgtHip / srcHip;
        row.src = src;
        row.tgt = tgt;
        frames.push(row);
    }
    return frames;
}

function summarizeBvh(legs, frames) {
    var s = {plantedSteps: 0, sourcePlantedSlide: 0, targetPlantedSlide: 0, maxTargetPlantedSlide: 0,
             underGround: 0, deepest: 0, hipErrorSum: 0, maxHipError: 0, nan: 0};
    frames.forEach(function (row) {
        ["lFoot", "rFoot"].forEach(function (foot) {
            var r = row.feet[foot];
            if (r.depth > UNDER_GROUND) s.underGround++;
            s.deepest = Math.max(s.deepest, r.depth);
            if (!r.planted) return;
            s.plantedSteps++;
            s.sourcePlantedSlide += r.sourceSlide;
            s.targetPlantedSlide += r.targetSlide;
            s.maxTargetPlantedSlide = Math.max(s.maxTargetPlantedSlide, r.targetSlide);
        });
        var e = Math.abs(row.hipRatio / legs.ratio - 1);
        s.hipErrorSum += e;
        s.maxHipError = Math.max(s.maxHipError, e);
        s.nan += row.nan;
    });
    s.meanHipError = s.hipErrorSum / frames.length;
    return s;
}

// The whole job; range (optional) limits the figures to recorded frames
// range.from .. range.to - 1, and range.reopen false leaves out the save and
// reopen (the end-to-end tests check halves of the take).
function runBvhToRig(workDir, bvhPath, range) {
    OpenScene(SAMPLE_SCENE);
    print("opened " + SAMPLE_SCENE);
    var bvh = readBvh(bvhPath);
    var legs = legLengths(bvh);
    var failed = tagSampleRig(BVH_TARGET);
    if (failed.length) throw new Error("tagging " + BVH_TARGET + " failed: " + failed.join("; "));
    print("tagged " + BVH_TARGET + " against " + SAMPLE_STRUCTURE);

    var t0 = Date.now();
    var ok = RetargetBVH(BVH_TARGET, bvhPath, CMU_MAP);
    print("RetargetBVH " + bvhPath + " -> " + BVH_TARGET + " (" + bvh.frames + " frames, " + bvh.joints.length +
          " joints): " + ok + " (" + (Date.now() - t0) + " ms)");
    if (ok !== true) throw new Error("RetargetBVH failed");

    var from = range ? range.from : 0, to = range ? range.to : bvh.frames;
    var names = Object.keys(BVH_JOINTS).map(function (t) { return BVH_JOINTS[t].source; });
    var frames = scrubBvh(bvh, legs, sourcePositions(bvh, names, from, to), from);
    print("frame | target foot depth below rest L R (cm) | slide L R in source units (* = source planted) | hip height ratio");
    frames.forEach(function (row, i) {
        if (i % 100 != 0 && i != frames.length - 1) return;
        var l = row.feet.lFoot, r = row.feet.rFoot;
        function slide(x) { return x.targetSlide === undefined ? "   -    " : x.targetSlide.toFixed(4) + (x.planted ? "*" : " "); }
        print(("    " + row.frame).slice(-5) + " | " + fixed(l.depth, 2) + " " + fixed(r.depth, 2) + " | " +
              slide(l) + " " + slide(r) + " | " + row.hipRatio.toFixed(4));
    });
    var s = summarizeBvh(legs, frames);
    print("source foot planted on " + s.plantedSteps + " frame steps; foot slide then, in source units: source " +
          s.sourcePlantedSlide.toFixed(3) + " in all, target " + s.targetPlantedSlide.toFixed(3) +
          " in all (largest target step " + s.maxTargetPlantedSlide.toFixed(4) + ")");
    print("feet under the ground (more than " + UNDER_GROUND + " cm below rest): " + s.underGround +
          " foot frames, deepest " + s.deepest.toFixed(2) + " cm");
    print("leg length ratio " + legs.ratio.toFixed(4) + " (target " + legs.target.toFixed(2) + " cm, source " +
          legs.source.toFixed(2) + "); hip height ratio off it by " + (100 * s.meanHipError).toFixed(2) +
          "% on average, " + (100 * s.maxHipError).toFixed(2) + "% at most");
    print("NaN values: " + s.nan);

    if (range && range.reopen === false) return {summary: s, legs: legs};
    var checkFrames = [BVH_FIRST_FRAME, 500, 1500, BVH_FIRST_FRAME + bvh.frames - 1];
    var before = snapshot(checkFrames);
    var file = workDir + "/bvh_to_rig.scene";
    SaveScene(file);
    print("saved " + file);
    NewScene();
    openAndSettle(file);
    var diff = snapshotDifference(before, snapshot(checkFrames));
    print("reopened " + file + ": live retarget poses differ by at most " + diff.toExponential(2));
    return {summary: s, legs: legs, reopenDifference: diff, frames: bvh.frames};
}

if (typeof BVH_TO_RIG_LIBRARY === "undefined") {
    var workDir = Args.length > 0 ? Args[0] : Application.GetInstallationPath(1);
    var run = runBvhToRig(workDir, Args.length > 1 ? Args[1] : CMU_WALK);
    // The animator ends the live retarget by plotting it to keys.
    eval(ReadFile(EXAMPLES + "/plot_keys.js"));
    plotToReducedKeys(BVH_TARGET, BVH_FIRST_FRAME, BVH_FIRST_FRAME + run.frames - 1, workDir);
}
