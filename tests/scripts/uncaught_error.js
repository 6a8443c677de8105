// An error nobody catches ends the run with status 1, naming file and line.
print("before");
function check(name) {
    if (!GetObject(name))
        throw new Error("no object named " + name);
}
check("Missing.Rig");
print("not reached");
