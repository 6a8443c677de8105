// "RetargetBVH" refusals: every message for a missing or wrong map file, an
// unreadable BVH file and a target that is not set up, each leaving the
// target without a live retarget and command logging as it was.
var BVH_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/bvh_to_rig.js"));
var dir = Args[0];

OpenScene(SAMPLE_SCENE);
if (tagSampleRig("Hero").length) throw new Error("tagging Hero failed");
var walk = ReadFile(CMU_WALK);
var block = ReadFile(CMU_MAP);
block = block.substring(block.indexOf("MapFile2.0"));
function file(name, text) { WriteFile(dir + "/" + name, text); return dir + "/" + name; }

var cases = [
    ["a missing map file", "Hero", CMU_WALK, dir + "/no_such.map", "Could not read mapfile."],
    ["an empty map file", "Hero", CMU_WALK, file("empty.map", "  \n# nothing\n"), "Could not read mapfile."],
    ["a map file whose first word is bvh", "Hero", CMU_WALK, file("lower.map", "bvh\n" + block),
     "To retarget a BVH file the mapfile must be built from the corresponding BVH ref pose"],
    ["a BVH file given as the map file", "Hero", CMU_WALK, CMU_WALK,
     "To retarget a BVH file the mapfile must be built from the corresponding BVH ref pose"],
    ["a map file without a map block", "Hero", CMU_WALK, file("noblock.map", "BVH\nHips Hips\n"),
     "Could not parse the map file"],
    ["a tag template cut inside its head", "Hero", CMU_WALK, file("cut.tagt", "Biped\n51\nHips Hips\n"),
     "Could not read mapfile."],
    ["a map block naming an unknown structure", "Hero", CMU_WALK,
     file("unknown.map", "BVH\nMapFile2.0\nNoSuchStructure\n\n0 \n"), "Failed to create the structure."],
    ["a map block tagging no joint of the recording", "Hero", CMU_WALK,
     file("nojoint.map", "BVH\nMapFile2.0\nBvhHuman\n\n1 \nHips {\n\tPelvis;\n\t0 1 0 \n\t0 0 1 \n}\n"),
     "Failed to create the model map."],
    ["a missing BVH file", "Hero", dir + "/no_such.bvh", CMU_MAP, "Failed to load the BVH file."],
    ["a BVH file cut inside its motion", "Hero", file("cut.bvh", walk.substring(0, walk.length - 5000)), CMU_MAP,
     "Failed to load the BVH file."],
    ["a target without a structure", "Walker", CMU_WALK, CMU_MAP, null],
    ["an untagged target", "Walker", CMU_WALK, CMU_MAP, null],
];
// Walker first without any set-up, then with its structure only.
cases[10][4] = "Failed to create the model map. Possible missing NVTStructure.";
cases[11][4] = "Destination model is not setup for retargetting.";

SetValue("preferences.scripting.cmdlog", true);
cases.forEach(function (c, i) {
    if (i == 11) SetStructureFile("Walker", SAMPLE_STRUCTURE);  // a structure, never applied: no map
    ClearLog();
    var ok = RetargetBVH(c[1], c[2], c[3]);
    var warned = LogEntries().some(function (e) { return e.severity == 4 && e.text.indexOf(c[4]) == 0; });
    var live = GetObject(c[1]).GetProperty("RetargetAdjustPPG") !== null;
    var logging = GetValue("preferences.scripting.cmdlog") === true;
    print((ok === false && warned && !live && logging ? "ok: " : "FAILED: ") + c[0] + " -> " + c[4] +
          (ok === false && warned && !live && logging ? "" : " (returned " + ok + ", live " + live + ", logging " +
          logging + ", log: " + LogEntries().map(function (e) { return e.text; }).join(" | ") + ")"));
});

// The extension of a template is compared in upper case.
ClearLog();
WriteFile(dir + "/upper.TAGT", ReadFile(CMU_MAP));
print((RetargetBVH("Hero", CMU_WALK, dir + "/upper.TAGT") === true ? "ok: " : "FAILED: ") + "a template named .TAGT");
