// The mocap job end to end: CMU 01_01.bvh through the shipped CMU map file
// onto the sample rig "Hero", scrubbed over the first half of the take
// (bvh_to_rig_live_second_half.js scrubs the rest; the two stay short under
// the sanitizers). The main job itself saves and reopens.
var BVH_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/bvh_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

var HALF = typeof SECOND_HALF === "undefined" ? {from: 0, to: 1376, reopen: false} : {from: 1375, to: 2752, reopen: false};
var r = runBvhToRig(Args[0], CMU_WALK, HALF), s = r.summary;
check("no NaN on any frame", s.nan === 0, s.nan + " values");
// The take stands and lands on its feet for most of its frames.
check("source feet planted", s.plantedSteps > 500, s.plantedSteps + " planted frame steps");
check("target feet slide less than the source's while planted", s.targetPlantedSlide < s.sourcePlantedSlide,
      "target " + s.targetPlantedSlide.toFixed(3) + ", source " + s.sourcePlantedSlide.toFixed(3));
