// Handles kept across NewScene and OpenScene: the objects of a replaced
// scene stay invalid for good, even when the new scene's objects take their
// memory, and an old handle never stands for a new object.
var path = Args[0] + "/stale_handles.scene";
var stale = [];  // handles of every replaced scene

function fill(prefix) {
    var made = [];
    for (var i = 0; i < 150; ++i) made.push(Application.ActiveSceneRoot.AddNull(prefix + i));
    made.push(GetObject(prefix + "0.kine.local"));
    made.push(Application.ActiveSceneRoot);
    var gone = Application.ActiveSceneRoot.AddNull("Gone");
    gone.Delete();
    made.push(gone);
    return made;
}
// How many stale handles still look alive, have a name, or are one of now.
function check(label, now) {
    var valid = 0, named = 0, shared = 0;
    for (var i = 0; i < stale.length; ++i) {
        if (stale[i].IsValid) ++valid;
        if (stale[i].Name !== "" || stale[i].FullName !== "") ++named;
        for (var j = 0; j < now.length; ++j)
            if (stale[i] === now[j]) ++shared;
    }
    print(label, "valid", valid, "named", named, "shared", shared);
}

var now = fill("A");
print("fresh", now[7].IsValid, now[7].Name, GetObject("A7") === now[7]);
for (var round = 0; round < 4; ++round) {
    stale = stale.concat(now);
    if (round % 2 === 0) {
        SaveScene(path);
        OpenScene(path);
    } else {
        NewScene();
    }
    now = fill(round % 2 === 0 ? "B" : "A");
    check("round " + round, now);
}
// The reopened scene's objects get their own handles; the stale ones are
// refused where an object is needed.
print("reopened", GetObject("A7").Name, GetObject("A7") === now[7], GetObject("A7") === stale[7]);
try {
    stale[3].AddNull("x");
} catch (e) {
    print("stale call:", e.message);
}
