// Tag templates: saved from a tagged rig and inherited by an untagged copy;
// templates that are refused leave the rig exactly as it was.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/scene_utilities.h"
#include "core/text_token_reader.h"
#include "kvo/host.h"
#include "model/model_structure.h"
#include "model/structure_test_support.h"
#include "tagging/map_file.h"
#include "tagging/tag_commands.h"
#include "tagging/tag_properties.h"
#include "tagging/tag_template.h"
#include "test_support/test_rigs.h"

using KVO::CString;
using KVO::CValue;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so searches for "\n" match on platforms that translate
// line ends in text mode. A file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next call opens it. Existing contents are replaced, so one path can be reused for
// several damaged texts.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every parameter of a property as "name=value" lines, grids cell by cell.
std::string dumpProperty(const KVO::Property& property, const std::set<std::wstring>& skip = {}) {
    std::ostringstream out;
    // The same property is wrapped a second time because grid data is asked for by parameter name
    // through CustomProperty, while the parameters are listed through Property.
    const KVO::CustomProperty cp(property.GetRef());
    for (const KVO::CRef& ref : property.GetParameters()) {
        const KVO::Parameter p(ref);
        const CString name = p.GetScriptName();
        if (skip.count(name.Wide()))
            continue;
        out << name.GetAsciiString() << "=";
        // GetGridData is tried on each parameter, and an invalid result is what marks a plain
        // value. A grid with cells a and b is dumped as "a|b|", so a changed, added or lost cell
        // shows up in the comparison.
        const KVO::GridData grid = cp.GetGridData(name);
        if (grid.IsValid()) {
            for (const CValue& cell : grid.GetData())
                out << cell.GetAsText().GetAsciiString() << "|";
        } else {
            out << p.GetValue().GetAsText().GetAsciiString();
        }
        out << "\n";
    }
    return out.str();
}

// Every property of the model and of every object below it, by the
// object's name (the model's own as "<model>").
std::map<std::string, std::string> dumpRig(const KVO::Model& model) {
    // The sorted map makes two dumps comparable whatever order the host lists objects in. A key
    // looks like "rig_lhand/NVTTag"; if two objects share a name and a property name, the later
    // one replaces the earlier.
    std::map<std::string, std::string> out;
    for (const KVO::CRef& ref : model.FindChildren()) {
        const KVO::X3DObject object(ref);
        const std::string name = object == model ? "<model>" : object.GetName().GetAsciiString();
        for (const KVO::CRef& pref : object.GetProperties()) {
            const KVO::Property p(pref);
            out[name + "/" + p.GetName().GetAsciiString()] = dumpProperty(p);
        }
    }
    return out;
}

std::string dumpOwn(const KVO::SceneItem& item, const wchar_t* name, const std::set<std::wstring>& skip = {}) {
    KVO::Property p;
    if (!findPropertyByName(item, name, p))
        return "<none>";
    return dumpProperty(p, skip);
}

// The texts of the message boxes shown since the first `from` boxes.
std::vector<std::wstring> boxes(size_t from = 0) {
    // Callers note the number of boxes before a call and pass it as `from`, so boxes left by
    // earlier calls do not count.
    std::vector<std::wstring> out;
    const auto& all = KVO::Host::MessageBoxes();
    for (size_t i = from; i < all.size(); ++i)
        out.push_back(all[i].text.Wide());
    return out;
}

class TagTemplateTest : public StructureDataTest {
protected:
    // A failed assertion here makes gtest skip the test body, so buildRig and tagRig may
    // dereference `structure` without checking it.
    void SetUp() override {
        StructureDataTest::SetUp();
        initDataRoots();
        structure.reset(ModelStructure::loadFromFile(L"Human"));
        ASSERT_NE(structure, nullptr);
    }

    // The biped test rig, untagged, with an extraction null under the left
    // forearm.
    test_rigs::BipedRig buildRig(const wchar_t* name) {
        test_rigs::BipedRigOptions options;
        options.modelName = name;
        // The rig starts without tags so that what a test finds on it was put there by tagRig or
        // by loadTagTemplate. The extraction null added below is the one tagRig names as
        // "rig_lforearm_x".
        options.tag = false;
        options.extractions[L"lForeArm"] = KVO::MATH::CRotation();
        options.inBetweenJoints[L"Chest"] = 2;
        return withPage(test_rigs::buildBipedRig(*structure, options));
    }

    // Without the plug-in loaded the host has no "TagPPG" preset: the page
    // gets its four fixed parameters here.
    static test_rigs::BipedRig withPage(test_rigs::BipedRig rig) {
        // The values given here describe a page nobody has applied: no structure, no template and
        // not dirty. Parameters named after the structure's nodes are not among them; tagRig
        // writes those only after setStructureFile has succeeded.
        KVO::CustomProperty page = rig.model.AddCustomProperty(L"TagPPG");
        KVO::Parameter p;
        page.AddParameter(L"StructureTag", CValue::kvInt4, KVO::kvPersistable, L"", L"", CValue(int32_t(0)), p);
        page.AddParameter(L"StructureFile", CValue::kvString, KVO::kvPersistable, L"", L"", CValue(L""), p);
        page.AddParameter(L"TemplateFile", CValue::kvString, KVO::kvPersistable, L"", L"", CValue(L""), p);
        page.AddParameter(L"dirty", CValue::kvBool, KVO::kvPersistable, L"", L"", CValue(false), p);
        return rig;
    }

    // Tags the rig through its "TagPPG" and "ApplyTagsToRig".
    void tagRig(const test_rigs::BipedRig& rig) {
        // ASSERT in a helper returns from the helper only. A failure here is recorded, but the
        // calling test goes on with a rig that is not fully tagged, so its later failures may just
        // be consequences.
        ASSERT_TRUE(setStructureFile(rig.model, L"Human"));
        KVO::CustomProperty page;
        ASSERT_TRUE(findTagPage(rig.model, page));
        for (const StructureNode& node : structure->nodes) {
            // A page value is a control node, optionally followed by "|" and an extraction node.
            // For lForeArm this gives "rig_lforearm|rig_lforearm_x", the same text the saved
            // template must hold on its lForeArm line.
            CString value = test_rigs::rigName(node.name);
            if (node.name == L"lForeArm")
                value = value + L"|" + test_rigs::rigName(node.name) + L"_x";
            page.PutParameterValue(node.name, CValue(value));
        }
        // These two are written after the loop, so they hold whatever the loop put under the same
        // names.
        page.PutParameterValue(L"Mover", CValue(L"rig_mover"));
        page.PutParameterValue(L"Pelvis", CValue(L"rig_pelvis"));
        // Applying comes last because it works from the page's values. A page that is filled but
        // never applied does not count as tagging, and saveTagTemplate refuses it.
        ASSERT_TRUE(applyTagsToRig(rig.model));
    }

    fs::path templatePath(const std::string& name) const { return m_scratch / name; }
    CString pathText(const fs::path& p) const { return CString::FromUtf8(p.string()); }

    std::unique_ptr<ModelStructure> structure;
};

TEST_F(TagTemplateTest, InheritedTaggingEqualsTheOriginal) {
    const test_rigs::BipedRig original = buildRig(L"Original");
    tagRig(original);
    const fs::path file = templatePath("biped.tagt");
    ASSERT_TRUE(saveTagTemplate(original.model, pathText(file)));
    KVO::CustomProperty originalPage;
    ASSERT_TRUE(findTagPage(original.model, originalPage));
    // Saving also records the file's path on the page of the rig that was saved.
    EXPECT_EQ(CString(originalPage.GetParameterValue(L"TemplateFile")), pathText(file));

    const std::string text = readText(file);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Biped\n");
    // The leading and trailing newlines make these searches match whole lines, so a longer tag
    // name or value cannot satisfy them by accident.
    EXPECT_NE(text.find("\nlForeArm rig_lforearm|rig_lforearm_x\n"), std::string::npos);
    EXPECT_NE(text.find("\nlHandThumb1 rig_lhandthumb1\n"), std::string::npos);
    // The structure's name occurs twice, once before the version and once inside the map block.
    // The refusal test relies on this when it changes only the first one to provoke a mismatch.
    EXPECT_NE(text.find("\nHuman\n8 \nMapFile2.0\nHuman\n\n"), std::string::npos);

    // The copy has the same tagged nodes; an untagged null of its own is
    // named differently.
    test_rigs::BipedRig copy = buildRig(L"Copy");
    copy.model.AddNull(L"copy_only_prop");
    KVO::Host::ClearLog();
    ASSERT_TRUE(loadTagTemplate(copy.model, pathText(file)));
    EXPECT_TRUE(boxes().empty());

    // nulls[i] belongs to structure->nodes[i] in both rigs, so the index pairs original with copy.
    // The two skipped parameters are left out on both sides and are not compared here; the
    // extraction node's name is covered by the page comparison further down.
    for (size_t i = 0; i < original.nulls.size(); ++i) {
        SCOPED_TRACE(structure->nodes[i].name.GetAsciiString());
        EXPECT_EQ(dumpOwn(copy.nulls[i], L"NVTTag", {L"tpose_transform", L"extractNode"}),
                  dumpOwn(original.nulls[i], L"NVTTag", {L"tpose_transform", L"extractNode"}));
    }
    // The expected text has 14 characters and up to 17 are taken, so the check passes only if
    // nothing follows the tag name once the two parameters are skipped.
    EXPECT_EQ(dumpOwn(copy.mover, L"NVTTag", {L"tpose_transform", L"extractNode"}).substr(0, 17), "tagname=Mover\n");
    for (const wchar_t* record : {L"NVTMap", L"NVTGlue", L"NVTStructure"}) {
        SCOPED_TRACE(CString(record).GetAsciiString());
        EXPECT_NE(dumpOwn(original.model, record), "<none>");
        EXPECT_EQ(dumpOwn(copy.model, record), dumpOwn(original.model, record));
    }
    EXPECT_EQ(dumpOwn(copy.model, L"TagPPG", {L"TemplateFile"}), dumpOwn(original.model, L"TagPPG", {L"TemplateFile"}));
    KVO::CustomProperty copyPage;
    ASSERT_TRUE(findTagPage(copy.model, copyPage));
    EXPECT_EQ(CString(copyPage.GetParameterValue(L"TemplateFile")), pathText(file));

    // A copy without the extraction null keeps the control node only; one
    // without the root-motion targets leaves them untagged. Both are told.
    test_rigs::BipedRigOptions plain;
    plain.modelName = L"Plain";
    plain.tag = false;
    plain.tagMover = false;
    // The in-between joints stay as in buildRig, so apart from its name this rig is built
    // differently only in the extraction and the mover option.
    plain.inBetweenJoints[L"Chest"] = 2;
    const test_rigs::BipedRig noExtraction = withPage(test_rigs::buildBipedRig(*structure, plain));
    KVO::Host::ClearLog();
    // Nodes missing from the name pairs are tolerated: the load succeeds and reports them as
    // information. This differs from a node missing from the map block, which makes the whole
    // template refused.
    ASSERT_TRUE(loadTagTemplate(noExtraction.model, pathText(file)));
    const std::vector<std::wstring> infos = logged(KVO::kvInfoMsg);
    EXPECT_NE(std::find(infos.begin(), infos.end(), L"Extraction node rig_lforearm_x is missing."), infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), L"Node rig_pelvis is missing."), infos.end());
    KVO::CustomProperty plainPage;
    ASSERT_TRUE(findTagPage(noExtraction.model, plainPage));
    // The missing half of "rig_lforearm|rig_lforearm_x" is dropped and the control node stays,
    // whereas Pelvis, whose only node is missing, becomes empty.
    EXPECT_EQ(CString(plainPage.GetParameterValue(L"lForeArm")), CString(L"rig_lforearm"));
    EXPECT_EQ(CString(plainPage.GetParameterValue(L"Pelvis")), CString());
    EXPECT_EQ(CString(plainPage.GetParameterValue(L"Mover")), CString(L"rig_mover"));
    EXPECT_EQ(dumpOwn(noExtraction.nulls[0], L"NVTTag"), dumpOwn(copy.nulls[0], L"NVTTag"));
}

// Templates that cannot be applied: each is refused with its message and
// the rig keeps every property it had, the page's values included.
TEST_F(TagTemplateTest, RefusedTemplatesChangeNothing) {
    const test_rigs::BipedRig source = buildRig(L"Source");
    tagRig(source);
    const fs::path good = templatePath("good.tagt");
    ASSERT_TRUE(saveTagTemplate(source.model, pathText(good)));
    const std::string text = readText(good);
    const size_t block = text.find("MapFile2.0");
    const size_t stream = text.find("\n4 \n", block);
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(stream, std::string::npos);
    // Only the first match is changed, so the search text must be specific: "\trig_lhand;" fits
    // the map record and leaves the lHand name pair alone. The lambda returns a value and so
    // cannot use ASSERT; a failed search is recorded and gives the undamaged text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::string refused = "Failed to inherit the template data. ";
    const std::string endsEarly = refused + "The template file ends early: ";

    // Each case damages one place of a good template. The count cases insert a new count followed
    // by "#", which turns the old count's line into a comment. Cutting at block - 3 removes
    // exactly "8 \n", so the version is gone. Cutting 12 characters from "lArm {" keeps six past
    // the brace, which ends the record before its ';'.
    struct Case {
        const char* name;
        std::string text;
        std::string box;  // the message shown ("" with the file's path appended)
        bool withPath;
        const wchar_t* logged;  // a warning or information line on the way, or null
    } cases[] = {
        {"old version", replaced("\nHuman\n8 \n", "\nHuman\n6 \n"),
         "Failed to inherit the template data. Template is out of date.", false, nullptr},
        {"unreadable version", replaced("\nHuman\n8 \n", "\nHuman\nv8 \n"),
         refused + "The template's version is unreadable: v8", false, nullptr},
        {"negative count", replaced("Biped\n", "Biped\n-3 \n#"),
         refused + "The template's tag count is not a count: -3", false, nullptr},
        {"count past the file", replaced("Biped\n", "Biped\n2000000000 \n#"), endsEarly, true, nullptr},
        {"cut in the pairs", text.substr(0, text.find("lHand ")), endsEarly, true, nullptr},
        {"cut before the version", text.substr(0, block - 3), endsEarly, true, nullptr},
        {"cut in a map record", text.substr(0, text.find("lArm {") + 12),
         refused + "The template's map block cannot be read: ", true, L"parse error: ';' or '?' expected for tag lArm"},
        {"cut between map records", text.substr(0, text.find("lArm {")),
         refused + "The template's model map cannot be read: ", true, L"Map version mismatch"},
        {"cut in the model map", text.substr(0, text.size() - 30),
         refused + "The template's model map cannot be read: ", true, L"Map stream ends early"},
        {"unknown structure", replaced("\nHuman\n8 \n", "\nQuadruped\n8 \n"),
         "Cannot find orriginal structure file :Quadruped", false, nullptr},
        {"another structure", replaced("\nHuman\n8 \n", "\nBvhHuman\n8 \n"),
         refused + "The template's model map cannot be read: ", true, L"Structure source file mismatch"},
        {"missing nodes", replaced("\trig_lhand;", "\tleft_hand;"),
         "Failed to inherit the template data.  Template does not match the rig.", false,
         L"cannot apply tag lHand, node not found: left_hand"},
        {"empty file", "  # nothing\n", "Cannot read the tag template file: ", true, nullptr},
    };

    // The target is tagged beforehand, so there are existing tags, maps and page values that a
    // refused load could destroy.
    const test_rigs::BipedRig target = buildRig(L"Target");
    tagRig(target);
    KVO::CustomProperty page;
    ASSERT_TRUE(findTagPage(target.model, page));
    page.PutParameterValue(L"lToe", CValue(L"rig_ltoe"));  // an edit not yet applied
    // The raised flag is part of the state to keep: a refused load must neither apply the pending
    // edit nor drop it.
    page.PutParameterValue(L"dirty", CValue(true));
    const std::map<std::string, std::string> before = dumpRig(target.model);
    // Guards against a dump that is empty or nearly so, with which the later comparisons would
    // prove little.
    ASSERT_GT(before.size(), 50u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's position in the array, as in "bad_0.tagt", serves as the file name. This
        // works only because `c` is a reference into `cases`; with a copy the subtraction would be
        // meaningless.
        const fs::path file = templatePath(std::string("bad_") + std::to_string(&c - cases) + ".tagt");
        writeText(file, c.text);
        KVO::Host::ClearLog();
        const size_t shown = KVO::Host::MessageBoxes().size();
        EXPECT_FALSE(loadTagTemplate(target.model, pathText(file)));
        const std::wstring box = CString::FromUtf8(c.box).Wide() + (c.withPath ? pathText(file).Wide() : L"");
        // Comparing the whole list demands exactly one box per refusal, so a second message for
        // the same fault fails as well.
        EXPECT_EQ(boxes(shown), std::vector<std::wstring>{box});
        if (c.logged) {
            bool found = false;
            // The line is looked for at any severity and must match in full.
            for (const KVO::Host::LogEntry& e : KVO::Host::Log())
                found = found || e.text == c.logged;
            EXPECT_TRUE(found) << CString(c.logged).GetAsciiString();
        }
        // Every case is held against the same first dump. If one case alters the rig, the
        // following ones fail too, so the first failing trace names the cause.
        EXPECT_EQ(dumpRig(target.model), before);
    }

    // A missing file too; no model and no path are refused before any read.
    size_t shown = KVO::Host::MessageBoxes().size();
    EXPECT_FALSE(loadTagTemplate(target.model, pathText(templatePath("none.tagt"))));
    // The path is that of the good template, so the refusal can only come from the empty model.
    EXPECT_FALSE(loadTagTemplate(KVO::Model(), pathText(good)));
    EXPECT_FALSE(loadTagTemplate(target.model, CString()));
    // The boxes are expected in the order of the three calls, one for each.
    EXPECT_EQ(boxes(shown), (std::vector<std::wstring>{
                                L"Cannot read the tag template file: " + pathText(templatePath("none.tagt")).Wide(),
                                L"It is ambiguous which character is to receive the inheritance.  Please select the "
                                L"desired character.",
                                L"Please specify a tag template file (*.tagt)"}));
    EXPECT_EQ(dumpRig(target.model), before);

    // An XML file where a template is expected is passed over.
    const fs::path xml = templatePath("preset.tagt");
    writeText(xml, "<?xml version=\"1.0\"?><ROOT/>");
    KVO::Host::ClearLog();
    shown = KVO::Host::MessageBoxes().size();
    // The result is true although nothing was applied, so a caller cannot conclude from it that
    // the rig was tagged.
    EXPECT_TRUE(loadTagTemplate(target.model, pathText(xml)));
    EXPECT_TRUE(boxes(shown).empty());
    EXPECT_TRUE(KVO::Host::Log().empty());
    EXPECT_EQ(dumpRig(target.model), before);
}

// A BVH retarget reads a template from its map block on, whatever its
// version.
TEST_F(TagTemplateTest, HeadSkipsToTheMapBlock) {
    const test_rigs::BipedRig rig = buildRig(L"Rig");
    tagRig(rig);
    const fs::path file = templatePath("rig.tagt");
    ASSERT_TRUE(saveTagTemplate(rig.model, pathText(file)));
    std::string text = readText(file);
    // The searched text is exactly 10 characters long, so only the version changes.
    // loadTagTemplate refuses version 6 as out of date, while skipping the head must accept even
    // 3.
    text.replace(text.find("\nHuman\n8 \n"), 10, "\nHuman\n3 \n");
    writeText(file, text);
    TextTokenReader reader(pathText(file));
    ASSERT_TRUE(skipTagTemplateHead(reader));
    // Parsing continues with the same reader, so skipTagTemplateHead has to leave it in front of
    // the map block and not inside it.
    const std::unique_ptr<MapFile> map = MapFile::parse(reader);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getStructureName(), CString(L"Human"));
    // In a fully tagged rig each structure node has one map record.
    EXPECT_EQ(map->records.size(), static_cast<size_t>(structure->numNodes));

    // The first head promises two pairs but ends after the name Spine, the second has a count that
    // is no number, and the third has no pairs and stops before the version.
    for (const std::string& head :
         {std::string("Biped 2 Hips a Spine"), std::string("Biped x"), std::string("Biped 0 Human")}) {
        SCOPED_TRACE(head);
        writeText(file, head);
        TextTokenReader cut(pathText(file));
        EXPECT_FALSE(skipTagTemplateHead(cut));
    }
}

TEST_F(TagTemplateTest, SavingNeedsATaggedRigAndAWritableFile) {
    test_rigs::BipedRig rig = buildRig(L"Rig");
    KVO::Host::ClearLog();
    EXPECT_FALSE(saveTagTemplate(rig.model, pathText(templatePath("a.tagt"))));  // a page, never applied
    // This model has no page at all, while the rig above has one that was never applied. The two
    // states give different warnings, expected below in the order of the calls.
    KVO::Model bare = KVO::Application().GetActiveSceneRoot().AddModel(L"Bare");
    EXPECT_FALSE(saveTagTemplate(bare, pathText(templatePath("a.tagt"))));
    EXPECT_EQ(logged(KVO::kvWarningMsg), (std::vector<std::wstring>{L"Incorrect tagging. Please re-tag.",
                                                                    L"Model not tagged. Please tag the model."}));

    tagRig(rig);
    KVO::CustomProperty page;
    ASSERT_TRUE(findTagPage(rig.model, page));
    KVO::Host::ClearLog();
    // An empty path is refused without a warning: the list expected below holds only the line from
    // the unwritable folder.
    EXPECT_FALSE(saveTagTemplate(rig.model, CString()));
    EXPECT_FALSE(saveTagTemplate(rig.model, pathText(m_scratch / "no_such_folder" / "a.tagt")));
    EXPECT_EQ(logged(KVO::kvWarningMsg),
              std::vector<std::wstring>{L"You do not have permission to save to this directory.  File not saved."});

    // Pending edits are applied first: the file holds them.
    page.PutParameterValue(L"lHandThumb3", CValue(L""));
    // The flag is set by hand to mark the page as holding an edit that has not been applied;
    // saving has to clear it again.
    page.PutParameterValue(L"dirty", CValue(true));
    const fs::path file = templatePath("edited.tagt");
    ASSERT_TRUE(saveTagTemplate(rig.model, pathText(file)));
    EXPECT_FALSE(static_cast<bool>(page.GetParameterValue(L"dirty")));
    const std::string text = readText(file);
    // An empty value is written as a placeholder, so the line still has a name and a value for a
    // reader that goes token by token. The map block simply has no record for the tag.
    EXPECT_NE(text.find("\nlHandThumb3 <EmptyFieldkvo>\n"), std::string::npos);
    EXPECT_EQ(text.find("lHandThumb3 {"), std::string::npos);

    // Loading it back: the empty field names no node and stays empty.
    KVO::Host::ClearLog();
    // The placeholder is looked up like a node name and not found, which is why an ordinary
    // "missing" line is logged for it and the load still succeeds.
    ASSERT_TRUE(loadTagTemplate(rig.model, pathText(file)));
    const std::vector<std::wstring> infos = logged(KVO::kvInfoMsg);
    EXPECT_NE(std::find(infos.begin(), infos.end(), L"Node <EmptyFieldkvo> is missing."), infos.end());
    EXPECT_EQ(CString(page.GetParameterValue(L"lHandThumb3")), CString());
    // The neighbouring tag shows that the empty field did not shift the pairs after or before it.
    EXPECT_EQ(CString(page.GetParameterValue(L"lHandThumb2")), CString(L"rig_lhandthumb2"));
}

}  // namespace
