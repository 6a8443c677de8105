// A reduced plot of the sample rig-to-rig retarget with "Preserve Source Keys" alone: per channel
// the keys kept and the true maximum error against the live samples at
// every frame (tests/scripts/plot/reduced_run.js).
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/plot/reduced_run.js"));
runReducedPlot({name: "Preserve Source Keys", opts: {preserve: true}, maxRotation: 5});
