// Helpers of the page tests (rig_to_rig_page, adjust_panel, adjust_presets):
// read with eval(ReadFile(...)) after examples/rig_to_rig.js.

function check(name, ok, detail) { print((ok ? "ok: " : "FAILED: ") + name + (ok ? "" : " (" + detail + ")")); }
function same(a, b) { return JSON.stringify(a) == JSON.stringify(b); }

// A page's layout tree as one line per item: two blanks of indent per
// level, the item's type, name and label, then its width and height.
function layoutLines(property) {
    var out = [];
    function walk(items, depth) {
        items.forEach(function (it) {
            var line = new Array(depth + 1).join("  ") + it.type;
            if (it.type == "Tab" || it.type == "Group") line += " " + it.label;
            else if (it.type != "Row" && it.type != "Spacer") line += " " + it.name + " \"" + it.label + "\"";
            if (it.attributes.cx !== undefined) line += " cx=" + it.attributes.cx;
            if (it.attributes.cy !== undefined) line += " cy=" + it.attributes.cy;
            out.push(line);
            if (it.items) walk(it.items, depth + 1);
        });
    }
    walk(PageLayout(property).items, 0);
    return out;
}

// Compares two tables of lines and names the first difference.
function checkTable(name, got, expected) {
    for (var i = 0; i < Math.max(got.length, expected.length); i++) {
        if (got[i] !== expected[i]) {
            check(name, false, "line " + (i + 1) + ": got " + JSON.stringify(got[i]) + ", expected " +
                  JSON.stringify(expected[i]));
            return;
        }
    }
    check(name, true);
}

// The page's buttons: name -> enabled.
function buttonStates(property) {
    var out = {};
    function walk(items) {
        items.forEach(function (it) {
            if (it.type == "Button") out[it.name] = it.attributes.ButtonDisable !== true;
            if (it.items) walk(it.items);
        });
    }
    walk(PageLayout(property).items);
    return out;
}

// The texts of the message boxes shown since the last call.
var boxesSeen = 0;
function newBoxes() {
    var all = MessageBoxes(), out = all.slice(boxesSeen).map(function (b) { return b.text; });
    boxesSeen = all.length;
    return out;
}

// Views showing a property: [view, ...].
function panelsOf(fullName) {
    return Views().filter(function (v) { return v.attributes.targetcontent == fullName; });
}

// Every parameter value of a property, by name.
function values(property) {
    var out = {};
    property.Parameters.forEach(function (n) { out[n] = property.GetValue(n); });
    return out;
}

// Quaternions as [w, x, y, z].
function qmul(a, b) {
    return [a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]];
}
function qconj(a) { return [a[0], -a[1], -a[2], -a[3]]; }
// The angle in degrees of the turn from a to b.
function turnDegrees(a, b) {
    var d = qmul(qconj(a), b), w = Math.min(1, Math.abs(d[0]));
    return 2 * Math.acos(w) * 180 / Math.PI;
}
// v turned by the inverse of q: a world direction in q's axes.
function intoFrame(q, v) {
    var r = qmul(qmul(qconj(q), [0, v[0], v[1], v[2]]), q);
    return [r[1], r[2], r[3]];
}
function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function maxDiff(a, b) {
    var m = 0;
    for (var i = 0; i < a.length; i++) m = Math.max(m, Math.abs(a[i] - b[i]));
    return m;
}
