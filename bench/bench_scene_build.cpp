// Building a scene: objects added with distinct names ("J0", "J1", ...) and
// with one name repeated (the host numbers them "J", "J1", ...), then an
// operator connected on each object; the hierarchy branches back to the
// model every tenth object, like limbs off a spine. The time per object is
// the counter "us_per_object": it should not grow with the scene.
//
// Each size is built once untimed first, and the heap keeps what it frees:
// every timed build then reuses memory already touched, whatever its size,
// instead of the largest alone paying the kernel for fresh pages.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"

using namespace KVO;

namespace {

CStatus Nop(CRef&) { return CStatus::OK; }

const int kHeapKept = mallopt(M_TRIM_THRESHOLD, 1 << 30);

enum Kind { kDistinct, kRepeated, kConnected };

// Processor time of this process: the machine is shared, and time spent
// waiting for it is not the build's.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Page faults of this process so far: memory the build takes that the heap
// had not touched before.
double pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

double g_faults = 0;  // page faults of the timed builds

// One build; returns its seconds (the empty scene made beforehand is not
// timed).
double build(int64_t count, Kind kind) {
    Host::NewScene();
    const double f0 = pageFaults();
    const double t0 = cpuSeconds();
    X3DObject model = Application().GetActiveSceneRoot().AddModel(L"Rig");
    X3DObject parent = model;
    KinematicState last;
    for (int64_t i = 0; i < count; ++i) {
        X3DObject j = parent.AddNull(kind == kDistinct ? CString(L"J" + std::to_wstring(i)) : CString(L"J"));
        if (kind == kConnected) {
            CustomOperator op(Factory().CreateObject(L"BenchBuildNop"));
            op.AddOutputPort(j.GetKinematics().GetGlobal());
            op.AddInputPort(j.GetKinematics().GetLocal());
            op.Connect();
            last = j.GetKinematics().GetGlobal();
        }
        parent = (i % 10 == 9) ? model : j;
    }
    // The first evaluation after the build, which sets up what the
    // connections need.
    if (last.IsValid())
        benchmark::DoNotOptimize(last.GetTransform());
    const double seconds = cpuSeconds() - t0;
    g_faults += pageFaults() - f0;
    return seconds;
}

void run(benchmark::State& state, Kind kind) {
    Host::RegisterNativeOperator(L"BenchBuildNop", {nullptr, Nop, nullptr});
    const int64_t count = state.range(0);
    benchmark::DoNotOptimize(kHeapKept);
    build(count, kind);  // untimed: the heap grows to this size once
    g_faults = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double s = build(count, kind);
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["us_per_object"] = 1e6 * seconds / static_cast<double>(state.iterations() * count);
    state.counters["faults_per_object"] = g_faults / static_cast<double>(state.iterations() * count);
    Host::NewScene();
}

void BM_BuildDistinctNames(benchmark::State& state) { run(state, kDistinct); }
void BM_BuildRepeatedNames(benchmark::State& state) { run(state, kRepeated); }
void BM_BuildAndConnect(benchmark::State& state) { run(state, kConnected); }

// Enough builds at each size that a busy machine's moments average out (a
// build of 1,000 objects takes a few milliseconds).
#define SIZES(b)                                                                             \
    BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(1000)->Iterations(30); \
    BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(10000)->Iterations(5); \
    BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(100000)->Iterations(3)
SIZES(BM_BuildDistinctNames);
SIZES(BM_BuildRepeatedNames);
SIZES(BM_BuildAndConnect);

}  // namespace

BENCHMARK_MAIN();
