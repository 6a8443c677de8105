// Evaluation cost of the host layer: a 60-joint hierarchy with one operator
// writing each joint's global state; every global is read at a new frame.
// The floor does only the unavoidable part in the same run: the same 60
// rigid compositions (local x parent global, lifted as the operator lifts
// it) in a plain loop over an array.
//
// One frame of each is a function of its own, kept out of line, so that an
// instruction count can be taken of the frames alone:
//   valgrind --tool=callgrind --toggle-collect='*Frame*' bench_host_eval
// (instructions collected / frames run).
#include <benchmark/benchmark.h>
#include <vector>

#include "test_support/lift_rig.h"

using namespace KVO;

namespace {

struct Rig {
    std::vector<KinematicState> globals = lift_rig::Build(60, false);
    // The first evaluation sets up what the connections need: done here,
    // before any frame is measured.
    Rig() {
        Host::SetFrame(1);
        for (auto& g : globals)
            benchmark::DoNotOptimize(g.GetTransform());
    }
};

__attribute__((noinline)) void evaluateNewFrame(Rig& rig, double frame) {
    Host::SetFrame(frame);
    for (auto& g : rig.globals)
        benchmark::DoNotOptimize(g.GetTransform());
}

void BM_ReadAllGlobalsAtNewFrame(benchmark::State& state) {
    Rig rig;
    double frame = 1;
    for (auto _ : state)
        evaluateNewFrame(rig, ++frame);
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

constexpr int kJoints = 60;

struct FloorRig {
    std::vector<MATH::CTransformation> locals = std::vector<MATH::CTransformation>(kJoints);
    std::vector<MATH::CTransformation> globals = std::vector<MATH::CTransformation>(kJoints);
    std::vector<int> parents = std::vector<int>(kJoints);
};

__attribute__((noinline)) void floorFrame(FloorRig& rig, double frame) {
    // A new frame: the locals as the frame gives them.
    rig.locals[0].SetTranslationFromValues(0, 1 + 1e-9 * frame, 0);
    for (int i = 0; i < kJoints; ++i) {
        if (rig.parents[i] < 0)
            rig.globals[i] = rig.locals[i];
        else
            rig.globals[i].Mul(rig.locals[i], rig.globals[static_cast<size_t>(rig.parents[i])]);
        rig.globals[i].AddTranslation(MATH::CVector3(0, 0.01, 0));
    }
}

void BM_FloorRigidCompositions(benchmark::State& state) {
    FloorRig rig;
    auto& locals = rig.locals;
    auto& parents = rig.parents;
    int parent = -1;  // the model, at the identity
    for (int i = 0; i < kJoints; ++i) {
        locals[i].SetRotationFromXYZAnglesValues(0, 0, 3.0 * MATH::PI / 180, MATH::kvXYZ);
        locals[i].SetTranslationFromValues(0, 1, 0);
        parents[i] = parent;
        parent = (i % 10 == 9) ? -1 : i;
    }
    double frame = 1;
    for (auto _ : state) {
        floorFrame(rig, ++frame);
        benchmark::DoNotOptimize(rig.globals.data());
        benchmark::ClobberMemory();
    }
    state.counters["joints"] = kJoints;
}
BENCHMARK(BM_FloorRigidCompositions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
