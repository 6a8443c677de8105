// Tagging commands that refuse their work say why: "SetStructureFile" with
// an empty name, and "SetTagValue" on a model that has no stored structure
// yet. Each still returns false and changes no tag.
function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function warnings() { return LogEntries().filter(function (e) { return e.severity == 4; }).map(function (e) { return e.text; }); }

var rig = Application.ActiveSceneRoot.AddModel("Rig");
rig.AddNull("hips");

ClearLog();
var ok = SetStructureFile("Rig", "");
check("an empty structure name is refused", ok === false, ok);
check("and the refusal says why", warnings().length == 1 &&
      warnings()[0] == "SetStructureFile: no structure file was named; the tagging page of Rig is left without a structure.",
      JSON.stringify(warnings()));

ClearLog();
ok = SetTagValue("Rig", "Hips", "hips", 1);
check("a tag without a stored structure is refused", ok === false, ok);
check("and the refusal says why", warnings().length == 1 &&
      warnings()[0] == "SetTagValue: Rig has no usable stored structure (\"NVTStructure\"); choose its structure first (\"SetStructureFile\").",
      JSON.stringify(warnings()));

// With a structure chosen the same tag is taken.
ClearLog();
check("a structure is chosen", SetStructureFile("Rig", "Human") === true, JSON.stringify(warnings()));
check("then the tag is taken", SetTagValue("Rig", "Hips", "hips", 1) === true, JSON.stringify(warnings()));
