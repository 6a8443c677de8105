// Two tagged bipeds for the live retarget tests and the plug-in's commands,
// page and operators registered with the in-process host.
//
// - registerRetargetTypes: the commands "Retarget", "RemoveTAVROOperators",
//   "RemoveAllTavroPropsAndOps", "RetargetExtractStartFrame" and
//   "RetargetExtractEndFrame", the page "RetargetAdjustPPG" and the five
//   live operators, from the plug-in's exported callbacks.
// - setUpRig: a biped of test_rigs with everything tagging leaves on it:
//   "NVTStructure", "NVTMap" (measured in the rest pose) and "NVTGlue".
// - The target biped has chain-bone legs and arms with up-vector nulls, two
//   joints between "Spine" and "Chest" (a semi-free chain) and the mover and
//   pelvis targets carrying its hips (or neither, on request); the source
//   is a plain biped whose hips walk along X over frames 1 to 5.
#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "tagging/tag_commands.h"
#include "test_support/test_rigs.h"

#define RETARGET_CALLBACK(name) KVO_PLUGIN_EXPORT KVO::CStatus name(KVO::CRef&);
#define RETARGET_OPERATOR(op) RETARGET_CALLBACK(op##_Init) RETARGET_CALLBACK(op##_Update) RETARGET_CALLBACK(op##_Term)
#define RETARGET_COMMAND(c) RETARGET_CALLBACK(c##_Init) RETARGET_CALLBACK(c##_Execute)
RETARGET_OPERATOR(RetargetOp)
RETARGET_OPERATOR(RetargetUpVOp)
RETARGET_OPERATOR(RetargetGlobalOp)
RETARGET_OPERATOR(RetargetDecompOp)
RETARGET_OPERATOR(RetargetSpineOp)
RETARGET_COMMAND(Retarget)
RETARGET_COMMAND(RemoveTAVROOperators)
RETARGET_COMMAND(RemoveAllTavroPropsAndOps)
RETARGET_COMMAND(RetargetExtractStartFrame)
RETARGET_COMMAND(RetargetExtractEndFrame)
RETARGET_CALLBACK(RetargetAdjustPPG_Define)
RETARGET_CALLBACK(RetargetAdjustPPG_DefineLayout)
RETARGET_CALLBACK(RetargetAdjustPPG_PPGEvent)
#undef RETARGET_CALLBACK
#undef RETARGET_OPERATOR
#undef RETARGET_COMMAND

namespace retarget_rigs {

inline void registerRetargetTypes() {
    using namespace KVO::Host;
    RegisterNativeOperator(L"RetargetOp", {RetargetOp_Init, RetargetOp_Update, RetargetOp_Term});
    RegisterNativeOperator(L"RetargetUpVOp", {RetargetUpVOp_Init, RetargetUpVOp_Update, RetargetUpVOp_Term});
    RegisterNativeOperator(L"RetargetGlobalOp",
                           {RetargetGlobalOp_Init, RetargetGlobalOp_Update, RetargetGlobalOp_Term});
    RegisterNativeOperator(L"RetargetDecompOp",
                           {RetargetDecompOp_Init, RetargetDecompOp_Update, RetargetDecompOp_Term});
    RegisterNativeOperator(L"RetargetSpineOp", {RetargetSpineOp_Init, RetargetSpineOp_Update, RetargetSpineOp_Term});
    RegisterNativeCommand(L"Retarget", {Retarget_Init, Retarget_Execute});
    RegisterNativeCommand(L"RemoveTAVROOperators", {RemoveTAVROOperators_Init, RemoveTAVROOperators_Execute});
    RegisterNativeCommand(L"RemoveAllTavroPropsAndOps",
                          {RemoveAllTavroPropsAndOps_Init, RemoveAllTavroPropsAndOps_Execute});
    RegisterNativeCommand(L"RetargetExtractStartFrame",
                          {RetargetExtractStartFrame_Init, RetargetExtractStartFrame_Execute});
    RegisterNativeCommand(L"RetargetExtractEndFrame", {RetargetExtractEndFrame_Init, RetargetExtractEndFrame_Execute});
    RegisterNativeProperty(L"RetargetAdjustPPG", {RetargetAdjustPPG_Define, RetargetAdjustPPG_DefineLayout,
                                                  RetargetAdjustPPG_PPGEvent, nullptr});
}

// Stores structure, map and glue on the rig as tagging does.
inline void storeTaggingRecords(const test_rigs::BipedRig& rig, ModelStructure& structure) {
    ::storeTaggingRecords(rig.model, structure);
}

inline test_rigs::BipedRig buildTarget(ModelStructure& structure, const wchar_t* name = L"TargetRig",
                                       bool decompositionTargets = true) {
    test_rigs::BipedRigOptions o;
    o.modelName = name;
    o.tagMover = decompositionTargets;
    o.moves[L"lLeg"] = KVO::MATH::CVector3(0, 0, 3);
    o.moves[L"rLeg"] = KVO::MATH::CVector3(0, 0, 3);
    o.moves[L"lForeArm"] = KVO::MATH::CVector3(0, 0, -3);
    o.chainBones = {L"lUpLeg", L"lArm", L"rUpLeg"};
    o.upVectors[L"lUpLeg"] = KVO::MATH::CVector3(9, 51, 30);
    o.upVectors[L"lArm"] = KVO::MATH::CVector3(45, 146, 20);
    o.inBetweenJoints[L"Chest"] = 2;
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(structure, o);
    storeTaggingRecords(rig, structure);
    return rig;
}

inline test_rigs::BipedRig buildSource(ModelStructure& structure, const wchar_t* name = L"SourceRig") {
    test_rigs::BipedRigOptions o;
    o.modelName = name;
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(structure, o);
    storeTaggingRecords(rig, structure);
    // The hips walk 4 units along X per frame over frames 1 .. 5.
    const int32_t hips = structure.getNodeIndex(L"Hips");
    KVO::Parameter posx = rig.nulls[static_cast<size_t>(hips)].GetKinematics().GetLocal().GetParameter(L"posx");
    const double rest = static_cast<double>(posx.GetValue());
    KVO::FCurve curve = posx.AddFCurve(KVO::kvStandardFCurve);
    for (int32_t f = 1; f <= 5; ++f)
        curve.AddKey(KVO::CTime(f), KVO::CValue(rest + 4.0 * (f - 1)));
    return rig;
}

inline KVO::CValue runCommand(const wchar_t* name, std::initializer_list<KVO::CValue> args) {
    KVO::CValueArray a;
    for (const KVO::CValue& v : args)
        a.Add(v);
    KVO::CValue out;
    KVO::Application().ExecuteCommand(name, a, out);
    return out;
}

}  // namespace retarget_rigs
