// "Retarget" between two tagged bipeds: the live set-up it leaves on the
// target (adjustment page, cache blob, operators and their ports), its
// removal, the refusals of the worker and the live frame range.
#include <cfloat>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/structure_motion_buffer.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_commands.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_operators.h"
#include "retarget/retarget_rigs.h"

using namespace KVO;

namespace {

CValue ref(const CBase& item) { return CValue(item.GetRef()); }
CValue num(int32_t v) { return CValue(v); }

// Every custom operator connected to a state of an object under model.
std::map<std::wstring, std::vector<CustomOperator>> operatorsUnder(const Model& model) {
    // Keyed by operator name, so the size of an entry is the number of operators of that type.
    // Indexing with an absent type inserts an empty list, which is why tests for "no operators at
    // all" call this function afresh instead of reusing a map they have indexed.
    std::map<std::wstring, std::vector<CustomOperator>> out;
    // One operator can be listed at several states, for instance at its output and at its inputs.
    // Full names already met are kept here so that it is counted once.
    std::set<std::wstring> seen;
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = model.FindChildren(L"", L"", families, true);
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        const X3DObject object(objects[i]);
        // Both states are searched because the live operators differ in what they drive: the
        // up-vector and global operators write global states, the decomposition and spine
        // operators local ones.
        for (const KinematicState& state : {object.GetKinematics().GetLocal(), object.GetKinematics().GetGlobal()}) {
            const CValueArray elements = retarget_rigs::runCommand(L"EnumElements", {CValue(state.GetFullName())});
            for (const CValue& e : elements) {
                const CRef r = e;
                // The enumeration is not limited to operators, so other elements are skipped
                // before the CustomOperator is made.
                if (!r.IsA(kvCustomOperatorID))
                    continue;
                const CustomOperator op(r);
                if (seen.insert(op.GetFullName().Wide()).second)
                    out[op.GetName().Wide()].push_back(op);
            }
        }
    }
    return out;
}

CRef outputOf(const CustomOperator& op) {
    const CRefArray ports = op.GetOutputPorts();
    // An operator with no output or with several yields an empty reference, so a comparison with
    // the expected state fails instead of silently looking at the first port.
    return ports.GetCount() == 1 ? Port(ports[0]).GetTarget() : CRef();
}

// Targets are returned in port order, so comparing the result with a list checks the order of the
// connections as well as their number.
std::vector<CRef> inputsOf(const CustomOperator& op) {
    std::vector<CRef> out;
    const CRefArray ports = op.GetInputPorts();
    for (int32_t i = 0; i < ports.GetCount(); ++i)
        out.push_back(Port(ports[i]).GetTarget());
    return out;
}

bool hasProperty(const SceneItem& item, const wchar_t* name) {
    Property p;
    return findPropertyByName(item, name, p);
}

// Text and severity must both match exactly, anywhere in the log. Callers clear the log first,
// otherwise a message left by an earlier step would satisfy the check.
bool logged(const std::wstring& text, int32_t severity) {
    for (const Host::LogEntry& e : Host::Log())
        if (e.severity == severity && e.text.Wide() == text)
            return true;
    return false;
}

}  // namespace

// Every test starts with two tagged rigs in a fresh session, each with its own structure, but with
// no live retarget yet. SetUp() can also be called again inside a test to get untouched rigs: it
// resets the session and replaces both structures and both rigs.
class RetargetSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        retarget_rigs::registerRetargetTypes();
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());
        // The rigs are built by dereferencing these pointers. A fatal failure in SetUp() also
        // keeps the test body from running.
        ASSERT_TRUE(sourceStructure && targetStructure);
        source = retarget_rigs::buildSource(*sourceStructure);
        target = retarget_rigs::buildTarget(*targetStructure);
    }
    // Ends the live operators of the test with its scene.
    void TearDown() override { Host::NewScene(); }
    // The search starts at the target model, so an object of the source is never returned.
    X3DObject named(const wchar_t* name) const { return target.model.FindChild(name, L"", CStringArray(), true); }
    // Both frames are included: retarget(1, 5) caches five frames.
    CValue retarget(int32_t start, int32_t end) {
        return retarget_rigs::runCommand(L"Retarget", {ref(source.model), ref(target.model), num(start), num(end)});
    }

    std::unique_ptr<ModelStructure> sourceStructure, targetStructure;
    test_rigs::BipedRig source, target;
};

// Follows one set-up through its life: page, blob, operators, replacement by a second run,
// removal. The sections build on one another, as the page, the blob view and the operator map are
// carried from one to the next, so their order matters.
TEST_F(RetargetSetupTest, RetargetLeavesPageBlobAndOperators) {
    const CValue ok = retarget(1, 5);
    // The type is checked before the conversion, so that a value of another type cannot pass for a
    // successful result.
    ASSERT_EQ(ok.GetType(), CValue::kvBool);
    ASSERT_TRUE(static_cast<bool>(ok));

    // ---- the adjustment page
    Property found;
    ASSERT_TRUE(findPropertyByName(target.model, L"RetargetAdjustPPG", found));
    const CustomProperty page(found.GetRef());
    // One expected parameter. The value column is compared with the parameter's default, not with
    // its current value.
    struct Row {
        const wchar_t* name;
        CValue::DataType type;
        int32_t caps;
        CValue value, min, max, suggestedMin, suggestedMax;
    };
    // Read from the page itself, so the hipY and ChestZ rows test that their ranges agree with
    // that of hipX. The check against 10 below is what ties the number to a real length.
    const double L = static_cast<double>(page.GetParameter(L"hipX").GetSuggestedMax());
    EXPECT_GT(L, 10.0);  // the target's leg length
    // An empty value stands for a limit that was not given; the comparison by text below handles
    // it like any other value.
    const CValue none;
    const CValue big(DBL_MAX), low(-DBL_MAX);
    // Columns are name, type, capabilities, default, hard minimum and maximum, suggested minimum
    // and maximum. The four planes are the two legs and the two arms. In the index rows, the two
    // operators that carry the hips share the source value 0 and are told apart by their decomp
    // value, 0 for the mover and 1 for the pelvis.
    const Row rows[] = {
        {L"InsertionFrame", CValue::kvInt4, 4, num(0), none, none, none, none},
        {L"Speed", CValue::kvDouble, 4, CValue(1.0), CValue(0.01), big, CValue(0.01), CValue(4.0)},
        {L"Scale", CValue::kvDouble, 4, CValue(1.0), CValue(0.01), big, CValue(0.01), CValue(4.0)},
        {L"Stride", CValue::kvDouble, 5, CValue(1.0), CValue(0.0), big, CValue(0.0), CValue(4.0)},
        {L"Ping", CValue::kvInt4, 20, num(0), none, none, none, none},
        {L"RotNodes", CValue::kvInt4, 20, num(0), none, none, none, none},
        {L"NumPlanes", CValue::kvInt4, 20, num(4), none, none, none, none},
        {L"offsetFeet", CValue::kvBool, 4, CValue(true), none, none, none, none},
        {L"hipY", CValue::kvDouble, 5, CValue(0.0), low, big, CValue(-L), CValue(L)},
        // The two joints between "Spine" and "Chest" make "Chest" semi-free.
        {L"semiName0", CValue::kvString, 20, CValue(L"Chest"), none, none, none, none},
        {L"ChestZ", CValue::kvDouble, 5, CValue(0.0), low, big, CValue(-L), CValue(L)},
        {L"ChestoffsetChildren", CValue::kvBool, 4, CValue(true), none, none, none, none},
        {L"ChestAnchorTangentLength", CValue::kvDouble, 5, CValue(1.0), CValue(0.1), big, CValue(0.1), CValue(4.0)},
        {L"ChestGoalTangentLength", CValue::kvDouble, 5, CValue(1.0), CValue(0.1), big, CValue(0.1), CValue(4.0)},
        {L"ChestRX", CValue::kvDouble, 5, CValue(0.0), CValue(-180.0), CValue(180.0), CValue(-180.0), CValue(180.0)},
        {L"NumSemiFree", CValue::kvInt4, 20, num(1), none, none, none, none},
        {L"name1", CValue::kvString, 20, CValue(L"rFoot"), none, none, none, none},
        {L"obj1", CValue::kvString, 20, CValue(L"rig_rfoot"), none, none, none, none},
        {L"rFootRoll", CValue::kvDouble, 5, CValue(0.0), CValue(-360.0), CValue(360.0), CValue(-360.0), CValue(360.0)},
        {L"rFootStretch", CValue::kvDouble, 5, CValue(1.0), CValue(0.1), CValue(2.0), CValue(0.1), CValue(2.0)},
        {L"rFootClamp", CValue::kvBool, 5, CValue(false), none, none, none, none},
        {L"rFootFrame", CValue::kvInt4, 4, num(0), none, none, none, none},
        {L"rFootBlendBack", CValue::kvInt4, 4, num(4), num(0), num(2147483647), num(0), num(10)},
        {L"rFootFoot", CValue::kvBool, 4, CValue(true), none, none, none, none},
        {L"lHandFoot", CValue::kvBool, 4, CValue(false), none, none, none, none},
        // Index parameters of the per-node operators.
        {L"rig_spine", CValue::kvInt4, 8, num(1), none, none, none, none},
        {L"rig_hipssrc_Mover", CValue::kvInt4, 8, num(0), none, none, none, none},
        {L"rig_hipsdecomp_Mover", CValue::kvInt4, 8, num(0), none, none, none, none},
        {L"rig_hipssrc_Pelvis", CValue::kvInt4, 8, num(0), none, none, none, none},
        {L"rig_hipsdecomp_Pelvis", CValue::kvInt4, 8, num(1), none, none, none, none},
        {L"rig_larm_up", CValue::kvInt4, 8, num(1), none, none, none, none},
        {L"rig_chest_joint2_spine", CValue::kvInt4, 8, num(0), none, none, none, none},
        {L"rig_chest_joint2", CValue::kvInt4, 8, num(1), none, none, none, none},
    };
    for (const Row& r : rows) {
        // Names the row in every failure message of the loop body.
        SCOPED_TRACE(CString(r.name).GetAsciiString());
        const Parameter p = page.GetParameter(r.name);
        // Stops here if the parameter is missing, since the checks below would only query an
        // invalid one.
        ASSERT_TRUE(p.IsValid());
        EXPECT_EQ(p.GetValueType(), r.type);
        EXPECT_EQ(p.GetCapabilities(), r.caps);
        // Values are compared as text, which works for numbers, strings, flags and empty limits
        // alike. Text alone would not tell an integer 0 from a string "0", so the type has its own
        // check above.
        EXPECT_EQ(p.GetDefault().GetAsText(), r.value.GetAsText());
        EXPECT_EQ(p.GetMin().GetAsText(), r.min.GetAsText());
        EXPECT_EQ(p.GetMax().GetAsText(), r.max.GetAsText());
        EXPECT_EQ(p.GetSuggestedMin().GetAsText(), r.suggestedMin.GetAsText());
        EXPECT_EQ(p.GetSuggestedMax().GetAsText(), r.suggestedMax.GetAsText());
    }
    // The per-plane offsets range over the span's length, the hands'
    // shorter than the feet's.
    EXPECT_LT(static_cast<double>(page.GetParameter(L"lHandX").GetSuggestedMax()),
              static_cast<double>(page.GetParameter(L"lFootX").GetSuggestedMax()));

    // ---- the blob
    const UserDataBlob blob = findRetargetCacheBlob(target.model);
    RetargetCacheView view;
    ASSERT_TRUE(readRetargetCache(blob, view));
    EXPECT_EQ(view.frameCount, 5);
    EXPECT_EQ(view.startFrame, 1);
    EXPECT_EQ(view.nodeCount, targetStructure->numNodes);
    EXPECT_EQ(view.planeCount, targetStructure->numPlanes);
    // An exact comparison of doubles: a version that had passed through a float would read
    // 1.39999998 and fail.
    EXPECT_EQ(view.version, 1.4);
    // The list is indexed by target node and holds the index of the source node that drives it.
    EXPECT_EQ(view.matches.at(targetStructure->getNodeIndex(L"Hips")), sourceStructure->getNodeIndex(L"Hips"));
    // The hips walk along X in the cache as in the source.
    const int32_t hips = targetStructure->getNodeIndex(L"Hips");
    // Cache frames count from 0, so 4 is the last of the five. The source hips move 4 units per
    // frame, 16 in all; asking for more than 5 leaves room for the walk being scaled between rigs,
    // down to a factor of about 0.31.
    EXPECT_GT(view.poseSamples.transform(hips, 4).GetTranslation().GetX(),
              view.poseSamples.transform(hips, 0).GetTranslation().GetX() + 5.0);

    // ---- the operators
    auto ops = operatorsUnder(target.model);
    const KinematicState modelLocal = target.model.GetKinematics().GetLocal();
    // The next line takes element 0, so a wrong count has to end the test here.
    ASSERT_EQ(ops[L"RetargetOp"].size(), 1u);
    const CustomOperator& op = ops[L"RetargetOp"][0];
    EXPECT_TRUE(op.GetAlwaysEvaluate());
    EXPECT_EQ(outputOf(op), modelLocal.GetRef());
    // Port order is part of the expectation: the model's local state, the blob, then the "Ping"
    // parameter.
    EXPECT_EQ(inputsOf(op), (std::vector<CRef>{modelLocal, blob, page.GetParameter(L"Ping")}));

    // One for each up-vector null that buildTarget() requests, on the left upper leg and the left
    // arm.
    EXPECT_EQ(ops[L"RetargetUpVOp"].size(), 2u);
    // One for the mover and one for the pelvis, which together carry the hips.
    EXPECT_EQ(ops[L"RetargetDecompOp"].size(), 2u);
    EXPECT_EQ(ops[L"RetargetSpineOp"].size(), 3u);
    // Every mapped glue record without decomposition targets (the limb
    // chains of chain bones are glued through their up vectors only).
    EXPECT_EQ(ops[L"RetargetGlobalOp"].size(), 43u);
    for (const auto& kind : ops)
        for (const CustomOperator& o : kind.second)
            EXPECT_TRUE(o.GetAlwaysEvaluate()) << o.GetFullName().GetAsciiString();

    // Looks an operator up by type and by the state it drives, global or local. It holds ops by
    // reference and so always searches the current contents. When nothing matches it returns an
    // invalid operator, which the check on the hips below relies on.
    auto find = [&](const wchar_t* type, const X3DObject& object, bool global) {
        const CRef state =
            global ? object.GetKinematics().GetGlobal().GetRef() : object.GetKinematics().GetLocal().GetRef();
        for (const CustomOperator& o : ops[type])
            if (outputOf(o) == state)
                return o;
        return CustomOperator();
    };
    const X3DObject spine = named(L"rig_spine"), joint1 = named(L"rig_chest_joint1"), mover = named(L"rig_mover"),
                    pelvis = named(L"rig_pelvis");
    const X3DObject upLeg = named(L"rig_lupleg_up");
    const CustomOperator globalOp = find(L"RetargetGlobalOp", spine, true);
    ASSERT_TRUE(globalOp.IsValid());
    // The operator reads the model's local state, which is the output of "RetargetOp", so it
    // depends on the main operator having run. The index parameter tells this instance which
    // record it serves.
    EXPECT_EQ(inputsOf(globalOp), (std::vector<CRef>{modelLocal, page.GetParameter(L"rig_spine"), blob}));
    const CustomOperator upOp = find(L"RetargetUpVOp", upLeg, true);
    ASSERT_TRUE(upOp.IsValid());
    EXPECT_EQ(inputsOf(upOp), (std::vector<CRef>{modelLocal, page.GetParameter(L"rig_lupleg_up"), blob}));
    const CustomOperator decompOp = find(L"RetargetDecompOp", mover, false);
    ASSERT_TRUE(decompOp.IsValid());
    EXPECT_EQ(inputsOf(decompOp),
              (std::vector<CRef>{target.model.GetKinematics().GetGlobal(), page.GetParameter(L"rig_hipssrc_Mover"),
                                 page.GetParameter(L"rig_hipsdecomp_Mover"), blob}));
    const CustomOperator swingOp = find(L"RetargetDecompOp", pelvis, false);
    ASSERT_TRUE(swingOp.IsValid());
    // The pelvis operator reads the mover's global state where the mover's own operator reads the
    // model's. That makes the pelvis depend on the mover.
    EXPECT_EQ(inputsOf(swingOp),
              (std::vector<CRef>{mover.GetKinematics().GetGlobal(), page.GetParameter(L"rig_hipssrc_Pelvis"),
                                 page.GetParameter(L"rig_hipsdecomp_Pelvis"), blob}));
    EXPECT_FALSE(find(L"RetargetGlobalOp", named(L"rig_hips"), true).IsValid());  // carried by the two
    const CustomOperator spineOp = find(L"RetargetSpineOp", joint1, false);
    ASSERT_TRUE(spineOp.IsValid());
    // The first input is the global state of "rig_spine", the start of the semi-free chain, so the
    // joint follows it. Two index parameters and the blob come after it.
    EXPECT_EQ(inputsOf(spineOp),
              (std::vector<CRef>{spine.GetKinematics().GetGlobal(), page.GetParameter(L"rig_chest_joint1_spine"),
                                 page.GetParameter(L"rig_chest_joint1"), blob}));

    // ---- a second set-up replaces the first
    ASSERT_TRUE(static_cast<bool>(retarget(1, 3)));
    // Collected again because the map still holds the operators of the first set-up.
    ops = operatorsUnder(target.model);
    EXPECT_EQ(ops[L"RetargetOp"].size(), 1u);
    // The same count as before shows that the old operators are gone; had they stayed beside the
    // new ones, there would be 86.
    EXPECT_EQ(ops[L"RetargetGlobalOp"].size(), 43u);
    ASSERT_TRUE(readRetargetCache(findRetargetCacheBlob(target.model), view));
    // Frames 1 to 3 make three; a count of 5 would mean that the blob of the first run was still
    // being read.
    EXPECT_EQ(view.frameCount, 3);

    // ---- removal
    Host::ClearLog();
    retarget_rigs::runCommand(L"RemoveTAVROOperators", {ref(target.model)});
    // Calls the function anew, since ops would hold entries even when no operator is left.
    EXPECT_TRUE(operatorsUnder(target.model).empty());
    EXPECT_FALSE(hasProperty(target.model, L"RetargetAdjustPPG"));
    EXPECT_FALSE(hasProperty(target.model, L"NVTRetargetOp"));
    EXPECT_TRUE(hasProperty(target.model, L"NVTMap"));  // tagging records stay
    // With the set-up already removed there is nothing left to take away, and the function reports
    // that by returning false.
    EXPECT_FALSE(removeRetargetSetup(target.model));
}

// A rig that tags no decomposition target keeps an operator on its hips.
TEST_F(RetargetSetupTest, HipsWithoutDecompositionTargetsAreDrivenThemselves) {
    std::unique_ptr<ModelStructure> plainStructure(test_rigs::loadBipedStructure());
    ASSERT_TRUE(plainStructure);
    // The last argument switches off the tagging of the mover, so no decomposition target takes
    // over the hips. This rig stands in the scene beside the fixture's own target.
    const test_rigs::BipedRig plain = retarget_rigs::buildTarget(*plainStructure, L"PlainRig", false);
    ASSERT_TRUE(static_cast<bool>(
        retarget_rigs::runCommand(L"Retarget", {ref(source.model), ref(plain.model), num(1), num(5)})));
    auto ops = operatorsUnder(plain.model);
    EXPECT_TRUE(ops[L"RetargetDecompOp"].empty());
    // One more than the 43 of the fixture's target: the record of the hips now gets a global
    // operator of its own.
    EXPECT_EQ(ops[L"RetargetGlobalOp"].size(), 44u);
    const CRef hipsGlobal = plain.nulls[0].GetKinematics().GetGlobal().GetRef();
    // Counted over the whole list, so a second operator on the hips would fail the test just as a
    // missing one would.
    int32_t onHips = 0;
    for (const CustomOperator& o : ops[L"RetargetGlobalOp"])
        onHips += outputOf(o) == hipsGlobal ? 1 : 0;
    EXPECT_EQ(onHips, 1);
}

// The cache holds the transfer's buffer exactly.
TEST_F(RetargetSetupTest, CacheHoldsTheBufferOfTheTransfer) {
    // The steps are called directly instead of through the "Retarget" command, because the command
    // returns only a flag and the buffer is needed here to compare with the cache.
    RigMap sourceRig = readRigMap(source.model);
    RigMap targetRig = readRigMap(target.model);
    ASSERT_TRUE(sourceRig.usable() && targetRig.usable());
    const std::unique_ptr<GlueMap> glue = readRigGlue(target.model, targetRig.map.get());
    ASSERT_TRUE(glue);
    // Frames 2 to 6, five in all. The same first frame has to be passed to
    // createRetargetOperators() below, and it comes back as the start frame of the cache.
    const std::unique_ptr<StructureMotionBuffer> buffer =
        recordRigMotion(*targetRig.map, *sourceRig.map, glue.get(), 2, 6);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(createRetargetOperators(glue.get(), buffer.get(), 2));

    RetargetCacheView view;
    ASSERT_TRUE(readRetargetCache(findRetargetCacheBlob(target.model), view));
    EXPECT_EQ(view.frameCount, buffer->frameCount);
    EXPECT_EQ(view.startFrame, 2);
    EXPECT_EQ(view.scaleReference, targetRig.map->scale);
    // The cache carries one key record for each entry of the source map's key list.
    EXPECT_EQ(view.keyRecords.size(), sourceRig.map->fcurveKeys.size());
    for (int32_t n = 0; n < view.nodeCount; ++n) {
        EXPECT_EQ(view.matches.at(n), targetRig.map->nodeMap[static_cast<size_t>(n)].match);
        for (int32_t f = 0; f < view.frameCount; ++f) {
            // The buffer holds transformations and the cache seven numbers, so the expected values
            // go through the translation and quaternion form first.
            const QuatPose pose = QuatPose::fromTransformation(buffer->globals[n][f]);
            double v[7];
            ASSERT_TRUE(view.poseSamples.get(n, f, v));
            const double expected[7] = {pose.t.x, pose.t.y, pose.t.z, pose.q.w, pose.q.x, pose.q.y, pose.q.z};
            // Equality is exact because the cache must keep the doubles unrounded. ASSERT ends the
            // test at the first difference, where EXPECT could report 35 lines per node; the
            // message gives node, frame and component.
            for (int i = 0; i < 7; ++i)
                ASSERT_EQ(v[i], expected[i]) << n << " " << f << " " << i;
        }
    }
    for (int32_t p = 0; p < view.planeCount; ++p)
        for (int32_t f = 0; f < view.frameCount; ++f) {
            const MATH::CVector3 a = view.planeVectors.get(p, f), b = buffer->planeNormals[p][f];
            EXPECT_EQ(a.GetX(), b.GetX());
            EXPECT_EQ(a.GetZ(), b.GetZ());
        }
}

TEST_F(RetargetSetupTest, RemovingEverythingLeavesNoRecordOfThePlugin) {
    ASSERT_TRUE(static_cast<bool>(retarget(1, 5)));
    // Unlike "RemoveTAVROOperators", which leaves "NVTMap" in place, this command takes the
    // tagging records away as well.
    retarget_rigs::runCommand(L"RemoveAllTavroPropsAndOps", {ref(target.model)});
    EXPECT_TRUE(operatorsUnder(target.model).empty());
    for (const wchar_t* name : {L"RetargetAdjustPPG", L"NVTRetargetOp", L"NVTMap", L"NVTGlue", L"NVTStructure"})
        EXPECT_FALSE(hasProperty(target.model, name)) << CString(name).GetAsciiString();
    CStringArray families;
    families.Add(kv3DObjectFamily);
    // Tags sit on the single objects, not on the model, so each object below it has to be looked
    // at.
    const CRefArray objects = target.model.FindChildren(L"", L"", families, true);
    for (int32_t i = 0; i < objects.GetCount(); ++i)
        EXPECT_FALSE(hasProperty(X3DObject(objects[i]), L"NVTTag"));
    // The source keeps its records.
    EXPECT_TRUE(hasProperty(source.model, L"NVTGlue"));
}

TEST_F(RetargetSetupTest, WorkerRefusesWhatItCannotRetarget) {
    const Model bare = Application().GetActiveSceneRoot().AddModel(L"Bare");
    // One refused call and the exact message it must log.
    struct Case {
        const char* what;
        Model from, to;
        int32_t start, end;
        const wchar_t* message;
    };
    // The smallest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int.
    // That range would hold 2147483646 + 2147483648 + 1 = 4294967295 frames, more than int32_t can
    // count, so the length has to be worked out in a wider type. Its end is one below the largest
    // frame, which keeps it clear of the case before it.
    const Case cases[] = {
        {"same model", target.model, target.model, 1, 5, L"Source and target models must be different models."},
        {"end before start", source.model, target.model, 5, 4,
         L"The end frame of the retarget must not come before its start frame."},
        {"end at the largest frame", source.model, target.model, 5, 2147483647,
         L"The end frame of the retarget is too large."},
        {"range beyond the integer span", source.model, target.model, -2147483647 - 1, 2147483646,
         L"The retarget range is too long: it may hold at most 1000000 frames."},
        {"untagged source", bare, target.model, 1, 5, L"Failed to read model map from source model."},
        {"untagged target", source.model, bare, 1, 5, L"Failed to read model map from target model."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message logged by an earlier case could satisfy the check below.
        Host::ClearLog();
        const CValue out = retarget_rigs::runCommand(L"Retarget", {ref(c.from), ref(c.to), num(c.start), num(c.end)});
        EXPECT_FALSE(static_cast<bool>(out));
        EXPECT_TRUE(logged(c.message, 4));
        // No case ever succeeds, so the page would be there only if the refused call had begun its
        // set-up.
        EXPECT_FALSE(hasProperty(c.to, L"RetargetAdjustPPG"));
    }

    // Rigs whose tags pair no node: nothing is set up, and the message says
    // why. Tags are taken off the rigs' nodes after tagging, so that both
    // still carry their structure, map and glue.
    auto untag = [](const Model& model, const std::function<bool(const CString&)>& which) {
        CStringArray families;
        families.Add(kv3DObjectFamily);
        const CRefArray objects = model.FindChildren(L"", L"", families, true);
        for (int32_t i = 0; i < objects.GetCount(); ++i) {
            Property tag;
            // The predicate is asked only once a tag has been found, as it reads that tag's name.
            // The list of objects was gathered beforehand and holds no tags, so deleting them does
            // not disturb the loop.
            if (findPropertyByName(X3DObject(objects[i]), L"NVTTag", tag) &&
                which(CString(CustomProperty(tag.GetRef()).GetParameterValue(L"tagname"))))
                deleteObject(tag.GetFullName());
        }
    };
    // True for "lFoot", false for "Hips" and "rFoot". The length is tested first so that an empty
    // name is never indexed.
    auto leftSide = [](const CString& tag) { return tag.Length() > 0 && tag.Wide()[0] == L'l'; };
    struct Untagged {
        const char* what;
        std::function<void()> untagRigs;
        const wchar_t* message;
    };
    // The functions capture by reference and look at source and target when they are called. They
    // therefore act on the rigs that SetUp() has just rebuilt, not on those present when the table
    // was made.
    const Untagged untagged[] = {
        {"no target node tagged", [&] { untag(target.model, [](const CString&) { return true; }); },
         L"No node of the target model is tagged: nothing can be retargeted onto it."},
        {"no source node tagged", [&] { untag(source.model, [](const CString&) { return true; }); },
         L"No node of the source is tagged: there is nothing to retarget from it."},
        {"no tagged node in common",
         [&] {
             // untag() deletes the tags its predicate accepts. The target loses everything except
             // the left side and the source loses the left side, so "lFoot" remains only on the
             // target and "Hips" only on the source.
             untag(target.model, [&](const CString& t) { return !leftSide(t); });
             untag(source.model, leftSide);
         },
         L"No tagged node of the target model matches a tagged node of the source: nothing was retargeted."},
    };
    for (const Untagged& c : untagged) {
        SCOPED_TRACE(c.what);
        // Gives each case fully tagged rigs again, since the case before has deleted tags for
        // good.
        SetUp();
        c.untagRigs();
        // Cleared after the untagging, so that only messages of the retarget itself are searched.
        Host::ClearLog();
        EXPECT_FALSE(static_cast<bool>(retarget(1, 5)));
        EXPECT_TRUE(logged(c.message, 4));
        EXPECT_FALSE(hasProperty(target.model, L"RetargetAdjustPPG"));
        EXPECT_FALSE(hasProperty(target.model, L"NVTRetargetOp"));
    }

    // A target without glue is reported, and nothing is set up.
    GlueMap::removeFromRig(target.model);
    Host::ClearLog();
    EXPECT_FALSE(static_cast<bool>(retarget(1, 5)));
    // The rigs still come from the last case and have no tag in common, yet the glue message is
    // the one expected: the missing glue is reported rather than the failed pairing.
    EXPECT_TRUE(logged(L"Failed to read glue data from target model.", 4));
    EXPECT_FALSE(hasProperty(target.model, L"NVTRetargetOp"));
}

TEST_F(RetargetSetupTest, FrameRangeOfTheLiveRetargetOrOfTheKeys) {
    auto range = [](const Model& m, int32_t& start, int32_t& end) { return getRetargetFrameRange(m, start, end); };
    int32_t start = 0, end = 0;
    // No live retarget: the model's own keys on frames 5 and 40; the target
    // has none and keeps the two sentinels.
    const Model keyed = Application().GetActiveSceneRoot().AddModel(L"Keyed");
    FCurve curve = keyed.GetKinematics().GetLocal().GetParameter(L"posx").AddFCurve(kvStandardFCurve);
    curve.AddKey(CTime(5), CValue(0.0));
    curve.AddKey(CTime(40), CValue(3.0));
    EXPECT_TRUE(range(keyed, start, end));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 40);
    // With no keys the function returns false, but it still writes both outputs, so a caller must
    // go by the return value and not by the numbers.
    EXPECT_FALSE(range(target.model, start, end));
    // The sentinels suit a search for the smallest and largest frame, as any ordinary key lowers
    // the first and raises the second. Left as they are, the start lies after the end.
    EXPECT_EQ(start, 2147483647);
    EXPECT_EQ(end, -2147483647);

    ASSERT_TRUE(static_cast<bool>(retarget(3, 7)));
    // Before the operator has evaluated, the blob's own start frame stands in.
    EXPECT_TRUE(range(target.model, start, end));
    EXPECT_EQ(start, 3);
    // The end is one past the last frame: start 3 plus the five cached frames 3 to 7 gives 8.
    EXPECT_EQ(end, 8);
    // The two commands must report the same numbers as the function.
    EXPECT_EQ(static_cast<int32_t>(retarget_rigs::runCommand(L"RetargetExtractStartFrame", {ref(target.model)})), 3);
    EXPECT_EQ(static_cast<int32_t>(retarget_rigs::runCommand(L"RetargetExtractEndFrame", {ref(target.model)})), 8);

    // A damaged blob gives no range and a message.
    UserDataBlob blob = findRetargetCacheBlob(target.model);
    const unsigned char junk[300] = {};
    // The array's size in bytes, 300, is passed, so the blob is not empty: it holds data that
    // cannot be read as a cache.
    blob.PutValue(junk, sizeof junk);
    Host::ClearLog();
    EXPECT_FALSE(range(target.model, start, end));
    // A command has to return some number, so a range that cannot be read comes out as 0. Only the
    // log tells it from a range that starts at frame 0.
    EXPECT_EQ(static_cast<int32_t>(retarget_rigs::runCommand(L"RetargetExtractStartFrame", {ref(target.model)})), 0);
    ASSERT_FALSE(Host::Log().empty());
    // The first entry is the one checked, and it has severity 2, where a refused retarget logs
    // with 4.
    EXPECT_EQ(Host::Log().front().severity, 2);
}
