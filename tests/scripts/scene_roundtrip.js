// Save, open and save again: the two files are identical and the reopened
// scene reads as the saved one did.
function r(v) { return Math.round(v * 1000) / 1000; }
var dir = Args[0];
var root = Application.ActiveSceneRoot;
var rigA = root.AddModel("RigA");
var hips = rigA.AddNull("Hips");
var arm = hips.AddCube("Arm", 2.5);
var rigB = root.AddModel("RigB");
var inner = rigB.AddModel("Inner");
var tip = inner.AddSphere("Tip", 0.25);
hips.SetLocal({pos: [1, 2, 3], rot: [10, 20, 30], scl: [1, 2, 1]});
SetValue("RigA.Arm.kine.local.nposx", 0.5);
AddKey("RigA.Hips.kine.local.posx", 1, 0);
AddKey("RigA.Hips.kine.local.posx", 50, 7.125);
AddKey("RigA.Hips.kine.local.roty", 25, 45);
SetExpr("RigB.Inner.Tip.kine.local.posz", "RigA.Hips.kine.local.posx * 2");
var disp = tip.AddProperty("Display Property", "Display");
disp.SetValue("wirecol", 896);
rigB.AddProperty("CustomProperty", "Notes");
SetValue("PlayControl.Out", 250);
SetFrame(13);
SelectObj("RigA.Arm");

var before = arm.GetGlobal(30);
SaveScene(dir + "/first.scene");
NewScene();
print("new scene", Application.ActiveSceneRoot.Children.length, GetObject("RigA.Hips"));
OpenScene(dir + "/first.scene");
SaveScene(dir + "/second.scene");
var a = ReadFile(dir + "/first.scene"), b = ReadFile(dir + "/second.scene");
print("files", a.length > 1000, a === b);

var arm2 = GetObject("RigA.Arm");
var after = arm2.GetGlobal(30);
print("same global", r(before.pos[0]) === r(after.pos[0]), r(before.pos[1]) === r(after.pos[1]),
      r(before.rot[1]) === r(after.rot[1]), r(before.scl[1]) === r(after.scl[1]));
print("objects", GetObject("RigB.Inner.Tip").FullName, GetValue("RigA.Arm.length"), GetValue("RigB.Inner.Tip.radius"));
print("keys", Keys("RigA.Hips.kine.local.posx").length, Keys("RigA.Hips.kine.local.posx")[1].value);
print("neutral", GetValue("RigA.Arm.kine.local.nposx"));
print("expression", /"expression": ?"RigA\.Hips\.kine\.local\.posx \* 2"/.test(b));
print("property", GetObject("RigB.Inner.Tip").GetProperty("Display").GetValue("wirecol"),
      GetObject("RigB").GetProperty("Notes").FullName);
print("play control", GetFrame(), GetValue("PlayControl.Out"));
print("selection", Application.Selection.length, Application.Selection[0].FullName);
