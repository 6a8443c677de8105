// The pose-map command workers. "RetargetC3DData" reads and checks the new
// recording, the pose map and its structure, and that the map's markers
// match the recording's labels and its constraints the rig the structure
// makes, before it replaces the scene's "C3DData" and "C3DRig": a wrong file
// leaves the user's models as they were.

#include <memory>

#include "core/scene_utilities.h"
#include "core/text_token_reader.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "mocap/c3d_pose_map.h"
#include "mocap/c3d_rig_fit.h"
#include "mocap/reference_rig.h"
#include "mocap/symmetry_operators.h"
#include "model/model_structure.h"
#include "retarget/retarget_commands.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

// A marker cube's name as the host makes it from a label: characters other
// than letters, digits and "_" become "_".
CString sceneNameOf(const CString& label) {
    CString name = label;
    for (size_t i = 0; i < name.Length(); ++i) {
        const wchar_t c = name[i];
        const bool kept = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
        if (!kept)
            name[i] = L'_';
    }
    return name;
}

// The nodes of the generated rig of a structure: the model, "GlobalSRT",
// one sphere per node and one end sphere per leaf.
int32_t generatedRigNodeCount(const ModelStructure& s) {
    int32_t leaves = 0;
    for (int32_t j = 1; j < s.numNodes; ++j) {
        bool parentOfAnother = false;
        for (int32_t i = 1; i < s.numNodes && !parentOfAnother; ++i)
            parentOfAnother = s.nodes[size_t(i)].offsetParent == j;
        leaves += !parentOfAnother;
    }
    return 2 + s.numNodes + leaves;
}

void refuse(const CString& why) {
    Application().LogMessage(L"RetargetC3DData: " + why + L" The scene is unchanged.", kvErrorMsg);
}

}  // namespace

bool retargetC3DData(const CString& c3dFile, const CString& poseMapFile) {
    if (c3dFile.IsEmpty() || !TextTokenReader(poseMapFile).hasData()) {
        refuse(c3dFile.IsEmpty() ? CString(L"no C3D file was given.")
                                 : L"the pose map \"" + poseMapFile + L"\" cannot be read.");
        return false;
    }
    C3DPoseMap poseMap;
    if (!poseMap.load(poseMapFile)) {
        refuse(L"the pose map \"" + poseMapFile + L"\" was not read.");
        return false;
    }
    C3DFile file;
    if (!loadC3DFileChecked(c3dFile, poseMap.upDir, file)) {
        refuse(L"\"" + c3dFile + L"\" was not read.");
        return false;
    }
    CStringArray labels;
    for (int32_t i = 0; i < file.numPoints(); ++i) {
        CString label;
        file.getParameterString("POINT", "LABELS", i, label);
        labels.Add(sceneNameOf(label));
    }
    if (!poseMap.matchPointNames(labels)) {
        refuse(L"the markers of \"" + c3dFile + L"\" do not match the pose map.");
        return false;
    }
    std::unique_ptr<ModelStructure> structure(ModelStructure::loadFromFile(poseMap.structureName));
    if (!structure) {
        refuse(L"the pose map's structure \"" + poseMap.structureName + L"\" does not load.");
        return false;
    }
    if (generatedRigNodeCount(*structure) != poseMap.numConstraints) {
        refuse(L"the pose map ties " + CString(std::to_wstring(poseMap.numConstraints)) + L" rig nodes, the rig of \"" +
               poseMap.structureName + L"\" has " + CString(std::to_wstring(generatedRigNodeCount(*structure))) + L".");
        return false;
    }

    CmdLogGuard logOff;
    deleteSceneObjectByName(kC3DDataModelName);
    deleteSceneObjectByName(kC3DRigName);
    Model markers;
    CVector3 extent, centre, normal;
    createC3DDataModel(markers, file, extent, centre, normal, false, poseMap.upDir);
    if (!markers.IsValid())
        return false;
    Model rig;
    buildESRModelFromStructure(rig, *structure, extent, centre, normal, kC3DRigName);
    if (!rig.IsValid())
        return false;
    frameModels(L"NVTMap");
    return fitRigToC3DDataFromPoseMap(markers, rig, poseMapFile);
}

bool saveC3DPoseMap(const Model& c3dModel, const Model& rig, const CString& poseMapFile) {
    // The fit ends the hand placement: the symmetry ties go with it.
    if (!fitRigToC3DData(c3dModel, rig, poseMapFile))
        return false;
    removeSymmetrySetup(rig);
    return true;
}
