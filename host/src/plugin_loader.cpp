// Plug-in loading: the registrar a library's KVOLoadPlugin fills, callbacks
// found by exported name, and the menus the plug-in's menu callbacks build.
#include <dlfcn.h>

#include "app_internal.h"

namespace KVO {
namespace app {

namespace {

// Null for a missing library, an empty name or a name the library does not export, so callers can
// probe for optional callbacks. The cast is unchecked: an export found by name must really have
// the PluginCallbackFn signature.
PluginCallbackFn Symbol(void* library, const CString& name) {
    if (!library || name.IsEmpty())
        return nullptr;
    return reinterpret_cast<PluginCallbackFn>(::dlsym(library, name.GetAsciiString().c_str()));
}

// Drops the space character and keeps other white space. Activate needs it because an exported
// symbol cannot contain blanks: a menu "My Tools" is initialised by "MyTools_Init".
CString WithoutBlanks(const CString& s) {
    std::wstring out;
    for (wchar_t c : s.Wide())
        if (c != L' ')
            out += c;
    return CString(out);
}

// The pointer leads into the registrar item itself, so it is good only while that item lives. A
// dead reference or one to another kind of item gives null.
Host::PluginInfo* InfoOf(const CRef& ref) {
    auto* r = detail::LiveAs<RegistrarItem>(ref);
    return r ? &r->info : nullptr;
}

PluginItem NewPluginItem(const CString& name) {
    auto item = std::make_shared<PluginItemItem>();
    item->name = name;
    // The plug-in drops the item at once; the handle keeps it alive meanwhile.
    return PluginItem(item->Ref());
}

// Makes the registrations of a loaded library usable: commands, property
// and operator types with their callbacks, and the menus with their items.
void Activate(const Host::PluginInfo& info, void* library) {
    // The exported names are built from the command's own name, c.first, not from its script name.
    // A callback that is not exported is stored as null and does not stop the load.
    for (const auto& c : info.commands) {
        Host::NativeCommandType cb;
        cb.init = Symbol(library, c.first + L"_Init");
        cb.execute = Symbol(library, c.first + L"_Execute");
        AddCommand(c.first, c.second, cb);
    }
    for (const CString& p : info.properties) {
        Host::NativePropertyType cb;
        cb.define = Symbol(library, p + L"_Define");
        cb.defineLayout = Symbol(library, p + L"_DefineLayout");
        cb.ppgEvent = Symbol(library, p + L"_PPGEvent");
        cb.term = Symbol(library, p + L"_Term");
        // The table is keyed by type name, so a later registration of the same name replaces the
        // earlier callbacks.
        State().propertyTypes[p.Wide()] = cb;
    }
    for (const CString& o : info.operators) {
        Host::NativeOperatorType cb;
        cb.init = Symbol(library, o + L"_Init");
        cb.update = Symbol(library, o + L"_Update");
        cb.term = Symbol(library, o + L"_Term");
        State().operatorTypes[o.Wide()] = cb;
    }
    // Unlike the types above, an event without its callback is not recorded at all. The error is
    // logged and the remaining registrations still go through.
    for (const auto& e : info.events) {
        const CString callback = e.first + L"_OnEvent";
        if (PluginCallbackFn fn = Symbol(library, callback))
            State().events.push_back({e.second, callback, fn});
        else
            LogError(L"The event \"" + e.first + L"\" has no callback \"" + callback + L"\".");
    }
    for (const auto& m : info.menus) {
        MenuEntry entry;
        entry.registration = m;
        entry.menu = std::make_shared<MenuItemX>();
        entry.menu->name = m.name;
        const CString initName = WithoutBlanks(m.name) + L"_Init";
        // The menu's init callback runs now, while the library loads, and adds items through the
        // menu handed over as the context's source.
        if (PluginCallbackFn init = Symbol(library, initName)) {
            auto ctx = std::make_shared<SlotContextItem>();
            ctx->source = entry.menu->Ref();
            ctx->slot = std::make_shared<CValue>();
            RunCallback(init, ctx, initName);
        }
        // AddCallbackItem does not know which library is calling, so the items get it here, after
        // the init callback has filled the menu. RunMenuItem searches that library first.
        for (auto& item : entry.menu->items)
            item->library = library;
        State().menus.push_back(std::move(entry));
    }
}

}  // namespace
}  // namespace app

// ---------------------------------------------------------------- registrar
CStatus PluginRegistrar::PutAuthor(const CString& author) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info)
        return CStatus::InvalidArgument;
    info->author = author;
    return CStatus::OK;
}

CStatus PluginRegistrar::PutVersion(int32_t major, int32_t minor) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info)
        return CStatus::InvalidArgument;
    info->major = major;
    info->minor = minor;
    return CStatus::OK;
}

// Registering only notes the name in the PluginInfo. Callbacks are looked up by Activate once
// KVOLoadPlugin has succeeded, so a load that fails leaves no command behind.
PluginItem PluginRegistrar::RegisterCommand(const CString& name, const CString& scriptName) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info || name.IsEmpty())
        return PluginItem();
    // Without a script name the command's name serves for both: "Foo" with an empty script name is
    // stored as "Foo", "Foo".
    info->commands.emplace_back(name, scriptName.IsEmpty() ? name : scriptName);
    return app::NewPluginItem(name);
}

PluginItem PluginRegistrar::RegisterProperty(const CString& name) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info || name.IsEmpty())
        return PluginItem();
    info->properties.push_back(name);
    return app::NewPluginItem(name);
}

PluginItem PluginRegistrar::RegisterMenu(int32_t anchor, const CString& name, bool displayAsSubmenu, bool dynamic) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info || name.IsEmpty())
        return PluginItem();
    info->menus.push_back({anchor, name, displayAsSubmenu, dynamic});
    return app::NewPluginItem(name);
}

PluginItem PluginRegistrar::RegisterOperator(const CString& name) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info || name.IsEmpty())
        return PluginItem();
    info->operators.push_back(name);
    return app::NewPluginItem(name);
}

// The event type is stored unchecked and compared in FireSceneEvent; the name serves to find the
// "_OnEvent" export.
PluginItem PluginRegistrar::RegisterEvent(const CString& name, int32_t eventType) {
    Host::PluginInfo* info = app::InfoOf(m_ref);
    if (!info || name.IsEmpty())
        return PluginItem();
    info->events.emplace_back(name, eventType);
    return app::NewPluginItem(name);
}

CString PluginItem::GetName() const {
    auto* p = detail::LiveAs<app::PluginItemItem>(m_ref);
    return p ? p->name : CString();
}

// ---------------------------------------------------------------- menus
CString MenuItem::GetName() const {
    detail::Item* it = detail::Live(m_ref);
    return (it && (it->IsA(kvMenuItemID))) ? it->name : CString();
}

CString MenuItem::GetCallback() const {
    auto* it = detail::LiveAs<app::MenuItemItem>(m_ref);
    return it ? it->callback : CString();
}

// On failure out is left as it was. The callback name is not checked here; one that cannot be
// found shows up when RunMenuItem runs the item.
CStatus Menu::AddCallbackItem(const CString& label, const CString& callback, MenuItem& out) {
    auto* menu = detail::LiveAs<app::MenuItemX>(m_ref);
    if (!menu)
        return CStatus::InvalidArgument;
    if (label.IsEmpty())
        return CStatus::InvalidArgument;
    auto item = std::make_shared<app::MenuItemItem>();
    item->name = label;
    item->callback = callback;
    menu->items.push_back(item);
    out = MenuItem(item->Ref());
    return CStatus::OK;
}

CRefArray Menu::GetItems() const {
    CRefArray out;
    if (auto* menu = detail::LiveAs<app::MenuItemX>(m_ref))
        for (auto& it : menu->items)
            out.Add(it->Ref());
    return out;
}

// ---------------------------------------------------------------- Host
namespace Host {

bool LoadPlugin(const CString& path, CString& error) {
    error.Clear();
    app::InstallSceneHooks();
    const std::string file = path.GetAsciiString();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the library's symbols out of the lookup for libraries loaded later, so plug-ins may
    // export equal names.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        error =
            L"Cannot load the plug-in library \"" + path + L"\": " + CString::FromUtf8(why ? why : "unknown reason");
        app::LogError(error);
        return false;
    }
    app::AppState& s = app::State();
    // dlopen returns the same handle for a library that is already open, so comparing handles also
    // catches one reached by a different path. Loading it again succeeds without repeating its
    // registrations.
    for (void* loaded : s.libraries)
        if (loaded == library) {
            ::dlclose(library);  // drops the extra reference; the first load stays
            return true;
        }
    auto load = reinterpret_cast<PluginLoadFn>(::dlsym(library, "KVOLoadPlugin"));
    if (!load) {
        error = L"\"" + path + L"\" is not a plug-in: it exports no KVOLoadPlugin.";
        app::LogError(error);
        ::dlclose(library);
        return false;
    }
    auto registrar = std::make_shared<app::RegistrarItem>();
    registrar->info.path = path;
    PluginRegistrar reg(registrar->Ref());
    // Starts as a failure, so an exception from load leaves it failing and takes the same way out
    // as a failure status.
    CStatus st = CStatus::Fail;
    try {
        st = load(reg);
    } catch (const std::exception& e) {
        // The text is copied while the library is still open. The handler ends before dlclose, so
        // an exception whose code lives in the library is destroyed in time.
        error = L"KVOLoadPlugin of \"" + path + L"\" failed: " + CString::FromUtf8(e.what());
    } catch (...) {
        error = L"KVOLoadPlugin of \"" + path + L"\" failed with an unknown exception.";
    }
    if (!st.Succeeded()) {
        // Keeps the message of an exception; the general one is for a failure status alone.
        if (error.IsEmpty())
            error = L"KVOLoadPlugin of \"" + path + L"\" reported a failure.";
        app::LogError(error);
        ::dlclose(library);
        return false;
    }
    registrar->info.name = registrar->name;
    // From here on the library stays open, because Activate stores function pointers into it.
    s.libraries.push_back(library);
    s.plugins.push_back(registrar->info);
    app::Activate(s.plugins.back(), library);
    return true;
}

// A reference to the live list: a later LoadPlugin adds to it and may move its elements.
const std::vector<PluginInfo>& Plugins() { return app::State().plugins; }

// Searches in load order, so the first library that exports the name wins.
PluginCallbackFn FindCallback(const CString& name) {
    for (void* library : app::State().libraries)
        if (PluginCallbackFn fn = app::Symbol(library, name))
            return fn;
    return nullptr;
}

// Writes into the table that Activate fills, so a native operator and a plug-in's operator of the
// same name replace one another. An empty type is ignored.
void RegisterNativeOperator(const CString& type, const NativeOperatorType& callbacks) {
    if (type.IsEmpty())
        return;
    app::InstallSceneHooks();
    app::State().operatorTypes[type.Wide()] = callbacks;
}

void RegisterNativeProperty(const CString& type, const NativePropertyType& callbacks) {
    if (type.IsEmpty())
        return;
    app::InstallSceneHooks();
    app::State().propertyTypes[type.Wide()] = callbacks;
}

void FireSceneEvent(int32_t eventType) {
    // A callback may itself open or create a scene; walk a copy.
    const std::vector<app::EventEntry> events = app::State().events;
    for (const app::EventEntry& e : events) {
        if (e.type != eventType)
            continue;
        auto ctx = std::make_shared<app::SlotContextItem>();
        ctx->slot = std::make_shared<CValue>();
        app::RunCallback(e.callback, ctx, e.name);
    }
}

CStatus RunMenuItem(const CString& label) {
    for (auto& m : app::State().menus)
        for (auto& item : m.menu->items) {
            if (item->name != label)
                continue;
            // The item's own library goes first, so two plug-ins may use the same callback name;
            // the other loaded libraries are a fallback.
            PluginCallbackFn fn = app::Symbol(item->library, item->callback);
            if (!fn)
                fn = FindCallback(item->callback);
            if (!fn) {
                app::LogError(L"The menu item \"" + label + L"\" has no callback \"" + item->callback + L"\".");
                return CStatus::Fail;
            }
            auto ctx = std::make_shared<app::SlotContextItem>();
            ctx->source = item->Ref();
            ctx->slot = std::make_shared<CValue>();
            // Returning here ends the search: of several items with the same label, the first in
            // menu order runs.
            return app::RunCallback(fn, ctx, item->callback);
        }
    // An unknown label gives MemberNotFound, while a known one whose callback is missing gives
    // Fail.
    app::LogError(L"No menu item is labelled \"" + label + L"\".");
    return CStatus::MemberNotFound;
}

CStringArray MenuItemLabels() {
    CStringArray out;
    for (auto& m : app::State().menus)
        for (auto& item : m.menu->items)
            out.Add(item->name);
    return out;
}

}  // namespace Host
}  // namespace KVO
