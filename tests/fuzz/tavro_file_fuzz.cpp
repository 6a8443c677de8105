// Normalized-motion files from arbitrary bytes, read by the reader of the
// form the bytes look like (XML or the older text form): a read either
// refuses or gives a map whose tables all agree with its structure, and
// never reads outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "core/xml_document.h"
#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/model_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Held for the whole run, so that each document's initialisation and
    // termination of the library only counts up and down.
    static const bool xml = (xercesc::XMLPlatformUtils::Initialize(), true);
    (void)xml;
    static const std::string path = "/tmp/tavro_fuzz_tavro_file_" + std::to_string(getpid()) + ".tavro";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    KVO::Host::ClearLog();
    const KVO::CString file = KVO::CString::FromUtf8(path);
    std::unique_ptr<ModelStructure> structure;
    ModelMap map;
    const bool read = isXmlFile(file) ? map.loadNormMotionXml(file) : map.loadNormMotionText(file);
    structure.reset(map.structure);
    if (!read) {
        if (map.structure || map.poseTable || !map.nodeMap.empty())
            std::abort();  // a refused file must leave the map empty
        return 0;
    }
    const bool consistent =
        structure && map.poseTable && map.nodeMap.size() == static_cast<size_t>(structure->numNodes) &&
        map.planeMap.size() == static_cast<size_t>(structure->numPlanes) &&
        map.poseTable->getFrameCount() == map.AnimationLength && map.poseTable->getNodeCount() == structure->numNodes &&
        map.fcurveKeyCount == static_cast<int32_t>(map.fcurveKeys.size());
    if (!consistent)
        std::abort();
    for (const StructurePlane& plane : structure->planes)
        for (int32_t b : plane.bones)
            if (b < 0 || b >= structure->numNodes)
                std::abort();
    return 0;
}
