// Commands run by name: the registry of plug-in and native commands, their
// declaration through _Init, and Application::ExecuteCommand with its journal.
#include "app_internal.h"

namespace KVO {
namespace app {

// Registers commands and runs them by name. AddCommand keeps each one as a CommandEntry in
// State(), with a CommandItem through which Command handles reach it. ExecuteCommand journals the
// call and offers it to the host commands first; if none claims it, FindCommand looks for a
// registered one. That command's _Init runs on first use to declare its arguments, then _Execute
// gets the call's arguments in a context, from which the return value is read back.
CommandEntry* FindCommand(const CString& name) {
    for (auto& c : State().commands)
        if (c->name == name)
            return c.get();
    // A second pass, so that a match on name beats a match on scriptName even when the latter was
    // registered earlier.
    for (auto& c : State().commands)
        if (c->scriptName == name)
            return c.get();
    return nullptr;
}

// Adding a name again resets its entry in place: pointers to the entry stay good, but its
// arguments, flags and initialised state start over. The caller fills in userData, if needed,
// through the returned reference.
CommandEntry& AddCommand(const CString& name, const CString& scriptName, const Host::NativeCommandType& cb) {
    CommandEntry* c = nullptr;
    for (auto& existing : State().commands)
        if (existing->name == name)
            c = existing.get();
    if (!c) {
        State().commands.push_back(std::make_unique<CommandEntry>());
        c = State().commands.back().get();
    }
    *c = CommandEntry();
    c->name = name;
    c->scriptName = scriptName.IsEmpty() ? name : scriptName;
    c->callbacks = cb;
    c->item = std::make_shared<CommandItem>();
    c->item->name = name;
    // A raw back pointer. It relies on the entry having its own heap block, which does not move
    // when the commands vector grows.
    c->item->entry = c;
    c->arguments = std::make_shared<ArgumentArrayItem>();
    return *c;
}

// The first use of a command runs its _Init, which declares the arguments,
// the return value and the flags.
bool EnsureCommandInit(CommandEntry& c) {
    if (!c.initDone) {
        // Set before the callback runs, so an _Init that reaches its own command again does not
        // recurse, and a failed _Init is not retried.
        c.initDone = true;
        if (c.callbacks.init) {
            auto ctx = std::make_shared<SlotContextItem>();
            ctx->source = c.item->Ref();
            ctx->slot = c.userData;
            c.initOk = RunCallback(c.callbacks.init, ctx, c.name + L"_Init").Succeeded();
        }
    }
    if (!c.initOk)
        LogError(L"The command \"" + c.name + L"\" could not be initialised.");
    return c.initOk;
}

namespace {

CStatus RunRegisteredCommand(CommandEntry& c, const CValueArray& args, CValue& out) {
    if (!EnsureCommandInit(c))
        return CStatus::Fail;
    if (!c.callbacks.execute) {
        LogError(L"The command \"" + c.name + L"\" has no " + c.name + L"_Execute callback.");
        return CStatus::Fail;
    }
    // Arguments left off at the end take their declared defaults.
    CValueArray padded = args;
    // With three declared arguments and one passed, i takes 1 and 2 and adds those two defaults.
    // Arguments beyond the declared ones go through untouched.
    for (size_t i = static_cast<size_t>(args.GetCount()); i < c.arguments->args.size(); ++i)
        padded.Add(c.arguments->args[i]->value);
    auto ctx = std::make_shared<SlotContextItem>();
    ctx->source = c.item->Ref();
    ctx->slot = c.userData;
    ctx->PutAttribute(L"Arguments", CValue(padded));
    CStatus st = RunCallback(c.callbacks.execute, ctx, c.name + L"_Execute");
    // Read whatever the status, so a callback that fails after setting ReturnValue still hands it
    // back. Without one, out is left as it was.
    for (const auto& a : ctx->attributes)
        if (a.first == L"ReturnValue")
            out = a.second;
    return st;
}

}  // namespace
}  // namespace app

// ---------------------------------------------------------------- Argument
CString Argument::GetName() const {
    auto* a = detail::LiveAs<app::ArgumentItem>(m_ref);
    return a ? a->name : CString();
}

CValue Argument::GetValue() const {
    auto* a = detail::LiveAs<app::ArgumentItem>(m_ref);
    return a ? a->value : CValue();
}

CStatus Argument::PutValue(const CValue& v) {
    auto* a = detail::LiveAs<app::ArgumentItem>(m_ref);
    if (!a)
        return CStatus::InvalidArgument;
    // Changes the declared default that later calls are padded with, not an argument of a call
    // already running.
    a->value = v;
    return CStatus::OK;
}

CStatus ArgumentArray::Add(const CString& name, const CValue& defaultValue) {
    auto* arr = detail::LiveAs<app::ArgumentArrayItem>(m_ref);
    if (!arr)
        return CStatus::InvalidArgument;
    auto a = std::make_shared<app::ArgumentItem>();
    a->name = name;
    a->value = defaultValue;
    arr->args.push_back(a);
    return CStatus::OK;
}

int32_t ArgumentArray::GetCount() const {
    auto* arr = detail::LiveAs<app::ArgumentArrayItem>(m_ref);
    return arr ? static_cast<int32_t>(arr->args.size()) : 0;
}

Argument ArgumentArray::GetItem(int32_t index) const {
    auto* arr = detail::LiveAs<app::ArgumentArrayItem>(m_ref);
    if (!arr || index < 0 || index >= static_cast<int32_t>(arr->args.size()))
        return Argument();
    return Argument(arr->args[static_cast<size_t>(index)]->Ref());
}

// ---------------------------------------------------------------- Command
namespace {
app::CommandEntry* EntryOf(const CRef& ref) {
    auto* c = detail::LiveAs<app::CommandItem>(ref);
    return c ? c->entry : nullptr;
}
}  // namespace

CString Command::GetName() const {
    auto* c = EntryOf(m_ref);
    return c ? c->name : CString();
}

ArgumentArray Command::GetArguments() const {
    auto* c = EntryOf(m_ref);
    return c ? ArgumentArray(c->arguments->Ref()) : ArgumentArray();
}

CStatus Command::EnableReturnValue(bool on) {
    auto* c = EntryOf(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    c->returnValue = on;
    return CStatus::OK;
}

bool Command::IsReturnValueEnabled() const {
    auto* c = EntryOf(m_ref);
    return c && c->returnValue;
}

CStatus Command::SetFlag(int32_t flag, bool on) {
    auto* c = EntryOf(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    // The flag is a bit mask: with flags 5, turning 4 off leaves 1.
    c->flags = on ? (c->flags | flag) : (c->flags & ~flag);
    return CStatus::OK;
}

bool Command::GetFlag(int32_t flag) const {
    auto* c = EntryOf(m_ref);
    // Every bit of flag must be set: flags 1 tested with 3 gives 1, not 3, so the answer is false.
    return c && (c->flags & flag) == flag;
}

// ---------------------------------------------------------------- running
CStatus Application::ExecuteCommand(const CString& name, const CValueArray& args, CValue& out) const {
    out = CValue();
    // Journaled before the lookup, so unknown and failing commands are recorded too, and a command
    // run from inside another comes after it.
    app::State().journal.push_back({name, args});
    bool known = false;
    // It is known, not the status, that ends the search: a host command that fails does not fall
    // through to a registered one of the same name.
    CStatus st = app::RunHostCommand(name, args, out, known);
    if (known)
        return st;
    if (app::CommandEntry* c = app::FindCommand(name))
        return app::RunRegisteredCommand(*c, args, out);
    app::LogError(L"Unknown command \"" + name + L"\": no host command or loaded plug-in defines it.");
    return CStatus::MemberNotFound;
}

namespace Host {

void RegisterNativeCommand(const CString& name, const NativeCommandType& callbacks) {
    if (name.IsEmpty())
        return;
    app::AddCommand(name, name, callbacks);
}

CStringArray CommandNames() {
    static const wchar_t* const kHostCommands[] = {
        L"DeleteObj",    L"SelectObj",          L"DeselectAll",    L"InspectObj", L"PickObject",
        L"GetValue",     L"SetValue",           L"SetExpr",        L"AddExpr",    L"FrameAll",
        L"EnumElements", L"RemoveAllAnimation", L"ShowFileForEdit"};
    CStringArray out;
    for (const wchar_t* n : kHostCommands)
        out.Add(n);
    for (const auto& c : app::State().commands)
        out.Add(c->scriptName);
    return out;
}

CStringArray CommandArguments(const CString& name) {
    CStringArray out;
    app::CommandEntry* c = app::FindCommand(name);
    // Arguments are declared by _Init, so merely asking for them may run it. An unregistered name
    // and a failed _Init both give an empty list.
    if (!c || !app::EnsureCommandInit(*c))
        return out;
    for (const auto& a : c->arguments->args)
        out.Add(a->name);
    return out;
}

}  // namespace Host
}  // namespace KVO
