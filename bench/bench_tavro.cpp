// Normalized-motion files of the sample walk made 10,000 frames long, through
// the plug-in as the host loads it: "SaveTavroFile" from "Walker" (the
// counters give the file's size in bytes per frame and per structure node),
// "LoadTavroFile" onto "Hero" (read, transfer and live set-up), and the
// reader alone against its floor: the same bytes parsed into a DOM tree by
// Xerces-C with nothing read out of it. Both halves of the ratio are timed
// in the same iterations, alternately, so the machine's load falls on both.
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "model/model_map.h"
#include "sample_walk.h"

using namespace KVO;
using namespace sample_walk;

namespace {

constexpr int32_t kFrames = 10000;

std::string filePath() { return "/tmp/bench_tavro_" + std::to_string(getpid()) + ".tavro"; }

bool prepared(benchmark::State& state) {
    static int ready = 0;
    if (ready == 0) {
        std::string error;
        ready = prepare(kFrames, error) ? 1 : -1;
        if (ready < 0)
            state.SkipWithError(error.c_str());
    }
    return ready > 0;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The file of the walk, saved once.
bool saved(benchmark::State& state) {
    static int done = 0;
    if (done == 0)
        done = static_cast<bool>(run(L"SaveTavroFile", args({CValue(L"Walker"), CValue(CString::FromUtf8(filePath())),
                                                             CValue(1), CValue(kFrames)})))
                   ? 1
                   : -1;
    if (done < 0)
        state.SkipWithError("SaveTavroFile failed");
    return done > 0;
}

int32_t nodeCount(const std::string& bytes) {
    const size_t at = bytes.find("<numNodes>");
    return at == std::string::npos ? 0 : std::stoi(bytes.substr(at + 10));
}

void BM_SaveTavro(benchmark::State& state) {
    if (!prepared(state))
        return;
    const CString file = CString::FromUtf8(filePath());
    for (auto _ : state)
        if (!static_cast<bool>(
                run(L"SaveTavroFile", args({CValue(L"Walker"), CValue(file), CValue(1), CValue(kFrames)}))))
            return state.SkipWithError("SaveTavroFile failed");
    const std::string bytes = readBytes(filePath());
    const int32_t nodes = nodeCount(bytes);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.counters["bytes_per_frame_per_node"] = nodes > 0 ? static_cast<double>(bytes.size()) / kFrames / nodes : 0;
}
BENCHMARK(BM_SaveTavro)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadTavro(benchmark::State& state) {
    if (!prepared(state) || !saved(state))
        return;
    const CString file = CString::FromUtf8(filePath());
    for (auto _ : state)
        if (!static_cast<bool>(run(L"LoadTavroFile", args({CValue(L"Hero"), CValue(file), CValue(1)}))))
            return state.SkipWithError("LoadTavroFile failed");
}
BENCHMARK(BM_LoadTavro)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reader (loadNormMotionXml: parse, checks, pose table, key records)
// against Xerces parsing the same bytes into a DOM tree.
void BM_ReadAgainstXmlFloor(benchmark::State& state) {
    if (!prepared(state) || !saved(state))
        return;
    const CString file = CString::FromUtf8(filePath());
    double reader = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        {
            std::unique_ptr<ModelStructure> structure;
            ModelMap map;
            const bool ok = map.loadNormMotionXml(file);
            structure.reset(map.structure);
            if (!ok)
                return state.SkipWithError("the reader refused the file");
        }
        reader += seconds(t0);

        t0 = std::chrono::steady_clock::now();
        {
            const std::string bytes = readBytes(filePath());
            xercesc::XMLPlatformUtils::Initialize();
            {
                xercesc::XercesDOMParser parser;
                xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "tavro",
                                                  false);
                parser.parse(source);
                if (!parser.getDocument() || parser.getErrorCount() != 0)
                    return state.SkipWithError("Xerces refused the file");
            }
            xercesc::XMLPlatformUtils::Terminate();
        }
        floor += seconds(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reader_ms"] = 1e3 * reader / n;
    state.counters["xml_floor_ms"] = 1e3 * floor / n;
    state.counters["reader_over_floor"] = floor > 0 ? reader / floor : 0;
}
BENCHMARK(BM_ReadAgainstXmlFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
