/*
 * Tests the settings file from both sides: through the settings object that callers use, and
 * through the bytes left on disk. The fixture points the host's user path at a directory of the
 * test's own, so the file is found there, and restores the old path afterwards. Tests put each
 * settings object in an inner block, so it has been destroyed before the file is read back.
 * Warnings are counted in the host's log, which is cleared first so that earlier messages do not
 * count.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "kvo/application.h"
#include "kvo/host.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const KVO::Application app;
        // The path belongs to the host and outlives this test, so it is saved before being
        // replaced and put back in TearDown.
        m_oldUserPath = app.GetInstallationPath(KVO::kvUserPath);
        m_dir = fs::path(testing::TempDir()) /
                ("settings_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The directory is named after the test, so a run that was cut short may have left a file
        // in it. Removing it first makes every run start without settings.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        KVO::Host::SetInstallationPath(KVO::kvUserPath, KVO::CString::FromUtf8(m_dir.string()));
        KVO::Host::ClearLog();
    }
    // Runs after the test body's local objects are gone, so a settings object still open at the
    // end of a test has finished with the directory before it is removed.
    void TearDown() override {
        KVO::Host::SetInstallationPath(KVO::kvUserPath, m_oldUserPath);
        fs::remove_all(m_dir);
    }

    std::string iniPath() const { return (m_dir / "TAVRO.ini").string(); }
    // Binary mode keeps line ends as given, which the byte comparisons rely on. The temporary
    // stream closes at the end of the statement, so the file is complete on return.
    void writeIni(const std::string& bytes) const { std::ofstream(iniPath(), std::ios::binary) << bytes; }
    std::string readIni() const {
        std::ifstream in(iniPath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stored text of ROOT/section/key, read without creating anything.
    KVO::CString stored(const wchar_t* section, const wchar_t* key) const {
        // Opens the document directly and not through openSettings, whose getString would store a
        // default and so change the very thing being checked.
        XmlDocument doc(KVO::CString::FromUtf8(iniPath()), true, false);
        return doc.getElementText(doc.findChildElement(doc.findChildElement(doc.root(), section), key));
    }

    fs::path m_dir;
    KVO::CString m_oldUserPath;
};

TEST_F(SettingsTest, FileLivesInTheUserPath) {
    EXPECT_EQ(settingsFilePath(), KVO::CString::FromUtf8(m_dir.string()) + L"/TAVRO.ini");
}

TEST_F(SettingsTest, MissingValueReturnsAndStoresItsDefault) {
    {
        XmlDocument settings = XmlDocument::openSettings();
        EXPECT_EQ(settings.getString(L"FILEPATHS", L"BVH_FILES", L"C:\\motion\\"), L"C:\\motion\\");
        EXPECT_EQ(settings.getString(L"STRUCTURES", L"STRUCTURE_TAG", L"0"), L"0");
    }
    EXPECT_EQ(stored(L"FILEPATHS", L"BVH_FILES"), L"C:\\motion\\");
    EXPECT_EQ(stored(L"STRUCTURES", L"STRUCTURE_TAG"), L"0");

    XmlDocument settings = XmlDocument::openSettings();  // a later read sees the stored value
    // The default differs from the stored text on purpose. Getting the old value back shows that
    // the file wins over the argument.
    EXPECT_EQ(settings.getString(L"FILEPATHS", L"BVH_FILES", L"other"), L"C:\\motion\\");
    // Starting without a file is the normal first run and must not cause a warning.
    EXPECT_TRUE(KVO::Host::Log().empty());
}

TEST_F(SettingsTest, WritesStoreOnlyTheFolderOfFilePaths) {
    // In FILEPATHS everything after the last slash of either kind is dropped:
    // "C:\mixed/dir\run.bvh" keeps "C:\mixed/dir\", and "walk.c3d", having no folder, is stored as
    // empty text. Values in other sections are kept whole, even when they look like paths.
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* stored;
    } cases[] = {
        {L"FILEPATHS", L"TAGT_FILES", L"C:\\rigs\\templates\\biped.tagt", L"C:\\rigs\\templates\\"},
        {L"FILEPATHS", L"TAVRO_FILES", L"/data/motion/walk.tavro", L"/data/motion/"},
        {L"FILEPATHS", L"BVH_FILES", L"C:\\mixed/dir\\run.bvh", L"C:\\mixed/dir\\"},
        {L"FILEPATHS", L"C3D_FILES", L"walk.c3d", L""},
        {L"STRUCTURES", L"STRUCTURE_FIT", L"3", L"3"},
        {L"DATA", L"MOCAP_FILE_TYPE", L"C:\\kept\\as.is", L"C:\\kept\\as.is"},
    };
    {
        XmlDocument settings = XmlDocument::openSettings();
        for (const Case& c : cases)
            settings.setString(c.section, c.key, c.value);
    }
    for (const Case& c : cases)
        EXPECT_EQ(stored(c.section, c.key), c.stored) << c.key;
}

TEST_F(SettingsTest, EmptyValueReadsAsDefault) {
    // The key exists but holds no text. It is treated like a missing key: the default is returned
    // and also written into the file.
    writeIni("<?xml version=\"1.0\"?><ROOT><DATA><MOCAP_FILE_TYPE/></DATA></ROOT>");
    {
        XmlDocument settings = XmlDocument::openSettings();
        EXPECT_EQ(settings.getString(L"DATA", L"MOCAP_FILE_TYPE", L"0"), L"0");
    }
    EXPECT_EQ(stored(L"DATA", L"MOCAP_FILE_TYPE"), L"0");
}

TEST_F(SettingsTest, FileIsRewrittenAfterOnlyReading) {
    writeIni("<?xml version=\"1.0\"?><ROOT><FILEPATHS><BVH_FILES>/a/</BVH_FILES></FILEPATHS></ROOT>");
    {
        XmlDocument settings = XmlDocument::openSettings();
        EXPECT_EQ(settings.getString(L"FILEPATHS", L"BVH_FILES", L"x"), L"/a/");
    }
    const std::string first = readIni();
    // rfind with position 0 only tests the start of the string. The input had no byte order mark,
    // so finding one shows that the file was written again although nothing was set.
    EXPECT_EQ(first.rfind("\xEF\xBB\xBF<?xml", 0), 0u) << first;  // written by the plug-in's writer
    EXPECT_EQ(stored(L"FILEPATHS", L"BVH_FILES"), L"/a/");

    for (int i = 0; i < 3; ++i) {
        XmlDocument settings = XmlDocument::openSettings();
        settings.getString(L"FILEPATHS", L"BVH_FILES", L"x");
    }
    EXPECT_EQ(readIni(), first);  // rewriting a file of its own leaves it as it was
}

TEST_F(SettingsTest, BrokenFileGivesDefaultsAndIsLeftAlone) {
    // Two elements are left open, so the text cannot be parsed. The read below falls back on its
    // default, and the value set afterwards must not reach the disk.
    const std::string broken = "<?xml version=\"1.0\"?><ROOT><DATA>";
    writeIni(broken);
    {
        XmlDocument settings = XmlDocument::openSettings();
        EXPECT_EQ(settings.getString(L"DATA", L"MOCAP_FILE_TYPE", L"1"), L"1");
        settings.setString(L"DATA", L"MOCAP_FILE_TYPE", L"2");
    }
    EXPECT_EQ(readIni(), broken);
    int warnings = 0;
    for (const auto& e : KVO::Host::Log())
        warnings += e.severity == KVO::kvWarningMsg && e.text.FindString(L"TAVRO.ini") != KVO::CString::npos;
    // A read and a write both ran on the unreadable file, yet one warning is expected: it belongs
    // to the opening and not to each call.
    EXPECT_EQ(warnings, 1);
}

// Only sections of keys are read. A file holding anything else (here a
// 2,000-level nesting whose pretty-printed rewrite grew by megabytes at each
// access, and smaller strays) gives the defaults, ignores writes, stays
// byte for byte as it was, and is named in one warning per access.
TEST_F(SettingsTest, FileOfAnotherShapeGivesDefaultsAndIsLeftAlone) {
    std::string deep = "<?xml version=\"1.0\"?><ROOT><FILEPATHS><BVH_FILES>";
    for (int i = 0; i < 2000; ++i)
        deep += "<a>";
    for (int i = 0; i < 2000; ++i)
        deep += "</a>";
    deep += "</BVH_FILES></FILEPATHS></ROOT>";
    const std::string head = "<?xml version=\"1.0\"?>";
    struct Case {
        const char* what;
        std::string file;
        // Part of the expected warning. It names the place in the document, so each case has to be
        // refused for its own reason and not just refused.
        const wchar_t* fault;
    } cases[] = {
        {"deep nesting in a key", deep, L"something other than text in the key ROOT/FILEPATHS/BVH_FILES"},
        {"a key nested in a key", head + "<ROOT><DATA><MOCAP_FILE_TYPE><X>1</X></MOCAP_FILE_TYPE></DATA></ROOT>",
         L"something other than text in the key ROOT/DATA/MOCAP_FILE_TYPE"},
        {"text between sections", head + "<ROOT>loose<DATA/></ROOT>", L"something other than elements in ROOT"},
        {"text between keys", head + "<ROOT><DATA>loose</DATA></ROOT>", L"something other than elements in ROOT/DATA"},
        {"another root", head + "<SETTINGS><DATA/></SETTINGS>", L"no element ROOT without attributes at its top"},
        {"a comment", head + "<ROOT><!-- c --><DATA/></ROOT>", L"something other than elements in ROOT"},
        {"an attribute", head + "<ROOT><DATA kind=\"x\"/></ROOT>", L"attributes on ROOT/DATA"},
        {"a document type", head + "<!DOCTYPE ROOT [<!ELEMENT ROOT ANY><!ELEMENT DATA ANY>]><ROOT><DATA/></ROOT>",
         L"something other than the one element ROOT in the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(c.file);
        // Cleared for each case, because the count of two below is per case.
        KVO::Host::ClearLog();
        // The second access shows that the first neither repaired the file nor silenced the
        // warning.
        for (int access = 0; access < 2; ++access) {
            XmlDocument settings = XmlDocument::openSettings();
            EXPECT_EQ(settings.getString(L"FILEPATHS", L"BVH_FILES", L"/default/"), L"/default/");
            settings.setString(L"DATA", L"MOCAP_FILE_TYPE", L"2");
        }
        EXPECT_EQ(readIni(), c.file);
        int warnings = 0;
        for (const auto& e : KVO::Host::Log())
            if (e.severity == KVO::kvWarningMsg) {
                ++warnings;
                EXPECT_NE(e.text.FindString(c.fault), KVO::CString::npos) << e.text.GetAsciiString();
                EXPECT_NE(e.text.FindString(L"the defaults are used and the file is left as it is"),
                          KVO::CString::npos);
            }
        EXPECT_EQ(warnings, 2);  // one per access
    }
}

// A file of the right shape is read, and rewritten in one canonical form
// of its sections and keys whatever whitespace and encoding it was written
// with: the same for a loose, a tight and a Latin-1 file, and the same again
// at every access.
TEST_F(SettingsTest, RewriteIsTheCanonicalFormOfTheSectionsAndKeys) {
    // The blanks between elements should vanish in the rewrite, while those inside " spaced value
    // " belong to the value and must stay. EXTRA is read like the other sections and kept.
    const std::string loose =
        "<?xml version=\"1.0\"?>\n\n<ROOT>\n\n\n    <FILEPATHS>   \n\t<BVH_FILES>/a/</BVH_FILES>"
        "\n\n\n\n</FILEPATHS>\n\n<EXTRA><KEPT> spaced value </KEPT></EXTRA>\n\n\n</ROOT>\n";
    const std::string tight =
        "<?xml version=\"1.0\"?><ROOT><FILEPATHS><BVH_FILES>/a/</BVH_FILES></FILEPATHS>"
        "<EXTRA><KEPT> spaced value </KEPT></EXTRA></ROOT>";
    // The text is plain ASCII, so only the declared encoding differs from the tight file. The
    // rewrite must declare UTF-8 instead.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ROOT><FILEPATHS>"
        "<BVH_FILES>/a/</BVH_FILES></FILEPATHS><EXTRA><KEPT> spaced value </KEPT></EXTRA></ROOT>";
    const std::string files[3] = {loose, tight, latin1};
    std::string rewritten[3];
    for (int f = 0; f < 3; ++f) {
        writeIni(files[f]);
        // The first access turns the foreign layout into the canonical one and records it. The
        // next two start from that form and must reproduce it exactly.
        for (int access = 0; access < 3; ++access) {
            {
                XmlDocument settings = XmlDocument::openSettings();
                EXPECT_EQ(settings.getString(L"FILEPATHS", L"BVH_FILES", L"x"), L"/a/");
                EXPECT_EQ(settings.getString(L"EXTRA", L"KEPT", L"x"), L" spaced value ");
            }
            if (access == 0)
                rewritten[f] = readIni();
            else
                EXPECT_EQ(readIni(), rewritten[f]);  // no growth from one access to the next
        }
    }
    // Together with the check below, this shows that the result depends on sections and keys
    // alone, not on the layout or encoding they came in.
    EXPECT_EQ(rewritten[0], rewritten[1]);
    EXPECT_EQ(rewritten[0], rewritten[2]);
    EXPECT_NE(rewritten[0].find("encoding=\"UTF-8\""), std::string::npos) << rewritten[0];
    EXPECT_TRUE(KVO::Host::Log().empty());
}

}  // namespace
