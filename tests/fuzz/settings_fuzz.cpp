// The settings file "TAVRO.ini" from arbitrary bytes, accessed the way the
// pages do: every setting read with its default, two written, then read
// again in a second access.
//
// A file the settings refuse (it does not parse, or holds anything but
// sections of keys) must stay byte for byte as it was. A file they keep is
// rewritten in its canonical form: the second access must leave it exactly
// as the first did (no growth from one access to the next), and no rewrite
// may be larger than a bounded multiple of what the file held plus the
// defaults.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "core/settings.h"
#include "kvo/application.h"
#include "kvo/host.h"

namespace {

struct Setting {
    const wchar_t* section;
    const wchar_t* key;
};
const Setting kSettings[] = {
    {kSettingsFilePaths, kSettingAdjustmentPresets}, {kSettingsFilePaths, kSettingC3DFiles},
    {kSettingsFilePaths, kSettingBvhFiles},          {kSettingsFilePaths, kSettingTagtFiles},
    {kSettingsFilePaths, kSettingTavroFiles},        {kSettingsFilePaths, kSettingC3DPoseFiles},
    {kSettingsFilePaths, kSettingBvhTagtFiles},      {kSettingsStructures, kSettingStructureTag},
    {kSettingsStructures, kSettingStructureFit},     {kSettingsData, kSettingMocapFileType},
};

const std::string& folder() {
    static const std::string dir = [] {
        const std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("tavro_fuzz_settings_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void access(bool write) {
    XmlDocument settings = XmlDocument::openSettings();
    for (const Setting& s : kSettings)
        settings.getString(s.section, s.key, L"/default/folder/");
    if (write) {
        settings.setString(kSettingsFilePaths, kSettingBvhFiles, L"/motion/walk.bvh");
        settings.setString(kSettingsStructures, kSettingStructureFit, L"3");
    }
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "settings file: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each document initialises the XML library and terminates it again;
    // held open here, that pair only counts, and an input costs its parse.
    static const bool library = (xercesc::XMLPlatformUtils::Initialize(), true);
    (void)library;
    KVO::Host::ResetSession();  // log and message boxes do not pile up
    KVO::Host::SetInstallationPath(KVO::kvUserPath, KVO::CString::FromUtf8(folder()));
    const std::string path = folder() + "/TAVRO.ini";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    access(true);
    const std::string first = readFile(path);
    bool refused = false;
    for (const KVO::Host::LogEntry& e : KVO::Host::Log())
        refused = refused || e.severity == KVO::kvWarningMsg;
    if (refused) {
        require(first == bytes, "a refused file was rewritten");
        return 0;
    }
    require(first.size() <= 3 * bytes.size() + 8192, "the rewrite is far larger than the file");
    access(false);
    require(readFile(path) == first, "a second access rewrote the file differently");
    return 0;
}
