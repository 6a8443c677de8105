// "CleanTagsFromRig" on a rig with a live retarget: the live set-up goes
// (every operator, the adjustment page, the motion blob and the rotation
// offset pages of the nodes) together with the tag properties, the map and
// the glue; the stored structure and the tagging page stay, the page with
// its first four values as they were and every tag emptied. The source rig
// keeps all of its tagging and its walk.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

// The properties of a rig's objects (the model and every node) other than
// the kinematics and the visibility.
function properties(model) {
    var out = [];
    GetObject(model).FindChildren().forEach(function (o) {
        o.Properties.forEach(function (p) { if (p.Name != "kine" && p.Name != "visibility") out.push(p.FullName); });
    });
    return out;
}
function operatorTypes(tag) {
    var file = Args[0] + "/" + tag + ".scene";
    SaveScene(file);
    return JSON.parse(ReadFile(file)).operators.map(function (op) { return op.type; });
}
function pageValues(page) { return page.Parameters.map(function (n) { return page.GetValue(n); }); }
function same(a, b) { return JSON.stringify(a) == JSON.stringify(b); }

OpenScene(SAMPLE_SCENE);
var restPose = snapshot([50]);
[SOURCE, TARGET].forEach(function (name) { tagSampleRig(name); });
var sourceTagged = properties(SOURCE);

print("retarget", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME));
GetObject(TARGET + ".Head").AddProperty("CustomProperty", "RotationOffsetPPG");
var live = properties(TARGET), liveOps = operatorTypes("live");
check("a live set-up to clean",
      live.indexOf(TARGET + ".RetargetAdjustPPG") >= 0 && live.indexOf(TARGET + ".NVTRetargetOp") >= 0 &&
      liveOps.indexOf("RetargetOp") >= 0 && liveOps.indexOf("RetargetGlobalOp") >= 0,
      liveOps.length + " operators, properties " + live.join(" "));

// Values of the page's first four parameters set by hand, to see that
// cleaning leaves them alone.
var page = GetObject(TARGET).GetProperty("TagPPG");
page.SetValue("TemplateFile", Args[0] + "/hero.tagtemplate");
page.SetValue("dirty", true);
var before = pageValues(page);

print("clean", CleanTagsFromRig(TARGET));
check("no operator left", operatorTypes("cleaned").length == 0, operatorTypes("cleaned").join(" "));
var left = properties(TARGET);
check("only the tagging page and the structure left",
      same(left, [TARGET + ".TagPPG", TARGET + ".NVTStructure"]), left.join(" "));
var after = pageValues(page);
check("the page keeps its parameters", page.Parameters.length == before.length,
      before.length + " before, " + page.Parameters.length + " after");
check("the structure choice, template file and dirty flag stay", same(after.slice(0, 4), before.slice(0, 4)),
      JSON.stringify(before.slice(0, 4)) + " before, " + JSON.stringify(after.slice(0, 4)) + " after");
check("every tag is emptied", after.slice(4).every(function (v) { return v === ""; }) && before[4] !== "",
      JSON.stringify(after.slice(4)));
check("the target is back at rest", snapshotDifference(restPose, snapshot([50])) < 1e-9,
      "differs by " + snapshotDifference(restPose, snapshot([50])));
check("the source keeps its tagging", same(properties(SOURCE), sourceTagged), properties(SOURCE).join(" "));
check("the source keeps its walk", GetObject("Walker.Pelvis").GetGlobal(100).pos[2] > 200,
      "pelvis at " + GetObject("Walker.Pelvis").GetGlobal(100).pos);

// Cleaning again finds nothing more to remove.
print("again", CleanTagsFromRig(TARGET));
check("a second clean changes nothing", same(properties(TARGET), left) && same(pageValues(page), after),
      properties(TARGET).join(" "));
