// The platform file layer: one place where the plug-in's paths meet the file
// system. Both separators are accepted; names are compared case-sensitively.
#include "kvo/files.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "kvo/application.h"

namespace KVO {
namespace Files {

namespace {

// Turns the plug-in's paths into native ones and answers questions about files and folders with
// them. NativePath comes first in each path query, then StatPath, which treats an empty path as
// missing. ListFolder filters the regular files of a folder through Matches, and BuildPath joins
// parts as plain text without touching the disk.
bool StatPath(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

// "*" matches any run of characters, "?" exactly one; everything else
// matches itself. Iterative, with one back-tracking point for the last "*".
bool Matches(const std::wstring& name, const std::wstring& pattern) {
    size_t n = 0, p = 0, starP = std::wstring::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring::npos) {
            // After a mismatch the last star swallows one more character and matching resumes
            // behind it. For "abab" against "*ab", the first "ab" uses up the pattern too early,
            // and the retries move on until the second one fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over can match nothing, so they do not prevent a match.
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

}  // namespace

std::string NativePath(const CString& path) {
    std::string s = path.GetAsciiString();
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool IsReadableFile(const CString& path) {
    const std::string p = NativePath(path);
    struct stat st;
    if (!StatPath(p, st) || !S_ISREG(st.st_mode))
        return false;
    // The file is really opened, as its type alone does not tell whether this process may read it.
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool IsFolder(const CString& path) {
    struct stat st;
    return StatPath(NativePath(path), st) && S_ISDIR(st.st_mode);
}

CStringArray ListFolder(const CString& folder, const CString& pattern) {
    CStringArray out;
    std::string dir = NativePath(folder);
    if (dir.empty())
        return out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    // The separator is needed because each entry is looked up by its full path below.
    if (dir.back() != '/')
        dir += '/';
    std::vector<CString> names;
    while (dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed as well.
        if (!StatPath(dir + entry, st) || !S_ISREG(st.st_mode))
            continue;
        CString name = CString::FromUtf8(entry);
        if (Matches(name.Wide(), pattern.Wide()))
            names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const CString& n : names)
        out.Add(n);
    return out;
}

std::FILE* Open(const CString& path, const char* mode) {
    if (!mode)
        return nullptr;
    const std::string p = NativePath(path);
    // On Linux, fopen can succeed on a folder in read mode, so folders are refused first.
    if (p.empty() || IsFolder(path))
        return nullptr;
    return std::fopen(p.c_str(), mode);
}

}  // namespace Files

// ---------------------------------------------------------------- CUtils
namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }
}  // namespace

CString CUtils::BuildPath(const CString& a, const CString& b, const CString& c, const CString& d, const CString& e) {
    std::wstring out;
    for (const CString* part : {&a, &b, &c, &d, &e}) {
        const std::wstring& s = part->Wide();
        if (s.empty())
            continue;
        // The first non-empty part is taken unchanged, which keeps the leading slash of an
        // absolute path. Later parts lose theirs: "a/", "\b" and "c" give "a/b/c".
        if (out.empty()) {
            out = s;
            continue;
        }
        size_t start = 0;
        while (start < s.size() && IsSeparator(s[start]))
            ++start;
        if (!IsSeparator(out.back()))
            out += L'/';
        out.append(s, start, std::wstring::npos);
    }
    return CString(out);
}

bool CUtils::IsExistingFile(const CString& path) {
    struct stat st;
    return Files::StatPath(Files::NativePath(path), st) && S_ISREG(st.st_mode);
}

}  // namespace KVO
