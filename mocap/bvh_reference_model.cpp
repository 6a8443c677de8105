/*
 * Builds the posed cubes in two passes over the reader's joint table. The file is read in full
 * first, so a failed read touches nothing in the scene. The first pass creates a cube for each
 * joint and keeps its handle in the table; the second uses those handles to parent the cubes, draw
 * the lines and hold the local positions. The two marker properties are added last, after the view
 * is framed.
 */
#include "mocap/bvh_reference_model.h"

#include "core/connection_line.h"
#include "mocap/bvh_reader.h"
#include "model/mocap_skeleton.h"

using namespace KVO;

namespace {

// Cube edge as a share of the longest bone.
constexpr double kCubeShareOfLongestBone = 0.1;
// Wireframe colours of the cubes and of the lines between them.
constexpr int32_t kCubeColour = 384;
constexpr int32_t kLineColour = 438;

void runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    Application().ExecuteCommand(name, args, unused);  // the host's results are not needed
}

}  // namespace

void createMocapReferenceModel(Model& model, const CString& path) {
    // Cleared before anything is read, so the early return hands back an empty model whatever the
    // caller passed in.
    model = Model();
    BvhReader reader;
    MocapSkeleton skeleton;
    if (!reader.open(path) || !reader.readHierarchy() || !reader.readMotion(skeleton, true))
        return;
    skeleton.evaluateFrame(0);
    BvhJointTable& table = *reader.jointTable;

    Application app;
    Model root = app.GetActiveSceneRoot();
    root.AddModel(CRefArray(), L"BVH", model);
    X3DObject biovision = model.AddNull(L"Biovision");
    const double size = reader.longestBone * kCubeShareOfLongestBone;

    ProgressBar bar = app.GetUIToolkit().GetProgressBar();
    // Each joint counts twice, once for its cube and once for its parenting. With 20 joints that
    // is 20 steps, one for the root and 19 for the others, 40 in all.
    bar.PutMaximum(2 * table.count);
    bar.PutStep(1);
    bar.PutCaption(L"Creating Mocap Reference Model ...");
    bar.PutVisible(true);

    for (int32_t j = 0; j < table.count; ++j) {
        bar.Increment();
        X3DObject cube = root.AddPrimitive(L"Cube");
        cube.PutParameterValue(L"length", CValue(size));
        Property display = cube.AddProperty(L"Display Property", false, L"Display");
        display.PutParameterValue(L"wirecol", CValue(kCubeColour));
        cube.PutName(table.joints[j].name);
        table.joints[j].cube = cube;
        cube.GetKinematics().GetGlobal().PutTransform(skeleton.joints[static_cast<size_t>(j)].global);
    }

    // Joint 0 has no parent cube to go under, so it is handled apart and the loop below starts at
    // 1.
    biovision.AddChild(table.joints[0].cube);
    bar.Increment();
    for (int32_t j = 1; j < table.count; ++j) {
        bar.Increment();
        const X3DObject& cube = table.joints[j].cube;
        X3DObject parentCube = table.joints[table.joints[j].parent].cube;
        parentCube.AddChild(cube);
        X3DObject line;
        createConnectionLine(line, parentCube, cube, parentCube, kLineColour);
        // Holds the cube's local position, so the bones keep their lengths
        // while the user turns cubes to pose the reference.
        for (const wchar_t* channel : {L".kine.local.posx", L".kine.local.posy", L".kine.local.posz"})
            runCommand(L"SetExpr", CValueArray{CValue(cube.GetFullName() + channel)});
    }
    runCommand(L"FrameAll", CValueArray());

    model.AddProperty(L"CustomProperty", false, L"NVTMocapRef");
    model.AddProperty(L"CustomProperty", false, L"bvh");
    bar.PutVisible(false);
}
