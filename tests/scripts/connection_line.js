// A scripted connection-line operator keeps a two-point curve on two
// moving nulls, across frames, in the line's own object space, and again
// after the scene is saved and reopened.
function pts(line, f) {
    var p = line.GetCurvePoints(f), o = [];
    for (var i = 0; i < p.length; ++i) o.push(p[i].map(function (v) { return Math.round(v * 1000) / 1000; }).join(","));
    return o.join(" | ");
}
var text = "var pos1 = KVOMath.CreateVector3();\nvar pos2 = KVOMath.CreateVector3();\n" +
    "function ConnectionLine_Update(ctx, Out, InLineGlobal, InGlobal1, InGlobal2)\n{\n" +
    "    var geometry = Out.Value.Geometry;\n" +
    "    var a = geometry.Points.PositionArray;\n" +
    "    InGlobal1.Value.Transform.GetTranslation(pos1);\n" +
    "    InGlobal2.Value.Transform.GetTranslation(pos2);\n" +
    "    KVOMath.MapWorldPositionToObjectSpace(InLineGlobal.Value.Transform, pos1);\n" +
    "    KVOMath.MapWorldPositionToObjectSpace(InLineGlobal.Value.Transform, pos2);\n" +
    "    a[0] = pos1.x; a[1] = pos1.y; a[2] = pos1.z;\n" +
    "    a[3] = pos2.x; a[4] = pos2.y; a[5] = pos2.z;\n" +
    "    geometry.Points.PositionArray = a;\n}\n";

var rig = Application.ActiveSceneRoot.AddModel("Rig");
var a = rig.AddNull("A"), b = rig.AddNull("B");
var holder = rig.AddNull("Holder");
holder.SetLocal({pos: [0, 10, 0], scl: [2, 2, 2]});
var line = holder.AddCurve("Line", [[0, 0, 0], [1, 1, 1]]);
AddKey("Rig.A.kine.local.posx", 1, 0);
AddKey("Rig.A.kine.local.posx", 11, 10);
b.SetLocal({pos: [0, 0, 4]});
print("before", pts(line, 1));
AddScriptedOperator("ConnectionLine", text, [
    {name: "OutCurve", target: "Rig.Line.geometry", output: true, group: "MainGroup"},
    {name: "InLineGlobal", target: "Rig.Line.kine.global", group: "MainGroup"},
    {name: "InGlobal1", target: "Rig.A.kine.global", group: "ObjectGroup"},
    {name: "InGlobal2", target: "Rig.B.kine.global", group: "ObjectGroup"}], 4);
print("frame 1", pts(line, 1));
print("frame 11", pts(line, 11));
b.SetLocal({pos: [6, 0, 4]});
print("B moved", pts(line, 11));
holder.SetLocal({pos: [0, 0, 0], scl: [1, 1, 1]});
print("parent moved", pts(line, 11));
SaveScene(Args[0] + "/line.scene");
OpenScene(Args[0] + "/line.scene");
print("reopened", pts(GetObject("Rig.Line"), 6));
GetObject("Rig.B").SetLocal({pos: [0, 1, 0]});
print("reopened B moved", pts(GetObject("Rig.Line"), 6));
print("errors", LastScriptError() === "");
