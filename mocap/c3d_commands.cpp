// The C3D import command's worker. It reads and checks everything it needs
// (the recording and, for a rig, the structure) before it replaces the
// scene's "C3DData" and "C3DRig", so a wrong path leaves the user's models
// as they were.

#include <memory>

#include "core/scene_utilities.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "mocap/reference_rig.h"
#include "model/model_structure.h"
#include "retarget/retarget_commands.h"

using namespace KVO;
using namespace KVO::MATH;

bool importC3DFile(const CString& c3dFile, int32_t upDir, bool createRig, const CString& structureFile) {
    Application app;
    C3DFile file;
    if (!loadC3DFileChecked(c3dFile, upDir, file)) {
        app.LogMessage(L"ImportC3DFile: \"" + c3dFile + L"\" was not imported; the scene is unchanged.", kvErrorMsg);
        return false;
    }
    std::unique_ptr<ModelStructure> structure;
    if (createRig) {
        structure.reset(ModelStructure::loadFromFile(structureFile));
        if (!structure) {
            app.LogMessage(
                L"ImportC3DFile: the structure \"" + structureFile + L"\" could not be loaded; the scene is unchanged.",
                kvErrorMsg);
            return false;
        }
    }
    deleteSceneObjectByName(kC3DDataModelName);
    deleteSceneObjectByName(kC3DRigName);
    CmdLogGuard logOff;
    Model markers;
    CVector3 extent, centre, normal;
    createC3DDataModel(markers, file, extent, centre, normal, true, upDir);
    if (!markers.IsValid())
        return false;
    if (createRig) {
        Model rig;
        buildESRModelFromStructure(rig, *structure, extent, centre, normal, kC3DRigName);
        if (!rig.IsValid())
            return false;
    }
    return true;
}
