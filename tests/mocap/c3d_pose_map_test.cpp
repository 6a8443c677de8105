// Pose maps on small hand-made marker sets and rigs of nulls: the nearest
// triangle, cleaning, aiming, the reference pose, the ".c3dpose" file with
// its refusals, and marker matching.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/connection_line.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "mocap/c3d_pose_map.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

CTransformation at(double x, double y, double z) {
    CTransformation t;
    t.SetTranslationFromValues(x, y, z);
    return t;
}

// Compares position and rotation, not scaling. Since q and -q are one rotation, the absolute dot
// product is held against 1. That measure is flat near 1: a tolerance of 1e-12 still lets through
// an angle of about 2.8e-6 radians.
void expectSamePose(const CTransformation& a, const CTransformation& b, double tolerance) {
    EXPECT_NEAR(a.GetTranslation().GetX(), b.GetTranslation().GetX(), tolerance);
    EXPECT_NEAR(a.GetTranslation().GetY(), b.GetTranslation().GetY(), tolerance);
    EXPECT_NEAR(a.GetTranslation().GetZ(), b.GetTranslation().GetZ(), tolerance);
    const MATH::CQuaternion qa = a.GetRotationQuaternion(), qb = b.GetRotationQuaternion();
    EXPECT_NEAR(std::fabs(qa.Dot(qb)), 1.0, tolerance);
}

std::string tempPath(const char* name) { return std::string(::testing::TempDir()) + name; }

// Binary mode keeps each "\n" a single byte on every platform. The stream is a temporary, so the
// file is flushed and closed at the end of the statement and can be read straight away.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Matches at any severity and over everything logged so far, so a test that checks several inputs
// in a row has to reset the session in between.
bool logHas(const wchar_t* part) {
    for (const Host::LogEntry& e : Host::Log())
        if (e.text.FindString(part) != CString::npos)
            return true;
    return false;
}

class PoseMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        root = Application().GetActiveSceneRoot();
    }

    // A rig like the generated one: model, "GlobalSRT", then a chain of
    // nulls at the given globals, each under the one before; every node but
    // the last has a connection line to its child and an "NVTStructTag"
    // holding the bone.
    Model buildChainRig(const std::vector<CVector3>& joints) {
        // Joints end up at index 2 and onward in `rigNodeList`, after the model and "GlobalSRT";
        // the tests below index nodes and constraints on that footing.
        Model rig = root.AddModel(L"C3DRig");
        X3DObject parent = rig.AddNull(L"GlobalSRT");
        std::vector<X3DObject> made;
        for (size_t i = 0; i < joints.size(); ++i) {
            X3DObject n = parent.AddNull(CString(L"joint") + CString(std::to_wstring(i)));
            // Each null is placed after it has been parented and before its own child exists, so
            // the next joint's global position does not disturb the chain above it.
            putGlobalNow(n, at(joints[i].GetX(), joints[i].GetY(), joints[i].GetZ()));
            made.push_back(n);
            parent = n;
        }
        // Written as i + 1 < size so that an empty chain does not wrap around, as size - 1 would.
        // A single joint gets neither line nor tag.
        for (size_t i = 0; i + 1 < made.size(); ++i) {
            X3DObject line;
            createConnectionLine(line, made[i], made[i + 1], made[i], 896);
            CustomProperty tag = made[i].AddCustomProperty(L"NVTStructTag");
            Parameter p;
            CVector3 d;
            // The nulls are only moved, not turned, so the difference of two world positions is
            // also the bone in the joint's own axes. From (0, 10, 0) to (0, 6, 1) it is (0, -4,
            // 1).
            d.Sub(joints[i + 1], joints[i]);
            tag.AddParameter(L"childx", CValue::kvDouble, 4, L"", L"", d.GetX(), p);
            tag.AddParameter(L"childy", CValue::kvDouble, 4, L"", L"", d.GetY(), p);
            tag.AddParameter(L"childz", CValue::kvDouble, 4, L"", L"", d.GetZ(), p);
        }
        return rig;
    }

    // Position i belongs to name i, so `names` must be at least as long as `positions`. The
    // creation order is the marker order that the pose map's indices refer to.
    Model buildMarkers(const std::vector<CVector3>& positions, const std::vector<const wchar_t*>& names) {
        Model model = root.AddModel(L"C3DData");
        for (size_t i = 0; i < positions.size(); ++i) {
            X3DObject cube = model.AddPrimitive(L"Cube", names[i]);
            putGlobalNow(cube, at(positions[i].GetX(), positions[i].GetY(), positions[i].GetZ()));
        }
        return model;
    }

    Model root;
};

// ------------------------------------------------------------ nearest triangle

TEST(PoseMapTriangle, NearestThreeDistinctMarkersInOrderOfDistance) {
    struct Case {
        const char* what;
        std::vector<CVector3> markers;
        std::vector<uint8_t> excluded;
        bool found;
        int32_t a, b, c;
    };
    // The probe sits at (0.1, 0.1, 0.1). In the first case the distances are about 4.90, 0.91,
    // 1.91 and 2.90, which gives the order 1, 2, 3. Markers 0.0005 apart count as one, so the
    // second case skips index 1, and the fourth is left with two usable markers out of three.
    const std::vector<Case> cases = {
        {"nearest first", {{5, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {}, true, 1, 2, 3},
        {"a marker on top of another is passed over",
         {{1, 0, 0}, {1.0005, 0, 0}, {0, 2, 0}, {0, 0, 3}},
         {},
         true,
         0,
         2,
         3},
        {"excluded markers are passed over", {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 4, 4}}, {0, 1, 0, 0}, true, 0, 2, 3},
        {"two distinct markers are not enough", {{1, 0, 0}, {1.0001, 0, 0}, {0, 2, 0}}, {}, false, -1, -1, -1},
        {"no markers", {}, {}, false, -1, -1, -1},
    };
    for (const Case& c : cases) {
        C3DPointConstraint k;
        const CTransformation g = at(0.1, 0.1, 0.1);
        // An empty exclusion list is passed as a null pointer, so both ways of excluding nothing,
        // and a real list, go through the same call.
        const bool found = findNearestMarkerTriangle(g, c.markers.data(), int32_t(c.markers.size()), k,
                                                     c.excluded.empty() ? nullptr : c.excluded.data());
        EXPECT_EQ(found, c.found) << c.what;
        if (!found) {
            // A failed search promises at least one negative index, not three, so the -1 entries
            // in the table are not compared. The rest of the loop is skipped because the frame
            // would be built from invalid indices.
            EXPECT_TRUE(k.a < 0 || k.b < 0 || k.c < 0) << c.what;
            continue;
        }
        EXPECT_EQ(k.a, c.a) << c.what;
        EXPECT_EQ(k.b, c.b) << c.what;
        EXPECT_EQ(k.c, c.c) << c.what;
        // The offset carried back out of the triangle frame is the pose again.
        expectSamePose(MATH::MapObjectPoseToWorldSpace(constraintFrame(k, c.markers.data()), k.offset), g, 1e-12);
    }
}

TEST(PoseMapTriangle, FrameFollowsTheTriangle) {
    // Origin on a, X toward b, Z normal to the triangle, right-handed.
    const CTransformation f = markerTriangleFrame({1, 1, 1}, {1, 3, 1}, {0, 1, 1});
    // With a = (1, 1, 1), b lies 2 up, so X is (0, 1, 0). From a to c is (-1, 0, 0), and X crossed
    // with that gives Z = (0, 0, 1). Z crossed with X then gives Y = (-1, 0, 0); a left-handed
    // frame would have (1, 0, 0) here.
    const CVector3 x = carriedBy({1, 0, 0}, f), y = carriedBy({0, 1, 0}, f), z = carriedBy({0, 0, 1}, f);
    EXPECT_TRUE(x.Equals({0, 1, 0}, 1e-12));
    EXPECT_TRUE(z.Equals({0, 0, 1}, 1e-12));
    EXPECT_TRUE(y.Equals({-1, 0, 0}, 1e-12));
    EXPECT_TRUE(f.GetTranslation().Equals({1, 1, 1}));
}

// ------------------------------------------------------------ cleaning

TEST_F(PoseMapTest, BonesBetweenCountsLinksOnThePath) {
    Model rig = buildChainRig({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}});
    std::vector<X3DObject> nodes = rigNodeList(rig);
    ASSERT_EQ(nodes.size(), 6u);  // model, GlobalSRT, joint0 .. joint3 (lines skipped)
    // Added after the list was taken, so the indices below still refer to the chain. It branches
    // off joint1 and gives a path that has to go up before it goes down.
    X3DObject side = nodes[3].AddNull(L"side");
    EXPECT_EQ(countBonesBetween(nodes[2], nodes[5]), 3);
    EXPECT_EQ(countBonesBetween(nodes[5], nodes[2]), 3);
    // A node is no bones away from itself, and the two calls above show that the order of the
    // arguments does not matter.
    EXPECT_EQ(countBonesBetween(nodes[4], nodes[4]), 0);
    EXPECT_EQ(countBonesBetween(side, nodes[5]), 3);  // side - joint1 - joint2 - joint3
}

TEST_F(PoseMapTest, FlatTriangleGivesUpItsThirdMarker) {
    // joint0's three nearest markers lie on one line; joint1 far away exists,
    // so the walk tests the shape and takes the next usable marker.
    Model rig = buildChainRig({{0, 0, 0}, {0, 50, 0}});
    // Seen from joint0 at the origin, the first three markers lie at 0.1, 0.2 and 0.3 along X, and
    // marker 3 at 0.6 is the nearest one off that line. The last three surround joint1 and are far
    // out of reach.
    const std::vector<CVector3> markers = {{0.1, 0, 0},  {0.2, 0, 0},  {0.3, 0, 0}, {0, 0.6, 0},
                                           {0, 50.1, 0}, {0.2, 50, 0}, {0, 50, 0.3}};
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    // Cleaning compares a node with others, so every node needs its constraint before the first
    // call.
    std::vector<C3DPointConstraint> k(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        ASSERT_TRUE(findNearestMarkerTriangle(globalNow(nodes[i]), markers.data(), 7, k[i], nullptr));
    EXPECT_EQ(k[2].c, 2);
    // The two nearer markers stay and the third is exchanged: 0, 1, 2 spans no plane and hence no
    // frame, while 0, 1, 3 does.
    cleanPointConstraint(nodes, nodes[2], markers.data(), 7, 2, k);
    EXPECT_EQ(k[2].a, 0);
    EXPECT_EQ(k[2].b, 1);
    EXPECT_EQ(k[2].c, 3);
    // Nodes 0 and 1 are never cleaned.
    const C3DPointConstraint before = k[1];
    // The third index is the one cleaning would exchange, so comparing it is enough to show that
    // the node was left alone.
    cleanPointConstraint(nodes, nodes[1], markers.data(), 7, 1, k);
    EXPECT_EQ(k[1].c, before.c);
}

TEST_F(PoseMapTest, SharedMarkerGoesToTheNearerNodeOnlyFourLinksApart) {
    // Two chains of the same shape; each end node has a nearest triangle
    // using marker 0, which lies nearer the second node.
    for (int32_t links : {3, 4}) {
        // Called by hand because the framework runs it once per test, while each pass needs a
        // scene with just its own rig.
        SetUp();
        std::vector<CVector3> joints;
        for (int32_t i = 0; i <= links; ++i)
            joints.push_back({double(i), 0, 0});
        Model rig = buildChainRig(joints);
        const std::vector<X3DObject> nodes = rigNodeList(rig);
        // The list holds links + 3 nodes: the model, "GlobalSRT" and links + 1 joints. The joints
        // at the two ends are therefore exactly `links` bones apart.
        const size_t first = 2, last = nodes.size() - 1;
        // Marker 0 between the ends, nearer the last; each end has two
        // markers of its own close by.
        const double mid = links * 0.6;
        // Three fifths of the way along: with 4 links marker 0 lies about 2.4 from the first end
        // and 1.6 from the last, with 3 links about 1.8 and 1.2. Each end has two markers within
        // 0.07, so marker 0 comes third for both.
        const std::vector<CVector3> markers = {
            {mid, 0, 0.1}, {0, 0.05, 0}, {0, 0, 0.07}, {double(links), 0.05, 0}, {double(links), 0, 0.07},
            {-9, 9, 0},    {-9, 0, 9}};
        std::vector<C3DPointConstraint> k(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            findNearestMarkerTriangle(globalNow(nodes[i]), markers.data(), 7, k[i], nullptr);
        // Both ends take marker 0 as their third marker first.
        ASSERT_EQ(k[first].c, 0);
        ASSERT_EQ(k[last].c, 0);
        // Just the farther end is cleaned. The decision needs the last node's constraint too,
        // which is why the whole vector is passed along.
        cleanPointConstraint(nodes, nodes[first], markers.data(), 7, int32_t(first), k);
        // Below four bones the nodes are close enough on the body to use the same marker, so
        // nothing changes. From four on, the marker stays with the nearer node. Which replacement
        // is chosen is left open here.
        if (links >= 4)
            EXPECT_NE(k[first].c, 0) << links << " links: the farther node gives the marker up";
        else
            EXPECT_EQ(k[first].c, 0) << links << " links: the marker is shared";
    }
}

// ------------------------------------------------------------ building from a rig

TEST_F(PoseMapTest, BuildAimsStoresAndPutsTheReferencePose) {
    // A bent chain: joint1 is aimed at joint2 (one bone, so two children:
    // the child and the line).
    const std::vector<CVector3> joints = {{0, 10, 0}, {0, 6, 1}, {0, 2, 0}};
    Model rig = buildChainRig(joints);
    // Turn joint1 so that its stored bone does not point at its child yet.
    std::vector<X3DObject> nodes = rigNodeList(rig);
    // Three markers around each joint, spread so that no trio lies on a line. Each joint then gets
    // a triangle of its own and cleaning has nothing to exchange.
    const std::vector<CVector3> markers = {{0.5, 10, 0}, {-0.5, 10, 0.3}, {0, 10.5, -0.2},
                                           {0.4, 6, 1},  {-0.4, 6, 1.2},  {0, 6.5, 0.8},
                                           {0.3, 2, 0},  {-0.3, 2, 0.2},  {0, 2.4, -0.1}};
    // Recorded before the map is built, because the constructor itself moves the rig into the
    // reference pose and the original placement could not be read afterwards.
    std::vector<CTransformation> before;
    for (const X3DObject& n : nodes)
        before.push_back(globalNow(n));

    C3DPoseMap map(rig, markers.data(), int32_t(markers.size()));
    ASSERT_TRUE(map.ok());
    // One constraint and one reference pose for every node in the list, including the model and
    // "GlobalSRT", which have no bone.
    ASSERT_EQ(map.numConstraints, 5);
    ASSERT_EQ(map.reference.size(), 5u);
    // The stored reference is the rig as it was placed, in world space, not the reduced pose the
    // constructor puts on it afterwards.
    for (size_t k = 0; k < before.size(); ++k)
        expectSamePose(map.reference[k], before[k], 1e-12);

    // joint1's aimed offset: carried out of its triangle frame, its stored
    // bone (the child offset turned by the pose) points at the child's
    // position as placed.
    const C3DPointConstraint& c = map.constraints[3];
    // Index 3 is joint1. The range test comes first because building the frame uses the three
    // indices to read the marker array.
    ASSERT_TRUE(c.indicesWithin(9));
    const CTransformation aimed = MATH::MapObjectPoseToWorldSpace(constraintFrame(c, markers.data()), c.offset);
    // Aiming may turn the joint but not shift it, so it has to come out at its placed position.
    EXPECT_TRUE(aimed.GetTranslation().Equals(joints[1], 1e-9));
    const CVector3 child = MATH::MapObjectPositionToWorldSpace(aimed, c.childOffset);
    EXPECT_TRUE(child.Equals(joints[2], 1e-9));
    // The bone along (0, -4, -1) of the tag now points along the placed
    // bone, so the child offset is the tag's bone.
    EXPECT_TRUE(c.childOffset.Equals({0, -4, -1}, 1e-9));

    // The reference pose: nodes 0 to 2 at the identity, the others relative
    // to node 2's reference.
    nodes = rigNodeList(rig);
    // Model, "GlobalSRT" and joint0 are zeroed so that the pose no longer depends on where the rig
    // stood in the scene.
    for (size_t k = 0; k < 3; ++k)
        expectSamePose(globalNow(nodes[k]), CTransformation(), 1e-12);
    // joint2 was at (0, 2, 0) and joint0 at (0, 10, 0), which leaves (0, -8, 0).
    expectSamePose(globalNow(nodes[4]), at(0, -8, 0), 1e-12);
}

TEST_F(PoseMapTest, NodeWithoutThreeMarkersIsRefusedByName) {
    Model rig = buildChainRig({{0, 0, 0}, {0, 1, 0}});
    // Two markers can never make a triangle, and these are just 0.0002 apart besides. The first
    // node in the list already fails, so the message names the model itself.
    const std::vector<CVector3> markers = {{0, 0, 0.1}, {0, 0.0002, 0.1}};
    C3DPoseMap map(rig, markers.data(), 2);
    EXPECT_FALSE(map.ok());
    EXPECT_TRUE(logHas(L"Cannot tie the C3DRig node of C3DRig to three markers"));
    // Nothing was put on the rig.
    EXPECT_TRUE(map.reference.empty());
    // The rig keeps its placement after a refusal: joint1 is still where it was built, while the
    // reference pose would have moved it.
    expectSamePose(globalNow(rigNodeList(rig)[3]), at(0, 1, 0), 1e-12);
}

// ------------------------------------------------------------ the file

TEST_F(PoseMapTest, SavedFileReadsBackTheSame) {
    Model rig = buildChainRig({{0, 10, 0}, {0, 6, 1}, {0, 2, 0}});
    CustomProperty page = rig.AddCustomProperty(L"TagPPG");
    Parameter p;
    // The structure name in the saved file is taken from this parameter, so a rig without the page
    // has nothing to offer for the second line.
    page.AddParameter(L"StructureFile", CValue::kvString, 4, L"", L"", CString(L"Human"), p);
    const std::vector<CVector3> markers = {{0.5, 10, 0}, {-0.5, 10, 0.3}, {0, 10.5, -0.2},
                                           {0.4, 6, 1},  {-0.4, 6, 1.2},  {0, 6.5, 0.8},
                                           {0.3, 2, 0},  {-0.3, 2, 0.2},  {0, 2.4, -0.1}};
    // In step with `markers`. The map is built from positions alone; the names reach the file
    // through the marker model given to `save`.
    std::vector<const wchar_t*> names = {L"LASI", L"RASI", L"LPSI", L"LKNE", L"RKNE",
                                         L"LTHI", L"LANK", L"RANK", L"LTOE"};
    Model cloud = buildMarkers(markers, names);
    C3DPoseMap built(rig, markers.data(), 9);
    ASSERT_TRUE(built.ok());
    const std::string path = tempPath("saved.c3dpose");
    ASSERT_TRUE(built.save(CString::FromUtf8(path), rig, cloud, 2));

    std::ifstream in(path, std::ios::binary);
    std::string line;
    // The raw text is pinned down, trailing spaces included, as other readers rely on it: version,
    // then structure and up direction, then the marker and constraint counts, then one marker name
    // per line.
    std::getline(in, line);
    EXPECT_EQ(line, "Version3");
    std::getline(in, line);
    EXPECT_EQ(line, "Human 2 ");
    std::getline(in, line);
    EXPECT_EQ(line, "9 5 ");
    std::getline(in, line);
    EXPECT_EQ(line, "LASI");

    // Read into an empty map, so nothing can be left over from the one that was built.
    C3DPoseMap loaded;
    ASSERT_TRUE(loaded.load(CString::FromUtf8(path)));
    EXPECT_EQ(loaded.numPoints, 9);
    EXPECT_EQ(loaded.numConstraints, 5);
    EXPECT_EQ(loaded.structureName, L"Human");
    EXPECT_EQ(loaded.upDir, 2);
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(loaded.pointNames[i], CString(names[size_t(i)]));
    // Indices must be equal, and poses agree to 1e-12, so the numbers have to be written with
    // nearly full double precision; the usual six digits of a stream would fail here.
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(loaded.constraints[k].a, built.constraints[k].a);
        EXPECT_EQ(loaded.constraints[k].b, built.constraints[k].b);
        EXPECT_EQ(loaded.constraints[k].c, built.constraints[k].c);
        expectSamePose(loaded.constraints[k].offset, built.constraints[k].offset, 1e-12);
        EXPECT_TRUE(loaded.constraints[k].childOffset.Equals(built.constraints[k].childOffset, 1e-12));
        expectSamePose(loaded.reference[k], built.reference[k], 1e-12);
    }
    CString structure;
    readC3DPoseFileStructure(structure, CString::FromUtf8(path));
    EXPECT_EQ(structure, L"Human");
    // Starts at an impossible value, so the 2 read below must come from the file.
    int32_t up = -1;
    EXPECT_TRUE(readC3DPoseFileUpDir(CString::FromUtf8(path), up));
    EXPECT_EQ(up, 2);
    EXPECT_TRUE(isC3DPoseFileCurrent(CString::FromUtf8(path)));

    // Without a tagging page nothing is saved.
    Model plain = buildChainRig({{0, 0, 0}});
    // The refusal is due to the rig, not the map: the same map was saved successfully above.
    EXPECT_FALSE(built.save(CString::FromUtf8(tempPath("none.c3dpose")), plain, cloud, 1));
}

TEST(PoseMapFile, DamagedFilesAreRefusedNamingTheLine) {
    const std::string head = "Version3\nHuman 1 \n3 1 \nA\nB\nC\n";
    const std::string good = head + "0 1 2 \n0 0 0 1 2 3 0 1 0 \n0 0 0 4 5 6 \n";
    struct Case {
        const char* what;
        std::string text;
        const wchar_t* message;  // empty: accepted
    };
    // With three markers the valid indices are 0 to 2, so 3 is already outside. The huge counts
    // each fit in 32 bits, but their sizes must not be believed before the names have been read.
    // 1e999 is beyond the range of a double and is refused as not finite.
    const std::vector<Case> cases = {
        {"whole", good, L""},
        {"comments and blank lines", "# pose\n" + good + "\n\n", L""},
        {"missing", "", L"missing or empty"},
        {"other version", "Version2\nHuman 1 \n3 1 \n", L"line 1: \"Version2\" is not a Version3"},
        {"cut in the names", "Version3\nHuman 1 \n3 1 \nA\nB\n", L"line 6: the file ends before the marker names"},
        {"cut in the offset", head + "0 1 2 \n0 0 0 1 ", L"line 8: the file ends before the constraint's offset"},
        {"cut in the reference", head + "0 1 2 \n0 0 0 1 2 3 0 1 0 \n0 0 0 4 5",
         L"line 9: the file ends before the reference pose"},
        {"index past the markers", head + "0 1 3 \n0 0 0 1 2 3 0 1 0 \n0 0 0 4 5 6 \n",
         L"line 7: the marker indices 0 1 3 of constraint 0 lie outside the file's 3 markers"},
        {"negative index", head + "-1 1 2 \n0 0 0 1 2 3 0 1 0 \n0 0 0 4 5 6 \n", L"line 7: the marker indices -1 1 2"},
        {"negative count", "Version3\nHuman 1 \n-3 1 \n", L"line 3: a negative marker or constraint count"},
        {"huge counts", "Version3\nHuman 1 \n2000000000 2000000000 \nA\n", L"the file ends before the marker names"},
        {"not a number", head + "0 1 2 \n1e999 0 0 1 2 3 0 1 0 \n0 0 0 4 5 6 \n",
         L"line 8: the constraint's offset is not a finite"},
    };
    for (const Case& c : cases) {
        // Empties the log, so a message from an earlier case cannot stand in for the one expected
        // now.
        Host::ResetSession();
        const std::string path = tempPath("case.c3dpose");
        // All cases share one path. Without the removal, the "missing" case, which writes nothing,
        // would find the file of the case before it.
        std::remove(path.c_str());
        if (!c.text.empty())
            writeFile(path, c.text);
        C3DPoseMap map;
        const bool ok = map.load(CString::FromUtf8(path));
        // The table's message doubles as the verdict: an empty one means the file must load. The
        // map's own state has to agree with what `load` returned.
        EXPECT_EQ(ok, CString(c.message).IsEmpty()) << c.what;
        EXPECT_EQ(map.ok(), ok) << c.what;
        if (!ok) {
            EXPECT_TRUE(logHas(c.message)) << c.what;
        } else {
            EXPECT_EQ(map.numConstraints, 1) << c.what;
            EXPECT_TRUE(map.reference[0].GetTranslation().Equals({4, 5, 6})) << c.what;
            EXPECT_TRUE(map.constraints[0].childOffset.Equals({0, 1, 0})) << c.what;
        }
    }
}

TEST(PoseMapFile, PeeksAtVersionStructureAndUpDirection) {
    const std::string path = tempPath("peek.c3dpose");
    std::remove(path.c_str());
    const CString p = CString::FromUtf8(path);
    // Both results start with values no answer would produce, to show that a failed read
    // overwrites them: the name becomes empty and the up direction falls back to 1.
    CString structure = L"x";
    int32_t up = 7;
    readC3DPoseFileStructure(structure, p);
    EXPECT_TRUE(structure.IsEmpty());
    EXPECT_FALSE(readC3DPoseFileUpDir(p, up));
    EXPECT_EQ(up, 1);
    EXPECT_TRUE(isC3DPoseFileCurrent(p));  // missing counts as current
    writeFile(path, "");
    EXPECT_TRUE(isC3DPoseFileCurrent(p));  // so does empty
    // The file would name a structure and an up direction of 0, yet neither is reported, since the
    // version in front is not the current one.
    writeFile(path, "Version2 Human 0\n");
    EXPECT_FALSE(isC3DPoseFileCurrent(p));
    readC3DPoseFileStructure(structure, p);
    EXPECT_TRUE(structure.IsEmpty());
    EXPECT_FALSE(readC3DPoseFileUpDir(p, up));
    EXPECT_EQ(up, 1);
}

// ------------------------------------------------------------ matching

TEST(PoseMapMatching, NamesMatchExactlyOrByOneCharacter) {
    // `curToRef` gives for each current marker the index of its name in the file, or -1. `missing`
    // lists the file's names that no current marker took.
    struct Case {
        const char* what;
        CStringArray file;
        CStringArray current;
        std::vector<int32_t> curToRef;
        CStringArray missing;
    };
    // Exact names are settled before near ones: otherwise "LASI", coming first, could take "LAS",
    // which is one character shorter. A name already taken is gone, so "LASIy" gets -1 after
    // "LASIx" has used "LASI", and "RASI" is left over as missing.
    const std::vector<Case> cases = {
        {"same names, other order", {L"LASI", L"RASI"}, {L"RASI", L"LASI"}, {1, 0}, {}},
        {"one character appended", {L"LASI", L"RASI"}, {L"LASI1", L"RASI"}, {0, 1}, {}},
        {"one character missing", {L"LASI", L"RASI"}, {L"LAS", L"RASI"}, {0, 1}, {}},
        {"an exact name wins over a shorter one", {L"LAS", L"LASI"}, {L"LASI", L"LAS"}, {1, 0}, {}},
        {"two characters apart never match", {L"LASI", L"RASI"}, {L"LASI12", L"RASI"}, {-1, 1}, {L"LASI"}},
        {"a file name is taken once", {L"LASI", L"RASI"}, {L"LASIx", L"LASIy"}, {0, -1}, {L"RASI"}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> curToRef, refToCur;
        const CStringArray missing = matchMarkerNames(c.file, c.current, curToRef, refToCur);
        EXPECT_EQ(curToRef, c.curToRef) << c.what;
        EXPECT_EQ(missing, c.missing) << c.what;
        // The second map has to be the inverse of the first wherever a match exists. Unmatched
        // markers have no index to follow back.
        for (size_t i = 0; i < curToRef.size(); ++i)
            if (curToRef[i] >= 0) {
                EXPECT_EQ(refToCur[size_t(curToRef[i])], int32_t(i)) << c.what;
            }
    }
}

TEST_F(PoseMapTest, MatchingTheMarkerModelRemapsTheIndices) {
    const std::string path = tempPath("match.c3dpose");
    // The constraint's indices 2, 0, 1 count in the file's own order A, B, C, so they stand for C,
    // A and B.
    writeFile(path, "Version3\nHuman 1 \n3 1 \nA\nB\nC\n2 0 1 \n0 0 0 0 0 0 0 0 0 \n0 0 0 0 0 0 \n");
    C3DPoseMap map;
    ASSERT_TRUE(map.load(CString::FromUtf8(path)));
    // The same names in another order. File index 2 becomes 0, 0 becomes 1 and 1 becomes 2, which
    // turns the stored 2, 0, 1 into 0, 1, 2.
    Model cloud = buildMarkers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {L"C", L"A", L"B"});
    ASSERT_TRUE(map.matchPoints(cloud));
    // Matching finds the correspondence and this step applies it to the constraints, so it has to
    // come second.
    map.remapPointIndices();
    EXPECT_EQ(map.constraints[0].a, 0);  // C
    EXPECT_EQ(map.constraints[0].b, 1);  // A
    EXPECT_EQ(map.constraints[0].c, 2);  // B

    // A marker set lacking a file marker names it; another size says so.
    C3DPoseMap again;
    ASSERT_TRUE(again.load(CString::FromUtf8(path)));
    EXPECT_FALSE(again.matchPointNames({L"A", L"B", L"D"}));
    // A mismatch is reported from both sides: the file's marker without a partner and the current
    // marker that fits nothing.
    EXPECT_TRUE(logHas(L"The reference pose has a node C that could not be matched"));
    EXPECT_TRUE(logHas(L"Failed to match D"));
    // Different counts are refused with a message of their own, even though both names given here
    // exist in the file.
    EXPECT_FALSE(again.matchPointNames({L"A", L"B"}));
    EXPECT_TRUE(logHas(L"The pose map holds 3 markers, the motion data 2."));
}

}  // namespace
