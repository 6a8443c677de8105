// Pieces of the C3D rig fit that need no recording: the scene frame count
// and the filling of missing limb-plane normals.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "mocap/c3d_rig_fit.h"

using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

TEST(C3DRigFit, SceneFramesRoundTheFileFramesOverTheIncrement) {
    EXPECT_EQ(c3dSceneFrameCount(240, 4.0), 60);
    EXPECT_EQ(c3dSceneFrameCount(250, 10.0 / 3.0), 75);
    EXPECT_EQ(c3dSceneFrameCount(403, 50.0 / 30.0), 242);
    EXPECT_EQ(c3dSceneFrameCount(1, 4.0), 0);  // nothing to fit: the fit refuses it
    EXPECT_EQ(c3dSceneFrameCount(10, 0.0), 0);
}

TEST(C3DRigFit, MissingNormalsAreFilledFromTheirNeighbours) {
    const int32_t n = 30;
    // Plane 0: straight in frames 10 to 19; plane 1: straight in frames 0 to
    // 4 while the anchor turns a degree per frame about Y; plane 2: straight
    // from frame 25 on; plane 3: straight throughout.
    C3DFitTable table(1, n);
    for (int32_t f = 0; f < n; ++f)
        table.at(0, f).SetRotationFromXYZAnglesValues(0, f * 0.0174533, 0);
    std::vector<PlaneSolveRecord> records(4);
    for (PlaneSolveRecord& r : records)
        r.anchor = 0;
    std::vector<CVector3> normals(size_t(4 * n));
    auto at = [&](int p, int f) -> CVector3& { return normals[size_t(p * n + f)]; };
    for (int32_t f = 0; f < n; ++f) {
        at(0, f) = f < 10 ? CVector3(1, 0, 0) : (f >= 20 ? CVector3(0, 0, 1) : CVector3(0.1, 0, 0));
        at(1, f) = f < 5 ? CVector3() : CVector3(std::cos(f * 0.0174533), 0, -std::sin(f * 0.0174533));
        at(2, f) = f < 25 ? CVector3(0, 1, 0) : CVector3();
    }
    fillDirectionGaps(normals, n, 4, records, table);
    for (int32_t f = 10; f < 20; ++f) {
        const double t = double(f - 9) / 11.0;
        CVector3 expect((1 - t), 0, t);
        expect.NormalizeInPlace();
        EXPECT_TRUE(at(0, f).Equals(expect, 1e-12)) << f;
    }
    // Carried back through the anchor's turn: the normal keeps its place in
    // the anchor's frame.
    for (int32_t f = 0; f < 5; ++f)
        EXPECT_TRUE(at(1, f).Equals(CVector3(std::cos(f * 0.0174533), 0, -std::sin(f * 0.0174533)), 1e-9)) << f;
    for (int32_t f = 25; f < n; ++f)
        EXPECT_TRUE(at(2, f).Equals(CVector3(0, 1, 0))) << f;
    for (int32_t f = 0; f < n; ++f)
        EXPECT_EQ(at(3, f).GetLength(), 0.0) << f;
}

}  // namespace
