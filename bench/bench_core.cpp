// Core library throughput: the text tokenizer on a large file of numbers and
// the function-curve fitting of a long channel.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fcurve_fit.h"
#include "core/text_token_reader.h"
#include "kvo/host.h"

namespace {

// About 10 MB of blank-separated numbers in lines of six, with a comment now
// and then, written once.
const std::string& numbersFile() {
    // The static local is set on the first call, so that call writes the file and later ones
    // return the path alone. The reader benchmark makes its first call before its timed loop,
    // which keeps the writing out of the measurement.
    static const std::string path = [] {
        const std::string p = "/tmp/bench_core_numbers.txt";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        long written = 0;
        char line[256];
        for (long i = 0; written < 10L * 1024 * 1024; ++i) {
            const int len = (i % 1000 == 0) ? std::snprintf(line, sizeof line, "# block %ld\n", i)
                                            : std::snprintf(line, sizeof line, "%.17g %.9g %ld %.6f -%.3e %g\n",
                                                            std::sin(i * 0.001), i * 0.25, i,
                                                            std::cos(i * 0.01) * 100.0, i * 1.5, i / 7.0);
            std::fwrite(line, 1, static_cast<size_t>(len), f);
            written += len;
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_TextTokenReaderNumbers(benchmark::State& state) {
    const KVO::CString path = KVO::CString::FromUtf8(numbersFile());
    int64_t bytes = 0;
    for (auto _ : state) {
        // A new reader for each pass puts the opening of the file inside the timing.
        TextTokenReader reader(path);
        double sum = 0.0;
        while (true) {
            double d;
            reader.readDouble(d);
            // The end is tested between the read and the sum: d has no initial value, and what the
            // read that meets the end leaves in it must not be added.
            if (reader.atEnd())
                break;
            sum += d;
        }
        benchmark::DoNotOptimize(sum);
        std::FILE* f = std::fopen(numbersFile().c_str(), "rb");
        // SetBytesProcessed takes the total over all iterations, so the size is added once per
        // pass.
        bytes += getFileSize(f);
        std::fclose(f);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TextTokenReaderNumbers)->Unit(benchmark::kMillisecond);

// A 10,000-frame channel keyed every 10 frames.
struct Channel {
    std::vector<double> values;
    std::vector<double> keyTimes;
    Channel() {
        const int n = 10000;
        values.resize(n);
        // Two sine waves plus a block that switches on for the second half of every 400 frames.
        // The jumps grow with i: 4.0 at frame 200, 196 at frame 9800.
        for (int i = 0; i < n; ++i)
            values[i] = 30.0 * std::sin(i * 0.013) + 5.0 * std::sin(i * 0.11) + (i % 400 < 200 ? 0.0 : 0.02 * i);
        for (int t = 0; t < n; t += 10)
            keyTimes.push_back(t);
        // The loop stops at 9990; this key at 9999 covers the last nine frames and makes 1,001
        // keys.
        keyTimes.push_back(n - 1);
    }
};

void BM_FitFCurveSegments(benchmark::State& state) {
    const Channel c;
    for (auto _ : state) {
        auto segs = planFCurveSegments(c.values.data(), static_cast<int32_t>(c.values.size()), 1, c.keyTimes.data(),
                                       static_cast<int32_t>(c.keyTimes.size()));
        benchmark::DoNotOptimize(segs.data());
    }
}
BENCHMARK(BM_FitFCurveSegments)->Unit(benchmark::kMillisecond);

// The whole fit, keys and tangents written into a host function curve.
void BM_FitFCurveKeys(benchmark::State& state) {
    const Channel c;
    KVO::Host::NewScene();
    KVO::Parameter posx =
        KVO::Application().GetActiveSceneRoot().AddNull(L"fit").GetKinematics().GetLocal().GetParameter(L"posx");
    // The key times are copied into the host's array type before the loop, so only the curve's
    // creation and its fit are timed.
    KVO::CDoubleArray keyTimes;
    for (double t : c.keyTimes)
        keyTimes.Add(t);
    for (auto _ : state) {
        KVO::FCurve curve = posx.AddFCurve(KVO::kvStandardFCurve);
        fitFCurveKeys(c.values.data(), static_cast<int32_t>(c.values.size()), 1, keyTimes, curve);
        benchmark::DoNotOptimize(curve.GetNumKeys());
    }
}
BENCHMARK(BM_FitFCurveKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
