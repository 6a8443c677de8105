// Plotting a live retarget to keys, measured: the live result sampled
// before the plot, then, per keyed channel of the rig, the keys kept and the
// true maximum error of the keyed curve against those live samples at every
// frame (not against neighbouring keys).
//
// Other scripts read this file with eval(ReadFile(...)) and call:
//   sampleLive(model, first, last)      every object's local channels, live
//   plotAndMeasure(model, live, opts)   runs "PlotRetargetMotion" and measures
//   summarizeByKind(rows)               the figures per rig object kind
//   printPlotSummary(title, kinds, frameCount)
var PLOT_CHANNELS = ["posx", "posy", "posz", "rotx", "roty", "rotz"];

// Structure nodes by the kind of rig object they tag.
var PLOT_KINDS = {
    Hips: "hips",
    Spine: "spine, neck and head", Chest: "spine, neck and head", Neck: "spine, neck and head",
    Head: "spine, neck and head",
    lShoulder: "shoulders and limbs", rShoulder: "shoulders and limbs", lArm: "shoulders and limbs",
    rArm: "shoulders and limbs", lForeArm: "shoulders and limbs", rForeArm: "shoulders and limbs",
    lUpLeg: "shoulders and limbs", rUpLeg: "shoulders and limbs", lLeg: "shoulders and limbs",
    rLeg: "shoulders and limbs",
    lHand: "hands and feet", rHand: "hands and feet", lFoot: "hands and feet", rFoot: "hands and feet",
    lToe: "hands and feet", rToe: "hands and feet"
};

// The rig object kind of an object: by the structure node it is tagged to;
// an untagged keyed object is a joint the glue drives between tagged ones
// (a spine's in-between joints) or a limb's up-vector object.
function rigObjectKind(object) {
    var tag = object.GetProperty("NVTTag");
    var name = tag ? tag.GetValue("tagname") : "";
    if (name && PLOT_KINDS[name]) return PLOT_KINDS[name];
    if (name) return "other tagged";
    return "untagged joints";
}

// Local channels (scene units, degrees) of every object below model at
// every frame from first to last, as the live retarget poses them.
function sampleLive(model, first, last) {
    var objects = GetObject(model).FindChildren().slice(1);
    var live = {first: first, last: last, objects: {}};
    objects.forEach(function (o) { live.objects[o.FullName] = {object: o, pos: [], rot: []}; });
    for (var f = first; f <= last; f++) {
        SetFrame(f);
        objects.forEach(function (o) {
            var l = o.GetLocal(f), s = live.objects[o.FullName];
            s.pos.push(l.pos);
            s.rot.push(l.rot);
        });
    }
    return live;
}

// a - b for angles in degrees, taken the short way round.
function angleDifference(a, b) {
    var d = (a - b) % 360;
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return Math.abs(d);
}

// Runs "PlotRetargetMotion" over the sampled range with the switches of opts
// ({preserve, inflection, interval, step}); returns one row per keyed
// channel: {object, kind, channel, keys (frames), count, maxError, worstFrame}.
function plotAndMeasure(model, live, opts) {
    PlotRetargetMotion(model, !!opts.preserve, !!opts.inflection, !!opts.interval, opts.step || 1, live.first,
                       live.last + 1);
    var rows = [];
    Object.keys(live.objects).forEach(function (name) {
        var s = live.objects[name];
        PLOT_CHANNELS.forEach(function (channel, c) {
            var path = name + ".kine.local." + channel;
            var keys = Keys(path);
            if (!keys.length) return;
            var worst = 0, worstFrame = live.first;
            for (var f = live.first; f <= live.last; f++) {
                var v = GetValue(path, f), i = f - live.first;
                var e = c < 3 ? Math.abs(v - s.pos[i][c]) : angleDifference(v, s.rot[i][c - 3]);
                if (e > worst || e !== e) { worst = e; worstFrame = f; }
            }
            rows.push({object: name, kind: rigObjectKind(s.object), channel: channel,
                       keys: keys.map(function (k) { return k.frame; }), count: keys.length,
                       maxError: worst, worstFrame: worstFrame});
        });
    });
    return rows;
}

// Per rig object kind and channel kind (positions in scene units, rotations
// in degrees): channels, keys kept, the largest true error.
function summarizeByKind(rows) {
    var kinds = {};
    rows.forEach(function (r) {
        var key = r.kind + (r.channel.charAt(0) == "p" ? ", positions" : ", rotations");
        var k = kinds[key] || (kinds[key] = {channels: 0, keys: 0, maxError: 0, worst: ""});
        k.channels++;
        k.keys += r.count;
        if (r.maxError >= k.maxError) { k.maxError = r.maxError; k.worst = r.object + "." + r.channel + " at frame " + r.worstFrame; }
    });
    return kinds;
}

function printPlotSummary(title, kinds, frameCount) {
    print(title);
    print("  rig object kind, channels               | channels | keys kept (share of frames) | true max error");
    Object.keys(kinds).sort().forEach(function (key) {
        var k = kinds[key], unit = key.indexOf("positions") >= 0 ? " cm " : " deg";
        print("  " + (key + "                                        ").slice(0, 40) + " | " +
              ("     " + k.channels).slice(-8) + " | " + ("        " + k.keys).slice(-8) + " (" +
              (100 * k.keys / (k.channels * frameCount)).toFixed(1) + "%)" + "             | " +
              k.maxError.toFixed(4) + unit + " (" + k.worst + ")");
    });
}

// The values of every keyed channel below model at every frame.
function keyedValues(model, first, last) {
    var out = {};
    GetObject(model).FindChildren().slice(1).forEach(function (o) {
        PLOT_CHANNELS.forEach(function (c) {
            var path = o.FullName + ".kine.local." + c;
            if (!Keys(path).length) return;
            var v = [];
            for (var f = first; f <= last; f++) v.push(GetValue(path, f));
            out[path] = v;
        });
    });
    return out;
}

// The plug-in's operators left below model.
function pluginOperators(model) {
    var found = [];
    GetObject(model).FindChildren().forEach(function (o) {
        [".kine.local", ".kine.global"].forEach(function (state) {
            (EnumElements(o.FullName + state) || []).forEach(function (e) {
                if (e && e.Name && e.Name.indexOf("Retarget") === 0) found.push(o.Name + ": " + e.Name);
            });
        });
    });
    return found;
}

// The end of a main job: the live retarget of model over first..last
// plotted to reduced keys (peaks, valleys and inflections), the keys kept
// and the true maximum error against the live samples printed per rig
// object kind, then the keyed scene saved to workDir and opened again.
function plotToReducedKeys(model, first, last, workDir) {
    var frameCount = last - first + 1;
    var live = sampleLive(model, first, last);
    var t0 = Date.now();
    var rows = plotAndMeasure(model, live, {inflection: true});
    print("PlotRetargetMotion " + model + " frames " + first + " to " + last + ", Key Peak, Valley and Inflection Points" +
          " (" + (Date.now() - t0) + " ms with the measuring)");
    printPlotSummary("keys kept and true maximum error against the live result, per rig object kind:",
                     summarizeByKind(rows), frameCount);
    var left = GetObject(model).GetProperty("RetargetAdjustPPG") !== null || GetObject(model).GetProperty("NVTRetargetOp") !== null;
    var keyed = keyedValues(model, first, last);
    var file = workDir + "/" + model.toLowerCase() + "_plotted.scene";
    SaveScene(file);
    print("saved " + file);
    NewScene();
    OpenScene(file);
    var again = keyedValues(model, first, last), diff = 0, channels = 0;
    Object.keys(keyed).forEach(function (path) {
        channels++;
        var b = again[path];
        for (var i = 0; i < frameCount; i++) diff = Math.max(diff, b ? Math.abs(keyed[path][i] - b[i]) : Infinity);
    });
    var operators = pluginOperators(model);
    print("reopened " + file + ": " + channels + " keyed channels differ by at most " + diff.toExponential(2) +
          "; live set-up left: " + (left ? "yes" : "none") + "; plug-in operators left: " + operators.length);
    return {rows: rows, reopenDifference: diff, operators: operators.length, liveLeft: left};
}
