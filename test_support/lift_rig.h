// A rig for measuring the host's evaluation, shared by its benchmark and the
// steady-frame test: joints under a model, every tenth branching back to the
// model like limbs off a spine, one operator on each joint's global state
// that reads it and writes it back lifted slightly.
#pragma once

#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"

namespace lift_rig {

inline KVO::CStatus LiftUpdate(KVO::CRef& ctx) {
    KVO::OperatorContext c(ctx);
    KVO::KinematicState out(c.GetOutputTarget());
    KVO::MATH::CTransformation t = out.GetTransform(c.GetTime());
    t.AddTranslation(KVO::MATH::CVector3(0, 0.01, 0));
    out.PutTransform(t, c.GetTime());
    return KVO::CStatus::OK;
}

// A new scene holding the rig; every third joint animated when asked (a
// curve on "rotx"). Returns the joints' global states.
inline std::vector<KVO::KinematicState> Build(int joints, bool animated) {
    using namespace KVO;
    Host::RegisterNativeOperator(L"LiftRigOp", {nullptr, LiftUpdate, nullptr});
    Host::NewScene();
    X3DObject model = Application().GetActiveSceneRoot().AddModel(L"Rig");
    X3DObject parent = model;
    std::vector<KinematicState> globals;
    for (int i = 0; i < joints; ++i) {
        X3DObject j = parent.AddNull(L"J");
        KinematicState local = j.GetKinematics().GetLocal();
        local.PutParameterValue(L"posy", 1.0);
        local.PutParameterValue(L"rotz", 3.0);
        if (animated && i % 3 == 0) {
            FCurve c = local.GetParameter(L"rotx").AddFCurve();
            c.AddKey(CTime(1), CValue(0.0));
            c.AddKey(CTime(100), CValue(90.0));
        }
        parent = (i % 10 == 9) ? model : j;
        CustomOperator op(Factory().CreateObject(L"LiftRigOp"));
        op.AddOutputPort(j.GetKinematics().GetGlobal());
        op.PutAlwaysEvaluate(true);
        op.Connect();
        globals.push_back(j.GetKinematics().GetGlobal());
    }
    return globals;
}

}  // namespace lift_rig
