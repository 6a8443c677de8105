// Evaluation cost of the host layer: a 60-joint hierarchy with one operator
// writing each joint's global state; every global is read at a new frame.
// The floor does only the unavoidable part in the same run: the same 60
// rigid compositions (local x parent global, lifted as the operator lifts
// it) in a plain loop over an array.
#include <benchmark/benchmark.h>
#include <vector>

#include "test_support/lift_rig.h"

using namespace KVO;

namespace {

struct Rig {
    std::vector<KinematicState> globals = lift_rig::Build(60, false);
};

void BM_ReadAllGlobalsAtNewFrame(benchmark::State& state) {
    Rig rig;
    double frame = 1;
    for (auto _ : state) {
        Host::SetFrame(++frame);
        for (auto& g : rig.globals)
            benchmark::DoNotOptimize(g.GetTransform());
    }
    state.counters["joints"] = static_cast<double>(rig.globals.size());
}
BENCHMARK(BM_ReadAllGlobalsAtNewFrame)->Unit(benchmark::kMicrosecond);

void BM_ReadAllGlobalsSameFrame(benchmark::State& state) {
    Rig rig;
    Host::SetFrame(2);
    for (auto _ : state)
        for (auto& g : rig.globals)
            benchmark::DoNotOptimize(g.GetTransform());
}
BENCHMARK(BM_ReadAllGlobalsSameFrame)->Unit(benchmark::kMicrosecond);

void BM_FloorRigidCompositions(benchmark::State& state) {
    constexpr int kJoints = 60;
    std::vector<MATH::CTransformation> locals(kJoints), globals(kJoints);
    std::vector<int> parents(kJoints);
    int parent = -1;  // the model, at the identity
    for (int i = 0; i < kJoints; ++i) {
        locals[i].SetRotationFromXYZAnglesValues(0, 0, 3.0 * MATH::PI / 180, MATH::kvXYZ);
        locals[i].SetTranslationFromValues(0, 1, 0);
        parents[i] = parent;
        parent = (i % 10 == 9) ? -1 : i;
    }
    double frame = 1;
    for (auto _ : state) {
        // A new frame: the locals as the frame gives them.
        frame += 1;
        locals[0].SetTranslationFromValues(0, 1 + 1e-9 * frame, 0);
        for (int i = 0; i < kJoints; ++i) {
            if (parents[i] < 0)
                globals[i] = locals[i];
            else
                globals[i].Mul(locals[i], globals[static_cast<size_t>(parents[i])]);
            globals[i].AddTranslation(MATH::CVector3(0, 0.01, 0));
        }
        benchmark::DoNotOptimize(globals.data());
        benchmark::ClobberMemory();
    }
    state.counters["joints"] = kJoints;
}
BENCHMARK(BM_FloorRigidCompositions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
