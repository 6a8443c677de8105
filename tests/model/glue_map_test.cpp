// The glue built from a tagged biped, the stored "NVTGlue" and bad input,
// and the relinking of unmatched nodes.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "glue_test_support.h"

using KVO::CString;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Exercises the glue that ties structure nodes to rig objects, on a biped rig supplied by the
// fixture along with its structure and node map. createFromRig yields mocap, plane and spine
// records bound to rig objects; writeToRig stores them in a property on the model, and readFromRig
// returns them with names and numbers but no object references until bindToRig is called. Tests
// also alter the rig before building, damage the stored property to see it refused, and set match
// values in the shared map before relinking records.
void expectVector(const CVector3& v, double x, double y, double z, double eps = 1e-9) {
    EXPECT_NEAR(v.GetX(), x, eps);
    EXPECT_NEAR(v.GetY(), y, eps);
    EXPECT_NEAR(v.GetZ(), z, eps);
}

// Names are compared exactly. The count, rather than a mere lookup, is what reveals a second
// property left behind by a repeated write.
int32_t countProperties(const KVO::Model& model, const wchar_t* name) {
    int32_t n = 0;
    for (const KVO::CRef& ref : model.GetProperties())
        n += KVO::KVObject(ref).GetName() == name ? 1 : 0;
    return n;
}

// Meant to be called after writeToRig, since the result of the lookup is not checked here.
KVO::CustomProperty gluePropertyOf(const KVO::Model& model) {
    KVO::Property p;
    findPropertyByName(model, L"NVTGlue", p);
    return KVO::CustomProperty(p.GetRef());
}

}  // namespace

// Adds nothing to the base fixture, whose SetUp prepares the rig, structure and map;
// RelinkCoincidentMocaps calls that SetUp again for each of its cases.
class GlueMapTest : public GlueRigTest {};

// What becomes of each structure node of the glued biped. Every finger node
// (a chain node) is an orientation-only record.
TEST_F(GlueMapTest, BuiltGlueRecords) {
    // Taken before the glue is built, because measuring the planes moves the foot for a while; the
    // last check compares against this pose.
    const CTransformation footBefore = object(L"lFoot").GetKinematics().GetGlobal().GetTransform();
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    ASSERT_NE(glue, nullptr);
    EXPECT_EQ(glue->map, map.get());

    // kNone expects no mocap record for the node, kMocap expects one of the given type, and kSpine
    // expects the node to be the goal of a spine instead of having a mocap record.
    enum Kind { kNone, kMocap, kSpine };
    struct Row {
        const wchar_t* node;
        Kind kind;
        int32_t type;
    };
    // Lists just the nodes that depart from the default or need a closer look. A node absent from
    // the table, such as a finger, is expected to be an orientation-only record.
    const Row rows[] = {
        {L"Hips", kMocap, 1},    // rotx expression
        {L"Spine", kMocap, 2},   // chain node (before its expression)
        {L"Chest", kSpine, -1},  // two joints below Spine
        {L"Neck", kNone, -1},    // its free child Head hangs outside it
        {L"Head", kMocap, 0},    // not under Neck's object
        {L"lUpLeg", kNone, -1},  // chain bone with an up vector
        {L"lLeg", kNone, -1},      {L"lFoot", kMocap, 0}, {L"lToe", kMocap, 2},
        {L"rUpLeg", kNone, -1},  // chain bone without an up vector
        {L"rLeg", kNone, -1},      {L"rFoot", kMocap, 0}, {L"rToe", kMocap, 2},
        {L"lShoulder", kMocap, 2}, {L"lArm", kNone, -1},  {L"lForeArm", kNone, -1},
        {L"lHand", kMocap, 1},                             // "Orientation Cns" before "Position Cns"
        {L"rShoulder", kMocap, 2}, {L"rArm", kMocap, 2},   // anchor of nulls: all its nodes are records
        {L"rForeArm", kMocap, 2},  {L"rHand", kMocap, 2},  // "Position Cns"
    };
    std::vector<std::pair<int32_t, int32_t>> expected;  // node, type, in node order
    // Walks the structure rather than the table, so the expected records come out in node order
    // whatever the order of the rows. Neck matches a kNone row and adds nothing, while lHand adds
    // its index with type 1.
    for (int32_t i = 0; i < structure->numNodes; ++i) {
        Kind kind = kMocap;
        int32_t type = kGlueOrientationOnly;
        for (const Row& r : rows)
            if (structure->nodes[i].name == r.node) {
                kind = r.kind;
                type = r.type;
            }
        if (kind == kMocap)
            expected.emplace_back(i, type);
    }
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(glue->mocaps.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const GlueMocap& g = glue->mocaps[k];
        const int32_t n = expected[k].first;
        SCOPED_TRACE(structure->nodes[n].name.GetAsciiString());
        EXPECT_EQ(g.TagObj, structure->nodes[n].name);
        EXPECT_EQ(g.rignodename, test_rigs::rigName(structure->nodes[n].name));
        EXPECT_EQ(g.Type, expected[k].second);
        EXPECT_EQ(g.object, rig.nulls[static_cast<size_t>(n)]);
        // Both indices name the same node in a freshly built glue; relinking later changes node
        // and leaves tagNode alone.
        EXPECT_EQ(g.node, n);
        EXPECT_EQ(g.tagNode, n);
        EXPECT_EQ(g.hasRotationOffsetPage, false);
    }

    // Planes in structure order: name, plane, side, default translation in
    // the anchor's frame, roll (the left hip's 10 degrees, unmirrored).
    struct PlaneRow {
        const wchar_t* object;
        const wchar_t* mid;
        // The node at the far end of the limb, whose length in the map is the expected UpLength.
        const wchar_t* span;
        int32_t sign;
        CVector3 def;
        double roll;
    };
    // The leg's roll is 10 degrees times the negative factor, about -0.1745 radians; the arm has
    // none. The signs differ too, 1 for the leg and -1 for the arm.
    const PlaneRow planeRows[] = {
        {L"rig_lupleg_up", L"lLeg", L"lFoot", 1, CVector3(0, -44, 30), 10 * -0.017453293},
        {L"rig_larm_up", L"lForeArm", L"lHand", -1, CVector3(28, 0, 20), 0.0},
    };
    ASSERT_EQ(glue->planes.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const GluePlane& g = glue->planes[k];
        const PlaneRow& r = planeRows[k];
        SCOPED_TRACE(CString(r.object).GetAsciiString());
        EXPECT_EQ(g.rignodename, r.object);
        EXPECT_EQ(g.Mid, r.mid);
        EXPECT_EQ(g.object, named(r.object));
        // A negative index means the plane was not found in the structure, so this must hold
        // before the index is used.
        ASSERT_GE(g.planeIndex, 0);
        EXPECT_EQ(structure->planes[g.planeIndex].name, r.mid);
        EXPECT_EQ(g.Sign, r.sign);
        expectVector(g.def.GetTranslation(), r.def.GetX(), r.def.GetY(), r.def.GetZ());
        EXPECT_NEAR(g.jointRoll, r.roll, 1e-15);
        // Compared exactly, because the length is expected to be the map's own number and not one
        // measured on the rig.
        EXPECT_EQ(g.UpLength, map->nodeMap[static_cast<size_t>(node(r.span))].length);
    }

    ASSERT_EQ(glue->spines.size(), 1u);
    const GlueSpine& sp = glue->spines[0];
    EXPECT_EQ(sp.anchor, L"rig_spine");
    EXPECT_EQ(sp.base, L"rig_chest_joint1");
    EXPECT_EQ(sp.end, L"rig_chest");
    EXPECT_EQ(sp.goal, L"Chest");
    EXPECT_EQ(sp.goalNode, node(L"Chest"));
    EXPECT_EQ(sp.anchorObject, object(L"Spine"));
    EXPECT_EQ(sp.endObject, object(L"Chest"));
    // The three joints run from base to end: two in between and then the chest itself. The anchor,
    // the object of Spine, is held separately and is not counted among them.
    ASSERT_EQ(sp.jointCount, 3);
    ASSERT_NE(sp.constraint, nullptr);
    EXPECT_EQ(sp.joints[0].object, named(L"rig_chest_joint1"));
    EXPECT_EQ(sp.joints[1].object, named(L"rig_chest_joint2"));
    EXPECT_EQ(sp.joints[2].object, object(L"Chest"));
    expectVector(sp.aaxis, 0, 1, 0);
    expectVector(sp.axis, 0, 1, 0);
    // 0.35 of Chest's length (22) along the axes, the goal's backwards.
    expectVector(sp.atan, 0, 7.7, 0);
    expectVector(sp.gtan, 0, -7.7, 0);

    // Measuring the planes moved the limb's end and put it back.
    EXPECT_TRUE(object(L"lFoot").GetKinematics().GetGlobal().GetTransform().Equals(footBefore, 1e-12));
}

// An up-vector object that hangs below the limb's end moves with it while
// the plane is measured; its rest offset is still read where it rests.
TEST_F(GlueMapTest, UpVectorBelowTheLimbEndKeepsItsRestOffset) {
    // Hanging the up-vector object under the foot makes it travel with the foot during the
    // measurement, so an offset read at the wrong moment would come out different.
    KVO::X3DObject foot = object(L"lFoot");
    foot.AddChild(named(L"rig_lupleg_up"));
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    ASSERT_NE(glue, nullptr);
    ASSERT_EQ(glue->planes.size(), 2u);
    EXPECT_EQ(glue->planes[0].rignodename, L"rig_lupleg_up");
    // The same offset as in BuiltGlueRecords, where the object has its usual parent.
    expectVector(glue->planes[0].def.GetTranslation(), 0, -44, 30);
}

// A chain bone added on top of the spine's second joint (at its place):
// the joint it coincides with is left out of the chain, the end is kept, and
// the bone is handed from the host's chain solving to the spine.
TEST_F(GlueMapTest, SpineChainLeavesOutCoincidentJointsAndTakesOverChainBones) {
    // The bone is put in place before Chest is hung under it, so placing it cannot carry Chest
    // along. The path is then joint1, joint2, bone, Chest, with the middle two at one point.
    KVO::X3DObject bone = named(L"rig_chest_joint2").AddChainBone(L"rig_chest_bone");
    test_rigs::putGlobal(bone, named(L"rig_chest_joint2").GetKinematics().GetGlobal().GetTransform());
    bone.AddChild(object(L"Chest"));
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
    ASSERT_EQ(glue->spines.size(), 1u);
    const GlueSpine& sp = glue->spines[0];
    // Four objects lie on the path but three joints remain: of the coincident pair the later one,
    // the bone, is kept and joint2 is dropped.
    ASSERT_EQ(sp.jointCount, 3);
    EXPECT_EQ(sp.joints[0].object, named(L"rig_chest_joint1"));
    EXPECT_EQ(sp.joints[1].object, bone);
    EXPECT_EQ(sp.joints[2].object, object(L"Chest"));
    // One flag per joint, all false: none of the three is expected to be driven by an expression.
    const std::vector<bool> none(3, false);
    EXPECT_EQ(sp.constraint->expressionDriven, none);
    KVO::CValueArray args;
    // The setting is read by its full name through the host's command, so the check sees what the
    // scene holds rather than what the glue remembers.
    args.Add(bone.GetFullName() + L".joint.chntype");
    KVO::CValue value;
    KVO::Application().ExecuteCommand(L"GetValue", args, value);
    EXPECT_EQ(static_cast<int32_t>(value), 2);
}

TEST_F(GlueMapTest, StoredGlueReadsBackUnbound) {
    std::unique_ptr<GlueMap> built(GlueMap::createFromRig(rig.model, map.get()));
    // Gives the offset a rotation that differs from identity, so the later check for identity
    // proves that only the translation was stored.
    built->planes[0].def.SetRotationFromXYZAnglesValues(0.3, 0.2, 0.1);  // not stored
    ASSERT_TRUE(built->writeToRig(rig.model));
    // The second write must take the place of the first; the count on the next line would be 2 if
    // it were added beside it.
    ASSERT_TRUE(built->writeToRig(rig.model));
    EXPECT_EQ(countProperties(rig.model, L"NVTGlue"), 1);

    std::unique_ptr<GlueMap> read(GlueMap::readFromRig(rig.model));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->map, nullptr);
    ASSERT_EQ(read->mocaps.size(), built->mocaps.size());
    for (size_t k = 0; k < read->mocaps.size(); ++k) {
        const GlueMocap& a = built->mocaps[k];
        const GlueMocap& b = read->mocaps[k];
        EXPECT_EQ(b.rignodename, a.rignodename);
        EXPECT_EQ(b.TagObj, a.TagObj);
        EXPECT_EQ(b.Type, a.Type);
        // Object references and node indices belong to a binding, so before bindToRig they are
        // invalid or -1, while the names and the type match the built glue.
        EXPECT_FALSE(b.object.IsValid());
        EXPECT_EQ(b.node, -1);
        EXPECT_EQ(b.tagNode, -1);
    }
    ASSERT_EQ(read->planes.size(), built->planes.size());
    for (size_t k = 0; k < read->planes.size(); ++k) {
        const GluePlane& a = built->planes[k];
        const GluePlane& b = read->planes[k];
        EXPECT_EQ(b.rignodename, a.rignodename);
        EXPECT_EQ(b.Mid, a.Mid);
        EXPECT_EQ(b.Sign, a.Sign);
        // Exact equality, so the number must pass through storage without rounding.
        EXPECT_EQ(b.UpLength, a.UpLength);
        EXPECT_EQ(b.def.GetTranslation(), a.def.GetTranslation());
        EXPECT_TRUE(b.def.GetRotationQuaternion().Equals(KVO::MATH::CQuaternion()));
        EXPECT_EQ(b.planeIndex, -1);
        EXPECT_FALSE(b.object.IsValid());
    }
    ASSERT_EQ(read->spines.size(), 1u);
    const GlueSpine& a = built->spines[0];
    const GlueSpine& b = read->spines[0];
    EXPECT_EQ(b.anchor, a.anchor);
    EXPECT_EQ(b.base, a.base);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.goal, a.goal);
    EXPECT_EQ(b.aaxis, a.aaxis);
    EXPECT_EQ(b.aroll, a.aroll);
    EXPECT_EQ(b.axis, a.axis);
    EXPECT_EQ(b.roll, a.roll);
    EXPECT_EQ(b.atan, a.atan);
    EXPECT_EQ(b.gtan, a.gtan);
    EXPECT_EQ(b.constraint, nullptr);
    // A stored spine keeps its names, axes, rolls and tangents. The joints and the constraint come
    // only with binding, which brings the count back to 3 further down.
    EXPECT_EQ(b.jointCount, 0);
    EXPECT_EQ(b.goalNode, -1);

    // Bound again, the read glue is the built one.
    read->bindToRig(rig.model, map.get());
    // The read glue held no objects before binding, so equal references show that the stored names
    // lead back to the same rig objects.
    for (size_t k = 0; k < read->mocaps.size(); ++k)
        EXPECT_EQ(read->mocaps[k].object, built->mocaps[k].object);
    EXPECT_EQ(read->spines[0].jointCount, 3);
    EXPECT_EQ(read->planes[1].planeIndex, built->planes[1].planeIndex);

    GlueMap::removeFromRig(rig.model);
    EXPECT_EQ(countProperties(rig.model, L"NVTGlue"), 0);
    GlueMap::removeFromRig(rig.model);  // nothing to remove
}

TEST_F(GlueMapTest, EmptyGlueKeepsItsGrids) {
    // With no records the grids must still be created, with zero rows: a glue whose spine grid is
    // absent is refused as damaged, as RefusedGlue shows.
    GlueMap empty;
    ASSERT_TRUE(empty.writeToRig(rig.model));
    const KVO::CustomProperty cp = gluePropertyOf(rig.model);
    for (const wchar_t* grid : {L"Mocap", L"Planes", L"Spines"}) {
        ASSERT_TRUE(cp.GetParameter(grid).IsValid());
        EXPECT_EQ(cp.GetGridData(grid).GetRowCount(), 0);
    }
    // The reader depends on this width; RefusedGlue cuts it to 21 and expects a refusal.
    EXPECT_EQ(cp.GetGridData(L"Spines").GetColumnCount(), 22);
    EXPECT_EQ(CString(cp.GetParameterValue(L"Version")), L"4");
    std::unique_ptr<GlueMap> read(GlueMap::readFromRig(rig.model));
    // An empty glue is a valid result and differs from null, which stands for a refused or absent
    // one.
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->mocaps.empty() && read->planes.empty() && read->spines.empty());
}

TEST_F(GlueMapTest, TypeCellOutsideTheKnownReadsAsOrientationOnly) {
    GlueMap glue;
    glue.mocaps.resize(3);
    // The three records get types 5, 1 and -1. The values above and below the known range come
    // back as 2, and the valid 1 is kept.
    for (int32_t k = 0; k < 3; ++k)
        glue.mocaps[static_cast<size_t>(k)].Type = k == 0 ? 5 : k == 1 ? 1 : -1;
    glue.writeToRig(rig.model);
    std::unique_ptr<GlueMap> read(GlueMap::readFromRig(rig.model));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mocaps[0].Type, 2);
    EXPECT_EQ(read->mocaps[1].Type, 1);
    EXPECT_EQ(read->mocaps[2].Type, 2);
}

TEST_F(GlueMapTest, RefusedGlue) {
    const std::wstring outdated = L"GlueMap data is outdated - please re-tag.";
    const std::wstring damaged = L"GlueMap data is damaged - please re-tag.";
    std::unique_ptr<GlueMap> built(GlueMap::createFromRig(rig.model, map.get()));
    struct Case {
        const char* what;
        // Changes the property stored on the model, after a correct glue has been written there.
        std::function<void(KVO::CustomProperty&)> damage;
        // A reference to one of the two strings above, which outlive the table.
        const std::wstring& message;
    };
    const Case cases[] = {
        {"version 3", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"Version", CString(L"3")); }, outdated},
        {"version 5", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"Version", CString(L"5")); }, outdated},
        {"no version", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"Version", CString()); }, outdated},
        {"mocap rows short of the count",
         [](KVO::CustomProperty& cp) {
             // The stored count is left as it was, so the grid ends up one row shorter than the
             // count claims.
             KVO::GridData g = cp.GetGridData(L"Mocap");
             g.PutRowCount(g.GetRowCount() - 1);
         },
         damaged},
        {"spine grid with too few columns",
         [](KVO::CustomProperty& cp) { cp.GetGridData(L"Spines").PutColumnCount(21); }, damaged},
        {"negative plane count", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numPlanes", -1); }, damaged},
        {"spine grid missing", [](KVO::CustomProperty& cp) { cp.RemoveParameter(cp.GetParameter(L"Spines")); },
         damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so damage from the case before, such as a removed grid,
        // does not carry over.
        built->writeToRig(rig.model);
        // Looked up after the write, since a property fetched earlier might no longer be the one
        // on the model.
        KVO::CustomProperty cp = gluePropertyOf(rig.model);
        c.damage(cp);
        // Several cases expect the same text, so a message left from an earlier one would let a
        // silent refusal pass.
        KVO::Host::ClearLog();
        EXPECT_EQ(GlueMap::readFromRig(rig.model), nullptr);
        EXPECT_TRUE(logged(c.message));
    }
    // With no property at all the reader gives the outdated message, the same as for a missing
    // version.
    GlueMap::removeFromRig(rig.model);
    KVO::Host::ClearLog();
    EXPECT_EQ(GlueMap::readFromRig(rig.model), nullptr);
    EXPECT_TRUE(logged(outdated));
}

// An unmatched node hands its record to its matched parent only when the
// parent ends a plane and the two rig objects coincide.
TEST_F(GlueMapTest, RelinkCoincidentMocaps) {
    struct Case {
        const char* what;
        const wchar_t* child;
        const wchar_t* parent;
        // Stored as the match of the child's map entry; -1 means unmatched, and values from 0 up
        // mean matched.
        int32_t childMatch;
        bool coincide;
        bool relinked;
    };
    // The first case meets all the conditions. Each of the others breaks one: the objects lie
    // apart, the child is matched, or the parent ends no plane.
    const Case cases[] = {
        {"toe on its foot", L"lToe", L"lFoot", -1, true, true},
        {"toe apart from its foot", L"lToe", L"lFoot", -1, false, false},
        {"matched toe on its foot", L"lToe", L"lFoot", 3, true, false},
        {"finger on a finger that ends no plane", L"lHandIndex2", L"lHandIndex1", -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, so each case resets the session and builds its
        // own rig; otherwise a toe moved in one case would still be moved in the next.
        KVO::Host::ResetSession();
        SetUp();
        if (c.coincide) {
            // Only the translation is taken from the parent and the child keeps its own rotation,
            // so coincidence here is a matter of position.
            CTransformation t = object(c.child).GetKinematics().GetGlobal().GetTransform();
            t.SetTranslation(object(c.parent).GetKinematics().GetGlobal().GetTransform().GetTranslation());
            test_rigs::putGlobal(object(c.child), t);
        }
        std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig.model, map.get()));
        // Marks all nodes as matched first, so the child's value set below is the only one that
        // can be negative. This has to be done before relinking, which depends on the matches.
        for (NodeMapEntry& e : map->nodeMap)
            e.match = 0;
        map->nodeMap[static_cast<size_t>(node(c.child))].match = c.childMatch;
        glue->relinkCoincidentMocaps();
        // Found by TagObj, which keeps the child's name even when the record has been handed to
        // the parent.
        const GlueMocap* g = nullptr;
        for (const GlueMocap& m : glue->mocaps)
            if (m.TagObj == c.child)
                g = &m;
        ASSERT_NE(g, nullptr);
        // The record still remembers the node it was made for; only node, checked next, moves to
        // the parent.
        EXPECT_EQ(g->tagNode, node(c.child));
        EXPECT_EQ(g->node, c.relinked ? node(c.parent) : node(c.child));
        const NodeMapEntry& n = map->nodeMap[static_cast<size_t>(node(c.child))];
        const NodeMapEntry& p = map->nodeMap[static_cast<size_t>(node(c.parent))];
        // A relinked record needs the rotation between the child's align and roll and the
        // parent's, while an untouched one keeps the identity.
        const KVO::MATH::CQuaternion expected =
            c.relinked ? computeAimUpRotation(n.align, n.roll, p.align, p.roll).GetQuaternion()
                       : KVO::MATH::CQuaternion();
        // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1
        // and its absolute value is compared.
        EXPECT_NEAR(std::fabs(g->rotationOffset.GetQuaternion().Dot(expected)), 1.0, 1e-12);
    }
}
