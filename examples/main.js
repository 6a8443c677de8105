// A small tour of kvohost: two rigs, one animated with keys, saved to a
// scene file, opened again, and a few global transforms printed.
//
//   ./build/kvohost --user-path DIR examples/main.js DIR
var dir = Args.length > 0 ? Args[0] : Application.GetInstallationPath(1);
var file = dir + "/two_rigs.scene";

function fmt(v) { return v.map(function (x) { return (Math.round(x * 1000) / 1000).toFixed(3); }).join(", "); }

// Two rigs: hips, spine and a head under each model.
function buildRig(name, x) {
    var rig = Application.ActiveSceneRoot.AddModel(name);
    var hips = rig.AddNull("Hips");
    hips.SetLocal({pos: [x, 10, 0]});
    var spine = hips.AddNull("Spine");
    spine.SetLocal({pos: [0, 3, 0]});
    var head = spine.AddSphere("Head", 1);
    head.SetLocal({pos: [0, 4, 0]});
    return rig;
}
buildRig("RigA", 0);
buildRig("RigB", 20);

// RigA walks forward and turns its spine over frames 1 to 50.
AddKey("RigA.Hips.kine.local.posz", 1, 0);
AddKey("RigA.Hips.kine.local.posz", 50, 25);
AddKey("RigA.Spine.kine.local.roty", 1, 0);
AddKey("RigA.Spine.kine.local.roty", 50, 90);
SetValue("PlayControl.In", 1);
SetValue("PlayControl.Out", 50);
SetFrame(1);

SaveScene(file);
print("saved " + file);
NewScene();
OpenScene(file);
print("opened " + file + ": " + Application.ActiveSceneRoot.Children.map(function (c) { return c.Name; }).join(", "));

var names = ["RigA.Hips", "RigA.Head", "RigB.Head"];
[1, 25, 50].forEach(function (frame) {
    names.forEach(function (name) {
        var g = GetObject(name).GetGlobal(frame);
        print("frame " + frame + "  " + name + "  pos (" + fmt(g.pos) + ")  rot (" + fmt(g.rot) + ")");
    });
});
