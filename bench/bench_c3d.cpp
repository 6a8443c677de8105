// Reading a C3D recording of 60 markers x 20,000 frames through C3DFile::read
// (integer and float points, with and without 16 analog channels at 10
// samples per frame), beside the floor: the same bytes already in memory,
// every marker value converted to a double at offsets known in advance,
// with no parsing of structure, no leading-frame test, no gap filling and no
// up-direction turn. Files read with Y up are not turned; Z up turns every
// position.
//
// Each iteration times one read and one floor pass back to back, so that
// the ratio is taken under the same load. Counters: MB/s and marker
// samples/s of the read and of the floor, and read time / floor time.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "mocap/binary_file_reader.h"
#include "mocap/c3d_file.h"
#include "test_support/c3d_writer.h"

namespace {

constexpr int32_t kMarkers = 60;
constexpr int32_t kFrames = 20000;
constexpr int32_t kAnalogChannels = 16;
constexpr int32_t kAnalogPerFrame = 10;

struct Recording {
    std::string path;
    std::vector<uint8_t> bytes;
    size_t dataStart = 0;
    size_t frameBytes = 0;
    float scale = 0;
};

// A walk-like cloud: every marker present, moving smoothly.
Recording makeRecording(bool isFloat, bool analog) {
    c3dtest::C3DSpec spec;
    spec.isFloat = isFloat;
    spec.scale = 0.1f;
    spec.numPoints = kMarkers;
    spec.numFrames = kFrames;
    spec.analogChannels = analog ? kAnalogChannels : 0;
    spec.analogPerFrame = analog ? kAnalogPerFrame : 0;
    spec.xyz.reserve(size_t(kMarkers) * kFrames * 3);
    for (int32_t f = 0; f < kFrames; ++f)
        for (int32_t i = 0; i < kMarkers; ++i) {
            const double t = f / 100.0;
            const float x = float(100 + 5 * i + 300 * std::sin(t + i));
            const float y = float(50 + 20 * i + 40 * std::cos(2 * t));
            const float z = float(900 + 10 * i + 100 * std::sin(t * 0.5));
            if (isFloat)
                spec.xyz.insert(spec.xyz.end(), {x, y, z});
            else
                spec.xyz.insert(spec.xyz.end(),
                                {std::round(x / spec.scale), std::round(y / spec.scale), std::round(z / spec.scale)});
        }
    Recording r;
    r.bytes = c3dtest::writeC3D(spec);
    r.path = "/tmp/tavro_bench_c3d_" + std::string(isFloat ? "float" : "int") + (analog ? "_analog" : "") + ".c3d";
    c3dtest::writeFile(r.path, r.bytes);
    const size_t value = isFloat ? 4 : 2;
    r.dataStart = size_t(r.bytes[16] | (r.bytes[17] << 8)) * 512 - 512;
    r.frameBytes = size_t(kMarkers) * 4 * value + size_t(spec.analogChannels * spec.analogPerFrame) * value;
    r.scale = spec.scale;
    return r;
}

// The floor: convert every marker value of every frame from memory.
C3DPointArray floorPass(const Recording& r, bool isFloat) {
    const size_t count = size_t(kMarkers) * kFrames;
    C3DPointArray out = allocatePoints(count);
    const uint8_t* data = r.bytes.data() + r.dataStart;
    for (size_t f = 0; f < size_t(kFrames); ++f) {
        const uint8_t* record = data + f * r.frameBytes;
        KVO::MATH::CVector3* frame = out.get() + f * kMarkers;
        for (size_t i = 0; i < size_t(kMarkers); ++i) {
            if (isFloat) {
                const uint8_t* p = record + 16 * i;
                new (frame + i)
                    KVO::MATH::CVector3(decodeC3DFloat(p, kC3DProcIntel), decodeC3DFloat(p + 4, kC3DProcIntel),
                                        decodeC3DFloat(p + 8, kC3DProcIntel));
            } else {
                const uint8_t* p = record + 8 * i;
                new (frame + i) KVO::MATH::CVector3(float(int16_t(decodeC3DWord(p, kC3DProcIntel))) * r.scale,
                                                    float(int16_t(decodeC3DWord(p + 2, kC3DProcIntel))) * r.scale,
                                                    float(int16_t(decodeC3DWord(p + 4, kC3DProcIntel))) * r.scale);
            }
        }
    }
    return out;
}

void BM_ReadC3D(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    const bool analog = state.range(1) != 0;
    const int32_t up = static_cast<int32_t>(state.range(2));
    const Recording recording = makeRecording(isFloat, analog);
    double readSeconds = 0, floorSeconds = 0;
    double check = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        {
            BinaryFileReader reader(KVO::CString(std::wstring(recording.path.begin(), recording.path.end())));
            C3DFile file;
            if (!file.read(reader, up)) {
                state.SkipWithError("read failed");
                break;
            }
            check += file.getPoint(7, kFrames - 1).GetX();
        }
        auto middle = std::chrono::steady_clock::now();
        {
            auto out = floorPass(recording, isFloat);
            check += out[size_t(kFrames - 1) * kMarkers + 7].GetX();
        }
        auto end = std::chrono::steady_clock::now();
        const double read = std::chrono::duration<double>(middle - begin).count();
        readSeconds += read;
        floorSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(read);
        KVO::Host::ClearLog();
    }
    benchmark::DoNotOptimize(check);
    const double n = double(state.iterations());
    const double megabytes = double(recording.bytes.size()) / 1e6;
    const double samples = double(kMarkers) * kFrames;
    state.counters["read_MB/s"] = megabytes * n / readSeconds;
    state.counters["read_samples/s"] = samples * n / readSeconds;
    state.counters["floor_MB/s"] = megabytes * n / floorSeconds;
    state.counters["floor_samples/s"] = samples * n / floorSeconds;
    state.counters["read/floor"] = readSeconds / floorSeconds;
    state.SetLabel(std::string(isFloat ? "float" : "integer") + (analog ? ", 16 analog x 10" : ", no analog") +
                   (up == kC3DUpZ ? ", Z up (turned)" : ", Y up"));
    std::remove(recording.path.c_str());
}

BENCHMARK(BM_ReadC3D)
    ->ArgsProduct({{0, 1}, {0, 1}, {kC3DUpY, kC3DUpZ}})
    ->ArgNames({"float", "analog", "up"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
