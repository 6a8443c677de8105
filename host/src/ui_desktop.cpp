// The desktop: one active layout holding floating views. A "Property Panel"
// view shows the property its "targetcontent" attribute names.
#include "app_internal.h"

namespace KVO {
namespace app {

void ResetViews() {
    for (auto& v : State().views)
        v->Kill();
    State().views.clear();
}

}  // namespace app

namespace {

// Gives null for a view that was closed as well as for a dead or foreign ref. Close leaves the
// entry in State().views, so the open flag is what makes later calls on that view fail.
app::ViewItem* ViewX(const CRef& r) {
    auto* v = detail::LiveAs<app::ViewItem>(r);
    return (v && v->open) ? v : nullptr;
}

const wchar_t* const kPropertyPanel = L"Property Panel";
const wchar_t* const kTargetContent = L"targetcontent";

}  // namespace

CString View::GetName() const {
    auto* v = ViewX(m_ref);
    return v ? v->name : CString();
}

CString View::GetType() const {
    auto* v = ViewX(m_ref);
    return v ? v->type : CString();
}

CValue View::GetAttributeValue(const CString& name) const {
    auto* v = ViewX(m_ref);
    return v ? v->attributes.Get(name) : CValue();
}

// The attribute is stored first and stays stored even when no page can be shown for it. On a
// property panel the result of ShowPage becomes the result here, so a failing page callback shows
// up as a failed put.
CStatus View::PutAttributeValue(const CString& name, const CValue& value) {
    auto* v = ViewX(m_ref);
    if (!v || name.IsEmpty())
        return CStatus::InvalidArgument;
    v->attributes.Put(name, value);
    if (name == kTargetContent && v->type == kPropertyPanel) {
        CRef target = app::ResolveArgument(value);
        if (target.IsA(kvPropertyID))
            return Host::ShowPage(target);
        // Clearing the target with an empty value is accepted without a warning.
        if (!CString(value).IsEmpty())
            app::Log(L"The view \"" + v->name + L"\" shows nothing: \"" + CString(value) + L"\" is not a property.",
                     kvWarningMsg);
    }
    return CStatus::OK;
}

CStatus View::BeginEdit() {
    auto* v = ViewX(m_ref);
    if (!v)
        return CStatus::InvalidArgument;
    ++v->editDepth;
    return CStatus::OK;
}

CStatus View::EndEdit() {
    auto* v = ViewX(m_ref);
    if (!v)
        return CStatus::InvalidArgument;
    // The depth stops at 0: one BeginEdit followed by two EndEdit calls leaves 0, and both EndEdit
    // calls return OK.
    if (v->editDepth > 0)
        --v->editDepth;
    return CStatus::OK;
}

CStatus View::Move(int32_t left, int32_t top) {
    auto* v = ViewX(m_ref);
    if (!v)
        return CStatus::InvalidArgument;
    v->left = left;
    v->top = top;
    return CStatus::OK;
}

CStatus View::Resize(int32_t width, int32_t height) {
    auto* v = ViewX(m_ref);
    // Zero is a valid size. One negative side refuses the whole call, so Resize(-1, 50) changes
    // neither width nor height.
    if (!v || width < 0 || height < 0)
        return CStatus::InvalidArgument;
    v->width = width;
    v->height = height;
    return CStatus::OK;
}

int32_t View::GetViewState() const {
    auto* v = ViewX(m_ref);
    return v ? v->state : kvClosed;
}

CStatus View::PutViewState(int32_t state) {
    // Goes through Close, so that a property panel also takes its page down. It must come before
    // the range test below, which is for open states.
    if (state == kvClosed)
        return Close();
    auto* v = ViewX(m_ref);
    if (!v || state < kvNormal || state > kvMaximized)
        return CStatus::InvalidArgument;
    v->state = state;
    return CStatus::OK;
}

void View::GetPosition(int32_t& left, int32_t& top) const {
    auto* v = ViewX(m_ref);
    left = v ? v->left : 0;
    top = v ? v->top : 0;
}

void View::GetSize(int32_t& width, int32_t& height) const {
    auto* v = ViewX(m_ref);
    width = v ? v->width : 0;
    height = v ? v->height : 0;
}

CStatus View::Close() {
    auto* v = ViewX(m_ref);
    if (!v)
        return CStatus::InvalidArgument;
    // The view is marked closed before the page is. ClosePage fires the closing event and then
    // calls CloseViewsOf, which passes over views that are no longer open.
    v->open = false;
    v->state = kvClosed;
    if (v->type == kPropertyPanel) {
        CRef target = app::ResolveArgument(v->attributes.Get(kTargetContent));
        // A page that was already closed gets no second closing event.
        if (Host::IsPageShown(target))
            Host::ClosePage(target);
    }
    return CStatus::OK;
}

CRefArray Layout::GetViews() const {
    CRefArray out;
    // Closed views remain in the list until ResetViews, hence the filter.
    for (auto& v : app::State().views)
        if (v->open)
            out.Add(v->Ref());
    return out;
}

View Layout::CreateView(const CString& type, const CString& name) {
    if (type.IsEmpty())
        return View();
    auto v = std::make_shared<app::ViewItem>();
    v->type = type;
    // CreateView("Property Panel", "") yields a view named "Property Panel". Names are not checked
    // for duplicates, and an empty type yields an empty View.
    v->name = name.IsEmpty() ? type : name;
    app::State().views.push_back(v);
    return View(v->Ref());
}

Layout Desktop::GetActiveLayout() const { return Layout(app::State().layoutItem->Ref()); }

namespace Host {

std::vector<ViewRecord> Views() {
    std::vector<ViewRecord> out;
    for (auto& v : app::State().views) {
        if (!v->open)
            continue;
        ViewRecord r;
        r.name = v->name;
        r.type = v->type;
        r.attributes = v->attributes.list;
        r.left = v->left;
        r.top = v->top;
        r.width = v->width;
        r.height = v->height;
        r.state = v->state;
        out.push_back(r);
    }
    return out;
}

}  // namespace Host
}  // namespace KVO
