// Temporary bodies of the workers, page openers and host callbacks whose
// real code comes with later work. Each logs "<name> is not built yet" as an
// error; workers report failure, callbacks report OK as every host callback
// must. A body leaves this file when its real implementation arrives.

#include "kvo/kvo.h"
#include "mocap/mocap_to_rig_page.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_commands.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_operators.h"
#include "retarget/rig_to_rig_page.h"
#include "retarget/rotation_offset_page.h"

using namespace KVO;

namespace {

bool notBuiltYet(const wchar_t* name) {
    Application().LogMessage(CString(name) + L" is not built yet", kvErrorMsg);
    return false;
}

}  // namespace

// ------------------------------------------------------------ page openers

void showMocapToRigPage(bool) { notBuiltYet(L"showMocapToRigPage"); }

// ------------------------------------------------------------ host callbacks

#define TAVRO_PENDING_CALLBACK(callback)                   \
    KVO_PLUGIN_EXPORT KVO::CStatus callback(KVO::CRef&) {  \
        notBuiltYet(L"" #callback);                        \
        return KVO::CStatus::OK;                           \
    }

#define TAVRO_PENDING_PAGE(page)                \
    TAVRO_PENDING_CALLBACK(page##_Define)       \
    TAVRO_PENDING_CALLBACK(page##_DefineLayout) \
    TAVRO_PENDING_CALLBACK(page##_PPGEvent)

#define TAVRO_PENDING_OPERATOR(op)      \
    TAVRO_PENDING_CALLBACK(op##_Init)   \
    TAVRO_PENDING_CALLBACK(op##_Update) \
    TAVRO_PENDING_CALLBACK(op##_Term)

TAVRO_PENDING_PAGE(MocapToRig)
TAVRO_PENDING_PAGE(MocapPPG)

