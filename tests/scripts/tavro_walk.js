// Normalized motion end to end on the sample rigs: the walk of "Walker" is
// saved through the "Save Motion" menu and its page, loaded onto "Hero"
// through the "Load Motion" menu and its page, and the live result is
// compared at every frame with the rig-to-rig retarget of the same walk.
// The file dialog is answered by the queue, and once cancelled.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

OpenScene(SAMPLE_SCENE);
[SOURCE, TARGET].forEach(function (name) {
    var failed = tagSampleRig(name);
    if (failed.length) throw new Error("tagging " + name + " failed: " + failed.join("; "));
});

// Every object of the target at every frame: position and rotation.
function poses() {
    var objects = GetObject(TARGET).FindChildren(), out = [];
    for (var f = FIRST_FRAME; f <= LAST_FRAME; f++) {
        SetFrame(f);
        out.push(objects.map(function (o) { var g = o.GetGlobal(f); return {name: o.FullName, pos: g.pos, quat: g.quat}; }));
    }
    return out;
}
// The largest difference over all frames and objects: positions in scene
// units, rotations as quaternions (either sign).
function largestDifference(a, b) {
    var worst = {d: 0, where: ""};
    for (var f = 0; f < a.length; f++)
        for (var i = 0; i < a[f].length; i++) {
            var p = a[f][i], q = b[f][i], d = 0;
            for (var k = 0; k < 3; k++) d = Math.max(d, Math.abs(p.pos[k] - q.pos[k]));
            var same = 0, flip = 0;
            for (var k = 0; k < 4; k++) {
                same = Math.max(same, Math.abs(p.quat[k] - q.quat[k]));
                flip = Math.max(flip, Math.abs(p.quat[k] + q.quat[k]));
            }
            d = Math.max(d, Math.min(same, flip));
            if (d > worst.d) worst = {d: d, where: p.name + " at frame " + (FIRST_FRAME + f)};
        }
    return worst;
}
function findItem(items, name) {
    for (var i = 0; i < items.length; i++) {
        if (items[i].name == name) return items[i];
        var inner = items[i].items ? findItem(items[i].items, name) : null;
        if (inner) return inner;
    }
    return null;
}
function disabled(page, button) {
    var item = findItem(PageLayout(page).items, button);
    return item ? item.attributes.ButtonDisable === true : "missing";
}

// The reference: the rig-to-rig retarget of the walk.
check("rig to rig", Retarget(SOURCE, TARGET, FIRST_FRAME, LAST_FRAME) === true, "Retarget failed");
var reference = poses();
RemoveTAVROOperators(TARGET);

// Save through the menu and the page.
var file = Args[0] + "/walk.tavro";
SelectObj(SOURCE);
RunMenuItem("Save Motion");
var savePage = GetObject(SOURCE).GetProperty("TavroFilePPG");
check("Save Motion opens the page in save mode", savePage && savePage.GetValue("Save") === true, "no save page");
check("the save page takes the keyed range",
      savePage.GetValue("StartFrame") == FIRST_FRAME && savePage.GetValue("EndFrame") == LAST_FRAME,
      savePage.GetValue("StartFrame") + " to " + savePage.GetValue("EndFrame"));
check("the save page has only Save", findItem(PageLayout(savePage).items, "Save") && !findItem(PageLayout(savePage).items, "Apply"),
      JSON.stringify(PageLayout(savePage).items));
AnswerFileDialog("");
PressButton(savePage, "PickTavroFile");
check("a cancelled dialog changes nothing", savePage.GetValue("Filepath") === "", savePage.GetValue("Filepath"));
AnswerFileDialog(file);
PressButton(savePage, "PickTavroFile");
check("the dialog's file goes into the page", savePage.GetValue("Filepath") == file, savePage.GetValue("Filepath"));
PressButton(savePage, "Save");
var saved = ReadFile(file);
check("Save writes the file", saved.indexOf("<POSE_VALUES>") > 0, saved.length + " bytes");
check("the file holds every frame", (saved.match(/<POSE /g) || []).length == LAST_FRAME - FIRST_FRAME + 1,
      (saved.match(/<POSE /g) || []).length + " poses");

// Load through the menu and the page.
SelectObj(TARGET);
RunMenuItem("Load Motion");
var loadPage = GetObject(TARGET).GetProperty("TavroFilePPG");
check("Load Motion opens the page in load mode", loadPage && loadPage.GetValue("Save") === false, "no load page");
check("Apply waits for a file", disabled(loadPage, "Apply") === true, disabled(loadPage, "Apply"));
check("Adjust, Remove and Plot wait for a live retarget",
      disabled(loadPage, "Adjust") === true && disabled(loadPage, "Remove") === true && disabled(loadPage, "Plot") === true, "enabled");
AnswerFileDialog(file);
PressButton(loadPage, "PickTavroFile");
check("a picked file enables Apply", disabled(loadPage, "Apply") === false, disabled(loadPage, "Apply"));
loadPage.SetValue("StartFrame", FIRST_FRAME);
PressButton(loadPage, "Apply");
check("Apply makes the live retarget", GetObject(TARGET).GetProperty("RetargetAdjustPPG") != null, "no live set-up");
check("a live retarget disables Apply and enables Remove",
      disabled(loadPage, "Apply") === true && disabled(loadPage, "Remove") === false, disabled(loadPage, "Apply"));

var loaded = poses();
var worst = largestDifference(reference, loaded);
print("largest difference from the rig-to-rig retarget: " + worst.d.toExponential(2));
check("the loaded walk matches the rig-to-rig retarget within 1e-4 at every frame", worst.d < 1e-4,
      worst.d + " at " + worst.where);

// Saving again after the load gives the same file.
SaveTavroFile(SOURCE, Args[0] + "/walk_again.tavro", FIRST_FRAME, LAST_FRAME);
check("save, load, save gives the same file", ReadFile(Args[0] + "/walk_again.tavro") === saved, "the files differ");

// Remove through the page; Apply comes back.
PressButton(loadPage, "Remove");
check("Remove takes the live retarget away", GetObject(TARGET).GetProperty("RetargetAdjustPPG") == null, "still there");
check("Apply is enabled again", disabled(loadPage, "Apply") === false, disabled(loadPage, "Apply"));
// Typing a path as the user updates Apply at once.
SetAsUser(loadPage.FullName + ".Filepath", Args[0] + "/missing.tavro");
check("a typed missing file disables Apply", disabled(loadPage, "Apply") === true, disabled(loadPage, "Apply"));
SetAsUser(loadPage.FullName + ".Filepath", file);
check("a typed existing file enables Apply", disabled(loadPage, "Apply") === false, disabled(loadPage, "Apply"));

// Opening the other mode replaces the page.
SelectObj(TARGET);
RunMenuItem("Save Motion");
check("the other mode replaces the page", GetObject(TARGET).GetProperty("TavroFilePPG").GetValue("Save") === true, "kept");
