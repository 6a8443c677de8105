// "PlotRetargetMotion" on the sample retarget made 1,000 frames long (the
// walk of "Walker" onto "Hero", live): a plot at every frame and a reduced
// plot (all three switches, interval size 5), in ms per 1,000 frames, each
// beside the floor it cannot go below: scrubbing the same 1,000 frames of
// the live result once (a frame set, the target evaluated).
//
// BM_ReducedKeysTable then prints, per rig object kind and channel kind, the
// keys that reduced plot (and one with peaks, valleys and inflections alone)
// keeps and the true maximum error of its curves
// against the live samples at every frame, beside a plain bounded-error
// reducer on the same samples (Douglas-Peucker with linear keys) run at the
// same maximum error, channel by channel.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/scene_utilities.h"
#include "sample_walk.h"

using namespace KVO;
using namespace sample_walk;

namespace {

constexpr int32_t kFrames = 1000;
const wchar_t* const kChannels[6] = {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"};

std::string scenePath() { return "/tmp/tavro_bench_plot_" + std::to_string(getpid()) + ".scene"; }

// The live retarget of 1,000 frames saved once per process; every run
// starts from that file.
bool ready(benchmark::State& state) {
    static int done = 0;
    if (done == 0) {
        std::string error;
        done = prepare(kFrames, error) && retarget(kFrames) ? 1 : -1;
        CString e;
        if (done > 0 && !Host::SaveScene(CString::FromUtf8(scenePath()), e).Succeeded()) {
            error = "cannot save: " + e.GetAsciiString();
            done = -1;
        }
        if (done < 0)
            state.SkipWithError((error.empty() ? std::string("Retarget failed") : error).c_str());
        return done > 0;
    }
    if (done < 0)
        state.SkipWithError("the scene could not be prepared");
    return done > 0;
}

Model hero() {
    return Model(Application().GetActiveSceneRoot().FindChild(L"Hero", L"", CStringArray(), false).GetRef());
}

bool reopen() {
    CString e;
    return Host::OpenScene(CString::FromUtf8(scenePath()), e).Succeeded();
}

// The floor: each frame set and the target evaluated once.
double scrubSeconds() {
    const Model model = hero();
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t f = 1; f <= kFrames; ++f) {
        Host::SetFrame(f);
        refreshModel(model);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void plot(bool preserve, bool inflection, bool interval, int32_t step) {
    run(L"PlotRetargetMotion", args({CValue(L"Hero"), CValue(preserve), CValue(inflection), CValue(interval),
                                     CValue(step), CValue(1), CValue(kFrames + 1)}));
}

void plotBeside(benchmark::State& state, bool preserve, bool inflection, bool interval, int32_t step) {
    if (!ready(state))
        return;
    double floor = 0.0, plotted = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reopen();
        floor += scrubSeconds();
        reopen();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        plot(preserve, inflection, interval, step);
        plotted += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Property page;
    if (findPropertyByName(hero(), L"RetargetAdjustPPG", page))
        return state.SkipWithError("the plot left the live set-up");
    state.counters["ms_per_1000_frames"] = 1000.0 * plotted / static_cast<double>(state.iterations());
    state.counters["floor_ms_per_1000_frames"] = 1000.0 * floor / static_cast<double>(state.iterations());
    state.counters["x_floor"] = floor > 0 ? plotted / floor : 0.0;
}

void BM_PlotEveryFrame1000(benchmark::State& state) { plotBeside(state, false, false, false, 1); }
BENCHMARK(BM_PlotEveryFrame1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlotReduced1000(benchmark::State& state) { plotBeside(state, true, true, true, 5); }
BENCHMARK(BM_PlotReduced1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------ keys and errors

// Douglas-Peucker on (i, values[i]) with linear segments: the fewest keys
// it finds so that no sample is off its segment by more than epsilon.
int32_t douglasPeuckerKeys(const std::vector<double>& values, double epsilon) {
    const int32_t n = static_cast<int32_t>(values.size());
    if (n <= 2)
        return n;
    std::vector<char> keep(static_cast<size_t>(n), 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<int32_t, int32_t>> stack = {{0, n - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        double worst = -1.0;
        int32_t at = -1;
        for (int32_t i = a + 1; i < b; ++i) {
            const double line = values[a] + (values[b] - values[a]) * (i - a) / static_cast<double>(b - a);
            const double d = std::fabs(values[i] - line);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        if (at >= 0 && worst > epsilon) {
            keep[static_cast<size_t>(at)] = 1;
            stack.push_back({a, at});
            stack.push_back({at, b});
        }
    }
    return static_cast<int32_t>(std::count(keep.begin(), keep.end(), 1));
}

double wrapDegrees(double d) {
    d = std::fmod(d, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

// The kind of rig object, by the structure node it is tagged to.
std::string objectKind(const X3DObject& object) {
    Property tag;
    if (!findPropertyByName(object, L"NVTTag", tag))
        return "untagged joints";
    const std::wstring name = CString(tag.GetParameterValue(L"tagname")).Wide();
    if (name == L"Hips")
        return "hips";
    if (name == L"Spine" || name == L"Chest" || name == L"Neck" || name == L"Head")
        return "spine, neck and head";
    if (name.find(L"Hand") != std::wstring::npos || name.find(L"Foot") != std::wstring::npos ||
        name.find(L"Toe") != std::wstring::npos)
        return "hands and feet";
    return "shoulders and limbs";
}

struct KindFigures {
    int32_t channels = 0;
    int64_t keys = 0;
    int64_t dpKeys = 0;
    double maxError = 0.0;
};

void BM_ReducedKeysTable(benchmark::State& state) {
    if (!ready(state))
        return;
    for (auto _ : state) {
        reopen();
        CStringArray families;
        families.Add(kv3DObjectFamily);
        const CRefArray found = hero().FindChildren(L"", L"", families, true);
        std::vector<X3DObject> objects;
        for (int32_t i = 1; i < found.GetCount(); ++i)
            objects.push_back(X3DObject(found[i]));
        // The live local channels of every object at every frame.
        std::vector<std::vector<double>> live(objects.size() * 6, std::vector<double>(kFrames));
        for (int32_t f = 0; f < kFrames; ++f) {
            Host::SetFrame(f + 1);
            refreshModel(hero());
            for (size_t o = 0; o < objects.size(); ++o) {
                const MATH::CTransformation local = objects[o].GetKinematics().GetLocal().GetTransform();
                const MATH::CVector3 t = local.GetTranslation();
                const MATH::CVector3 r = local.GetRotationXYZAngles();
                const double v[6] = {t.GetX(),
                                     t.GetY(),
                                     t.GetZ(),
                                     r.GetX() * 180.0 / M_PI,
                                     r.GetY() * 180.0 / M_PI,
                                     r.GetZ() * 180.0 / M_PI};
                for (int c = 0; c < 6; ++c)
                    live[o * 6 + static_cast<size_t>(c)][static_cast<size_t>(f)] = v[c];
            }
        }
        const bool all = state.range(0) == 0;
        plot(all, true, all, 5);

        std::map<std::string, KindFigures> kinds;
        for (size_t o = 0; o < objects.size(); ++o) {
            for (int c = 0; c < 6; ++c) {
                const Parameter p = objects[o].GetKinematics().GetLocal().GetParameter(kChannels[c]);
                const FCurve curve(p.GetSource());
                if (!curve.IsValid())
                    continue;
                std::vector<double>& samples = live[o * 6 + static_cast<size_t>(c)];
                double worst = 0.0;
                for (int32_t f = 0; f < kFrames; ++f) {
                    double d = curve.EvalAt(f + 1) - samples[static_cast<size_t>(f)];
                    if (c >= 3)
                        d = wrapDegrees(d);
                    worst = std::max(worst, std::fabs(d));
                }
                if (c >= 3)  // the reducer works on the continuous angle
                    for (size_t f = 1; f < samples.size(); ++f)
                        samples[f] = samples[f - 1] + wrapDegrees(samples[f] - samples[f - 1]);
                KindFigures& k = kinds[objectKind(objects[o]) + (c < 3 ? ", positions (cm)" : ", rotations (deg)")];
                ++k.channels;
                k.keys += curve.GetNumKeys();
                k.dpKeys += douglasPeuckerKeys(samples, std::max(worst, 1e-9));
                k.maxError = std::max(k.maxError, worst);
            }
        }
        std::printf(
            "\nReduced plot of %d frames (%s) against Douglas-Peucker at the same maximum error, per "
            "channel:\n",
            kFrames, all ? "Preserve, Inflection, Interval 5" : "Inflection alone");
        std::printf(
            "| rig object kind, channels | channels | keys kept (share) | true max error | Douglas-Peucker "
            "keys (share) |\n|---|---|---|---|---|\n");
        for (const auto& [name, k] : kinds) {
            const double frames = static_cast<double>(k.channels) * kFrames;
            std::printf("| %s | %d | %lld (%.1f%%) | %.4g | %lld (%.1f%%) |\n", name.c_str(), k.channels,
                        static_cast<long long>(k.keys), 100.0 * k.keys / frames, k.maxError,
                        static_cast<long long>(k.dpKeys), 100.0 * k.dpKeys / frames);
        }
        std::fflush(stdout);
    }
}
// Argument 0: the reduced plot timed above (all three switches); 1: peaks,
// valleys and inflections alone.
BENCHMARK(BM_ReducedKeysTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
