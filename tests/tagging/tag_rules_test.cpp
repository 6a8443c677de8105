// The tagging rules on a small structure and rig: every refusal once, the
// partner fill, the hierarchy check and the mirror search.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "model/model_structure.h"
#include "tagging/tag_rules.h"

using namespace KVO;

namespace {

// Hips - Spine - Spine1 - Chest (a spine node, base Spine1) - Head, and two
// legs whose feet end the planes lUpLeg-lLeg-lFoot and rUpLeg-rLeg-rFoot.
struct NodeSpec {
    const wchar_t* name;
    int32_t parent;
    int32_t type;
};
const NodeSpec kNodes[] = {
    {L"Hips", -1, kRootNode},  {L"Spine", 0, kChainNode},  {L"Spine1", 1, kChainNode}, {L"Chest", 2, kFreeNode},
    {L"Head", 3, kChainNode},  {L"lUpLeg", 0, kChainNode}, {L"lLeg", 5, kChainNode},   {L"lFoot", 5, kPlaneEndNode},
    {L"lToe", 7, kChainNode},  {L"rUpLeg", 0, kChainNode}, {L"rLeg", 9, kChainNode},   {L"rFoot", 9, kPlaneEndNode},
    {L"rToe", 11, kChainNode},
};
const wchar_t* const kTargets[] = {L"Mover", L"Prop"};

class TagRules : public ::testing::Test {
protected:
    TagRules() : structure(static_cast<int32_t>(std::size(kNodes)), 2, L"Test") {}

    void SetUp() override {
        for (size_t i = 0; i < std::size(kNodes); ++i) {
            structure.nodes[i].name = kNodes[i].name;
            structure.nodes[i].parent = kNodes[i].parent;
            structure.nodes[i].type = kNodes[i].type;
        }
        for (int32_t side = 0; side < 2; ++side) {
            StructurePlane& plane = structure.planes[static_cast<size_t>(side)];
            plane.anchor_index = 5 + 4 * side;
            plane.mid = plane.anchor_index + 1;
            plane.span = plane.anchor_index + 2;
            plane.bones = CLongArray{plane.span, plane.mid, plane.anchor_index};
        }

        Host::ResetSession();
        model = Application().GetActiveSceneRoot().AddModel(L"Rig");
        X3DObject hip = model.AddNull(L"hip");
        X3DObject chest = hip.AddNull(L"spine").AddNull(L"spine1").AddNull(L"chest");
        chest.AddNull(L"head");
        for (const wchar_t* side : {L"l_", L"r_"}) {
            const CString s(side);
            X3DObject ankle = hip.AddNull(s + L"thigh").AddNull(s + L"knee").AddNull(s + L"ankle");
            ankle.AddNull(s + L"ankle_roll");
            ankle.AddNull(s + L"ball");
        }
        model.AddNull(L"mover");
        model.AddNull(L"prop");

        page = model.AddCustomProperty(L"TagPPG");
        Parameter p;
        page.AddParameter(L"StructureTag", CValue::kvInt4, kvPersistable, L"", L"", CValue(int32_t(0)), p);
        page.AddParameter(L"StructureFile", CValue::kvString, kvPersistable, L"", L"", CValue(L"Test"), p);
        page.AddParameter(L"TemplateFile", CValue::kvString, kvPersistable, L"", L"", CValue(L""), p);
        page.AddParameter(L"dirty", CValue::kvBool, kvPersistable, L"", L"", CValue(false), p);
        for (const NodeSpec& n : kNodes)
            page.AddParameter(n.name, CValue::kvString, kvPersistable, L"", L"", CValue(L""), p);
        for (const wchar_t* t : kTargets)
            page.AddParameter(t, CValue::kvString, kvPersistable, L"", L"", CValue(L""), p);
        Host::ClearLog();
    }

    void put(const wchar_t* tag, const wchar_t* value) { page.PutParameterValue(tag, CValue(value)); }
    std::wstring get(const wchar_t* tag) const { return CString(page.GetParameterValue(tag)).Wide(); }
    bool assign(const wchar_t* tag, const wchar_t* node, int32_t mode = 1) {
        return validateTagAssignment(page, tag, node, structure, model, CString(page.GetParameterValue(tag)), mode);
    }

    ModelStructure structure;
    Model model;
    CustomProperty page;
};

std::vector<std::wstring> boxes() {
    std::vector<std::wstring> out;
    for (const Host::MessageBoxRecord& b : Host::MessageBoxes())
        out.push_back(b.text.Wide());
    return out;
}

std::vector<std::pair<int32_t, std::wstring>> logged() {
    std::vector<std::pair<int32_t, std::wstring>> out;
    for (const Host::LogEntry& e : Host::Log())
        out.emplace_back(e.severity, e.text.Wide());
    return out;
}

}  // namespace

TEST_F(TagRules, EachRefusalExplainsItselfOnceAndStoresNothing) {
    struct Case {
        const wchar_t* tag;
        const wchar_t* node;
        int32_t mode;
        std::wstring message;
        bool box;            // shown in a message box, else only logged
        std::wstring after;  // the tag's value after the refusal
    };
    const std::wstring held = L"The rig node ";
    const std::vector<Case> cases = {
        {L"Prop", L"nobody", 1, L"The nobody node does not exist.", false, L""},
        {L"Prop", L"mover", 1, L"The mover node is already assigned to a sub controller.", true, L"prop"},
        {L"rLeg", L"r_knee", 2,
         L"The animation control for the rLeg node must be set before specifying the extraction node.", true, L""},
        {L"Head", L"hip", 1, held + L"hip is already associated with the base node Hips.", true, L"head"},
        {L"Hips", L"spine1", 1, L"The base node Hips requires a rig node that has not been selected.", true, L"hip"},
        {L"lLeg", L"l_ankle", 1,
         held + L"l_ankle is already associated with the end effector lFoot.\nOnly the child of lFoot can be tagged "
                L"to the same node.",
         true, L"l_knee"},
        {L"lLeg", L"l_thigh", 1, held + L"l_thigh is already associated with the ik anchor lUpLeg.", true, L"l_knee"},
        {L"lFoot", L"head", 1,
         held + L"head is already associated with node Head.\nThe end effector requires a unique node for tagging "
                L"(although it can share a node with its child).",
         true, L"l_ankle"},
        {L"rUpLeg", L"head", 1,
         held + L"head is already associated with node Head.\nThe ik anchor requires a unique node for tagging.", true,
         L""},
        {L"Head", L"chest", 1, held + L"chest is already associated with the spine node Chest.", true, L"head"},
        {L"Head", L"spine1", 1, held + L"spine1 is already associated with the spine base Spine1.", true, L"head"},
        {L"Chest", L"head", 1,
         held + L"head is already associated with node Head.\nThe spine node requires a unique node for tagging.", true,
         L"chest"},
        {L"Spine1", L"head", 1,
         held + L"head is already associated with node Head.\nThe spine base requires a unique node for tagging.", true,
         L"spine1"},
        {L"lLeg", L"nobody", 1, L"The nobody node does not exist", false, L""},
    };
    for (const Case& c : cases) {
        SetUp();
        put(L"Hips", L"hip");
        put(L"Spine1", L"spine1");
        put(L"Chest", L"chest");
        put(L"Head", L"head");
        put(L"lUpLeg", L"l_thigh");
        put(L"lLeg", L"l_knee");
        put(L"lFoot", L"l_ankle");
        put(L"Mover", L"mover");
        put(L"Prop", L"prop");
        SCOPED_TRACE(CString(c.message).GetAsciiString());

        EXPECT_FALSE(assign(c.tag, c.node, c.mode));
        ASSERT_EQ(logged().size(), 1u);
        EXPECT_EQ(logged()[0], std::make_pair(int32_t(kvWarningMsg), c.message));
        EXPECT_EQ(boxes(), c.box ? std::vector<std::wstring>{c.message} : std::vector<std::wstring>{});
        EXPECT_EQ(get(c.tag), c.after);
        EXPECT_EQ(get(L"Spine"), L"");  // nothing else was touched
    }
}

TEST_F(TagRules, SharingIsAllowedWhereTheRulesSaySo) {
    put(L"Hips", L"hip");
    put(L"lFoot", L"l_ankle");
    put(L"Mover", L"mover");
    // The toe that follows the foot may share the foot's node, and the foot
    // the toe's; a tag never conflicts with itself.
    EXPECT_TRUE(assign(L"lToe", L"l_ankle"));
    put(L"lFoot", L"");
    put(L"lToe", L"l_ball");
    EXPECT_TRUE(assign(L"lFoot", L"l_ball"));
    EXPECT_TRUE(assign(L"lFoot", L"l_ball"));
    // A decomposition target may take a structure tag's node.
    EXPECT_TRUE(assign(L"Prop", L"hip"));
    EXPECT_EQ(get(L"Prop"), L"hip");
    // An empty node is accepted and changes nothing.
    EXPECT_TRUE(assign(L"Head", L""));
    EXPECT_EQ(get(L"Head"), L"");
    EXPECT_TRUE(Host::MessageBoxes().empty());
}

TEST_F(TagRules, TheLeftOrRightPartnerIsFilledOnlyWhileItIsFree) {
    EXPECT_TRUE(assign(L"lLeg", L"l_knee"));
    EXPECT_EQ(get(L"lLeg"), L"l_knee");
    EXPECT_EQ(get(L"rLeg"), L"r_knee");

    // Extraction: field 2 of both, the partner's control node kept.
    put(L"lFoot", L"l_ankle");
    put(L"rFoot", L"r_ankle");
    EXPECT_TRUE(assign(L"lFoot", L"l_ankle_roll", 2));
    EXPECT_EQ(get(L"lFoot"), L"l_ankle|l_ankle_roll");
    EXPECT_EQ(get(L"rFoot"), L"r_ankle|r_ankle_roll");

    // A partner that already has a value is left alone; so is a partner
    // without a control node in mode 2.
    put(L"rUpLeg", L"r_ball");
    EXPECT_TRUE(assign(L"lUpLeg", L"l_thigh"));
    EXPECT_EQ(get(L"rUpLeg"), L"r_ball");
    put(L"lToe", L"l_ball");
    EXPECT_TRUE(assign(L"lToe", L"l_ankle_roll", 2));
    EXPECT_EQ(get(L"rToe"), L"");

    // Upper-case first letters have no partner.
    EXPECT_TRUE(assign(L"Head", L"head"));
    EXPECT_EQ(get(L"Hips"), L"");
}

// Tagging the left leg of rigs named by every common left/right scheme fills
// the right leg with the right side's nodes. Each rig has a shoulder at the
// same depth below the hips as the toe, so that a left shoulder, which
// shares the side word with the left toe, scores as high as the right toe.
TEST_F(TagRules, PartnerFillUnderEveryNamingScheme) {
    struct Scheme {
        const wchar_t* left;  // the name of the left node of part "%"
        const wchar_t* right;
    };
    const std::vector<Scheme> schemes = {
        {L"Left%", L"Right%"}, {L"Left_%", L"Right_%"}, {L"chr_Left%", L"chr_Right%"},
        {L"L_%", L"R_%"},      {L"%_L", L"%_R"},        {L"%_l", L"%_r"},
        {L"%L", L"%R"},
    };
    auto named = [](const wchar_t* pattern, const wchar_t* part) {
        std::wstring name = pattern;
        name.replace(name.find(L'%'), 1, part);
        return CString(name);
    };
    const wchar_t* const legs[] = {L"UpLeg", L"Leg", L"Foot", L"Toe"};
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(CString(scheme.left).GetAsciiString());
        SetUp();
        model = Application().GetActiveSceneRoot().AddModel(L"Named");
        X3DObject hips = model.AddNull(L"Hips");
        X3DObject chest = hips.AddNull(L"Spine").AddNull(L"Spine1").AddNull(L"Chest");
        for (const wchar_t* side : {scheme.left, scheme.right}) {
            chest.AddNull(named(side, L"Shoulder")).AddNull(named(side, L"Arm"));
            X3DObject parent = hips;
            for (const wchar_t* part : legs)
                parent = parent.AddNull(named(side, part));
        }
        for (const wchar_t* part : legs) {
            const std::wstring tag = std::wstring(L"l") + part;
            EXPECT_TRUE(assign(tag.c_str(), named(scheme.left, part).GetWideString()));
        }
        for (const wchar_t* part : legs) {
            const std::wstring tag = std::wstring(L"r") + part;
            EXPECT_EQ(get(tag.c_str()), named(scheme.right, part).Wide()) << CString(tag).GetAsciiString();
        }
    }
}

TEST_F(TagRules, HierarchyCheckNeedsTaggedAncestorsAndWholePlanes) {
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> values;
        std::wstring message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        // One untagged chain node (Spine1) between tagged ones is tolerated.
        {{{L"Hips", L"hip"}, {L"Spine", L"spine"}, {L"Chest", L"chest"}, {L"Head", L"head"}}, L""},
        {{{L"Hips", L"hip"}, {L"Chest", L"chest"}},
         L"Because you tagged the Chest then you must also tag the Spine because it is higher in the hierarchy."},
        {{{L"Hips", L"hip"}, {L"Spine", L"spine"}, {L"Spine1", L"spine1"}, {L"Head", L"head"}},
         L"Because you tagged the Head then you must also tag the Chest because it is higher in the hierarchy."},
        {{{L"Spine", L"spine"}},
         L"Because you tagged the Spine then you must also tag the Hips because it is higher in the hierarchy."},
        {{{L"Hips", L"hip"}, {L"lUpLeg", L"l_thigh"}, {L"lLeg", L"l_knee"}},
         L"Incomplete tagging of a bone chain. 'lFoot' must be assigned a rig node."},
        {{{L"Hips", L"hip"}, {L"lUpLeg", L"l_thigh"}, {L"lLeg", L"l_knee"}, {L"lFoot", L"l_ankle"}}, L""},
        // Decomposition targets are not looked at.
        {{{L"Mover", L"mover"}}, L""},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& v : c.values)
            put(v.first, v.second);
        SCOPED_TRACE(CString(c.message).GetAsciiString());
        EXPECT_EQ(checkTagHierarchy(structure, page), c.message.empty());
        EXPECT_EQ(boxes(), c.message.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.message});
    }
}

// A value refused while typed stays in its field; applying the page checks
// the sharing again, and refuses a pair that neither order of setting allows.
TEST_F(TagRules, SharingCheckBeforeApplyRefusesWhatNoOrderAllows) {
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> values;
        std::wstring message;  // empty: accepted
    };
    const std::wstring held = L"The rig node ";
    const std::vector<Case> cases = {
        {{{L"Hips", L"hip"}, {L"lFoot", L"l_ankle"}, {L"lToe", L"l_ankle"}, {L"Prop", L"hip"}}, L""},
        {{{L"Hips", L"hip"}, {L"lFoot", L"l_ankle|l_ball"}, {L"lToe", L"l_ball|l_ball"}}, L""},
        {{{L"Hips", L"hip"}, {L"lUpLeg", L"l_thigh"}, {L"lLeg", L"l_thigh"}},
         held + L"l_thigh is already associated with the ik anchor lUpLeg."},
        {{{L"Hips", L"hip"}, {L"Head", L"hip"}}, held + L"hip is already associated with the base node Hips."},
        {{{L"Hips", L"hip"}, {L"lFoot", L"l_ankle|l_ball"}, {L"lLeg", L"l_knee|l_ball"}},
         held + L"l_ball is already associated with node lLeg.\nThe end effector requires a unique node for tagging "
                L"(although it can share a node with its child)."},
        {{{L"Mover", L"mover"}, {L"Prop", L"mover"}}, L"The mover node is already assigned to a sub controller."},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& v : c.values)
            put(v.first, v.second);
        SCOPED_TRACE(CString(c.message).GetAsciiString());
        EXPECT_EQ(checkTagSharing(structure, page), c.message.empty());
        EXPECT_EQ(boxes(), c.message.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.message});
    }
}

TEST(TagMirror, CommonAffixesCountEqualCharactersFromEitherEnd) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int32_t prefix;
        int32_t suffix;
    };
    for (const Case& c : std::vector<Case>{{L"l_knee", L"r_knee", 0, 5},
                                           {L"LeftArm", L"LeftLeg", 4, 0},
                                           {L"abc", L"abc", 3, 3},
                                           {L"ab", L"abab", 2, 2},
                                           {L"", L"x", 0, 0},
                                           {L"Arm", L"arm", 0, 2}}) {
        EXPECT_EQ(commonAffixLength(c.a, c.b, true), c.prefix) << CString(c.a).GetAsciiString();
        EXPECT_EQ(commonAffixLength(c.a, c.b, false), c.suffix) << CString(c.a).GetAsciiString();
    }
}

TEST(TagMirror, SearchWantsSameDepthAndSkipsNamesMadeOfCommonParts) {
    // The partner candidate r_knee below two different parents; l_knee is
    // always rig.left.l_knee.
    struct Case {
        std::vector<const wchar_t*> path;  // the nulls above r_knee, from the model down
        int32_t best;
    };
    const std::vector<Case> cases = {
        {{L"right", L"extra"}, 2},  // one level deeper: no partner
        {{L"knee"}, 2},             // "knee" is wholly the common suffix: it and its child are passed over
        {{L"right"}, 6},            // common suffix 5, plus 1 for the single differing character
    };
    for (const Case& c : cases) {
        Host::ResetSession();
        Model rig = Application().GetActiveSceneRoot().AddModel(L"Rig");
        const X3DObject target = rig.AddNull(L"left").AddNull(L"l_knee");
        X3DObject parent = rig;
        for (const wchar_t* name : c.path)
            parent = parent.AddNull(name);
        const X3DObject candidate = parent.AddNull(L"r_knee");
        EXPECT_EQ(sameDepthCommonAncestor(target, candidate), c.path.size() == 1);

        CString name;
        int32_t best = 2;
        findMirrorNode(rig, target, name, best);
        EXPECT_EQ(best, c.best) << CString(c.path[0]).GetAsciiString();
        EXPECT_EQ(name, c.best > 2 ? CString(L"r_knee") : CString());
    }
}

// A node without a side marker that scores as high as the side-swapped name
// and comes first in the search loses to it; one marked for the target's
// own side is never taken, however high it scores.
TEST(TagMirror, SideSwappedNameWinsTheTieAndTheSameSideNeverWins) {
    Host::ResetSession();
    Model rig = Application().GetActiveSceneRoot().AddModel(L"Rig");
    rig.AddNull(L"a").AddNull(L"L_Tae");  // "L_T" + "e" + 1: 5, the target's side
    rig.AddNull(L"b").AddNull(L"B_Toe");  // "_Toe" + 1: 5, as high as R_Toe
    const X3DObject target = rig.AddNull(L"c").AddNull(L"L_Toe");
    rig.AddNull(L"d").AddNull(L"R_Toe");
    CString name;
    int32_t best = 2;
    findMirrorNode(rig, target, name, best);
    EXPECT_EQ(name.Wide(), L"R_Toe");
    EXPECT_EQ(best, 5);
}
