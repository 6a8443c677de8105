// Glue solving for one frame on the tagged biped: every mocap record, every
// up-vector object and every spine joint, written to the host's kinematic
// states as the live per-node operators do; and the spine constraint's own
// per-frame work (curve, joint placement, twist) without the host.
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "kvo/host.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "test_support/test_rigs.h"

using KVO::KinematicState;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// The map is built with the structure's raw pointer and the glue with the map's. Members are
// destroyed in reverse order, so the glue goes before the map and the map before the structure;
// keep the declarations in this order.
struct GluedBiped {
    std::unique_ptr<ModelStructure> structure;
    test_rigs::BipedRig rig;
    std::unique_ptr<ModelMap> map;
    std::unique_ptr<GlueMap> glue;
    // Entry i belongs to glue->mocaps[i] or glue->planes[i]; the benchmark pairs them by index
    // alone.
    std::vector<KinematicState> mocapStates, planeStates;
    struct SpineStates {
        KinematicState anchorGlobal, baseLocal;
        // Both run parallel to the spine's joints: entry k is the global state of joint k's parent
        // and the local state of joint k itself.
        std::vector<KinematicState> parentGlobals, locals;
    };
    std::vector<SpineStates> spineStates;
};

// Limb anchors as chain bones with up vectors in front of bent knees and
// elbows, two in-between joints below the chest and below the head.
GluedBiped& gluedBiped() {
    // Built on the first call and shared by both benchmarks, so whatever one of them changes in
    // the map or the glue is still there for the other. Returning g moves the unique_ptrs without
    // moving what they point to, so the raw pointers passed along during the build stay valid.
    static GluedBiped b = [] {
        GluedBiped g;
        KVO::Host::ResetSession();
        g.structure.reset(test_rigs::loadBipedStructure());
        test_rigs::BipedRigOptions o;
        // Knees are shifted along +Z and elbows along -Z, since three joints in a straight line
        // would not determine a plane for the limb.
        o.moves[L"lLeg"] = CVector3(0, 0, 3);
        o.moves[L"rLeg"] = CVector3(0, 0, 3);
        o.moves[L"lForeArm"] = CVector3(0, 0, -3);
        o.moves[L"rForeArm"] = CVector3(0, 0, -3);
        o.chainBones = {L"lUpLeg", L"rUpLeg", L"lArm", L"rArm"};
        o.upVectors[L"lUpLeg"] = CVector3(9, 51, 30);
        o.upVectors[L"rUpLeg"] = CVector3(-9, 51, 30);
        o.upVectors[L"lArm"] = CVector3(45, 146, 20);
        o.upVectors[L"rArm"] = CVector3(-45, 146, 20);
        o.inBetweenJoints[L"Chest"] = 2;
        o.inBetweenJoints[L"Head"] = 2;
        g.rig = test_rigs::buildBipedRig(*g.structure, o);
        // The order matters: the map is filled from the rig and given its plane normals before the
        // glue is created from it.
        g.map.reset(new ModelMap(g.rig.model, g.structure.get()));
        g.map->initFromRig();
        g.map->computePlaneNormals();
        g.glue.reset(GlueMap::createFromRig(g.rig.model, g.map.get()));
        for (NodeMapEntry& e : g.map->nodeMap)
            e.match = 0;
        // The state handles are fetched once here, so the timed loop does not look them up.
        for (const GlueMocap& m : g.glue->mocaps)
            g.mocapStates.push_back(m.object.GetKinematics().GetGlobal());
        for (const GluePlane& p : g.glue->planes)
            g.planeStates.push_back(p.object.GetKinematics().GetGlobal());
        for (const GlueSpine& s : g.glue->spines) {
            GluedBiped::SpineStates st;
            st.anchorGlobal = s.anchorObject.GetKinematics().GetGlobal();
            st.baseLocal = s.baseObject.GetKinematics().GetLocal();
            for (const SpineJoint& j : s.joints) {
                st.parentGlobals.push_back(j.object.GetParent3DObject().GetKinematics().GetGlobal());
                st.locals.push_back(j.object.GetKinematics().GetLocal());
            }
            g.spineStates.push_back(st);
        }
        return g;
    }();
    return b;
}

// The mapped pose moves a little every frame, as a motion would.
void moveMappedPose(ModelMap& map, int64_t frame) {
    // Runs from 0 to 0.99 and starts again every 100 frames: frame 137 gives 0.37.
    const double s = 0.01 * static_cast<double>(frame % 100);
    CRotation turn;
    turn.SetFromAxisAngle(CVector3(0, 1, 0), s);
    // Changes every seventh entry (0, 7, 14 and so on). Z and the rotation are overwritten, not
    // added to, so the pose cannot drift however many iterations run, but the entries do not get
    // their first values back afterwards.
    for (size_t i = 0; i < map.nodeMap.size(); i += 7) {
        CTransformation& g = map.nodeMap[i].global;
        g.SetTranslation(CVector3(g.GetTranslation().GetX(), g.GetTranslation().GetY(), s));
        g.SetRotation(turn);
    }
}

void BM_GlueSolveBipedFrame(benchmark::State& state) {
    GluedBiped& b = gluedBiped();
    GlueMap& glue = *b.glue;
    int64_t frame = 0;
    for (auto _ : state) {
        // Moving the pose is part of the timed work, and gives each iteration different input from
        // the one before.
        moveMappedPose(*b.map, ++frame);
        for (int32_t i = 0; i < static_cast<int32_t>(glue.mocaps.size()); ++i)
            glue.solveMocap(b.mocapStates[static_cast<size_t>(i)], i);
        for (int32_t j = 0; j < static_cast<int32_t>(glue.planes.size()); ++j)
            glue.solvePlane(b.planeStates[static_cast<size_t>(j)], j);
        for (int32_t s = 0; s < static_cast<int32_t>(glue.spines.size()); ++s) {
            GluedBiped::SpineStates& st = b.spineStates[static_cast<size_t>(s)];
            glue.solveSpine(st.anchorGlobal, st.baseLocal, s, 1.0, 1.0);
            // The spine is solved before its joints. k also indexes the handles gathered from the
            // joints vector, so jointCount must not exceed that vector's size.
            for (int32_t k = 0; k < glue.spines[static_cast<size_t>(s)].jointCount; ++k)
                glue.solveSpineJoint(st.parentGlobals[static_cast<size_t>(k)], st.locals[static_cast<size_t>(k)], s, k);
        }
    }
    state.counters["mocaps"] = static_cast<double>(glue.mocaps.size());
    state.counters["planes"] = static_cast<double>(glue.planes.size());
    state.counters["spines"] = static_cast<double>(glue.spines.size());
}
BENCHMARK(BM_GlueSolveBipedFrame)->Unit(benchmark::kMicrosecond);

// One spine's curve, joint placement, twist and joint rotations: the math
// alone, with no host state read or written.
void BM_SpineConstraintFrame(benchmark::State& state) {
    GluedBiped& b = gluedBiped();
    // Needs a rig with at least one spine. sp and c are references into the shared biped, so the
    // twist written below outlives this benchmark.
    GlueSpine& sp = b.glue->spines[0];
    SpineConstraint& c = *sp.constraint;
    // The anchor and base frames are read from the host once, before timing; in the loop only the
    // goal moves.
    c.anchorFrame = sp.anchorObject.GetKinematics().GetGlobal().GetTransform();
    c.baseFrame = sp.baseObject.GetKinematics().GetGlobal().GetTransform();
    // A copy, so moving the goal leaves the map's entry as it was.
    CTransformation goal = b.map->nodeMap[static_cast<size_t>(sp.goalNode)].global;
    const CVector3 rest = goal.GetTranslation();
    int64_t frame = 0;
    for (auto _ : state) {
        const double s = 0.01 * static_cast<double>(++frame % 100);
        // Each offset is taken from the resting position, so it does not build up: frame 250 puts
        // the goal 0.5 along X from rest.
        goal.SetTranslation(CVector3(rest.GetX() + s, rest.GetY(), rest.GetZ()));
        // The twist returned for one frame is passed in for the next, which chains the iterations.
        // It is stored in sp before solveJoints receives sp, so the two calls cannot be swapped.
        sp.twist = c.update(goal, sp.atan, sp.gtan, sp.twist);
        c.solveJoints(sp);
        benchmark::DoNotOptimize(c.jointTransforms.data());
    }
}
BENCHMARK(BM_SpineConstraintFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
