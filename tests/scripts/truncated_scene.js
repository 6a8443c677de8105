// A truncated file, a file that is no scene and a scene with a wrong field
// are refused with a clear message; the current scene stays as it was.
var dir = Args[0];
var rig = Application.ActiveSceneRoot.AddModel("Rig");
rig.AddNull("Keep").SetLocal({pos: [4, 5, 6]});
SaveScene(dir + "/good.scene");
var text = ReadFile(dir + "/good.scene");
WriteFile(dir + "/cut.scene", text.substring(0, Math.floor(text.length / 2)));
WriteFile(dir + "/other.json", '{"name": "not a scene"}');
WriteFile(dir + "/words.txt", "just some words");
WriteFile(dir + "/badfield.scene", text.replace(/"rotorder": ?0\.0/, '"rotorder": "zero"'));

rig.AddNull("Later");
var cases = ["cut.scene", "other.json", "words.txt", "badfield.scene", "missing.scene"];
for (var i = 0; i < cases.length; ++i) {
    try {
        OpenScene(dir + "/" + cases[i]);
        print(cases[i], "opened");
    } catch (e) {
        print(cases[i], "refused");
        print(e.message);
    }
    print("still there", GetObject("Rig.Keep").GetGlobal().pos.join(","), GetObject("Rig.Later") !== null);
}
OpenScene(dir + "/good.scene");
print("good one opens", GetObject("Rig.Keep") !== null, GetObject("Rig.Later"));
