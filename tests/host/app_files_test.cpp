// The platform file layer: both separators, listing by wildcard sorted by
// name, readable regular files only.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kvo/kvo.h"

using namespace KVO;

namespace {

// Gives each test its own temporary folder with five small files and one subfolder. The
// subfolder's name also matches "*.structure", so a listing that checked names alone would wrongly
// include it.
class FilesLayer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvo-files-XXXXXX";
        // mkdtemp writes the final name over the X characters, which is why tmpl is a local array
        // and not a pointer to a literal.
        dir = mkdtemp(tmpl);
        for (const char* name : {"b.structure", "a.structure", "C.structure", "a.base", "x.structure.bak"}) {
            std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
            std::fputs("data", f);
            std::fclose(f);
        }
        mkdir((dir + "/folder.structure").c_str(), 0755);
    }
    void TearDown() override {
        int rc = std::system(("rm -rf " + dir).c_str());
        (void)rc;
    }
    std::string dir;
};

}  // namespace

TEST_F(FilesLayer, ListsMatchingRegularFilesSortedByName) {
    // "C" comes before "a" because sorting goes by character code, and "*.Structure" finds nothing
    // because matching respects case. x.structure.bak stays out of the first list since the
    // pattern must cover the whole name.
    struct Case {
        const wchar_t* pattern;
        CStringArray expected;
    } cases[] = {
        {L"*.structure", {L"C.structure", L"a.structure", L"b.structure"}},
        {L"?.base", {L"a.base"}},
        {L"a.*", {L"a.base", L"a.structure"}},
        {L"*.Structure", {}},
    };
    std::string backslashed = dir;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    for (const Case& c : cases) {
        EXPECT_EQ(Files::ListFolder(CString::FromUtf8(dir), c.pattern), c.expected);
        // The same folder with backslashes throughout and one at the end must give the same list.
        EXPECT_EQ(Files::ListFolder(CString::FromUtf8(backslashed + "\\"), c.pattern), c.expected);
    }
    EXPECT_EQ(Files::ListFolder(L"/nonexistent/kvo", L"*").GetCount(), 0);
}

TEST_F(FilesLayer, ReadableFilesAndOpen) {
    // Mixes both separators in one path: slashes in the folder part, a backslash before the file
    // name.
    const CString file = CString::FromUtf8(dir + "\\a.base");
    EXPECT_TRUE(Files::IsReadableFile(file));
    EXPECT_FALSE(Files::IsReadableFile(CString::FromUtf8(dir + "/folder.structure")));
    EXPECT_FALSE(Files::IsReadableFile(CString::FromUtf8(dir + "/missing")));
    EXPECT_FALSE(Files::IsReadableFile(L""));
    EXPECT_TRUE(Files::IsFolder(CString::FromUtf8(dir)));
    std::FILE* f = Files::Open(file, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // On Linux plain fopen can open a folder for reading, so Open has to refuse it itself.
    EXPECT_EQ(Files::Open(CString::FromUtf8(dir), "rb"), nullptr);
}

TEST(BuildPath, JoinsWithOneSeparator) {
    EXPECT_EQ(CUtils::BuildPath(L"/opt/kvo/", L"Vorantis", L"Data"), L"/opt/kvo/Vorantis/Data");
    // The two backslashes that meet become one, the empty part adds nothing, and a slash is put in
    // only where no separator was given.
    EXPECT_EQ(CUtils::BuildPath(L"C:\\kvo\\", L"\\Addons", L"", L"x.ini"), L"C:\\kvo\\Addons/x.ini");
    // An empty first part must not leave a leading slash, which would turn a relative path into an
    // absolute one.
    EXPECT_EQ(CUtils::BuildPath(L"", L"a"), L"a");
}
