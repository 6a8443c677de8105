// ModelMap on a tagged biped of nulls: tag reading, measures, the stored map
// ("NVTMap" and the map text stream) and bad input.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"
#include "kvo/host.h"
#include "model/model_map.h"
#include "test_support/test_rigs.h"

using KVO::CString;
using KVO::MATH::CQuaternion;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Tolerance for lengths, tighter than the 1e-6 that expectVector uses by default.
constexpr double kEps = 1e-9;

void expectVector(const CVector3& v, double x, double y, double z, double eps = 1e-6) {
    EXPECT_NEAR(v.GetX(), x, eps);
    EXPECT_NEAR(v.GetY(), y, eps);
    EXPECT_NEAR(v.GetZ(), z, eps);
}

// Turns a direction by the 3x3 rotation part alone, so the translation of xf has no effect on the
// result.
CVector3 carried(const CVector3& v, const CTransformation& xf) {
    CVector3 out;
    out.MulByMatrix3(v, xf.GetRotationMatrix3());
    return out;
}

// The axis is handed on as given and the callers pass unit axes; the angle is converted because
// SetFromAxisAngle takes radians.
CRotation about(double x, double y, double z, double degrees) {
    CRotation r;
    r.SetFromAxisAngle(CVector3(x, y, z), KVO::MATH::DegreesToRadians(degrees));
    return r;
}

// Compares whole messages, not parts of them, and searches the log from its start. A test that
// expects a message from one particular call therefore clears the log just before that call, or an
// older entry could satisfy it.
bool logged(const std::wstring& text) {
    for (const KVO::Host::LogEntry& e : KVO::Host::Log())
        if (e.text.Wide() == text)
            return true;
    return false;
}

// Same quaternion up to sign.
void expectSameRotation(const CTransformation& a, const CTransformation& b) {
    // Near 1 the dot product falls with the square of the angle: cos(d/2) is about 1 - d*d/8, so
    // the tolerance of 1e-12 still accepts a difference of about 2.8e-6 radians.
    const CQuaternion p = a.GetRotationQuaternion(), q = b.GetRotationQuaternion();
    EXPECT_NEAR(std::fabs(p.Dot(q)), 1.0, 1e-12);
}

// Gives each test a reset session and a newly loaded structure. The reload matters because
// building a ModelMap on a rig with untagged nodes changes parents in the structure, and some
// tests edit its planes or source name. The maps get the structure as a raw pointer, so the
// fixture's structure has to outlive them; as locals of the test bodies they are gone before it
// is.
class ModelMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVO::Host::ResetSession();
        structure.reset(test_rigs::loadBipedStructure());
        ASSERT_NE(structure, nullptr);
    }
    // A missing name is reported but does not stop the test: -1 is still returned, and callers use
    // the result directly as an index.
    int32_t node(const wchar_t* name) const {
        const int32_t i = structure->getNodeIndex(name);
        EXPECT_GE(i, 0) << "no structure node " << CString(name).GetAsciiString();
        return i;
    }
    // Finds a plane by the node at its far end, so "lFoot" gives the left leg and "lHand" the left
    // arm. Without a match it records a failure and returns -1, which is no usable index.
    int32_t planeOf(const wchar_t* spanName) const {
        for (int32_t p = 0; p < structure->numPlanes; ++p)
            if (structure->planes[p].span == node(spanName))
                return p;
        ADD_FAILURE() << "no plane ending at " << CString(spanName).GetAsciiString();
        return -1;
    }
    // The rig of the measure tests: left knee 5 forward, left forearm turned
    // 90 degrees about Y, left hand extracted from a null turned 90 degrees
    // about Z.
    test_rigs::BipedRig buildMeasuredRig() {
        test_rigs::BipedRigOptions o;
        // The foot stays at its rest position, so moving the knee bends the leg: hip to knee
        // becomes (0, -44, 5) and knee to foot (0, -43, -5).
        o.moves[L"lLeg"] = CVector3(0, 0, 5);
        o.turns[L"lForeArm"] = about(0, 1, 0, 90);
        o.extractions[L"lHand"] = about(0, 0, 1, 90);
        return test_rigs::buildBipedRig(*structure, o);
    }
    std::string tempFile(const char* name) const { return (std::filesystem::path(testing::TempDir()) / name).string(); }
    // Every stored member of two maps on the same structure.
    void expectSameStoredMap(ModelMap& a, ModelMap& b) {
        // The loop indexes both maps with one counter, so unequal sizes must end the comparison
        // here. The assertion leaves this helper only; the calling test goes on.
        ASSERT_EQ(a.nodeMap.size(), b.nodeMap.size());
        for (size_t i = 0; i < a.nodeMap.size(); ++i) {
            SCOPED_TRACE(structure->nodes[static_cast<int32_t>(i)].name.GetAsciiString());
            const NodeMapEntry& x = a.nodeMap[i];
            const NodeMapEntry& y = b.nodeMap[i];
            // Lengths are compared exactly, so both stored forms have to keep enough digits to
            // give back the same double.
            EXPECT_EQ(x.length, y.length);
            EXPECT_TRUE(x.alignRot.GetRotationQuaternion().Equals(y.alignRot.GetRotationQuaternion(), 1e-15));
            EXPECT_TRUE(x.alignRotInverse.Equals(y.alignRotInverse));
            // Presence has to agree before the pointers are followed: an extraction found in one
            // map only would otherwise mean reading through null.
            ASSERT_EQ(x.extraction != nullptr, y.extraction != nullptr);
            if (x.extraction) {
                EXPECT_TRUE(x.extraction->rotation.GetRotationQuaternion().Equals(
                    y.extraction->rotation.GetRotationQuaternion(), 1e-15));
                EXPECT_EQ(x.extraction->object, y.extraction->object);
            }
        }
        EXPECT_EQ(a.hipOffset, b.hipOffset);
        EXPECT_EQ(a.legLength, b.legLength);
        // b is the map that was read back, so this checks that reading left it valid.
        EXPECT_TRUE(b.valid);
    }

    std::unique_ptr<ModelStructure> structure;
};

// ------------------------------------------------------------ construction

TEST_F(ModelMapTest, FreshEntriesAndAccessorsOutOfRange) {
    ModelMap empty;
    EXPECT_EQ(empty.structure, nullptr);
    EXPECT_TRUE(empty.nodeMap.empty());
    EXPECT_FALSE(empty.getModel().IsValid());
    EXPECT_EQ(empty.scale, 1.0);
    // A map starts out valid, even without a structure; a refused read is what turns the flag off
    // in the tests below.
    EXPECT_TRUE(empty.valid);

    const NodeMapEntry e;
    EXPECT_EQ(e.match, -1);
    EXPECT_EQ(e.overrideMatch, -1);
    EXPECT_EQ(e.rotationGlueIndex, -1);
    EXPECT_EQ(PlaneMapEntry().bendSign, 1);

    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    ModelMap map(rig.model, structure.get());
    EXPECT_EQ(map.getModel(), rig.model);
    ASSERT_EQ(static_cast<int32_t>(map.nodeMap.size()), structure->numNodes);
    ASSERT_EQ(static_cast<int32_t>(map.planeMap.size()), structure->numPlanes);
    KVO::Host::ClearLog();
    map.getNodeMap(-1).length = 7;  // the spare, never an entry
    // Valid indices end at numNodes - 1, so numNodes is the first one past the end.
    map.getNodeMap(structure->numNodes);
    map.getPlaneMap(structure->numPlanes);
    EXPECT_TRUE(logged(L"invalid nodeMap index! -1"));
    EXPECT_TRUE(logged(L"invalid nodeMap index! " + std::to_wstring(structure->numNodes)));
    EXPECT_TRUE(logged(L"invalid planeMap index! " + std::to_wstring(structure->numPlanes)));
    // The 7 written through the earlier bad access has not survived: the spare comes back with a
    // length of 0, so one bad write cannot leak into a later bad read.
    EXPECT_EQ(map.getNodeMap(-1).length, 0.0);
}

TEST_F(ModelMapTest, StructureWalks) {
    // The walks follow parents and node types in the structure, so neither a rig nor allocated
    // entries are needed here.
    ModelMap map;
    map.structure = structure.get();
    const int32_t hips = node(L"Hips"), chest = node(L"Chest"), hand = node(L"lHand"), index = node(L"lHandIndex1"),
                  foot = node(L"lFoot"), upLeg = node(L"lUpLeg");
    // A node counts as its own descendant.
    EXPECT_TRUE(map.isDescendantOf(hand, hand));
    EXPECT_TRUE(map.isDescendantOf(index, hips));
    EXPECT_TRUE(map.isDescendantOf(index, chest));
    EXPECT_FALSE(map.isDescendantOf(chest, index));
    EXPECT_FALSE(map.isDescendantOf(hips, chest));
    EXPECT_TRUE(map.hasNoIkOrFreeAncestor(hips));
    EXPECT_TRUE(map.hasNoIkOrFreeAncestor(foot));    // hangs from its anchor, then the hips
    EXPECT_FALSE(map.hasNoIkOrFreeAncestor(hand));   // the arm hangs below the free "Chest"
    EXPECT_FALSE(map.hasNoIkOrFreeAncestor(index));  // below the ik "lHand"
    EXPECT_TRUE(map.hasNoIkOrFreeAncestor(upLeg));
}

TEST_F(ModelMapTest, MocapMapBindsTaggedJointsLaterWins) {
    MocapSkeleton skeleton;
    skeleton.resize(3);
    skeleton.joints[0].tagName = L"Hips";
    skeleton.joints[0].align = CVector3(0, 1, 0);
    skeleton.joints[1].tagName = L"NotANode";
    skeleton.joints[2].tagName = L"Hips";
    skeleton.joints[2].roll = CVector3(0, 0, 1);
    ModelMap map(&skeleton, structure.get());
    EXPECT_FALSE(map.getModel().IsValid());
    // Joints 0 and 2 both carry the tag "Hips", and the higher index wins. The entry points into
    // skeleton.joints, so resizing the skeleton afterwards would leave it dangling.
    EXPECT_EQ(map.nodeMap[node(L"Hips")].joint, &skeleton.joints[2]);
    expectVector(map.nodeMap[node(L"Hips")].roll, 0, 0, 1);
    // The align vector of joint 0 is replaced as well, by joint 2's zero vector: the later joint
    // takes over the whole binding and does not merge with the earlier one.
    expectVector(map.nodeMap[node(L"Hips")].align, 0, 0, 0);
    int32_t bound = 0;
    // A count of 1 shows that the tag "NotANode" was skipped and that the repeated tag did not
    // bind a second entry.
    for (const NodeMapEntry& e : map.nodeMap)
        bound += e.joint ? 1 : 0;
    EXPECT_EQ(bound, 1);
}

// ------------------------------------------------------------ tags and measures

TEST_F(ModelMapTest, TaggedBipedNodeTable) {
    test_rigs::BipedRig rig = buildMeasuredRig();
    // The constructor reads the tags and binds the objects; initFromRig then measures what was
    // bound, so it has to come second.
    ModelMap map(rig.model, structure.get());
    map.initFromRig();

    for (int32_t i = 0; i < structure->numNodes; ++i) {
        SCOPED_TRACE(structure->nodes[i].name.GetAsciiString());
        const NodeMapEntry& e = map.nodeMap[i];
        // The nulls and rest positions of the rig are stored in the order of the structure's
        // nodes, so one index serves all three.
        EXPECT_EQ(e.object, rig.nulls[i]);
        EXPECT_EQ(e.match, -1);
        expectVector(e.global.GetTranslation(), rig.positions[i].GetX(), rig.positions[i].GetY(),
                     rig.positions[i].GetZ());
        // The alignment rotation carries the align axis onto +Z and the roll
        // axis onto +Y (the structure's axes are perpendicular; the thumbs'
        // are unit to four digits).
        CVector3 a = carried(e.align, e.alignRot), r = carried(e.roll, e.alignRot);
        a.NormalizeInPlace();
        r.NormalizeInPlace();
        expectVector(a, 0, 0, 1);
        expectVector(r, 0, 1, 0);
    }
    // Untouched nulls keep the structure's axes; the turned forearm sees the
    // world X axis as its own Z.
    expectVector(map.nodeMap[node(L"lUpLeg")].align, 0, -1, 0);
    // The leg's null has no turn of its own, so its local axes are the world axes: align points
    // down the leg and roll points forward.
    expectVector(map.nodeMap[node(L"lUpLeg")].roll, 0, 0, 1);
    expectVector(map.nodeMap[node(L"lForeArm")].align, 0, 0, 1);
    expectVector(map.nodeMap[node(L"lForeArm")].roll, 0, 1, 0);
    // The T-pose comes from "tpose_transform".
    const CTransformation& tpose = map.nodeMap[node(L"lForeArm")].tpose;
    expectVector(tpose.GetTranslation(), 45, 146, 0);
    expectSameRotation(tpose, [] {
        CTransformation t;
        t.SetRotation(about(0, 1, 0, 90));
        return t;
    }());

    // Lengths by hand: the rest positions of the Biped base.
    const double knee = std::sqrt(44.0 * 44 + 25), shin = std::sqrt(43.0 * 43 + 25);
    // The hips stand at (0, 100, 0) and measure 100. The left thigh's anchor at (9, 95, 0) is
    // sqrt(81 + 25) = sqrt(106) away from them, and the knee is sqrt(44 * 44 + 5 * 5) from that
    // anchor.
    EXPECT_NEAR(map.nodeMap[node(L"Hips")].length, 100, kEps);
    EXPECT_NEAR(map.nodeMap[node(L"Spine")].length, 8, kEps);
    EXPECT_NEAR(map.nodeMap[node(L"lUpLeg")].length, std::sqrt(106.0), kEps);
    EXPECT_NEAR(map.nodeMap[node(L"lLeg")].length, knee, kEps);
    EXPECT_NEAR(map.nodeMap[node(L"lFoot")].length, knee + shin, kEps);  // chain to the anchor
    EXPECT_NEAR(map.nodeMap[node(L"lToe")].length, std::sqrt(205.0), kEps);
    // The right leg is straight, 44 + 43 = 87. The bent left one measures about 44.283 + 43.290 =
    // 87.573 along its bones, which is why it and not this one sets legLength below.
    EXPECT_NEAR(map.nodeMap[node(L"rFoot")].length, 87, kEps);
    EXPECT_NEAR(map.nodeMap[node(L"lShoulder")].length, std::sqrt(265.0), kEps);
    // The forearm was turned on the spot and not moved, so the arm keeps its rest length: 28 to
    // the elbow at x = 45 and 26 on to the hand at x = 71.
    EXPECT_NEAR(map.nodeMap[node(L"lHand")].length, 54, kEps);
    // The longest leg is the bent left one; it hangs 5 below the hips.
    EXPECT_NEAR(map.legLength, knee + shin, kEps);
    EXPECT_NEAR(map.hipOffset, 5, kEps);

    // Extraction: the null turned about Z sees world X as its -Y.
    const NodeMapEntry& hand = map.nodeMap[node(L"lHand")];
    // Ends the test on a missing extraction, as the lines below read through the pointer.
    ASSERT_NE(hand.extraction, nullptr);
    EXPECT_EQ(hand.extraction->object.GetName(), CString(L"rig_lhand_x"));
    expectVector(hand.extraction->align, 0, -1, 0);
    expectVector(hand.extraction->roll, 1, 0, 0);
    // Its rotation is the inverse of the one carrying align onto +Z.
    CTransformation forward = invertRigidTransform(hand.extraction->rotation);
    expectVector(carried(hand.extraction->align, forward), 0, 0, 1);
    expectVector(carried(hand.extraction->roll, forward), 0, 1, 0);
    EXPECT_EQ(map.nodeMap[node(L"rHand")].extraction, nullptr);

    // The decomposition "RootMotion" of the hips: "Mover" takes the
    // translation and the turn about Y, "Pelvis" the swing.
    const std::vector<DecompTarget>& targets = map.nodeMap[node(L"Hips")].decompTargets;
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].object, rig.mover);
    EXPECT_EQ(targets[0].name, CString(L"Mover"));
    EXPECT_EQ(targets[0].mask, kDecompPX | kDecompPY | kDecompPZ | kDecompRY);
    EXPECT_EQ(targets[0].node, node(L"Hips"));
    EXPECT_EQ(targets[1].object, rig.pelvis);
    EXPECT_EQ(targets[1].name, CString(L"Pelvis"));
    // The two masks share no channel and together cover the three translations and three
    // rotations, so each part of the hip motion goes to exactly one target.
    EXPECT_EQ(targets[1].mask, kDecompRX | kDecompRZ);
    EXPECT_EQ(targets[1].node, node(L"Hips"));
}

TEST_F(ModelMapTest, TaggedBipedPlanes) {
    test_rigs::BipedRig rig = buildMeasuredRig();
    ModelMap map(rig.model, structure.get());
    map.initFromRig();
    // Normals and bend signs have their own calls, made after initFromRig has measured the rig.
    map.computePlaneNormals();
    map.computePlaneBendSigns();

    // In numbers the cross product is (0, -87, 0) x (0, -44, 5) = (-435, 0, 0), which normalises
    // to (-1, 0, 0). A knee bent backward would flip the sign.
    const PlaneMapEntry& leftLeg = map.planeMap[planeOf(L"lFoot")];
    // Anchor (9,95,0), knee (9,51,5), foot (9,8,0): the knee bends forward,
    // the normal is unit((foot - hip) x (knee - hip)).
    expectVector(leftLeg.normal, -1, 0, 0);
    // The foot as seen from the knee (not turned).
    const double shin = std::sqrt(43.0 * 43 + 25);
    // Knee to foot is (0, -43, -5), divided by its length. The knee's null is not turned, so the
    // world direction and the local one are the same.
    expectVector(leftLeg.direction, 0, -43 / shin, -5 / shin);
    // The straight limbs give no plane; the turned forearm sees its hand
    // along its own Z.
    expectVector(map.planeMap[planeOf(L"rFoot")].normal, 0, 0, 0);
    const PlaneMapEntry& leftArm = map.planeMap[planeOf(L"lHand")];
    // Turning the forearm leaves arm, elbow and hand on one line. The cross product is then zero,
    // and the normal stays a zero vector instead of being normalised.
    expectVector(leftArm.normal, 0, 0, 0);
    expectVector(leftArm.direction, 0, 0, 1);
    for (const PlaneMapEntry& p : map.planeMap)
        EXPECT_EQ(p.bendSign, 1);  // every biped plane has three bones
}

// Leaves the middle bone of the left arm without a tag and checks that the limb is measured as if
// the bone were not there, then shortens the plane's bone list to reach the cases where the bend
// sign cannot be probed.
TEST_F(ModelMapTest, UntaggedLimbSplicedAndMeasuredAcross) {
    test_rigs::BipedRigOptions o;
    o.untagged = {L"lForeArm"};
    o.moves[L"lForeArm"] = CVector3(0, 0, -10);  // would lengthen the arm if measured
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure, o);
    ModelMap map(rig.model, structure.get());
    map.initFromRig();

    // The untagged node keeps its entry, but with no object and a global still at the identity.
    EXPECT_FALSE(map.nodeMap[node(L"lForeArm")].object.IsValid());
    expectVector(map.nodeMap[node(L"lForeArm")].global.GetTranslation(), 0, 0, 0);
    // Had the displaced elbow been counted, the length would be sqrt(28 * 28 + 10 * 10) + sqrt(26
    // * 26 + 10 * 10), about 57.59, instead of 54.
    EXPECT_NEAR(map.nodeMap[node(L"lHand")].length, 54, kEps);  // hand to arm, straight across
    // The forearm plane's direction uses the untagged entry's identity global.
    const int32_t arm = planeOf(L"lHand");
    // The hand stands at (71, 146, 0) and an identity global puts the forearm at the origin, so
    // the direction is simply the hand's position divided by its length, about 162.35.
    const double toHand = std::sqrt(71.0 * 71 + 146 * 146);
    expectVector(map.planeMap[arm].direction, 71 / toHand, 146 / toHand, 0);

    // A chain shortened to its tagged bones (hand, arm) cannot be probed:
    // the bend sign stays as it was.
    StructurePlane& plane = structure->planes[arm];
    plane.bones = KVO::CLongArray{node(L"lHand"), node(L"lArm")};
    // Set to -1 because 1 is the default: a call that reset the sign instead of leaving it alone
    // would show.
    map.planeMap[arm].bendSign = -1;
    map.computePlaneBendSigns();
    EXPECT_EQ(map.planeMap[arm].bendSign, -1);
    // An empty bone list has to be passed over in the same way, without touching the sign.
    plane.bones.Clear();
    map.computePlaneBendSigns();
    EXPECT_EQ(map.planeMap[arm].bendSign, -1);
}

// Building the map is enough to rewire the structure: a node whose parent has no tag is moved up
// to the nearest tagged ancestor. The test therefore never calls initFromRig, and it reads the
// parents from the structure, not from the map.
TEST_F(ModelMapTest, UntaggedNodesPassTheirChildrenOn) {
    test_rigs::BipedRigOptions o;
    o.untagged = {L"lArm", L"lHand"};
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure, o);
    const int32_t shoulder = node(L"lShoulder");
    ModelMap map(rig.model, structure.get());
    EXPECT_EQ(structure->nodes[node(L"lArm")].parent, shoulder);  // keeps its own parent
    EXPECT_EQ(structure->nodes[node(L"lForeArm")].parent, shoulder);
    // The finger ends up at the shoulder and not at the tagged forearm: its parent "lHand" hangs
    // from the anchor "lArm", and both of these are untagged.
    EXPECT_EQ(structure->nodes[node(L"lHandIndex1")].parent, shoulder);
    // This finger bone's parent is tagged, so the link stays as it was.
    EXPECT_EQ(structure->nodes[node(L"lHandIndex2")].parent, node(L"lHandIndex1"));
}

TEST_F(ModelMapTest, BendSignProbesLongerChain) {
    // A four-bone chain: anchor 0, joints 1 and 2, span 3, zig-zagging so
    // that the two probes see opposite bends.
    ModelStructure s(4, 1, L"Chain");
    // Links the nodes into a plain chain; node 0 is left out and keeps the parent it was
    // constructed with.
    for (int32_t i = 1; i < 4; ++i)
        s.nodes[i].parent = i - 1;
    // The loop made joint 2 the parent of node 3. As the end of a plane it hangs from the plane's
    // anchor instead, so its parent is replaced here.
    s.nodes[3].parent = 0;
    s.nodes[3].type = kPlaneEndNode;
    StructurePlane& plane = s.planes[0];
    plane.anchor_index = 0;
    plane.mid = 1;
    plane.span = 3;
    // Bones are listed from the span back to the anchor, the reverse of the node order.
    plane.bones = KVO::CLongArray{3, 2, 1, 0};

    KVO::Model model = KVO::Application().GetActiveSceneRoot().AddModel(L"Chain");
    const CVector3 at[4] = {CVector3(0, 0, 0), CVector3(1, 1, 0), CVector3(3, -1, 0), CVector3(4, 0, 0)};
    ModelMap map;
    // The structure has to be in place before allocateEntries, which takes no argument and makes
    // one entry for each of its nodes. The objects are then bound by hand, as this rig has no
    // tags.
    map.structure = &s;
    map.allocateEntries();
    for (int32_t i = 0; i < 4; ++i) {
        KVO::X3DObject n = model.AddNull(CString(L"j") + CString(std::to_wstring(i)));
        CTransformation xf;
        xf.SetTranslation(at[i]);
        test_rigs::putGlobal(n, xf);
        map.nodeMap[i].object = n;
    }
    // In numbers, the first probe gives (3.96, 0, 0) x (1, 1, 0) = (0, 0, 3.96) and the second
    // (2.97, -0.99, 0) x (2, -2, 0) = (0, 0, -3.96). The opposite signs make the bend sign -1.
    map.computePlaneBendSigns();
    // (0.99 span - anchor) x (joint 1 - anchor) points to +Z, (0.99 span from
    // joint 1) x (joint 2 - joint 1) to -Z.
    EXPECT_EQ(map.planeMap[0].bendSign, -1);
    // The span object is back where it was.
    expectVector(map.nodeMap[3].object.GetKinematics().GetGlobal().GetTransform().GetTranslation(), 4, 0, 0);
}

// ------------------------------------------------------------ stored map

TEST_F(ModelMapTest, MapPropertyAndStreamReadBackEqual) {
    // One pass stores extractions and the other a limb without objects, so both kinds of entry go
    // through the property and the stream.
    for (bool untaggedLimb : {false, true}) {
        SCOPED_TRACE(untaggedLimb ? "untagged limb" : "extraction tags");
        KVO::Host::NewScene();
        // The structure is loaded again for each pass, because the map constructor changes parents
        // in it when nodes are untagged; NewScene likewise keeps the first pass's rig out of the
        // second.
        structure.reset(test_rigs::loadBipedStructure());
        test_rigs::BipedRigOptions o;
        o.moves[L"lLeg"] = CVector3(0, 0, 5);
        if (untaggedLimb) {
            o.untagged = {L"rArm", L"rForeArm", L"rHand"};
        } else {
            o.extractions[L"lHand"] = about(0, 0, 1, 90);
            o.extractions[L"Head"] = about(1, 0, 0, 30);
        }
        test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure, o);
        ModelMap measured(rig.model, structure.get());
        measured.initFromRig();
        ASSERT_TRUE(measured.writeMapProperty());

        // The second map is built on the same rig and structure, so its bindings match and a
        // difference can only come from the stored values.
        ModelMap fromProperty(rig.model, structure.get());
        // Nothing measured yet: the values below can only come from the property.
        for (NodeMapEntry& e : fromProperty.nodeMap)
            e.extraction.reset();
        EXPECT_TRUE(fromProperty.readMapProperty());
        expectSameStoredMap(measured, fromProperty);

        const std::string path = tempFile("map_stream.txt");
        {
            TextFileWriter writer(CString::FromUtf8(path));
            ASSERT_TRUE(writer.isOpen());
            measured.writeMapStream(writer);
            // The file has to be complete before the reader below opens it, so the result of
            // closing is checked here.
            ASSERT_TRUE(writer.close());
        }
        ModelMap fromStream(rig.model, structure.get());
        for (NodeMapEntry& e : fromStream.nodeMap)
            e.extraction.reset();
        TextTokenReader reader(CString::FromUtf8(path));
        EXPECT_TRUE(fromStream.readMapStream(reader));
        expectSameStoredMap(measured, fromStream);
    }
}

TEST_F(ModelMapTest, StreamOfEmptyWordsReadsBack) {
    // An extraction whose object is gone, and a structure without a source
    // name: both would leave an empty word in the stream.
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    // Cleared before the map is written, so that the writer meets the empty name; the map that
    // reads the stream back uses the same structure.
    structure->source = CString();
    ModelMap map(rig.model, structure.get());
    map.initFromRig();
    NodeMapEntry& head = map.nodeMap[node(L"Head")];
    // Gives "Head" an extraction with a rotation but no object. This rig has no extraction tags,
    // so the constructor of the second map does not create one by itself.
    head.extraction.reset(new ExtractionInfo());
    head.extraction->rotation.SetRotation(about(0, 1, 0, 40));
    const std::string path = tempFile("map_stream_empty.txt");
    {
        // There is no explicit close here: the block ends the writer's life before the reader is
        // opened on the same path.
        TextFileWriter writer(CString::FromUtf8(path));
        map.writeMapStream(writer);
    }
    ModelMap back(rig.model, structure.get());
    TextTokenReader reader(CString::FromUtf8(path));
    EXPECT_TRUE(back.readMapStream(reader));
    expectSameStoredMap(map, back);
    // The entry could only come from the stream. Its empty object word must read as no object; if
    // it were skipped, the words after it would shift by one and the comparison above would fail.
    EXPECT_FALSE(back.nodeMap[node(L"Head")].extraction->object.IsValid());
}

TEST_F(ModelMapTest, MapPropertyVersions) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    ModelMap map(rig.model, structure.get());
    map.initFromRig();
    ASSERT_TRUE(map.writeMapProperty());
    KVO::Property prop;
    ASSERT_TRUE(findPropertyByName(rig.model, L"NVTMap", prop));
    // The version is read back as text, so it is compared with a string and not with a number.
    EXPECT_EQ(CString(prop.GetParameterValue(L"Version")), CString(L"4"));

    // An older version number is accepted for the property, unlike the stream, which
    // MapStreamBadInput shows refusing version 3.
    prop.PutParameterValue(L"Version", KVO::CValue(CString(L"3")));
    EXPECT_TRUE(map.readMapProperty());
    prop.PutParameterValue(L"Version", KVO::CValue(CString(L"5")));
    KVO::Host::ClearLog();
    EXPECT_FALSE(map.readMapProperty());
    // The read just before had succeeded, so this shows that a refusal turns off a flag that was
    // on.
    EXPECT_FALSE(map.valid);
    EXPECT_TRUE(logged(L"ModelMap property has version 5, was expecting 4 or lower"));

    deleteMapProperty(rig.model);
    EXPECT_FALSE(findPropertyByName(rig.model, L"NVTMap", prop));
    deleteMapProperty(rig.model);  // nothing left to delete
}

TEST_F(ModelMapTest, MapPropertyBadInput) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    ModelMap map(rig.model, structure.get());
    map.initFromRig();

    // No property at all.
    KVO::Host::ClearLog();
    // The map was measured but not yet written, so the model carries no property to find.
    EXPECT_FALSE(map.readMapProperty());
    EXPECT_TRUE(logged(L"ModelMap property not found"));

    // A grid with fewer rows than the structure has nodes.
    ASSERT_TRUE(map.writeMapProperty());
    KVO::Property prop;
    ASSERT_TRUE(findPropertyByName(rig.model, L"NVTMap", prop));
    // The grid object refers to the stored data: PutData below changes the property itself, and
    // the next read sees the shortened grid.
    KVO::GridData grid = KVO::CustomProperty(prop.GetRef()).GetGridData(L"Nodes");
    KVO::CValueArray cells = grid.GetData();
    // A row has 11 cells, one row for each node, so 33 cells leave 3 rows.
    cells.Resize(11 * 3);
    grid.PutData(cells);
    KVO::Host::ClearLog();
    EXPECT_FALSE(map.readMapProperty());
    EXPECT_TRUE(logged(L"ModelMap property has 3 node rows, was expecting " + std::to_wstring(structure->numNodes)));

    // Another structure type.
    ASSERT_TRUE(map.writeMapProperty());
    // The write above put the full grid back, which leaves the type as the one thing wrong. The
    // property is looked up again after that write instead of reusing the earlier handle.
    ASSERT_TRUE(findPropertyByName(rig.model, L"NVTMap", prop));
    prop.PutParameterValue(L"Type", KVO::CValue(CString(L"Quadruped")));
    KVO::Host::ClearLog();
    EXPECT_FALSE(map.readMapProperty());
    EXPECT_TRUE(logged(L"ModelMap property has type Quadruped, was expecting " + structure->type.Wide()));
}

// A stored cell that is not a finite number refuses the map, instead of
// reading as 0 (a text) or carrying NaN and infinity into every pose.
TEST_F(ModelMapTest, MapPropertyRefusesCellsThatAreNoFiniteNumber) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    ModelMap map(rig.model, structure.get());
    map.initFromRig();
    // Row 1 of the grid belongs to node 1, and the messages name the node, so its name is taken
    // from the structure.
    const CString node1 = structure->nodes[1].name;
    struct Case {
        int32_t column;  // of row 1
        KVO::CValue value;
        std::wstring message;
    };
    // The cases cover texts that name no finite number, a text that overflows a double ("1e999"),
    // a plain word, a numeric NaN and an empty cell, which must not pass as 0. The message quotes
    // the cell as text, so the numeric NaN case asks GetAsText for the spelling instead of
    // assuming one.
    const Case cases[] = {
        {1, KVO::CValue(CString(L"nan")),
         L"ModelMap property has a cell that is not a finite number: Length of " + node1.Wide() + L" holds \"nan\""},
        {2, KVO::CValue(CString(L"inf")),
         L"ModelMap property has a cell that is not a finite number: RotW of " + node1.Wide() + L" holds \"inf\""},
        {7, KVO::CValue(CString(L"1e999")),
         L"ModelMap property has a cell that is not a finite number: eRotX of " + node1.Wide() + L" holds \"1e999\""},
        {5, KVO::CValue(CString(L"north")),
         L"ModelMap property has a cell that is not a finite number: RotZ of " + node1.Wide() + L" holds \"north\""},
        {9, KVO::CValue(std::nan("")),
         L"ModelMap property has a cell that is not a finite number: eRotZ of " + node1.Wide() + L" holds \"" +
             KVO::CValue(std::nan("")).GetAsText().Wide() + L"\""},
        {1, KVO::CValue(),
         L"ModelMap property has a cell that is not a finite number: Length of " + node1.Wide() + L" holds \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Writing the whole property again removes the bad cell of the previous case, so each case
        // has a single fault. It also shows that a map can still be written after a refused read.
        ASSERT_TRUE(map.writeMapProperty());
        KVO::Property prop;
        ASSERT_TRUE(findPropertyByName(rig.model, L"NVTMap", prop));
        KVO::CustomProperty cp(prop.GetRef());
        // PutCell takes the column first and then the row.
        cp.GetGridData(L"Nodes").PutCell(c.column, 1, c.value);
        KVO::Host::ClearLog();
        EXPECT_FALSE(map.readMapProperty());
        EXPECT_FALSE(map.valid);
        EXPECT_TRUE(logged(c.message));
    }
    // Numbers stored as texts still read.
    ASSERT_TRUE(map.writeMapProperty());
    KVO::Property prop;
    ASSERT_TRUE(findPropertyByName(rig.model, L"NVTMap", prop));
    KVO::CustomProperty(prop.GetRef()).GetGridData(L"Nodes").PutCell(1, 1, KVO::CValue(CString(L"12.5")));
    EXPECT_TRUE(map.readMapProperty());
    // The length now comes from the text in the cell and replaces the measured one.
    EXPECT_DOUBLE_EQ(map.nodeMap[1].length, 12.5);
}

TEST_F(ModelMapTest, MapStreamBadInput) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    ModelMap map(rig.model, structure.get());
    map.initFromRig();
    const std::string path = tempFile("map_stream_bad.txt");
    {
        TextFileWriter writer(CString::FromUtf8(path));
        map.writeMapStream(writer);
    }
    std::string text;
    {
        // Read in binary mode, so the positions found in the string are those of the bytes in the
        // file, without line-end conversion.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The edits below rely on the stream starting with the version and a blank, so any other start
    // ends the test here.
    ASSERT_EQ(text.substr(0, 2), "4 ");
    // Starts at the newline itself, so putting "3 " in front changes the version line and nothing
    // after it.
    const std::string firstLineEnd = text.substr(text.find('\n'));
    // Each stream is the good one with a single fault, or is empty. The leg length is the last
    // word: searching backwards from size() - 2 skips the separator after it and finds the blank
    // before it, so the cut removes exactly that number. The "other source" case drops the first
    // two lines, version and source name, and puts its own in their place.
    struct Case {
        const char* name;
        std::string stream;
        std::wstring message;
    } cases[] = {
        {"version 3", "3 " + firstLineEnd, L"Map version mismatch"},
        {"other source", "4 \nOther\n" + text.substr(text.find('\n', text.find('\n') + 1) + 1),
         L"Structure source file mismatch"},
        {"without leg length", text.substr(0, text.rfind(' ', text.size() - 2) + 1), L"Map stream ends early"},
        {"empty", "", L"Map version mismatch"},
        {"leg length not finite", text.substr(0, text.rfind(' ', text.size() - 2) + 1) + "1e999 ",
         L"Map stream holds a number that is not finite"},
        {"alignment not finite",
         [&] {
             // Hips' line of numbers: its length, then its alignment quaternion.
             std::string t = text;
             // The search starts at the name "Hips", finds the end of that line and steps past it,
             // to the first character of the numbers.
             const size_t numbers = t.find('\n', t.find("\nHips\n") + 1) + 1;
             // The first blank ends the length, so the alignment quaternion starts one character
             // after it.
             const size_t alignment = t.find(' ', numbers) + 1;
             // Replaces the first component up to the next blank and leaves the blank, so the
             // number of words stays the same and only the value is bad.
             return t.replace(alignment, t.find(' ', alignment) - alignment, "-1e999");
         }(),
         L"Map stream holds a number that is not finite: Hips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the reader below sees
        // the finished file; trunc removes the previous case's text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.stream;
        ModelMap back(rig.model, structure.get());
        TextTokenReader reader(CString::FromUtf8(path));
        KVO::Host::ClearLog();
        EXPECT_FALSE(back.readMapStream(reader));
        // A new map starts out valid, so the flag was turned off by this read.
        EXPECT_FALSE(back.valid);
        EXPECT_TRUE(logged(c.message));
    }
}

TEST_F(ModelMapTest, RigWithoutTagsAndTagsNamingNoNode) {
    test_rigs::BipedRigOptions o;
    o.tag = false;
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure, o);
    // A tag whose name the structure lacks binds nothing.
    addTagProperty(rig.nulls[0], L"NoSuchNode", CVector3(0, 1, 0), CVector3(0, 0, 1), L"rig_missing");
    ModelMap map(rig.model, structure.get());
    // Checked straight after construction: neither the untagged nulls nor the tag with an unknown
    // name may leave an object, an extraction or a decomposition target in an entry.
    for (const NodeMapEntry& e : map.nodeMap) {
        EXPECT_FALSE(e.object.IsValid());
        EXPECT_EQ(e.extraction, nullptr);
        EXPECT_TRUE(e.decompTargets.empty());
    }
    // The measuring calls have to run through with no object bound at all, leaving the leg length
    // and hip offset at zero.
    map.initFromRig();
    map.computePlaneNormals();
    map.computePlaneBendSigns();
    EXPECT_EQ(map.legLength, 0.0);
    EXPECT_EQ(map.hipOffset, 0.0);
    // Nothing was written to this model, so there is no map property to read.
    EXPECT_FALSE(map.readMapProperty());
}

}  // namespace
