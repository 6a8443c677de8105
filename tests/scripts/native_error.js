// A wrong argument type given to the host is a script error at the caller's line.
var root = Application.ActiveSceneRoot;
print("before");
root.AddNull("N").SetGlobal("not a transform");
print("not reached");
