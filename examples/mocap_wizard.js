// A BVH recording onto "Hero" through the "Mocap to Rig" wizard, as an
// animator clicks it:
//
//   ./build/kvohost --user-path DIR examples/mocap_wizard.js [DIR [BVH]]
//
// Opens examples/data/two_rigs.scene and tags "Hero" (examples/tag_rigs.js),
// opens the wizard from the "Mocap to Rig" menu (the one tagged rig becomes
// its target), chooses the BVH file (default: CMU's 01_01.bvh) and the CMU
// tag template examples/data/cmu_bvhhuman.tagt through the file dialogs,
// presses Apply ("RetargetBVH"), scrubs a few frames of the live result,
// opens the adjustment panel with Adjust, and plots the result to keys with
// Plot and the plot page's OK. The dialogs are answered through kvohost's
// answer queues; the buttons the page enables are printed at each step.
//
// Tests read this file with eval(ReadFile(...)) after setting
// MOCAP_WIZARD_LIBRARY and call runMocapWizard themselves.
var EXAMPLES = Application.GetInstallationPath(3) + "/../examples";
var TAG_RIGS_LIBRARY = true;
eval(ReadFile(EXAMPLES + "/tag_rigs.js"));

var WIZARD = "Scene_Root.MocapToRig";
var WIZARD_BVH = "/usr/share/assimp/models/BVH/01_01.bvh";
var WIZARD_TEMPLATE = EXAMPLES + "/data/cmu_bvhhuman.tagt";

// The names of the wizard's buttons that are enabled, in layout order.
function wizardButtons() {
    var out = [];
    (function walk(items) {
        items.forEach(function (it) {
            if (it.type == "Button" && it.attributes.ButtonDisable !== true) out.push(it.name);
            if (it.items) walk(it.items);
        });
    })(PageLayout(WIZARD).items);
    return out.join(", ");
}

function wizardStep(what, button, answer) {
    if (answer !== undefined) AnswerFileDialog(answer);
    PressButton(WIZARD, button);
    print(what + " -> buttons: " + wizardButtons());
}

// Runs the BVH road; returns {frames, keys} (frames of the live retarget,
// keys plotted on "Hero.Hips" posx).
function runMocapWizard(bvh) {
    OpenScene(EXAMPLES + "/data/two_rigs.scene");
    var failed = tagSampleRig("Hero");
    if (failed.length) throw new Error("tagging Hero failed: " + failed.join("; "));
    RunMenuItem("Mocap to Rig");
    var page = Application.ActiveSceneRoot.GetProperty("MocapToRig");
    print("Mocap to Rig: target " + page.GetValue("TargetModel") + " -> buttons: " + wizardButtons());
    wizardStep("step 2: " + bvh, "PickMocapFile", bvh);
    wizardStep("step 3: template " + WIZARD_TEMPLATE, "Load", WIZARD_TEMPLATE);
    var t0 = Date.now();
    wizardStep("step 5: Apply", "Apply");
    var live = GetObject("Hero").GetProperty("NVTRetargetOp") !== null;
    if (!live) throw new Error("Apply left no live retarget on Hero");
    var first = RetargetExtractStartFrame("Hero"), last = RetargetExtractEndFrame("Hero");
    print("live retarget on Hero, frames " + first + " to " + last + " (" + (Date.now() - t0) + " ms)");
    [first, Math.round((first + last) / 2), last].forEach(function (f) {
        SetFrame(f);
        var p = GetObject("Hero.Hips").GetGlobal().pos;
        print("  frame " + f + ": Hips at " + p.map(function (x) { return x.toFixed(2); }).join(" "));
    });
    wizardStep("Adjust", "Adjust");
    AnswerInspect(true);  // the plot page's OK
    PressButton(WIZARD, "Plot");
    var keys = Keys("Hero.Hips.kine.local.posx").length;
    print("Plot: " + keys + " keys on Hero.Hips posx; live set-up left: " +
          (GetObject("Hero").GetProperty("NVTRetargetOp") !== null));
    return {frames: last - first + 1, keys: keys};
}

if (typeof MOCAP_WIZARD_LIBRARY === "undefined") {
    runMocapWizard(Args.length > 1 ? Args[1] : WIZARD_BVH);
}
