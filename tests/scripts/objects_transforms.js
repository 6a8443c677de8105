// Object creation, names, hierarchy queries and transforms at frames.
function r(v) { return Math.round(v * 1000) / 1000; }
function fmt(a) { var o = []; for (var i = 0; i < a.length; ++i) o.push(r(a[i])); return o.join(","); }

var root = Application.ActiveSceneRoot;
print("root", root.Name, root.Type, root.IsModel, root.Parent);
var rig = root.AddModel("Rig");
var hips = rig.AddNull("Hips");
var spine = hips.AddNull("Spine");
var head = spine.AddSphere("Head", 2);
var box = rig.AddCube("Box", 3);
// Names are cleaned and made unique within the model.
var dup = rig.AddNull("Hips");
var odd = rig.AddNull("my arm!");
print("names", dup.Name, odd.Name);
print("full", head.FullName, head.Type, head.Model.Name, head.Parent.Name, head.IsModel);
print("sizes", GetValue("Rig.Head.radius"), GetValue("Rig.Box.length"));
var kids = rig.Children, kn = [];
for (var i = 0; i < kids.length; ++i) kn.push(kids[i].Name);
print("children", kn.join(","));
var all = rig.FindChildren(), an = [];
for (var i = 0; i < all.length; ++i) an.push(all[i].Name);
print("below", an.join(","));
print("find", rig.FindChild("Head") === head, rig.FindChild("Nope"));

// Parent moved and turned: the child's global follows.
hips.SetLocal({pos: [0, 10, 0], rot: [0, 90, 0]});
spine.SetLocal({pos: [2, 0, 0]});
print("spine global pos", fmt(spine.GetGlobal().pos));
print("spine global rot", fmt(spine.GetGlobal().rot));
print("spine local pos", fmt(spine.GetLocal().pos));
print("quat", fmt(hips.GetGlobal().quat));

// Setting a global keeps it, whatever the parent does.
spine.SetGlobal({pos: [1, 1, 1]});
print("spine set global", fmt(spine.GetGlobal().pos), "local", fmt(spine.GetLocal().pos));
spine.SetLocal({scl: [2, 2, 2]});
print("scaled", fmt(spine.GetGlobal().scl), fmt(head.GetGlobal().scl));

// Transforms at frames follow the animation.
AddKey("Rig.Hips.kine.local.posy", 1, 0);
AddKey("Rig.Hips.kine.local.posy", 21, 20);
print("at frames", r(hips.GetGlobal(1).pos[1]), r(hips.GetGlobal(21).pos[1]), r(hips.GetGlobal(30).pos[1]));
SetFrame(21);
print("current", GetFrame(), r(hips.GetGlobal().pos[1]), r(GetValue("Rig.Hips.kine.global.posy")));

// Deleting an object hands its children to its parent; deleting a branch
// invalidates every handle in it.
hips.Delete();
print("after delete", hips.IsValid, head.IsValid, spine.Parent.Name, r(spine.GetGlobal().pos[0]));
DeleteObj("B:Rig.Spine");
print("after branch delete", spine.IsValid, head.IsValid, GetObject("Rig.Head"), rig.Children.length);
