// Where the plug-in finds its shipped data files (body structures, base
// files), and the small path helpers used around file names.
//
// Data roots: up to three folders, root i being the host installation path
// of kind i + 1 followed by "\Addons\Vorantis\Data\". A kind whose host path
// is empty leaves its root empty. The roots are computed by the first
// initDataRoots call and then kept; callers call initDataRoots before
// findDataFile or listDataFiles.
//
// A data file's path is root + folder of its kind + name + extension of its
// kind, joined as they are. Both "\" and "/" separate folders: every path
// goes through the host's file layer, which accepts either.
#pragma once

#include <cstdint>

#include "kvo/value.h"

// An index into the folder and extension tables of the data files.
enum DataFileKind : int32_t {
    kStructureFile = 0,       // "Structures\"        ".structure"
    kBaseFile = 1,            // "Structures\"        ".base"
    kMocapStructureFile = 2,  // "Structures\Mocap\"  ".structure"
    kTagTemplateFile = 3,     // "TagTemplates\"      ".tagt" (no lookup uses it)
};
constexpr int32_t kDataFileKindCount = 4;
constexpr int32_t kDataRootCount = 3;

// Computes the data roots on the first call; later calls do nothing.
void initDataRoots();
// Forgets the roots, so the next initDataRoots computes them again from the
// host's current installation paths (a reloaded plug-in; tests).
void resetDataRoots();
// Computes the roots from three given host paths (kinds 1, 2, 3) in place of
// the host's, whether or not they were computed before.
void initDataRootsFrom(const KVO::CString& path1, const KVO::CString& path2, const KVO::CString& path3);
// Root i (0, 1, 2) as computed; empty for an empty host path or when the
// roots have not been computed.
KVO::CString getDataRoot(int32_t index);

// The first existing file root[i] + folder + name + extension for i from
// first to 2, in order; an empty root gives the relative path folder + name +
// extension. Writes it to path and returns true; false (path unchanged) when
// none exists, when first is outside 0..2 or kind outside the table.
bool findDataFile(int32_t kind, const KVO::CString& name, KVO::CString& path, int32_t first);
// A structure by name: tried as a structure (kind 0) first, then as a mocap
// structure (kind 2), from the first root.
bool findStructureFile(const KVO::CString& name, KVO::CString& path);
// The file names (name and extension, no folder) of the given kind under
// each non-empty root from first to 2, roots in order, names sorted within
// a root (pages store indices into this list). A name present under several
// roots is listed once per root. list is cleared first.
void listDataFiles(KVO::CStringArray& list, int32_t kind, int32_t first);

// True when path names a regular file that opens for reading.
bool fileExists(const KVO::CString& path);
// The text up to and including the last "\" or "/"; empty when there is none.
KVO::CString getDirectoryPart(const KVO::CString& path);
// The characters after the last "." in upper case; the whole path in upper
// case when it holds no "."; empty when it ends in ".".
KVO::CString getExtensionUpper(const KVO::CString& path);
// The name cut at the first ".structure" (exact case); unchanged without one.
KVO::CString stripStructureExtension(const KVO::CString& name);
