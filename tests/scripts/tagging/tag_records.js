// The records tagging leaves on a rig, applied again and cleaned, on the
// small biped against the "Mirror" structure:
// - a tag on the tagged model itself is removed like any other;
// - an extraction node shared by two tags carries one "NVTExtractionTag",
//   however often the tags are applied, and none after cleaning;
// - a "*" in a typed tag value is a character, not a wildcard;
// - the stored structure is the structure as loaded: tag reading splices
//   untagged nodes out of its parent links only for the map it builds.
eval(ReadFile(Application.GetInstallationPath(2) + "/../lib/biped.js"));

var rig = buildBiped("Rig");
rig.nodes.Chest_A.AddNull("Shoulder_Roll");
var page;
function tagAll(except) {
    var ok = SetStructureFile(rig.model, "Mirror") === true;
    page = rig.model.GetProperty("TagPPG");
    Object.keys(BIPED_TAGS).forEach(function (t) {
        if (t != except) ok = SetTagValue(rig.model, t, BIPED_TAGS[t], 1) === true && ok;
    });
    return ok;
}
// The properties of object whose names begin with prefix.
function named(object, prefix) {
    return object.Properties.filter(function (p) { return p.Name.indexOf(prefix) == 0; }).map(function (p) {
        return p.Name;
    });
}
function modelTag() {
    var tag = rig.model.GetProperty("NVTTag");
    return tag === null ? "none" : tag.GetValue("tagname");
}

// The model itself tagged as the root-motion target "Mover".
print("tagged", tagAll(), "mover on the model", SetTagValue(rig.model, "Mover", "Rig", 1));
print("apply", ApplyTagsToRig(rig.model), "model tag", modelTag());
page.SetValue("Mover", "");
print("apply without it", ApplyTagsToRig(rig.model), "model tag", modelTag());
SetTagValue(rig.model, "Mover", "Rig", 1);
print("apply with it", ApplyTagsToRig(rig.model), "model tag", modelTag());
print("clean", CleanTagsFromRig(rig.model), "model tag", modelTag());

// Two tags extracting from one node.
print("tagged", tagAll(), "extractions", SetTagValue(rig.model, "lShoulder", "Shoulder_Roll", 2),
      SetTagValue(rig.model, "rShoulder", "Shoulder_Roll", 2), page.GetValue("lShoulder"), page.GetValue("rShoulder"));
var roll = rig.nodes.Chest_A.FindChild("Shoulder_Roll");
[1, 2, 3].forEach(function (pass) {
    print("apply " + pass, ApplyTagsToRig(rig.model), "extraction tags", named(roll, "NVTExtractionTag").join(","),
          "tags", named(roll, "NVTTag").length);
});
print("clean", CleanTagsFromRig(rig.model), "extraction tags", named(roll, "NVTExtractionTag").length);

// Literal names: no rig node is named "Pel*" (the hips are "Pelvis") or "L_*".
ClearLog();
print("tagged", tagAll());
print("Neck := Pel*", SetTagValue(rig.model, "Neck", "Pel*", 1), page.GetValue("Neck"));
print("lHand := L_*", SetTagValue(rig.model, "lHand", "L_*", 1), page.GetValue("lHand"));
print("lHand extraction := L_*", SetTagValue(rig.model, "lHand", "L_*", 2), page.GetValue("lHand"));
// A "*" that reaches the page by other means tags nothing.
page.SetValue("Mover", "Root*");
print("apply", ApplyTagsToRig(rig.model), "tagged with a star",
      rig.model.FindChildren().filter(function (o) {
          var tag = o.GetProperty("NVTTag");
          return tag !== null && tag.GetValue("tagname") == "Mover";
      }).length);
CleanTagsFromRig(rig.model);

// "Spine" left untagged: its child Chest is spliced onto the hips for the
// map, not for the stored structure, so Spine stays the spine base and may
// not share a node, before and after cleaning.
print("tagged without Spine", tagAll("Spine"), "apply", ApplyTagsToRig(rig.model));
print("Spine := L_Shoulder", SetTagValue(rig.model, "Spine", "L_Shoulder", 1), "[" + page.GetValue("Spine") + "]");
print("clean", CleanTagsFromRig(rig.model), "lShoulder", SetTagValue(rig.model, "lShoulder", "L_Shoulder", 1),
      "Spine := L_Shoulder", SetTagValue(rig.model, "Spine", "L_Shoulder", 1), "[" + page.GetValue("Spine") + "]");
