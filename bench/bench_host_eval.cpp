// Evaluation cost of the host layer: a 60-joint hierarchy with one operator
// writing each joint's global state; every global is read at a new frame.
#include <benchmark/benchmark.h>

#include "kvo/host.h"
#include "kvo/kvo.h"
#include "scene_internal.h"

using namespace KVO;

namespace {

// Keeps the joint's orientation and lifts it slightly: reads the output,
// writes it back changed.
CStatus LiftUpdate(CRef& ctx) {
    OperatorContext c(ctx);
    KinematicState out(c.GetOutputTarget());
    MATH::CTransformation t = out.GetTransform(c.GetTime());
    t.AddTranslation(MATH::CVector3(0, 0.01, 0));
    out.PutTransform(t, c.GetTime());
    return CStatus::OK;
}

struct Rig {
    std::vector<KinematicState> globals;
    explicit Rig(int joints) {
        Host::RegisterNativeOperator(L"BenchLift", {nullptr, LiftUpdate, nullptr});
        Host::NewScene();
        X3DObject parent = Model(scene::Root()->Ref()).AddModel(L"Rig");
        for (int i = 0; i < joints; ++i) {
            X3DObject j = parent.AddNull(L"J");
            KinematicState local = j.GetKinematics().GetLocal();
            local.PutParameterValue(L"posy", 1.0);
            local.PutParameterValue(L"rotz", 3.0);
            // Branch every tenth joint back to the model, like limbs off a spine.
            parent = (i % 10 == 9) ? X3DObject(scene::Root()->children.back()->Ref()) : j;
            CustomOperator op(Factory().CreateObject(L"BenchLift"));
            op.AddOutputPort(j.GetKinematics().GetGlobal());
            op.PutAlwaysEvaluate(true);
            op.Connect();
            globals.push_back(j.GetKinematics().GetGlobal());
        }
    }
};

void BM_ReadAllGlobalsAtNewFrame(benchmark::State& state) {
    Rig rig(60);
    double frame = 1;
    for (auto _ : state) {
        Host::SetFrame(++frame);
        for (auto& g : rig.globals) benchmark::DoNotOptimize(g.GetTransform());
    }
    state.counters["joints"] = static_cast<double>(rig.globals.size());
}
BENCHMARK(BM_ReadAllGlobalsAtNewFrame)->Unit(benchmark::kMicrosecond);

void BM_ReadAllGlobalsSameFrame(benchmark::State& state) {
    Rig rig(60);
    Host::SetFrame(2);
    for (auto _ : state)
        for (auto& g : rig.globals) benchmark::DoNotOptimize(g.GetTransform());
}
BENCHMARK(BM_ReadAllGlobalsSameFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
