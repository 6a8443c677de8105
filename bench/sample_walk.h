// The sample scene of the rig-to-rig job prepared for benchmarks: opened
// through the plug-in as the host loads it, the walk of "Walker" made as
// long as asked and both rigs tagged through the tagging commands.
//
// The sample walk is 216 frames, six whole cycles; it is made longer by
// repeating its keys every 216 frames, the pelvis carried on by the distance
// one repetition travels.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kvo/host.h"
#include "kvo/kvo.h"

namespace sample_walk {

using namespace KVO;

constexpr int32_t kWalkFrames = 216;   // the sample walk: frames 1 to 216
constexpr double kWalkTravel = 540.0;  // cm the pelvis travels in those frames

// Structure node -> rig node, as examples/tag_rigs.js tags them.
inline const wchar_t* const kTags[][3] = {
    {L"Hips", L"Pelvis", L"Hips"},
    {L"Spine", L"Spine1", L"Spine_01"},
    {L"Chest", L"Spine3", L"Spine_04"},
    {L"Neck", L"Neck", L"Neck_01"},
    {L"Head", L"Head", L"Head"},
    {L"lUpLeg", L"L_Thigh", L"Thigh_L"},
    {L"lLeg", L"L_Knee", L"Calf_L"},
    {L"lFoot", L"L_Ankle", L"Foot_L"},
    {L"lToe", L"L_Toes", L"Toe_L"},
    {L"rUpLeg", L"R_Thigh", L"Thigh_R"},
    {L"rLeg", L"R_Knee", L"Calf_R"},
    {L"rFoot", L"R_Ankle", L"Foot_R"},
    {L"rToe", L"R_Toes", L"Toe_R"},
    {L"lShoulder", L"L_Clavicle", L"Clavicle_L"},
    {L"lArm", L"L_UpperArm", L"UpperArm_L"},
    {L"lForeArm", L"L_Forearm", L"ForeArm_L"},
    {L"lHand", L"L_Hand", L"Hand_L"},
    {L"rShoulder", L"R_Clavicle", L"Clavicle_R"},
    {L"rArm", L"R_UpperArm", L"UpperArm_R"},
    {L"rForeArm", L"R_Forearm", L"ForeArm_R"},
    {L"rHand", L"R_Hand", L"Hand_R"},
};

inline std::string executableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.find_last_of('/'));
}

inline CValue run(const wchar_t* name, const CValueArray& args) {
    CValue out;
    Application().ExecuteCommand(name, args, out);
    return out;
}

inline CValueArray args(std::initializer_list<CValue> values) {
    CValueArray a;
    for (const CValue& v : values)
        a.Add(v);
    return a;
}

// Repeats every key of the walker's curves every kWalkFrames frames up to
// frames, the pelvis's forward channel carried on; each curve gets all its
// keys at once.
inline void lengthenWalk(int32_t frames) {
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
            CValueArray times, values;
            for (int32_t k = 0; k < curve.GetNumKeys(); ++k) {
                const FCurveKey key = curve.GetKeyAtIndex(k);
                const double t = key.GetTime().GetTime();
                times.Add(CValue(t));
                values.Add(key.GetValue());
                if (t >= 1 && t <= kWalkFrames)
                    keys.emplace_back(t, static_cast<double>(key.GetValue()));
            }
            for (int32_t rep = 1; rep * kWalkFrames < frames; ++rep)
                for (const auto& k : keys)
                    if (k.first + rep * kWalkFrames <= frames) {
                        times.Add(CValue(k.first + rep * kWalkFrames));
                        values.Add(CValue(k.second + rep * shift));
                    }
            curve.SetKeys(times, values);
        }
    }
}

// Loads the plug-in once per process.
inline bool loadPlugin(std::string& error) {
    static int loaded = 0;
    if (loaded == 0) {
        CString e;
        Host::SetInstallationPath(1, CString::FromUtf8("/tmp"));
        Host::SetInstallationPath(3, CString::FromUtf8(TAVRO_SOURCE_DIR "/data"));
        loaded = Host::LoadPlugin(CString::FromUtf8(executableFolder() + "/libtavro.so"), e) ? 1 : -1;
        if (loaded < 0)
            error = "cannot load the plug-in: " + e.GetAsciiString();
    }
    return loaded > 0;
}

// Opens the sample scene, lengthens the walk to frames and tags both rigs.
inline bool prepare(int32_t frames, std::string& error) {
    if (!loadPlugin(error))
        return false;
    CString e;
    if (!Host::OpenScene(CString::FromUtf8(TAVRO_SOURCE_DIR "/examples/data/two_rigs.scene"), e).Succeeded()) {
        error = "cannot open the sample scene: " + e.GetAsciiString();
        return false;
    }
    lengthenWalk(frames);
    Host::SetFrame(0);
    for (int rig = 1; rig <= 2; ++rig) {
        const CValue model(rig == 1 ? L"Walker" : L"Hero");
        bool ok = static_cast<bool>(run(L"SetStructureFile", args({model, CValue(L"Human")})));
        for (const auto& t : kTags)
            ok = static_cast<bool>(run(L"SetTagValue", args({model, CValue(t[0]), CValue(t[rig]), CValue(1)}))) && ok;
        ok = static_cast<bool>(run(L"ApplyTagsToRig", args({model}))) && ok;
        if (!ok) {
            error = "tagging the sample rigs failed";
            return false;
        }
    }
    return true;
}

inline bool retarget(int32_t frames) {
    return static_cast<bool>(run(L"Retarget", args({CValue(L"Walker"), CValue(L"Hero"), CValue(1), CValue(frames)})));
}

}  // namespace sample_walk
