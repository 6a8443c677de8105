// What would ask the user: message boxes, the file browser, picks and
// inspections take their answers from queues and are recorded; the progress
// bar is recorded and reported to a listener.
#include <algorithm>

#include "app_internal.h"

namespace KVO {

// ---------------------------------------------------------------- message box
CStatus UIToolkit::MsgBox(const CString& text, int32_t flags, const CString& caption, int32_t& button) {
    app::AppState& s = app::State();
    Host::MessageBoxRecord rec;
    rec.text = text;
    rec.flags = flags;
    rec.caption = caption;
    // Answers are used up in the order they were queued: after AnswerMsgBox(1) and AnswerMsgBox(2)
    // the first box returns 1 and the second 2. With an empty queue the record keeps its default
    // button.
    if (!s.msgBoxAnswers.empty()) {
        rec.button = s.msgBoxAnswers.front();
        s.msgBoxAnswers.pop_front();
    }
    button = rec.button;
    s.messageBoxes.push_back(rec);
    // The box is recorded before the listener runs, so the listener finds it in MessageBoxes(). It
    // is given the local record, which stays valid even if the listener opens another box and the
    // list grows.
    if (s.messageBoxListener)
        s.messageBoxListener(rec);
    return CStatus::OK;
}

ProgressBar UIToolkit::GetProgressBar() const { return ProgressBar(app::State().progressItem->Ref()); }

// ---------------------------------------------------------------- progress bar
namespace {
// Passes on the whole progress state. Minimum, step, status text and the cancel setting are kept
// outside it, and changing them does not call the listener.
void ProgressChanged() {
    app::AppState& s = app::State();
    if (s.progressListener)
        s.progressListener(s.progress);
}
// The inner max covers a maximum below the minimum. With minimum 10 and maximum 5 the upper limit
// becomes 10, so every value ends at 10. With 0 and 100, a value of 150 becomes 100.
int32_t Clamp(int32_t v) {
    const app::AppState& s = app::State();
    return std::max(s.progressMin, std::min(v, std::max(s.progressMin, s.progress.maximum)));
}
}  // namespace

// The current value is not clamped here: at value 80 a new maximum of 50 takes effect with the
// next PutValue or Increment.
CStatus ProgressBar::PutMaximum(int32_t v) {
    app::State().progress.maximum = v;
    ProgressChanged();
    return CStatus::OK;
}
int32_t ProgressBar::GetMaximum() const { return app::State().progress.maximum; }

CStatus ProgressBar::PutMinimum(int32_t v) {
    app::State().progressMin = v;
    return CStatus::OK;
}

CStatus ProgressBar::PutStep(int32_t v) {
    app::State().progressStep = v;
    return CStatus::OK;
}

CStatus ProgressBar::PutValue(int32_t v) {
    app::State().progress.value = Clamp(v);
    ProgressChanged();
    return CStatus::OK;
}
int32_t ProgressBar::GetValue() const { return app::State().progress.value; }

CStatus ProgressBar::PutCaption(const CString& c) {
    app::State().progress.caption = c;
    ProgressChanged();
    return CStatus::OK;
}
CString ProgressBar::GetCaption() const { return app::State().progress.caption; }

CStatus ProgressBar::PutStatusText(const CString& c) {
    app::State().progressStatus = c;
    return CStatus::OK;
}

// Only the change from hidden to shown resets the value, so a value put while the bar is hidden is
// lost on showing. Calling this with true on a visible bar keeps the value.
CStatus ProgressBar::PutVisible(bool v) {
    app::AppState& s = app::State();
    if (v && !s.progress.visible)
        s.progress.value = s.progressMin;  // a bar shown again starts over
    s.progress.visible = v;
    ProgressChanged();
    return CStatus::OK;
}
bool ProgressBar::GetVisible() const { return app::State().progress.visible; }

CStatus ProgressBar::PutCancelEnabled(bool v) {
    app::State().progressCancelEnabled = v;
    return CStatus::OK;
}
bool ProgressBar::IsCancelPressed() const { return false; }

int32_t ProgressBar::Increment(int32_t n) {
    app::AppState& s = app::State();
    // A negative n stands for the step set by PutStep, not for going back; 0 leaves an in-range
    // value alone. At value 95 with step 10 and maximum 100, Increment(-1) gives 100.
    s.progress.value = Clamp(s.progress.value + (n < 0 ? s.progressStep : n));
    ProgressChanged();
    return s.progress.value;
}

// ---------------------------------------------------------------- scripting objects
CStatus CComAPIHandler::CreateInstance(const CString& progId) {
    // Dropped first, so a failed call leaves the handler empty instead of still holding its
    // earlier object.
    m_object.reset();
    if (progId != L"KVO.UIToolkit") {
        app::LogError(L"CreateInstance: no scripting object \"" + progId + L"\".");
        return CStatus::InvalidArgument;
    }
    auto toolkit = std::make_shared<Object>();
    toolkit->kind = Object::kToolkit;
    m_object = toolkit;
    return CStatus::OK;
}

CValue CComAPIHandler::GetProperty(const CString& name) const {
    if (!m_object)
        return CValue();
    if (m_object->kind == Object::kToolkit) {
        if (name != L"FileBrowser")
            return CValue();
        // The browser is created on first request and then kept. Later requests get a new wrapper
        // item around the same object, so properties put through one handler are seen through
        // another.
        if (!m_object->fileBrowser) {
            m_object->fileBrowser = std::make_shared<Object>();
            m_object->fileBrowser->kind = Object::kFileBrowser;
        }
        auto item = std::make_shared<app::ComObjectItem>();
        item->object = m_object->fileBrowser;
        return CValue(item->Ref());
    }
    return m_object->properties.Get(name);
}

CStatus CComAPIHandler::PutProperty(const CString& name, const CValue& value) {
    // Only the file browser takes properties; the toolkit object refuses them.
    if (!m_object || m_object->kind != Object::kFileBrowser)
        return CStatus::InvalidArgument;
    m_object->properties.Put(name, value);
    return CStatus::OK;
}

CStatus CComAPIHandler::Call(const CString& method, CValue& out, const CValueArray&) {
    // The result stays empty on success too: the chosen path is handed back through the
    // "FilePathName" property.
    out = CValue();
    if (!m_object || m_object->kind != Object::kFileBrowser || (method != L"ShowOpen" && method != L"ShowSave"))
        return CStatus::MemberNotFound;
    app::AppState& s = app::State();
    Host::FileDialogRecord rec;
    // Filter, title and directory are read at the moment of the call, so they have to be put
    // before it.
    rec.filter = CString(m_object->properties.Get(L"Filter"));
    rec.title = CString(m_object->properties.Get(L"DialogTitle"));
    rec.initialDirectory = CString(m_object->properties.Get(L"InitialDirectory"));
    rec.open = method == L"ShowOpen";
    if (!s.fileAnswers.empty()) {
        rec.answer = s.fileAnswers.front();
        s.fileAnswers.pop_front();
    }
    s.fileDialogs.push_back(rec);
    // Written even when no answer was queued, so the path of an earlier dialog does not linger.
    m_object->properties.Put(L"FilePathName", CValue(rec.answer));
    return CStatus::OK;
}

CValue CComAPIHandler::GetRef() const {
    if (!m_object)
        return CValue();
    auto item = std::make_shared<app::ComObjectItem>();
    item->object = m_object;
    return CValue(item->Ref());
}

// The counterpart of GetRef: both handlers then share one object. A value that is not a ref to
// such an item leaves the handler empty, and its calls fail.
CComAPIHandler::CComAPIHandler(const CValue& object) {
    if (object.GetType() != CValue::kvRef)
        return;
    if (auto* item = detail::LiveAs<app::ComObjectItem>(CRef(object)))
        m_object = item->object;
}

// ---------------------------------------------------------------- Host
namespace Host {

// Replaces the listener set before. An empty function turns reporting off, as it is tested before
// each call.
void SetMessageBoxListener(std::function<void(const MessageBoxRecord&)> listener) {
    app::State().messageBoxListener = std::move(listener);
}
void SetProgressListener(std::function<void(const ProgressState&)> listener) {
    app::State().progressListener = std::move(listener);
}
ProgressState Progress() { return app::State().progress; }

// The answers have to be queued before the code that asks for them runs, because nothing waits for
// one.
void AnswerMsgBox(int32_t button) { app::State().msgBoxAnswers.push_back(button); }
void AnswerFileDialog(const CString& path) { app::State().fileAnswers.push_back(path); }
void AnswerPick(const CRef& object) { app::State().pickAnswers.push_back(object); }
void AnswerInspect(bool ok) { app::State().inspectAnswers.push_back(ok); }
// Refers to the live list, which grows with each further box; iterators into it may not survive
// the next MsgBox.
const std::vector<MessageBoxRecord>& MessageBoxes() { return app::State().messageBoxes; }
const std::vector<FileDialogRecord>& FileDialogs() { return app::State().fileDialogs; }
const std::vector<InspectRecord>& Inspects() { return app::State().inspects; }

}  // namespace Host
}  // namespace KVO
