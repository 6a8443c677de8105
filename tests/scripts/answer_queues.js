// What would ask the user takes its answers from queues, in order, and
// falls back to the defaults when they run dry.
var rig = Application.ActiveSceneRoot.AddModel("Rig");
var a = rig.AddNull("A");

AnswerMsgBox(7);
AnswerMsgBox(6);
print("boxes", MsgBox("Replace it?", 4, "Question"), MsgBox("Sure?", 4, "Again"), MsgBox("Plain", 0, "Default"));
var boxes = MessageBoxes();
print("recorded", boxes.length, boxes[0].text, boxes[0].flags, boxes[0].caption, boxes[2].button);

AnswerPick("Rig.A");
AnswerPick(null);
AnswerPick(a);
var p1 = PickObject(), p2 = PickObject(), p3 = PickObject(), p4 = PickObject();
print("picks", p1[0], p1[2] === a, p2[0], p2[2], p3[2] === a, p4[0]);

AnswerInspect(false);
var i1 = InspectObj("Rig.A"), i2 = InspectObj("Rig.A");
var ins = Inspects();
print("inspects", ins.length, ins[0].ok, ins[1].ok);

try { AnswerPick("Rig.Nobody"); } catch (e) { print("caught", e.message); }
