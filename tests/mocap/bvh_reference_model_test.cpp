// The BVH reference model of a real recording and of a one-joint file,
// checked against the file's own numbers.
#include <cmath>
#include <gtest/gtest.h>
#include <map>

#include "bvh_test_support.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "mocap/bvh_reference_model.h"

using namespace KVO;
using namespace bvhtest;

namespace {

// GoogleTest builds a new fixture object for each test, so cubes and lines start empty and hold
// only what collect finds in that test.
class BvhReferenceModel : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the root is fetched, so root belongs to the session the test
        // works in. The exact command counts checked below also rely on a fresh start.
        Host::ResetSession();
        root = Application().GetActiveSceneRoot();
    }

    // Objects below the model by type: cubes by name, lines in order.
    void collect(const Model& model) {
        // Cubes are keyed by name, so two cubes sharing a name would leave one entry; comparing
        // the map's size with the joint count would reveal that. Objects of other types are passed
        // over.
        for (const CRef& ref : model.FindChildren()) {
            const X3DObject o(ref);
            if (o.GetType() == L"cube")
                cubes[o.GetName().GetAsciiString()] = o;
            else if (o.GetType() == L"crvlist")
                lines.push_back(o);
        }
    }

    static int32_t commandsRun(const wchar_t* name) {
        int32_t n = 0;
        for (const Host::JournalEntry& e : Host::Journal())
            n += e.name == name;
        return n;
    }

    // Global position, so cubes nested at different depths can be compared directly.
    static MATH::CVector3 position(const X3DObject& o) {
        return o.GetKinematics().GetGlobal().GetTransform().GetTranslation();
    }

    static void expectNear(const MATH::CVector3& a, const MATH::CVector3& b, double tolerance) {
        EXPECT_NEAR(a.GetX(), b.GetX(), tolerance);
        EXPECT_NEAR(a.GetY(), b.GetY(), tolerance);
        EXPECT_NEAR(a.GetZ(), b.GetZ(), tolerance);
    }

    Model root;
    std::map<std::string, X3DObject> cubes;
    std::vector<X3DObject> lines;
};

}  // namespace

TEST_F(BvhReferenceModel, OneCubePerJointUnderItsParentsCubeAtTheFirstFrame) {
    const FkFile file(readFile(cmuWalk()));
    ASSERT_EQ(file.joints.size(), 31u);
    Model model;
    // model is filled by the call, which is why an empty one goes in.
    createMocapReferenceModel(model, CString::FromUtf8(cmuWalk()));
    ASSERT_TRUE(model.IsValid());
    EXPECT_EQ(model.GetName(), L"BVH");
    EXPECT_EQ(X3DObject(model.GetParent()), root);
    collect(model);

    X3DObject biovision = model.FindChild(L"Biovision");
    ASSERT_TRUE(biovision.IsValid());
    EXPECT_EQ(X3DObject(biovision.GetParent()), model);
    ASSERT_EQ(cubes.size(), file.joints.size());
    // The expected cube size is a tenth of the longest bone, computed from the file's text and not
    // by the reader. The check that follows makes sure it is not near zero, where the relative
    // comparison would mean little.
    const double length = file.longestBone() * 0.1;
    EXPECT_GT(length, 0.5);
    const auto globals = file.globalPositions(0);
    for (size_t j = 0; j < file.joints.size(); ++j) {
        const FkJoint& joint = file.joints[j];
        SCOPED_TRACE(joint.name);
        // Has to come before cubes[...], which would insert an empty object for an unknown name.
        // The parent's lookup needs no check of its own: parents come first in the file, so theirs
        // has already passed.
        ASSERT_TRUE(cubes.count(joint.name));
        const X3DObject& cube = cubes[joint.name];
        const X3DObject expectedParent =
            joint.parent < 0 ? biovision : cubes[file.joints[static_cast<size_t>(joint.parent)].name];
        EXPECT_EQ(X3DObject(cube.GetParent()), expectedParent);
        EXPECT_NEAR(static_cast<double>(cube.GetParameterValue(L"length")), length, 1e-6 * length);
        Property display;
        ASSERT_TRUE(findPropertyByName(cube, L"Display", display));
        EXPECT_EQ(static_cast<int32_t>(display.GetParameterValue(L"wirecol")), 384);
        expectNear(position(cube), MATH::CVector3(globals[j][0], globals[j][1], globals[j][2]), 1e-4);
    }

    // One line per bone, under the parent's cube, from the joint's cube to
    // the parent's.
    ASSERT_EQ(lines.size(), file.joints.size() - 1);
    // Each joint except the root has a bone to its parent, which gives 30 lines for 31 joints.
    for (const X3DObject& line : lines) {
        Property display;
        ASSERT_TRUE(findPropertyByName(line, L"Display", display));
        EXPECT_EQ(static_cast<int32_t>(display.GetParameterValue(L"wirecol")), 438);
        const MATH::CVector3Array points = line.GetCurvePoints();
        ASSERT_EQ(points.GetCount(), 2);
        // Curve points are relative to the line's own transform, so they are mapped to world space
        // before being compared with cube positions.
        const MATH::CTransformation frame = line.GetKinematics().GetGlobal().GetTransform();
        const MATH::CVector3 parentEnd = MATH::MapObjectPositionToWorldSpace(frame, points[1]);
        const X3DObject owner(line.GetParent());
        expectNear(parentEnd, position(owner), 1e-6);
        const MATH::CVector3 childEnd = MATH::MapObjectPositionToWorldSpace(frame, points[0]);
        bool childFound = false;
        // The line does not say which joint it belongs to, so any cube directly under the owner
        // that sits at the line's first point will do. The type test leaves out the lines, which
        // are children of the owner as well.
        for (const CRef& c : owner.GetChildren()) {
            const X3DObject child(c);
            const MATH::CVector3 d = position(child);
            if (child.GetType() == L"cube" && std::fabs(d.GetX() - childEnd.GetX()) +
                                                      std::fabs(d.GetY() - childEnd.GetY()) +
                                                      std::fabs(d.GetZ() - childEnd.GetZ()) <
                                                  1e-6)
                childFound = true;
        }
        EXPECT_TRUE(childFound) << line.GetFullName().GetAsciiString();
    }
    // Three expressions for each of the 30 bones; the model with one joint below sets none.
    EXPECT_EQ(commandsRun(L"SetExpr"), 3 * 30);
    EXPECT_EQ(commandsRun(L"FrameAll"), 1);

    Property p;
    EXPECT_TRUE(findPropertyByName(model, L"NVTMocapRef", p));
    EXPECT_TRUE(findPropertyByName(model, L"bvh", p));
    const Host::ProgressState bar = Host::Progress();
    EXPECT_EQ(bar.caption, L"Creating Mocap Reference Model ...");
    // 62 is twice the 31 joints. The bar must end at its maximum and be hidden again.
    EXPECT_EQ(bar.maximum, 62);
    EXPECT_EQ(bar.value, 62);
    EXPECT_FALSE(bar.visible);
}

TEST_F(BvhReferenceModel, OneJointGivesOneCubeAndNoLine) {
    // The End Site offset of 20 is the only bone length, so the cube measures 2. The frame places
    // the joint at 1, 2, 3 while its OFFSET is zero, so the position can only come from the
    // channels.
    const std::string path = writeTemp("one_joint.bvh",
                                       "HIERARCHY\nROOT Only\n{\n OFFSET 0 0 0\n CHANNELS 3 Xposition Yposition "
                                       "Zposition\n End Site\n {\n  OFFSET 0 20 0\n }\n}\nMOTION\nFrames: 1\n"
                                       "Frame Time: 0.1\n1 2 3\n");
    Model model;
    createMocapReferenceModel(model, CString::FromUtf8(path));
    ASSERT_TRUE(model.IsValid());
    collect(model);
    ASSERT_EQ(cubes.size(), 1u);
    EXPECT_EQ(X3DObject(cubes["Only"].GetParent()), model.FindChild(L"Biovision"));
    EXPECT_DOUBLE_EQ(static_cast<double>(cubes["Only"].GetParameterValue(L"length")), 2.0);  // a tenth of 20
    expectNear(position(cubes["Only"]), MATH::CVector3(1, 2, 3), 1e-12);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(commandsRun(L"SetExpr"), 0);
}

TEST_F(BvhReferenceModel, AnUnreadableFileGivesAnEmptyModelAndNoScene) {
    const std::string broken = writeTemp("broken_motion.bvh", readFile(cmuWalk()).substr(0, 2000));
    for (const std::string& path : {std::string("/no/such/file.bvh"), broken}) {
        // Starts with a valid model, so an invalid one afterwards shows that the call cleared the
        // handle and did not just leave it alone.
        Model model = root.AddModel(L"Stale");
        createMocapReferenceModel(model, CString::FromUtf8(path));
        EXPECT_FALSE(model.IsValid());
        // Looks for the name a successful call gives its model, because the "Stale" models stay in
        // the scene. The empty log means the failure goes unreported there.
        EXPECT_FALSE(root.FindChild(L"BVH").IsValid());
        EXPECT_TRUE(Host::Log().empty());
    }
}
