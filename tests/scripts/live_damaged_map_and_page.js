// A live retarget reopened from a scene whose target rig lost its "NVTMap",
// holds the text "nan" in a map cell, or whose adjustment page carries a
// hidden count ("NumSemiFree", "NumPlanes") far outside the structure's:
// refused once, at once, the rig at its own pose; where the map is damaged,
// "Retarget" onto the rig returns false saying why
// (support/live_damaged_scenes.js).
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/support/live_damaged_scenes.js"));

reopenDamaged("without map", function (s) {
    var p = property(s, "NVTMap");
    p.model.properties.splice(p.index, 1);
}, live + "cannot read its map (\"NVTMap\")", "ModelMap property not found");
reopenDamaged("a map cell holding nan", function (s) { param(s, "NVTMap", "Nodes").grid.cells[11 * 3 + 1] = "nan"; },
              live + "cannot read its map (\"NVTMap\")",
              "ModelMap property has a cell that is not a finite number: Length of ");
reopenDamaged("huge NumSemiFree", function (s) { param(s, "RetargetAdjustPPG", "NumSemiFree").value = 10000000; },
              live + "its adjustment page's \"NumSemiFree\" is 10000000, outside 0 to ");
reopenDamaged("negative NumPlanes", function (s) { param(s, "RetargetAdjustPPG", "NumPlanes").value = -2147483648; },
              live + "its adjustment page's \"NumPlanes\" is -2147483648, outside 0 to ");
checkIntactStillPlays();
