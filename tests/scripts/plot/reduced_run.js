// The body of the reduced-plot script tests (tests/scripts/plot_reduced_*.js):
// a reduced plot of the sample rig-to-rig retarget with one set of
// switches: per channel the keys kept and the true maximum error of the
// keyed curve against the live samples at every frame. The first and last
// frames are keys on every channel; "Preserve Source Keys" keeps the key
// times of the source rig's curves.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));
eval(ReadFile(EXAMPLES + "/plot_keys.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
var FRAME_COUNT = LAST_FRAME - FIRST_FRAME + 1;

function retargetSample() {
    OpenScene(SAMPLE_SCENE);
    [SOURCE, TARGET].forEach(function (n) {
        var failed = tagSampleRig(n);
        if (failed.length) throw new Error("tagging " + n + " failed: " + failed.join("; "));
    });
    if (Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME) !== true) throw new Error("Retarget failed");
}

// The source's key frames inside the retargeted range, per structure node
// and channel, read before anything is plotted.
function sourceKeyFrames() {
    var out = {};
    Object.keys(SAMPLE_TAGS[SOURCE]).forEach(function (tag) {
        out[tag] = {};
        PLOT_CHANNELS.forEach(function (c) {
            out[tag][c] = Keys(SOURCE + "." + SAMPLE_TAGS[SOURCE][tag] + ".kine.local." + c)
                .map(function (k) { return k.frame; })
                .filter(function (f) { return f >= FIRST_FRAME && f <= LAST_FRAME; });
        });
    });
    return out;
}

var everyFrameObjects = 23;  // the objects the glue of "Hero" drives

// run: {name, opts: the switches, maxRotation: the degrees the fitted
// curves keep to on this walk}; the positions stay within 0.1 cm.
function runReducedPlot(run) {
    retargetSample();
    var source = sourceKeyFrames();
    var live = sampleLive(TARGET, FIRST_FRAME, LAST_FRAME);
    var rows = plotAndMeasure(TARGET, live, run.opts);
    print("== " + run.name + ": per channel, keys kept of " + FRAME_COUNT + " frames and the true max error");
    rows.forEach(function (r) {
        print("  " + r.object + "." + r.channel + " " + r.count + " keys, max error " + r.maxError.toFixed(4) +
              (r.channel.charAt(0) == "p" ? " cm" : " deg") + " at frame " + r.worstFrame);
    });
    printPlotSummary("  by rig object kind:", summarizeByKind(rows), FRAME_COUNT);

    var objects = {};
    rows.forEach(function (r) { objects[r.object] = true; });
    check(run.name + ": every driven object is keyed", Object.keys(objects).length === everyFrameObjects,
          Object.keys(objects).length + " objects");
    check(run.name + ": keys are kept out", rows.some(function (r) { return r.count < FRAME_COUNT; }), "every frame keyed");
    var ends = rows.filter(function (r) { return r.keys[0] !== FIRST_FRAME || r.keys[r.keys.length - 1] !== LAST_FRAME; });
    check(run.name + ": first and last frames are keys", ends.length === 0,
          ends.map(function (r) { return r.object + "." + r.channel; }).join(", "));
    var bad = rows.filter(function (r) {
        return !(r.maxError <= (r.channel.charAt(0) == "p" ? 0.1 : run.maxRotation));
    });
    check(run.name + ": the keyed curves stay close to the live samples", bad.length === 0,
          bad.map(function (r) { return r.object + "." + r.channel + " " + r.maxError; }).join(", "));

    if (run.opts.preserve) {
        var missing = [], compared = 0;
        Object.keys(SAMPLE_TAGS[TARGET]).forEach(function (tag) {
            var name = TARGET + "." + SAMPLE_TAGS[TARGET][tag];
            PLOT_CHANNELS.forEach(function (c) {
                var row = rows.filter(function (r) { return r.object == name && r.channel == c; })[0];
                if (!row || !source[tag][c].length) return;
                compared++;
                source[tag][c].forEach(function (f) {
                    if (row.keys.indexOf(f) < 0) missing.push(name + "." + c + " @" + f);
                });
            });
        });
        check(run.name + ": the source's key times are keys", compared > 20 && missing.length === 0,
              compared + " channels compared; missing " + missing.slice(0, 10).join(", "));
    }
}
