// The fit of the generated rig to C3D markers, per scene frame: the table
// from the pose-map constraints (syncRigToC3DData), then the swing, twist,
// limits, keys, map and glue (solveC3DFitFrames), on the shared Sample01
// recording (26 markers, 403 frames at 50 Hz, 242 scene frames at 30 fps)
// and on a generated recording of 60 markers x 20,000 frames (Sample01's
// markers walked forward frame after frame, plus 34 markers riding 30 mm
// beside them; the rig keeps Sample01's constraints).
//
// Beside it the floor: only the unavoidable part, every rig node's marker
// triangle built and its offset carried out of it at every frame. Each
// iteration times one fit and one floor pass back to back; counters: time
// per frame of each and fit / floor.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "mocap/c3d_pose_map.h"
#include "mocap/c3d_rig_fit.h"
#include "mocap/reference_rig.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_commands.h"

using namespace KVO;
using namespace KVO::MATH;

extern "C" {
CStatus TagPPG_Define(CRef&);
}

namespace {

constexpr int32_t kMarkers = 60;
constexpr int32_t kFrames = 20000;

CVector3 mean(std::initializer_list<CVector3> points) {
    CVector3 s;
    for (const CVector3& p : points)
        s.AddInPlace(p);
    s.ScaleInPlace(1.0 / double(points.size()));
    return s;
}

struct Setup {
    Model rig;
    std::unique_ptr<C3DFile> sample;
    std::unique_ptr<C3DFile> generated;
    double increment = 1;
    C3DPoseMap poseMap;
    std::unique_ptr<ModelStructure> structure;
    bool ok = false;
};

Setup& setup() {
    static Setup s;
    static bool done = false;
    if (done)
        return s;
    done = true;
    Host::ResetSession();
    Host::SetInstallationPath(3, CString::FromUtf8(TAVRO_SOURCE_DIR "/data"));
    resetDataRoots();
    Host::RegisterNativeProperty(L"TagPPG", {TagPPG_Define, nullptr, nullptr, nullptr});
    bool imported = false;
    for (const char* dir : {"/../shared/testdata/c3d/", "/../../shared/testdata/c3d/"})
        imported = imported || importC3DFile(CString::FromUtf8(std::string(TAVRO_SOURCE_DIR) + dir + "Eb015pi.c3d"),
                                             kC3DUpZ, true, L"Mocap/BvhHuman");
    if (!imported)
        return s;
    const Model markers = findTopLevelModel(kC3DDataModelName);
    s.rig = findTopLevelModel(kC3DRigName);
    auto m = [&](const wchar_t* n) { return globalNow(markers.FindChild(n)).GetTranslation(); };
    auto put = [&](const wchar_t* node, const CVector3& p) {
        X3DObject o = s.rig.FindChild(node);
        CTransformation g = globalNow(o);
        g.SetTranslation(p);
        putGlobalNow(o, g);
    };
    put(L"Hips", mean({m(L"PV1"), m(L"PV2"), m(L"PV3"), m(L"pv4")}));
    put(L"lLeg", mean({m(L"LTH3"), m(L"LTH4"), m(L"LSK1"), m(L"LSK2")}));
    put(L"rLeg", mean({m(L"RTH3"), m(L"RTH4"), m(L"RSK1"), m(L"RSK2")}));
    put(L"lFoot", mean({m(L"LSK3"), m(L"LSK4"), m(L"LFT1"), m(L"LFT2")}));
    put(L"rFoot", mean({m(L"RSK3"), m(L"RSK4"), m(L"RFT1"), m(L"RFT2")}));
    const CString path = L"/tmp/bench_c3d_fit.c3dpose";
    if (!saveC3DPoseMap(markers, s.rig, path) || !s.poseMap.load(path))
        return s;
    if (!readC3DDataBlob(markers, s.sample))
        return s;
    Property def;
    findPropertyByName(markers, kC3DDefName, def);
    s.increment = def.GetParameterValue(L"frameIncrement");
    s.structure.reset(ModelStructure::loadFromFile(L"Mocap/BvhHuman"));

    // The generated recording: Sample01 walked on by its own stride each
    // pass, so that the rig keeps travelling.
    const int32_t n = s.sample->numFrames(), p = s.sample->numPoints();
    CVector3 stride;
    stride.Sub(s.sample->getPoint(22, n - 1), s.sample->getPoint(22, 0));
    stride.PutY(0);
    std::vector<CVector3> points(size_t(kMarkers) * size_t(kFrames));
    for (int32_t f = 0; f < kFrames; ++f) {
        CVector3 shift;
        shift.Scale(double(f / n), stride);
        for (int32_t i = 0; i < kMarkers; ++i) {
            CVector3 q = s.sample->getPoint(i % p, f % n);
            q.AddInPlace(shift);
            if (i >= p)
                q.AddInPlace(CVector3(30, 0, 0));
            points[size_t(f) * kMarkers + size_t(i)] = q;
        }
    }
    s.generated.reset(new C3DFile(kMarkers, kFrames, points.data()));
    s.ok = bool(s.structure);
    return s;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void runFit(benchmark::State& state, bool generated) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("Sample01 or the structure could not be read");
        return;
    }
    const C3DFile& file = generated ? *s.generated : *s.sample;
    const int32_t frames = c3dSceneFrameCount(file.numFrames(), s.increment);
    const std::vector<X3DObject> nodes = rigNodeList(s.rig);
    double fitTime = 0, floorTime = 0;
    double sink = 0;
    for (auto _ : state) {
        std::vector<C3DPointConstraint> constraints = s.poseMap.constraints;
        const auto t0 = std::chrono::steady_clock::now();
        C3DFitTable table = syncRigToC3DData(s.rig, constraints, file, s.increment);
        ModelMap map(s.rig, s.structure.get());
        map.initFromRig();
        solveC3DFitFrames(map, table, constraints);
        const auto t1 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < constraints.size(); ++k) {
            const C3DPointConstraint& c = constraints[k];
            for (int32_t f = 0; f < frames; ++f) {
                const double t = f * s.increment;
                const CTransformation frame =
                    markerTriangleFrame(file.samplePoint(c.a, t), file.samplePoint(c.b, t), file.samplePoint(c.c, t));
                sink += MapObjectPoseToWorldSpace(frame, c.offset).GetTranslation().GetX();
            }
        }
        const auto t2 = std::chrono::steady_clock::now();
        fitTime += seconds(t0, t1);
        floorTime += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(sink);
    const double runs = double(state.iterations()) * frames;
    state.counters["fit_us_per_frame"] = fitTime / runs * 1e6;
    state.counters["floor_us_per_frame"] = floorTime / runs * 1e6;
    state.counters["fit_over_floor"] = floorTime > 0 ? fitTime / floorTime : 0;
    state.counters["frames"] = frames;
    state.counters["rig_nodes"] = double(nodes.size());
}

void BM_FitSample01(benchmark::State& state) { runFit(state, false); }
void BM_FitGenerated60x20000(benchmark::State& state) { runFit(state, true); }

BENCHMARK(BM_FitSample01)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FitGenerated60x20000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
