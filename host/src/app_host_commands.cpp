// The host's own commands, with the semantics the plug-in relies on. Paths are
// resolved literally (no wildcards or lists); a bare object name is looked
// for anywhere below the scene root.
#include "app_internal.h"
#include "item_text.h"

namespace KVO {
namespace app {

using scene::ObjectItem;
using scene::ParameterItem;
using scene::PropertyItem;

namespace {

// An argument left off reads as an empty value, so the commands below test IsEmpty() or the
// value's type and never count their arguments.
CValue Arg(const CValueArray& args, int32_t i) { return i < args.GetCount() ? args[i] : CValue(); }

// A reference is turned into its item's full name, so commands that work on paths accept a handle
// as well as text.
CString ArgText(const CValue& v) {
    if (v.GetType() == CValue::kvRef)
        return ItemFullName(CRef(v));
    return CString(v);
}

// Depth first: a child is tested before its own descendants, but an earlier sibling's whole branch
// comes before the next sibling. Where names repeat, a deep match under the first child therefore
// wins over a direct second child. The parent itself is not tested, and a dead child is skipped
// along with everything below it.
ObjectItem* FindObjectNamed(ObjectItem& parent, const CString& name) {
    for (auto& c : parent.children) {
        if (!c->alive)
            continue;
        if (c->name == name)
            return c.get();
        if (ObjectItem* found = FindObjectNamed(*c, name))
            return found;
    }
    return nullptr;
}

// A parameter the host would have on any object and that the scene engine
// keeps only once something reads or writes it.
bool IsOnDemandProperty(const CString& name) { return name == L"visibility" || name == L"joint"; }

// Splits the path at its last two dots. "Cube.visibility.viewvis" has them at 4 and 15, giving the
// object "Cube", the property "visibility" and the parameter "viewvis". What is missing is added
// to the scene, so even a command that only reads can create the property and the parameter. Null
// means the path has another shape, names another property, or its object does not resolve.
ParameterItem* OnDemandParameter(const CString& path, CValue::DataType type) {
    const std::wstring& p = path.Wide();
    size_t last = p.rfind(L'.');
    // A dot at index 0 has to be turned away here: last - 1 below would wrap round to the largest
    // size and search the whole string again.
    if (last == std::wstring::npos || last == 0)
        return nullptr;
    size_t mid = p.rfind(L'.', last - 1);
    if (mid == std::wstring::npos || mid == 0)
        return nullptr;
    CString propName(p.substr(mid + 1, last - mid - 1));
    CString paramName(p.substr(last + 1));
    if (!IsOnDemandProperty(propName) || paramName.IsEmpty())
        return nullptr;
    auto* object = detail::LiveAs<ObjectItem>(scene::Resolve(CString(p.substr(0, mid))));
    if (!object)
        return nullptr;
    // Only a live property counts, so one that was deleted is made anew instead of being written
    // to.
    PropertyItem* prop = nullptr;
    for (auto& pr : object->Properties())
        if (pr->alive && pr->name == propName)
            prop = pr.get();
    if (!prop) {
        auto added = scene::AddProperty(*object, L"CustomProperty", propName);
        if (!added)
            return nullptr;
        prop = added.get();
    }
    // An existing parameter is returned with the type it has; the type asked for matters only when
    // one is created.
    if (ParameterItem* existing = prop->Find(paramName))
        return existing;
    CValue def;
    switch (type) {
        case CValue::kvBool:
            def = CValue(false);
            break;
        case CValue::kvInt4:
            def = CValue(int32_t(0));
            break;
        case CValue::kvString:
            def = CValue(CString());
            break;
        default:
            // The type is reassigned along with the default, so that the declared type and the
            // default value agree for any kind not listed above.
            type = CValue::kvDouble;
            def = CValue(0.0);
            break;
    }
    auto param = scene::AddParameter(*prop, paramName, type, kvAnimatable | kvPersistable | kvKeyable, paramName,
                                     CString(), def, CValue(), CValue(), CValue(), CValue());
    return param.get();
}

// An existing parameter wins. Creation is tried only when the path does not resolve to a live
// parameter, and typeIfCreated is used only then.
ParameterItem* ResolveParameter(const CString& path, CValue::DataType typeIfCreated) {
    if (auto* p = detail::LiveAs<ParameterItem>(scene::Resolve(path)))
        return p;
    return OnDemandParameter(path, typeIfCreated);
}

// The type given to a parameter that SetValue has to create. Unsigned integers become kvInt4;
// whatever is not listed, an empty value included, becomes a double.
CValue::DataType TypeOfValue(const CValue& v) {
    switch (v.GetType()) {
        case CValue::kvBool:
            return CValue::kvBool;
        case CValue::kvInt4:
        case CValue::kvUInt4:
            return CValue::kvInt4;
        case CValue::kvString:
            return CValue::kvString;
        default:
            return CValue::kvDouble;
    }
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// A key already stored counts even without the prefix, and because GetValue and SetValue ask here
// first, it hides a scene parameter with the same path.
bool IsPreferencePath(const CString& path) {
    return path.Wide().rfind(L"preferences.", 0) == 0 || State().preferences.count(path.Wide()) != 0;
}

// Only an empty value means the current time; an explicit 0 is frame 0.
double FrameArg(const CValue& v) { return v.IsEmpty() ? CTime::Now : static_cast<double>(v); }

CValue RefArrayValue(const CRefArray& refs) {
    CValueArray arr;
    for (const CRef& r : refs)
        arr.Add(CValue(r));
    return CValue(arr);
}

// Parameters of an object (its own, its kinematic states, then its properties),
// and of its descendants for a branch.
void CollectParameters(ObjectItem& object, bool branch, std::vector<ParameterItem*>& out) {
    // Dead parameters are collected too; RemoveAllAnimation drops them when it picks its handles.
    // Dead properties and dead children are skipped here.
    for (auto& p : object.params)
        out.push_back(p.get());
    for (auto& prop : object.Properties()) {
        if (!prop->alive)
            continue;
        // The kinematics property keeps its parameters in its local and global states, so those
        // are walked in place of its own list.
        if (auto* kine = dynamic_cast<scene::KinematicsItem*>(prop.get())) {
            for (auto* state : {kine->local.get(), kine->global.get()})
                if (state)
                    for (auto& p : state->Slots())
                        out.push_back(p.get());
            continue;
        }
        for (auto& p : prop->params)
            out.push_back(p.get());
    }
    if (branch)
        for (auto& c : object.children)
            if (c->alive)
                CollectParameters(*c, true, out);
}

// ---------------------------------------------------------------- commands
CStatus DeleteObj(const CValueArray& args, CValue&) {
    CValue target = Arg(args, 0);
    CString text = ArgText(target);
    bool branch = false;
    CRef ref;
    // The "B:" prefix is read only from a string: "B:Arm" resolves "Arm" and deletes its whole
    // branch. A reference to an item whose name happens to start that way is not split.
    if (target.GetType() == CValue::kvString && text.Wide().rfind(L"B:", 0) == 0) {
        branch = true;
        ref = ResolveArgument(CValue(text.GetSubString(2)));
    } else {
        ref = ResolveArgument(target);
    }
    if (!detail::Live(ref)) {
        LogError(L"DeleteObj: nothing is named \"" + text + L"\".");
        return CStatus::InvalidArgument;
    }
    // A model goes with its contents; another object alone leaves its children
    // to its parent unless the whole branch is asked for.
    auto* object = detail::LiveAs<ObjectItem>(ref);
    if (object && object->IsModel())
        branch = true;
    // Fail is kept for a live target the scene declines to delete; a name that resolves to nothing
    // has already returned InvalidArgument.
    if (!scene::Delete(ref, branch)) {
        LogError(L"DeleteObj: \"" + text + L"\" cannot be deleted.");
        return CStatus::Fail;
    }
    return CStatus::OK;
}

// Takes one target or an array of them. A target that cannot be resolved is logged and skipped,
// and the rest are still selected: for {"missing", "A", "B"}, A replaces the selection, B is
// added, and the result is InvalidArgument.
CStatus SelectObj(const CValueArray& args, CValue&) {
    CValue target = Arg(args, 0);
    bool branch = CString(Arg(args, 1)).IsEqualNoCase(L"BRANCH");
    std::vector<CValue> targets;
    if (target.GetType() == CValue::kvArray) {
        for (const CValue& v : CValueArray(target))
            targets.push_back(v);
    } else {
        targets.push_back(target);
    }
    CStatus st = CStatus::OK;
    bool first = true;
    for (const CValue& v : targets) {
        CRef ref = ResolveArgument(v);
        if (!detail::Live(ref)) {
            LogError(L"SelectObj: nothing is named \"" + ArgText(v) + L"\".");
            st = CStatus::InvalidArgument;
            continue;
        }
        // The flag is cleared only after a target resolved, so the first valid one replaces the
        // old selection. If none resolves, the old selection stays.
        Select(ref, branch, !first);
        first = false;
    }
    return st;
}

CStatus DeselectAll(const CValueArray&, CValue&) {
    ClearSelection();
    return CStatus::OK;
}

// The mode may come as a number or as text: 4, "4" and "modal" in any letter case all count. An
// empty mode is not modal.
bool IsModalMode(const CValue& mode) {
    if (mode.GetType() == CValue::kvString) {
        CString t(mode);
        return t == L"4" || t.IsEqualNoCase(L"modal");
    }
    return !mode.IsEmpty() && static_cast<int32_t>(mode) == 4;
}

// The output is true for a cancelled inspection. It starts as true, so a target that cannot be
// resolved also reads as cancelled, and is set from the answer at the end.
CStatus InspectObj(const CValueArray& args, CValue& out) {
    out = CValue(true);
    CRef ref = ResolveArgument(Arg(args, 0));
    if (!detail::Live(ref)) {
        LogError(L"InspectObj: nothing is named \"" + ArgText(Arg(args, 0)) + L"\".");
        return CStatus::InvalidArgument;
    }
    AppState& s = State();
    Host::InspectRecord rec;
    rec.object = ItemFullName(ref);
    rec.keywords = CString(Arg(args, 1));
    rec.title = CString(Arg(args, 2));
    rec.mode = Arg(args, 3);
    const bool isProperty = ref.IsA(kvPropertyID);
    // Inspecting a property opens its page, which initialises it again.
    if (isProperty)
        Host::ShowPage(ref);
    // One queued answer is used up per inspection; with none queued the inspection counts as
    // accepted.
    rec.ok = true;
    if (!s.inspectAnswers.empty()) {
        rec.ok = s.inspectAnswers.front();
        s.inspectAnswers.pop_front();
    }
    s.inspects.push_back(rec);
    // A modal inspection ends with the page closed; a floating one stays open.
    if (isProperty && IsModalMode(rec.mode) && Host::IsPageShown(ref))
        Host::ClosePage(ref);
    out = CValue(!rec.ok);
    // Cancelling is a failure only if the fifth argument asks for it. Otherwise the status is OK
    // and the caller learns of it from the output alone.
    if (!rec.ok && static_cast<bool>(Arg(args, 4)))
        return CStatus::Abort;
    return CStatus::OK;
}

// The result is an array of button, modifier and picked object. With no queued answer, or one
// whose object has died, it is 0, 0 and an empty reference. The status is OK either way, so
// callers must test the first element. A dead answer is still taken off the queue.
CStatus PickObject(const CValueArray&, CValue& out) {
    AppState& s = State();
    CRef picked;
    if (!s.pickAnswers.empty()) {
        picked = s.pickAnswers.front();
        s.pickAnswers.pop_front();
    }
    CValueArray result;
    if (detail::Live(picked)) {
        result.Add(CValue(int32_t(1)));  // left button
        result.Add(CValue(int32_t(0)));  // no modifier
        result.Add(CValue(picked));
    } else {
        result.Add(CValue(int32_t(0)));
        result.Add(CValue(int32_t(0)));
        result.Add(CValue(CRef()));
    }
    out = CValue(result);
    return CStatus::OK;
}

// Tries three readings of the path in a fixed order: a preference, a parameter at the given frame,
// then any other live item, which is returned as a reference. Reading a missing on-demand
// parameter creates it as a double with default 0.0.
CStatus GetValue(const CValueArray& args, CValue& out) {
    CString path = ArgText(Arg(args, 0));
    if (IsPreferencePath(path)) {
        out = Application().GetPreference(path);
        return CStatus::OK;
    }
    if (ParameterItem* p = ResolveParameter(path, CValue::kvDouble)) {
        out = scene::GetParamValue(*p, FrameArg(Arg(args, 1)));
        return CStatus::OK;
    }
    CRef ref = scene::Resolve(path);
    if (detail::Live(ref)) {
        out = CValue(ref);
        return CStatus::OK;
    }
    LogError(L"GetValue: \"" + path + L"\" is not a parameter.");
    return CStatus::InvalidArgument;
}

// The value's type shapes only a parameter that has to be created: putting true on a missing
// "Cube.visibility.viewvis" makes it a boolean. The frame argument has no effect on a preference.
CStatus SetValue(const CValueArray& args, CValue&) {
    CString path = ArgText(Arg(args, 0));
    CValue value = Arg(args, 1);
    if (IsPreferencePath(path))
        return Application().PutPreference(path, value);
    ParameterItem* p = ResolveParameter(path, TypeOfValue(value));
    if (!p) {
        LogError(L"SetValue: \"" + path + L"\" is not a parameter.");
        return CStatus::InvalidArgument;
    }
    return scene::PutParamValue(*p, value, FrameArg(Arg(args, 2)));
}

// The definition goes through ArgText, so passing a reference defines the expression by that
// item's full name.
CStatus SetExpr(const CValueArray& args, CValue&) {
    CString path = ArgText(Arg(args, 0));
    ParameterItem* p = ResolveParameter(path, CValue::kvDouble);
    if (!p) {
        LogError(L"SetExpr: \"" + path + L"\" is not a parameter.");
        return CStatus::InvalidArgument;
    }
    // Without a definition the expression holds the parameter's current value.
    CString definition = ArgText(Arg(args, 1));
    if (definition.IsEmpty())
        definition = scene::GetParamValue(*p, CTime::Now).GetAsText();
    return scene::SetExpression(*p, definition) ? CStatus::OK : CStatus::Fail;
}

// Unlike SetExpr, an empty definition is refused here and not replaced by the current value.
CStatus AddExpr(const CValueArray& args, CValue&) {
    CString path = ArgText(Arg(args, 0));
    CString definition = ArgText(Arg(args, 1));
    ParameterItem* p = ResolveParameter(path, CValue::kvDouble);
    if (!p) {
        LogError(L"AddExpr: \"" + path + L"\" is not a parameter.");
        return CStatus::InvalidArgument;
    }
    if (definition.IsEmpty()) {
        LogError(L"AddExpr: no expression given for \"" + path + L"\".");
        return CStatus::InvalidArgument;
    }
    return scene::SetExpression(*p, definition) ? CStatus::OK : CStatus::Fail;
}

// Succeeds without touching any state. Its row in the table still matters: it makes RunHostCommand
// report the name as known.
CStatus FrameAll(const CValueArray&, CValue&) { return CStatus::OK; }

// The output is an empty array from the start, so a caller can walk it even after a failure.
CStatus EnumElements(const CValueArray& args, CValue& out) {
    out = CValue(CValueArray());
    CString path = ArgText(Arg(args, 0));
    // The host layer keeps no mixer tracks.
    const std::wstring kTracks = L".Mixer.AnimTracks";
    const std::wstring& w = path.Wide();
    // A suffix test: "Model.Mixer.AnimTracks" has 22 characters and the suffix 17, so the
    // comparison starts at index 5. The size check keeps that subtraction from wrapping on shorter
    // paths. It comes before resolving, so such a path gives an empty list and not an error.
    if (w.size() > kTracks.size() && w.compare(w.size() - kTracks.size(), kTracks.size(), kTracks) == 0)
        return CStatus::OK;
    CRef ref = scene::Resolve(path);
    Item* item = detail::Live(ref);
    if (!item) {
        LogError(L"EnumElements: nothing is named \"" + path + L"\".");
        return CStatus::InvalidArgument;
    }
    CRefArray refs;
    // What counts as an element depends on the item: operators for a kinematic state, live
    // properties for an object, live parameters for a property. Any other live item gives an empty
    // array with status OK.
    if (dynamic_cast<scene::KineStateItem*>(item)) {
        refs = scene::OperatorsAt(ref);
    } else if (auto* object = dynamic_cast<ObjectItem*>(item)) {
        for (auto& p : object->Properties())
            if (p->alive)
                refs.Add(p->Ref());
    } else if (auto* prop = dynamic_cast<PropertyItem*>(item)) {
        for (auto& p : prop->params)
            if (p->alive)
                refs.Add(p->Ref());
    }
    out = RefArrayValue(refs);
    return CStatus::OK;
}

// Arguments: the objects ("" for the selection, "B:" + name for a branch),
// then host flags; the fourth argument is the kind of source removed (1
// function curves, 2 expressions, 3 both; 3 when left off).
CStatus RemoveAllAnimation(const CValueArray& args, CValue&) {
    CValue target = Arg(args, 0);
    CValue kind = Arg(args, 3);
    // Only the two low bits count: 5 becomes 1, function curves alone, while 4 becomes 0 and falls
    // back to 3, both kinds.
    int32_t mask = kind.IsEmpty() ? 3 : (static_cast<int32_t>(kind) & 3);
    if (mask == 0)
        mask = 3;

    std::vector<ParameterItem*> params;
    // Gathers the parameters behind an object, a property or a single parameter. The branch flag
    // matters only for objects, and a dead reference adds nothing, since a dynamic_cast of null is
    // null.
    auto addItem = [&](const CRef& ref, bool branch) {
        Item* item = detail::Live(ref);
        if (auto* object = dynamic_cast<ObjectItem*>(item)) {
            CollectParameters(*object, branch, params);
        } else if (auto* prop = dynamic_cast<PropertyItem*>(item)) {
            for (auto& p : prop->params)
                params.push_back(p.get());
        } else if (auto* p = dynamic_cast<ParameterItem*>(item)) {
            params.push_back(p);
        }
    };
    CString text = ArgText(target);
    if (text.IsEmpty()) {
        // Each selection entry brings its own branch flag, so one call can mix whole branches and
        // single objects.
        for (const auto& e : Selection())
            addItem(e.item, e.branch);
    } else if (target.GetType() == CValue::kvString && text.Wide().rfind(L"B:", 0) == 0) {
        CRef ref = ResolveArgument(CValue(text.GetSubString(2)));
        if (!detail::Live(ref)) {
            LogError(L"RemoveAllAnimation: nothing is named \"" + text.GetSubString(2) + L"\".");
            return CStatus::InvalidArgument;
        }
        addItem(ref, true);
    } else {
        CRef ref = ResolveArgument(target);
        if (!detail::Live(ref)) {
            LogError(L"RemoveAllAnimation: nothing is named \"" + text + L"\".");
            return CStatus::InvalidArgument;
        }
        addItem(ref, false);
    }
    std::vector<CRef> refs;  // handles first: removal may reshape the lists walked
    for (ParameterItem* p : params) {
        if (!p->alive)
            continue;
        // A parameter is taken only if it has a source of a kind asked for: with mask 1, one that
        // has just an expression is left alone.
        if (((mask & 1) && p->curve) || ((mask & 2) && p->expression))
            refs.push_back(p->Ref());
    }
    for (const CRef& r : refs)
        Parameter(r).RemoveAnimation();
    return CStatus::OK;
}

// Checks only that a path was given; no file is opened or looked for.
CStatus ShowFileForEdit(const CValueArray& args, CValue&) {
    CString path = ArgText(Arg(args, 0));
    if (path.IsEmpty()) {
        LogError(L"ShowFileForEdit: no file given.");
        return CStatus::InvalidArgument;
    }
    return CStatus::OK;
}

using HostCommandFn = CStatus (*)(const CValueArray&, CValue&);
// A row ties a name to a function. All commands share one signature, so a command without a result
// simply ignores its output.
struct HostCommand {
    const wchar_t* name;
    HostCommandFn fn;
};
// Searched from the top by RunHostCommand. A new command needs a row here to be reachable by name.
const HostCommand kHostCommands[] = {
    {L"DeleteObj", DeleteObj},
    {L"SelectObj", SelectObj},
    {L"DeselectAll", DeselectAll},
    {L"InspectObj", InspectObj},
    {L"PickObject", PickObject},
    {L"GetValue", GetValue},
    {L"SetValue", SetValue},
    {L"SetExpr", SetExpr},
    {L"AddExpr", AddExpr},
    {L"FrameAll", FrameAll},
    {L"EnumElements", EnumElements},
    {L"RemoveAllAnimation", RemoveAllAnimation},
    {L"ShowFileForEdit", ShowFileForEdit},
};

}  // namespace

// A reference is passed back as it is, even if its item has died, so callers must test the result
// with detail::Live. Text is tried first as a full name or path, then as a bare name; any other
// type gives an empty reference.
CRef ResolveArgument(const CValue& v) {
    if (v.GetType() == CValue::kvRef)
        return CRef(v);
    if (v.GetType() != CValue::kvString)
        return CRef();
    CString text(v);
    if (text.IsEmpty())
        return CRef();
    CRef ref = scene::Resolve(text);
    if (detail::Live(ref))
        return ref;
    // Text with a dot is taken as a path only, so the walk over the scene is made just for bare
    // names that did not resolve.
    if (text.FindString(L".") == CString::npos) {
        if (auto root = scene::Root())
            if (ObjectItem* found = FindObjectNamed(*root, text))
                return found->Ref();
    }
    return CRef();
}

// An unknown name also returns OK, with the output untouched, so the caller must read known before
// trusting the status.
CStatus RunHostCommand(const CString& name, const CValueArray& args, CValue& out, bool& known) {
    known = false;
    for (const HostCommand& c : kHostCommands) {
        if (name != c.name)
            continue;
        // Set before the call, so a command that fails still counts as found.
        known = true;
        return c.fn(args, out);
    }
    return CStatus::OK;
}

}  // namespace app
}  // namespace KVO
