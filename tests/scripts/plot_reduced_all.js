// A reduced plot of the sample rig-to-rig retarget with all three switches, interval size 5: per channel
// the keys kept and the true maximum error against the live samples at
// every frame (tests/scripts/plot/reduced_run.js).
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/plot/reduced_run.js"));
runReducedPlot({name: "all three, interval size 5", opts: {preserve: true, inflection: true, interval: true, step: 5}, maxRotation: 2});
