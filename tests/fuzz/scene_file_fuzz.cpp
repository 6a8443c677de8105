// Scene files from arbitrary bytes: Host::OpenScene refuses or opens them
// without a crash, and a scene it opens saves and opens again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kvo/host.h"
#include "kvo/kvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tavro_fuzz_scene_file_" + std::to_string(getpid()) + ".scene";
    static const std::string again = path + ".again";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    KVO::Host::ClearLog();
    KVO::CString error;
    if (KVO::Host::OpenScene(KVO::CString::FromUtf8(path), error).Succeeded()) {
        if (!KVO::Host::SaveScene(KVO::CString::FromUtf8(again), error).Succeeded())
            std::abort();
        // What the host wrote, it reads.
        if (!KVO::Host::OpenScene(KVO::CString::FromUtf8(again), error).Succeeded()) {
            std::fprintf(stderr, "a saved scene does not open again: %s\n", error.GetAsciiString().c_str());
            std::abort();
        }
    }
    KVO::Host::NewScene();
    return 0;
}
