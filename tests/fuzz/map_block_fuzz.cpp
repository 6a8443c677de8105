// Map blocks and BVH map files from arbitrary bytes: MapFile::parse must
// refuse or accept without reading past the text, and whatever it accepts
// applies to a small mocap skeleton.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/text_token_reader.h"
#include "kvo/host.h"
#include "model/mocap_skeleton.h"
#include "tagging/map_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tavro_fuzz_map_block_" + std::to_string(getpid()) + ".map";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    KVO::Host::ClearLog();
    TextTokenReader reader(KVO::CString::FromUtf8(path));
    // A BVH map file begins with "BVH"; a bare block is read as it is.
    KVO::CString word;
    reader.readWord(word);
    if (word != L"BVH")
        reader.setPosition(0);
    const std::unique_ptr<MapFile> map = MapFile::parse(reader);
    if (map) {
        MocapSkeleton skeleton;
        skeleton.resize(3);
        skeleton.joints[0].name = L"Hips";
        skeleton.joints[1].name = L"Spine";
        skeleton.joints[2].name = L"Left_Arm";
        map->applyToMocapSkeleton(skeleton);
    }
    return 0;
}
