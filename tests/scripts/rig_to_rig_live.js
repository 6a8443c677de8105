// The rig-to-rig job end to end on the sample rigs: both rigs tagged through
// the commands, "Retarget" over the whole walk, the live result scrubbed and
// checked frame by frame, then saved, reopened and checked again.
var RIG_TO_RIG_LIBRARY = true;
eval(ReadFile(Application.GetInstallationPath(3) + "/../examples/rig_to_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }

var r = runRigToRig(Args[0]), s = r.summary;
// The source walk plants each foot for most of its cycle.
check("source feet planted", s.planted > 200, s.planted + " planted frame steps");
check("target feet stay planted", s.maxPlantedSlide < 0.5, "slides " + s.maxPlantedSlide.toFixed(3) + " cm in a frame");
check("target feet stay on the ground", s.maxPlantedHeight < 0.5, s.maxPlantedHeight.toFixed(3) + " cm off");
check("knees and elbows bend like the source's", s.minBend > 0.8, "cos " + s.minBend.toFixed(3) + ", " + s.worstBend);
check("hip height follows leg length", s.maxHipError < 0.02, (100 * s.maxHipError).toFixed(2) + "% off");
check("no NaN", s.nan === 0, s.nan + " values");
check("the live retarget survives a save and reopen", r.reopenDifference < 1e-6, "differs by " + r.reopenDifference);
