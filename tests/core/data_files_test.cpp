/*
 * Checks how data files are found and listed across an ordered set of root folders, and how paths
 * are split. Each fixture test writes small files under temporary host installation paths, has the
 * roots computed from those paths, then compares lookups and listings with full expected paths or
 * names. Installation paths and data roots are state shared by the whole process, so the fixture
 * saves, replaces and resets them around each test. Files are added under kinds 1 to 3, while the
 * lookup counts roots from 0, so root 0 belongs to kind 1.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "core/data_files.h"
#include "kvo/application.h"
#include "kvo/host.h"

namespace fs = std::filesystem;

namespace {

// Three host installation paths, each with its data folder
// "Addons/Vorantis/Data"; kinds 1 to 3 point at them while a test runs.
class DataFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const KVO::Application app;
        // The running test's name is part of the folder name, so tests of this fixture don't share
        // files.
        m_base = fs::path(testing::TempDir()) /
                 ("datafiles_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted earlier run may have left, since a leftover file would change
        // lookups and listings.
        fs::remove_all(m_base);
        for (int kind = 1; kind <= 3; ++kind) {
            // The old path must be read before the call below replaces it; kind 1 goes to slot 0.
            m_old[kind - 1] = app.GetInstallationPath(kind);
            fs::create_directories(hostPath(kind));
            KVO::Host::SetInstallationPath(kind, KVO::CString::FromUtf8(hostPath(kind).string()));
        }
        // Computed roots are kept until reset, so without this a test could go on with roots from
        // earlier paths.
        resetDataRoots();
    }
    void TearDown() override {
        for (int kind = 1; kind <= 3; ++kind)
            KVO::Host::SetInstallationPath(kind, m_old[kind - 1]);
        resetDataRoots();
        fs::remove_all(m_base);
    }

    fs::path hostPath(int kind) const { return m_base / ("path" + std::to_string(kind)); }
    // Creates a file under a kind's data folder ("Structures/Mocap/a.structure").
    void add(int kind, const std::string& relative) const {
        const fs::path p = hostPath(kind) / "Addons" / "Vorantis" / "Data" / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any lookup.
        std::ofstream(p) << "x";
    }
    // The expected text joins with backslashes because results are compared as strings, not as
    // paths. An empty tail gives the root itself, with its closing backslash.
    KVO::CString expected(int kind, const wchar_t* tail) const {
        return KVO::CString::FromUtf8(hostPath(kind).string()) + L"\\Addons\\Vorantis\\Data\\" + tail;
    }

    fs::path m_base;
    KVO::CString m_old[3];
};

TEST_F(DataFilesTest, LookupTakesTheFirstRootThatHasTheFile) {
    add(1, "Structures/Biped.structure");
    add(2, "Structures/Biped.structure");
    add(2, "Structures/Quad.structure");
    add(3, "Structures/Quad.base");
    add(3, "Structures/Mocap/Hik.structure");
    initDataRoots();

    // The field first is the root index where the search starts. Biped lies under kinds 1 and 2,
    // so 0 finds kind 1 and 1 finds kind 2. Starting at 3 (past the last root) or at -1 finds
    // nothing, and so does the unknown file kind 7.
    struct Case {
        int32_t kind;
        const wchar_t* name;
        int32_t first;
        const wchar_t* found;  // null: not found
        int foundKind;
    } cases[] = {
        {kStructureFile, L"Biped", 0, L"Structures\\Biped.structure", 1},
        {kStructureFile, L"Biped", 1, L"Structures\\Biped.structure", 2},
        {kStructureFile, L"Quad", 0, L"Structures\\Quad.structure", 2},
        {kBaseFile, L"Quad", 0, L"Structures\\Quad.base", 3},
        {kMocapStructureFile, L"Hik", 0, L"Structures\\Mocap\\Hik.structure", 3},
        {kStructureFile, L"Hik", 0, nullptr, 0},
        {kStructureFile, L"Biped", 3, nullptr, 0},
        {kStructureFile, L"Biped", -1, nullptr, 0},
        {7, L"Biped", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        // The marker text shows that a failed lookup leaves the caller's path as it was.
        KVO::CString path = L"unchanged";
        const bool found = findDataFile(c.kind, c.name, path, c.first);
        EXPECT_EQ(found, c.found != nullptr) << c.name << " kind " << c.kind << " first " << c.first;
        EXPECT_EQ(path, c.found ? expected(c.foundKind, c.found) : KVO::CString(L"unchanged")) << c.name;
    }
}

TEST_F(DataFilesTest, StructureNameFallsBackToMocapStructure) {
    add(3, "Structures/Biped.structure");
    // The mocap Biped sits in the first root and the plain one in the last, so the plain kind must
    // be tried in every root before mocap is tried at all.
    add(1, "Structures/Mocap/Biped.structure");
    add(2, "Structures/Mocap/Hik.structure");
    initDataRoots();
    KVO::CString path;
    ASSERT_TRUE(findStructureFile(L"Biped", path));
    EXPECT_EQ(path, expected(3, L"Structures\\Biped.structure"));  // a structure wins over root order
    ASSERT_TRUE(findStructureFile(L"Hik", path));
    EXPECT_EQ(path, expected(2, L"Structures\\Mocap\\Hik.structure"));
    EXPECT_FALSE(findStructureFile(L"Nothing", path));
}

TEST_F(DataFilesTest, RootsAreComputedOnce) {
    initDataRoots();
    const KVO::CString first = getDataRoot(0);
    EXPECT_EQ(first, expected(1, L""));
    // Moves kind 1 to another folder, so that a second computation would show up as a changed root
    // 0.
    KVO::Host::SetInstallationPath(1, KVO::CString::FromUtf8(hostPath(2).string()));
    initDataRoots();
    EXPECT_EQ(getDataRoot(0), first);
}

TEST_F(DataFilesTest, EmptyHostPathLeavesItsRootEmpty) {
    // An empty root makes the candidate relative to the working folder.
    const fs::path work = m_base / "work";
    fs::create_directories(work / "Structures");
    std::ofstream(work / "Structures" / "Rel.structure") << "x";
    add(2, "Structures/Rel.structure");
    initDataRootsFrom(KVO::CString(), KVO::CString::FromUtf8(hostPath(2).string()), KVO::CString());
    EXPECT_TRUE(getDataRoot(0).IsEmpty());
    EXPECT_TRUE(getDataRoot(2).IsEmpty());

    const fs::path oldWork = fs::current_path();
    KVO::CString path;
    // The same lookup runs from two working folders. In work, empty root 0 matches the relative
    // file; in m_base there is no Structures folder, so the search goes on to root 1, which is
    // kind 2.
    fs::current_path(work);
    const bool relative = findDataFile(kStructureFile, L"Rel", path, 0);
    fs::current_path(m_base);
    const bool second = findDataFile(kStructureFile, L"Rel", path, 0);
    // Restored before TearDown, which deletes the folder that is current until here.
    fs::current_path(oldWork);
    EXPECT_TRUE(relative);
    EXPECT_TRUE(second);
    EXPECT_EQ(path, expected(2, L"Structures\\Rel.structure"));

    KVO::CStringArray list;
    listDataFiles(list, kStructureFile, 0);  // empty roots are not listed
    EXPECT_EQ(list, KVO::CStringArray({L"Rel.structure"}));
}

TEST_F(DataFilesTest, ListingIsSortedPerRootInRootOrder) {
    add(1, "Structures/Zebra.structure");
    add(1, "Structures/Ape.structure");
    add(1, "Structures/Ape.base");
    add(1, "Structures/Mocap/Hik.structure");
    add(2, "Structures/Ape.structure");
    add(3, "Structures/Mid.structure");
    initDataRoots();

    // The stale entry must vanish: listing replaces the content of the array.
    KVO::CStringArray list{L"stale"};
    listDataFiles(list, kStructureFile, 0);
    // Names are sorted within a root only, and duplicates stay: Ape comes from kind 1 and again
    // from kind 2. The base file and the mocap file are left out.
    EXPECT_EQ(list, KVO::CStringArray({L"Ape.structure", L"Zebra.structure", L"Ape.structure", L"Mid.structure"}));
    listDataFiles(list, kStructureFile, 2);
    EXPECT_EQ(list, KVO::CStringArray({L"Mid.structure"}));
    listDataFiles(list, kMocapStructureFile, 0);
    EXPECT_EQ(list, KVO::CStringArray({L"Hik.structure"}));
    listDataFiles(list, kBaseFile, 3);
    EXPECT_EQ(list.GetCount(), 0);
}

// The directory ends after the last slash of either sort. The extension is whatever follows the
// last dot, even one in a folder name, so "dir.v2/file" gives "V2/FILE"; without a dot it is the
// whole text.
TEST(DataFilePaths, Helpers) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* extension;
    } cases[] = {
        {L"C:\\data\\walk.c3dpose", L"C:\\data\\", L"C3DPOSE"},
        {L"/data/dir\\x/file.TagT", L"/data/dir\\x/", L"TAGT"},
        {L"noext", L"", L"NOEXT"},
        {L"dir.v2/file", L"dir.v2/", L"V2/FILE"},
        {L"ends.", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getDirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(getExtensionUpper(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(stripStructureExtension(L"Biped.structure"), L"Biped");
    // The cut drops everything from ".structure" on, not just a suffix, and the match is
    // case-sensitive.
    EXPECT_EQ(stripStructureExtension(L"Biped.structure.bak"), L"Biped");
    EXPECT_EQ(stripStructureExtension(L"Biped.STRUCTURE"), L"Biped.STRUCTURE");
    EXPECT_EQ(stripStructureExtension(L"Biped"), L"Biped");
}

}  // namespace
