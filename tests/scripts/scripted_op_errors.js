// A scripted operator whose update throws is reported once, names its
// line, and leaves the curve as it was; a script that does not compile is
// reported when it loads.
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var a = rig.AddNull("A");
var line = rig.AddCurve("Line", [[0, 0, 0], [1, 1, 1]]);
var ports = [{name: "OutCurve", target: "Rig.Line.geometry", output: true},
             {name: "In", target: "Rig.A.kine.global"}];
AddScriptedOperator("Broken", "function Broken_Update(ctx, Out, In)\n{\n" +
    "    Out.Value.Geometry.Points.PositionArray = [1, 2];\n}\n", ports);
print("points", JSON.stringify(line.GetCurvePoints(1)), JSON.stringify(line.GetCurvePoints(2)));
var errors = LogEntries().filter(function (e) { return e.severity === 2; });
print("errors", errors.length);
print(errors[0].text);

var other = rig.AddCurve("Other", [[0, 0, 0], [1, 1, 1]]);
AddScriptedOperator("NoCompile", "function NoCompile_Update(ctx, Out, In) {\n  var x = ;\n}\n",
    [{name: "OutCurve", target: "Rig.Other.geometry", output: true}, {name: "In", target: "Rig.A.kine.global"}]);
other.GetCurvePoints(1);
print(LastScriptError());

// A transform that is not made of finite numbers is refused with an error;
// the output keeps the value it had.
var b = rig.AddNull("B");
b.SetLocal({pos: [0, 3, 0]});
AddScriptedOperator("Poison", "function Poison_Update(ctx, Out, In) {\n  var t = In.Value.Transform;\n" +
    "  t.SetTranslation({x: NaN, y: 0, z: 0});\n  Out.Value.Transform = t;\n}\n",
    [{name: "Out", target: "Rig.B.kine.global", output: true}, {name: "In", target: "Rig.A.kine.global"}]);
print("poisoned", JSON.stringify(b.GetGlobal(1).pos));
print(LastScriptError());
