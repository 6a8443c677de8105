// Saves a scene to Args[0] and tells whether the file is indented.
Application.ActiveSceneRoot.AddModel("Rig").AddNull("Hips");
SaveScene(Args[0]);
var text = ReadFile(Args[0]);
print("indented", text.indexOf('{\n "format": ') === 0, "lines", text.split("\n").length - 1);
