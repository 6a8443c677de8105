/*
 * Loads model structures from text files and compares the parsed nodes, planes, groups, mirror
 * links and decompositions with values written out by hand. One fixture reads the structures Human
 * and BvhHuman; the other first writes short .structure and .base files with writeDataFile and
 * then loads them by name. A structure file begins with the name of its base, whose nodes come
 * first in the index order that parents, planes and mirrors refer to. Broken files must give a
 * null pointer and a single warning.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "model/model_structure.h"
#include "structure_test_support.h"

namespace {

using Structure = std::unique_ptr<ModelStructure>;
// Radians per degree. The files give limits in degrees and StructureNode holds them in radians, so
// a knee limit of 150 is expected as 150 * kDeg, about 2.618.
constexpr double kDeg = 0.017453292519943295;

std::wstring w(const KVO::CString& s) { return s.Wide(); }

std::vector<int32_t> bonesOf(const StructurePlane& p) { return p.bones.Std(); }

class BipedTest : public StructureDataTest {};

// Links are node indices, with -1 for none. parent and offsetParent differ only where a node ends
// a plane: lFoot has parent 5, the anchor lUpLeg, but offsetParent 6, the joint lLeg from which
// its offset is measured.
struct NodeRow {
    const wchar_t* name;
    int32_t parent, offsetParent, type;
    bool friction;
    int32_t mirror;
};

// The base nodes of the project's biped, in index order.
const NodeRow kBipedBase[] = {
    {L"Hips", -1, -1, 0, false, -1},     {L"Spine", 0, 0, 1, false, -1},      {L"Chest", 1, 1, 3, false, -1},
    {L"Neck", 2, 2, 1, false, -1},       {L"Head", 3, 3, 3, false, -1},       {L"lUpLeg", 0, 0, 1, false, 9},
    {L"lLeg", 5, 5, 1, false, 10},       {L"lFoot", 5, 6, 2, true, 11},       {L"lToe", 7, 7, 1, false, 12},
    {L"rUpLeg", 0, 0, 1, false, 5},      {L"rLeg", 9, 9, 1, false, 6},        {L"rFoot", 9, 10, 2, true, 7},
    {L"rToe", 11, 11, 1, false, 8},      {L"lShoulder", 2, 2, 1, false, 17},  {L"lArm", 13, 13, 1, false, 18},
    {L"lForeArm", 14, 14, 1, false, 19}, {L"lHand", 14, 15, 2, false, 20},    {L"rShoulder", 2, 2, 1, false, 13},
    {L"rArm", 17, 17, 1, false, 14},     {L"rForeArm", 18, 18, 1, false, 15}, {L"rHand", 18, 19, 2, false, 16},
};
const wchar_t* const kFingers[] = {L"Thumb", L"Index", L"Middle", L"Ring", L"Pinky"};

// The finger rows follow the base: five fingers of three joints on the
// left hand (node 16), then the same on the right hand (node 20).
std::vector<NodeRow> bipedNodeTable() {
    // The rows hold bare c_str pointers into these strings, so the vector has to outlive the
    // return. The pointers are taken in the second loop, once all 30 names are in place. Another
    // call clears the strings, so a table is good only until the next call.
    static std::vector<std::wstring> names;
    std::vector<NodeRow> rows(std::begin(kBipedBase), std::end(kBipedBase));
    names.clear();
    names.reserve(30);
    for (int side = 0; side < 2; ++side)
        for (int f = 0; f < 5; ++f)
            for (int k = 0; k < 3; ++k)
                names.push_back(std::wstring(side ? L"rHand" : L"lHand") + kFingers[f] + std::to_wstring(k + 1));
    for (int i = 0; i < 30; ++i) {
        // The first joint of a finger hangs from the hand, the others from the joint before; the
        // two hands lie 15 apart. For i = 16 the index is 37, the parent 36 and the mirror 37 - 15
        // = 22, the second thumb joint of the left hand.
        const int index = 21 + i;
        const int parent = i % 3 == 0 ? (i < 15 ? 16 : 20) : index - 1;
        const int mirror = i < 15 ? index + 15 : index - 15;
        rows.push_back({names[static_cast<size_t>(i)].c_str(), parent, parent, 1, false, mirror});
    }
    return rows;
}

TEST_F(BipedTest, NodeTable) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    // The two names differ on purpose in this data: source keeps the name given to loadFromFile,
    // while the type is one that BvhHuman shares, as checked further down.
    EXPECT_EQ(w(s->type), L"Biped");
    EXPECT_EQ(w(s->source), L"Human");
    const std::vector<NodeRow> table = bipedNodeTable();
    // 21 base rows and 30 finger joints make 51. Both the count and the vector's size have to
    // agree before the loop indexes the nodes.
    ASSERT_EQ(s->numNodes, static_cast<int32_t>(table.size()));
    ASSERT_EQ(s->nodes.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const StructureNode& n = s->nodes[i];
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(w(n.name), table[i].name);
        EXPECT_EQ(n.parent, table[i].parent);
        EXPECT_EQ(n.offsetParent, table[i].offsetParent);
        EXPECT_EQ(n.type, table[i].type);
        EXPECT_EQ(n.friction, table[i].friction);
        EXPECT_EQ(n.mirror, table[i].mirror);
    }
    EXPECT_TRUE(logged(KVO::kvWarningMsg).empty());
}

TEST_F(BipedTest, PlaneFrictionAndDecompositionTables) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    // A plane carries the name of its mid node, and bones runs backwards from the span to the
    // anchor: lLeg is node 6, between lFoot 7 and lUpLeg 5.
    struct PlaneRow {
        const wchar_t* name;
        int32_t anchor, mid, span;
        std::vector<int32_t> bones;
    };
    const PlaneRow planes[] = {
        {L"lLeg", 5, 6, 7, {7, 6, 5}},
        {L"rLeg", 9, 10, 11, {11, 10, 9}},
        {L"lForeArm", 14, 15, 16, {16, 15, 14}},
        {L"rForeArm", 18, 19, 20, {20, 19, 18}},
    };
    ASSERT_EQ(s->numPlanes, 4);
    for (int p = 0; p < 4; ++p) {
        const StructurePlane& plane = s->planes[static_cast<size_t>(p)];
        EXPECT_EQ(w(plane.name), planes[p].name);
        EXPECT_EQ(plane.anchor_index, planes[p].anchor);
        EXPECT_EQ(plane.mid, planes[p].mid);
        EXPECT_EQ(plane.span, planes[p].span);
        EXPECT_EQ(bonesOf(plane), planes[p].bones);
    }

    std::vector<std::wstring> friction;
    for (const StructureNode& n : s->nodes)
        if (n.friction)
            friction.push_back(w(n.name));
    EXPECT_EQ(friction, (std::vector<std::wstring>{L"lFoot", L"rFoot"}));

    ASSERT_EQ(s->decompositions.size(), 1u);
    const Decomposition& d = s->decompositions[0];
    EXPECT_EQ(w(d.name), L"RootMotion");
    EXPECT_EQ(w(d.source), L"Hips");
    // In slot order: the first three and the fifth go to Mover, the fourth and sixth to Pelvis,
    // and the last three are not given. targetList names each target once, in the order of first
    // use.
    const wchar_t* const slots[kDecompositionSlotCount] = {L"Mover",  L"Mover", L"Mover", L"Pelvis", L"Mover",
                                                           L"Pelvis", L"",      L"",      L""};
    for (int k = 0; k < kDecompositionSlotCount; ++k)
        EXPECT_EQ(w(d.targets[k]), slots[k]) << kDecompositionSlotNames[k];
    EXPECT_EQ(d.targetList.Std(), (std::vector<KVO::CString>{L"Mover", L"Pelvis"}));
}

TEST_F(BipedTest, RestPoseIsASymmetricTPoseInCentimetres) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    struct Rest {
        const wchar_t* name;
        double x, y, z;
    };
    // The left side is positive x and the toes point to positive z: lToe sits 13 in front of lFoot
    // and 6 below it.
    const Rest rest[] = {{L"Hips", 0, 100, 0},
                         {L"Head", 0, 162, 0},
                         {L"lFoot", 9, 8, 0},
                         {L"lToe", 9, 2, 13},
                         {L"lHand", 71, 146, 0},
                         {L"rHand", -71, 146, 0},
                         {L"lHandMiddle3", 87.8, 146, 0.8}};
    for (const Rest& r : rest) {
        const KVO::MATH::CVector3 p = s->nodes[static_cast<size_t>(s->getNodeIndex(r.name))].restPosition;
        EXPECT_TRUE(p.Equals(KVO::MATH::CVector3(r.x, r.y, r.z), 1e-9)) << r.name;
    }
    for (int32_t i = 0; i < s->numNodes; ++i) {
        const StructureNode& n = s->nodes[i];
        // The order invariant every pass relies on, and mirror links in pairs.
        EXPECT_LT(n.parent, i);
        EXPECT_LT(n.offsetParent, i);
        if (n.mirror < 0)
            continue;
        const StructureNode& m = s->nodes[static_cast<size_t>(n.mirror)];
        EXPECT_EQ(m.mirror, i);
        EXPECT_TRUE(m.restPosition.Equals(
            KVO::MATH::CVector3(-n.restPosition.GetX(), n.restPosition.GetY(), n.restPosition.GetZ())))
            << w(n.name);
        // Mirroring on x leaves a turn about x as it is and reverses turns about y and z, so those
        // limits swap ends and change sign: a y range of -10..40 on one side is -40..10 on the
        // other.
        EXPECT_EQ(m.minLimits.GetX(), n.minLimits.GetX()) << w(n.name);
        EXPECT_EQ(m.minLimits.GetY(), -n.maxLimits.GetY()) << w(n.name);
        EXPECT_EQ(m.maxLimits.GetZ(), -n.minLimits.GetZ()) << w(n.name);
    }
    const StructureNode& knee = s->nodes[6];
    EXPECT_DOUBLE_EQ(knee.minLimits.GetX(), 0.0);
    EXPECT_DOUBLE_EQ(knee.maxLimits.GetX(), 150 * kDeg);
    // The root is written without limits: 1 degree below, -1 degree above.
    EXPECT_DOUBLE_EQ(s->nodes[0].minLimits.GetY(), kDeg);
    EXPECT_DOUBLE_EQ(s->nodes[0].maxLimits.GetY(), -kDeg);
}

TEST_F(BipedTest, GroupsAndTheMocapStructure) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    std::vector<std::wstring> base, parents;
    for (const StructureGroup& g : s->baseGroups) {
        base.push_back(w(g.name));
        parents.push_back(w(g.parent));
    }
    EXPECT_EQ(base, (std::vector<std::wstring>{L"Torso", L"lLegChain", L"rLegChain", L"lArmChain", L"rArmChain"}));
    EXPECT_EQ(parents, (std::vector<std::wstring>{L"world", L"Hips", L"Hips", L"Chest", L"Chest"}));
    // One group for each finger of both hands, the left hand's first; they are held apart from the
    // five groups above, which are found in baseGroups.
    ASSERT_EQ(s->groups.size(), 10u);
    EXPECT_EQ(w(s->groups[0].name), L"lThumbChain");
    EXPECT_EQ(w(s->groups[9].parent), L"rHand");

    // Found as a mocap structure; same base, so it maps onto rigs tagged
    // against Human node for node.
    Structure mocap(ModelStructure::loadFromFile(L"BvhHuman"));
    ASSERT_TRUE(mocap);
    EXPECT_EQ(mocap->type, s->type);
    EXPECT_TRUE(mocap->decompositions.empty());
    ASSERT_EQ(mocap->numNodes, s->numNodes);
    for (int32_t i = 0; i < s->numNodes; ++i)
        EXPECT_EQ(mocap->nodes[i].name, s->nodes[i].name);
}

class StructureFileTest : public StructureDataTest {};

// A node is a name, a type and nine numbers, the last three being the offset from its
// offsetParent. Adding them up, UpLeg is at (10, 100, 0), Leg at height 55, Foot at 10 and Toe at
// (10, 10 - 5, 12) = (10, 5, 12), the value checked below. Limits are optional and list the three
// minima before the three maxima. The words "version 2" between the blocks add neither a group nor
// a node.
const char* const kSmallBase =
    "# a small body\n"
    "Body {\n world\n"
    "  Hips hip 0 1 0 0 0 1 0 100 0\n"
    "  Chest child 0 1 0 0 0 1 0 30 0 limits: -10 -20 -30 10 20 30\n"
    "}\n"
    "version 2\n"
    "Leg {\n Hips\n"
    "  UpLeg anchor 0 -1 0 0 0 1 10 0 0\n"
    "  Leg child 0 -1 0 0 0 1 0 -45 0\n"
    "  Foot ik 0 0 1 0 1 0 0 -45 0\n"
    "  Toe friction 0 0 1 0 1 0 0 -5 12\n"
    "}\n";

TEST_F(StructureFileTest, SmallStructureBuildsPlanesMirrorsAndDecompositions) {
    writeDataFile("Structures/Small.base", kSmallBase);
    // The text opens with the base to load, here of the same name. Line breaks carry no meaning:
    // whole groups stand on one line and Arms2 runs over two.
    writeDataFile(
        "Structures/Small.structure",
        "Small\n"
        "Arms { Chest Clav child 1 0 0 0 1 0 5 0 0 LEFTarm anchor 1 0 0 0 1 0 20 0 0 lhand ik 1 0 0 0 1 0 25 0 0 }\n"
        "Arms2 { Chest rightarm child -1 0 0 0 1 0 -20 0 0 rhand child -1 0 0 0 1 0 -25 0 0\n"
        "        Root child 0 0 1 0 1 0 0 0 0 }\n"
        "Split { decompose Hips Unused Unused A unused B }\n"
        "Many { decompose Chest t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t1 }\n");
    Structure s(ModelStructure::loadFromFile(L"Small"));
    ASSERT_TRUE(s);
    EXPECT_EQ(w(s->type), L"Small");
    // Indices follow the reading order: 0 to 5 from the base, 6 to 8 for Clav, LEFTarm and lhand,
    // 9 to 11 for rightarm, rhand and Root. The decompose blocks add no nodes.
    ASSERT_EQ(s->numNodes, 12);
    // Each ik or friction node ends a plane of its own, which gives one for Foot, one for Toe and
    // one for lhand.
    ASSERT_EQ(s->numPlanes, 3);
    // Foot and Toe both end planes anchored at UpLeg with the mid Leg.
    EXPECT_EQ(bonesOf(s->planes[0]), (std::vector<int32_t>{4, 3, 2}));
    // The Toe's chain runs through the Foot although that ends a plane itself, so it has four
    // joints.
    EXPECT_EQ(bonesOf(s->planes[1]), (std::vector<int32_t>{5, 4, 3, 2}));
    EXPECT_EQ(w(s->planes[1].name), L"Leg");
    // Both end nodes have the anchor UpLeg as parent, while offsetParent stays the node just
    // before them, which is what the rest position is built from.
    EXPECT_EQ(s->nodes[4].parent, 2);
    EXPECT_EQ(s->nodes[4].offsetParent, 3);
    EXPECT_EQ(s->nodes[5].parent, 2);
    EXPECT_EQ(s->nodes[5].offsetParent, 4);
    EXPECT_TRUE(s->nodes[5].friction);
    EXPECT_TRUE(s->nodes[5].restPosition.Equals(KVO::MATH::CVector3(10, 5, 12)));
    // An anchor right before its end node: the mid is the end node.
    EXPECT_EQ(s->planes[2].anchor_index, 7);
    EXPECT_EQ(s->planes[2].mid, 8);
    EXPECT_EQ(s->planes[2].span, 8);
    // Only two joints, the kind of chain that solvePlanes is expected to leave alone in
    // DegenerateChainsStayFinite.
    EXPECT_EQ(bonesOf(s->planes[2]), (std::vector<int32_t>{8, 7}));
    // LEFTarm/rightarm and lhand/rhand pair; Root has no "loot".
    EXPECT_EQ(s->nodes[7].mirror, 9);
    EXPECT_EQ(s->nodes[9].mirror, 7);
    EXPECT_EQ(s->nodes[8].mirror, 10);
    EXPECT_EQ(s->nodes[11].mirror, -1);
    EXPECT_DOUBLE_EQ(s->nodes[1].minLimits.GetZ(), -30 * kDeg);

    ASSERT_EQ(s->decompositions.size(), 2u);
    const Decomposition& d = s->decompositions[0];
    // The word unused, in either spelling, still takes up its slot, so A lands in the third and B
    // in the fifth. It leaves the slot empty and stays out of targetList.
    EXPECT_EQ(w(d.targets[kSlotPZ]), L"A");
    EXPECT_EQ(w(d.targets[kSlotRY]), L"B");
    EXPECT_TRUE(d.targets[kSlotPX].IsEmpty() && d.targets[kSlotRX].IsEmpty() && d.targets[kSlotRZ].IsEmpty());
    EXPECT_EQ(d.targetList.Std(), (std::vector<KVO::CString>{L"A", L"B"}));
    // Words beyond the ninth slot only join the target list.
    EXPECT_EQ(w(s->decompositions[1].targets[kSlotRtoPZ]), L"t9");
    // Eleven words follow Chest. The tenth has no slot but joins the list, and the second t1 is
    // not entered again, which leaves 10.
    EXPECT_EQ(s->decompositions[1].targetList.GetCount(), 10);

    EXPECT_EQ(s->getNodeIndex(L"UpLeg"), 2);
    // Lookup by name does regard case, unlike the mirror pairing above.
    EXPECT_EQ(s->getNodeIndex(L"upleg"), -1);
    const GroupNode* chest = s->findGroupNode(L"Chest");
    ASSERT_NE(chest, nullptr);
    // A GroupNode keeps its limits in degrees as written, whereas the StructureNode made from the
    // same line holds radians.
    EXPECT_TRUE(chest->maxLimits.Equals(KVO::MATH::CVector3(10, 20, 30)));
    const GroupNode* hips = s->findGroupNode(L"Hips");
    ASSERT_NE(hips, nullptr);
    // Hips has no limits in the file. The default has its minimum above its maximum, which a
    // written range in normal order cannot equal.
    EXPECT_TRUE(hips->minLimits.Equals(KVO::MATH::CVector3(1, 1, 1)));
    EXPECT_TRUE(hips->maxLimits.Equals(KVO::MATH::CVector3(-1, -1, -1)));
}

TEST_F(StructureFileTest, LookupsTakeTheFirstMatch) {
    // With no nodes and no groups the lookups must still answer, with -1 and null.
    ModelStructure empty(0, 0, L"None");
    EXPECT_EQ(empty.getNodeIndex(L"Hips"), -1);
    EXPECT_EQ(empty.findGroupNode(L"Hips"), nullptr);

    ModelStructure s(3, 0, L"T");
    s.nodes[0].name = L"A";
    s.nodes[1].name = L"B";
    s.nodes[2].name = L"B";
    EXPECT_EQ(s.getNodeIndex(L"B"), 1);
    // The same name is put into a base group and an ordinary group with different types, so the
    // type that comes back tells which list is searched first.
    GroupNode inBase, inGroup;
    inBase.name = inGroup.name = L"B";
    inBase.type = L"child";
    inGroup.type = L"free";
    s.baseGroups.push_back({L"G1", L"world", {inBase}});
    s.groups.push_back({L"G2", L"A", {inGroup}});
    ASSERT_NE(s.findGroupNode(L"B"), nullptr);
    EXPECT_EQ(w(s.findGroupNode(L"B")->type), L"child");
    const StructureNode fresh;
    // Links of a new node start at -1, because 0 is a valid index and would tie the node to the
    // first one.
    EXPECT_EQ(fresh.parent, -1);
    EXPECT_EQ(fresh.mirror, -1);
    EXPECT_EQ(fresh.offsetParent, -1);
    EXPECT_TRUE(fresh.offset == KVO::MATH::CVector3());
}

// One broken pair of files and the full text of the one warning it must cause. An empty text
// differs from null: the file is then written and has nothing in it.
struct BadCase {
    const char* label;
    const char* structure;  // the text of Bad.structure; null: no file
    const char* base;       // the text of BadBase.base; null: no file
    const wchar_t* message;
};

// A base that loads without error and defines Hips and Chest, so that a failure in a row using it
// comes from the structure file.
const char* const kGoodBase = "Body { world Hips hip 0 1 0 0 0 1 0 100 0 Chest child 0 1 0 0 0 1 0 30 0 }\n";

// The message tells which file failed, by the words basefile or structure, and which group. A
// group's parent must already be defined when the group is read, so Elbow in the later group B
// does not help A. A plane end needs at least two nodes before it in its own group: Upper, Hand
// fails here, while Clav, LEFTarm, lhand in the Small structure loads. Having two is not enough if
// none of them is an anchor, as the last row shows.
const BadCase kBadCases[] = {
    {"no structure file", nullptr, kGoodBase, L"cannot find structure file: Bad"},
    {"empty structure file", "  # nothing\n", kGoodBase, L"structure input stream is invalid"},
    {"missing base file", "NoSuchBase\n", nullptr, L"cannot find basefile structure file: NoSuchBase"},
    {"empty base file", "BadBase\n", "", L"basefile structure input stream is invalid"},
    {"unknown type in the base", "BadBase\n", "Body { world Hips hip 0 1 0 0 0 1 0 0 0 Tail bone 0 0 0 0 0 0 0 0 0 }",
     L"error while parsing the basefile Body group"},
    {"unknown type in the structure", "BadBase Arm { Chest Hand paw 1 0 0 0 1 0 0 0 0 }", kGoodBase,
     L"error while parsing the structure Arm group"},
    {"group parent missing", "BadBase Tail { Tailbone Tip child 0 0 -1 0 1 0 0 0 -10 }", kGoodBase,
     L"group parent node Tailbone must be defined before the Tail group"},
    {"group parent defined later",
     "BadBase A { Elbow Hand child 1 0 0 0 1 0 0 0 0 }\n"
     "B { Chest Elbow child 1 0 0 0 1 0 0 0 0 }",
     kGoodBase, L"group parent node Elbow must be defined before the A group"},
    {"file cut inside a node line", "BadBase Arm { Chest Upper anchor 1 0 0 0 1 0 20 0", kGoodBase,
     L"error while parsing the structure Arm group: the file ends inside the node Upper"},
    {"file cut inside the limits", "BadBase Arm { Chest Upper anchor 1 0 0 0 1 0 20 0 0 limits: 1 2 3", kGoodBase,
     L"error while parsing the structure Arm group: the file ends inside the node Upper"},
    {"block left open", "BadBase Arm { Chest Upper child 1 0 0 0 1 0 20 0 0\n", kGoodBase,
     L"error while parsing the structure Arm group: the file ends before the block is closed"},
    {"decomposition left open", "BadBase D { decompose Hips A B", kGoodBase,
     L"error while parsing the structure D group: the file ends before the block is closed"},
    {"plane end second in its group", "BadBase Arm { Chest Upper anchor 1 0 0 0 1 0 0 0 0 Hand ik 1 0 0 0 1 0 0 0 0 }",
     kGoodBase, L"the ik node Hand is missing an anchor or midjoint"},
    {"plane without anchor",
     "BadBase Arm { Chest A child 1 0 0 0 1 0 0 0 0 B child 1 0 0 0 1 0 0 0 0 "
     "Hand friction 1 0 0 0 1 0 0 0 0 }",
     kGoodBase, L"the ik node Hand is missing an anchor or midjoint"},
};

TEST_F(StructureFileTest, BadFilesGiveTheirMessageAndNoStructure) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.label);
        // Removes what the previous row wrote; without this a null entry would find the earlier
        // row's file instead of a missing one.
        std::filesystem::remove_all(m_scratch / "Addons");
        if (c.structure)
            writeDataFile("Structures/Bad.structure", c.structure);
        if (c.base)
            writeDataFile("Structures/BadBase.base", c.base);
        // The log is compared as a whole below, so warnings of the previous row have to go first.
        KVO::Host::ClearLog();
        Structure s(ModelStructure::loadFromFile(L"Bad"));
        EXPECT_FALSE(s);
        // Comparing with a list of one also fails on a second warning, so the loader must stop at
        // the first error and report it once.
        EXPECT_EQ(logged(KVO::kvWarningMsg), std::vector<std::wstring>{c.message});
    }
}

}  // namespace
