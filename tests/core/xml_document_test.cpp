/*
 * Checks XmlDocument through its files and through the host log. Its two constructor flags choose
 * loading and saving: loading happens in the constructor, while saving happens in the destructor
 * or earlier through saveNow. Errors gather in the document and reach the log as one warning when
 * a document opened for loading is destroyed. For that reason many tests keep the document in an
 * inner block and look at the file or the log only after the block has closed. The fixture gives
 * each test its own folder and an empty log.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "core/xml_document.h"
#include "kvo/application.h"
#include "kvo/host.h"
#include "kvo/scene.h"

namespace fs = std::filesystem;

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) /
                ("xmldoc_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that stopped before TearDown may have left files here, and a leftover would break
        // the tests that need a missing file.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The log belongs to the host, not to the test, so entries from earlier tests would
        // otherwise be counted by warnings().
        KVO::Host::ClearLog();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string file(const std::string& name) const { return (m_dir / name).string(); }
    static KVO::CString host(const std::string& s) { return KVO::CString::FromUtf8(s); }
    static void write(const std::string& path, const std::string& bytes) {
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a document opens it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that can't be opened gives an empty string, so callers see a failed comparison and
    // not an error from here.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<KVO::Host::LogEntry> warnings() {
        std::vector<KVO::Host::LogEntry> out;
        for (const auto& e : KVO::Host::Log())
            if (e.severity == KVO::kvWarningMsg)
                out.push_back(e);
        return out;
    }

    fs::path m_dir;
};

TEST_F(XmlDocumentTest, MissingFileForLoadingHoldsNoTreeAndNoError) {
    const std::string path = file("missing.xml");
    {
        XmlDocument doc(host(path), true, false);
        EXPECT_EQ(doc.document(), nullptr);
        EXPECT_TRUE(doc.isOk());
        EXPECT_EQ(doc.errors().GetCount(), 0);
        // There is no tree at this point, so the lookup has to accept what root() gives and answer
        // null.
        EXPECT_EQ(doc.findChildElement(doc.root(), L"HEADER"), nullptr);
    }
    EXPECT_TRUE(warnings().empty());
    // Without the save flag the destructor must not create the file.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(XmlDocumentTest, MissingFileForLoadAndSaveIsWrittenAsEmptyRoot) {
    const std::string path = file("new.xml");
    {
        // With both flags a missing file is not an error: the document starts with an empty ROOT,
        // which the destructor writes when the block closes.
        XmlDocument doc(host(path), true, true);
        ASSERT_NE(doc.root(), nullptr);
        EXPECT_EQ(doc.getNodeName(doc.root()), L"ROOT");
    }
    EXPECT_TRUE(warnings().empty());
    const std::string bytes = read(path);
    // Searching backwards from position 0 can match only at the start, so this tests that the file
    // begins with the three byte UTF-8 mark followed directly by the declaration.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF<?xml", 0), 0u) << bytes;
    EXPECT_TRUE(isXmlFile(host(path)));

    XmlDocument back(host(path), true, false);
    ASSERT_NE(back.root(), nullptr);
    EXPECT_EQ(back.getNodeName(back.root()), L"ROOT");
    EXPECT_EQ(back.countChildElements(back.root()), 0);
}

TEST_F(XmlDocumentTest, SyntaxErrorIsCollectedAndWarnedOnceAtDestruction) {
    const std::string path = file("broken.xml");
    write(path, "<?xml version=\"1.0\"?>\n<ROOT><A></ROOT>\n");
    {
        XmlDocument doc(host(path), true, false);
        EXPECT_EQ(doc.document(), nullptr);
        EXPECT_FALSE(doc.isOk());
        ASSERT_EQ(doc.errors().GetCount(), 1);
        EXPECT_EQ(doc.errors()[0], L"Parsing " + host(path) + L" error count: 1");
        // The error is already in the list, but the log stays quiet until the destructor runs.
        EXPECT_TRUE(warnings().empty());
    }
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].text, L"Errors occured while loading the following file : \n" + host(path) +
                             L"\n\nError : Parsing " + host(path) + L" error count: 1\n");
}

TEST_F(XmlDocumentTest, WriteFailureIsReportedOnlyWhenOpenedForLoading) {
    // The parent folder doesn't exist, so each write fails. The document opened only for saving
    // fails silently; the one with both flags leaves a warning.
    const std::string path = file("no_such_folder/out.xml");
    { XmlDocument saveOnly(host(path), false, true); }
    EXPECT_TRUE(warnings().empty());
    { XmlDocument both(host(path), true, true); }
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    // Only the start of the message is compared; what follows "reports:" is left open.
    EXPECT_NE(w[0].text.FindString(L"Error : DOM Exception Writing " + host(path) + L"\n reports: \n"),
              KVO::CString::npos);
}

TEST_F(XmlDocumentTest, SaveNowReportsWhetherTheFileWasWritten) {
    const std::string good = file("now.xml");
    {
        XmlDocument doc(host(good), false, true);
        doc.addTextElement(doc.root(), L"A", L"1");
        EXPECT_TRUE(doc.saveNow());
        EXPECT_TRUE(doc.errors().GetCount() == 0);
        fs::remove(good);  // the destructor does not write it again
    }
    EXPECT_FALSE(fs::exists(good));

    const std::string bad = file("no_such_folder/now.xml");
    XmlDocument doc(host(bad), false, true);
    // The failure is returned and recorded at once, so a caller needn't wait for the destructor to
    // learn of it.
    EXPECT_FALSE(doc.saveNow());
    ASSERT_EQ(doc.errors().GetCount(), 1);
    EXPECT_NE(doc.errors()[0].FindString(L"DOM Exception Writing " + host(bad)), KVO::CString::npos);

    // Loading a missing file without the save flag leaves nothing to write, so saveNow must return
    // false.
    XmlDocument empty(host(file("missing.xml")), true, false);  // no tree
    EXPECT_FALSE(empty.saveNow());
}

TEST_F(XmlDocumentTest, SavedFileLoadsBack) {
    const std::string path = file("round.tavro");
    KVO::MATH::CTransformation pose;
    pose.SetRotationFromAxisAngle(KVO::MATH::CVector3(0, 0, 1), 0.75).SetTranslationFromValues(1.5, -2, 3.25);
    {
        XmlDocument doc(host(path), false, true);
        xercesc::DOMElement* header = doc.addElement(doc.root(), L"HEADER");
        // The last character takes two bytes in UTF-8, so the comparison after loading also covers
        // the encoding in both directions.
        doc.addTextElement(header, L"VERSION", KVO::CString::FromUtf8("1.0 \xc3\xa9"));
        xercesc::DOMElement* node = doc.addElement(doc.root(), L"NODE");
        doc.setElementAttribute(node, L"name", L"hip");
        doc.writeTransformationAttribute(node, L"global", pose);
        // A space is not allowed in an XML name. The call returns null and records an error, but
        // the rest of the tree is still saved.
        EXPECT_EQ(doc.addElement(doc.root(), L"bad name"), nullptr);
        EXPECT_FALSE(doc.isOk());
    }
    EXPECT_TRUE(isXmlFile(host(path)));

    XmlDocument other(host(path), true, false);  // a second document keeps the library alive
    {
        XmlDocument doc(host(path), true, false);
        ASSERT_NE(doc.root(), nullptr);
        KVO::CString text;
        EXPECT_TRUE(doc.readChildText(doc.findChildElement(doc.root(), L"HEADER"), L"VERSION", text));
        EXPECT_EQ(text, KVO::CString::FromUtf8("1.0 \xc3\xa9"));
        const xercesc::DOMElement* node = doc.findChildElement(doc.root(), L"NODE");
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(doc.readAttribute(node, L"name", text));
        EXPECT_EQ(text, L"hip");
        KVO::MATH::CTransformation back;
        ASSERT_TRUE(doc.readTransformationAttribute(node, L"global", back));
        EXPECT_NEAR(back.GetTranslation().GetX(), 1.5, 1e-12);
        EXPECT_NEAR(back.GetTranslation().GetZ(), 3.25, 1e-12);
        double angle = 0;
        // The axis is returned and the angle comes back through the argument. Both are checked
        // because a turn of -0.75 about -Z is the same rotation.
        const KVO::MATH::CVector3 axis = back.GetRotation().GetAxisAngle(angle);
        EXPECT_NEAR(angle, 0.75, 1e-9);
        EXPECT_NEAR(axis.GetZ(), 1.0, 1e-9);
        EXPECT_TRUE(doc.isOk());

        EXPECT_FALSE(doc.readChildText(doc.root(), L"NODES", text));
        EXPECT_FALSE(doc.readAttribute(node, L"id", text));
        // Each failed lookup adds one message, in call order. Nothing was recorded before them, as
        // the isOk check above shows.
        ASSERT_EQ(doc.errors().GetCount(), 2);
        EXPECT_EQ(doc.errors()[0], L"DOMElement : <NODES> not found under : ROOT");
        EXPECT_EQ(doc.errors()[1], L"Atribute : <id> not found under : NODE");
    }
    // Two errors give a single warning, and the invalid name in the save-only document added none.
    EXPECT_EQ(warnings().size(), 1u);
    // The inner document is gone by now, yet this tree must still answer. Its two children are
    // HEADER and NODE; the rejected element left no trace.
    EXPECT_EQ(other.countChildElements(other.root()), 2);
}

TEST_F(XmlDocumentTest, TransformationAttributeTexts) {
    // The attribute holds seven numbers: the rotation axis, the angle, then the translation. In
    // "1,0,0,1.5708,1,2,3" that is the X axis, a quarter turn and (1, 2, 3).
    const std::string path = file("transforms.xml");
    write(path,
          "<?xml version=\"1.0\"?><ROOT>"
          "<P good=\"1,0,0,1.5708,1,2,3\" six=\"1,0,0,1.5708,1,2\" empty=\"\"/></ROOT>");
    XmlDocument doc(host(path), true, false);
    const xercesc::DOMElement* p = doc.findChildElement(doc.root(), L"P");
    ASSERT_NE(p, nullptr);

    KVO::MATH::CTransformation t;
    // The text carries no scaling, so reading it must leave this one as it is.
    t.SetScalingFromValues(2, 2, 2);
    ASSERT_TRUE(doc.readTransformationAttribute(p, L"good", t));
    EXPECT_EQ(t.GetTranslation(), KVO::MATH::CVector3(1, 2, 3));
    KVO::MATH::CVector3 y(0, 1, 0);
    y.MulByMatrix3InPlace(t.GetRotationMatrix3());
    EXPECT_NEAR(y.GetZ(), 1.0, 1e-5);  // 1.5708 rad about X turns Y onto Z
    EXPECT_EQ(t.GetScaling(), KVO::MATH::CVector3(2, 2, 2));

    // An attribute that exists but lacks the seven numbers gets a different message from one that
    // is absent.
    struct Case {
        const wchar_t* name;
        const wchar_t* error;
    } cases[] = {
        {L"six", L"Error reading CTransformation Attribute : <six> not found under : P"},
        {L"empty", L"Error reading CTransformation Attribute : <empty> not found under : P"},
        {L"missing", L"Atribute : <missing> not found under : P"},
    };
    for (const Case& c : cases) {
        // Errors pile up over the loop, so the count before the call is also the index of the new
        // message.
        const int32_t before = doc.errors().GetCount();
        EXPECT_FALSE(doc.readTransformationAttribute(p, c.name, t)) << c.name;
        ASSERT_EQ(doc.errors().GetCount(), before + 1);
        EXPECT_EQ(doc.errors()[before], c.error);
    }
    EXPECT_FALSE(doc.isOk());
}

TEST_F(XmlDocumentTest, ChildrenAndTextSkipOtherNodeKinds) {
    const std::string path = file("kinds.xml");
    write(path,
          "<?xml version=\"1.0\"?><ROOT> text <!-- note --><A>a</A><b/><A>second</A>"
          "<C><!-- first -->old</C></ROOT>");
    XmlDocument doc(host(path), true, true);
    xercesc::DOMElement* root = doc.root();
    ASSERT_NE(root, nullptr);
    // The four are A, b, A and C; the loose text and the comment under ROOT don't count. Valid
    // indexes are therefore 0 to 3, and index 4 below gives null.
    EXPECT_EQ(doc.countChildElements(root), 4);
    EXPECT_EQ(doc.getNodeName(doc.getChildElement(root, 0)), L"A");
    EXPECT_EQ(doc.getNodeName(doc.getChildElement(root, 1)), L"b");
    EXPECT_EQ(doc.getChildElement(root, 4), nullptr);
    EXPECT_EQ(doc.findChildElement(root, L"B"), nullptr);  // case counts
    // Two children are named A, and the lookup returns the first.
    EXPECT_EQ(doc.getElementText(doc.findChildElement(root, L"A")), L"a");

    xercesc::DOMElement* c = doc.findChildElement(root, L"C");
    doc.setElementText(c, L"new");
    // Both reading and writing look only at the first child node, so the "old" text behind the
    // comment is neither returned nor replaced.
    EXPECT_EQ(doc.getElementText(c), L"");  // the comment comes first: unchanged
    xercesc::DOMElement* b = doc.findChildElement(root, L"b");
    // This element has no child nodes at all, so the text has to be added rather than replaced.
    doc.setElementText(b, L"filled");
    doc.setElementText(doc.findChildElement(root, L"A"), L"replaced");
    EXPECT_EQ(doc.getElementText(b), L"filled");
    EXPECT_EQ(doc.getElementText(doc.findChildElement(root, L"A")), L"replaced");
}

// Five matching bytes are enough and nothing after them is examined, so a bare "<?xml" counts. A
// leading UTF-8 mark is skipped first, which raises the shortest accepted file to eight bytes;
// "bom_short" has seven.
TEST_F(XmlDocumentTest, IsXmlFile) {
    struct Case {
        const char* name;
        std::string bytes;
        bool xml;
    } cases[] = {
        {"four", "<?xm", false},
        {"five", "<?xml", true},
        {"bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", true},
        {"bom_short", "\xEF\xBB\xBF<?xm", false},
        {"text", "MapFile2.0 structure", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        write(file(c.name), c.bytes);
        EXPECT_EQ(isXmlFile(host(file(c.name))), c.xml) << c.name;
    }
    EXPECT_FALSE(isXmlFile(host(file("absent"))));
    EXPECT_FALSE(isXmlFile(host(m_dir.string())));
}

TEST_F(XmlDocumentTest, CustomPropertyRoundTrip) {
    // Starts from a new scene, so properties left by earlier tests can't affect the names used
    // here.
    KVO::Host::NewScene();
    KVO::Model root = KVO::Application().GetActiveSceneRoot();
    KVO::CustomProperty src = root.AddCustomProperty(L"Src");
    KVO::CustomProperty dst = root.AddCustomProperty(L"Dst");
    KVO::Parameter p;
    ASSERT_TRUE(src.AddParameter(L"Speed", KVO::CValue::kvDouble, 5, L"Speed", L"play speed", 1.5, p).Succeeded());
    ASSERT_TRUE(
        src.AddParameter(L"Label", KVO::CValue::kvString, 4, L"Label", L"", KVO::CString(L"hip"), p).Succeeded());
    // Starts at 0 and is the only parameter on dst, so the 1.5 checked at the end can have come
    // only from the file.
    ASSERT_TRUE(dst.AddParameter(L"Speed", KVO::CValue::kvDouble, 5, L"Speed", L"", 0.0, p).Succeeded());

    const std::string path = file("preset.adj");
    {
        XmlDocument doc(host(path), false, true);
        ASSERT_NE(doc.writeCustomProperty(doc.root(), src, L"ADJUST_PPG_DATA"), nullptr);
    }
    XmlDocument doc(host(path), true, false);
    const xercesc::DOMElement* data = doc.findChildElement(doc.root(), L"ADJUST_PPG_DATA");
    ASSERT_EQ(doc.countChildElements(data), 2);
    const xercesc::DOMElement* speed = doc.getChildElement(data, 0);
    EXPECT_EQ(doc.getNodeName(speed), L"Speed");
    // The value is the element's text, while the parameter's definition goes into the attributes
    // checked below.
    EXPECT_EQ(doc.getElementText(speed), L"1.5");
    KVO::CString text;
    const wchar_t* attributes[][2] = {
        {L"Capabilities", L"5"}, {L"Name", L"Speed"}, {L"Description", L"play speed"}, {L"DataType", L"5"}};
    for (const auto& a : attributes) {
        ASSERT_TRUE(doc.readAttribute(speed, a[0], text)) << a[0];
        EXPECT_EQ(text, a[1]) << a[0];
    }
    doc.loadCustomProperty(data, dst);  // "Label" has no parameter on dst: ignored
    EXPECT_DOUBLE_EQ(static_cast<double>(dst.GetParameterValue(L"Speed")), 1.5);
    // The unmatched "Label" must not be recorded as an error either.
    EXPECT_TRUE(doc.isOk());
}

}  // namespace
