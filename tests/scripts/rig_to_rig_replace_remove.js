// The live set-up of "Retarget" on the sample rigs: a second "Retarget"
// replaces the first and leaves nothing of it behind, and
// "RemoveTAVROOperators" takes away every operator, the adjustment page and
// the motion blob while the tagging stays.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

// What the scene holds of the live set-up, read from the saved scene file:
// the operators with their ports, and the properties of the target's
// objects (the model and every node).
function liveSetup(tag) {
    var file = Args[0] + "/" + tag + ".scene";
    SaveScene(file);
    var scene = JSON.parse(ReadFile(file));
    var ops = scene.operators.map(function (op) {
        return op.type + "(" + op.ports.map(function (p) { return (p.output ? ">" : "<") + p.target; }).join(" ") + ")";
    });
    var props = [];
    GetObject(TARGET).FindChildren().forEach(function (o) {
        o.Properties.forEach(function (p) { if (p.Name != "kine" && p.Name != "visibility" && p.Name != "NVTTag") props.push(p.FullName); });
    });
    return {ops: ops, props: props};
}
function same(a, b) { return JSON.stringify(a) == JSON.stringify(b); }

OpenScene(SAMPLE_SCENE);
var restPose = snapshot([50]);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
var tagged = liveSetup("tagged");

print("first", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME));
var first = liveSetup("first"), firstPose = snapshot([1, 60, 150]);
check("one live set-up", first.ops.filter(function (o) { return o.indexOf("RetargetOp(") == 0; }).length == 1 &&
      first.props.indexOf("Hero.RetargetAdjustPPG") >= 0 && first.props.indexOf("Hero.NVTRetargetOp") >= 0,
      first.ops.length + " operators, properties " + first.props.join(" "));

print("second", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME));
var second = liveSetup("second");
check("the second retarget has the same operators", same(first.ops, second.ops),
      first.ops.length + " before, " + second.ops.length + " after");
check("the second retarget has the same properties", same(first.props, second.props),
      "before " + first.props.join(" ") + "; after " + second.props.join(" "));
check("the second retarget gives the same poses", snapshotDifference(firstPose, snapshot([1, 60, 150])) < 1e-9,
      "differs by " + snapshotDifference(firstPose, snapshot([1, 60, 150])));

print("shorter", Retarget(SOURCE, TARGET, FIRST_FRAME, 100));
var shorter = liveSetup("shorter");
check("a shorter retarget replaces the set-up too", same(first.ops, shorter.ops) && same(first.props, shorter.props),
      shorter.ops.length + " operators, properties " + shorter.props.join(" "));

RemoveTAVROOperators(TARGET);
var removed = liveSetup("removed");
check("no operator left", removed.ops.length == 0, removed.ops.join(" "));
check("only the tagging left", same(removed.props, tagged.props), removed.props.join(" "));
check("the target is back at rest", snapshotDifference(restPose, snapshot([50])) < 1e-9,
      "differs by " + snapshotDifference(restPose, snapshot([50])));
check("the source keeps its walk", GetObject("Walker.Pelvis").GetGlobal(100).pos[2] > 200,
      "pelvis at " + GetObject("Walker.Pelvis").GetGlobal(100).pos);
