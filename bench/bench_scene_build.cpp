// Building a scene: objects added with distinct names ("J0", "J1", ...) and
// with one name repeated (the host numbers them "J", "J1", ...), then an
// operator connected on each object; the hierarchy branches back to the
// model every tenth object, like limbs off a spine. The time per object is
// the counter "us_per_object": it should not grow with the scene.
//
// Tearing it down again, from the connected build: the whole scene replaced
// (a new scene), the model deleted with everything below it, every object
// deleted one by one (the deepest first, so each deletion takes one object
// and its operator), and every operator deleted one by one in the order they
// were made. Only the teardown is timed; "us_per_object" again.
//
// Each size is built once untimed first, and the heap keeps what it frees:
// every timed build then reuses memory already touched, whatever its size,
// instead of the largest alone paying the kernel for fresh pages.
#include <benchmark/benchmark.h>
#include <functional>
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
enum Teardown { kNewScene, kDeleteModel, kDeleteEachObject, kDeleteEachOperator };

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

// What a build made, for the teardowns: the model, the objects and their
// operators in the order they were made.
struct Built {
    X3DObject model;
    std::vector<X3DObject> objects;
    std::vector<CustomOperator> ops;
};

// One build; returns its seconds (the empty scene made beforehand is not
// timed).
double build(int64_t count, Kind kind, Built* keep = nullptr) {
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
            if (keep)
                keep->ops.push_back(op);
        }
        if (keep)
            keep->objects.push_back(j);
        parent = (i % 10 == 9) ? model : j;
    }
    if (keep)
        keep->model = model;
    // The first evaluation after the build, which sets up what the
    // connections need.
    if (last.IsValid())
        benchmark::DoNotOptimize(last.GetTransform());
    const double seconds = cpuSeconds() - t0;
    g_faults += pageFaults() - f0;
    return seconds;
}

// Runs one timed step (a build or a teardown of count objects, returning
// its seconds) once untimed, so that the heap grows to this size once, and
// then as often as the benchmark asks.
void measure(benchmark::State& state, const std::function<double(int64_t)>& step) {
    Host::RegisterNativeOperator(L"BenchBuildNop", {nullptr, Nop, nullptr});
    const int64_t count = state.range(0);
    benchmark::DoNotOptimize(kHeapKept);
    step(count);
    g_faults = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double s = step(count);
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["us_per_object"] = 1e6 * seconds / static_cast<double>(state.iterations() * count);
    state.counters["faults_per_object"] = g_faults / static_cast<double>(state.iterations() * count);
    Host::NewScene();
}

void run(benchmark::State& state, Kind kind) {
    measure(state, [kind](int64_t count) { return build(count, kind); });
}

void deleteObj(const CRef& ref) {
    CValue out;
    Application().ExecuteCommand(L"DeleteObj", CValueArray{CValue(ref)}, out);
}

// One teardown of a connected build of count objects; returns its seconds
// (the build is not timed).
double teardown(int64_t count, Teardown how) {
    Built b;
    build(count, kConnected, &b);
    const double f0 = pageFaults();
    const double t0 = cpuSeconds();
    switch (how) {
        case kNewScene:
            Host::NewScene();
            break;
        case kDeleteModel:
            deleteObj(b.model);
            break;
        case kDeleteEachObject:
            // Chains of ten below the model: the tenth of every chain, then
            // the ninth, ... so that each goes alone.
            for (int64_t depth = 9; depth >= 0; --depth)
                for (int64_t i = depth; i < count; i += 10)
                    deleteObj(b.objects[static_cast<size_t>(i)]);
            break;
        case kDeleteEachOperator:
            for (const CustomOperator& op : b.ops)
                deleteObj(op);
            break;
    }
    const double seconds = cpuSeconds() - t0;
    g_faults += pageFaults() - f0;
    b = Built();
    Host::NewScene();
    return seconds;
}

void runTeardown(benchmark::State& state, Teardown how) {
    measure(state, [how](int64_t count) { return teardown(count, how); });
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

void BM_TeardownNewScene(benchmark::State& state) { runTeardown(state, kNewScene); }
void BM_TeardownDeleteModel(benchmark::State& state) { runTeardown(state, kDeleteModel); }
void BM_TeardownDeleteEachObject(benchmark::State& state) { runTeardown(state, kDeleteEachObject); }
void BM_TeardownDeleteEachOperator(benchmark::State& state) { runTeardown(state, kDeleteEachOperator); }
SIZES(BM_TeardownNewScene);
SIZES(BM_TeardownDeleteModel);
SIZES(BM_TeardownDeleteEachObject);
SIZES(BM_TeardownDeleteEachOperator);

}  // namespace

BENCHMARK_MAIN();
