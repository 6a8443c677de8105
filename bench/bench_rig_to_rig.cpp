// The rig-to-rig job on the sample scene, through the plug-in as the host
// loads it: "Retarget" of 1,000 frames from "Walker" onto "Hero" (both
// tagged through the tagging commands first), and scrubbing 1,000 frames of
// the live result, each frame read as a viewport would, every object of the
// target.
//
// The sample walk is 216 frames, six whole cycles; it is made 1,000 frames
// long here by repeating its keys every 216 frames, the pelvis carried on by
// the distance one repetition travels.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"

using namespace KVO;

namespace {

constexpr int32_t kFrames = 1000;
constexpr int32_t kWalkFrames = 216;   // the sample walk: frames 1 to 216
constexpr double kWalkTravel = 540.0;  // cm the pelvis travels in those frames

// Structure node -> rig node, as examples/tag_rigs.js tags them.
const wchar_t* const kTags[][3] = {
    {L"Hips", L"Pelvis", L"Hips"},           {L"Spine", L"Spine1", L"Spine_01"},
    {L"Chest", L"Spine3", L"Spine_04"},      {L"Neck", L"Neck", L"Neck_01"},
    {L"Head", L"Head", L"Head"},             {L"lUpLeg", L"L_Thigh", L"Thigh_L"},
    {L"lLeg", L"L_Knee", L"Calf_L"},         {L"lFoot", L"L_Ankle", L"Foot_L"},
    {L"lToe", L"L_Toes", L"Toe_L"},          {L"rUpLeg", L"R_Thigh", L"Thigh_R"},
    {L"rLeg", L"R_Knee", L"Calf_R"},         {L"rFoot", L"R_Ankle", L"Foot_R"},
    {L"rToe", L"R_Toes", L"Toe_R"},          {L"lShoulder", L"L_Clavicle", L"Clavicle_L"},
    {L"lArm", L"L_UpperArm", L"UpperArm_L"}, {L"lForeArm", L"L_Forearm", L"ForeArm_L"},
    {L"lHand", L"L_Hand", L"Hand_L"},        {L"rShoulder", L"R_Clavicle", L"Clavicle_R"},
    {L"rArm", L"R_UpperArm", L"UpperArm_R"}, {L"rForeArm", L"R_Forearm", L"ForeArm_R"},
    {L"rHand", L"R_Hand", L"Hand_R"},
};

std::string executableFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.find_last_of('/'));
}

CValue run(const wchar_t* name, const CValueArray& args)
{
    CValue out;
    Application().ExecuteCommand(name, args, out);
    return out;
}

CValueArray args(std::initializer_list<CValue> values)
{
    CValueArray a;
    for (const CValue& v : values)
        a.Add(v);
    return a;
}

// Repeats every key of the walker's curves every kWalkFrames frames up to
// kFrames, the pelvis's forward channel carried on.
void lengthenWalk()
{
    const Model walker(Application().GetActiveSceneRoot().FindChild(L"Walker", L"", CStringArray(), false).GetRef());
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = walker.FindChildren(L"", L"", families, true);
    const wchar_t* const channels[] = {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"};
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        const X3DObject o(objects[i]);
        for (const wchar_t* ch : channels) {
            FCurve curve(o.GetKinematics().GetLocal().GetParameter(ch).GetSource());
            if (!curve.IsValid())
                continue;
            const double shift = (o.GetName() == L"Pelvis" && CString(ch) == L"posz") ? kWalkTravel : 0.0;
            std::vector<std::pair<double, double>> keys;
            for (int32_t k = 0; k < curve.GetNumKeys(); ++k) {
                const FCurveKey key = curve.GetKeyAtIndex(k);
                const double t = key.GetTime().GetTime();
                if (t >= 1 && t <= kWalkFrames)
                    keys.emplace_back(t, static_cast<double>(key.GetValue()));
            }
            for (int32_t rep = 1; rep * kWalkFrames < kFrames; ++rep)
                for (const auto& k : keys)
                    if (k.first + rep * kWalkFrames <= kFrames)
                        curve.AddKey(CTime(k.first + rep * kWalkFrames), CValue(k.second + rep * shift));
        }
    }
}

// The sample scene opened and both rigs tagged, once per process.
bool prepare(benchmark::State& state)
{
    static int ready = 0;
    if (ready == 0) {
        ready = -1;
        CString error;
        Host::SetInstallationPath(1, CString::FromUtf8("/tmp"));
        Host::SetInstallationPath(3, CString::FromUtf8(TAVRO_SOURCE_DIR "/data"));
        if (!Host::LoadPlugin(CString::FromUtf8(executableFolder() + "/libtavro.so"), error))
            return state.SkipWithError(("cannot load the plug-in: " + error.GetAsciiString()).c_str()), false;
        if (!Host::OpenScene(CString::FromUtf8(TAVRO_SOURCE_DIR "/examples/data/two_rigs.scene"), error).Succeeded())
            return state.SkipWithError(("cannot open the sample scene: " + error.GetAsciiString()).c_str()), false;
        lengthenWalk();
        Host::SetFrame(0);
        for (int rig = 1; rig <= 2; ++rig) {
            const CValue model(rig == 1 ? L"Walker" : L"Hero");
            bool ok = static_cast<bool>(run(L"SetStructureFile", args({model, CValue(L"Human")})));
            for (const auto& t : kTags)
                ok = static_cast<bool>(run(L"SetTagValue", args({model, CValue(t[0]), CValue(t[rig]), CValue(1)}))) && ok;
            ok = static_cast<bool>(run(L"ApplyTagsToRig", args({model}))) && ok;
            if (!ok)
                return state.SkipWithError("tagging the sample rigs failed"), false;
        }
        ready = 1;
    }
    if (ready < 0)
        state.SkipWithError("the sample scene could not be prepared");
    return ready > 0;
}

bool retarget()
{
    return static_cast<bool>(run(L"Retarget", args({CValue(L"Walker"), CValue(L"Hero"), CValue(1), CValue(kFrames)})));
}

// "Retarget" of the whole walk: the transfer of every frame, the clean-up
// and the live set-up (the earlier set-up removed first).
void BM_Retarget1000Frames(benchmark::State& state)
{
    if (!prepare(state))
        return;
    for (auto _ : state)
        if (!retarget())
            return state.SkipWithError("Retarget failed");
    state.SetItemsProcessed(state.iterations() * kFrames);  // items per second: frames per second
}
BENCHMARK(BM_Retarget1000Frames)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrubbing the live result: each frame set, then every object of the
// target read, as a redraw would.
void BM_ScrubLiveResult(benchmark::State& state)
{
    if (!prepare(state) || !retarget())
        return;
    const Model hero(Application().GetActiveSceneRoot().FindChild(L"Hero", L"", CStringArray(), false).GetRef());
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = hero.FindChildren(L"", L"", families, true);
    std::vector<KinematicState> globals;
    for (int32_t i = 0; i < objects.GetCount(); ++i)
        globals.push_back(X3DObject(objects[i]).GetKinematics().GetGlobal());
    // The lengthened walk carries the target on to its last frame (the
    // sample's 216 frames alone would leave it near 650 cm).
    Host::SetFrame(kFrames);
    const KinematicState hips = hero.FindChild(L"Hips", L"", CStringArray(), true).GetKinematics().GetGlobal();
    const double reach = hips.GetTransform().GetTranslation().GetZ();
    state.counters["hips_z_at_1000"] = reach;
    if (reach < 2000)
        return state.SkipWithError("the live result does not cover 1,000 frames");
    int32_t frame = 0;
    for (auto _ : state) {
        frame = frame % kFrames + 1;
        Host::SetFrame(frame);
        for (KinematicState& g : globals)
            benchmark::DoNotOptimize(g.GetTransform());
    }
    state.SetItemsProcessed(state.iterations());  // items: frames
}
BENCHMARK(BM_ScrubLiveResult)->Unit(benchmark::kMicrosecond)->Iterations(3 * kFrames);

}  // namespace

BENCHMARK_MAIN();
