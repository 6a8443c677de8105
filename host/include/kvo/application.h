// The application: active scene and project, selection, factory, UI toolkit,
// desktop, installation paths, the message log and commands run by name;
// plug-in registration, command and menu contexts, and the scripting-object
// handler used for file dialogs.
#pragma once

#include "kvo/ui.h"

namespace KVO {

enum kvSeverity : int32_t {
    kvFatalMsg = 1,
    kvErrorMsg = 2,
    kvWarningMsg = 4,
    kvInfoMsg = 8,
    kvVerboseMsg = 16,
};

// Installation paths: 1 user folder (writable), 2 workgroup, 3 the folder of
// the plug-in's own data, 4 the application's installation. Never empty and
// never the file-system root.
enum kvInstallationPath : int32_t {
    kvUserPath = 1,
    kvWorkgroupPath = 2,
    kvAddonPath = 3,
    kvFactoryPath = 4,
};

// Scene events a plug-in registers callbacks for (PluginRegistrar::
// RegisterEvent): the host calls the exported "<name>_OnEvent" after a new
// scene, or an opened one, is in place.
enum kvEventType : int32_t {
    kvOnEndNewScene = 1,
    kvOnEndSceneOpen = 2,
};

// Command flags.
enum kvCommandFlags : int32_t {
    kvNoLogging = 0x800000,
    kvSupportsKeyAssignment = 0x1,
};

class Project : public ProjectItem {
public:
    Project() = default;
    explicit Project(const CRef& ref) : ProjectItem(ref, kvProjectID) {}
    // "Play Control" (parameters "Current", "In", "Out", "Rate").
    CRefArray GetProperties() const;
    Property GetProperty(const CString& name) const;
};

class Selection : public CBase {
public:
    Selection() = default;
    explicit Selection(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    int32_t GetCount() const;
    CRef GetItem(int32_t index) const;
    CRef operator[](int32_t index) const { return GetItem(index); }
    CRefArray GetArray() const;
    CStatus Add(const CRef& item);
    CStatus Remove(const CRef& item);
    CStatus Clear();
};

class Argument : public CBase {
public:
    Argument() = default;
    explicit Argument(const CRef& ref) : CBase(ref, kvArgumentID) {}
    CString GetName() const;
    CValue GetValue() const;
    CStatus PutValue(const CValue& v);
};

class ArgumentArray : public CBase {
public:
    ArgumentArray() = default;
    explicit ArgumentArray(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    CStatus Add(const CString& name, const CValue& defaultValue = CValue());
    int32_t GetCount() const;
    Argument GetItem(int32_t index) const;
    Argument operator[](int32_t index) const { return GetItem(index); }
};

class Command : public CBase {
public:
    Command() = default;
    explicit Command(const CRef& ref) : CBase(ref, kvCommandID) {}
    CString GetName() const;
    ArgumentArray GetArguments() const;
    CStatus EnableReturnValue(bool on);
    bool IsReturnValueEnabled() const;
    CStatus SetFlag(int32_t flag, bool on);
    bool GetFlag(int32_t flag) const;
};

class MenuItem : public CBase {
public:
    MenuItem() = default;
    explicit MenuItem(const CRef& ref) : CBase(ref, kvMenuItemID) {}
    CString GetName() const;
    CString GetCallback() const;
};

class Menu : public MenuItem {
public:
    Menu() = default;
    explicit Menu(const CRef& ref) : MenuItem(ref) {
        if (!ref.IsA(kvMenuID))
            m_ref = CRef();
    }
    CStatus AddCallbackItem(const CString& label, const CString& callback, MenuItem& out);
    CRefArray GetItems() const;
};

class PluginItem : public CBase {
public:
    PluginItem() = default;
    explicit PluginItem(const CRef& ref) : CBase(ref, kvPluginItemID) {}
    CString GetName() const;
};

class PluginRegistrar : public KVObject {
public:
    PluginRegistrar() = default;
    explicit PluginRegistrar(const CRef& ref) : KVObject(ref, kvPluginRegistrarID) {}
    CStatus PutAuthor(const CString& author);
    CStatus PutVersion(int32_t major, int32_t minor);
    PluginItem RegisterCommand(const CString& name, const CString& scriptName);
    PluginItem RegisterProperty(const CString& name);
    PluginItem RegisterMenu(int32_t anchor, const CString& name, bool displayAsSubmenu = false, bool dynamic = false);
    PluginItem RegisterOperator(const CString& name);
    PluginItem RegisterEvent(const CString& name, int32_t eventType);
};

class Factory;

class Application : public KVObject {
public:
    Application();

    Model GetActiveSceneRoot() const;
    Project GetActiveProject() const;
    Selection GetSelection() const;
    Factory GetFactory() const;
    UIToolkit GetUIToolkit() const;
    Desktop GetDesktop() const;
    CString GetInstallationPath(int32_t kind) const;
    CString GetVersion() const;
    // Host settings read as text: "FactoryPath", "DocLangPref", and
    // preference paths such as "preferences.scripting.cmdlog".
    CValue GetPreference(const CString& name) const;
    CStatus PutPreference(const CString& name, const CValue& value);

    // Severity: 2 error, 4 warning, 8 information.
    CStatus LogMessage(const CString& text, int32_t severity = kvInfoMsg) const;
    // Runs a plug-in command or one of the host's own ("DeleteObj",
    // "SelectObj", "DeselectAll", "InspectObj", "PickObject", "GetValue",
    // "SetValue", "SetExpr", "AddExpr", "FrameAll", "EnumElements",
    // "RemoveAllAnimation", "ShowFileForEdit"); out receives "ReturnValue".
    // "AddExpr"/"SetExpr" with a definition that is another parameter's full
    // path make a link: the parameter reads that parameter's value at the
    // same frame in the pull evaluation (a global component replaces that
    // component of the computed global; the local follows from it). Links keep
    // their source through renames, are saved with the scene and end with
    // "RemoveAllAnimation" of expressions. Other definitions are records.
    CStatus ExecuteCommand(const CString& name, const CValueArray& args, CValue& out) const;
};

// The host's scripting objects, reached by their program id. The host layer
// offers "KVO.UIToolkit" with its "FileBrowser" ("Filter", "DialogTitle",
// "InitialDirectory", "ShowOpen", "ShowSave", "FilePathName"); the answer of
// a dialog comes from the file-dialog queue (default: cancelled, "").
class CComAPIHandler {
public:
    CComAPIHandler() = default;
    CStatus CreateInstance(const CString& progId);
    bool IsValid() const { return m_object != nullptr; }
    CValue GetProperty(const CString& name) const;
    CStatus PutProperty(const CString& name, const CValue& value);
    CStatus Call(const CString& method, CValue& out, const CValueArray& args = CValueArray());
    CValue GetRef() const;
    explicit CComAPIHandler(const CValue& object);

    struct Object;  // host-internal

private:
    std::shared_ptr<Object> m_object;
};

class CUtils {
public:
    // Joins parts with the platform separator, never doubling it.
    static CString BuildPath(const CString& a, const CString& b, const CString& c = CString(),
                             const CString& d = CString(), const CString& e = CString());
    static bool IsExistingFile(const CString& path);
};

}  // namespace KVO
