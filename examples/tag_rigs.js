// Tags the two sample rigs against the "Human" structure through the
// tagging commands: "SetStructureFile", one "SetTagValue" per tagged
// structure node, then "ApplyTagsToRig".
//
//   ./build/kvohost --user-path DIR examples/tag_rigs.js [SCENE [OUT]]
//
// opens SCENE (default examples/data/two_rigs.scene), tags "Walker" and
// "Hero", and saves the tagged scene to OUT when one is given. Other scripts
// read this file with eval(ReadFile(...)) after setting TAG_RIGS_LIBRARY,
// and get SAMPLE_TAGS and tagSampleRig without the run below.
//
// The fingers and the root-motion targets "Mover" and "Pelvis" stay
// untagged (the rigs have no mover, so their hips are driven themselves);
// the thigh twist and forearm roll nulls of "Hero" are extra joints the
// structure does not name.

// Structure node -> rig node, per rig.
var SAMPLE_TAGS = {
    Walker: {
        Hips: "Pelvis", Spine: "Spine1", Chest: "Spine3", Neck: "Neck", Head: "Head",
        lUpLeg: "L_Thigh", lLeg: "L_Knee", lFoot: "L_Ankle", lToe: "L_Toes",
        rUpLeg: "R_Thigh", rLeg: "R_Knee", rFoot: "R_Ankle", rToe: "R_Toes",
        lShoulder: "L_Clavicle", lArm: "L_UpperArm", lForeArm: "L_Forearm", lHand: "L_Hand",
        rShoulder: "R_Clavicle", rArm: "R_UpperArm", rForeArm: "R_Forearm", rHand: "R_Hand"
    },
    Hero: {
        Hips: "Hips", Spine: "Spine_01", Chest: "Spine_04", Neck: "Neck_01", Head: "Head",
        lUpLeg: "Thigh_L", lLeg: "Calf_L", lFoot: "Foot_L", lToe: "Toe_L",
        rUpLeg: "Thigh_R", rLeg: "Calf_R", rFoot: "Foot_R", rToe: "Toe_R",
        lShoulder: "Clavicle_L", lArm: "UpperArm_L", lForeArm: "ForeArm_L", lHand: "Hand_L",
        rShoulder: "Clavicle_R", rArm: "UpperArm_R", rForeArm: "ForeArm_R", rHand: "Hand_R"
    }
};
var SAMPLE_STRUCTURE = "Human";

// Tags one rig at frame 0 (its T-pose). Returns a list of the commands that
// failed, empty when every one succeeded.
function tagSampleRig(modelName) {
    var failed = [], tags = SAMPLE_TAGS[modelName];
    SetFrame(0);
    if (SetStructureFile(modelName, SAMPLE_STRUCTURE) !== true) failed.push("SetStructureFile " + SAMPLE_STRUCTURE);
    Object.keys(tags).forEach(function (tag) {
        if (SetTagValue(modelName, tag, tags[tag], 1) !== true) failed.push("SetTagValue " + tag + " " + tags[tag]);
    });
    if (ApplyTagsToRig(modelName) !== true) failed.push("ApplyTagsToRig");
    return failed;
}

if (typeof TAG_RIGS_LIBRARY === "undefined") {
    var scene = Args.length > 0 ? Args[0] : Application.GetInstallationPath(3) + "/../examples/data/two_rigs.scene";
    OpenScene(scene);
    var allTagged = true;
    Object.keys(SAMPLE_TAGS).forEach(function (name) {
        var failed = tagSampleRig(name);
        var tagged = GetObject(name).FindChildren().filter(function (o) { return o.GetProperty("NVTTag") !== null; });
        print(name + ": " + tagged.length + " tagged nodes" + (failed.length ? ", failed: " + failed.join("; ") : ""));
        ["NVTStructure", "NVTMap", "NVTGlue"].forEach(function (p) {
            if (GetObject(name).GetProperty(p) === null) failed.push(p);
        });
        if (failed.length) allTagged = false;
    });
    if (Args.length > 1) SaveScene(Args[1]);
    if (!allTagged) throw new Error("tagging failed");
}
