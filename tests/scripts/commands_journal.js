// Host commands called by name, as global functions and through
// Application.ExecuteCommand, and the journal that records them.
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var hip = rig.AddNull("Hip");

SetValue("Rig.Hip.kine.local.posx", 4);
print("posx", GetValue("Rig.Hip.kine.local.posx"));
print("via ExecuteCommand", Application.ExecuteCommand("GetValue", ["Rig.Hip.kine.local.posx"]));
// An object passes as itself or by its full name.
SelectObj(hip);
print("selected", Application.Selection.length, Application.Selection[0] === hip);
DeselectAll();
SelectObj("Rig.Hip");
print("selected by name", Application.Selection[0].FullName);
// A command without a return value gives undefined.
print("deselect returns", DeselectAll());

var j = CommandJournal();
var names = [];
for (var i = 0; i < j.length; ++i) names.push(j[i].name);
print("journal", names.join(","));
print("first args", JSON.stringify(j[0].args));
print("object arg", j[3].args[0] === hip);

// null passes an empty value; trailing arguments may be left off.
print("null arg", typeof Application.ExecuteCommand("GetValue", [null]));

// Unknown command names and wrong argument types are script errors.
try { Application.ExecuteCommand("NoSuchCommand", []); } catch (e) { print("caught", e.message); }
try { SetValue("Rig.Hip.kine.local.posx", {x: 1}); } catch (e) { print("caught", e.name); }
try { Application.ExecuteCommand("GetValue", "Rig.Hip"); } catch (e) { print("caught", e.name); }

hip.Delete();
print("deleted", GetObject("Rig.Hip"), hip.IsValid);
print("last journal", CommandJournal()[CommandJournal().length - 1].name);

Application.LogMessage("a warning from the script", 4);
var log = LogEntries();
print("log", log[log.length - 1].severity, log[log.length - 1].text);
ClearLog();
print("log cleared", LogEntries().length);
print("done");
