// The first evaluation of a scene in which an operator on a model reads the
// model's own objects (as a live retarget builds itself): an object read
// before its parents are worked out stands at its pose without operators,
// and what is placed from it is placed right.
#include <gtest/gtest.h>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;

namespace {

KinematicState g_read;          // the global the operator reads by name, without a port
MATH::CVector3 g_seenInUpdate;  // what it saw

// Writes the model's local unchanged after reading g_read.
CStatus ReadChildUpdate(CRef& ctx) {
    OperatorContext c(ctx);
    g_seenInUpdate = g_read.GetTransform(c.GetTime()).GetTranslation();
    KinematicState out(c.GetOutputTarget());
    out.PutTransform(out.GetTransform(c.GetTime()), c.GetTime());
    return CStatus::OK;
}

TEST(EvalFirstPass, ObjectReadInsideItsOwnParentsOperatorStandsAtItsPose) {
    Host::ResetSession();
    Host::RegisterNativeOperator(L"T_ReadChild", {nullptr, ReadChildUpdate, nullptr});
    Model m = Model(scene::Root()->Ref()).AddModel(L"M");
    X3DObject a = m.AddNull(L"A");
    a.GetKinematics().GetLocal().PutParameterValue(L"posy", 10.0);
    a.GetKinematics().GetLocal().PutParameterValue(L"rotz", 90.0);
    X3DObject b = a.AddNull(L"B");
    b.GetKinematics().GetLocal().PutParameterValue(L"posx", 5.0);
    g_read = b.GetKinematics().GetGlobal();
    CustomOperator op(Factory().CreateObject(L"T_ReadChild"));
    op.AddOutputPort(m.GetKinematics().GetLocal());
    op.Connect();

    // A is read first: working out its parent runs the operator, which reads
    // B while A is being computed.
    const MATH::CVector3 pa = a.GetKinematics().GetGlobal().GetTransform().GetTranslation();
    const MATH::CVector3 pb = b.GetKinematics().GetGlobal().GetTransform().GetTranslation();
    EXPECT_NEAR(pa.GetY(), 10.0, 1e-9);
    EXPECT_NEAR(pb.GetX(), 0.0, 1e-9);
    EXPECT_NEAR(pb.GetY(), 15.0, 1e-9);
    EXPECT_NEAR(g_seenInUpdate.GetY(), 15.0, 1e-9);
    g_read = KinematicState();
}

}  // namespace
