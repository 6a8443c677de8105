// The live retarget in the host's evaluation: "Retarget" between two tagged
// bipeds, then the rig posed by RetargetOp and the per-node operators at
// every evaluated frame; "Ping"; save and reopen; stale, foreign and
// damaged blobs.

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_rigs.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

CValue ref(const CBase& item) { return CValue(item.GetRef()); }

int countErrors() {
    int n = 0;
    for (const Host::LogEntry& e : Host::Log())
        n += e.severity == kvErrorMsg ? 1 : 0;
    return n;
}

}  // namespace

class LiveOperatorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        retarget_rigs::registerRetargetTypes();
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());
        ASSERT_TRUE(sourceStructure && targetStructure);
        source = retarget_rigs::buildSource(*sourceStructure);
        target = retarget_rigs::buildTarget(*targetStructure);
        restHand = hand().GetKinematics().GetGlobal().GetTransform(1);
        const CValue ok = retarget_rigs::runCommand(
            L"Retarget", {ref(source.model), ref(target.model), CValue(int32_t(1)), CValue(int32_t(5))});
        ASSERT_TRUE(static_cast<bool>(ok));
    }
    void TearDown() override { Host::NewScene(); }

    Model targetModel() const { return Model(Application().GetActiveSceneRoot().FindChild(L"TargetRig").GetRef()); }
    // The left hand: a plane span driven in world space by its node operator.
    X3DObject hand() const { return targetModel().FindChild(L"rig_lhand", L"", CStringArray(), true); }
    CVector3 handAt(double frame) const {
        return hand().GetKinematics().GetGlobal().GetTransform(frame).GetTranslation();
    }
    UserDataBlob blob() const { return findRetargetCacheBlob(targetModel()); }
    CustomProperty page() const {
        Property p;
        findPropertyByName(targetModel(), L"RetargetAdjustPPG", p);
        return CustomProperty(p.GetRef());
    }
    // Two evaluations: the per-node operators skip their first update.
    void warmUp() {
        handAt(1);
        handAt(2);
    }

    std::unique_ptr<ModelStructure> sourceStructure, targetStructure;
    test_rigs::BipedRig source, target;
    CTransformation restHand;
};

TEST_F(LiveOperatorsTest, RigIsPosedFromTheSecondEvaluationAndFollowsTheFrame) {
    handAt(3);
    ASSERT_NE(getRetargetOpState(targetModel()), nullptr);

    const CVector3 at2 = handAt(2), at4 = handAt(4);
    EXPECT_FALSE(at2.Equals(restHand.GetTranslation(), 1e-3));
    EXPECT_GT(at4.GetX() - at2.GetX(), 7.0);  // the source walks 8 along X from 2 to 4
    EXPECT_NEAR(at4.GetY(), at2.GetY(), 1e-6);
    // Before the start the first cached frame, after the end the last.
    EXPECT_TRUE(handAt(-20).Equals(handAt(1), 1e-9));
    EXPECT_TRUE(handAt(0).Equals(handAt(1), 1e-9));
    EXPECT_TRUE(handAt(6).Equals(handAt(5), 1e-9));
    EXPECT_TRUE(handAt(400).Equals(handAt(5), 1e-9));
    EXPECT_GT(handAt(5).GetX() - handAt(1).GetX(), 8.0);
}

// The hips carry no operator of their own: the mover (translation and
// heading) and the pelvis (swing) above them put them where the map's pose
// of the frame has them, height included.
TEST_F(LiveOperatorsTest, HipsFollowTheMoverAndThePelvis) {
    warmUp();
    const X3DObject hips = targetModel().FindChild(L"rig_hips", L"", CStringArray(), true);
    const int32_t h = targetStructure->getNodeIndex(L"Hips");
    page().PutParameterValue(L"hipY", 10.0);
    RetargetOpState* changed = getRetargetOpState(targetModel());
    ASSERT_NE(changed, nullptr);
    onRetargetAdjustParamChanged(*changed, page().GetParameter(L"hipY"), page(), 3);
    for (double frame : {2.0, 4.0}) {
        const CTransformation now = hips.GetKinematics().GetGlobal().GetTransform(frame);
        RetargetOpState* state = getRetargetOpState(targetModel());
        ASSERT_NE(state, nullptr);
        const CTransformation& mapped = state->modelMap->nodeMap[static_cast<size_t>(h)].global;
        EXPECT_TRUE(now.GetTranslation().Equals(mapped.GetTranslation(), 1e-6)) << frame;
        EXPECT_GT(now.GetTranslation().GetY(), 105.0) << frame;  // the rest height raised by "hipY"
    }
    EXPECT_GT(hips.GetKinematics().GetGlobal().GetTransform(4).GetTranslation().GetX() -
                  hips.GetKinematics().GetGlobal().GetTransform(2).GetTranslation().GetX(),
              7.0);
}

TEST_F(LiveOperatorsTest, AnUnpingedChangeKeepsTheCachedPoseAndPingRePoses) {
    warmUp();
    const CVector3 before = handAt(3);
    page().PutParameterValue(L"hipY", 10.0);
    EXPECT_TRUE(handAt(3).Equals(before, 1e-12));  // nothing told the host to evaluate again
    RetargetOpState* state = getRetargetOpState(targetModel());
    ASSERT_NE(state, nullptr);
    onRetargetAdjustParamChanged(*state, page().GetParameter(L"hipY"), page(), 3);
    EXPECT_EQ(static_cast<int32_t>(page().GetParameterValue(L"Ping")), 1);
    EXPECT_NEAR(handAt(3).GetY(), before.GetY() + 10.0, 1e-6);
}

TEST_F(LiveOperatorsTest, SaveReopenEvaluatePosesTheRigAgain) {
    warmUp();
    const CVector3 posed = handAt(4);
    const std::string path = ::testing::TempDir() + "live_reopen.scn";
    CString error;
    ASSERT_TRUE(Host::SaveScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    ASSERT_TRUE(Host::OpenScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    std::remove(path.c_str());

    // The saved address names a state of the closed scene: never followed.
    EXPECT_NE(readCacheStateAddress(blob()), 0u);
    EXPECT_EQ(getRetargetOpState(targetModel()), nullptr);
    // New operator instances: the node operators skip their first update,
    // then the rig is posed from the blob again.
    EXPECT_TRUE(handAt(1).Equals(restHand.GetTranslation(), 1e-9));
    EXPECT_NE(getRetargetOpState(targetModel()), nullptr);
    EXPECT_TRUE(handAt(4).Equals(posed, 1e-9));
    EXPECT_NE(getRetargetOpState(targetModel()), nullptr);
}

TEST_F(LiveOperatorsTest, ForeignAndStaleAddressesAreNeverFollowed) {
    warmUp();
    RetargetOpState* live = getRetargetOpState(targetModel());
    ASSERT_NE(live, nullptr);

    // A copied blob carries the live address of another model's state.
    Model copy = Application().GetActiveSceneRoot().AddModel(L"Copy");
    UserDataBlob copied(copy.AddProperty(L"UserDataBlob", false, kRetargetCacheBlobName).GetRef());
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    blob().GetValue(bytes, size);
    const std::vector<unsigned char> data(bytes, bytes + size);
    copied.PutValue(data.data(), size);
    EXPECT_EQ(readCacheStateAddress(copied), readCacheStateAddress(blob()));
    EXPECT_EQ(getRetargetOpState(copy), nullptr);

    // A state that exists but is linked to no blob, and a made-up number.
    RetargetOpState unlinked;
    for (uint64_t foreign : {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&unlinked)), uint64_t(0x10)}) {
        writeCacheStateAddress(copied, foreign);
        EXPECT_EQ(getRetargetOpState(copy), nullptr);
    }

    // RetargetOp deleted on its own: its state clears the address it left.
    CustomOperator op;
    ASSERT_TRUE(findCustomOperator(targetModel().GetKinematics().GetLocal().GetFullName(), L"RetargetOp", op));
    deleteObject(op.GetFullName());
    EXPECT_EQ(readCacheStateAddress(blob()), 0u);
    EXPECT_EQ(getRetargetOpState(targetModel()), nullptr);
    // A foreign address then: the node operators write nothing, the rig
    // shows its own pose.
    writeCacheStateAddress(blob(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&unlinked)));
    EXPECT_TRUE(handAt(3).Equals(restHand.GetTranslation(), 1e-9));
    writeCacheStateAddress(blob(), 0x10);
    EXPECT_TRUE(handAt(4).Equals(restHand.GetTranslation(), 1e-9));
}

TEST_F(LiveOperatorsTest, DamagedBlobsAreRefusedAndTheRigKeepsItsPose) {
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    blob().GetValue(bytes, size);
    const std::vector<unsigned char> good(bytes, bytes + size);
    const size_t F = 5, N = static_cast<size_t>(targetStructure->numNodes),
                 P = static_cast<size_t>(targetStructure->numPlanes);
    const size_t Q = 268 + 56 * N * F, M = Q + 24 * P * F, V = M + 4 * N;
    struct Case {
        std::string what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    for (size_t cut : {size_t(0), size_t(4), size_t(12), size_t(256), size_t(260), size_t(268), Q / 2, Q, M, V, V + 8,
                       V + 12, V + 16, size_t(size) - 8, size_t(size) - 1})
        cases.push_back(
            {"cut at " + std::to_string(cut), std::vector<unsigned char>(good.begin(), good.begin() + cut)});
    std::vector<unsigned char> wrongMagic = good;
    wrongMagic[0] ^= 0xFF;
    cases.push_back({"wrong magic", wrongMagic});
    for (size_t offset : {size_t(256), size_t(260), size_t(264)}) {
        std::vector<unsigned char> big = good;
        const int32_t huge = 0x7FFFFFF0;
        std::memcpy(&big[offset], &huge, 4);
        cases.push_back({"count at " + std::to_string(offset) + " too large", big});
    }
    std::vector<unsigned char> fewerNodes = good;
    const int32_t n1 = static_cast<int32_t>(N) - 1;
    std::memcpy(&fewerNodes[260], &n1, 4);
    cases.push_back({"node count of another structure", fewerNodes});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host::ClearLog();
        blob().PutValue(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        handAt(2);
        handAt(3);
        EXPECT_EQ(getRetargetOpState(targetModel()), nullptr);
        EXPECT_TRUE(handAt(4).Equals(restHand.GetTranslation(), 1e-9));
        EXPECT_EQ(countErrors(), 1);  // refused once, with a message (an empty blob too)
    }

    // The good bytes back: the rig follows again.
    blob().PutValue(good.data(), static_cast<uint32_t>(good.size()));
    handAt(1);
    handAt(2);
    EXPECT_FALSE(handAt(4).Equals(restHand.GetTranslation(), 1e-3));
    EXPECT_NE(getRetargetOpState(targetModel()), nullptr);
}
