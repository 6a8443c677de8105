// A reduced plot of the sample rig-to-rig retarget with "Key Peak, Valley and Inflection Points" alone: per channel
// the keys kept and the true maximum error against the live samples at
// every frame (tests/scripts/plot/reduced_run.js).
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/plot/reduced_run.js"));
runReducedPlot({name: "Key Peak, Valley and Inflection Points", opts: {inflection: true}, maxRotation: 5});
