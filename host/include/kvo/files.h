// The platform file layer: every path the plug-in opens or lists passes
// through here. "\" and "/" are treated alike; names are case-sensitive.
#pragma once

#include <cstdio>

#include "kvo/value.h"

namespace KVO {
namespace Files {

// The path with every "\" turned into "/".
std::string NativePath(const CString& path);
// True when path names an existing regular file that can be opened for reading.
bool IsReadableFile(const CString& path);
bool IsFolder(const CString& path);
// The names (not paths) of the regular files in folder matching a wildcard
// pattern ("*.structure"; "*" and "?"), sorted by name. Empty when the
// folder does not exist.
CStringArray ListFolder(const CString& folder, const CString& pattern);
// fopen by path with the given C mode ("rb", "wt", "r", ...); null on failure.
std::FILE* Open(const CString& path, const char* mode);

}  // namespace Files
}  // namespace KVO
