// The glued biped of the glue tests: the tagged biped of nulls with
// - the left leg and left arm anchors built as chain bones with up-vector
//   nulls (the knee bent forward with its up vector in front of it, the elbow
//   bent back with its up vector in front of it), the right leg's anchor a
//   chain bone without one;
// - two joints inserted between "Spine" and "Chest" (a semi-free chain);
// - "Head" moved out from under "Neck" to the model;
// - an expression on the "rotx" of the hips and of the spine, an
//   orientation then a position constraint on the left hand, a position
//   constraint on the right hand; the left hip joint rolled 10 degrees.
// The map is built from the tags and measured (initFromRig).
#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "kvo/host.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "test_support/test_rigs.h"

class GlueRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVO::Host::ResetSession();
        structure.reset(test_rigs::loadBipedStructure());
        ASSERT_NE(structure, nullptr);
        test_rigs::BipedRigOptions o;
        o.moves[L"lLeg"] = KVO::MATH::CVector3(0, 0, 3);
        o.moves[L"lForeArm"] = KVO::MATH::CVector3(0, 0, -3);
        o.chainBones = {L"lUpLeg", L"lArm", L"rUpLeg"};
        o.upVectors[L"lUpLeg"] = KVO::MATH::CVector3(9, 51, 30);
        o.upVectors[L"lArm"] = KVO::MATH::CVector3(45, 146, 20);
        o.inBetweenJoints[L"Chest"] = 2;
        rig = test_rigs::buildBipedRig(*structure, o);
        rig.model.AddChild(object(L"Head"));
        for (const wchar_t* name : {L"Hips", L"Spine"})
            runCommand(L"SetExpr", object(name).GetFullName() + L".kine.local.rotx", L"0");
        addConstraint(L"lHand", L"Orientation Cns");
        addConstraint(L"lHand", L"Position Cns");
        addConstraint(L"rHand", L"Position Cns");
        runCommand(L"SetValue", object(L"lUpLeg").GetFullName() + L".joint.roll", KVO::CValue(10.0));
        map.reset(new ModelMap(rig.model, structure.get()));
        map->initFromRig();
    }

    int32_t node(const wchar_t* name) const { return structure->getNodeIndex(name); }
    const KVO::X3DObject& object(const wchar_t* nodeName) const {
        return rig.nulls[static_cast<size_t>(node(nodeName))];
    }
    KVO::X3DObject named(const wchar_t* rigName) const {
        return rig.model.FindChild(rigName, KVO::CString(), KVO::CStringArray(), true);
    }
    static void runCommand(const wchar_t* command, const KVO::CString& path, const KVO::CValue& value) {
        KVO::CValueArray args;
        args.Add(path);
        args.Add(value);
        KVO::CValue out;
        KVO::Application().ExecuteCommand(command, args, out);
    }
    void addConstraint(const wchar_t* nodeName, const wchar_t* preset) {
        object(nodeName).GetKinematics().AddConstraint(preset, KVO::CRefArray{rig.mover.GetRef()});
    }
    static bool logged(const std::wstring& text) {
        for (const KVO::Host::LogEntry& e : KVO::Host::Log())
            if (e.text.Wide() == text)
                return true;
        return false;
    }

    std::unique_ptr<ModelStructure> structure;
    test_rigs::BipedRig rig;
    std::unique_ptr<ModelMap> map;
};
