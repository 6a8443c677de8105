/*
 * Builds the full path of a data file from its kind and base name by trying the root folders in
 * order, and lists the files of a kind under those roots. The roots live in one shared object that
 * is filled from the host or from given paths, and both lookups read it, so one of the two init
 * functions has to run first. The path helpers at the end work on their argument alone.
 */
#include "core/data_files.h"

#include <cwctype>

#include "kvo/application.h"
#include "kvo/files.h"

namespace {

// The data sub-path appended to each non-empty host installation path.
const wchar_t* const kDataSubPath = L"\\Addons\\Vorantis\\Data\\";

// This table and the next are indexed by the kind's number, so their entries must stay in the
// order of DataFileKind. Kinds 0 and 1 share a folder and differ only in extension.
const wchar_t* const kKindFolders[kDataFileKindCount] = {L"Structures\\", L"Structures\\", L"Structures\\Mocap\\",
                                                         L"TagTemplates\\"};
const wchar_t* const kKindExtensions[kDataFileKindCount] = {L".structure", L".base", L".structure", L".tagt"};

struct DataRoots {
    bool computed = false;
    KVO::CString roots[kDataRootCount];
};

DataRoots& dataRoots() {
    static DataRoots roots;
    return roots;
}

bool validKind(int32_t kind) { return kind >= 0 && kind < kDataFileKindCount; }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

void initDataRootsFrom(const KVO::CString& path1, const KVO::CString& path2, const KVO::CString& path3) {
    DataRoots& d = dataRoots();
    const KVO::CString* host[kDataRootCount] = {&path1, &path2, &path3};
    for (int32_t i = 0; i < kDataRootCount; ++i)
        d.roots[i] = host[i]->IsEmpty() ? KVO::CString() : *host[i] + kDataSubPath;
    // Set here and not in initDataRoots, so that roots given directly also count as computed and a
    // later initDataRoots leaves them alone.
    d.computed = true;
}

void initDataRoots() {
    if (dataRoots().computed)
        return;
    const KVO::Application app;
    initDataRootsFrom(app.GetInstallationPath(1), app.GetInstallationPath(2), app.GetInstallationPath(3));
}

void resetDataRoots() { dataRoots() = DataRoots(); }

KVO::CString getDataRoot(int32_t index) {
    if (index < 0 || index >= kDataRootCount)
        return KVO::CString();
    return dataRoots().roots[index];
}

bool findDataFile(int32_t kind, const KVO::CString& name, KVO::CString& path, int32_t first) {
    if (!validKind(kind) || first < 0 || first >= kDataRootCount)
        return false;
    for (int32_t i = first; i < kDataRootCount; ++i) {
        // An empty root is tried as well: the candidate is then relative.
        const KVO::CString candidate = dataRoots().roots[i] + kKindFolders[kind] + name + kKindExtensions[kind];
        if (fileExists(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool findStructureFile(const KVO::CString& name, KVO::CString& path) {
    // The first call goes through all roots before the second starts, so a plain structure under
    // the last root wins over a mocap structure of the same name under the first.
    return findDataFile(kStructureFile, name, path, 0) || findDataFile(kMocapStructureFile, name, path, 0);
}

void listDataFiles(KVO::CStringArray& list, int32_t kind, int32_t first) {
    list.Clear();
    if (!validKind(kind) || first < 0 || first >= kDataRootCount)
        return;
    const KVO::CString pattern = KVO::CString(L"*") + kKindExtensions[kind];
    for (int32_t i = first; i < kDataRootCount; ++i) {
        const KVO::CString& root = dataRoots().roots[i];
        if (root.IsEmpty())
            continue;
        for (const KVO::CString& file : KVO::Files::ListFolder(root + kKindFolders[kind], pattern))
            list.Add(file);
    }
}

bool fileExists(const KVO::CString& path) { return KVO::Files::IsReadableFile(path); }

KVO::CString getDirectoryPart(const KVO::CString& path) {
    const std::wstring& s = path.Wide();
    // i stays one above the tested character, so the unsigned counter stops at 0 without wrapping
    // and substr(0, i) includes the separator: "a\b/c" gives "a\b/".
    for (size_t i = s.size(); i > 0; --i)
        if (isSeparator(s[i - 1]))
            return KVO::CString(s.substr(0, i));
    return KVO::CString();
}

KVO::CString getExtensionUpper(const KVO::CString& path) {
    const std::wstring& s = path.Wide();
    const size_t dot = s.rfind(L'.');
    std::wstring ext = dot == std::wstring::npos ? s : s.substr(dot + 1);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return KVO::CString(ext);
}

KVO::CString stripStructureExtension(const KVO::CString& name) {
    const size_t at = name.FindString(L".structure");
    return at == KVO::CString::npos ? name : name.GetSubString(0, at);
}
