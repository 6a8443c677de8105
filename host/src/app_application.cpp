// The application object: active scene and project, selection, settings,
// the message log and the session reset.
#include <cstdlib>

#include "app_internal.h"

namespace KVO {
namespace app {

namespace {

// Holds the application's shared state in one object, built by State() on first use, and the
// functions that read and change it. Application and Selection handles keep no data here; their
// methods go through the app functions to that state. Selection() drops dead items before it hands
// out the list, so the code built on it works with live ones. Host functions reset the session and
// set paths, preferences and the log listener.
struct PlainItem : Item {
    PlainItem() : Item(kvUnknownClassID) {}
};

// Trailing slashes go first so that the join does not double them: HOME "/home/u/" gives
// "/home/u/.kvohost". An unset or empty HOME, or one made only of slashes, falls back to
// "/tmp/.kvohost".
CString DefaultRoot() {
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    while (!h.empty() && h.back() == '/')
        h.pop_back();
    if (h.empty())
        h = "/tmp";
    return CString::FromUtf8(h + "/.kvohost");
}

CString DefaultInstallationPath(int32_t kind) {
    static const wchar_t* const kFolders[5] = {L"", L"User", L"Workgroup", L"Addons", L"Factory"};
    return DefaultRoot() + L"/" + kFolders[kind];
}

// A usable folder path: not empty and not the file-system root.
bool IsUsableFolder(const CString& path) {
    // One character other than a slash, backslash or space is enough: "/ /" is refused, "/a"
    // passes. An empty path never enters the loop.
    for (wchar_t c : path.Wide())
        if (c != L'/' && c != L'\\' && c != L' ')
            return true;
    return false;
}

}  // namespace

AppState& State() {
    // Allocated once and never deleted, so it stays usable while static destructors run at exit.
    // The initialiser must not call State(), even through a helper: re-entering a static's
    // initialisation is undefined.
    static AppState* s = [] {
        auto* st = new AppState();
        st->applicationItem = std::make_shared<PlainItem>();
        st->applicationItem->name = L"Application";
        st->selectionItem = std::make_shared<PlainItem>();
        st->factoryItem = std::make_shared<PlainItem>();
        st->toolkitItem = std::make_shared<PlainItem>();
        st->desktopItem = std::make_shared<PlainItem>();
        st->layoutItem = std::make_shared<PlainItem>();
        st->progressItem = std::make_shared<Item>(kvProgressBarID);
        for (int32_t k = 1; k <= 4; ++k)
            st->installPaths[k] = DefaultInstallationPath(k);
        st->preferences[L"preferences.scripting.cmdlog"] = CValue(true);
        st->preferences[L"DocLangPref"] = CValue(L"en");
        return st;
    }();
    return *s;
}

void Log(const CString& text, int32_t severity) {
    AppState& s = State();
    // Stored before the listener runs. The listener gets a reference into the log, good only until
    // the log next grows or is cleared.
    s.log.push_back({severity, text});
    if (s.logListener)
        s.logListener(s.log.back());
}

// A null fn counts as success, so callers need not test for optional callbacks. An exception
// becomes a log line and Fail instead of unwinding into the caller.
CStatus RunCallback(PluginCallbackFn fn, const std::shared_ptr<ContextItem>& ctx, const CString& what) {
    if (!fn)
        return CStatus::OK;
    CRef ref = ctx->Ref();
    try {
        return fn(ref);
    } catch (const std::exception& e) {
        LogError(what + L" failed: " + CString::FromUtf8(e.what()));
    } catch (...) {
        LogError(what + L" failed with an unknown exception.");
    }
    return CStatus::Fail;
}

CValue Attributes::Get(const CString& name) const {
    for (const auto& a : list)
        if (a.first == name)
            return a.second;
    return CValue();
}

// Overwriting in place keeps each name once, at the position of its first Put, which is the order
// Names() reports.
void Attributes::Put(const CString& name, const CValue& v) {
    for (auto& a : list)
        if (a.first == name) {
            a.second = v;
            return;
        }
    list.emplace_back(name, v);
}

CStringArray Attributes::Names() const {
    CStringArray out;
    for (const auto& a : list)
        out.Add(a.first);
    return out;
}

// ------------------------------------------------------------ selection
std::vector<SelectionEntry>& Selection() {
    auto& sel = State().selection;
    // After an erase the index stays, because the next entry has moved into that slot. An index or
    // count taken before an item died may no longer fit after this.
    for (size_t i = 0; i < sel.size();) {
        if (detail::Live(sel[i].item))
            ++i;
        else
            sel.erase(sel.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return sel;
}

// A dead item returns before the clear, so a failed replacement leaves the old selection as it
// was.
void Select(const CRef& item, bool branch, bool add) {
    if (!detail::Live(item))
        return;
    auto& sel = Selection();
    if (!add)
        sel.clear();
    for (auto& e : sel)
        if (e.item == item) {
            // An item keeps a single entry, and adding it again can only turn branch on: true
            // stays true when false is passed.
            e.branch = e.branch || branch;
            return;
        }
    sel.push_back({item, branch});
}

void Deselect(const CRef& item) {
    auto& sel = Selection();
    for (size_t i = 0; i < sel.size(); ++i)
        if (sel[i].item == item) {
            sel.erase(sel.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void ClearSelection() { State().selection.clear(); }

void SetLastScriptError(const CString& text) { State().lastScriptError = text; }

}  // namespace app

// ---------------------------------------------------------------- Selection
int32_t Selection::GetCount() const { return static_cast<int32_t>(app::Selection().size()); }

CRef Selection::GetItem(int32_t index) const {
    auto& sel = app::Selection();
    if (index < 0 || index >= static_cast<int32_t>(sel.size()))
        return CRef();
    return sel[static_cast<size_t>(index)].item;
}

// Copies the references out, so a caller can select or deselect while looping over the result.
CRefArray Selection::GetArray() const {
    CRefArray out;
    for (const auto& e : app::Selection())
        out.Add(e.item);
    return out;
}

CStatus Selection::Add(const CRef& item) {
    if (!detail::Live(item))
        return CStatus::InvalidArgument;
    app::Select(item, false, true);
    return CStatus::OK;
}

CStatus Selection::Remove(const CRef& item) {
    app::Deselect(item);
    return CStatus::OK;
}

CStatus Selection::Clear() {
    app::ClearSelection();
    return CStatus::OK;
}

// ---------------------------------------------------------------- Application
Application::Application() : KVObject(app::State().applicationItem->Ref(), kvUnknownClassID) {
    // Runs for every Application made, even the temporary in Host::SetPreference, so the call has
    // to bear repetition.
    app::InstallSceneHooks();
}

Model Application::GetActiveSceneRoot() const {
    auto root = scene::Root();
    return root ? Model(root->Ref()) : Model();
}

Project Application::GetActiveProject() const {
    auto& project = scene::TheScene().project;
    return project ? Project(project->Ref()) : Project();
}

Selection Application::GetSelection() const { return KVO::Selection(app::State().selectionItem->Ref()); }
Factory Application::GetFactory() const { return Factory(app::State().factoryItem->Ref()); }
UIToolkit Application::GetUIToolkit() const { return UIToolkit(app::State().toolkitItem->Ref()); }
Desktop Application::GetDesktop() const { return Desktop(app::State().desktopItem->Ref()); }

CString Application::GetInstallationPath(int32_t kind) const {
    if (kind < 1 || kind > 4)
        return CString();
    return app::State().installPaths[kind];
}

CString Application::GetVersion() const { return L"1.0"; }

// A stored value wins, even an empty one: once FactoryPath has been put, later changes to
// installation path 4 no longer show here.
CValue Application::GetPreference(const CString& name) const {
    auto& prefs = app::State().preferences;
    auto it = prefs.find(name.Wide());
    if (it != prefs.end())
        return it->second;
    // The factory folder follows installation path 4 until it is set.
    if (name == L"FactoryPath")
        return CValue(GetInstallationPath(kvFactoryPath));
    return CValue();
}

CStatus Application::PutPreference(const CString& name, const CValue& value) {
    if (name.IsEmpty())
        return CStatus::InvalidArgument;
    app::State().preferences[name.Wide()] = value;
    return CStatus::OK;
}

CStatus Application::LogMessage(const CString& text, int32_t severity) const {
    app::Log(text, severity);
    return CStatus::OK;
}

// ---------------------------------------------------------------- Host
namespace Host {

// The statements here leave preferences, installation paths, registered commands and the log
// listener alone.
void ResetSession() {
    // Comes first so that anything logged or journaled while the scene is replaced is wiped by the
    // clears below.
    NewScene();
    app::AppState& s = app::State();
    s.log.clear();
    s.journal.clear();
    s.msgBoxAnswers.clear();
    s.fileAnswers.clear();
    s.pickAnswers.clear();
    s.inspectAnswers.clear();
    s.messageBoxes.clear();
    s.fileDialogs.clear();
    s.inspects.clear();
    s.progress = ProgressState();
    s.progressMin = 0;
    s.progressStep = 1;
    s.progressStatus.Clear();
    s.progressCancelEnabled = false;
    s.selection.clear();
    app::ForgetPages();
    app::ResetViews();
    s.lastScriptError.Clear();
}

void SetInstallationPath(int32_t kind, const CString& path) {
    if (kind < 1 || kind > 4)
        return;
    // A refused path changes nothing but the log, where the warning quotes the path still in
    // force. An out-of-range kind has already returned without a message.
    if (!app::IsUsableFolder(path)) {
        app::Log(L"Installation path " + CValue(kind).GetAsText() +
                     L" cannot be empty or the file-system root; it stays \"" + app::State().installPaths[kind] +
                     L"\".",
                 kvWarningMsg);
        return;
    }
    app::State().installPaths[kind] = path;
}

void SetPreference(const CString& name, const CValue& value) { Application().PutPreference(name, value); }

const std::vector<LogEntry>& Log() { return app::State().log; }
void ClearLog() { app::State().log.clear(); }
const std::vector<JournalEntry>& Journal() { return app::State().journal; }
void ClearJournal() { app::State().journal.clear(); }
void SetLogListener(std::function<void(const LogEntry&)> listener) { app::State().logListener = std::move(listener); }

CString LastScriptError() { return app::State().lastScriptError; }

}  // namespace Host
}  // namespace KVO
