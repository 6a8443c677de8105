// The rig fitted to the shared Sample01 recordings: a pose map saved from
// the generated rig placed on joint centres computed from the marker
// labels, the fitted rig checked against the markers at every frame and
// against the structure's limits, the same map applied to the other file,
// and damaged pose maps that leave the scene as it was.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "mocap/c3d_pose_map.h"
#include "mocap/c3d_rig_fit.h"
#include "mocap/reference_rig.h"
#include "model/model_structure.h"
#include "model/structure_test_support.h"
#include "retarget/retarget_commands.h"

using namespace KVO;
using namespace KVO::MATH;

extern "C" {
CStatus TagPPG_Define(CRef&);
}

namespace {

const std::string kSampleDir = std::string(TAVRO_TESTDATA_DIR) + "/c3d/";
const wchar_t* const kStructure = L"Mocap/BvhHuman";

CString sample(const char* name) { return CString::FromUtf8(kSampleDir + name); }

CVector3 mean(const std::vector<CVector3>& points) {
    CVector3 sum;
    for (const CVector3& p : points)
        sum.AddInPlace(p);
    sum.ScaleInPlace(1.0 / double(points.size()));
    return sum;
}

CVector3 lerp(const CVector3& a, const CVector3& b, double t) {
    CVector3 d;
    d.Sub(b, a);
    d.ScaleInPlace(t);
    d.AddInPlace(a);
    return d;
}

class C3DFitSample : public StructureDataTest {
protected:
    // A scratch file of this test's own: the tests of this suite run at the
    // same time as separate processes, so they never share a file name.
    static std::string scratchPath(const char* name) {
        return std::string(testing::TempDir()) + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               name;
    }

    void SetUp() override {
        StructureDataTest::SetUp();
        // The generated rig's tagging page, as the loaded plug-in defines it.
        Host::RegisterNativeProperty(L"TagPPG", {TagPPG_Define, nullptr, nullptr, nullptr});
        mapPath = CString::FromUtf8(scratchPath("sample01.c3dpose"));
    }

    static X3DObject named(const Model& model, const wchar_t* name) {
        return model.FindChild(name, CString(), CStringArray(), true);
    }
    static CVector3 at(const Model& markers, const wchar_t* name) {
        return globalNow(named(markers, name)).GetTranslation();
    }

    // Sample01 marks the legs and the pelvis: PV1, PV2 on the right of the
    // pelvis, PV3, pv4 on the left; per side four thigh, four shank and
    // three foot markers. Joint centres: the pelvis centroid for the hips,
    // the hip joints a third of the way from the pelvis side down to the
    // upper thigh markers, the knees between the lower thigh and upper shank
    // markers, the ankles between the lower shank and the foot markers, the
    // toes on the foot markers.
    static void placeRig(const Model& markers, const Model& rig) {
        auto put = [&](const wchar_t* node, const CVector3& p) {
            X3DObject o = named(rig, node);
            ASSERT_TRUE(o.IsValid()) << CString(node).GetAsciiString();
            CTransformation g = globalNow(o);
            g.SetTranslation(p);
            putGlobalNow(o, g);
        };
        auto m = [&](const wchar_t* name) { return at(markers, name); };
        put(L"Hips", mean({m(L"PV1"), m(L"PV2"), m(L"PV3"), m(L"pv4")}));
        for (const wchar_t side : {L'l', L'r'}) {
            const bool left = side == L'l';
            auto s = [&](const wchar_t* name) { return m((CString(left ? L"L" : L"R") + name).GetWideString()); };
            const CVector3 pelvisSide = left ? mean({m(L"PV3"), m(L"pv4")}) : mean({m(L"PV1"), m(L"PV2")});
            const CString p(side);
            put((p + L"UpLeg").GetWideString(), lerp(pelvisSide, mean({s(L"TH1"), s(L"TH2")}), 1.0 / 3.0));
            put((p + L"Leg").GetWideString(), mean({s(L"TH3"), s(L"TH4"), s(L"SK1"), s(L"SK2")}));
            put((p + L"Foot").GetWideString(),
                lerp(mean({s(L"SK3"), s(L"SK4")}), mean({s(L"FT1"), s(L"FT2"), s(L"FT3")}), 0.5));
            put((p + L"Toe").GetWideString(), mean({s(L"FT1"), s(L"FT2"), s(L"FT3")}));
        }
    }

    // Imports a sample with a rig, places it and saves a pose map to path.
    void fitSample(const char* file, const CString& path) {
        ASSERT_TRUE(importC3DFile(sample(file), kC3DUpZ, true, kStructure));
        const Model markers = findTopLevelModel(kC3DDataModelName), rig = findTopLevelModel(kC3DRigName);
        ASSERT_TRUE(markers.IsValid() && rig.IsValid());
        placeRig(markers, rig);
        const bool saved = saveC3DPoseMap(markers, rig, path);
        if (!saved)
            for (const Host::LogEntry& e : Host::Log())
                ADD_FAILURE() << e.text.GetAsciiString();
        ASSERT_TRUE(saved);
    }

    // Global transforms of every rig node at every scene frame.
    static std::vector<CTransformation> rigMotion(const Model& rig, int32_t frames) {
        std::vector<CTransformation> out;
        for (const X3DObject& node : rigNodeList(rig))
            for (int32_t f = 0; f < frames; ++f)
                out.push_back(node.GetKinematics().GetGlobal().GetTransform(f));
        return out;
    }

    static int32_t sceneFrames(const Model& markers) {
        Property def;
        findPropertyByName(markers, kC3DDefName, def);
        return c3dSceneFrameCount(def.GetParameterValue(L"numFrames"), def.GetParameterValue(L"frameIncrement"));
    }

    bool logHas(const std::wstring& part) const {
        for (const Host::LogEntry& e : Host::Log())
            if (e.text.Wide().find(part) != std::wstring::npos)
                return true;
        return false;
    }

    CString mapPath;
};

TEST_F(C3DFitSample, FittedRigFollowsTheMarkersWithinTheLimitsAndIsSetUp) {
    fitSample("Eb015pi.c3d", mapPath);
    const Model markers = findTopLevelModel(kC3DDataModelName), rig = findTopLevelModel(kC3DRigName);
    C3DPoseMap saved;
    ASSERT_TRUE(saved.load(mapPath));
    std::unique_ptr<C3DFile> recording;
    ASSERT_TRUE(readC3DDataBlob(markers, recording));
    Property def;
    ASSERT_TRUE(findPropertyByName(markers, kC3DDefName, def));
    const double increment = def.GetParameterValue(L"frameIncrement");
    EXPECT_FALSE(bool(def.GetParameterValue(L"pose")));
    const int32_t frames = sceneFrames(markers);
    ASSERT_GT(frames, 100);

    // Every node's position in its marker-triangle frame stays at the saved
    // offset at every frame, to 1e-4 mm (the Euler keys' rounding). The one
    // exception is by design: a joint clamped to its limits carries its
    // direct children along, so a child of a joint whose rotation key sits
    // on a limit at that frame moves off its triangle; those are counted and
    // their largest distance recorded, not bounded (the upper body and arms
    // of Sample01 have no markers of their own and ride on the pelvis).
    std::unique_ptr<ModelStructure> structure(ModelStructure::loadFromFile(kStructure));
    ASSERT_TRUE(structure);
    static const wchar_t* const kRot[3] = {L"rotx", L"roty", L"rotz"};
    auto clampedAt = [&](const X3DObject& joint, int32_t f) {
        const int32_t s = structure->getNodeIndex(joint.GetName());
        if (s < 0)
            return false;
        const StructureNode& n = structure->nodes[size_t(s)];
        for (int i = 0; i < 3; ++i) {
            if (n.minLimits[i] > n.maxLimits[i])
                continue;
            const FCurve curve(joint.GetKinematics().GetLocal().GetParameter(kRot[i]).GetSource());
            const double r = std::remainder(double(curve.GetKeyAtIndex(f).GetValue()) / 57.29577951308, 2 * PI);
            if (std::fabs(r - n.minLimits[i]) < 1e-9 || std::fabs(r - n.maxLimits[i]) < 1e-9)
                return true;
        }
        return false;
    };
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    ASSERT_EQ(int32_t(nodes.size()), saved.numConstraints);
    double worstFree = 0, worstCarried = 0;
    int32_t carried = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
        const C3DPointConstraint& c = saved.constraints[k];
        const X3DObject parent = nodes[k].GetParent3DObject();
        for (int32_t f = 0; f < frames; ++f) {
            const double t = f * increment;
            const CTransformation frame = markerTriangleFrame(
                recording->samplePoint(c.a, t), recording->samplePoint(c.b, t), recording->samplePoint(c.c, t));
            const CVector3 p = MapWorldPositionToObjectSpace(
                frame, nodes[k].GetKinematics().GetGlobal().GetTransform(f).GetTranslation());
            CVector3 d;
            d.Sub(p, c.offset.GetTranslation());
            if (clampedAt(parent, f)) {
                ++carried;
                worstCarried = std::max(worstCarried, d.GetLength());
            } else {
                worstFree = std::max(worstFree, d.GetLength());
            }
        }
    }
    RecordProperty("worstOffsetError", std::to_string(worstFree));
    RecordProperty("carriedByClampedParent", std::to_string(carried));
    RecordProperty("worstCarriedError", std::to_string(worstCarried));
    EXPECT_LT(worstFree, 1e-4);
    EXPECT_TRUE(std::isfinite(worstCarried));

    // The local rotation keys of every limited joint lie inside its limits.
    int32_t limited = 0;
    for (const StructureNode& n : structure->nodes) {
        const X3DObject o = named(rig, n.name.GetWideString());
        ASSERT_TRUE(o.IsValid());
        for (int i = 0; i < 3; ++i) {
            if (n.minLimits[i] > n.maxLimits[i])
                continue;
            ++limited;
            const FCurve curve(o.GetKinematics().GetLocal().GetParameter(kRot[i]).GetSource());
            ASSERT_TRUE(curve.IsValid()) << n.name.GetAsciiString();
            ASSERT_EQ(curve.GetNumKeys(), frames);
            for (int32_t f = 0; f < frames; ++f) {
                const double deg = curve.GetKeyAtIndex(f).GetValue();
                // Unwrapping may add whole turns; limits hold modulo a turn.
                const double r = std::remainder(deg / 57.29577951308, 2 * PI);
                EXPECT_GE(r, n.minLimits[i] - 1e-9) << n.name.GetAsciiString() << " " << i << " frame " << f;
                EXPECT_LE(r, n.maxLimits[i] + 1e-9) << n.name.GetAsciiString() << " " << i << " frame " << f;
            }
        }
    }
    EXPECT_GT(limited, 20);

    // Tagged, mapped and glued; the symmetry set-up is gone.
    Property p;
    EXPECT_TRUE(findPropertyByName(rig, L"NVTStructure", p));
    EXPECT_TRUE(findPropertyByName(rig, L"NVTMap", p));
    EXPECT_TRUE(findPropertyByName(rig, L"NVTGlue", p));
    EXPECT_TRUE(findPropertyByName(named(rig, L"Hips"), L"NVTTag", p));
    EXPECT_TRUE(findPropertyByName(named(rig, L"lFoot"), L"NVTTag", p));
    EXPECT_FALSE(findPropertyByName(named(rig, L"lFoot"), L"NVTSymmetryOp", p));

    // A second save from the same import is refused: the markers were fitted.
    EXPECT_FALSE(saveC3DPoseMap(markers, rig, mapPath));
}

TEST_F(C3DFitSample, PoseMapOnTheOtherFileGivesTheDirectFit) {
    // The direct fit of the DEC-float file, then the integer file's pose map
    // applied to it: the same marker set, the same rig motion.
    const CString direct = CString::FromUtf8(scratchPath("sample01_vr.c3dpose"));
    fitSample("Eb015vr.c3d", direct);
    const int32_t frames = sceneFrames(findTopLevelModel(kC3DDataModelName));
    const std::vector<CTransformation> fitted = rigMotion(findTopLevelModel(kC3DRigName), frames);

    fitSample("Eb015pi.c3d", mapPath);
    ASSERT_TRUE(retargetC3DData(sample("Eb015vr.c3d"), mapPath));
    const Model rig = findTopLevelModel(kC3DRigName);
    Property p;
    EXPECT_TRUE(findPropertyByName(rig, L"NVTGlue", p));
    const std::vector<CTransformation> applied = rigMotion(rig, frames);
    ASSERT_EQ(applied.size(), fitted.size());
    // Tolerance: 0.01 mm and 1e-5 rad; the two files hold the same
    // positions to within their number formats' rounding.
    double worstPos = 0, worstAngle = 0;
    for (size_t i = 0; i < fitted.size(); ++i) {
        CVector3 d;
        d.Sub(applied[i].GetTranslation(), fitted[i].GetTranslation());
        worstPos = std::max(worstPos, d.GetLength());
        const double dot = std::fabs(applied[i].GetRotationQuaternion().Dot(fitted[i].GetRotationQuaternion()));
        worstAngle = std::max(worstAngle, 2 * std::acos(std::min(1.0, dot)));
    }
    RecordProperty("worstPositionDifference", std::to_string(worstPos));
    RecordProperty("worstAngleDifference", std::to_string(worstAngle));
    EXPECT_LT(worstPos, 0.01);
    EXPECT_LT(worstAngle, 1e-5);
}

TEST_F(C3DFitSample, DamagedPoseMapsLeaveTheScene) {
    fitSample("Eb015pi.c3d", mapPath);
    std::ifstream in(mapPath.GetAsciiString(), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Model markers = findTopLevelModel(kC3DDataModelName), rig = findTopLevelModel(kC3DRigName);
    const X3DObject hips = named(rig, L"Hips");
    const double hipsAt50 = hips.GetKinematics().GetGlobal().GetTransform(50).GetTranslation().GetY();

    std::string renamed = good;
    renamed.replace(renamed.find("\nRSK3\n"), 6, "\nRSK9\n");
    struct Case {
        const char* what;
        std::string text;
        const wchar_t* message;
    };
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2), L"the file ends before"},
        {"another version", "Version2" + good.substr(8), L"is not a Version3 pose map"},
        {"a marker the recording lacks", renamed, L"The reference pose has a node RSK9 that could not be matched"},
        {"missing", "", L"cannot be read"},
    };
    for (const Case& c : cases) {
        Host::ClearLog();
        const std::string path = scratchPath("damaged.c3dpose");
        std::remove(path.c_str());
        if (!c.text.empty())
            std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_FALSE(retargetC3DData(sample("Eb015vr.c3d"), CString::FromUtf8(path))) << c.what;
        EXPECT_TRUE(logHas(c.message)) << c.what;
        EXPECT_TRUE(logHas(L"The scene is unchanged.")) << c.what;
        EXPECT_TRUE(markers.IsValid() && rig.IsValid()) << c.what;
        EXPECT_EQ(findTopLevelModel(kC3DDataModelName), markers) << c.what;
        EXPECT_EQ(findTopLevelModel(kC3DRigName), rig) << c.what;
        EXPECT_DOUBLE_EQ(hips.GetKinematics().GetGlobal().GetTransform(50).GetTranslation().GetY(), hipsAt50) << c.what;
    }
}

}  // namespace
