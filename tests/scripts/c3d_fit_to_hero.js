// A C3D walk onto a character: the shared Sample01 recording imported with a
// rig of the project's structure, the rig placed on joint centres computed
// from the marker labels, a pose map saved (the rig fitted, tagged, mapped
// and glued), then "Retarget" from the fitted "C3DRig" onto the sample rig
// "Hero", scrubbed over every frame.
var TAG_RIGS_LIBRARY = true;
var DATA = Application.GetInstallationPath(3);
var EXAMPLES = DATA + "/../examples";
eval(ReadFile(EXAMPLES + "/tag_rigs.js"));
eval(ReadFile(DATA + "/../tests/scripts/support/sample01_rig.js"));

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function horizontal(a, b) { var d = [b[0] - a[0], b[2] - a[2]], n = Math.sqrt(d[0] * d[0] + d[1] * d[1]); return [d[0] / n, d[1] / n]; }

OpenScene(EXAMPLES + "/data/two_rigs.scene");
check("Hero tagged", tagSampleRig("Hero").length === 0, "tagging failed");
SetFrame(0);
var restAnkle = Math.min(GetObject("Hero.Foot_L").GetGlobal().pos[1], GetObject("Hero.Foot_R").GetGlobal().pos[1]);

// The shared recordings sit beside the checkout or beside the worktrees.
var imported = false;
[DATA + "/../../shared/testdata/c3d/Eb015pi.c3d", DATA + "/../../../shared/testdata/c3d/Eb015pi.c3d"].forEach(function (f) {
    if (!imported) imported = ImportC3DFile(f, 2, true, "Mocap/BvhHuman") === true;
});
check("Sample01 imported with a rig", imported, "ImportC3DFile failed");

placeSample01Rig();
check("pose map saved", SaveC3DPoseMap("C3DData", "C3DRig", Args[0] + "/sample01.c3dpose") === true, "SaveC3DPoseMap failed");

var last = GetObject("C3DData").GetProperty("c3ddef").GetValue("numFrames");
last = Math.floor(last / GetObject("C3DData").GetProperty("c3ddef").GetValue("frameIncrement") + 0.5) - 1;
check("retargeted onto Hero", Retarget("C3DRig", "Hero", 0, last) === true, "Retarget failed");

var nan = 0, nearGround = 0, first = null, end = null, rigFirst = null, rigEnd = null;
for (var f = 0; f <= last; ++f) {
    SetFrame(f);
    var l = GetObject("Hero.Foot_L").GetGlobal().pos, r = GetObject("Hero.Foot_R").GetGlobal().pos;
    var hips = GetObject("Hero.Hips").GetGlobal().pos, rig = GetObject("C3DRig.Hips").GetGlobal().pos;
    [l, r, hips].forEach(function (p) { p.forEach(function (x) { if (!isFinite(x)) ++nan; }); });
    // The lower foot within one rest ankle height of the rest ankle height.
    if (Math.abs(Math.min(l[1], r[1]) - restAnkle) < Math.abs(restAnkle) + 1e-9) ++nearGround;
    if (f === 0) { first = hips; rigFirst = rig; }
    end = hips; rigEnd = rig;
}
check("no NaN on any frame", nan === 0, nan + " values");
check("a foot near the ground on nine frames in ten", nearGround >= 0.9 * (last + 1), nearGround + " of " + (last + 1));
var a = horizontal(rigFirst, rigEnd), b = horizontal(first, end);
check("the walk's travel direction kept", a[0] * b[0] + a[1] * b[1] > 0.95, "cosine " + (a[0] * b[0] + a[1] * b[1]));
print("frames " + (last + 1) + ", feet near the ground " + nearGround + ", travel cosine " + (a[0] * b[0] + a[1] * b[1]).toFixed(4));
