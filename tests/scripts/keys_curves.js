// Keys put on kinematic parameters, read back sorted, and the curve
// evaluated between, on and beyond them.
function r(v) { return Math.round(v * 1000) / 1000; }
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var n = rig.AddNull("N");
var path = "Rig.N.kine.local.posx";

AddKey(path, 11, 10);
AddKey(path, 1, 0);
var k = Keys(path);
print("keys", k.length, k[0].frame, k[0].value, k[1].frame, k[1].value);
// Two keys with smooth tangents: symmetric, so the middle is half way.
print("middle", r(GetValue(path, 6)));
print("on keys", r(GetValue(path, 1)), r(GetValue(path, 11)));
print("beyond", r(GetValue(path, -5)), r(GetValue(path, 50)));
print("object", r(n.GetLocal(6).pos[0]), r(n.GetGlobal(11).pos[0]));

// A key at a taken frame replaces its value; a new key lands in order.
AddKey(path, 11, 12);
AddKey(path, 6, 3);
k = Keys(path);
var t = [];
for (var i = 0; i < k.length; ++i) t.push(k[i].frame + ":" + k[i].value);
print("edited", t.join(" "));
print("on middle key", r(GetValue(path, 6)));

// The current frame drives reads without a frame.
SetFrame(11);
print("at current", GetFrame(), r(GetValue(path)), r(n.GetLocal().pos[0]));
SetValue("PlayControl.Current", 1);
print("play control", GetFrame(), r(GetValue(path)));

// A parameter without keys has none; keys on something that is no parameter fail clearly.
print("no keys", Keys("Rig.N.kine.local.posy").length);
try { AddKey("Rig.Nope.kine.local.posx", 1, 1); } catch (e) { print("caught", e.message); }
