// The application layer's internal state: log, journal, answer queues and
// their records, settings, the selection, loaded plug-ins with their command,
// property, operator and menu registries, property pages and desktop views.
// One session-wide instance; Host::ResetSession clears everything except the
// loaded plug-ins and the registries.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

namespace KVO {
namespace app {

using detail::Item;
using scene::ContextItem;

// ------------------------------------------------------------ small items
struct ArgumentItem : Item {
    ArgumentItem() : Item(kvArgumentID) {}
    CValue value;  // the declared default
};

struct ArgumentArrayItem : Item {
    ArgumentArrayItem() : Item(kvUnknownClassID) {}
    std::vector<std::shared_ptr<ArgumentItem>> args;
};

struct CommandEntry;
struct CommandItem : Item {
    CommandItem() : Item(kvCommandID) {}
    CommandEntry* entry = nullptr;
};

// A menu item (label in Item::name) and the menu that holds such items.
struct MenuItemItem : Item {
    MenuItemItem() : Item(kvMenuItemID) {}
    CString callback;
    void* library = nullptr;  // the plug-in that registered the menu
};
struct MenuItemX : Item {
    MenuItemX() : Item(kvMenuID) {}
    bool IsA(int32_t cls) const override { return cls == kvMenuID || cls == kvMenuItemID; }
    std::vector<std::shared_ptr<MenuItemItem>> items;
};

struct PluginItemItem : Item {
    PluginItemItem() : Item(kvPluginItemID) {}
};

struct RegistrarItem : Item {
    RegistrarItem() : Item(kvPluginRegistrarID) {}
    Host::PluginInfo info;
};

// ------------------------------------------------------------ layouts
struct Attributes {
    std::vector<std::pair<CString, CValue>> list;  // in the order first put
    CValue Get(const CString& name) const;
    void Put(const CString& name, const CValue& v);
    CStringArray Names() const;
};

struct PPGItemX : Item {
    PPGItemX() : Item(kvPPGItemID) {}
    CString kind;  // kvItem* or, for a parameter item, its control type
    CString label;
    Attributes attributes;
    CValueArray uiItems;
};

struct PPGLayoutX : Item {
    PPGLayoutX() : Item(kvPPGLayoutID) {}
    std::vector<std::shared_ptr<PPGItemX>> items;
    Attributes attributes;
    std::shared_ptr<PPGItemX> Add(const CString& kind, const CString& name, const CString& label);
};

// ------------------------------------------------------------ contexts
// A page's callbacks share one user-data slot per property; a command's
// callbacks one per command; a menu's one per menu.
struct SlotContextItem : ContextItem {
    std::shared_ptr<CValue> slot;
    CValue GetUserData() const override { return slot ? *slot : CValue(); }
    void PutUserData(const CValue& v) override {
        if (slot)
            *slot = v;
    }
};
struct PageContextItem : SlotContextItem {
    int32_t eventId = 0;
};

// Runs a plug-in callback: a thrown exception becomes an error in the log
// and a failure status, never leaves the host.
CStatus RunCallback(PluginCallbackFn fn, const std::shared_ptr<ContextItem>& ctx, const CString& what);

// ------------------------------------------------------------ registries
struct EventEntry {
    int32_t type = 0;  // kvEventType
    CString name;      // the exported callback
    PluginCallbackFn callback = nullptr;
};
struct CommandEntry {
    CString name, scriptName;
    Host::NativeCommandType callbacks;
    std::shared_ptr<CommandItem> item;
    std::shared_ptr<ArgumentArrayItem> arguments;
    std::shared_ptr<CValue> userData = std::make_shared<CValue>();
    bool initDone = false;
    bool initOk = true;  // a failed _Init leaves the command unusable
    bool returnValue = false;
    int32_t flags = 0;
};

struct MenuEntry {
    Host::MenuRegistration registration;
    std::shared_ptr<MenuItemX> menu;
};

// What the application knows of a property's page.
struct PageState {
    std::weak_ptr<Item> property;
    std::shared_ptr<PPGLayoutX> layout;
    std::shared_ptr<CValue> userData = std::make_shared<CValue>();
    bool shown = false;
    bool inEvent = false;
    bool termDone = false;
    int32_t refreshes = 0;  // times the page re-read its layout
};

// ------------------------------------------------------------ views
struct ViewItem : Item {
    ViewItem() : Item(kvViewID) {}
    CString type;
    Attributes attributes;
    int32_t left = 0, top = 0, width = 0, height = 0, state = kvNormal;
    int32_t editDepth = 0;
    bool open = true;
};

// ------------------------------------------------------------ the file browser
struct ComObjectItem;
}  // namespace app

// The scripting objects behind CComAPIHandler: the toolkit and its browser.
struct CComAPIHandler::Object {
    enum Kind { kToolkit, kFileBrowser } kind = kToolkit;
    app::Attributes properties;
    std::shared_ptr<Object> fileBrowser;  // the toolkit's
};

namespace app {
struct ComObjectItem : Item {
    ComObjectItem() : Item(kvUnknownClassID) {}
    std::shared_ptr<CComAPIHandler::Object> object;
};

// ------------------------------------------------------------ the session
struct SelectionEntry {
    CRef item;
    bool branch = false;
};

struct AppState {
    // Log and journal.
    std::vector<Host::LogEntry> log;
    std::function<void(const Host::LogEntry&)> logListener;
    std::vector<Host::JournalEntry> journal;

    // Answers and records.
    std::deque<int32_t> msgBoxAnswers;
    std::deque<CString> fileAnswers;
    std::deque<CRef> pickAnswers;
    std::deque<bool> inspectAnswers;
    std::vector<Host::MessageBoxRecord> messageBoxes;
    std::function<void(const Host::MessageBoxRecord&)> messageBoxListener;
    std::vector<Host::FileDialogRecord> fileDialogs;
    std::vector<Host::InspectRecord> inspects;
    Host::ProgressState progress;
    int32_t progressMin = 0, progressStep = 1;
    CString progressStatus;
    bool progressCancelEnabled = false;
    std::function<void(const Host::ProgressState&)> progressListener;

    // Settings.
    CString installPaths[5];
    std::map<std::wstring, CValue> preferences;

    // Plug-ins and registries.
    std::vector<Host::PluginInfo> plugins;
    std::vector<void*> libraries;
    std::vector<std::unique_ptr<CommandEntry>> commands;
    std::map<std::wstring, Host::NativePropertyType> propertyTypes;
    std::map<std::wstring, Host::NativeOperatorType> operatorTypes;
    std::vector<MenuEntry> menus;
    std::vector<EventEntry> events;  // registered scene events

    // Scene-side session state.
    std::vector<SelectionEntry> selection;
    std::map<const Item*, PageState> pages;
    std::vector<std::shared_ptr<ViewItem>> views;
    CString lastScriptError;

    // Singletons handed out through handles.
    std::shared_ptr<Item> applicationItem, selectionItem, factoryItem, toolkitItem, desktopItem, layoutItem,
        progressItem;
};

AppState& State();

void Log(const CString& text, int32_t severity);
inline void LogError(const CString& text) { Log(text, kvErrorMsg); }

// Selection (dead items are dropped on every read).
std::vector<SelectionEntry>& Selection();
void Select(const CRef& item, bool branch, bool add);
void Deselect(const CRef& item);
void ClearSelection();

// Commands.
CommandEntry* FindCommand(const CString& name);
CommandEntry& AddCommand(const CString& name, const CString& scriptName, const Host::NativeCommandType& cb);
bool EnsureCommandInit(CommandEntry& c);
CStatus RunHostCommand(const CString& name, const CValueArray& args, CValue& out, bool& known);
// The object, property or parameter named by a command argument: a
// reference, a full name or path, or a bare object name anywhere below the
// scene root.
CRef ResolveArgument(const CValue& v);

// Pages.
PageState& Page(const CRef& property);
PageState* FindPage(const Item* property);
bool PropertyTypeOf(const CRef& property, Host::NativePropertyType& out, CString& type);
CRef LayoutOf(const CRef& property);
void ForgetPages();

// Views.
void ResetViews();

// Scripted operators' last error (set by the script runner).
void SetLastScriptError(const CString& text);

// Installs the scene hooks (idempotent).
void InstallSceneHooks();

}  // namespace app
}  // namespace KVO
