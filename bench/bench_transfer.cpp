// A rig-to-rig transfer of 1,000 frames between two tagged bipeds (the
// source with longer legs walking), and the share of it spent stepping the
// host timeline (putting "Current" and re-evaluating the source rig).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>

#include "core/scene_utilities.h"
#include "model/model_map.h"
#include "model/structure_motion_buffer.h"
#include "test_support/test_rigs.h"

namespace {

constexpr int32_t kFrames = 1000;

// Keys one channel at frames 0 to 999 with a sine of 40 frames per cycle, 25 cycles in all, around
// the value the channel has before it gets a curve. With amplitude 15 and offset 17, frame 10 is
// keyed at rest + 32 and frame 30 at rest + 2.
void keyWalk(const KVO::X3DObject& object, const wchar_t* channel, double amplitude, double offset) {
    KVO::Parameter p = object.GetKinematics().GetLocal().GetParameter(channel);
    const double rest = static_cast<double>(p.GetValue());
    KVO::FCurve curve = p.AddFCurve(KVO::kvStandardFCurve);
    for (int32_t t = 0; t < kFrames; ++t)
        curve.AddKey(KVO::CTime(t), KVO::CValue(rest + offset + amplitude * std::sin(2 * KVO::MATH::PI * t / 40)));
}

// Builds both rigs from one structure but animates only the source. The structure is a member
// initialized before the constructor body runs, which the node loop and the rig building rely on.
struct Scene {
    std::unique_ptr<ModelStructure> structure = std::unique_ptr<ModelStructure>(test_rigs::loadBipedStructure());
    test_rigs::BipedRig source, target;

    Scene() {
        KVO::Host::ResetSession();
        test_rigs::BipedRigOptions longLegs;
        longLegs.modelName = L"LongLegs";
        for (int32_t i = 0; i < structure->numNodes; ++i)
            longLegs.moves[structure->nodes[i].name.Wide()] = KVO::MATH::CVector3(0, 20, 0);
        // Must follow the loop above: it replaces the offset of 20 for these four nodes with zero,
        // so the rest of the rig is moved relative to the feet.
        for (const wchar_t* foot : {L"lFoot", L"rFoot", L"lToe", L"rToe"})
            longLegs.moves[foot] = KVO::MATH::CVector3(0, 0, 0);
        source = test_rigs::buildBipedRig(*structure, longLegs);
        test_rigs::BipedRigOptions plain;
        plain.modelName = L"Plain";
        target = test_rigs::buildBipedRig(*structure, plain);
        auto null = [&](const wchar_t* name) { return source.nulls[structure->getNodeIndex(name)]; };
        // Opposite amplitudes put the thighs half a cycle apart: at frame 10 the left is at rest +
        // 25 and the right at rest - 25.
        keyWalk(null(L"lUpLeg"), L"rotx", 25, 0);
        keyWalk(null(L"rUpLeg"), L"rotx", -25, 0);
        // The offset of 17 exceeds the amplitude of 15, so both knees stay 2 to 32 above their
        // rest value and never swing past it.
        keyWalk(null(L"lLeg"), L"rotx", 15, 17);
        keyWalk(null(L"rLeg"), L"rotx", -15, 17);
        keyWalk(null(L"Hips"), L"posy", 2, 0);
        keyWalk(null(L"Spine"), L"roty", 10, 0);
    }
};

void BM_TransferRigMotion(benchmark::State& state) {
    Scene scene;
    double transferSeconds = 0;
    int64_t transfers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from freshly loaded structures and newly initialized maps, with
        // the clock paused, so no transfer inherits state from the one before. The maps hold raw
        // pointers, so the structures are declared first and outlive them.
        std::unique_ptr<ModelStructure> s(test_rigs::loadBipedStructure());
        std::unique_ptr<ModelStructure> t(test_rigs::loadBipedStructure());
        ModelMap source(scene.source.model, s.get());
        source.initFromRig();
        ModelMap target(scene.target.model, t.get());
        target.initFromRig();
        state.ResumeTiming();
        // A separate clock around the transfer alone supplies the seconds needed for the stepping
        // share below.
        const auto begin = std::chrono::steady_clock::now();
        std::unique_ptr<StructureMotionBuffer> buffer = recordRigMotion(target, source, nullptr, 0, kFrames);
        transferSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ++transfers;
        benchmark::DoNotOptimize(buffer.get());
        state.PauseTiming();
        // Restoring the roots and freeing the recorded buffer happen while timing is paused, so
        // neither counts as transfer time.
        target.restoreRootTransforms(source);
        buffer.reset();
        state.ResumeTiming();
    }

    // The stepping alone, as the transfer does it.
    KVO::Property playControl = KVO::Application().GetActiveProject().GetProperty(L"Play Control");
    const auto begin = std::chrono::steady_clock::now();
    for (int32_t f = 0; f < kFrames; ++f) {
        playControl.PutParameterValue(L"Current", KVO::CValue(f));
        refreshModel(scene.source.model);
    }
    const double stepSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The mean over all iterations is set against a single stepping pass: 0.4 s of stepping and
    // 0.5 s per transfer give a share of 0.8. The two are measured separately, so noise can shift
    // the ratio.
    const double perTransfer = transferSeconds / static_cast<double>(transfers);
    state.counters["transfer_ms"] = perTransfer * 1000;
    state.counters["stepping_ms"] = stepSeconds * 1000;
    state.counters["stepping_share"] = stepSeconds / perTransfer;
}
BENCHMARK(BM_TransferRigMotion)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
