// Saving and opening a scene with a live retarget of 10,000 frames (the
// sample walk made that long, "Retarget" from "Walker" onto "Hero"): the
// time of each and the size of the file ("MB").
#include <benchmark/benchmark.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sample_walk.h"

using namespace KVO;
using namespace sample_walk;

namespace {

constexpr int32_t kFrames = 10000;

// The process id keeps two runs at once from overwriting each other's file, while both benchmarks
// of one process get the same path.
std::string scenePath() { return "/tmp/tavro_bench_scene_" + std::to_string(getpid()) + ".scene"; }

// Prepares the scene on the first call only and keeps the outcome in done: 0 untried, 1 ready, -1
// failed. It also saves the file once, outside the timed loops, so the open benchmark has
// something to read even when a filter leaves the save benchmark out.
bool ready(benchmark::State& state) {
    static int done = 0;
    if (done == 0) {
        std::string error;
        done = prepare(kFrames, error) && retarget(kFrames) ? 1 : -1;
        // prepare fills error when it fails, so an empty text here means the retarget was what
        // failed.
        if (done < 0)
            error = error.empty() ? "Retarget failed" : error;
        CString e;
        if (done > 0 && !Host::SaveScene(CString::FromUtf8(scenePath()), e).Succeeded()) {
            error = "cannot save: " + e.GetAsciiString();
            done = -1;
        }
        if (done < 0)
            state.SkipWithError(error.c_str());
        return done > 0;
    }
    if (done < 0)
        state.SkipWithError("the scene could not be prepared");
    return done > 0;
}

// Decimal megabytes: 25,000,000 bytes give 25.0. A file that cannot be examined gives 0.
double megabytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

void BM_SaveScene10000Frames(benchmark::State& state) {
    if (!ready(state))
        return;
    const CString path = CString::FromUtf8(scenePath());
    for (auto _ : state) {
        CString e;
        if (!Host::SaveScene(path, e).Succeeded())
            return state.SkipWithError(e.GetAsciiString().c_str());
    }
    state.counters["MB"] = megabytes(scenePath());
}
BENCHMARK(BM_SaveScene10000Frames)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenScene10000Frames(benchmark::State& state) {
    if (!ready(state))
        return;
    const CString path = CString::FromUtf8(scenePath());
    for (auto _ : state) {
        CString e;
        if (!Host::OpenScene(path, e).Succeeded())
            return state.SkipWithError(e.GetAsciiString().c_str());
    }
    // The size has to be read before the file is removed, or the counter would show 0.
    state.counters["MB"] = megabytes(scenePath());
    std::remove(scenePath().c_str());
}
BENCHMARK(BM_OpenScene10000Frames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
