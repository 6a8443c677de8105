// The headless host's own control surface: what the real application's user
// interface would do, made callable for kvohost's scripts and for tests.
// Scene life cycle and files, installation paths and preferences, plug-in
// loading with its registration records, the log, the command journal, the
// answer queues of everything that would ask the user, property pages shown
// and driven "as the user", menus and views. The plug-in never includes this.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kvo/kvo.h"

namespace KVO {
namespace Host {

// ---------------------------------------------------------------- session
// A new empty scene (terminates every operator of the old one). Log, journal
// and queues are kept.
CStatus NewScene();
// Scene files (JSON). Open refuses a file that is not a scene or is truncated
// (error says why) and leaves the current scene as it was.
CStatus SaveScene(const CString& path, CString& error);
CStatus OpenScene(const CString& path, CString& error);
// Scene files are written compact; indented (one blank per level) for
// people who read them when this is on. Open reads both.
void SetSceneFilesIndented(bool on);
bool SceneFilesIndented();
// The current frame ("Play Control" "Current").
void SetFrame(double frame);
double GetFrame();
// Resets everything: scene, log, journal, queues, records, plug-ins stay loaded.
void ResetSession();

// ---------------------------------------------------------------- settings
void SetInstallationPath(int32_t kind, const CString& path);
void SetPreference(const CString& name, const CValue& value);  // "FactoryPath", "DocLangPref", ...

// ---------------------------------------------------------------- plug-ins
struct MenuRegistration {
    int32_t anchor = 0;
    CString name;
    bool submenu = false;
    bool dynamic = false;
};
struct PluginInfo {
    CString path;
    CString author;
    CString name;
    int32_t major = 0;
    int32_t minor = 0;
    std::vector<std::pair<CString, CString>> commands;  // name, script name
    std::vector<CString> properties;
    std::vector<MenuRegistration> menus;
    std::vector<CString> operators;
    std::vector<std::pair<CString, int32_t>> events;  // name, kvEventType
};
// Loads a shared library and calls its KVOLoadPlugin; false with a message
// in error when the library cannot be loaded or has no KVOLoadPlugin.
bool LoadPlugin(const CString& path, CString& error);
const std::vector<PluginInfo>& Plugins();
// A callback of a loaded plug-in by exported name (null when missing).
PluginCallbackFn FindCallback(const CString& name);

// Operator and page types defined in-process (tests' small operator
// libraries, test pages). Missing callbacks may be null.
struct NativeOperatorType {
    PluginCallbackFn init = nullptr;
    PluginCallbackFn update = nullptr;
    PluginCallbackFn term = nullptr;
};
void RegisterNativeOperator(const CString& type, const NativeOperatorType& callbacks);
struct NativePropertyType {
    PluginCallbackFn define = nullptr;
    PluginCallbackFn defineLayout = nullptr;
    PluginCallbackFn ppgEvent = nullptr;
    PluginCallbackFn term = nullptr;
};
void RegisterNativeProperty(const CString& type, const NativePropertyType& callbacks);
struct NativeCommandType {
    PluginCallbackFn init = nullptr;
    PluginCallbackFn execute = nullptr;
};
void RegisterNativeCommand(const CString& name, const NativeCommandType& callbacks);
// Every command name the host can run (host commands, then registered ones).
CStringArray CommandNames();
// The declared arguments of a command (its _Init runs once to learn them).
CStringArray CommandArguments(const CString& name);

// ---------------------------------------------------------------- log
struct LogEntry {
    int32_t severity = 8;
    CString text;
};
const std::vector<LogEntry>& Log();
void ClearLog();
struct JournalEntry {
    CString name;
    CValueArray args;
};
const std::vector<JournalEntry>& Journal();
void ClearJournal();

// Listeners for kvohost's terminal output (null: none).
void SetLogListener(std::function<void(const LogEntry&)> listener);
struct MessageBoxRecord {
    CString text;
    int32_t flags = 0;
    CString caption;
    int32_t button = kvMsgOk;
};
void SetMessageBoxListener(std::function<void(const MessageBoxRecord&)> listener);
struct ProgressState {
    CString caption;
    int32_t value = 0;
    int32_t maximum = 0;
    bool visible = false;
};
void SetProgressListener(std::function<void(const ProgressState&)> listener);
ProgressState Progress();

// ---------------------------------------------------------------- answers
// What would ask the user takes its answer from these queues, in order; an
// empty queue gives the default (message box OK, file dialog cancelled,
// pick cancelled, inspect OK).
void AnswerMsgBox(int32_t button);
void AnswerFileDialog(const CString& path);
void AnswerPick(const CRef& object);  // an invalid reference: cancelled
void AnswerInspect(bool ok);
const std::vector<MessageBoxRecord>& MessageBoxes();
struct FileDialogRecord {
    CString filter, title, initialDirectory;
    bool open = true;
    CString answer;
};
const std::vector<FileDialogRecord>& FileDialogs();
struct InspectRecord {
    CString object, keywords, title;
    CValue mode;
    bool ok = true;
};
const std::vector<InspectRecord>& Inspects();

// ---------------------------------------------------------------- pages
// Shows a property's page: runs _DefineLayout and the init event.
CStatus ShowPage(const CRef& property);
bool IsPageShown(const CRef& property);
// A change made as the user: puts the value, then fires the parameter-change
// event when the property's page is shown.
CStatus SetAsUser(const CRef& parameter, const CValue& value);
// Fires the button event (attribute "Button"); honours "Refresh" and "Close".
CStatus PressButton(const CRef& property, const CString& button);
CStatus ClosePage(const CRef& property);
// Runs the item callback of the menu item with that label.
CStatus RunMenuItem(const CString& label);
// Calls the callbacks that loaded plug-ins registered for a scene event
// (kvEventType); NewScene and OpenScene fire theirs once the scene is in
// place.
void FireSceneEvent(int32_t eventType);
CStringArray MenuItemLabels();

// ---------------------------------------------------------------- views
struct ViewRecord {
    CString name, type;
    std::vector<std::pair<CString, CValue>> attributes;
    int32_t left = 0, top = 0, width = 0, height = 0, state = 0;
};
std::vector<ViewRecord> Views();

// ---------------------------------------------------------------- scripts
// Hook through which kvohost's script engine runs a scripted operator's
// update (libkvo runs JScript operators itself; this is for diagnostics).
CString LastScriptError();

}  // namespace Host
}  // namespace KVO
