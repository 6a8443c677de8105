// Property pages: layouts as flat item lists, the page life cycle (_Define
// when added, _DefineLayout and the init event when shown) and the events a
// user would cause: parameter changes, buttons and closing.
#include "app_internal.h"
#include "item_text.h"

namespace KVO {

// The item attribute names. PutSize writes "cx" and "cy", and PressButton reads "ButtonDisable"
// before it fires anything.
const wchar_t* const kvUICX = L"cx";
const wchar_t* const kvUICY = L"cy";
const wchar_t* const kvUIHelpFile = L"HelpFile";
const wchar_t* const kvUIButtonDisable = L"ButtonDisable";
const wchar_t* const kvUINoLabel = L"NoLabel";
const wchar_t* const kvUILabelMinPixels = L"LabelMinPixels";
const wchar_t* const kvUIStyle = L"Style";
const wchar_t* const kvUIValueOnly = L"ValueOnly";

const wchar_t* const kvControlString = L"String";
const wchar_t* const kvControlCombo = L"Combo";
const wchar_t* const kvControlRadio = L"Radio";
const wchar_t* const kvControlNumber = L"Number";
const wchar_t* const kvControlBoolean = L"Boolean";
// Same text as kvItemButton, so AddItem with this control type makes an item that PressButton
// finds just like one from AddButton.
const wchar_t* const kvControlButton = L"Button";
const wchar_t* const kvControlStatic = L"Static";
const wchar_t* const kvControlGrid = L"Grid";

const wchar_t* const kvItemTab = L"Tab";
const wchar_t* const kvItemGroup = L"Group";
const wchar_t* const kvItemGroupEnd = L"EndGroup";
const wchar_t* const kvItemRow = L"Row";
const wchar_t* const kvItemRowEnd = L"EndRow";
const wchar_t* const kvItemSpacer = L"Spacer";
const wchar_t* const kvItemButton = L"Button";
const wchar_t* const kvItemParameter = L"Parameter";
const wchar_t* const kvItemStatic = L"Static";

namespace app {

using scene::PropertyItem;

// Appends at the end, as order is what gives the flat list its structure. The caller shares the
// item with the list and can still set attributes on it. Equal names are accepted.
std::shared_ptr<PPGItemX> PPGLayoutX::Add(const CString& kind, const CString& name, const CString& label) {
    auto item = std::make_shared<PPGItemX>();
    item->kind = kind;
    item->name = name;
    item->label = label;
    items.push_back(item);
    return item;
}

// Pages are keyed by the raw address of the property, which can be used again after the property
// is freed. The stored weak pointer settles it: for a dead property lock() gives null, which
// differs from the address asked for, so the stale entry is erased and the caller sees no page.
PageState* FindPage(const Item* property) {
    auto& pages = State().pages;
    auto it = pages.find(property);
    if (it == pages.end())
        return nullptr;
    // An entry whose property died belongs to an earlier item at that address.
    if (it->second.property.lock().get() != property) {
        pages.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Finds or creates the state. FindPage has to run first, because it drops a stale entry; indexing
// the map directly would hand an earlier property's layout and flags to the new one. Use FindPage
// where a mere question should not create state.
PageState& Page(const CRef& property) {
    const Item* item = property.Item().get();
    if (PageState* p = FindPage(item))
        return *p;
    PageState& page = State().pages[item];
    page.property = property.Item();
    page.layout = std::make_shared<PPGLayoutX>();
    return page;
}

bool PropertyTypeOf(const CRef& property, Host::NativePropertyType& out, CString& type) {
    auto* prop = detail::LiveAs<PropertyItem>(property);
    if (!prop)
        return false;
    auto& types = State().propertyTypes;
    // The preset wins over the type: if both names are registered, the callbacks of the preset are
    // used. The name that matched is returned in type and becomes the prefix of the callback
    // names, such as "X_PPGEvent" for "X". When neither matches, out and type are left as they
    // were.
    for (const CString* name : {&prop->preset, &prop->type}) {
        auto it = types.find(name->Wide());
        if (it != types.end()) {
            out = it->second;
            type = *name;
            return true;
        }
    }
    return false;
}

// Creates the page state on first request, so a layout can be filled before the page has been
// shown.
CRef LayoutOf(const CRef& property) {
    if (!detail::LiveAs<PropertyItem>(property))
        return CRef();
    return Page(property).layout->Ref();
}

void ForgetPages() { State().pages.clear(); }

namespace {

// Every context made for a page carries that page's userData in its slot, whichever callback it is
// meant for. Callbacks that are not events (define, define layout, term) pass 0 as eventId.
std::shared_ptr<PageContextItem> PageContext(PageState& page, const CRef& source, int32_t eventId) {
    auto ctx = std::make_shared<PageContextItem>();
    ctx->source = source;
    ctx->slot = page.userData;
    ctx->eventId = eventId;
    return ctx;
}

void CloseViewsOf(const CRef& property);

// Fires a page event and honours what the page asks for afterwards: "Refresh"
// re-reads the layout, "Close" closes the page.
CStatus FireEvent(const CRef& property, int32_t eventId, const CRef& source, const CString& button = CString()) {
    PageState& page = Page(property);
    Host::NativePropertyType cb;
    CString type;
    // A property without an event callback counts as handled: the result is OK and nothing can ask
    // for a refresh or a close.
    if (!PropertyTypeOf(property, cb, type) || !cb.ppgEvent)
        return CStatus::OK;
    auto ctx = PageContext(page, source, eventId);
    if (eventId == kvButtonClicked)
        ctx->PutAttribute(L"Button", CValue(button));
    // The flag is true just for the duration of the callback.
    page.inEvent = true;
    CStatus st = RunCallback(cb.ppgEvent, ctx, type + L"_PPGEvent");
    page.inEvent = false;
    // The callback leaves its wishes as attributes on the context, so they are read only after it
    // has returned. A refresh is a count, not a redraw: 3 becomes 4.
    if (static_cast<bool>(ctx->GetAttribute(L"Refresh")))
        ++page.refreshes;
    // A closing event cannot ask for another close, which would otherwise recurse. Clearing shown
    // before the nested event also means that IsPageShown is already false while the closing
    // handler runs. The status returned is that of the first event, not of the nested one.
    if (eventId != kvOnClosed && static_cast<bool>(ctx->GetAttribute(L"Close")) && page.shown) {
        page.shown = false;
        FireEvent(property, kvOnClosed, property);
        CloseViewsOf(property);
    }
    return st;
}

// Matches views by comparing the text of their target attribute with the full name of the
// property, and closes every open panel that matches.
void CloseViewsOf(const CRef& property) {
    const CString name = ItemFullName(property);
    for (auto& v : State().views)
        if (v->open && v->type == L"Property Panel" && CString(v->attributes.Get(L"targetcontent")) == name) {
            // The fields are set directly. View::Close would go back to ClosePage, which itself
            // calls this function.
            v->open = false;
            v->state = kvClosed;
        }
}

// Runs the term callback at most once per page state. Both the deletion of a property and the
// replacement of the scene lead here.
void TermProperty(const CRef& property) {
    Host::NativePropertyType cb;
    CString type;
    if (!PropertyTypeOf(property, cb, type))
        return;
    PageState& page = Page(property);
    if (page.termDone)
        return;
    // Set before the callback runs, so that a callback which gets back here for the same property
    // returns at once.
    page.termDone = true;
    page.shown = false;
    if (cb.term)
        RunCallback(cb.term, PageContext(page, property, 0), type + L"_Term");
}

// Walks depth first: the properties of an object, then those of its children. Dead properties and
// dead children are skipped, the latter with everything below them.
void TermProperties(scene::ObjectItem& object) {
    for (auto& p : object.MadeProperties())
        if (p->alive)
            TermProperty(p->Ref());
    for (auto& c : object.children)
        if (c->alive)
            TermProperties(*c);
}

}  // namespace

// Fills the table through which the scene code reaches the registered types, the pages and the
// selection. The static flag makes repeated calls harmless no-ops.
void InstallSceneHooks() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    scene::SceneHooks& h = scene::Hooks();
    // Writes to out only when the type is registered.
    h.findOperatorType = [](const CString& type, Host::NativeOperatorType& out) {
        auto& types = State().operatorTypes;
        auto it = types.find(type.Wide());
        if (it == types.end())
            return false;
        out = it->second;
        return true;
    };
    h.isPropertyType = [](const CString& preset) { return State().propertyTypes.count(preset.Wide()) != 0; };
    // The type is looked up by the preset name passed in, not through PropertyTypeOf. For the
    // preset "X" the callback is run as "X_Define". No page state is created if there is no define
    // callback.
    h.defineProperty = [](const CString& preset, const CRef& property) {
        auto it = State().propertyTypes.find(preset.Wide());
        if (it == State().propertyTypes.end() || !it->second.define)
            return;
        PageState& page = Page(property);
        RunCallback(it->second.define, PageContext(page, property, 0), preset + L"_Define");
    };
    h.propertyDeleted = [](const CRef& property) {
        TermProperty(property);
        // Needed although TermProperty clears shown too, because that returns early for
        // unregistered types and for pages already terminated. FindPage avoids creating state for
        // a property that never had a page.
        if (PageState* page = FindPage(property.Item().get()))
            page->shown = false;
    };
    h.sceneReplaced = [] {
        // The term callbacks run before the selection is cleared, so they can still read it.
        if (auto root = scene::Root())
            TermProperties(*root);
        ClearSelection();
    };
    h.isSelected = [](const CRef& item) {
        for (const auto& e : Selection())
            if (e.item == item)
                return true;
        return false;
    };
}

namespace {
// The hooks are in place as soon as the library is loaded.
const bool kHooksInstalled = (InstallSceneHooks(), true);
}  // namespace

}  // namespace app

// ---------------------------------------------------------------- PPGItem
namespace {
// Both helpers give null for a ref of another kind or a dead item. The methods below turn that
// into an empty value, a zero count or InvalidArgument.
app::PPGItemX* ItemX(const CRef& r) { return detail::LiveAs<app::PPGItemX>(r); }
app::PPGLayoutX* LayoutX(const CRef& r) { return detail::LiveAs<app::PPGLayoutX>(r); }
}  // namespace

CString PPGItem::GetName() const {
    auto* it = ItemX(m_ref);
    return it ? it->name : CString();
}

CString PPGItem::GetLabel() const {
    auto* it = ItemX(m_ref);
    return it ? it->label : CString();
}

CStatus PPGItem::PutLabel(const CString& label) {
    auto* it = ItemX(m_ref);
    if (!it)
        return CStatus::InvalidArgument;
    it->label = label;
    return CStatus::OK;
}

CString PPGItem::GetType() const {
    auto* it = ItemX(m_ref);
    return it ? it->kind : CString();
}

CValue PPGItem::GetAttribute(const CString& name) const {
    auto* it = ItemX(m_ref);
    return it ? it->attributes.Get(name) : CValue();
}

CStatus PPGItem::PutAttribute(const CString& name, const CValue& value) {
    auto* it = ItemX(m_ref);
    if (!it || name.IsEmpty())
        return CStatus::InvalidArgument;
    it->attributes.Put(name, value);
    return CStatus::OK;
}

CStringArray PPGItem::GetAttributeNames() const {
    auto* it = ItemX(m_ref);
    return it ? it->attributes.Names() : CStringArray();
}

CValueArray PPGItem::GetUIItems() const {
    auto* it = ItemX(m_ref);
    return it ? it->uiItems : CValueArray();
}

CStatus PPGItem::PutUIItems(const CValueArray& items) {
    auto* it = ItemX(m_ref);
    if (!it)
        return CStatus::InvalidArgument;
    it->uiItems = items;
    return CStatus::OK;
}

// ---------------------------------------------------------------- PPGLayout
CStatus PPGLayout::Clear() {
    auto* l = LayoutX(m_ref);
    if (!l)
        return CStatus::InvalidArgument;
    // Items are killed before the list lets go of them. The layout object itself remains, so the
    // page keeps the same layout and can be filled again.
    for (auto& it : l->items)
        it->Kill();
    l->items.clear();
    l->attributes.list.clear();
    return CStatus::OK;
}

int32_t PPGLayout::GetCount() const {
    auto* l = LayoutX(m_ref);
    return l ? static_cast<int32_t>(l->items.size()) : 0;
}

// Valid indexes run from 0 to GetCount() - 1; anything else gives an empty item.
PPGItem PPGLayout::GetItem(int32_t index) const {
    auto* l = LayoutX(m_ref);
    if (!l || index < 0 || index >= static_cast<int32_t>(l->items.size()))
        return PPGItem();
    return PPGItem(l->items[static_cast<size_t>(index)]->Ref());
}

// The first match wins. Tabs and groups use their label as name and are found by it. Rows,
// spacers, static texts and end markers have an empty name, so an empty name finds the first of
// those.
PPGItem PPGLayout::GetItem(const CString& name) const {
    if (auto* l = LayoutX(m_ref))
        for (auto& it : l->items)
            if (it->name == name)
                return PPGItem(it->Ref());
    return PPGItem();
}

CValue PPGLayout::GetAttribute(const CString& name) const {
    auto* l = LayoutX(m_ref);
    return l ? l->attributes.Get(name) : CValue();
}

CStatus PPGLayout::PutAttribute(const CString& name, const CValue& value) {
    auto* l = LayoutX(m_ref);
    if (!l || name.IsEmpty())
        return CStatus::InvalidArgument;
    l->attributes.Put(name, value);
    return CStatus::OK;
}

CStringArray PPGLayout::GetAttributeNames() const {
    auto* l = LayoutX(m_ref);
    return l ? l->attributes.Names() : CStringArray();
}

namespace {
PPGItem AddTo(const CRef& layout, const CString& kind, const CString& name, const CString& label) {
    auto* l = LayoutX(layout);
    return l ? PPGItem(l->Add(kind, name, label)->Ref()) : PPGItem();
}
// Only positive sizes are written. AddSpacer(0, 10) sets "cy" to 10 and leaves "cx" absent, rather
// than storing a zero.
void PutSize(PPGItem& item, int32_t width, int32_t height) {
    if (width > 0)
        item.PutAttribute(kvUICX, CValue(width));
    if (height > 0)
        item.PutAttribute(kvUICY, CValue(height));
}
}  // namespace

PPGItem PPGLayout::AddTab(const CString& label) { return AddTo(m_ref, kvItemTab, label, label); }

PPGItem PPGLayout::AddGroup(const CString& label, bool border, int32_t width) {
    PPGItem item = AddTo(m_ref, kvItemGroup, label, label);
    item.PutAttribute(L"Border", CValue(border));
    PutSize(item, width, 0);
    return item;
}

// End markers are items in their own right: nesting follows from the order of the calls, and they
// count in GetCount.
PPGItem PPGLayout::EndGroup() { return AddTo(m_ref, kvItemGroupEnd, CString(), CString()); }
PPGItem PPGLayout::AddRow() { return AddTo(m_ref, kvItemRow, CString(), CString()); }
PPGItem PPGLayout::EndRow() { return AddTo(m_ref, kvItemRowEnd, CString(), CString()); }

// Without a control type the item gets the kind "Parameter"; otherwise the control type itself
// becomes the kind.
PPGItem PPGLayout::AddItem(const CString& parameterName, const CString& label, const CString& controlType) {
    return AddTo(m_ref, controlType.IsEmpty() ? CString(kvItemParameter) : controlType, parameterName, label);
}

PPGItem PPGLayout::AddEnumControl(const CString& parameterName, const CValueArray& items, const CString& label,
                                  const CString& controlType) {
    PPGItem item = AddTo(m_ref, controlType.IsEmpty() ? CString(kvControlCombo) : controlType, parameterName, label);
    item.PutUIItems(items);
    return item;
}

// PressButton looks a button up by its name, not by this label.
PPGItem PPGLayout::AddButton(const CString& name, const CString& label) {
    return AddTo(m_ref, kvItemButton, name, label.IsEmpty() ? name : label);
}

PPGItem PPGLayout::AddSpacer(int32_t width, int32_t height) {
    PPGItem item = AddTo(m_ref, kvItemSpacer, CString(), CString());
    PutSize(item, width, height);
    return item;
}

PPGItem PPGLayout::AddStaticText(const CString& text, int32_t width, int32_t height) {
    PPGItem item = AddTo(m_ref, kvItemStatic, CString(), text);
    PutSize(item, width, height);
    return item;
}

// 0 means either that this is no page context or that the callback is not an event.
int32_t PPGEventContext::GetEventID() const {
    auto* ctx = detail::LiveAs<app::PageContextItem>(m_ref);
    return ctx ? ctx->eventId : 0;
}

PPGLayout ProjectItem::GetPPGLayout() const { return PPGLayout(app::LayoutOf(m_ref)); }

// ---------------------------------------------------------------- Host
namespace Host {

CStatus ShowPage(const CRef& property) {
    if (!detail::LiveAs<scene::PropertyItem>(property)) {
        app::LogError(L"ShowPage: \"" + ItemFullName(property) + L"\" is not a property.");
        return CStatus::InvalidArgument;
    }
    app::PageState& page = app::Page(property);
    // Set before the callbacks, so code they run already sees the page as shown: a SetAsUser call
    // from there fires a change event. A failing callback does not take it back.
    page.shown = true;
    NativePropertyType cb;
    CString type;
    CStatus st = CStatus::OK;
    if (app::PropertyTypeOf(property, cb, type) && cb.defineLayout)
        st = app::RunCallback(cb.defineLayout, app::PageContext(page, property, 0), type + L"_DefineLayout");
    ++page.refreshes;
    // The init event comes after the layout callback, so its handler finds the layout defined. It
    // is fired even if that callback failed, but then the layout's error is the one returned.
    CStatus ev = app::FireEvent(property, kvOnInit, property);
    return st.Succeeded() ? ev : st;
}

bool IsPageShown(const CRef& property) {
    if (!detail::Live(property))
        return false;
    // FindPage rather than Page, so that asking does not create state.
    app::PageState* page = app::FindPage(property.Item().get());
    return page && page->shown;
}

CStatus SetAsUser(const CRef& parameter, const CValue& value) {
    auto* p = detail::LiveAs<scene::ParameterItem>(parameter);
    if (!p) {
        app::LogError(L"SetAsUser: \"" + ItemFullName(parameter) + L"\" is not a parameter.");
        return CStatus::InvalidArgument;
    }
    // The read-only check stands ahead of the write, so a refused call changes no value and fires
    // no event.
    if (p->caps & kvReadOnly) {
        app::LogError(L"SetAsUser: \"" + ItemFullName(parameter) + L"\" is read-only.");
        return CStatus::AccessDenied;
    }
    CStatus st = scene::PutParamValue(*p, value, CTime::Now);
    if (!st.Succeeded())
        return st;
    std::shared_ptr<detail::Item> owner = p->Owner();
    // A change event needs a shown page; otherwise the value is just stored. The source of the
    // event is the parameter, while the other events pass the property. Once an event is fired,
    // its status replaces that of the write.
    if (owner && owner->IsA(kvPropertyID) && IsPageShown(owner->Ref()))
        return app::FireEvent(owner->Ref(), kvParameterChange, parameter);
    return st;
}

CStatus PressButton(const CRef& property, const CString& button) {
    const CString name = ItemFullName(property);
    if (!IsPageShown(property)) {
        app::LogError(L"PressButton: the page of \"" + name + L"\" is not shown.");
        return CStatus::Fail;
    }
    app::PageState& page = app::Page(property);
    std::shared_ptr<app::PPGItemX> item;
    // The loop runs to the end, so of two buttons with the same name the last one added is
    // pressed, unlike GetItem, which returns the first.
    for (auto& it : page.layout->items)
        if (it->kind == kvItemButton && it->name == button)
            item = it;
    if (!item) {
        app::LogError(L"PressButton: the page of \"" + name + L"\" has no button \"" + button + L"\".");
        return CStatus::MemberNotFound;
    }
    if (static_cast<bool>(item->attributes.Get(kvUIButtonDisable))) {
        app::Log(L"PressButton: the button \"" + button + L"\" of \"" + name + L"\" is disabled.", kvWarningMsg);
        return CStatus::AccessDenied;
    }
    // The handler learns which button it was from the "Button" attribute that FireEvent puts on
    // the context.
    return app::FireEvent(property, kvButtonClicked, property, button);
}

// Closing a page that is not shown gives False and fires nothing. As shown is cleared before the
// event, a handler that calls ClosePage again ends up there instead of recursing. The panels are
// closed last, after the handler has run.
CStatus ClosePage(const CRef& property) {
    if (!IsPageShown(property))
        return CStatus::False;
    app::Page(property).shown = false;
    CStatus st = app::FireEvent(property, kvOnClosed, property);
    app::CloseViewsOf(property);
    return st;
}

}  // namespace Host
}  // namespace KVO
