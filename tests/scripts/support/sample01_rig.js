// Places the generated "C3DRig" of the Sample01 walk on joint centres
// computed from the marker labels of "C3DData": the script tests that fit
// the rig and save its pose map read this with eval(ReadFile(...)).
function mean(points) {
    var s = [0, 0, 0];
    points.forEach(function (p) { for (var i = 0; i < 3; ++i) s[i] += p[i] / points.length; });
    return s;
}
function lerp(a, b, t) { return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t]; }

function placeSample01Rig() {
    function marker(name) { return GetObject("C3DData." + name).GetGlobal().pos; }
    function put(node, p) { var o = GetObject("C3DRig." + node), g = o.GetGlobal(); g.pos = p; o.SetGlobal(g); }
    put("Hips", mean([marker("PV1"), marker("PV2"), marker("PV3"), marker("pv4")]));
    [["l", "L", ["PV3", "pv4"]], ["r", "R", ["PV1", "PV2"]]].forEach(function (side) {
        var m = function (n) { return marker(side[1] + n); };
        var pelvis = mean([marker(side[2][0]), marker(side[2][1])]);
        put(side[0] + "UpLeg", lerp(pelvis, mean([m("TH1"), m("TH2")]), 1 / 3));
        put(side[0] + "Leg", mean([m("TH3"), m("TH4"), m("SK1"), m("SK2")]));
        put(side[0] + "Foot", lerp(mean([m("SK3"), m("SK4")]), mean([m("FT1"), m("FT2"), m("FT3")]), 0.5));
        put(side[0] + "Toe", mean([m("FT1"), m("FT2"), m("FT3")]));
    });
}
