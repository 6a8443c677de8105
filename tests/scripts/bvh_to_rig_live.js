// The mocap job end to end: CMU 01_01.bvh through the shipped CMU map file
// onto the sample rig "Hero", scrubbed over every recorded frame, then saved,
// reopened and checked again.
var BVH_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/bvh_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

var r = runBvhToRig(Args[0], CMU_WALK), s = r.summary;
check("no NaN on any frame", s.nan === 0, s.nan + " values");
// The take stands and lands on its feet for most of its frames.
check("source feet planted", s.plantedSteps > 1000, s.plantedSteps + " planted frame steps");
check("target feet slide less than the source's while planted", s.targetPlantedSlide < s.sourcePlantedSlide,
      "target " + s.targetPlantedSlide.toFixed(3) + ", source " + s.sourcePlantedSlide.toFixed(3));
check("the live retarget survives a save and reopen", r.reopenDifference < 1e-6, "differs by " + r.reopenDifference);
