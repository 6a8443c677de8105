// Reading the CMU take 01_03.bvh (4,511 frames, 31 joints) into a
// MocapSkeleton, beside, in the same run:
//   - Assimp's BVH importer reading the same file, every position and
//     rotation key of its animation touched (the peer doing the same job);
//   - the floor: the file's bytes read into memory and every number in them
//     converted with std::from_chars (what any reader must at least do).
// Each reports MB/s and frames/s, and the peak heap bytes of one read
// ("peak_MB", counted by the replaced operator new). The last lines give the
// ratios: the goal is at least 3x Assimp's throughput and within 1.5x of the
// floor's time.
#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "mocap/bvh_reader.h"
#include "model/mocap_skeleton.h"

#ifdef TAVRO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

// ---------------------------------------------------------------- heap count
// Every operator new of the program goes through malloc and is counted, so
// the peak a read needs can be reported. (GCC cannot see that the replaced
// new and delete pair malloc with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
size_t g_liveBytes = 0;
size_t g_peakBytes = 0;
}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_liveBytes += malloc_usable_size(p);
    if (g_liveBytes > g_peakBytes)
        g_peakBytes = g_liveBytes;
    return p;
}
void operator delete(void* p) noexcept {
    if (!p)
        return;
    g_liveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

const char* const kFile = "/usr/share/assimp/models/BVH/01_03.bvh";
constexpr double kFrames = 4511;

int64_t fileBytes() {
    std::FILE* f = std::fopen(kFile, "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// Runs one read outside the timing and reports the heap it needed at most.
template <class Read>
void reportPeak(benchmark::State& state, Read read) {
    const size_t base = g_liveBytes;
    g_peakBytes = base;
    read();
    state.counters["peak_MB"] = static_cast<double>(g_peakBytes - base) / (1024.0 * 1024.0);
}

void setRates(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * fileBytes());
    state.counters["frames/s"] =
        benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

bool readOurs() {
    auto skeleton = loadBvhMotion(KVO::CString::FromUtf8(kFile));
    benchmark::DoNotOptimize(skeleton.get());
    return skeleton && skeleton->count == 31 && skeleton->joints[0].frameCount == 4511;
}

void BM_BvhReader(benchmark::State& state) {
    if (!readOurs()) {
        state.SkipWithError("cannot read 01_03.bvh (scripts/setup.sh installs assimp-testmodels)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readOurs());
    setRates(state);
    reportPeak(state, readOurs);
}
BENCHMARK(BM_BvhReader)->Unit(benchmark::kMillisecond);

#ifdef TAVRO_HAVE_ASSIMP
double readAssimp() {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(kFile, 0);
    if (!scene || scene->mNumAnimations == 0)
        return -1;
    double sum = 0;
    for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
        const aiAnimation* anim = scene->mAnimations[a];
        for (unsigned c = 0; c < anim->mNumChannels; ++c) {
            const aiNodeAnim* ch = anim->mChannels[c];
            for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) {
                const aiVector3D& v = ch->mPositionKeys[k].mValue;
                sum += v.x + v.y + v.z;
            }
            for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) {
                const aiQuaternion& q = ch->mRotationKeys[k].mValue;
                sum += q.w + q.x + q.y + q.z;
            }
        }
    }
    return sum;
}

void BM_AssimpImporter(benchmark::State& state) {
    if (readAssimp() == -1) {
        state.SkipWithError("Assimp cannot read 01_03.bvh");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readAssimp());
    setRates(state);
    reportPeak(state, readAssimp);
}
BENCHMARK(BM_AssimpImporter)->Unit(benchmark::kMillisecond);
#endif

// The file into memory, then every white-space-delimited word that starts
// like a number through std::from_chars.
double readFloor() {
    std::FILE* f = std::fopen(kFile, "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::rewind(f);
    std::string text(static_cast<size_t>(n), '\0');
    const size_t got = std::fread(&text[0], 1, text.size(), f);
    std::fclose(f);
    const char* p = text.data();
    const char* end = p + got;
    double sum = 0;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        const char* word = p;
        while (p < end && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        float v;
        if (word < p && std::from_chars(word, p, v).ec == std::errc())
            sum += v;
    }
    return sum;
}

void BM_FloorFromChars(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(readFloor());
    setRates(state);
    reportPeak(state, readFloor);
}
BENCHMARK(BM_FloorFromChars)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's time per read for the
// ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            // Single runs, or the median of repetitions when there are some.
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                seconds[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& s = reporter.seconds;
    auto ratio = [&s](const char* a, const char* b) {
        return s.count(a) && s.count(b) && s.at(b) > 0 ? s.at(a) / s.at(b) : 0.0;
    };
    if (ratio("BM_AssimpImporter", "BM_BvhReader") > 0)
        std::printf("BVH reader throughput: %.2fx Assimp's (goal: at least 3x)\n",
                    ratio("BM_AssimpImporter", "BM_BvhReader"));
    if (ratio("BM_BvhReader", "BM_FloorFromChars") > 0)
        std::printf("BVH reader time: %.2fx the from_chars floor (goal: at most 1.5x)\n",
                    ratio("BM_BvhReader", "BM_FloorFromChars"));
    benchmark::Shutdown();
    return 0;
}
