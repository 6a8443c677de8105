// Property-page layouts and events, desktop views, the message box and the
// progress bar. Nothing here waits for a user: message boxes take their
// answer from a queue that scripts and tests fill (default OK), and every box
// shown is recorded.
#pragma once

#include "kvo/operator.h"

namespace KVO {

// Layout item attributes.
extern const wchar_t* const kvUICX;             // item width in pixels
extern const wchar_t* const kvUICY;             // item height in pixels
extern const wchar_t* const kvUIHelpFile;       // help page of the layout
extern const wchar_t* const kvUIButtonDisable;  // true: button greyed out
extern const wchar_t* const kvUINoLabel;        // true: no label shown
extern const wchar_t* const kvUILabelMinPixels;
extern const wchar_t* const kvUIStyle;
extern const wchar_t* const kvUIValueOnly;

// Control types.
extern const wchar_t* const kvControlString;
extern const wchar_t* const kvControlCombo;
extern const wchar_t* const kvControlRadio;
extern const wchar_t* const kvControlNumber;
extern const wchar_t* const kvControlBoolean;
extern const wchar_t* const kvControlButton;
extern const wchar_t* const kvControlStatic;
extern const wchar_t* const kvControlGrid;

// Layout item kinds (PPGItem::GetType).
extern const wchar_t* const kvItemTab;
extern const wchar_t* const kvItemGroup;
extern const wchar_t* const kvItemGroupEnd;
extern const wchar_t* const kvItemRow;
extern const wchar_t* const kvItemRowEnd;
extern const wchar_t* const kvItemSpacer;
extern const wchar_t* const kvItemButton;
extern const wchar_t* const kvItemParameter;
extern const wchar_t* const kvItemStatic;

enum kvPPGEventID : int32_t {
    kvOnInit = 1,
    kvOnClosed = 2,
    kvParameterChange = 3,
    kvButtonClicked = 4,
    kvTabChange = 5,
};

class PPGItem : public CBase {
public:
    PPGItem() = default;
    explicit PPGItem(const CRef& ref) : CBase(ref, kvPPGItemID) {}
    CString GetName() const;
    CString GetLabel() const;
    CStatus PutLabel(const CString& label);
    // One of the kvItem* kinds, or for a parameter item its control type.
    CString GetType() const;
    CValue GetAttribute(const CString& name) const;
    CStatus PutAttribute(const CString& name, const CValue& value);
    // The names of the attributes put, in the order first put.
    CStringArray GetAttributeNames() const;
    // Combo and radio items: label/value pairs.
    CValueArray GetUIItems() const;
    CStatus PutUIItems(const CValueArray& items);
};

// The layout of a page is a flat list of items; tabs, groups and rows open
// and close with their own items (the tree a reader rebuilds from them).
class PPGLayout : public CBase {
public:
    PPGLayout() = default;
    explicit PPGLayout(const CRef& ref) : CBase(ref, kvPPGLayoutID) {}

    CStatus Clear();
    int32_t GetCount() const;
    PPGItem GetItem(int32_t index) const;
    PPGItem GetItem(const CString& name) const;  // the first item of that name
    CValue GetAttribute(const CString& name) const;
    CStatus PutAttribute(const CString& name, const CValue& value);
    CStringArray GetAttributeNames() const;

    PPGItem AddTab(const CString& label);
    PPGItem AddGroup(const CString& label = CString(), bool border = true, int32_t width = 0);
    PPGItem EndGroup();
    PPGItem AddRow();
    PPGItem EndRow();
    PPGItem AddItem(const CString& parameterName, const CString& label = CString(),
                    const CString& controlType = CString());
    PPGItem AddEnumControl(const CString& parameterName, const CValueArray& items, const CString& label = CString(),
                           const CString& controlType = kvControlCombo);
    PPGItem AddButton(const CString& name, const CString& label = CString());
    PPGItem AddSpacer(int32_t width = 0, int32_t height = 0);
    PPGItem AddStaticText(const CString& text, int32_t width = 0, int32_t height = 0);
};

class PPGEventContext : public Context {
public:
    PPGEventContext() = default;
    explicit PPGEventContext(const CRef& ref) : Context(ref, kvContextID) {}
    int32_t GetEventID() const;
};

enum kvViewState : int32_t { kvNormal = 0, kvMinimized = 1, kvMaximized = 2, kvClosed = 3 };

class View : public CBase {
public:
    View() = default;
    explicit View(const CRef& ref) : CBase(ref, kvViewID) {}
    CString GetName() const;
    CString GetType() const;
    CValue GetAttributeValue(const CString& name) const;
    CStatus PutAttributeValue(const CString& name, const CValue& value);
    CStatus BeginEdit();
    CStatus EndEdit();
    CStatus Move(int32_t left, int32_t top);
    CStatus Resize(int32_t width, int32_t height);
    int32_t GetViewState() const;
    CStatus PutViewState(int32_t state);
    void GetPosition(int32_t& left, int32_t& top) const;
    void GetSize(int32_t& width, int32_t& height) const;
    CStatus Close();
};

class Layout : public CBase {
public:
    Layout() = default;
    explicit Layout(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    CRefArray GetViews() const;
    // A floating view; "Property Panel" views show the property named by their
    // "targetcontent" attribute (setting it shows the page).
    View CreateView(const CString& type, const CString& name);
};

class Desktop : public CBase {
public:
    Desktop() = default;
    explicit Desktop(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    Layout GetActiveLayout() const;
};

class ProgressBar : public CBase {
public:
    ProgressBar() = default;
    explicit ProgressBar(const CRef& ref) : CBase(ref, kvProgressBarID) {}
    CStatus PutMaximum(int32_t v);
    int32_t GetMaximum() const;
    CStatus PutMinimum(int32_t v);
    CStatus PutStep(int32_t v);
    CStatus PutValue(int32_t v);
    int32_t GetValue() const;
    CStatus PutCaption(const CString& c);
    CString GetCaption() const;
    CStatus PutStatusText(const CString& c);
    CStatus PutVisible(bool v);
    bool GetVisible() const;
    CStatus PutCancelEnabled(bool v);
    bool IsCancelPressed() const;
    // Adds the step (or n) to the value.
    int32_t Increment(int32_t n = -1);
};

class UIToolkit : public CBase {
public:
    UIToolkit() = default;
    explicit UIToolkit(const CRef& ref) : CBase(ref, kvUnknownClassID) {}
    // flags: icon and buttons as the host's message box takes them (48 the
    // exclamation icon). The answer comes from the message-box queue.
    CStatus MsgBox(const CString& text, int32_t flags, const CString& caption, int32_t& button);
    ProgressBar GetProgressBar() const;
};

// Button values of a message box.
enum kvMsgBoxButton : int32_t {
    kvMsgOk = 1,
    kvMsgCancel = 2,
    kvMsgAbort = 3,
    kvMsgRetry = 4,
    kvMsgIgnore = 5,
    kvMsgYes = 6,
    kvMsgNo = 7
};

}  // namespace KVO
