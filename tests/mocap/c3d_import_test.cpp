// C3D recordings in the scene: the marker model "C3DData" of the shared
// Sample01 files against the reader's own positions, the generated rig
// "C3DRig" with its linked rotations, "NVTStructTag" and symmetry operators,
// and the import's refusals that leave the scene as it was.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

#include "core/principal_axes.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "mocap/reference_rig.h"
#include "mocap/symmetry_operators.h"
#include "model/model_structure.h"
#include "model/structure_test_support.h"
#include "retarget/retarget_commands.h"
#include "test_support/c3d_writer.h"

using namespace KVO;
using namespace KVO::MATH;

extern "C" {
// C linkage has to match the definitions, or the linker looks for mangled names. The fixture
// passes these two functions to the host as callbacks, and no test calls them directly.
CStatus RetargetSymmetryOp_Update(CRef&);
CStatus RetargetSymmetrySpecialOp_Update(CRef&);
}

namespace {

const std::string kSampleDir = std::string(TAVRO_TESTDATA_DIR) + "/c3d/";
const wchar_t* const kStructure = L"Mocap/BvhHuman";

CString sample(const char* name) { return CString::FromUtf8(kSampleDir + name); }

// Reads the local pose at an explicit frame, so keyed values can be checked without moving the
// scene's current time. `globalPos` below goes through `globalNow` instead.
CVector3 localAt(const X3DObject& o, double frame) {
    return o.GetKinematics().GetLocal().GetTransform(frame).GetTranslation();
}
CVector3 globalPos(const X3DObject& o) { return globalNow(o).GetTranslation(); }

// A tolerance of 0 demands exact equality, which the tests use for values that must be carried
// over rather than recomputed. The checks are EXPECTs, so one wrong axis does not hide the other
// two.
void expectNear(const CVector3& a, const CVector3& b, double tolerance) {
    EXPECT_NEAR(a.GetX(), b.GetX(), tolerance);
    EXPECT_NEAR(a.GetY(), b.GetY(), tolerance);
    EXPECT_NEAR(a.GetZ(), b.GetZ(), tolerance);
}

// The dot product of two unit quaternions is the cosine of half the angle between them: a quarter
// turn gives 0.7071, acos gives 45 degrees, doubled 90. The absolute value is needed because q and
// -q are the same rotation. The clamp to 1 keeps a rounded 1.0000000000000002 from turning acos
// into NaN.
double angleBetween(const CTransformation& a, const CTransformation& b) {
    return 2 * std::acos(std::min(1.0, std::fabs(a.GetRotationQuaternion().Dot(b.GetRotationQuaternion()))));
}

// Shared set-up for the import tests: both symmetry operators are known to the host before a rig
// is generated, so the operators the import attaches can evaluate when a test pulls a pose.
class C3DImport : public StructureDataTest {
protected:
    void SetUp() override {
        StructureDataTest::SetUp();
        // Each operator is registered as a triple of callbacks with just the middle one, the
        // update, filled in. The names must be spelled as the symmetry test looks them up with
        // `findCustomOperator`.
        Host::RegisterNativeOperator(L"RetargetSymmetryOp", {nullptr, RetargetSymmetryOp_Update, nullptr});
        Host::RegisterNativeOperator(L"RetargetSymmetrySpecialOp",
                                     {nullptr, RetargetSymmetrySpecialOp_Update, nullptr});
        root = Application().GetActiveSceneRoot();
    }

    Model top(const wchar_t* name) const { return findTopLevelModel(name); }

    // Asking for no rig also passes an empty structure name, so that path runs without any
    // structure file. With a rig, the same structure is used that the rig test loads for its
    // expectations.
    bool importSample(const char* file, bool rig = true) {
        return importC3DFile(sample(file), kC3DUpZ, rig, rig ? CString(kStructure) : CString());
    }

    // Text and severity must match in the same entry; a warning with the right words does not
    // count as the error a test expects.
    bool logHas(const std::wstring& part, int32_t severity) const {
        for (const Host::LogEntry& e : Host::Log())
            if (e.severity == severity && e.text.Wide().find(part) != std::wstring::npos)
                return true;
        return false;
    }

    // The rig's objects by name.
    std::map<std::wstring, X3DObject> rigObjects(const Model& rig) const {
        // Keyed by name, so of two objects with one name the later one stays. Callers index the
        // result with `[]`, which inserts an invalid object for an unknown name instead of
        // failing; that is why they test `IsValid()` before relying on an entry.
        std::map<std::wstring, X3DObject> out;
        for (const CRef& r : rig.FindChildren())
            out[X3DObject(r).GetName().Wide()] = X3DObject(r);
        return out;
    }

    Model root;
};

// ------------------------------------------------------------ markers

TEST_F(C3DImport, SampleFilesBecomeAnimatedMarkersBlobAndMeasures) {
    for (const char* name : {"Eb015pi.c3d", "Eb015vr.c3d"}) {
        SCOPED_TRACE(name);
        // Each recording starts from a fresh session, so the model, play control and properties
        // found below cannot be left over from the previous file.
        Host::ResetSession();
        C3DFile file;
        ASSERT_TRUE(loadC3DFileChecked(sample(name), kC3DUpZ, file));
        // The scene rate has to be set before the model is created, since the number of keys and
        // the frame increment are derived from it.
        const double rate = 30.0;
        Application().GetActiveProject().GetProperty(L"Play Control").PutParameterValue(L"Rate", CValue(rate));

        std::vector<Host::ProgressState> progress;
        // The listener holds a reference to the local `progress`, so it is taken off again
        // straight after the call. Left in place, it would write into a dead vector once this loop
        // pass ends.
        Host::SetProgressListener([&](const Host::ProgressState& s) { progress.push_back(s); });
        Model data;
        CVector3 extent, centre, normal;
        createC3DDataModel(data, sample(name), extent, centre, normal, true, kC3DUpZ);
        Host::SetProgressListener(nullptr);
        ASSERT_TRUE(data.IsValid());
        EXPECT_EQ(data.GetName(), L"C3DData");
        bool captioned = false;
        for (const Host::ProgressState& s : progress)
            captioned |= s.caption == L"Importing motion data...";
        EXPECT_TRUE(captioned);

        // Scene frames covering the recording, rounded half up. For example, 250 frames at 120 per
        // second give 62.5, so 63 scene frames at 30. The increment is then taken from the rounded
        // count, 250 / 63 = 3.968 recorded frames per scene frame, not the plain ratio of 4, so
        // that the keys still span the whole recording.
        const int32_t n = static_cast<int32_t>(std::floor(file.numFrames() * rate / file.frameRate() + 0.5));
        const double increment = static_cast<double>(file.numFrames()) / n;
        // The out point counts from the recording's own first frame: with first frame 1 and 63
        // scene frames it is 63, with first frame 11 it is 73.
        EXPECT_EQ(static_cast<int32_t>(
                      Application().GetActiveProject().GetProperty(L"Play Control").GetParameterValue(L"Out")),
                  file.firstFrame() - 1 + n);

        Property def, units;
        // Asserted rather than expected, because every parameter check that follows reads through
        // `def`.
        ASSERT_TRUE(findPropertyByName(data, L"c3ddef", def));
        EXPECT_EQ(static_cast<int32_t>(def.GetParameterValue(L"numPoints")), file.numPoints());
        EXPECT_EQ(static_cast<int32_t>(def.GetParameterValue(L"numFrames")), file.numFrames());
        EXPECT_DOUBLE_EQ(static_cast<double>(def.GetParameterValue(L"frameIncrement")), increment);
        EXPECT_TRUE(static_cast<bool>(def.GetParameterValue(L"pose")));
        EXPECT_EQ(static_cast<int32_t>(def.GetParameterValue(L"upDir")), kC3DUpZ);
        ASSERT_TRUE(findPropertyByName(data, L"C3D_Parameters", units));
        CString unitText;
        ASSERT_TRUE(file.getParameterString("POINT", "UNITS", 0, unitText));
        EXPECT_EQ(units.GetParameterValue(L"units").GetAsText(), unitText);

        // One animated cube per point label, keyed at every scene frame with
        // the recording's position at that time (Y already turned up).
        const CRefArray markers = c3dDataMarkers(data);
        ASSERT_EQ(markers.GetCount(), file.numPoints());
        // Marker order, label order and the numbered "name0", "name1" parameters have to agree
        // index by index. The sync test below depends on this: stored names are how a renamed cube
        // is noticed.
        for (int32_t i = 0; i < file.numPoints(); ++i) {
            const X3DObject cube(markers[i]);
            CString label;
            file.getParameterString("POINT", "LABELS", i, label);
            EXPECT_EQ(cube.GetName(), label);
            EXPECT_EQ(def.GetParameterValue(L"name" + CValue(i).GetAsText()).GetAsText(), cube.GetName());
            EXPECT_EQ(FCurve(cube.GetKinematics().GetLocal().GetParameter(L"posx").GetSource()).GetNumKeys(), n);
            // Both ends, the second key and two in between. The recorded time k * increment is
            // usually fractional, so the reader has to interpolate. At the last key it is
            // numFrames - increment; with 250 frames and 63 keys that is 246.03.
            for (int32_t k : {0, 1, n / 3, n / 2, n - 1})
                expectNear(localAt(cube, k), file.samplePoint(i, k * increment), 1e-9);
        }

        // The blob gives back the recording itself.
        std::unique_ptr<C3DFile> stored;
        ASSERT_TRUE(readC3DDataBlob(data, stored));
        ASSERT_EQ(stored->numPoints(), file.numPoints());
        ASSERT_EQ(stored->numFrames(), file.numFrames());
        // Mismatches are counted and reported once instead of one failure per point and frame. The
        // comparison is exact on each axis, and a NaN on either side counts as a difference.
        size_t differing = 0;
        for (size_t k = 0; k < static_cast<size_t>(file.numPoints()) * file.numFrames(); ++k) {
            const CVector3 &a = stored->points()[k], &b = file.points()[k];
            differing += !(a.GetX() == b.GetX() && a.GetY() == b.GetY() && a.GetZ() == b.GetZ());
        }
        EXPECT_EQ(differing, 0u);

        // Measures of the first stored frame: the fitted box, its thinnest
        // horizontal side turned toward the highest marker.
        std::vector<double> xyz;
        // The strict comparison in the loop keeps the lower index when two markers are equally
        // high.
        int32_t highest = 0;
        for (int32_t i = 0; i < file.numPoints(); ++i) {
            const CVector3& p = file.getPoint(i, 0);
            xyz.insert(xyz.end(), {p.GetX(), p.GetY(), p.GetZ()});
            if (p.GetY() > file.getPoint(highest, 0).GetY())
                highest = i;
        }
        double e[3], c[3], a[3];
        ASSERT_TRUE(fitBoxToPoints(xyz.data(), file.numPoints(), e, c, a));
        CVector3 toTop;
        toTop.Sub(file.getPoint(highest, 0), CVector3(c[0], c[1], c[2]));
        // A fitted axis has no preferred end, so its sign is chosen by the highest marker. With
        // axis (0, 0, 1) and the top marker at (3, 90, -5) from the centre, the dot product is -5,
        // the sign becomes -1 and the normal (0, 0, -1). A dot product of exactly 0 keeps the axis
        // as fitted.
        const double sign = CVector3(a[0], a[1], a[2]).Dot(toTop) < 0 ? -1 : 1;
        expectNear(extent, CVector3(e[0], e[1], e[2]), 1e-9);
        expectNear(centre, CVector3(c[0], c[1], c[2]), 1e-9);
        expectNear(normal, CVector3(sign * a[0], 0, sign * a[2]), 1e-9);
        // Checked apart from the components above: dropping Y from the axis must not leave the
        // normal pointing away from the top marker.
        EXPECT_GT(normal.Dot(toTop), 0.0);
        EXPECT_GT(extent.GetLength(), 100.0);  // a body in millimetres
    }
}

// The stored data has to follow deletions in the scene: the count, the numbered names and the
// recorded positions must all close up over the gaps together.
TEST_F(C3DImport, SyncKeepsTheRecordsOfTheMarkersThatRemain) {
    ASSERT_TRUE(importSample("Eb015vr.c3d", false));
    const Model data = top(L"C3DData");
    std::unique_ptr<C3DFile> before;
    ASSERT_TRUE(readC3DDataBlob(data, before));
    const CRefArray markers = c3dDataMarkers(data);
    const int32_t n = markers.GetCount();
    std::vector<CString> kept;
    std::vector<int32_t> keptIndex;
    // Names and old indices are noted before anything is deleted, as the cubes can no longer be
    // asked afterwards. Markers 2 and 5 are not neighbours, so the shift differs along the list:
    // old 3 becomes 2, old 4 becomes 3, old 6 becomes 4.
    for (int32_t i = 0; i < n; ++i) {
        if (i == 2 || i == 5)
            continue;
        kept.push_back(X3DObject(markers[i]).GetName());
        keptIndex.push_back(i);
    }
    // Both deletions use the array fetched earlier, so the second one still means the original
    // marker 5 and not the one that moved into its place.
    deleteObject(X3DObject(markers[2]).GetFullName());
    deleteObject(X3DObject(markers[5]).GetFullName());
    ASSERT_TRUE(syncC3DDataWithMarkers(data));

    Property def;
    ASSERT_TRUE(findPropertyByName(data, L"c3ddef", def));
    EXPECT_EQ(static_cast<int32_t>(def.GetParameterValue(L"numPoints")), n - 2);
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ(def.GetParameterValue(L"name" + CValue(static_cast<int32_t>(k)).GetAsText()).GetAsText(), kept[k]);
    std::unique_ptr<C3DFile> after;
    ASSERT_TRUE(readC3DDataBlob(data, after));
    ASSERT_EQ(after->numPoints(), n - 2);
    ASSERT_EQ(after->numFrames(), before->numFrames());
    // Tolerance 0: the remaining records are to be moved to their new index, not sampled again
    // from the curves, so the raw recording has to survive bit for bit in value at the first,
    // middle and last frame.
    for (int32_t f : {0, before->numFrames() / 2, before->numFrames() - 1})
        for (size_t k = 0; k < keptIndex.size(); ++k)
            expectNear(after->getPoint(static_cast<int32_t>(k), f), before->getPoint(keptIndex[k], f), 0);

    // A renamed marker: refused, nothing changes.
    X3DObject(c3dDataMarkers(data)[0]).PutName(L"Renamed");
    // The cube's name no longer equals the one stored in "c3ddef", so it cannot be assigned to a
    // record. Both stores are read again afterwards, the parameter and the blob, because an update
    // of just one would leave them disagreeing.
    EXPECT_FALSE(syncC3DDataWithMarkers(data));
    EXPECT_EQ(static_cast<int32_t>(def.GetParameterValue(L"numPoints")), n - 2);
    std::unique_ptr<C3DFile> unchanged;
    ASSERT_TRUE(readC3DDataBlob(data, unchanged));
    EXPECT_EQ(unchanged->numPoints(), n - 2);
}

// ------------------------------------------------------------ the rig

TEST_F(C3DImport, GeneratedRigFollowsTheStructure) {
    ASSERT_TRUE(importSample("Eb015pi.c3d"));
    const Model rig = top(L"C3DRig");
    ASSERT_TRUE(rig.IsValid());
    // The structure is loaded a second time here, apart from the import, so the expected
    // hierarchy, lengths and tags come from the structure file and not from the rig under test.
    std::unique_ptr<ModelStructure> structure(ModelStructure::loadFromFile(kStructure));
    ASSERT_TRUE(structure);
    auto objects = rigObjects(rig);
    const X3DObject globalSRT = objects[L"GlobalSRT"];
    ASSERT_TRUE(globalSRT.IsValid());
    EXPECT_EQ(globalSRT.GetParent3DObject(), X3DObject(rig.GetRef()));

    // The extent handed to the rig: the marker cloud's largest side.
    Model data;
    CVector3 extent, centre, normal;
    C3DFile file;
    // The import hands back no measures, so the recording is read again and the markers of its
    // first stored frame are measured as a separate step. The centre and normal from this are used
    // again at the end for the placement.
    ASSERT_TRUE(loadC3DFileChecked(sample("Eb015pi.c3d"), kC3DUpZ, file));
    CVector3Array first;
    for (int32_t i = 0; i < file.numPoints(); ++i)
        first.Add(file.getPoint(i, 0));
    measureMarkerCloud(first, extent, centre, normal);
    const double size = std::max({extent.GetX(), extent.GetY(), extent.GetZ()});

    const auto& nodes = structure->nodes;
    // Starts at node 1 because node 0 is the root and hangs from nothing. A node that stays false
    // is a leaf, which gets an extra "_end" sphere and a tag built from its own offset.
    std::vector<bool> hasChild(nodes.size(), false);
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].offsetParent >= 0)
            hasChild[static_cast<size_t>(nodes[i].offsetParent)] = true;
    // Both corners start from a default vector rather than from the first node, so that starting
    // point is part of the box as well.
    CVector3 lo, hi;
    for (const StructureNode& s : nodes) {
        const CVector3& p = s.restPosition;
        lo.Set(std::min(lo.GetX(), p.GetX()), std::min(lo.GetY(), p.GetY()), std::min(lo.GetZ(), p.GetZ()));
        hi.Set(std::max(hi.GetX(), p.GetX()), std::max(hi.GetY(), p.GetY()), std::max(hi.GetZ(), p.GetZ()));
    }
    // Nine tenths of the marker cloud's largest side, divided by the structure's largest side.
    // With a cloud of 1800 and a structure 180 tall the scale is 1800 / 180 * 0.9 = 9, so a bone
    // of 40 units becomes 360 long.
    const double scale = size / std::max({hi.GetX() - lo.GetX(), hi.GetY() - lo.GetY(), hi.GetZ() - lo.GetZ()}) * 0.9;

    size_t spheres = 0;
    for (const auto& o : objects)
        spheres += o.second.GetType() == L"sphere";
    size_t leaves = 0;
    for (size_t i = 1; i < nodes.size(); ++i)
        leaves += !hasChild[i];
    // One sphere per node plus one closing sphere per leaf: a plain chain of three nodes has one
    // leaf and makes four spheres. Counting by type also catches stray spheres that the lookups by
    // name would miss.
    EXPECT_EQ(spheres, nodes.size() + leaves);

    const X3DObject hips = objects[nodes[0].name.Wide()];
    EXPECT_EQ(hips.GetParent3DObject(), globalSRT);
    // The root sphere's radius is one hundredth of the cloud size, 18 for a size of 1800.
    EXPECT_NEAR(static_cast<double>(hips.GetParameterValue(L"radius")), size * 0.01, 1e-9);
    for (size_t i = 1; i < nodes.size(); ++i) {
        const StructureNode& node = nodes[i];
        SCOPED_TRACE(node.name.GetAsciiString());
        const X3DObject sphere = objects[node.name.Wide()];
        ASSERT_TRUE(sphere.IsValid());
        const X3DObject parent = objects[nodes[static_cast<size_t>(node.offsetParent)].name.Wide()];
        EXPECT_EQ(sphere.GetParent3DObject(), parent);
        CVector3 bone, rest;
        // Only the bone's length is compared, so this holds whichever way the rig has been turned
        // to face the markers. The direction of the bones is covered by the tags further down.
        bone.Sub(globalPos(sphere), globalPos(parent));
        rest.Sub(node.restPosition, nodes[static_cast<size_t>(node.offsetParent)].restPosition);
        EXPECT_NEAR(bone.GetLength(), rest.GetLength() * scale, 1e-6);
        if (!hasChild[i]) {
            const X3DObject end = objects[node.name.Wide() + L"_end"];
            ASSERT_TRUE(end.IsValid());
            EXPECT_EQ(end.GetParent3DObject(), sphere);
        }
    }

    // "NVTStructTag": one per bone on the sphere it starts from, in node
    // order, holding the offset in structure units.
    for (size_t p = 0; p < nodes.size(); ++p) {
        std::vector<CVector3> expected;
        // A node with several children expects several tags, in the order the children have in the
        // structure. A leaf finds none here and is handled next.
        for (size_t i = 1; i < nodes.size(); ++i)
            if (nodes[i].offsetParent == static_cast<int32_t>(p))
                expected.push_back(nodes[i].offset);
        if (expected.empty() && p > 0) {
            // A leaf has no child to supply a bone, so its own offset is carried on past it. If
            // that offset is zero, the parent's is used, since a tag without length would give no
            // direction.
            CVector3 o = nodes[p].offset.GetLength() != 0 ? nodes[p].offset
                                                          : nodes[static_cast<size_t>(nodes[p].offsetParent)].offset;
            // A sideways bone is levelled and a purely vertical one is left alone: (3, -1, 0)
            // becomes (3, 0, 0), while (0, -1, 0) keeps its Y, as clearing it would leave no
            // direction at all.
            if (o.GetX() != 0 || o.GetZ() != 0)
                o.PutY(0);
            expected.push_back(o);
        }
        std::vector<CVector3> tags;
        for (const CRef& r : objects[nodes[p].name.Wide()].GetProperties()) {
            const Property prop(r);
            // Searching backwards from position 0 can match just at the start, so this is a prefix
            // test. It accepts names with something appended, as a sphere may carry more than one
            // tag.
            if (prop.GetName().Wide().rfind(L"NVTStructTag", 0) != 0)
                continue;
            tags.emplace_back(static_cast<double>(prop.GetParameterValue(L"childx")),
                              static_cast<double>(prop.GetParameterValue(L"childy")),
                              static_cast<double>(prop.GetParameterValue(L"childz")));
        }
        SCOPED_TRACE(nodes[p].name.GetAsciiString());
        // The sizes must agree before the loop below indexes both vectors with one counter.
        ASSERT_EQ(tags.size(), expected.size());
        for (size_t k = 0; k < tags.size(); ++k)
            expectNear(tags[k], expected[k], 0);
    }

    // Placed on the markers: turned to face them, at their centre in X and Z.
    const CTransformation placed = globalNow(rig);
    EXPECT_NEAR(placed.GetTranslation().GetX(), centre.GetX(), 1e-9);
    EXPECT_NEAR(placed.GetTranslation().GetZ(), centre.GetZ(), 1e-9);
    // The rig's own forward axis, Z, turned by its global rotation, has to line up with the normal
    // flattened to the ground. An angle is compared, so the normal's length does not matter.
    CVector3 facing(0, 0, 1);
    facing.MulByRotationInPlace(placed.GetRotation());
    CVector3 flat(normal.GetX(), 0, normal.GetZ());
    EXPECT_NEAR(facing.GetAngle(flat), 0.0, 1e-9);
}

TEST_F(C3DImport, EverySphereTurnsWithTheRootAlsoAfterReopen) {
    ASSERT_TRUE(importSample("Eb015vr.c3d"));
    // Run on the rig as built and again on the reopened scene. It looks everything up afresh,
    // since objects from before the reload no longer belong to the scene. A failed ASSERT in here
    // leaves the lambda, not the test.
    auto check = [&](const wchar_t* step) {
        SCOPED_TRACE(CString(step).GetAsciiString());
        const Model rig = top(L"C3DRig");
        ASSERT_TRUE(rig.IsValid());
        auto objects = rigObjects(rig);
        const X3DObject hips = objects[L"Hips"];
        ASSERT_TRUE(hips.IsValid());
        // Starts from the current global pose and replaces the rotation alone, so the root stays
        // in place. The three different angles make a dropped or swapped axis visible.
        CTransformation turned = globalNow(hips);
        CRotation extra;
        extra.SetFromXYZAngles(CVector3(0.3, -0.5, 0.2));
        turned.SetRotation(extra);
        putGlobalNow(hips, turned);
        size_t checked = 0;
        for (const auto& o : objects) {
            if (o.second.GetType() != L"sphere")
                continue;
            EXPECT_NEAR(angleBetween(globalNow(o.second), turned), 0.0, 1e-6) << CString(o.first).GetAsciiString();
            ++checked;
        }
        // Without a lower bound, a rig with no spheres would pass because the loop had nothing to
        // compare.
        EXPECT_GT(checked, 20u);
    };
    check(L"as built");
    const std::string path = ::testing::TempDir() + "c3d_rig.scene";
    CString error;
    ASSERT_TRUE(Host::SaveScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    // The scene is emptied first, so the rig found by the second check can only have come from the
    // saved file.
    Host::NewScene();
    ASSERT_TRUE(Host::OpenScene(CString::FromUtf8(path), error).Succeeded()) << error.GetAsciiString();
    std::remove(path.c_str());
    check(L"reopened");
}

// ------------------------------------------------------------ symmetry

TEST_F(C3DImport, MovingALeftSphereMirrorsItsPartnerWhileSymmetryIsOn) {
    ASSERT_TRUE(importSample("Eb015pi.c3d"));
    const Model rig = top(L"C3DRig");
    auto objects = rigObjects(rig);
    CustomProperty wizard = root.AddCustomProperty(L"MocapToRig");
    Parameter on;
    // The switch the operators obey, on to begin with. The test flips it through this property,
    // found under the scene root by its name.
    wizard.AddParameter(L"C3DSymmetry", CValue::kvBool, 4, CString(), CString(), CValue(true), on);

    // Cousins (lLeg under lUpLeg, rLeg under rUpLeg) get the general
    // operator with Hips as reference; siblings (lUpLeg, rUpLeg under Hips)
    // the special one, whose reference is their shared parent.
    CustomOperator op;
    EXPECT_TRUE(findCustomOperator(L"C3DRig.rLeg.kine.local", L"RetargetSymmetryOp", op));
    EXPECT_TRUE(findCustomOperator(L"C3DRig.lLeg.kine.local", L"RetargetSymmetryOp", op));
    EXPECT_TRUE(findCustomOperator(L"C3DRig.rUpLeg.kine.local", L"RetargetSymmetrySpecialOp", op));
    // A sphere in the middle of the body has no partner by name, so neither kind of operator may
    // be put on it.
    EXPECT_FALSE(findCustomOperator(L"C3DRig.Spine.kine.local", L"RetargetSymmetryOp", op));
    EXPECT_FALSE(findCustomOperator(L"C3DRig.Spine.kine.local", L"RetargetSymmetrySpecialOp", op));
    Property tie;
    // The tie stores the partner's bare name without the model prefix.
    ASSERT_TRUE(findPropertyByName(objects[L"lLeg"], L"NVTSymmetryOp", tie));
    EXPECT_EQ(tie.GetParameterValue(L"target").GetAsText(), L"rLeg");

    const X3DObject hips = objects[L"Hips"];
    struct Pair {
        const wchar_t* moved;
        const wchar_t* partner;
    };
    // The pairs cover a left sphere driving the right, a right one driving the left, and a closing
    // "_end" sphere. The first pair uses the general operator, the second the special one.
    for (const Pair& pair : {Pair{L"lLeg", L"rLeg"}, Pair{L"rUpLeg", L"lUpLeg"}, Pair{L"lToe_end", L"rToe_end"}}) {
        SCOPED_TRACE(CString(pair.moved).GetAsciiString());
        const X3DObject moved = objects[pair.moved], partner = objects[pair.partner];
        // Selection decides which side of a pair leads. Exactly one sphere is selected, so the
        // partner follows it and does not drive it back.
        Selection selection = Application().GetSelection();
        selection.Clear();
        selection.Add(moved.GetRef());
        globalNow(partner);  // a first evaluation with the node selected

        // Move by +2 along the reference's X (and 1 up): the partner moves
        // by -2 along it (and 1 up).
        auto moveBy = [&](double dx, double dy) {
            // The step is turned into the directions of Hips but not scaled, then added in world
            // space. "2 along X" therefore means the reference's X even though the rig was turned
            // toward the markers.
            const CTransformation r = globalNow(hips);
            CVector3 step(dx, dy, 0);
            step.MulByRotationInPlace(r.GetRotation());
            CTransformation g = globalNow(moved);
            CVector3 t = g.GetTranslation();
            t.AddInPlace(step);
            g.SetTranslation(t);
            putGlobalNow(moved, g);
        };
        const CTransformation r = globalNow(hips);
        // Measured relative to Hips, where mirroring is a plain change of sign in X. A partner at
        // (-10, -40, 0) has to end at (-12, -39, 0) when the moved sphere goes by (2, 1).
        const CVector3 before = MapWorldPoseToObjectSpace(r, globalNow(partner)).GetTranslation();
        moveBy(2, 1);
        const CVector3 after = MapWorldPoseToObjectSpace(r, globalNow(partner)).GetTranslation();
        expectNear(after, CVector3(before.GetX() - 2, before.GetY() + 1, before.GetZ()), 1e-6);

        // Off: the partner stays; on again, only later moves are mirrored.
        wizard.PutParameterValue(L"C3DSymmetry", CValue(false));
        // Moved while the switch is off. These 5 units must neither reach the partner now nor be
        // caught up when the switch goes on again.
        moveBy(5, 0);
        expectNear(MapWorldPoseToObjectSpace(r, globalNow(partner)).GetTranslation(), after, 1e-6);
        wizard.PutParameterValue(L"C3DSymmetry", CValue(true));
        // Evaluates the partner once after switching on and before the next move, so the following
        // step is measured from the present pose and not from the one before the 5 units.
        globalNow(partner);
        expectNear(MapWorldPoseToObjectSpace(r, globalNow(partner)).GetTranslation(), after, 1e-6);
        moveBy(0, -3);
        expectNear(MapWorldPoseToObjectSpace(r, globalNow(partner)).GetTranslation(),
                   CVector3(after.GetX(), after.GetY() - 3, after.GetZ()), 1e-6);

        // Not selected: moving it drives nothing.
        selection.Clear();
        // Read after the selection is cleared, so any evaluation that the change sets off is
        // already in the reference value.
        const CVector3 still = globalPos(partner);
        moveBy(1, 1);
        expectNear(globalPos(partner), still, 1e-9);
    }

    // Removing the set-up leaves no operator and no tie property, keeps the
    // blobs, and ends the rotation links.
    removeSymmetrySetup(rig);
    EXPECT_FALSE(findCustomOperator(L"C3DRig.rLeg.kine.local", L"RetargetSymmetryOp", op));
    EXPECT_FALSE(findPropertyByName(objects[L"lLeg"], L"NVTSymmetryOp", tie));
    EXPECT_TRUE(findPropertyByName(objects[L"lLeg"], L"NVTSymmetryOpUDB", tie));
    EXPECT_FALSE(objects[L"lLeg"].GetKinematics().GetGlobal().GetParameter(L"rotx").IsAnimated());
}

TEST_F(C3DImport, MirrorPairsByName) {
    X3DObject holder = root.AddNull(L"Names");
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool pair;
    };
    // Only a lower-case leading l or r makes a pair, and the rest of the name has to be identical.
    // Capital letters, whole words, an extra character at the end or the same side twice are all
    // rejected.
    for (const Case& c :
         {Case{L"lHand", L"rHand", true}, Case{L"rFoot_end", L"lFoot_end", true}, Case{L"LHand", L"RHand", false},
          Case{L"LeftArm", L"RightArm", false}, Case{L"lHand", L"rHandX", false}, Case{L"lHand", L"lHand", false}}) {
        const X3DObject a = holder.AddNull(c.a), b = holder.AddNull(c.b);
        EXPECT_EQ(isMirrorPairByName(a, b), c.pair)
            << CString(c.a).GetAsciiString() << " " << CString(c.b).GetAsciiString();
    }
}

// ------------------------------------------------------------ refusals

TEST_F(C3DImport, AWrongFileOrStructureLeavesTheModelsAndSaysSo) {
    ASSERT_TRUE(importSample("Eb015pi.c3d"));
    const Model data = top(L"C3DData"), rig = top(L"C3DRig");
    ASSERT_TRUE(data.IsValid() && rig.IsValid());

    // A recording that declares a marker and a label but holds no frames: the file exists, yet
    // there is nothing to build a model from.
    const std::string empty = ::testing::TempDir() + "no_markers.c3d";
    c3dtest::C3DSpec spec;
    spec.numPoints = 1;
    spec.numFrames = 0;
    spec.labels = {"M1"};
    c3dtest::writeFile(empty, c3dtest::writeC3D(spec));
    struct Case {
        CString c3d;
        CString structure;
        const wchar_t* message;
    };
    for (const Case& c :
         {Case{sample("NoSuchFile.c3d"), kStructure, L"was not imported; the scene is unchanged."},
          Case{sample("Eb015vr.c3d"), L"NoSuchStructure", L"could not be loaded; the scene is unchanged."},
          Case{CString::FromUtf8(empty), kStructure, L"was not imported; the scene is unchanged."}}) {
        SCOPED_TRACE(c.c3d.GetAsciiString());
        // Cleared for every case, because two of them expect the same message and an earlier entry
        // would otherwise satisfy the later check.
        Host::ClearLog();
        EXPECT_FALSE(importC3DFile(c.c3d, kC3DUpZ, true, c.structure));
        EXPECT_TRUE(logHas(c.message, kvErrorMsg));
        EXPECT_TRUE(data.IsValid());
        EXPECT_TRUE(rig.IsValid());
        // Valid handles alone would not rule out a second model of the same name; the lookup has
        // to return the very models from before.
        EXPECT_EQ(top(L"C3DData"), data);
        EXPECT_EQ(top(L"C3DRig"), rig);
    }
    std::remove(empty.c_str());

    // Without a rig the import replaces "C3DData" and deletes "C3DRig".
    EXPECT_TRUE(importSample("Eb015vr.c3d", false));
    EXPECT_FALSE(rig.IsValid());
    EXPECT_FALSE(top(L"C3DRig").IsValid());
    EXPECT_TRUE(top(L"C3DData").IsValid());
    // A valid "C3DData" together with a dead old handle shows that the model was replaced, not
    // filled again.
    EXPECT_FALSE(data.IsValid());
}

}  // namespace
