/*
 * Builds the plug-in's menus from a constant table and holds the callbacks the host runs for their
 * items and for scene events. Each menu's init callback finds its row by its own name and adds one
 * item, which carries the name of another exported function for the host to call on a click. Both
 * scene events tidy the floating panels; opening a scene then also makes retargeted models
 * evaluate again.
 */
#include "plugin/menus.h"

#include <string>

#include "core/scene_utilities.h"
#include "mocap/mocap_to_rig_page.h"
#include "model/tavro_file_page.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/rig_to_rig_page.h"
#include "retarget/rotation_offset_page.h"
#include "tagging/tag_page.h"

using namespace KVO;

namespace {

// The two callback fields are plain text that must equal the names of exported functions below.
// The compiler does not check this, so renaming a function means changing its row too.
struct MenuRow {
    const wchar_t* name;          // registered menu name
    const wchar_t* initCallback;  // the name without blanks, then "_Init"
    const wchar_t* label;         // the one item
    const wchar_t* itemCallback;
};

const MenuRow kMenus[] = {
    {L"Tag Rig", L"TagRig_Init", L"Tag Rig", L"TagMenuItem"},
    {L"Rig to Rig", L"RigtoRig_Init", L"Rig to Rig", L"RigToRigMenuItem"},
    {L"Mocap to Rig", L"MocaptoRig_Init", L"Mocap to Rig", L"MocapToRigMenuItem"},
    {L"SaveTavroFileMenu", L"SaveTavroFileMenu_Init", L"Save Motion", L"SaveTavroFileMenuItem"},
    {L"LoadTavroFileMenu", L"LoadTavroFileMenu_Init", L"Load Motion", L"LoadTavroFileMenuItem"},
};

constexpr int32_t kMenuCount = static_cast<int32_t>(sizeof(kMenus) / sizeof(kMenus[0]));

// Looks the row up by callback name rather than menu name, because a menu name may contain blanks,
// as in "Rig to Rig" and RigtoRig_Init. A name without a row returns Fail; a failure to add the
// item is passed on unchanged.
CStatus initMenu(const wchar_t* initCallback, CRef& context) {
    for (const MenuRow& row : kMenus) {
        if (std::wstring(row.initCallback) != initCallback)
            continue;
        Menu menu(Context(context).GetSource());
        MenuItem item;
        const CStatus status = menu.AddCallbackItem(row.label, row.itemCallback, item);
        return status != CStatus::OK ? status : CStatus(CStatus::OK);
    }
    return CStatus::Fail;
}

// The steps both scene events share: refresh an open wizard view, minimize
// the adjustment and rotation-offset panels.
void tidyFloatingPages() {
    showMocapToRigPage(true);
    minimizeRetargetAdjustView();
    minimizeRotationOffsetViews();
}

}  // namespace

int32_t menuCount() { return kMenuCount; }

const wchar_t* menuName(int32_t index) { return index >= 0 && index < kMenuCount ? kMenus[index].name : nullptr; }

void refreshRetargetedModels() {
    const Model root = Application().GetActiveSceneRoot();
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = root.FindChildren(CString(), CString(), families, true);
    for (const CRef& ref : objects) {
        // The search is by object family, so it can return objects that are not models; these are
        // skipped before the conversion.
        if (!ref.IsA(kvModelID))
            continue;
        const Model model(ref);
        Property page;
        // Only the presence of the page matters; `page` is filled because the call requires it and
        // is not read afterwards.
        if (!findPropertyByName(model, L"RetargetAdjustPPG", page))
            continue;
        KinematicState global = model.GetKinematics().GetGlobal();
        // Looks like a no-op but must stay: the value is unchanged, and it is the write itself
        // that triggers the new evaluation.
        global.PutTransform(global.GetTransform());
    }
}

// The literal must equal both the function's own name and the initCallback text of its row.
KVO_PLUGIN_EXPORT CStatus TagRig_Init(CRef& context) { return initMenu(L"TagRig_Init", context); }
KVO_PLUGIN_EXPORT CStatus RigtoRig_Init(CRef& context) { return initMenu(L"RigtoRig_Init", context); }
KVO_PLUGIN_EXPORT CStatus MocaptoRig_Init(CRef& context) { return initMenu(L"MocaptoRig_Init", context); }
KVO_PLUGIN_EXPORT CStatus SaveTavroFileMenu_Init(CRef& context) { return initMenu(L"SaveTavroFileMenu_Init", context); }
KVO_PLUGIN_EXPORT CStatus LoadTavroFileMenu_Init(CRef& context) { return initMenu(L"LoadTavroFileMenu_Init", context); }

// Item callbacks ignore their context and report OK whatever the tool does.
KVO_PLUGIN_EXPORT CStatus TagMenuItem(CRef&) {
    openTagTool(Model());
    return CStatus::OK;
}
KVO_PLUGIN_EXPORT CStatus RigToRigMenuItem(CRef&) {
    showRigToRigPage(false);
    return CStatus::OK;
}
KVO_PLUGIN_EXPORT CStatus MocapToRigMenuItem(CRef&) {
    showMocapToRigPage(false);
    return CStatus::OK;
}
KVO_PLUGIN_EXPORT CStatus SaveTavroFileMenuItem(CRef&) {
    // The second argument selects the direction: true opens the page for saving, false for
    // loading.
    showTavroFilePage(Model(), true);
    return CStatus::OK;
}
KVO_PLUGIN_EXPORT CStatus LoadTavroFileMenuItem(CRef&) {
    showTavroFilePage(Model(), false);
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus MyNewScene_OnEvent(CRef&) {
    tidyFloatingPages();
    return CStatus::OK;
}
KVO_PLUGIN_EXPORT CStatus MyOpenScene_OnEvent(CRef&) {
    tidyFloatingPages();
    // Done only for an opened scene, which can bring in models that already carry the adjustment
    // page; the new-scene callback leaves this step out.
    refreshRetargetedModels();
    return CStatus::OK;
}
