// Tag templates on the sample rigs: "Hero" tagged and retargeted from
// "Walker", its template saved with the tagging page's Save button, then
// inherited by two untagged copies of "Hero" (the page's Load button and
// "InheritRetargetSetup"): their stored tags, map, structure and glue equal
// Hero's, and the second copy retargets to the same poses as Hero.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

// The sample scene with two untagged copies of "Hero" beside it (same node
// names, same transforms).
var sample = JSON.parse(ReadFile(SAMPLE_SCENE));
var hero = sample.root.children.filter(function (c) { return c.name == TARGET; })[0];
["HeroCopy", "HeroTwin"].forEach(function (name) {
    var copy = JSON.parse(JSON.stringify(hero));
    copy.name = name;
    sample.root.children.push(copy);
});
var scenePath = Args[0] + "/three_rigs.scene";
WriteFile(scenePath, JSON.stringify(sample));
OpenScene(scenePath);

[SOURCE, TARGET].forEach(function (name) {
    var failed = tagSampleRig(name);
    if (failed.length) throw new Error("tagging " + name + " failed: " + failed.join("; "));
});
check("Hero retargets", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME) === true, "Retarget failed");

// The stored records of a rig, read from the saved scene: the model's
// "NVTStructure", "NVTMap" and "NVTGlue" and, per node, its "NVTTag" without
// the two parameters a template does not carry (the tagging-time pose and
// the extraction node).
function records(scene, name) {
    var model = scene.root.children.filter(function (c) { return c.name == name; })[0];
    var out = {};
    model.properties.forEach(function (p) {
        if (/^NVT(Structure|Map|Glue)$/.test(p.name)) out[p.name] = JSON.stringify(p.params.map(function (q) { return [q.script, q.value]; }));
    });
    (function walk(o) {
        o.children.forEach(function (c) {
            c.properties.forEach(function (p) {
                if (p.name != "NVTTag") return;
                out[c.name] = JSON.stringify(p.params.filter(function (q) {
                    return q.script != "tpose_transform" && q.script != "extractNode";
                }).map(function (q) { return [q.script, q.value]; }));
            });
            walk(c);
        });
    })(model);
    return out;
}
function savedScene(tag) {
    var file = Args[0] + "/" + tag + ".scene";
    SaveScene(file);
    return JSON.parse(ReadFile(file));
}
function differences(a, b) {
    var keys = Object.keys(a).concat(Object.keys(b)).filter(function (k, i, all) { return all.indexOf(k) == i; });
    return keys.filter(function (k) { return a[k] !== b[k]; });
}

// Save from the retargeted rig with the page's Save button.
var template = Args[0] + "/hero.tagt";
var heroPage = GetObject(TARGET).GetProperty("TagPPG");
ShowPage(heroPage);
AnswerFileDialog(template);
PressButton(heroPage, "Save1");
ClosePage(heroPage);
check("the Save button writes the template", ReadFile(template).indexOf("MapFile2.0") > 0, "no map block in the file");
check("the page remembers the template", heroPage.GetValue("TemplateFile") == template, heroPage.GetValue("TemplateFile"));

// The first copy inherits through the page's Load button.
var copyPage = GetObject("HeroCopy").AddProperty("TagPPG", "");
ShowPage(copyPage);
AnswerFileDialog(template);
PressButton(copyPage, "Load1");
ClosePage(copyPage);
var journal = CommandJournal().map(function (c) { return c.name; });
check("the Load button runs LoadTagTemplateFile", journal.indexOf("LoadTagTemplateFile") >= 0, journal.join(","));

// The second through "InheritRetargetSetup".
check("InheritRetargetSetup", InheritRetargetSetup("HeroTwin", template) === true, "refused");

var scene = savedScene("inherited"), heroRecords = records(scene, TARGET);
check("Hero's records are complete", Object.keys(heroRecords).length == 3 + 21,
      Object.keys(heroRecords).length + " records");
["HeroCopy", "HeroTwin"].forEach(function (name) {
    var d = differences(heroRecords, records(scene, name));
    check(name + " holds Hero's tags, map, structure and glue", d.length === 0, "differ: " + d.join(", "));
    var page = GetObject(name).GetProperty("TagPPG");
    var same = heroPage.Parameters.slice(4).every(function (t) { return page.GetValue(t) === heroPage.GetValue(t); });
    check(name + " holds Hero's page values", same, "page values differ");
});

// The inherited rig retargets: the same poses as Hero's at every frame.
check("HeroTwin retargets", Retarget(SOURCE, "HeroTwin", FIRST_FRAME, LAST_FRAME) === true, "Retarget failed");
var worst = 0;
var twinNodes = GetObject("HeroTwin").FindChildren().slice(1);
for (var f = FIRST_FRAME; f <= LAST_FRAME; f += 5) {
    SetFrame(f);
    twinNodes.forEach(function (o) {
        var a = o.GetGlobal(f).pos, b = GetObject(TARGET + "." + o.Name).GetGlobal(f).pos;
        for (var k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(a[k] - b[k]));
    });
}
var moved = GetObject("HeroTwin.Foot_L").GetGlobal(100).pos[2] - GetObject("HeroTwin.Foot_L").GetGlobal(1).pos[2];
check("HeroTwin walks", Math.abs(moved) > 10, "the left foot moved " + moved + " cm");
check("HeroTwin poses like Hero", worst < 1e-6, "differs by " + worst + " cm");

// Inheriting onto a rig with a live set-up removes that set-up first.
check("InheritRetargetSetup on a retargeted rig", InheritRetargetSetup("HeroTwin", template) === true, "refused");
check("its live set-up is gone", GetObject("HeroTwin").GetProperty("RetargetAdjustPPG") === null,
      "RetargetAdjustPPG is still there");
var again = records(savedScene("again"), "HeroTwin");
check("its records are Hero's again", differences(heroRecords, again).length === 0,
      differences(heroRecords, again).join(", "));
