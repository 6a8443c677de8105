// Pose maps from arbitrary bytes: load refuses or reads a map whose every
// constraint names markers inside its own marker list, with one reference
// pose per constraint, and matching and remapping it against the file's own
// names keeps every index inside the list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kvo/host.h"
#include "mocap/c3d_pose_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tavro_fuzz_c3d_pose_map_" + std::to_string(getpid()) + ".c3dpose";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    KVO::Host::ClearLog();
    const KVO::CString p = KVO::CString::FromUtf8(path);
    C3DPoseMap map;
    if (map.load(p)) {
        if (map.constraints.size() != size_t(map.numConstraints) || map.reference.size() != map.constraints.size() ||
            map.pointNames.GetCount() != map.numPoints)
            std::abort();
        for (const C3DPointConstraint& c : map.constraints)
            if (!c.indicesWithin(map.numPoints))
                std::abort();
        if (map.matchPointNames(map.pointNames)) {
            map.remapPointIndices();
            for (const C3DPointConstraint& c : map.constraints)
                if (!c.indicesWithin(map.numPoints))
                    std::abort();
        }
    }
    KVO::CString structure;
    int32_t up = 0;
    readC3DPoseFileStructure(structure, p);
    readC3DPoseFileUpDir(p, up);
    isC3DPoseFileCurrent(p);
    return 0;
}
