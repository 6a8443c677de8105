#include "plugin/plugin_registration.h"

#include "plugin/commands.h"
#include "plugin/menus.h"

using namespace KVO;

namespace {

const wchar_t* const kAuthor = L"TAVRO development team";

// Property pages, in registration order. "TagRigPPG" and "MocapToRigPPG" are
// registered without callbacks.
const wchar_t* const kProperties[] = {
    L"MocapToRig",      L"TagPPG",   L"RetargetAdjustPPG", L"TavroFilePPG", L"RotationOffsetPPG",
    L"PlotRetargetPPG", L"MocapPPG", L"TagRigPPG",         L"RigToRigPPG",  L"MocapToRigPPG",
};

// Custom operators, in registration order.
const wchar_t* const kOperators[] = {
    L"RetargetOp",         L"RetargetUpVOp",   L"RetargetGlobalOp",
    L"RetargetDecompOp",   L"RetargetSpineOp", L"RetargetSymmetrySpecialOp",
    L"RetargetSymmetryOp",
};

}  // namespace

KVO_PLUGIN_EXPORT CStatus KVOLoadPlugin(PluginRegistrar& registrar) {
    registrar.PutAuthor(kAuthor);
    registrar.PutName(L"TAVRO Plug-in");
    registrar.PutVersion(3, 0);
    for (int32_t i = 0; i < commandCount(); ++i)
        registrar.RegisterCommand(commandName(i), commandName(i));
    for (const wchar_t* name : kProperties)
        registrar.RegisterProperty(name);
    for (int32_t i = 0; i < menuCount(); ++i)
        registrar.RegisterMenu(kTavroMenuAnchor, menuName(i), false, false);
    for (const wchar_t* name : kOperators)
        registrar.RegisterOperator(name);
    // The host calls MyNewScene_OnEvent and MyOpenScene_OnEvent once a new or
    // opened scene is in place: open panels follow the scene.
    registrar.RegisterEvent(L"MyNewScene", kvOnEndNewScene);
    registrar.RegisterEvent(L"MyOpenScene", kvOnEndSceneOpen);
    return CStatus::OK;
}
