// A live retarget reopened from a scene whose target rig's "NVTStructure"
// counts two billion nodes or planes over grids of a few rows, or holds a
// plane whose middle node lies outside its chain: refused once, at once,
// without taking memory for the counts, the rig at its own pose, and
// "Retarget" onto the rig returns false saying why
// (support/live_damaged_scenes.js).
eval(ReadFile(Application.GetInstallationPath(3) + "/../tests/scripts/support/live_damaged_scenes.js"));

reopenDamaged("two billion nodes", function (s) { param(s, "NVTStructure", "numNodes").value = 2000000000; },
              live + "cannot read its structure", damagedStructure + "the Nodes grid is too short");
reopenDamaged("two billion planes", function (s) { param(s, "NVTStructure", "numPlanes").value = 2000000000; },
              live + "cannot read its structure", damagedStructure + "the Planes grid is too short");
reopenDamaged("middle node outside its chain", function (s) { param(s, "NVTStructure", "Planes").grid.cells[1] = 0; },
              live + "cannot read its structure", damagedStructure + "plane lLeg has a middle node outside its chain");
checkIntactStillPlays();
