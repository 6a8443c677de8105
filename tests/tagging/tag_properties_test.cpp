// Tag properties written from a tag page, their vectors and removal.
#include <gtest/gtest.h>
#include <memory>

#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "model/model_structure.h"
#include "tagging/tag_properties.h"
#include "test_support/test_rigs.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Joins the prefix with x, y and z to get the three parameter names, so "align" reads alignx,
// aligny and alignz. A missing property fails the test through EXPECT_TRUE but does not stop it:
// the reads then go on with an unset property.
CVector3 tagVector(const KVO::X3DObject& object, const wchar_t* property, const wchar_t* prefix) {
    KVO::Property p;
    EXPECT_TRUE(findPropertyByName(object, property, p));
    const CString base(prefix);
    return CVector3(static_cast<double>(p.GetParameterValue(base + L"x")),
                    static_cast<double>(p.GetParameterValue(base + L"y")),
                    static_cast<double>(p.GetParameterValue(base + L"z")));
}

// The "<untagged>" result keeps a node without the property apart from a tagged node whose
// parameter is empty, which the extractNode checks rely on.
CString tagText(const KVO::X3DObject& object, const wchar_t* name) {
    KVO::Property p;
    if (!findPropertyByName(object, L"NVTTag", p))
        return L"<untagged>";
    return CString(p.GetParameterValue(name));
}

bool has(const KVO::X3DObject& object, const wchar_t* property) {
    KVO::Property p;
    return findPropertyByName(object, property, p);
}

// The absolute tolerance allows for rounding in vectors that went through a rotation.
void expectVector(const CVector3& v, double x, double y, double z) {
    EXPECT_NEAR(v.GetX(), x, 1e-6);
    EXPECT_NEAR(v.GetY(), y, 1e-6);
    EXPECT_NEAR(v.GetZ(), z, 1e-6);
}

// Fields count from 1 and are split at "|". An empty part keeps its place, so "|twist" still has
// twist as field 2, while three parts leave field 2 empty and keep field 1.
TEST(TagValueField, Fields) {
    struct Case {
        const wchar_t* value;
        const wchar_t* field1;
        const wchar_t* field2;
    } cases[] = {
        {L"", L"", L""},        {L"arm", L"arm", L""},      {L"arm|twist", L"arm", L"twist"},
        {L"arm|", L"arm", L""}, {L"|twist", L"", L"twist"}, {L"a|b|c", L"a", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.value).GetAsciiString());
        EXPECT_EQ(tagValueField(c.value, 1), CString(c.field1));
        EXPECT_EQ(tagValueField(c.value, 2), CString(c.field2));
        EXPECT_EQ(tagValueField(c.value, 3), CString());
    }
}

class TagPropertiesTest : public ::testing::Test {
protected:
    // The session is reset before the model is made, so each test starts with its own scene.
    void SetUp() override {
        KVO::Host::ResetSession();
        structure.reset(test_rigs::loadBipedStructure());
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // the structure unchecked.
        ASSERT_NE(structure, nullptr);
        model = KVO::Application().GetActiveSceneRoot().AddModel(L"Rig");
        page = KVO::CustomProperty(model.AddProperty(L"CustomProperty", false, L"Page").GetRef());
        KVO::Parameter p;
        // Four parameters that are not tags come first on the page; whatever addTag appends
        // follows them.
        for (const wchar_t* fixed : {L"F0", L"F1", L"F2", L"F3"})
            page.AddParameter(fixed, CValue::kvString, KVO::kvPersistable, L"", L"", CValue(CString()), p);
    }
    // The pose is set as a global transform after the null is parented to the model.
    KVO::X3DObject addNull(const wchar_t* name, const CTransformation& global = CTransformation()) {
        KVO::X3DObject n = model.AddNull(name);
        n.GetKinematics().GetGlobal().PutTransform(global);
        return n;
    }
    // The parameter's name is the tag and its value the rig node, optionally followed by "|" and
    // an extraction node. Call order becomes page order, which decides between tags that share a
    // node.
    void addTag(const wchar_t* tag, const wchar_t* value) {
        KVO::Parameter p;
        page.AddParameter(tag, CValue::kvString, KVO::kvPersistable, L"", L"", CValue(CString(value)), p);
    }

    std::unique_ptr<ModelStructure> structure;
    KVO::Model model;
    KVO::CustomProperty page;
};

// The tags sit at two depths and one null carries both kinds, so removal must descend below the
// model's direct children and clear both properties. Having no tags on the page still counts as
// success.
TEST_F(TagPropertiesTest, PageWithoutTagsRemovesEveryTag) {
    KVO::X3DObject a = addNull(L"a");
    KVO::X3DObject deep = a.AddNull(L"deep");
    addTagProperty(a, L"Hips", CVector3(), CVector3(), L"deep");
    addExtractionTagProperty(deep, CVector3(), CVector3());
    addTagProperty(deep, L"Spine", CVector3(), CVector3(), CString());
    EXPECT_TRUE(writeTagProperties(model, *structure, page, false));
    EXPECT_FALSE(has(a, L"NVTTag"));
    EXPECT_FALSE(has(deep, L"NVTTag"));
    EXPECT_FALSE(has(deep, L"NVTExtractionTag"));
}

TEST_F(TagPropertiesTest, TagsExtractionAndOverrides) {
    CTransformation turned;
    turned.SetRotationFromAxisAngle(CVector3(0, 0, 1), KVO::MATH::PI / 2);
    turned.SetTranslation(CVector3(1, 2, 3));
    KVO::X3DObject hips = addNull(L"pelvis", turned);
    KVO::X3DObject twist = addNull(L"pelvis_twist");
    KVO::X3DObject arm = addNull(L"arm");
    addTag(L"Hips", L"pelvis|pelvis_twist");
    addTag(L"lArm", L"arm|arm");   // the node itself: no extraction
    addTag(L"cog", L"arm");        // never an override
    addTag(L"lForeArm", L"arm");   // the last later tag wins
    addTag(L"lHand", L"arm|a|b");  // three parts: no field 2
    addTag(L"Neck", L"missing");   // no such rig node: skipped
    addTag(L"Head", L"");          // untagged
    // The result is true although Neck names a missing node: a skipped tag is not a failure.
    EXPECT_TRUE(writeTagProperties(model, *structure, page, false));

    EXPECT_EQ(tagText(hips, L"tagname"), CString(L"Hips"));
    EXPECT_EQ(tagText(hips, L"extractNode"), CString(L"pelvis_twist"));
    // Hips align (0,1,0), roll (0,0,1) in the axes of a null turned 90
    // degrees about Z: world Y is its +X.
    expectVector(tagVector(hips, L"NVTTag", L"align"), 1, 0, 0);
    // Roll lies along the rotation axis, so the quarter turn leaves it unchanged.
    expectVector(tagVector(hips, L"NVTTag", L"roll"), 0, 0, 1);
    // The extraction node gets Hips' vectors in its own axes. It is not turned, so align stays
    // (0,1,0) here while the pelvis gets (1,0,0).
    expectVector(tagVector(twist, L"NVTExtractionTag", L"align"), 0, 1, 0);
    EXPECT_FALSE(has(twist, L"NVTTag"));

    // "tpose_transform": axis, angle, translation.
    const KVO::CStringArray pose = tagText(hips, L"tpose_transform").Split(L",");
    // Three axis values, one angle and three translation values. The check is fatal because the
    // loop below indexes all seven.
    ASSERT_EQ(pose.GetCount(), 7);
    double v[7];
    for (int32_t k = 0; k < 7; ++k)
        ASSERT_TRUE(KVO::ParseDouble(pose[k].GetAsciiString(), v[k]));
    EXPECT_NEAR(v[2], 1, 1e-12);
    EXPECT_NEAR(v[3], KVO::MATH::PI / 2, 1e-12);
    // Translation is compared exactly, since 1 and 3 must survive the trip through text; only the
    // rotation values get a tolerance.
    EXPECT_EQ(v[4], 1);
    EXPECT_EQ(v[6], 3);

    EXPECT_EQ(tagText(arm, L"tagname"), CString(L"lArm"));
    // lArm comes first and gives the tag name. lForeArm and then lHand claim the same node, and
    // lHand, being last, is kept.
    EXPECT_EQ(tagText(arm, L"override"), CString(L"lHand"));
    EXPECT_EQ(tagText(arm, L"extractNode"), CString());
    EXPECT_FALSE(has(arm, L"NVTExtractionTag"));
}

TEST_F(TagPropertiesTest, MirroredNodeAndMissingGroupNode) {
    CTransformation mirrored;
    mirrored.SetScalingFromValues(-1, 1, 1);
    KVO::X3DObject m = addNull(L"mirrored", mirrored);
    // The nines are a marker: an unknown group node must leave both outputs as they were passed
    // in.
    CVector3 align(9, 9, 9), roll(9, 9, 9);
    computeTagAlignment(L"NoSuchNode", *structure, m, align, roll);
    expectVector(align, 9, 9, 9);  // untouched
    // Only the mirrored axis points the other way: the vectors are the
    // structure's axes in the node's own (mirrored) axes.
    computeTagAlignment(L"lArm", *structure, m, align, roll);
    // With X scaled by -1, world +X, lArm's align, is the node's -X, while its roll along world +Y
    // is unaffected.
    expectVector(align, -1, 0, 0);
    expectVector(roll, 0, 1, 0);

    // Turned a quarter about Z: the node's X axis points down world -Y
    // mirrored, so world +X (lArm's align) is the node's -Y, world +Y (its
    // roll) the node's X axis flipped.
    CTransformation turned;
    turned.SetScalingFromValues(-1, 1, 1);
    turned.SetRotationFromXYZAnglesValues(0, 0, 1.5707963267948966, KVO::MATH::kvXYZ);
    KVO::X3DObject t = addNull(L"turned", turned);
    align.SetNull();
    roll.SetNull();
    computeTagAlignment(L"lArm", *structure, t, align, roll);
    expectVector(align, 0, -1, 0);
    expectVector(roll, -1, 0, 0);
}

// With the last argument true, each tag is looked up as a node name and its value is ignored, so
// neither "other" nor "other_x" has an effect.
TEST_F(TagPropertiesTest, NamesAreNodes) {
    KVO::X3DObject hips = addNull(L"Hips");
    addNull(L"other");
    addTag(L"Hips", L"other|other_x");
    addTag(L"Spine", L"other");  // no rig node named "Spine"
    EXPECT_TRUE(writeTagProperties(model, *structure, page, true));
    EXPECT_EQ(tagText(hips, L"tagname"), CString(L"Hips"));
    EXPECT_EQ(tagText(hips, L"extractNode"), CString());
    EXPECT_EQ(tagText(model.FindChild(L"other"), L"tagname"), CString(L"<untagged>"));
}

TEST_F(TagPropertiesTest, TestRigCarriesOneTagPerNode) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    // The rig's nulls run parallel to the structure's nodes, so one index serves both.
    for (int32_t i = 0; i < structure->numNodes; ++i)
        EXPECT_EQ(tagText(rig.nulls[i], L"tagname"), structure->nodes[i].name);
    EXPECT_EQ(tagText(rig.mover, L"tagname"), CString(L"Mover"));
    removeAllTagProperties(rig.model);
    for (const KVO::X3DObject& n : rig.nulls)
        EXPECT_FALSE(has(n, L"NVTTag"));
}

}  // namespace
