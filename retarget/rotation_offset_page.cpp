// The rotation-offset page of a glued rig node and its "RotateNode" panels.

#include "retarget/rotation_offset_page.h"

#include "core/scene_utilities.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;
using namespace rotation_offset_names;

namespace {

// Gives a rig node a page of rotation offsets and carries edits on it to the live retarget.
// ensureRotationOffsetPage finds or adds the page, and openRotationOffsetView builds on it to show
// the page in a panel. The Define callback creates the parameters, while the visible layout is
// made on kvOnInit. On a parameter change the event handler climbs from the parameter to the page,
// its node and the model, asks for that model's live state and hands it the page; the offsets
// themselves are not applied in this code.
const wchar_t* const kPanelName = L"RotateNode";
const wchar_t* const kPropertyPanel = L"Property Panel";
const wchar_t* const kTargetContent = L"targetcontent";
constexpr int32_t kCapsAnimated = kvPersistable | kvAnimatable;  // 5
constexpr int32_t kCapsHidden = kvPersistable | kvSilent;        // 20

// Hard limits and slider range are the same, so an angle beyond half a turn either way cannot be
// entered; zero means no offset.
void addAngle(CustomProperty& page, const wchar_t* name) {
    Parameter p;
    page.AddParameter(name, CValue::kvDouble, kCapsAnimated, CString(), CString(), CValue(0.0), CValue(-180.0),
                      CValue(180.0), CValue(-180.0), CValue(180.0), p);
}

void buildLayout(const CustomProperty& page, Context& context) {
    PPGLayout layout = page.GetPPGLayout();
    layout.Clear();
    // The page's parent is the node it turns, so the group title tells apart the panels of several
    // nodes.
    layout.AddGroup(X3DObject(page.GetParent()).GetName(), true, 0);
    layout.AddItem(kX, L"RotX");
    layout.AddItem(kY, L"RotY");
    layout.AddItem(kZ, L"RotZ");
    layout.AddItem(kReduce);
    layout.EndGroup();
    context.PutAttribute(L"Refresh", CValue(true));
}

}  // namespace

// May return an invalid page when the property could not be added, so callers have to test the
// result.
CustomProperty ensureRotationOffsetPage(const X3DObject& node, bool firstRotationNode, bool reduceLocked) {
    Property found;
    CustomProperty page;
    if (findPropertyByName(node, kPage, found)) {
        page = CustomProperty(found.GetRef());
    } else {
        page = CustomProperty(X3DObject(node).AddProperty(kPage, false, CString()).GetRef());
        // The flag is written only on creation: a page that already exists keeps its "IsCog",
        // whatever firstRotationNode says.
        if (page.IsValid() && firstRotationNode)
            page.PutParameterValue(kIsCog, CValue(true));
    }
    Parameter reduce = page.GetParameter(kReduce);
    // Set on each call, not just for a new page, so a lock from an earlier call is lifted again
    // when reduceLocked is false.
    if (reduce.IsValid())
        reduce.PutCapabilityFlag(kvReadOnly, reduceLocked);
    return page;
}

// A state without structure or map has no span objects, so the answer is false.
bool isPlaneSpanObject(const RetargetOpState& state, const X3DObject& object) {
    if (!state.structure || !state.modelMap || !object.IsValid())
        return false;
    const ModelStructure& s = *state.structure;
    // Bounded by the declared count and by the vector's real size, whichever is smaller.
    for (int32_t p = 0; p < s.numPlanes && p < static_cast<int32_t>(s.planes.size()); ++p) {
        const int32_t span = s.planes[static_cast<size_t>(p)].span;
        // A negative span or one past the map is skipped: with 20 map entries, spans 0 to 19 are
        // looked up and 20 is not.
        if (span >= 0 && static_cast<size_t>(span) < state.modelMap->nodeMap.size() &&
            state.modelMap->nodeMap[static_cast<size_t>(span)].object == object)
            return true;
    }
    return false;
}

void openRotationOffsetView(const X3DObject& node, int32_t rotationIndex, bool reduceLocked) {
    const CustomProperty page = ensureRotationOffsetPage(node, rotationIndex == 0, reduceLocked);
    if (!page.IsValid())
        return;
    // Searched by the page's full name, so each node's page gets its own panel and reopening it
    // does not create a second one.
    View view = findPropertyPanelView(page.GetFullName());
    if (!view.IsValid()) {
        view = Application().GetDesktop().GetActiveLayout().CreateView(kPropertyPanel, kPanelName);
        view.Move(110, 769);
    }
    view.BeginEdit();
    view.PutAttributeValue(kTargetContent, CValue(page.GetFullName()));
    view.Resize(400, 145);
    // Brings back a panel that minimizeRotationOffsetViews has minimized.
    view.PutViewState(kvNormal);
    view.EndEdit();
}

void minimizeRotationOffsetViews() {
    const CRefArray views = Application().GetDesktop().GetActiveLayout().GetViews();
    for (int32_t i = 0; i < views.GetCount(); ++i) {
        View view(views[i]);
        // Searching for the page name inside the target content matches the pages of all nodes,
        // since the full name also holds the node's path.
        if (view.GetType() == kPropertyPanel &&
            CString(view.GetAttributeValue(kTargetContent)).FindString(kPage) != CString::npos)
            view.PutViewState(kvMinimized);
    }
}

// ------------------------------------------------------------ host callbacks

KVO_PLUGIN_EXPORT CStatus RotationOffsetPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    addAngle(page, kX);
    addAngle(page, kY);
    addAngle(page, kZ);
    Parameter p;
    page.AddParameter(kReduce, CValue::kvDouble, kCapsAnimated, CString(), CString(), CValue(0.0), CValue(0.0),
                      CValue(1.0), CValue(0.0), CValue(1.0), p);
    // Hidden from the user: buildLayout gives it no item, and ensureRotationOffsetPage sets it.
    page.AddParameter(kIsCog, CValue::kvBool, kCapsHidden, CString(), CString(), CValue(false), p);
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RotationOffsetPPG_DefineLayout(CRef& contextRef) {
    ProjectItem(Context(contextRef).GetSource()).GetPPGLayout().Clear();
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RotationOffsetPPG_PPGEvent(CRef& contextRef) {
    PPGEventContext context(contextRef);
    const CRef source = context.GetSource();
    switch (context.GetEventID()) {
        case kvOnInit: {
            const CustomProperty page(source);
            if (page.IsValid())
                buildLayout(page, context);
            return CStatus::OK;
        }
        case kvParameterChange: {
            if (!source.IsA(kvParameterID))
                return CStatus::OK;
            const CustomProperty page(KVObject(source).GetParent());
            const Model model = X3DObject(page.GetParent()).GetModel();
            RetargetOpState* state = liveStateForPage(model);
            // With no live retarget there is nothing to update; the user is told, and the edited
            // value stays on the page.
            if (state == nullptr) {
                reportNoLiveRetarget(model);
                return CStatus::OK;
            }
            onRotationOffsetChanged(*state, page);
            return CStatus::OK;
        }
        default:
            return CStatus::OK;
    }
}
