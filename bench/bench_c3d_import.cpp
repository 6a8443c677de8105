// Importing a generated C3D recording of 60 markers x 20,000 frames at
// 100 Hz into a 30 frames-per-second scene through "ImportC3DFile" (without
// a rig): read, measure, 60 cubes keyed linearly at 6,000 scene frames on
// three channels (1.08 million keys), the "c3dudb" blob and "c3ddef".
// Beside it the floor: C3DFile::read of the same file alone, the part no
// import can skip.
//
// Each iteration times one import and one read back to back, so that the
// ratio is taken under the same load. Counters: import ms, keys/s of the
// import, read ms, and import time / read time.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "kvo/host.h"
#include "mocap/binary_file_reader.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "retarget/retarget_commands.h"
#include "test_support/c3d_writer.h"

namespace {

constexpr int32_t kMarkers = 60;
constexpr int32_t kFrames = 20000;
constexpr double kSceneRate = 30.0;

std::string makeRecording() {
    c3dtest::C3DSpec spec;
    spec.isFloat = true;
    spec.frameRate = 100.0f;
    spec.numPoints = kMarkers;
    spec.numFrames = kFrames;
    for (int32_t i = 0; i < kMarkers; ++i)
        spec.labels.push_back("M" + std::to_string(i));
    spec.xyz.reserve(size_t(kMarkers) * kFrames * 3);
    for (int32_t f = 0; f < kFrames; ++f)
        for (int32_t i = 0; i < kMarkers; ++i) {
            const double t = f / 100.0;
            spec.xyz.insert(spec.xyz.end(),
                            {float(100 + 5 * i + 300 * std::sin(t + i)), float(900 + 10 * i + 40 * std::cos(2 * t)),
                             float(50 + 20 * i + 100 * std::sin(t * 0.5))});
        }
    const std::string path = "/tmp/tavro_bench_c3d_import.c3d";
    c3dtest::writeFile(path, c3dtest::writeC3D(spec));
    return path;
}

void setRate() {
    KVO::Application()
        .GetActiveProject()
        .GetProperty(L"Play Control")
        .PutParameterValue(L"Rate", KVO::CValue(kSceneRate));
}

void BM_ImportC3D(benchmark::State& state) {
    const std::string path = makeRecording();
    const KVO::CString file = KVO::CString::FromUtf8(path);
    KVO::Host::SetLogListener([](const KVO::Host::LogEntry&) {});
    using Clock = std::chrono::steady_clock;
    double importSeconds = 0, readSeconds = 0;
    int64_t keys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KVO::Host::NewScene();
        KVO::Host::ClearLog();
        setRate();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const bool ok = importC3DFile(file, kC3DUpY, false, KVO::CString());
        const auto t1 = Clock::now();
        C3DFile read;
        {
            BinaryFileReader reader(file);
            read.read(reader, kC3DUpY);
        }
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("import failed");
            break;
        }
        importSeconds += std::chrono::duration<double>(t1 - t0).count();
        readSeconds += std::chrono::duration<double>(t2 - t1).count();
        const int64_t n = static_cast<int64_t>(std::floor(kFrames * kSceneRate / 100.0 + 0.5));
        keys += n * kMarkers * 3;
        benchmark::DoNotOptimize(read.points());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["import_ms"] = importSeconds / iterations * 1e3;
    state.counters["read_ms"] = readSeconds / iterations * 1e3;
    state.counters["keys_per_s"] = keys / importSeconds;
    state.counters["import/read"] = importSeconds / readSeconds;
    KVO::Host::NewScene();
    KVO::Host::SetLogListener(nullptr);
    std::remove(path.c_str());
}
BENCHMARK(BM_ImportC3D)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
