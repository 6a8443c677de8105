// The settings file "TAVRO.ini": an XML document (root "ROOT") in the host's
// installation path of kind 1, where the pages remember the folders of their
// file dialogs and a few choices of the "Mocap to Rig" wizard.
//
// A setting is the text of ROOT/section/key. Each access opens the file with
// XmlDocument::openSettings, reads or writes a few values and lets the
// document go, which rewrites the whole file (also after only reading). A
// read names its default: a key without text gets the default stored, so
// the file fills itself as the pages are used. A write in "FILEPATHS" stores
// only the folder of the value; callers pass the chosen file path.
//
//   XmlDocument settings = XmlDocument::openSettings();
//   KVO::CString folder = settings.getString(kSettingsFilePaths, kSettingBvhFiles, userPath);
//
// Nothing is cached between accesses. A file that fails to parse, or that
// holds anything but sections of keys (ROOT/section/key with text, no
// deeper nesting, attributes, comments or other nodes), gives the defaults,
// ignores writes, is not rewritten, and its errors are shown in one warning
// when the document goes. A file of that shape is rewritten in one canonical
// form of its sections and keys, whatever whitespace it held, so that
// repeated rewrites never grow it.
#pragma once

#include <cstdint>

#include "core/xml_document.h"
#include "kvo/value.h"

// The file's path: installation path of kind 1 followed by "/TAVRO.ini".
KVO::CString settingsFilePath();

// Sections and their keys.
inline constexpr const wchar_t* kSettingsFilePaths = L"FILEPATHS";
inline constexpr const wchar_t* kSettingAdjustmentPresets = L"ADJUSTMENT_PRESETS";  // ".adj" folder
inline constexpr const wchar_t* kSettingC3DFiles = L"C3D_FILES";
inline constexpr const wchar_t* kSettingBvhFiles = L"BVH_FILES";
inline constexpr const wchar_t* kSettingTagtFiles = L"TAGT_FILES";         // ".tagt" folder
inline constexpr const wchar_t* kSettingTavroFiles = L"TAVRO_FILES";       // ".tavro" folder
inline constexpr const wchar_t* kSettingC3DPoseFiles = L"C3DPOSE_FILES";   // ".c3dpose" folder
inline constexpr const wchar_t* kSettingBvhTagtFiles = L"BVH_TAGT_FILES";  // templates chosen for BVH files

inline constexpr const wchar_t* kSettingsStructures = L"STRUCTURES";
inline constexpr const wchar_t* kSettingStructureTag = L"STRUCTURE_TAG";  // integer: structure index
inline constexpr const wchar_t* kSettingStructureFit = L"STRUCTURE_FIT";  // integer: structure index

inline constexpr const wchar_t* kSettingsData = L"DATA";
inline constexpr const wchar_t* kSettingMocapFileType = L"MOCAP_FILE_TYPE";  // integer

// An integer setting. The default's text is the read's default (stored when
// the key has no text); a text that is not a whole 32-bit number, or a
// number outside [lowest, highest], gives the default.
int32_t readIniInt(XmlDocument& settings, const KVO::CString& section, const KVO::CString& key, int32_t defaultValue,
                   int32_t lowest = INT32_MIN, int32_t highest = INT32_MAX);
// Stores the integer's text.
void writeIniInt(XmlDocument& settings, const KVO::CString& section, const KVO::CString& key, int32_t value);
