// The rig-to-rig job on the sample scene, through the plug-in as the host
// loads it: "Retarget" from "Walker" onto "Hero" (both tagged through the
// tagging commands first) of 1,000, 10,000 and 100,000 frames, the walk made
// that long first, and scrubbing 1,000 frames of the live result, each frame
// read as a viewport would, every object of the target. The time per frame
// of "Retarget" is the counter "us_per_frame" (processor time: the machine
// is shared): it should not grow with the length of the motion.
#include <benchmark/benchmark.h>
#include <string>
#include <time.h>
#include <vector>

#include "sample_walk.h"

using namespace KVO;
using namespace sample_walk;

namespace {

constexpr int32_t kFrames = 1000;

// The sample scene with a walk of `frames` frames, tagged; prepared again
// when a benchmark asks for another length.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool prepared(benchmark::State& state, int32_t frames) {
    static int32_t ready = 0;  // the length prepared, -1 after a failure
    if (ready != frames) {
        std::string error;
        ready = prepare(frames, error) ? frames : -1;
        if (ready < 0)
            state.SkipWithError(error.c_str());
    }
    return ready == frames;
}

// "Retarget" of the whole walk: the transfer of every frame, the clean-up
// and the live set-up (the earlier set-up removed first).
void BM_Retarget(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    if (!prepared(state, frames))
        return;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        const bool ok = retarget(frames);
        seconds += cpuSeconds() - t0;
        if (!ok)
            return state.SkipWithError("Retarget failed");
    }
    state.SetItemsProcessed(state.iterations() * frames);  // items per second: frames per second
    state.counters["us_per_frame"] = 1e6 * seconds / static_cast<double>(state.iterations() * frames);
}
BENCHMARK(BM_Retarget)->Unit(benchmark::kMillisecond)->Arg(1000)->Iterations(5);
BENCHMARK(BM_Retarget)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(2);
BENCHMARK(BM_Retarget)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

// Scrubbing the live result: each frame set, then every object of the
// target read, as a redraw would.
void BM_ScrubLiveResult(benchmark::State& state) {
    if (!prepared(state, kFrames) || !retarget(kFrames))
        return;
    const Model hero(Application().GetActiveSceneRoot().FindChild(L"Hero", L"", CStringArray(), false).GetRef());
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = hero.FindChildren(L"", L"", families, true);
    std::vector<KinematicState> globals;
    for (int32_t i = 0; i < objects.GetCount(); ++i)
        globals.push_back(X3DObject(objects[i]).GetKinematics().GetGlobal());
    // The lengthened walk carries the target on to its last frame (the
    // sample's 216 frames alone would leave it near 650 cm).
    Host::SetFrame(kFrames);
    const KinematicState hips = hero.FindChild(L"Hips", L"", CStringArray(), true).GetKinematics().GetGlobal();
    const double reach = hips.GetTransform().GetTranslation().GetZ();
    state.counters["hips_z_at_1000"] = reach;
    if (reach < 2000)
        return state.SkipWithError("the live result does not cover 1,000 frames");
    int32_t frame = 0;
    for (auto _ : state) {
        frame = frame % kFrames + 1;
        Host::SetFrame(frame);
        for (KinematicState& g : globals)
            benchmark::DoNotOptimize(g.GetTransform());
    }
    state.SetItemsProcessed(state.iterations());  // items: frames
}
BENCHMARK(BM_ScrubLiveResult)->Unit(benchmark::kMicrosecond)->Iterations(3 * kFrames);

}  // namespace

BENCHMARK_MAIN();
