/*
 * Stores model structures in a property on a scene model, reads them back and demands equality,
 * then gives the reader older and damaged properties. The fixture supplies one model; tests write
 * with writeToModel or build a property by hand, change it through its parameters and grids, and
 * read it with createFromGrid. A refused read returns null, and the texts logged at one severity
 * are compared as a complete list, so an extra message fails as surely as a missing one. The log
 * therefore has to hold nothing from earlier steps when the judged read starts.
 */
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/scene_utilities.h"
#include "model/model_structure.h"
#include "structure_test_support.h"

namespace {

using Structure = std::unique_ptr<ModelStructure>;

// Compares by position, so the order of groups and of nodes within a group counts as well. The
// size checks are fatal because they keep the indexing in bounds; a fatal failure leaves this
// helper only, and the caller goes on with its next comparison.
void expectSameGroups(const std::vector<StructureGroup>& a, const std::vector<StructureGroup>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t g = 0; g < a.size(); ++g) {
        EXPECT_EQ(a[g].name, b[g].name);
        EXPECT_EQ(a[g].parent, b[g].parent);
        ASSERT_EQ(a[g].nodes.size(), b[g].nodes.size());
        for (size_t k = 0; k < a[g].nodes.size(); ++k) {
            const GroupNode& x = a[g].nodes[k];
            const GroupNode& y = b[g].nodes[k];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.type, y.type);
            // Exact comparison without tolerance: the numbers must survive being stored as text.
            // Three fields share one check, so a failure names the node but not the field.
            EXPECT_TRUE(x.align == y.align && x.roll == y.roll && x.offset == y.offset) << x.name.GetAsciiString();
            EXPECT_TRUE(x.minLimits == y.minLimits && x.maxLimits == y.maxLimits) << x.name.GetAsciiString();
        }
    }
}

// Every member of the structure, exactly.
void expectSameStructure(const ModelStructure& a, const ModelStructure& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.source, b.source);
    // The counts are members of their own beside the vectors, so both are compared. The vector
    // sizes must agree before the loop indexes b with positions of a.
    ASSERT_EQ(a.numNodes, b.numNodes);
    ASSERT_EQ(a.numPlanes, b.numPlanes);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const StructureNode& x = a.nodes[i];
        const StructureNode& y = b.nodes[i];
        SCOPED_TRACE(x.name.GetAsciiString());
        EXPECT_EQ(x.parent, y.parent);
        EXPECT_EQ(x.mirror, y.mirror);
        EXPECT_EQ(x.offsetParent, y.offsetParent);
        EXPECT_EQ(x.name, y.name);
        EXPECT_TRUE(x.align == y.align);
        EXPECT_TRUE(x.roll == y.roll);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.friction, y.friction);
        EXPECT_EQ(x.obj_IsValid, y.obj_IsValid);
        EXPECT_TRUE(x.offset == y.offset);
        EXPECT_TRUE(x.restPosition == y.restPosition);
        EXPECT_TRUE(x.minLimits == y.minLimits);
        EXPECT_TRUE(x.maxLimits == y.maxLimits);
    }
    for (size_t p = 0; p < a.planes.size(); ++p) {
        EXPECT_EQ(a.planes[p].name, b.planes[p].name);
        EXPECT_EQ(a.planes[p].anchor_index, b.planes[p].anchor_index);
        EXPECT_EQ(a.planes[p].mid, b.planes[p].mid);
        EXPECT_EQ(a.planes[p].span, b.planes[p].span);
        EXPECT_EQ(a.planes[p].bones, b.planes[p].bones);
    }
    expectSameGroups(a.baseGroups, b.baseGroups);
    expectSameGroups(a.groups, b.groups);
    ASSERT_EQ(a.decompositions.size(), b.decompositions.size());
    for (size_t d = 0; d < a.decompositions.size(); ++d) {
        const Decomposition& x = a.decompositions[d];
        const Decomposition& y = b.decompositions[d];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.source, y.source);
        // The slots are an array of fixed length and targetList is a separate list, so agreement
        // of one does not imply agreement of the other.
        for (int k = 0; k < kDecompositionSlotCount; ++k)
            EXPECT_EQ(x.targets[k], y.targets[k]) << kDecompositionSlotNames[k];
        EXPECT_EQ(x.targetList, y.targetList);
    }
}

class StructurePropertyTest : public StructureDataTest {
protected:
    // The base goes first because it redirects the data roots and resets the host session; the
    // model then belongs to the session the test works in.
    void SetUp() override {
        StructureDataTest::SetUp();
        m_model = KVO::Application().GetActiveSceneRoot().AddModel(L"Rig");
        ASSERT_TRUE(m_model.IsValid());
    }
    // Counts instead of merely searching, so that a second property of the same name is noticed.
    int countProperties(const wchar_t* name) const {
        int n = 0;
        for (const KVO::CRef& r : m_model.GetProperties())
            n += KVO::Property(r).GetName() == name ? 1 : 0;
        return n;
    }
    // Call it only after a property has been written: the outcome of the search is not looked at.
    KVO::CustomProperty stored() const {
        KVO::Property p;
        findPropertyByName(m_model, L"NVTStructure", p);
        return KVO::CustomProperty(p.GetRef());
    }
    KVO::Model m_model;
};

TEST_F(StructurePropertyTest, BipedReadsBackEqual) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->writeToModel(m_model));
    // The second write has to replace the first property, which is why the count below is still 1.
    ASSERT_TRUE(s->writeToModel(m_model));
    EXPECT_EQ(countProperties(L"NVTStructure"), 1);

    const KVO::CustomProperty cp = stored();
    // Version 8 is what the writer stores. The reader also accepts 7 and turns 6 away, as
    // OlderVersions shows.
    EXPECT_EQ(static_cast<int32_t>(cp.GetParameterValue(L"Version")), 8);
    EXPECT_EQ(cp.GetParameter(L"Version").GetCapabilities(), 6);
    // The label is part of the stored layout and is compared letter for letter as the writer
    // spells it.
    EXPECT_EQ(cp.GetGridData(L"Nodes").GetColumnLabel(7).Wide(), L"alingZ");
    EXPECT_EQ(cp.GetGridData(L"BaseGroups").GetRowCount(), 5);
    EXPECT_TRUE(cp.GetParameter(L"BaseGroup_Torso").IsValid());
    EXPECT_TRUE(cp.GetParameter(L"Group_lThumbChain").IsValid());
    // Cells are addressed column first, then row. A group grid keeps a whole vector as one text
    // cell, while the Nodes grid spreads a vector over three columns.
    EXPECT_EQ(KVO::CString(cp.GetGridData(L"Group_lThumbChain").GetCell(4, 0)).Wide(), L"2,-1,3");

    // Drops what loading and writing logged, so that the list below holds the messages of the read
    // alone.
    KVO::Host::ClearLog();
    Structure back(ModelStructure::createFromGrid(m_model));
    ASSERT_TRUE(back);
    expectSameStructure(*s, *back);
    EXPECT_EQ(logged(KVO::kvInfoMsg), std::vector<std::wstring>{L"ModelStructure::createFromGrid : Hips"});
}

TEST_F(StructurePropertyTest, DecompositionsWithEmptySlotsAndExtraWordsReadBackEqual) {
    writeDataFile("Structures/Small.base",
                  "Body { world Hips hip 0 1 0 0 0 1 0 100 0 Chest child 0 1 0 0 0 1 0 30 0 }");
    // The first decomposition mixes unused slots, in two spellings, with the targets A and B. The
    // second lists twelve words with t1 occurring twice, so a long list with a repeated name must
    // keep its length and order.
    writeDataFile("Structures/Small.structure",
                  "Small Split { decompose Hips Unused Unused A unused B }\n"
                  "Many { decompose Chest t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t1 t11 }\n");
    Structure s(ModelStructure::loadFromFile(L"Small"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->writeToModel(m_model));
    Structure back(ModelStructure::createFromGrid(m_model));
    ASSERT_TRUE(back);
    expectSameStructure(*s, *back);

    // Without decompositions there is no "Decomps" grid and none read back.
    Structure mocap(ModelStructure::loadFromFile(L"BvhHuman"));
    ASSERT_TRUE(mocap);
    // Goes over the property of Small on the same model, so a Decomps grid surviving from that
    // earlier write would be found by the next check.
    mocap->writeToModel(m_model);
    EXPECT_FALSE(stored().GetParameter(L"Decomps").IsValid());
    Structure mocapBack(ModelStructure::createFromGrid(m_model));
    ASSERT_TRUE(mocapBack);
    expectSameStructure(*mocap, *mocapBack);
}

// A hand-made property of an older layout.
KVO::CustomProperty addOldProperty(KVO::Model& model, int32_t version, int32_t nodeCount) {
    KVO::CustomProperty cp(model.AddProperty(L"CustomProperty", false, L"NVTStructure").GetRef());
    KVO::Parameter p;
    cp.AddParameter(L"Version", KVO::CValue::kvInt4, 6, L"Version", L"", KVO::CValue(version), p);
    cp.AddParameter(L"Type", KVO::CValue::kvString, 6, L"Type", L"", KVO::CValue(L"Biped"), p);
    cp.AddParameter(L"numNodes", KVO::CValue::kvInt4, 6, L"", L"", KVO::CValue(nodeCount), p);
    cp.AddGridParameter(L"Nodes", p);
    KVO::GridData grid = cp.GetGridData(L"Nodes");
    grid.PutColumnCount(11);
    // Two rows of eleven cells, given row by row: column 2 is the name, 5 to 7 the align vector
    // and 8 to 10 the roll vector. The row of rA therefore reads back with roll (0, 1, 0).
    grid.PutData({-1, -1, L"lA", 0, 0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0,  //
                  0,  0,  L"rA", 1, 1, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0});
    return cp;
}

TEST_F(StructurePropertyTest, OlderVersions) {
    EXPECT_EQ(ModelStructure::createFromGrid(m_model), nullptr);  // no property: no message
    EXPECT_TRUE(KVO::Host::Log().empty());

    addOldProperty(m_model, 7, 2);
    Structure v7(ModelStructure::createFromGrid(m_model));
    ASSERT_TRUE(v7);
    ASSERT_EQ(v7->numNodes, 2);
    EXPECT_EQ(v7->nodes[1].name.Wide(), L"rA");
    EXPECT_EQ(v7->nodes[1].parent, 0);
    EXPECT_TRUE(v7->nodes[1].friction);
    EXPECT_TRUE(v7->nodes[1].roll == KVO::MATH::CVector3(0, 1, 0));
    // The row of rA contains no -1, so its mirror cannot come from a cell: nodes of this layout
    // read back without a mirror, even for a pair such as lA and rA.
    EXPECT_EQ(v7->nodes[0].mirror, -1);
    EXPECT_EQ(v7->nodes[1].mirror, -1);

    // addOldProperty adds without looking for an existing property, so the version 7 one has to go
    // before version 6 is tried.
    removeStructureProperties(m_model);
    EXPECT_EQ(countProperties(L"NVTStructure"), 0);
    addOldProperty(m_model, 6, 2);
    KVO::Host::ClearLog();
    EXPECT_EQ(ModelStructure::createFromGrid(m_model), nullptr);
    EXPECT_EQ(logged(KVO::kvInfoMsg),
              std::vector<std::wstring>{
                  L"The embedded model structure has an outdated version number.  Please reload the tag template."});
}

// Damage is reported as a warning, whereas an outdated version is only an information message; the
// two are told apart by severity.
TEST_F(StructurePropertyTest, DamagedPropertyIsRefused) {
    addOldProperty(m_model, 7, 3);  // three nodes announced, two stored
    KVO::Host::ClearLog();
    EXPECT_EQ(ModelStructure::createFromGrid(m_model), nullptr);
    EXPECT_EQ(logged(KVO::kvWarningMsg),
              std::vector<std::wstring>{L"The embedded model structure is damaged: the Nodes grid is too short"});
}

// Stored counts are checked against the grids they describe before anything
// is allocated from them (2 * 10^9 nodes or planes on a grid of a few rows
// must neither abort nor take memory), and plane records are checked against
// their chains.
TEST_F(StructurePropertyTest, CountsBeyondTheirGridsAndStrayPlaneRecordsAreRefused) {
    const Structure human(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(human && human->numPlanes > 0);
    const StructurePlane& plane0 = human->planes[0];
    // The joints of the chain are the indices from anchor_index to span. With anchor 0 and span 2
    // the loop stops at 3; with an anchor above 0 it stops at once, since node 0 already lies
    // outside.
    int32_t outsideChain = 0;  // a node that is not a joint of plane 0's chain
    while (outsideChain >= plane0.anchor_index && outsideChain <= plane0.span)
        ++outsideChain;
    struct Case {
        const char* what;
        std::function<void(KVO::CustomProperty&)> damage;
        std::wstring message;
    };
    const std::wstring prefix = L"The embedded model structure is damaged: ";
    // The largest count is the top of int32_t, where a check that adds to or multiplies the count
    // in 32 bits would overflow. The last two cases mark the bounds of a middle node: it must be
    // in the chain, and the anchor itself does not qualify although its index is in the range.
    const Case cases[] = {
        {"two billion nodes", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numNodes", int32_t(2000000000)); },
         prefix + L"the Nodes grid is too short"},
        {"the largest node count",
         [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numNodes", int32_t(2147483647)); },
         prefix + L"the Nodes grid is too short"},
        {"two billion planes", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numPlanes", int32_t(2000000000)); },
         prefix + L"the Planes grid is too short"},
        {"decompositions beyond their grid",
         [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numDecomps", int32_t(2000000000)); },
         prefix + L"the Decomps grid is too short"},
        {"no nodes", [](KVO::CustomProperty& cp) { cp.PutParameterValue(L"numNodes", int32_t(0)); },
         prefix + L"it holds no nodes"},
        {"a middle node outside its chain",
         [&](KVO::CustomProperty& cp) { cp.GetGridData(L"Planes").PutCell(1, 0, outsideChain); },
         prefix + L"plane " + plane0.name.Wide() + L" has a middle node outside its chain"},
        {"the anchor as middle node",
         [&](KVO::CustomProperty& cp) { cp.GetGridData(L"Planes").PutCell(1, 0, plane0.anchor_index); },
         prefix + L"plane " + plane0.name.Wide() + L" has a middle node outside its chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing anew replaces the property damaged in the round before, so each case carries its
        // own damage only.
        ASSERT_TRUE(human->writeToModel(m_model));
        KVO::CustomProperty cp = stored();
        c.damage(cp);
        // Cleared after the write and the damage, so that only the read can contribute to the
        // expected list.
        KVO::Host::ClearLog();
        EXPECT_EQ(ModelStructure::createFromGrid(m_model), nullptr);
        EXPECT_EQ(logged(KVO::kvWarningMsg), std::vector<std::wstring>{c.message});
    }
    // The undamaged property still reads.
    ASSERT_TRUE(human->writeToModel(m_model));
    Structure back(ModelStructure::createFromGrid(m_model));
    ASSERT_TRUE(back);
    expectSameStructure(*human, *back);
}

// One removal call takes away both properties, the structure and the tag. The text conversion is
// then checked with an exponent, and with two numbers instead of three, which gives the default
// vector and a message quoting the input.
TEST_F(StructurePropertyTest, RemovalAndVectorText) {
    Structure s(ModelStructure::loadFromFile(L"Human"));
    ASSERT_TRUE(s);
    s->writeToModel(m_model);
    m_model.AddCustomProperty(L"NVTStructTag");
    removeStructureProperties(m_model);
    EXPECT_EQ(countProperties(L"NVTStructure"), 0);
    EXPECT_EQ(countProperties(L"NVTStructTag"), 0);

    EXPECT_TRUE(stringToVector3(L"1.5,-2,1e-3") == KVO::MATH::CVector3(1.5, -2, 0.001));
    KVO::Host::ClearLog();
    EXPECT_TRUE(stringToVector3(L"1,2") == KVO::MATH::CVector3());
    EXPECT_EQ(logged(KVO::kvInfoMsg), std::vector<std::wstring>{L"Error converting string to CVector3  : <1,2"});
}

}  // namespace
