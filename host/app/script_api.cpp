// The global functions of kvohost's script API.
//
// Commands: every registered command (the host's and the plug-ins') is a
// global function of its own name; arguments pass in order, null and
// undefined pass an empty value, the result is the command's "ReturnValue"
// (undefined when it puts none). A command that fails reports through the
// log and gives its return value all the same; it does not throw.
// Application.ExecuteCommand(name, args) does the same and throws when no
// command has that name.
//
// Besides the fixed API: AddScriptedOperator, LastScriptError, MsgBox,
// MenuItems, FileDialogs, Inspects, ReadFile and WriteFile (below), and the
// objects' AddCurve and GetCurvePoints (script_objects.cpp).
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_internal.h"
#include "kvo/host.h"
#include "script_engine.h"

namespace kvohost {

using namespace KVO;

namespace {

// Shorthand used by the native functions below. The engine is looked up again on each call instead
// of being passed along, because Duktape hands a native function nothing but its context.
ScriptEngine& Eng(duk_context* ctx) { return ScriptEngine::Of(ctx); }

// The property on each command's function object that holds the command name. The hidden symbol
// keeps ordinary script code, which uses plain string keys, from seeing or overwriting it.
const char* const kCommandKey = DUK_HIDDEN_SYMBOL("command");

// Asks the host for its current list on each call, so a command registered after InstallGlobals
// ran is still found here, although it has no global function of its own.
bool IsCommand(const CString& name) { return Host::CommandNames().Find(name) >= 0; }

// Runs a command with the values already converted; pushes its return value.
duk_ret_t RunCommand(duk_context* ctx, const CString& name, const CValueArray& args) {
    // Stays empty when the command puts no return value, and PushValue turns an empty value into
    // undefined.
    CValue out;
    Application().ExecuteCommand(name, args, out);
    Eng(ctx).PushValue(out);
    return 1;
}

// Stores the value on top of the stack at arr[i] and pops it. Pass arr as an absolute index, such
// as the one duk_push_array returns, so that it stays right while other values are pushed.
void PutIndexedObject(duk_context* ctx, duk_idx_t arr, duk_uarridx_t i) { duk_put_prop_index(ctx, arr, i); }

// Expects the object on top of the stack. Once the string is pushed the object is at -2, and the
// put pops the string again, so the object is back on top for the next property.
void PutStringProp(duk_context* ctx, const char* key, const CString& value) {
    PushString(ctx, value);
    duk_put_prop_string(ctx, -2, key);
}

}  // namespace

// ---------------------------------------------------------------- commands
KVOHOST_NATIVE(CommandFunction) {
    // The function is installed with DUK_VARARGS, so the stack holds exactly the arguments passed.
    // The count has to be read before anything else is pushed; otherwise the function object and
    // its name would be taken for arguments.
    duk_idx_t nargs = duk_get_top(ctx);
    // One native function serves all the commands. It learns which one was called from the hidden
    // property that InstallGlobals put on the function object.
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kCommandKey);
    CString name = Wide(duk_get_string(ctx, -1));
    // Drops the name and the function object, so that indexes 0 to nargs - 1 are again exactly the
    // arguments. The name was copied into a CString first, because the popped string may be
    // collected.
    duk_pop_2(ctx);
    CValueArray args;
    // Converts in passing order. The label counts from 1, so a bad value at index 0 is reported as
    // "argument 1".
    for (duk_idx_t i = 0; i < nargs; ++i)
        args.Add(Eng(ctx).ValueAt(i, Utf8(name) + ": argument " + std::to_string(i + 1)));
    return RunCommand(ctx, name, args);
}

// Reaches a command by name at run time. This also works for a command whose global function was
// replaced by an API function of the same name, or that was registered after the globals were
// installed.
KVOHOST_NATIVE(AppExecuteCommand) {
    CString name = Wide(StringArg(ctx, 0, "Application.ExecuteCommand", "the command name"));
    // Checked before the arguments are converted, so a misspelt name is reported as such and not
    // as a complaint about an argument.
    if (!IsCommand(name))
        throw ScriptError("Application.ExecuteCommand: there is no command named \"" + Utf8(name) + "\"");
    CValueArray args;
    // Index 1 exists even when the script passes just a name, because the function is installed
    // with two arguments and Duktape fills missing ones with undefined. That case falls through to
    // an empty argument list.
    if (duk_is_array(ctx, 1)) {
        duk_size_t n = duk_get_length(ctx, 1);
        for (duk_size_t i = 0; i < n; ++i) {
            // A hole in the array reads as undefined and becomes an empty value, so later
            // arguments keep their positions: [1, , 3] passes three arguments.
            duk_get_prop_index(ctx, 1, static_cast<duk_uarridx_t>(i));
            CValue v = Eng(ctx).ValueAt(-1, Utf8(name) + ": argument " + std::to_string(i + 1));
            // The element is popped in each round, so a long array does not grow the value stack.
            duk_pop(ctx);
            args.Add(v);
        }
    } else if (!duk_is_null_or_undefined(ctx, 1)) {
        // A single value is refused instead of being wrapped: ExecuteCommand("X", 5) throws a
        // TypeError, ExecuteCommand("X", [5]) passes one argument.
        throw ScriptError("Application.ExecuteCommand: the arguments must be an array", true);
    }
    return RunCommand(ctx, name, args);
}

KVOHOST_NATIVE(AppLogMessage) {
    // A value that is not a string is turned into text the way print does it. duk_safe_to_string
    // does not throw, even when the value's own toString does.
    std::string text =
        duk_is_string(ctx, 0) ? std::string(duk_get_string(ctx, 0)) : std::string(duk_safe_to_string(ctx, 0));
    // An omitted severity logs as information. The number is cut to an integer, and a boolean
    // counts as 0 or 1, as NumberArg allows.
    int32_t severity = duk_is_null_or_undefined(ctx, 1)
                           ? kvInfoMsg
                           : static_cast<int32_t>(NumberArg(ctx, 1, "Application.LogMessage", "the severity"));
    Application().LogMessage(Wide(text), severity);
    return 0;
}
// Installed as a getter, so scripts read Application.ActiveSceneRoot without parentheses and get
// the current root at each read.
KVOHOST_NATIVE(AppActiveSceneRoot) {
    Eng(ctx).PushRef(Application().GetActiveSceneRoot());
    return 1;
}
KVOHOST_NATIVE(AppSelection) {
    // Builds a new array on each read of Application.Selection. Changing that array in a script
    // leaves the host's selection as it was, while the wrappers inside it stand for the real
    // objects.
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const CRef& r : Application().GetSelection().GetArray()) {
        Eng(ctx).PushRef(r);
        duk_put_prop_index(ctx, a, n++);
    }
    return 1;
}
KVOHOST_NATIVE(AppGetInstallationPath) {
    double kind = NumberArg(ctx, 0, "Application.GetInstallationPath", "the kind");
    PushString(ctx, Application().GetInstallationPath(static_cast<int32_t>(kind)));
    return 1;
}

// ---------------------------------------------------------------- output and log
KVOHOST_NATIVE(Print) {
    // Joins the arguments with single spaces: print("a", 1, true) writes "a 1 true". Without
    // arguments it writes an empty line.
    duk_idx_t n = duk_get_top(ctx);
    std::string line;
    for (duk_idx_t i = 0; i < n; ++i) {
        if (i)
            line += ' ';
        line += duk_safe_to_string(ctx, i);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed at once, so printed lines keep their place relative to what the process writes to
    // stderr.
    std::fflush(stdout);
    return 0;
}

KVOHOST_NATIVE(LogEntries) {
    const auto& log = Host::Log();
    ScriptEngine& e = Eng(ctx);
    // The log may have become shorter than the remembered start. With logStart 5 and 2 entries
    // left, the start moves to 2 and the result is an empty array, so the subtraction below cannot
    // go below zero.
    if (e.logStart > log.size())
        e.logStart = log.size();
    // Entries before logStart are left out and the rest are numbered from 0: with logStart 3 and 5
    // entries, log[3] and log[4] become elements 0 and 1.
    duk_idx_t a = duk_push_array(ctx);
    for (size_t i = e.logStart; i < log.size(); ++i) {
        duk_push_object(ctx);
        duk_push_int(ctx, log[i].severity);
        duk_put_prop_string(ctx, -2, "severity");
        PutStringProp(ctx, "text", log[i].text);
        PutIndexedObject(ctx, a, static_cast<duk_uarridx_t>(i - e.logStart));
    }
    return 1;
}
KVOHOST_NATIVE(ClearLog) {
    Host::ClearLog();
    // The start is an index into the log that was just emptied, so it goes back to 0; otherwise
    // LogEntries would skip the first new entries.
    Eng(ctx).logStart = 0;
    return 0;
}
KVOHOST_NATIVE(CommandJournal) {
    const auto& journal = Host::Journal();
    duk_idx_t a = duk_push_array(ctx);
    for (size_t i = 0; i < journal.size(); ++i) {
        duk_push_object(ctx);
        PutStringProp(ctx, "name", journal[i].name);
        // The arguments become a script array, with references as wrappers. A reference that is no
        // longer valid shows up as null.
        Eng(ctx).PushValue(CValue(journal[i].args));
        duk_put_prop_string(ctx, -2, "args");
        PutIndexedObject(ctx, a, static_cast<duk_uarridx_t>(i));
    }
    return 1;
}

// ---------------------------------------------------------------- scene and time
KVOHOST_NATIVE(NewSceneFn) {
    bool ok = Host::NewScene().Succeeded();
    // Replacing the scene invalidates references that scripts may still hold. The engine drops its
    // entries for them here; the wrappers themselves stay in the script but resolve to nothing.
    Eng(ctx).ForgetDeleted();
    duk_push_boolean(ctx, ok);
    return 1;
}
KVOHOST_NATIVE(OpenSceneFn) {
    std::string path = StringArg(ctx, 0, "OpenScene", "the path");
    // Filled by the host on failure. When it stays empty, the message falls back to naming the
    // path.
    CString error;
    if (!Host::OpenScene(Wide(path), error).Succeeded())
        throw ScriptError("OpenScene: " + (error.IsEmpty() ? std::string("cannot open ") + path : Utf8(error)));
    Eng(ctx).ForgetDeleted();
    return 0;
}
KVOHOST_NATIVE(SaveSceneFn) {
    std::string path = StringArg(ctx, 0, "SaveScene", "the path");
    CString error;
    if (!Host::SaveScene(Wide(path), error).Succeeded())
        throw ScriptError("SaveScene: " + (error.IsEmpty() ? std::string("cannot save ") + path : Utf8(error)));
    return 0;
}
KVOHOST_NATIVE(SetFrameFn) {
    double f = FrameArg(ctx, 0, "SetFrame");
    // FrameArg answers CTime::Now for a missing, null or undefined frame. That makes no sense as a
    // frame to go to, so it is refused here instead of being passed on.
    if (f == CTime::Now)
        throw ScriptError("SetFrame: the frame must be a number", true);
    Host::SetFrame(f);
    return 0;
}
KVOHOST_NATIVE(GetFrameFn) {
    duk_push_number(ctx, Host::GetFrame());
    return 1;
}
KVOHOST_NATIVE(GetObjectFn) {
    std::string name = StringArg(ctx, 0, "GetObject", "the full name");
    // An unknown name is not an error here: the reference stays invalid and PushRef gives null.
    // Scripts can thus test whether an object exists, whereas functions that use ItemArg throw.
    CRef r;
    r.Set(Wide(name));
    Eng(ctx).PushRef(r);
    return 1;
}

// The animated parameter at a path, or a script error.
static Parameter ParameterArg(duk_context* ctx, duk_idx_t idx, const char* fn) {
    // ItemArg has already refused values that are neither a name nor a wrapper, and items that do
    // not exist. What is left to reject is an existing item of another kind, such as an object.
    Parameter p(ItemArg(ctx, idx, fn, "the parameter"));
    if (!p.IsValid())
        throw ScriptError(std::string(fn) + ": \"" + Utf8(ItemArg(ctx, idx, fn, "the parameter").GetAsText()) +
                          "\" is not a parameter");
    return p;
}
KVOHOST_NATIVE(AddKeyFn) {
    Parameter p = ParameterArg(ctx, 0, "AddKey");
    double frame = NumberArg(ctx, 1, "AddKey", "the frame");
    CValue value = Eng(ctx).ValueAt(2, "AddKey: the value");
    // The parameter's source gives a valid curve only when it is an FCurve. Otherwise a new curve
    // is made, so the first AddKey on a parameter also animates it, and later calls add to the
    // same curve.
    FCurve curve(p.GetSource());
    if (!curve.IsValid())
        curve = p.AddFCurve();
    if (!curve.IsValid())
        throw ScriptError("AddKey: \"" + Utf8(p.GetFullName()) + "\" cannot be animated");
    // A curve that refuses the key gives false, while a parameter that cannot take a curve throws
    // above.
    duk_push_boolean(ctx, curve.AddKey(CTime(frame), value).Succeeded());
    return 1;
}
KVOHOST_NATIVE(KeysFn) {
    Parameter p = ParameterArg(ctx, 0, "Keys");
    FCurve curve(p.GetSource());
    duk_idx_t a = duk_push_array(ctx);
    // A parameter without a curve counts as having no keys and yields an empty array, so callers
    // can read its length without testing for null.
    int32_t n = curve.IsValid() ? curve.GetNumKeys() : 0;
    for (int32_t i = 0; i < n; ++i) {
        FCurveKey k = curve.GetKeyAtIndex(i);
        duk_push_object(ctx);
        duk_push_number(ctx, k.GetTime().GetTime());
        duk_put_prop_string(ctx, -2, "frame");
        Eng(ctx).PushValue(k.GetValue());
        duk_put_prop_string(ctx, -2, "value");
        duk_put_prop_index(ctx, a, static_cast<duk_uarridx_t>(i));
    }
    return 1;
}

// AddScriptedOperator(name, text, ports, mode): a JScript operator whose
// update is "<name>_Update"(ctx, port...). ports: [{name, target (object
// path or object), output (bool), group (name)}], in order; groups are made
// in order of first use. Connected with mode (default 0). Returns the
// operator.
KVOHOST_NATIVE(AddScriptedOperatorFn) {
    const char* fn = "AddScriptedOperator";
    std::string name = StringArg(ctx, 0, fn, "the name");
    std::string text = StringArg(ctx, 1, fn, "the script text");
    if (!duk_is_array(ctx, 2))
        throw ScriptError(std::string(fn) + ": the ports must be an array", true);
    // Read before the operator is created, so a wrong type for the mode stops the call without
    // leaving an operator behind.
    int32_t mode = duk_is_null_or_undefined(ctx, 3) ? 0 : static_cast<int32_t>(NumberArg(ctx, 3, fn, "the mode"));
    CustomOperator op = Application().GetFactory().CreateScriptedOp(Wide(name), Wide(text), L"JScript");
    if (!op.IsValid())
        throw ScriptError(std::string(fn) + ": the operator could not be created");
    // Two parallel lists: groups[k] is a name and groupIndex[k] is the index the operator gave
    // that group. They must grow together.
    std::vector<std::string> groups;
    std::vector<int32_t> groupIndex;
    duk_size_t n = duk_get_length(ctx, 2);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
        // An absolute index, because each property read below pushes a value and would shift a
        // relative one.
        duk_idx_t port = duk_get_top_index(ctx);
        std::string what = "port " + std::to_string(i + 1);
        if (!duk_is_object(ctx, port))
            throw ScriptError(std::string(fn) + ": " + what + " must be an object", true);
        // Each property is pushed, copied out and popped before the next is read. If a check
        // throws in between, the leftover values do no harm, since Guard raises a script error and
        // Duktape unwinds the whole call.
        duk_get_prop_string(ctx, port, "name");
        std::string portName = StringArg(ctx, -1, fn, (what + " name").c_str());
        duk_pop(ctx);
        duk_get_prop_string(ctx, port, "target");
        CRef target = ItemArg(ctx, -1, fn, (what + " target").c_str());
        duk_pop(ctx);
        duk_get_prop_string(ctx, port, "output");
        // A port without "output" reads as undefined, which converts to false, so ports are inputs
        // unless stated otherwise.
        bool output = duk_to_boolean(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_string(ctx, port, "group");
        // Ports that name no group share the group "Main", together with ports that name it
        // explicitly.
        std::string group = duk_is_null_or_undefined(ctx, -1) ? std::string("Main") : StringArg(ctx, -1, fn, "group");
        duk_pop(ctx);
        // The second pop removes the port object itself, so the stack is level again for the next
        // round.
        duk_pop(ctx);
        // Looks for a group already made under this name. For ports in the groups Main, Aux, Main,
        // the first two add a group each and the third finds the index stored for Main.
        int32_t g = -1;
        for (size_t k = 0; k < groups.size(); ++k)
            if (groups[k] == group)
                g = groupIndex[k];
        if (g < 0) {
            g = op.AddPortGroup(Wide(group), 1, 1);
            groups.push_back(group);
            groupIndex.push_back(g);
        }
        CStatus st = output ? op.AddOutputPort(target, Wide(portName), g, -1, 0)
                            : op.AddInputPort(target, Wide(portName), g, -1, 0);
        if (!st.Succeeded())
            throw ScriptError(std::string(fn) + ": " + what + " could not be added");
    }
    // Connected after the whole list of ports has been added; a port that fails throws before this
    // point.
    if (!op.Connect(mode).Succeeded())
        throw ScriptError(std::string(fn) + ": the operator could not be connected");
    Eng(ctx).PushRef(op);
    return 1;
}
// MsgBox(text, flags, caption) -> the button, from the message-box queue.
KVOHOST_NATIVE(MsgBoxFn) {
    std::string text = StringArg(ctx, 0, "MsgBox", "the text");
    int32_t flags =
        duk_is_null_or_undefined(ctx, 1) ? 0 : static_cast<int32_t>(NumberArg(ctx, 1, "MsgBox", "the flags"));
    // A missing caption is passed to the toolkit as an empty string.
    std::string caption = duk_is_null_or_undefined(ctx, 2) ? std::string() : StringArg(ctx, 2, "MsgBox", "the caption");
    int32_t button = 0;
    Application().GetUIToolkit().MsgBox(Wide(text), flags, Wide(caption), button);
    duk_push_int(ctx, button);
    return 1;
}
// ReadFile(path) -> the file's text, or null when it cannot be read.
KVOHOST_NATIVE(ReadFileFn) {
    std::string path = StringArg(ctx, 0, "ReadFile", "the path");
    // Binary mode keeps line endings as they are in the file, so text read here and written back
    // with WriteFile stays the same byte for byte.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        duk_push_null(ctx);
        return 1;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    // The length is passed along, so zero bytes in the file do not cut the text short. An empty
    // file gives "", which scripts can tell from the null for a file that did not open.
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}
// WriteFile(path, text) -> true when written.
KVOHOST_NATIVE(WriteFileFn) {
    std::string path = StringArg(ctx, 0, "WriteFile", "the path");
    std::string text = StringArg(ctx, 1, "WriteFile", "the text");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Replaces an existing file. If the file cannot be opened, the test stops at f and nothing is
    // written; writing empty text succeeds, as 0 bytes written equals size 0.
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close comes first in the expression below, so the file is closed even after a short
    // write. Buffered data may fail to reach the disk only at this point, which is why a failing
    // close turns the result to false.
    if (f)
        ok = (std::fclose(f) == 0) && ok;
    duk_push_boolean(ctx, ok);
    return 1;
}
KVOHOST_NATIVE(LastScriptErrorFn) {
    PushString(ctx, Host::LastScriptError());
    return 1;
}

// ---------------------------------------------------------------- pages, menus, views
namespace {

// Every attribute an item, layout or view carries, in the order first put.
void PushAttributes(duk_context* ctx, const std::vector<std::pair<CString, CValue>>& attributes) {
    // Leaves one new object on the stack. If a name occurs twice, the later value wins but the
    // property keeps its first position.
    duk_push_object(ctx);
    for (const auto& kv : attributes) {
        Eng(ctx).PushValue(kv.second);
        duk_put_prop_string(ctx, -2, Utf8(kv.first).c_str());
    }
}

void PushLayoutItem(duk_context* ctx, const PPGItem& item) {
    duk_push_object(ctx);
    PutStringProp(ctx, "type", item.GetType());
    PutStringProp(ctx, "name", item.GetName());
    PutStringProp(ctx, "label", item.GetLabel());
    // An item with no live data behind it gets an empty object, so scripts can read
    // item.attributes.x without first testing that "attributes" is there.
    if (auto* x = detail::LiveAs<app::PPGItemX>(item.GetRef()))
        PushAttributes(ctx, x->attributes.list);
    else
        duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "attributes");
    CValueArray ui = item.GetUIItems();
    // Left out when the control has no such list, so the presence of uiItems tells a script that
    // there are choices to read.
    if (ui.GetCount() > 0) {
        Eng(ctx).PushValue(CValue(ui));
        duk_put_prop_string(ctx, -2, "uiItems");
    }
}

bool Is(const PPGItem& item, const wchar_t* kind) { return item.GetType() == CString(kind); }

}  // namespace

KVOHOST_NATIVE(ShowPageFn) {
    CRef prop = ItemArg(ctx, 0, "ShowPage", "the property");
    duk_push_boolean(ctx, Host::ShowPage(prop).Succeeded());
    return 1;
}

// The layout as a tree: {attributes, items: [...]}; tabs, groups and rows hold
// their items in "items"; every item has type, name, label, attributes and,
// for combo and radio controls, uiItems (label, value, label, value, ...).
// A tab closes whatever is open before it; an end item closes the innermost
// group or row.
namespace {

// One node of the layout tree. A parent owns its children through unique_ptr, so a node stays at
// the same address while the vector around it grows; PageLayoutFn relies on this for its raw
// pointers. The root has no layout item of its own.
struct LayoutNode {
    PPGItem item;
    bool tab = false;
    std::vector<std::unique_ptr<LayoutNode>> children;
};

// Pushes one array with the node's children and calls itself for containers. Each call leaves
// exactly that array on the stack, which the caller then stores under "items".
void PushLayoutNodes(duk_context* ctx, const LayoutNode& node) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const auto& child : node.children) {
        PushLayoutItem(ctx, child->item);
        // This test must match the one in PageLayoutFn that opens a container. A kind opened there
        // but not listed here would lose its children in the output. An empty container still gets
        // an empty "items" array.
        bool container = child->tab || Is(child->item, kvItemGroup) || Is(child->item, kvItemRow);
        if (container) {
            PushLayoutNodes(ctx, *child);
            duk_put_prop_string(ctx, -2, "items");
        }
        duk_put_prop_index(ctx, a, i++);
    }
}

}  // namespace

KVOHOST_NATIVE(PageLayoutFn) {
    CRef prop = ItemArg(ctx, 0, "PageLayout", "the property");
    PPGLayout layout = ProjectItem(prop).GetPPGLayout();
    LayoutNode root;
    // The containers open at this point, outermost first. The root stays at the bottom, so back()
    // can be used at any time. The pointers do not own the nodes.
    std::vector<LayoutNode*> open{&root};
    int32_t n = layout.GetCount();
    for (int32_t i = 0; i < n; ++i) {
        PPGItem item = layout.GetItem(i);
        // End items change the nesting and do not appear in the tree. An end with just the root or
        // a tab on top is ignored, so a surplus end cannot close a tab. Group ends and row ends
        // are not told apart: either closes the innermost open one.
        if (Is(item, kvItemGroupEnd) || Is(item, kvItemRowEnd)) {
            if (open.size() > 1 && !open.back()->tab)
                open.pop_back();
            continue;
        }
        auto node = std::make_unique<LayoutNode>();
        node->item = item;
        node->tab = Is(item, kvItemTab);
        LayoutNode* raw = node.get();
        // For Tab A, Group, x, Tab B the open list goes [root], [root, A], [root, A, Group], stays
        // so for x, and shrinks to [root] before B is added. B thus becomes A's sibling even
        // though the group was never ended.
        if (node->tab)
            open.resize(1);
        // The node is moved into its parent here, so it is reached through raw afterwards.
        open.back()->children.push_back(std::move(node));
        if (raw->tab || Is(item, kvItemGroup) || Is(item, kvItemRow))
            open.push_back(raw);
    }
    duk_push_object(ctx);
    if (auto* x = detail::LiveAs<app::PPGLayoutX>(layout.GetRef()))
        PushAttributes(ctx, x->attributes.list);
    else
        duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "attributes");
    PushLayoutNodes(ctx, root);
    duk_put_prop_string(ctx, -2, "items");
    return 1;
}

KVOHOST_NATIVE(SetAsUserFn) {
    CRef param = ItemArg(ctx, 0, "SetAsUser", "the parameter");
    // An omitted or null value is passed on as an empty value, not refused.
    CValue v = Eng(ctx).ValueAt(1, "SetAsUser: the value");
    duk_push_boolean(ctx, Host::SetAsUser(param, v).Succeeded());
    return 1;
}
KVOHOST_NATIVE(PressButtonFn) {
    CRef prop = ItemArg(ctx, 0, "PressButton", "the property");
    std::string button = StringArg(ctx, 1, "PressButton", "the button name");
    duk_push_boolean(ctx, Host::PressButton(prop, Wide(button)).Succeeded());
    return 1;
}
KVOHOST_NATIVE(ClosePageFn) {
    CRef prop = ItemArg(ctx, 0, "ClosePage", "the property");
    duk_push_boolean(ctx, Host::ClosePage(prop).Succeeded());
    return 1;
}
KVOHOST_NATIVE(RunMenuItemFn) {
    std::string label = StringArg(ctx, 0, "RunMenuItem", "the label");
    // Separates two outcomes: an unknown label throws, while a known item that fails when run
    // gives false.
    if (Host::MenuItemLabels().Find(Wide(label)) < 0)
        throw ScriptError("RunMenuItem: there is no menu item labelled \"" + label + "\"");
    duk_push_boolean(ctx, Host::RunMenuItem(Wide(label)).Succeeded());
    return 1;
}
KVOHOST_NATIVE(MenuItemsFn) {
    // An empty value array is pushed as an empty script array, which the loop then fills; with no
    // menu items it is returned as it is.
    Eng(ctx).PushValue(CValue(CValueArray()));
    duk_uarridx_t i = 0;
    for (const CString& label : Host::MenuItemLabels()) {
        PushString(ctx, label);
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}
KVOHOST_NATIVE(ViewsFn) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const Host::ViewRecord& v : Host::Views()) {
        duk_push_object(ctx);
        PutStringProp(ctx, "name", v.name);
        PutStringProp(ctx, "type", v.type);
        PushAttributes(ctx, v.attributes);
        duk_put_prop_string(ctx, -2, "attributes");
        // Plain integer fields share one loop; the first part of each pair is the property name
        // scripts see.
        const std::pair<const char*, int32_t> numbers[] = {
            {"left", v.left}, {"top", v.top}, {"width", v.width}, {"height", v.height}, {"state", v.state}};
        for (const auto& kv : numbers) {
            duk_push_int(ctx, kv.second);
            duk_put_prop_string(ctx, -2, kv.first);
        }
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}

// ---------------------------------------------------------------- answers
KVOHOST_NATIVE(AnswerPickFn) {
    // With null or no argument the reference stays invalid, and that is what the host receives as
    // the answer. A name or wrapper that no longer resolves throws instead.
    CRef r;
    if (!duk_is_null_or_undefined(ctx, 0))
        r = ItemArg(ctx, 0, "AnswerPick", "the object");
    Host::AnswerPick(r);
    return 0;
}
KVOHOST_NATIVE(AnswerFileDialogFn) {
    // Null or no argument is handed to the host as an empty path.
    std::string path =
        duk_is_null_or_undefined(ctx, 0) ? std::string() : StringArg(ctx, 0, "AnswerFileDialog", "the path");
    Host::AnswerFileDialog(Wide(path));
    return 0;
}
KVOHOST_NATIVE(AnswerMsgBoxFn) {
    Host::AnswerMsgBox(static_cast<int32_t>(NumberArg(ctx, 0, "AnswerMsgBox", "the button")));
    return 0;
}
KVOHOST_NATIVE(AnswerInspectFn) {
    // Calling it without an argument means true. Other values follow the script rules for truth,
    // so 0 and "" mean false.
    bool ok = duk_is_null_or_undefined(ctx, 0) ? true : duk_to_boolean(ctx, 0);
    Host::AnswerInspect(ok);
    return 0;
}
KVOHOST_NATIVE(MessageBoxesFn) {
    // Returns a snapshot in the host's recorded order; changing the array in a script does not
    // touch the host's records.
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const Host::MessageBoxRecord& m : Host::MessageBoxes()) {
        duk_push_object(ctx);
        PutStringProp(ctx, "text", m.text);
        duk_push_int(ctx, m.flags);
        duk_put_prop_string(ctx, -2, "flags");
        PutStringProp(ctx, "caption", m.caption);
        duk_push_int(ctx, m.button);
        duk_put_prop_string(ctx, -2, "button");
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}
KVOHOST_NATIVE(FileDialogsFn) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const Host::FileDialogRecord& d : Host::FileDialogs()) {
        duk_push_object(ctx);
        PutStringProp(ctx, "filter", d.filter);
        PutStringProp(ctx, "title", d.title);
        PutStringProp(ctx, "initialDirectory", d.initialDirectory);
        duk_push_boolean(ctx, d.open);
        duk_put_prop_string(ctx, -2, "open");
        PutStringProp(ctx, "answer", d.answer);
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}
KVOHOST_NATIVE(InspectsFn) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const Host::InspectRecord& r : Host::Inspects()) {
        duk_push_object(ctx);
        PutStringProp(ctx, "object", r.object);
        PutStringProp(ctx, "keywords", r.keywords);
        PutStringProp(ctx, "title", r.title);
        // The mode is kept as a CValue, so the script sees it with the type it was recorded with,
        // where the text fields above are strings.
        Eng(ctx).PushValue(r.mode);
        duk_put_prop_string(ctx, -2, "mode");
        duk_push_boolean(ctx, r.ok);
        duk_put_prop_string(ctx, -2, "ok");
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}

// ---------------------------------------------------------------- install
void InstallGlobals(duk_context* ctx) {
    // Stays on the stack through the whole function as the target of each definition, and is
    // popped at the end.
    duk_push_global_object(ctx);

    // Commands first, so the API functions below win on a clash of names.
    for (const CString& name : Host::CommandNames()) {
        std::string n = Utf8(name);
        // The same native function is pushed for each command, and what sets them apart is the
        // hidden name stored on the new function object. The first put below goes to the function,
        // the second to the global object.
        duk_push_c_function(ctx, CommandFunction, DUK_VARARGS);
        duk_push_string(ctx, n.c_str());
        duk_put_prop_string(ctx, -2, kCommandKey);
        duk_put_prop_string(ctx, -2, n.c_str());
    }

    // The last number is the argument count. Duktape pads missing arguments with undefined and
    // drops extra ones, so the natives can read their fixed indexes without checking the stack
    // size. If a function starts to read one more argument, its count here must grow too. The null
    // entry ends the table.
    static const FunctionEntry globals[] = {{"print", Print, DUK_VARARGS},
                                            {"LogEntries", LogEntries, 0},
                                            {"CommandJournal", CommandJournal, 0},
                                            {"ClearLog", ClearLog, 0},
                                            {"NewScene", NewSceneFn, 0},
                                            {"OpenScene", OpenSceneFn, 1},
                                            {"SaveScene", SaveSceneFn, 1},
                                            {"SetFrame", SetFrameFn, 1},
                                            {"GetFrame", GetFrameFn, 0},
                                            {"GetObject", GetObjectFn, 1},
                                            {"AddKey", AddKeyFn, 3},
                                            {"Keys", KeysFn, 1},
                                            {"ShowPage", ShowPageFn, 1},
                                            {"PageLayout", PageLayoutFn, 1},
                                            {"SetAsUser", SetAsUserFn, 2},
                                            {"PressButton", PressButtonFn, 2},
                                            {"ClosePage", ClosePageFn, 1},
                                            {"RunMenuItem", RunMenuItemFn, 1},
                                            {"MenuItems", MenuItemsFn, 0},
                                            {"Views", ViewsFn, 0},
                                            {"AnswerPick", AnswerPickFn, 1},
                                            {"AnswerFileDialog", AnswerFileDialogFn, 1},
                                            {"AnswerMsgBox", AnswerMsgBoxFn, 1},
                                            {"AnswerInspect", AnswerInspectFn, 1},
                                            {"MessageBoxes", MessageBoxesFn, 0},
                                            {"FileDialogs", FileDialogsFn, 0},
                                            {"Inspects", InspectsFn, 0},
                                            {"AddScriptedOperator", AddScriptedOperatorFn, 4},
                                            {"LastScriptError", LastScriptErrorFn, 0},
                                            {"MsgBox", MsgBoxFn, 3},
                                            {"ReadFile", ReadFileFn, 1},
                                            {"WriteFile", WriteFileFn, 2},
                                            {nullptr, nullptr, 0}};
    PutFunctions(ctx, globals);

    duk_push_object(ctx);  // Application
    static const FunctionEntry app[] = {{"ExecuteCommand", AppExecuteCommand, 2},
                                        {"LogMessage", AppLogMessage, 2},
                                        {"GetInstallationPath", AppGetInstallationPath, 1},
                                        {nullptr, nullptr, 0}};
    PutFunctions(ctx, app);
    PutGetter(ctx, -1, "ActiveSceneRoot", AppActiveSceneRoot);
    PutGetter(ctx, -1, "Selection", AppSelection);
    // Pops the finished object into the global object. Coming after the commands, it also replaces
    // a command of that name.
    duk_put_prop_string(ctx, -2, "Application");

    duk_pop(ctx);
}

}  // namespace kvohost
