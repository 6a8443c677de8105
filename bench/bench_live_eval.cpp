// One evaluated frame of a live retarget on a tagged biped: "RetargetOp"
// and every per-node operator, read through the rig's global transforms at
// a new frame, with default adjustments and with every offset, clamp,
// stride and rotation offset active. The floor is the same rig with the
// same driven objects posed by plain forward kinematics from the cached
// poses: one copying operator per driven object, no solver.
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_commands.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_operators.h"
#include "tagging/tag_commands.h"
#include "test_support/test_rigs.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

// Builds a source and a target biped, retargets 100 frames between them, then times reading the
// target's global transforms, which is what makes the connected operators run. LiveRig's
// constructor does the whole set-up before timing begins, and activateEverything or
// replaceByPoseCopies may then alter that rig once before runFrames loops over it. The live cases
// share the retarget state found on the target model. The floor case drops that state and feeds
// its copying operators from g_floorSamples, filled from the cache the retarget stored. The last
// benchmark calls the state directly and bypasses the host.
#define LIVE_CALLBACK(name) KVO_PLUGIN_EXPORT KVO::CStatus name(KVO::CRef&);
#define LIVE_OPERATOR(op) LIVE_CALLBACK(op##_Init) LIVE_CALLBACK(op##_Update) LIVE_CALLBACK(op##_Term)
LIVE_OPERATOR(RetargetOp)
LIVE_OPERATOR(RetargetUpVOp)
LIVE_OPERATOR(RetargetGlobalOp)
LIVE_OPERATOR(RetargetDecompOp)
LIVE_OPERATOR(RetargetSpineOp)
LIVE_CALLBACK(RetargetAdjustPPG_Define)
#undef LIVE_CALLBACK
#undef LIVE_OPERATOR

namespace {

constexpr int32_t kFrames = 100;

// The plain pose copy of the floor: the cached global of one node (its
// index parameter is the operator's input, as the retarget's node
// operators read theirs) at the frame, put on the output.
CachePoseSamples g_floorSamples;

// Samples count from 0 and frames from 1, so frame 1 reads sample 0 and frame 100 reads sample 99.
// Times outside the range hold the nearest end: frame 0 gives -1, clamped to 0, and frame 250
// gives 249, clamped to 99.
CStatus CopyPoseUpdate(CRef& in) {
    OperatorContext ctx(in);
    const int32_t node = static_cast<int32_t>(ctx.GetInputValue(0));
    int32_t f = static_cast<int32_t>(static_cast<double>(ctx.GetTime())) - 1;
    f = f < 0 ? 0 : (f >= kFrames ? kFrames - 1 : f);
    KinematicState out(ctx.GetOutputTarget());
    out.PutTransform(g_floorSamples.transform(node, f), ctx.GetTime());
    return CStatus::OK;
}

// The structures are declared before the rigs built from them, so they are destroyed after them.
// The constructor's order matters: operators and the property page are registered first, both rigs
// are built and tagged next, and only then is the motion retargeted.
struct LiveRig {
    std::unique_ptr<ModelStructure> sourceStructure, targetStructure;
    test_rigs::BipedRig source, target;
    std::vector<KinematicState> globals;  // every 3D object under the target
    RetargetOpState* state = nullptr;

    LiveRig() {
        Host::ResetSession();
        Host::RegisterNativeOperator(L"RetargetOp", {RetargetOp_Init, RetargetOp_Update, RetargetOp_Term});
        Host::RegisterNativeOperator(L"RetargetUpVOp", {RetargetUpVOp_Init, RetargetUpVOp_Update, RetargetUpVOp_Term});
        Host::RegisterNativeOperator(L"RetargetGlobalOp",
                                     {RetargetGlobalOp_Init, RetargetGlobalOp_Update, RetargetGlobalOp_Term});
        Host::RegisterNativeOperator(L"RetargetDecompOp",
                                     {RetargetDecompOp_Init, RetargetDecompOp_Update, RetargetDecompOp_Term});
        Host::RegisterNativeOperator(L"RetargetSpineOp",
                                     {RetargetSpineOp_Init, RetargetSpineOp_Update, RetargetSpineOp_Term});
        Host::RegisterNativeOperator(L"BenchCopyPose", {nullptr, CopyPoseUpdate, nullptr});
        Host::RegisterNativeProperty(L"RetargetAdjustPPG", {RetargetAdjustPPG_Define, nullptr, nullptr, nullptr});
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());

        test_rigs::BipedRigOptions so;
        so.modelName = L"SourceRig";
        source = test_rigs::buildBipedRig(*sourceStructure, so);
        storeTaggingRecords(source.model, *sourceStructure);
        const int32_t hips = sourceStructure->getNodeIndex(L"Hips");
        Parameter posx = source.nulls[static_cast<size_t>(hips)].GetKinematics().GetLocal().GetParameter(L"posx");
        FCurve curve = posx.AddFCurve(kvStandardFCurve);
        // One key per frame moves the source hips steadily along x, from 2 at frame 1 to 200 at
        // frame 100, so consecutive frames pose the source differently.
        for (int32_t f = 1; f <= kFrames; ++f)
            curve.AddKey(CTime(f), CValue(2.0 * f));

        test_rigs::BipedRigOptions to;
        to.modelName = L"TargetRig";
        // The target shares the biped structure but not the source's build: moved legs and
        // forearms, three chain bones, two up vectors and two joints in between at the chest.
        to.moves[L"lLeg"] = CVector3(0, 0, 3);
        to.moves[L"rLeg"] = CVector3(0, 0, 3);
        to.moves[L"lForeArm"] = CVector3(0, 0, -3);
        to.chainBones = {L"lUpLeg", L"lArm", L"rUpLeg"};
        to.upVectors[L"lUpLeg"] = CVector3(9, 51, 30);
        to.upVectors[L"lArm"] = CVector3(45, 146, 20);
        to.inBetweenJoints[L"Chest"] = 2;
        target = test_rigs::buildBipedRig(*targetStructure, to);
        storeTaggingRecords(target.model, *targetStructure);

        retargetModelToModel(source.model, target.model, 1, kFrames);
        CStringArray families;
        families.Add(kv3DObjectFamily);
        // Collected after the retarget, so 3D objects it added below the target are read as well.
        // The empty name and type filter nothing out, and the last argument makes the search
        // recursive.
        const CRefArray objects = target.model.FindChildren(L"", L"", families, true);
        for (int32_t i = 0; i < objects.GetCount(); ++i)
            globals.push_back(X3DObject(objects[i]).GetKinematics().GetGlobal());
        // Two different frames are evaluated before the state is fetched, so work done only on a
        // first evaluation falls here and not in a timed loop.
        evaluate(1);
        evaluate(2);
        state = getRetargetOpState(target.model);
    }

    // The frame is set first, so each read asks for the transform at the new time. DoNotOptimize
    // keeps the compiler from dropping reads whose results go unused.
    __attribute__((noinline)) void evaluate(double frame) {
        Host::SetFrame(frame);
        for (KinematicState& g : globals)
            benchmark::DoNotOptimize(g.GetTransform());
    }

    CustomProperty page() const {
        Property p;
        findPropertyByName(target.model, L"RetargetAdjustPPG", p);
        return CustomProperty(p.GetRef());
    }

    // The value is written before the handler is called, because the handler receives the
    // parameter and the page and must find the new value there. Without a state only the value is
    // stored.
    void change(const CString& name, const CValue& value) {
        CustomProperty pg = page();
        pg.PutParameterValue(name, value);
        if (state)
            onRetargetAdjustParamChanged(*state, pg.GetParameter(name), pg, 2);
    }

    // Every offset, a clamp on every plane, stride and scale, semi-free
    // offsets and rotation offsets with "Reduce" on the root and two nodes.
    void activateEverything() {
        CustomProperty pg = page();
        change(L"hipX", 1.0);
        change(L"hipY", 2.0);
        change(L"hipZ", 0.5);
        change(L"offsetFeet", false);
        const ModelStructure& s = *state->structure;
        for (int32_t p = 0; p < s.numPlanes; ++p) {
            // Each plane's parameters are named after its span node: the node's name followed by
            // X, Y, Roll, Stretch, Clamp or BlendBack.
            const CString span = s.nodes[s.planes[p].span].name;
            change(span + L"X", 0.5);
            change(span + L"Y", 0.25);
            change(span + L"Roll", 10.0);
            change(span + L"Stretch", 0.95);
            // The clamp is animated, so its keys go straight onto the curve and not through
            // change(). They put it at 1 on frames 10 and 60 and at 0 on frames 30 and 80.
            // BlendBack is set afterwards, so the handler runs for this plane with the keys
            // already in place.
            FCurve c = pg.GetParameter(span + L"Clamp").AddFCurve();
            c.AddKey(CTime(10), CValue(1.0));
            c.AddKey(CTime(30), CValue(0.0));
            c.AddKey(CTime(60), CValue(1.0));
            c.AddKey(CTime(80), CValue(0.0));
            change(span + L"BlendBack", int32_t(6));
        }
        for (const SemiFreeRecord& r : state->semiFreeRecords) {
            change(r.nodeName + L"X", 0.5);
            change(r.nodeName + L"RX", 5.0);
        }
        change(L"Stride", 1.5);
        change(L"Scale", 1.1);
        int32_t pages = 0;
        for (size_t i = 0; i < state->glueMap->mocaps.size() && pages < 3; ++i) {
            GlueMocap& g = state->glueMap->mocaps[i];
            // Several entries can refer to one node; past the first entry, only the one its node
            // names as its rotation entry gets a page. Skipped entries do not count towards the
            // three pages.
            if (!g.object.IsValid() || (i > 0 && state->modelMap->nodeMap[g.node].rotationGlueIndex != int32_t(i)))
                continue;
            X3DObject object = g.object;
            CustomProperty rp(object.AddProperty(L"CustomProperty", false, L"RotationOffsetPPG").GetRef());
            Parameter out;
            for (const wchar_t* a : {L"X", L"Y", L"Z"})
                rp.AddParameter(a, CValue::kvDouble, 5, L"", L"", CValue(4.0), out);
            rp.AddParameter(L"Reduce", CValue::kvDouble, 5, L"", L"", CValue(0.5), out);
            // Called once all four parameters exist, so the handler sees the complete page.
            onRotationOffsetChanged(*state, rp);
            ++pages;
        }
    }

    // The floor: the retarget operators replaced by one pose copy per
    // driven object.
    std::vector<unsigned char> cacheBytes;
    int32_t copies = 0;
    // Everything needed from the live set-up, the cache bytes and the list of driven objects, is
    // gathered before removeRetargetSetup, after which the state pointer is cleared and must not
    // be used. Requires a rig whose state was found.
    void replaceByPoseCopies() {
        const unsigned char* data = nullptr;
        uint32_t size = 0;
        findRetargetCacheBlob(target.model).GetValue(data, size);
        // The rig keeps its own copy of the bytes, so parsing does not depend on the blob still
        // being on the model. Leave the copy unchanged while the pose copies are evaluated.
        cacheBytes.assign(data, data + size);
        RetargetCacheView view;
        CString message;
        parseRetargetCache(cacheBytes.data(), cacheBytes.size(), view, message);
        g_floorSamples = view.poseSamples;
        // The driven objects and the node whose pose each one takes.
        std::vector<std::pair<X3DObject, int32_t>> driven;
        // Only entries with a valid object, a node and a match for that node are driven; the
        // others get no copy.
        for (const GlueMocap& g : state->glueMap->mocaps)
            if (g.object.IsValid() && g.node >= 0 && state->modelMap->nodeMap[g.node].match >= 0)
                driven.push_back({g.object, g.node});
        for (const GluePlane& p : state->glueMap->planes)
            if (p.object.IsValid() && p.planeIndex >= 0)
                driven.push_back({p.object, state->structure->planes[p.planeIndex].mid});
        // Every joint of a spine takes the same pose, that of the goal node, or of node 0 when the
        // spine has no goal. A spine of three joints thus adds three copies.
        for (const GlueSpine& sp : state->glueMap->spines)
            for (const SpineJoint& j : sp.joints)
                driven.push_back({j.object, sp.goalNode >= 0 ? sp.goalNode : 0});
        removeRetargetSetup(target.model);
        state = nullptr;
        CustomProperty indices = target.model.AddCustomProperty(L"BenchFloor");
        for (const auto& d : driven) {
            Parameter index;
            // The counter both names the parameters, n0, n1 and so on, and ends as the number of
            // copies reported by the benchmark.
            indices.AddParameter(CString(L"n") + CValue(copies++).GetAsText(), CValue::kvInt4, 8, L"", L"",
                                 CValue(d.second), index);
            CustomOperator op(Factory().CreateObject(L"BenchCopyPose"));
            op.AddOutputPort(d.first.GetKinematics().GetGlobal());
            // The index is the sole input port, which is why CopyPoseUpdate reads input 0.
            op.AddInputPort(index);
            // The index stays constant while the pose depends on the frame, so a change of input
            // cannot be what triggers the copy.
            op.PutAlwaysEvaluate(true);
            op.Connect(4);
        }
    }
};

__attribute__((noinline)) void runFrames(benchmark::State& bs, LiveRig& rig) {
    int32_t i = 0;
    for (auto _ : bs) {
        // Frames run from 1 to 100 and wrap to 1. Neighbouring iterations differ in frame, and the
        // first follows the constructor's frame 2, so no iteration repeats the frame before it.
        rig.evaluate(1 + (i % kFrames));
        ++i;
    }
    bs.counters["objects"] = static_cast<double>(rig.globals.size());
}

void BM_LiveEvalDefaultAdjustments(benchmark::State& bs) {
    LiveRig rig;
    runFrames(bs, rig);
}
BENCHMARK(BM_LiveEvalDefaultAdjustments)->Unit(benchmark::kMicrosecond);

void BM_LiveEvalEverythingActive(benchmark::State& bs) {
    LiveRig rig;
    rig.activateEverything();
    runFrames(bs, rig);
}
BENCHMARK(BM_LiveEvalEverythingActive)->Unit(benchmark::kMicrosecond);

void BM_FloorPoseCopyForwardKinematics(benchmark::State& bs) {
    LiveRig rig;
    // Done before the loop, so removing the retarget and connecting the copies is not timed.
    rig.replaceByPoseCopies();
    runFrames(bs, rig);
    bs.counters["copies"] = static_cast<double>(rig.copies);
}
BENCHMARK(BM_FloorPoseCopyForwardKinematics)->Unit(benchmark::kMicrosecond);

// The live state's own share: time mapping and the evaluation steps,
// without the host and the node operators.
void BM_StateEvaluateFrameOnly(benchmark::State& bs) {
    LiveRig rig;
    // Argument 0 keeps the default adjustments and argument 1 switches everything on.
    if (bs.range(0))
        rig.activateEverything();
    int32_t i = 0;
    for (auto _ : bs) {
        // The time has to be set before evaluateFrame, which takes no frame of its own. The host's
        // frame is left alone and no transform is read.
        rig.state->setTime(1 + (i++ % kFrames));
        rig.state->evaluateFrame();
    }
}
BENCHMARK(BM_StateEvaluateFrameOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
