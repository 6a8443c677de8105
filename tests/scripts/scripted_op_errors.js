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
