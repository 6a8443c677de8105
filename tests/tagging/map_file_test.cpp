// Map blocks: written from a rig map and parsed back, malformed blocks,
// applying the records to a mocap skeleton and to a rig, and the BVH map
// files shipped in the data folder.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"
#include "kvo/host.h"
#include "model/mocap_skeleton.h"
#include "model/model_map.h"
#include "tagging/map_file.h"
#include "tagging/tag_properties.h"
#include "test_support/test_rigs.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CVector3;

namespace {

namespace fs = std::filesystem;

// The running test's name becomes part of the file name, so tests sharing the temp folder do not
// overwrite each other's files. It can be called only while a test runs, since there is no current
// test info otherwise.
fs::path scratchFile(const std::string& name) {
    return fs::path(testing::TempDir()) /
           (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + name);
}

CString pathText(const fs::path& p) { return CString::FromUtf8(p.string()); }

// Goes through a real file because the token reader takes a path. The unnamed stream is destroyed
// at the end of its statement, so the text is on disk before the reader opens it. Repeated calls
// in one test overwrite the same file. The result is null when the block is refused.
std::unique_ptr<MapFile> parseText(const std::string& text) {
    const fs::path p = scratchFile("block.map");
    std::ofstream(p, std::ios::binary) << text;
    TextTokenReader reader(pathText(p));
    return MapFile::parse(reader);
}

// Severity and text must both match in full, so rewording a message in the map file code means
// changing the expected text here too.
bool logged(int32_t severity, const CString& text) {
    for (const KVO::Host::LogEntry& e : KVO::Host::Log()) {
        if (e.severity == severity && e.text == text)
            return true;
    }
    return false;
}

// The marker for a missing tag property keeps "no tag" apart from a tag whose parameter is empty.
CString tagParam(const KVO::X3DObject& object, const wchar_t* name) {
    KVO::Property p;
    if (!findPropertyByName(object, L"NVTTag", p))
        return L"<untagged>";
    return CString(p.GetParameterValue(name));
}

// Components are compared exactly. Numbers that went through a file must therefore come back as
// the same doubles.
void expectVector(const CVector3& v, const CVector3& w) {
    EXPECT_EQ(v.GetX(), w.GetX());
    EXPECT_EQ(v.GetY(), w.GetY());
    EXPECT_EQ(v.GetZ(), w.GetZ());
}

class MapFileTest : public ::testing::Test {
protected:
    // The structure is loaded anew for each test. The maps built in the tests hold a plain pointer
    // to it, and the fixture keeps it alive for them.
    void SetUp() override {
        KVO::Host::ResetSession();
        structure.reset(test_rigs::loadBipedStructure());
        ASSERT_NE(structure, nullptr);
    }
    std::unique_ptr<ModelStructure> structure;
};

// Every kind of record a block holds, written from a map and read back.
TEST_F(MapFileTest, WrittenBlockParsesToEqualRecords) {
    // The six rows give five records, as Chest has no node. The values with many digits and with
    // extreme exponents test how numbers are printed, and lHand shares the node of Hips to show
    // that writing does not drop a second tag on one node.
    struct Row {
        const wchar_t* tag;
        const wchar_t* node;  // null: the structure node stays unmapped
        CVector3 align, roll;
        const wchar_t* override;
    } rows[] = {
        {L"Hips", L"pelvis", CVector3(0, 1, 0), CVector3(0, 0, 1), L""},
        {L"Spine", L"spine_01", CVector3(0.1234567890123, -0.98765432109876, 1e-17), CVector3(-0, 0.5, -2.5e10), L""},
        {L"Chest", nullptr, CVector3(), CVector3(), L""},
        {L"Neck", L"Neck", CVector3(1, 2, 3), CVector3(4, 5, 6), L"Head"},  // override
        {L"Head", L"head_top", CVector3(-1, 0, 0), CVector3(0, -1, 0), L""},
        {L"lHand", L"pelvis", CVector3(0.25, 0.5, 0.75), CVector3(1, 0, 0), L"rHand"},  // a node tagged twice
    };
    KVO::Model model = KVO::Application().GetActiveSceneRoot().AddModel(L"Rig");
    ModelMap map;
    // The structure is set before the entries are allocated, because the entries are addressed by
    // its node indices.
    map.structure = structure.get();
    map.allocateEntries();
    for (const Row& row : rows) {
        if (!row.node)
            continue;
        // Looking the node up first makes the second "pelvis" row reuse the object of the first,
        // so two entries point at one object. Adding a null each time would give two objects
        // instead.
        KVO::X3DObject object = model.FindChild(row.node);
        if (!object.IsValid())
            object = model.AddNull(row.node);
        NodeMapEntry& entry = map.getNodeMap(structure->getNodeIndex(row.tag));
        entry.object = object;
        entry.align = row.align;
        entry.roll = row.roll;
        entry.override = row.override;
    }
    const fs::path p = scratchFile("written.map");
    {
        TextFileWriter writer(pathText(p));
        ASSERT_TRUE(writer.isOpen());
        writeMapBlock(writer, map);
        // The result of closing is checked so that a failed write shows up here and not as a
        // puzzling parse error further down. The scope ends the writer before the reader opens the
        // file.
        ASSERT_TRUE(writer.close());
    }
    TextTokenReader reader(pathText(p));
    const std::unique_ptr<MapFile> parsed = MapFile::parse(reader);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->getStructureName(), CString(L"Human"));
    ASSERT_EQ(parsed->records.size(), 5u);
    // Records come in structure node order, which is the order of the rows.
    size_t k = 0;
    // The record index k moves on only for rows that have a node: Chest is skipped, so Neck is
    // compared with record 2, not 3.
    for (const Row& row : rows) {
        if (!row.node)
            continue;
        SCOPED_TRACE(CString(row.tag).GetAsciiString());
        const TagRecord& r = parsed->records[k++];
        EXPECT_EQ(r.tag, CString(row.tag));
        EXPECT_EQ(r.node, CString(row.node));
        expectVector(r.align, row.align);
        expectVector(r.roll, row.roll);
        EXPECT_EQ(r.override, CString(row.override));
        // The records are written in the plain form, with ';' right after the node name, so the
        // fields for the other form stay empty.
        EXPECT_TRUE(r.condNode.IsEmpty());
        EXPECT_TRUE(r.altNode.IsEmpty());
    }
    // Each record ends with a blank line, so the reader may stop just short of the end. If it
    // does, the blanks are skipped and the question is asked again; leftover words would still
    // fail the check.
    EXPECT_TRUE(reader.atEnd() || (reader.skipBlanksAndComments(), reader.atEnd()));

    // The exact text of one record with an override.
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 19 characters are the version word (10), a line end, "Human" (5), two line ends
    // and the count digit.
    EXPECT_EQ(text.substr(0, 19), "MapFile2.0\nHuman\n\n5");
    EXPECT_NE(text.find("Neck {\n\tNeck;\n\t1 2 3 \n\t4 5 6 \n\t*Head\n}\n\n"), std::string::npos);
}

// A map with a structure but no mapped node is valid. It is written with count 0 and parses to a
// map without records, not to the null that marks a refused block.
TEST_F(MapFileTest, EmptyMapWritesCountZero) {
    ModelMap map;
    map.structure = structure.get();
    map.allocateEntries();
    const fs::path p = scratchFile("empty.map");
    {
        // Nothing calls close() here, so the writer's destructor at the end of the scope has to
        // finish the file before it is read back.
        TextFileWriter writer(pathText(p));
        writeMapBlock(writer, map);
    }
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "MapFile2.0\nHuman\n\n0 \n");
    TextTokenReader reader(pathText(p));
    const std::unique_ptr<MapFile> parsed = MapFile::parse(reader);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->records.empty());
}

TEST_F(MapFileTest, BlockForms) {
    // A BVH map file: the word "BVH", comments, then the block.
    const std::string bvh =
        "BVH # recorded in a T-pose\nMapFile2.0 BvhHuman\n2\n"
        "Hips{Root;0 1 0 0 0 1 }\n# the arm\nlArm {\n\tL_Arm ;\n\t1 0 0\n\t0 1 0\n\t* lHand\n}\n";
    const fs::path p = scratchFile("form.map");
    std::ofstream(p, std::ios::binary) << bvh;
    TextTokenReader reader(pathText(p));
    CString word;
    // The caller takes the leading "BVH" off. The parser expects the version word next and refuses
    // a block that still starts with "BVH".
    reader.readWord(word);
    ASSERT_EQ(word, CString(L"BVH"));
    std::unique_ptr<MapFile> map = MapFile::parse(reader);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->structureName, CString(L"BvhHuman"));
    ASSERT_EQ(map->records.size(), 2u);
    EXPECT_EQ(map->records[0].node, CString(L"Root"));
    EXPECT_EQ(map->records[1].node, CString(L"L_Arm"));
    EXPECT_EQ(map->records[1].override, CString(L"lHand"));
    expectVector(map->records[1].align, CVector3(1, 0, 0));
    EXPECT_TRUE(logged(KVO::kvInfoMsg, L"MapFile2.0"));

    // A count above the records present: the records present, with a note.
    KVO::Host::ClearLog();
    // Running out of text between records is tolerated: one of five is kept. Running out inside a
    // record is an error that discards the whole block.
    map = parseText("MapFile2.0 Human 5 Hips { a; 0 1 0 0 0 1 }");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->records.size(), 1u);
    EXPECT_TRUE(logged(KVO::kvInfoMsg, L"The map file ends after 1 of its 5 records"));

    // A count below the records present reads only that many; a negative
    // count none.
    map = parseText("MapFile2.0 Human 1 Hips { a; 0 1 0 0 0 1 } Spine { b; 0 1 0 0 0 1 }");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->records.size(), 1u);
    map = parseText("MapFile2.0 Human -3 Hips { a; 0 1 0 0 0 1 }");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->records.empty());
}

TEST_F(MapFileTest, MalformedBlocksAreRefused) {
    // Each message names the tag being read. Axes that are cut short have no message of their own:
    // the parser notices at the missing '}', as in the Spine case, where the complete Hips record
    // before it is lost as well. A '?' after the node name does not make up for a missing ';'. The
    // value 1e999 is too large for a double and is reported as out of range.
    struct Case {
        const char* text;
        const wchar_t* warning;
    } cases[] = {
        {"", L"Could not parse the map file"},
        {"BVH MapFile2.0 Human 1", L"Could not parse the map file"},
        {"MapFile1.0 Human 0", L"Could not parse the map file"},
        {"MapFile2.0 Human 1 Hips a; 0 1 0 0 0 1 }", L"parse error: '{' expected for tag Hips"},
        {"MapFile2.0 Human 1 Hips { a? 0 1 0 0 0 1 }", L"parse error: ';' or '?' expected for tag Hips"},
        {"MapFile2.0 Human 1 Hips { a 0 1 0 0 0 1 }", L"parse error: ';' or '?' expected for tag Hips"},
        {"MapFile2.0 Human 1 Hips { a; 0 1 0 0 0 1 ", L"parse error: '}' expected for tag Hips"},
        {"MapFile2.0 Human 1 Hips { a; 0 1 0 0 0 1 *cog ", L"parse error: '}' expected for tag Hips"},
        {"MapFile2.0 Human 2 Hips { a; 0 1 0 0 0 1 } Spine { b; 0 1", L"parse error: '}' expected for tag Spine"},
        {"MapFile2.0 Human 1 Hips {", L"parse error: ';' or '?' expected for tag Hips"},
        {"MapFile2.0 Human 1 Hips { a; 0 1e999 0 0 0 1 }", L"parse error: axes out of range for tag Hips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Several cases expect the same warning, so an entry left over from the case before would
        // hide a missing one.
        KVO::Host::ClearLog();
        EXPECT_EQ(parseText(c.text), nullptr);
        EXPECT_TRUE(logged(KVO::kvWarningMsg, c.warning));
    }
}

TEST_F(MapFileTest, AppliesToMocapSkeleton) {
    MocapSkeleton skeleton;
    skeleton.resize(3);
    skeleton.joints[0].name = L"Hips";
    skeleton.joints[1].name = L"Left Arm";
    skeleton.joints[2].name = L"neck";
    // The count is 4 but five records are written, so the lHand record for the missing joint
    // "Wrist" is never read here. Names match without regard to case: "HIPS" finds "Hips" and
    // "Neck" finds "neck".
    std::unique_ptr<MapFile> map = parseText(
        "MapFile2.0 BvhHuman 4 Hips { HIPS; 0 1 0 0 0 1 } lArm { Left_Arm; 1 0 0 0 1 0 }"
        " Neck { Neck; 0 2 0 0 0 2 } Head { Neck; 0 3 0 0 0 3 } lHand { Wrist; 1 0 0 0 1 0 }");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->records.size(), 4u);
    EXPECT_TRUE(map->applyToMocapSkeleton(skeleton));
    EXPECT_TRUE(skeleton.joints[0].tagged);
    EXPECT_EQ(skeleton.joints[0].tagName, CString(L"Hips"));
    EXPECT_EQ(skeleton.joints[1].tagName, CString(L"lArm"));  // "_" stands for the blank
    expectVector(skeleton.joints[1].align, CVector3(1, 0, 0));
    expectVector(skeleton.joints[1].roll, CVector3(0, 1, 0));
    // Two records on one joint: the first in block order stays.
    EXPECT_EQ(skeleton.joints[2].tagName, CString(L"Neck"));
    // The Head record names the same joint with axes of length 3. Finding length 2 shows that
    // neither its tag name nor its axes replaced those of the Neck record.
    expectVector(skeleton.joints[2].align, CVector3(0, 2, 0));

    map = parseText("MapFile2.0 BvhHuman 1 lHand { Wrist; 1 0 0 0 1 0 }");
    KVO::Host::ClearLog();
    // A joint that is not found gives a warning but the call still succeeds, unlike applying to a
    // rig. A caller that needs to know whether everything matched has to look at the log.
    EXPECT_TRUE(map->applyToMocapSkeleton(skeleton));
    EXPECT_TRUE(logged(KVO::kvWarningMsg, L"cannot apply tag lHand, node not found: Wrist"));
}

// Applying to a rig is all or nothing: the nodes of the whole block are looked up before a tag is
// touched. Otherwise a failure halfway would leave the rig with a mix of old and new tags.
TEST_F(MapFileTest, AppliesToRigOnlyWhenEveryNodeExists) {
    test_rigs::BipedRig rig = test_rigs::buildBipedRig(*structure);
    const KVO::X3DObject hips = rig.nulls[0];
    const KVO::X3DObject spine = rig.nulls[static_cast<size_t>(structure->getNodeIndex(L"Spine"))];
    const CString before = tagParam(spine, L"tpose_transform");

    // A node the rig lacks: every missing node reported, no tag changed.
    std::unique_ptr<MapFile> map = parseText(
        "MapFile2.0 Human 3 Hips { rig_hips; 0 1 0 0 0 1 } Spine { nobody; 0 1 0 0 0 1 }"
        " Chest { ghost; 0 1 0 0 0 1 }");
    ASSERT_NE(map, nullptr);
    KVO::Host::ClearLog();
    EXPECT_FALSE(map->applyToRig(rig.model));
    EXPECT_TRUE(logged(KVO::kvWarningMsg, L"cannot apply tag Spine, node not found: nobody"));
    EXPECT_TRUE(logged(KVO::kvWarningMsg, L"cannot apply tag Chest, node not found: ghost"));
    EXPECT_EQ(tagParam(spine, L"tpose_transform"), before);
    // The mover is not mentioned in the block. Its tag still being there shows that the old tags
    // are not cleared ahead of the lookup.
    EXPECT_EQ(tagParam(rig.mover, L"tagname"), CString(L"Mover"));

    // A block that fits replaces every tag of the rig.
    map = parseText(
        "MapFile2.0 Human 3 Hips { rig_hips; 0.5 1 0 0 0 1 *cog } Spine { rig_spine; 0 1 0 0 0 1 }"
        " Chest { rig_spine; 9 9 9 9 9 9 }");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->applyToRig(rig.model));
    EXPECT_EQ(tagParam(hips, L"tagname"), CString(L"Hips"));
    EXPECT_EQ(tagParam(hips, L"override"), CString(L"cog"));
    KVO::Property tag;
    ASSERT_TRUE(findPropertyByName(hips, L"NVTTag", tag));
    EXPECT_EQ(static_cast<double>(tag.GetParameterValue(L"alignx")), 0.5);
    // The parameter holds the tag's own name after applying, not the value the rig was built with.
    EXPECT_EQ(tagParam(hips, L"tpose_transform"), CString(L"Hips"));
    // The parameter must be absent altogether, which is more than being present with an empty
    // value.
    EXPECT_FALSE(KVO::Parameter(tag.GetParameter(L"extractNode")).IsValid());
    // Of two records on one node the first in block order stays, alone.
    EXPECT_EQ(tagParam(spine, L"tagname"), CString(L"Spine"));
    int32_t tags = 0;
    // Tags are counted by the first six letters of the property name, so a second tag property
    // that was given a suffix is counted too. Looking one up by its exact name would miss it.
    for (const KVO::CRef& p : spine.GetProperties())
        tags += KVO::KVObject(p).GetName().GetSubString(0, 6) == L"NVTTag" ? 1 : 0;
    EXPECT_EQ(tags, 1);
    // The block has no record for the mover, so applying it removes the mover's earlier tag.
    EXPECT_EQ(tagParam(rig.mover, L"tagname"), CString(L"<untagged>"));
}

// The BVH map files of the data folder: each parses, names a structure the
// data folder holds, tags only nodes of it, and every node it names is a
// joint of the recordings it is made for.
TEST_F(MapFileTest, ShippedBvhMapFiles) {
    // Each row pairs a map file with a recording whose joints it should fit and the name of the
    // structure it should ask for.
    struct Shipped {
        const char* file;
        const char* recording;
        const wchar_t* structure;
    } files[] = {
        {"CMU_BvhHuman.map", "/usr/share/assimp/models/BVH/01_01.bvh", L"BvhHuman"},
        {"CMU_Human.map", "/usr/share/assimp/models/BVH/01_03.bvh", L"Human"},
        {"Boxing_BvhHuman.map", "/usr/share/assimp/models/BVH/Boxing_Toes.bvh", L"BvhHuman"},
    };
    const CString data = CString::FromUtf8(TAVRO_SOURCE_DIR "/data");
    for (const Shipped& f : files) {
        SCOPED_TRACE(f.file);
        TextTokenReader reader(CString::FromUtf8(TAVRO_SOURCE_DIR "/data/Addons/Vorantis/Data/Maps/") +
                               CString::FromUtf8(f.file));
        ASSERT_TRUE(reader.hasData());
        CString word;
        reader.readWord(word);
        EXPECT_EQ(word, CString(L"BVH"));
        const std::unique_ptr<MapFile> map = MapFile::parse(reader);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->getStructureName(), CString(f.structure));
        // Loading a structure by name searches the data roots, so they point at the source tree
        // for this one call. They are reset before the result is checked, so a failed assertion
        // cannot leave them set for later tests.
        initDataRootsFrom(data, data, data);
        const std::unique_ptr<ModelStructure> s(ModelStructure::loadFromFile(map->getStructureName()));
        resetDataRoots();
        ASSERT_NE(s, nullptr);

        // The recording's joints, read from its hierarchy.
        TextTokenReader bvh(CString::FromUtf8(f.recording));
        // Skipping leaves the test function, so rows after a recording that is not installed are
        // not visited either.
        if (!bvh.hasData())
            GTEST_SKIP() << f.recording << " is not installed";
        MocapSkeleton skeleton;
        std::vector<CString> names;
        // The condition first reads a word and then tests it, stopping at the end of the text or
        // at MOTION, where the frame data starts. The word after ROOT or JOINT is the joint's
        // name; end sites have no name and are passed over.
        for (CString token; bvh.readWord(token), !bvh.atEnd() && token != L"MOTION";) {
            if (token == L"ROOT" || token == L"JOINT") {
                bvh.readWord(token);
                names.push_back(token);
            }
        }
        skeleton.resize(static_cast<int32_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i)
            skeleton.joints[i].name = names[i];

        // The set serves twice: a failed insert reveals a tag used by two records, and at the end
        // it tells which tags the map covers.
        std::set<std::wstring> tags;
        for (const TagRecord& r : map->records) {
            EXPECT_GE(s->getNodeIndex(r.tag), 0) << CString(r.tag).GetAsciiString();
            EXPECT_TRUE(tags.insert(r.tag.Wide()).second) << "tagged twice: " << r.tag.GetAsciiString();
            const GroupNode* g = s->findGroupNode(r.tag);
            // This has to stop the test, as the group node is dereferenced right below.
            ASSERT_NE(g, nullptr);
            // The map file repeats the axes that the structure defines for the node, and the two
            // must agree exactly. Changing them in one file means changing them in the other.
            expectVector(r.align, g->align);
            expectVector(r.roll, g->roll);
        }
        // The return value says nothing about joints that were not found, so the log is emptied
        // here and searched for warnings afterwards. Each warning would name a node that the
        // recording lacks.
        KVO::Host::ClearLog();
        map->applyToMocapSkeleton(skeleton);
        for (const KVO::Host::LogEntry& e : KVO::Host::Log())
            EXPECT_NE(e.severity, KVO::kvWarningMsg) << e.text.GetAsciiString();
        // Every node of the main body is tagged.
        for (const StructureGroup& group : s->baseGroups) {
            // Groups other than the base groups may stay untagged. A base node without a record
            // gives a count of 0 and fails with its name.
            for (const GroupNode& node : group.nodes)
                EXPECT_EQ(tags.count(node.name.Wide()), 1u) << node.name.GetAsciiString();
        }
    }
}

}  // namespace
