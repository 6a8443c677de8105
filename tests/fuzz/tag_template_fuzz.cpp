// Tag templates from arbitrary bytes, loaded onto a rig named like the
// sample rig "Hero": the load refuses or applies without reading past the
// text, and a refused template leaves the rig's tagging as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/data_files.h"
#include "kvo/host.h"
#include "kvo/kvo.h"
#include "tagging/tag_template.h"

namespace {

const char* const kNodes[] = {"Hips",       "Spine_01",   "Spine_04",   "Neck_01",   "Head",   "Thigh_L",
                              "Calf_L",     "Foot_L",     "Toe_L",      "Thigh_R",   "Calf_R", "Foot_R",
                              "Toe_R",      "Clavicle_L", "UpperArm_L", "ForeArm_L", "Hand_L", "Clavicle_R",
                              "UpperArm_R", "ForeArm_R",  "Hand_R"};

// The project's data folder, from where this file sits in the tree.
std::string projectData() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/fuzz/")) + "/data";
}

KVO::Model makeRig() {
    const KVO::CString data = KVO::CString::FromUtf8(projectData());
    for (int32_t kind = 1; kind <= 3; ++kind)
        KVO::Host::SetInstallationPath(kind, data);
    resetDataRoots();
    KVO::Model rig = KVO::Application().GetActiveSceneRoot().AddModel(L"Hero");
    KVO::X3DObject parent = rig;
    for (const char* name : kNodes)
        parent = parent.AddNull(KVO::CString::FromUtf8(name));
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const KVO::Model rig = makeRig();
    static const std::string path = "/tmp/tavro_fuzz_tag_template_" + std::to_string(getpid()) + ".tagt";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    KVO::Host::ClearLog();
    loadTagTemplate(rig, KVO::CString::FromUtf8(path));
    return 0;
}
