// C3DFile::read on arbitrary bytes: every input must end in a result and,
// for a successful read, positions that can all be sampled.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kvo/host.h"
#include "mocap/binary_file_reader.h"
#include "mocap/c3d_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* stream = size ? fmemopen(bytes.data(), bytes.size(), "rb") : std::tmpfile();
    {
        BinaryFileReader reader(stream);
        C3DFile file;
        if (file.read(reader, kC3DUpZ)) {
            double sum = 0;
            for (int32_t f = 0; f < file.numFrames(); ++f)
                for (int32_t i = 0; i < file.numPoints(); ++i)
                    sum += file.samplePoint(i, f + 0.5).GetX();
            KVO::CString label;
            file.getParameterString("POINT", "LABELS", file.numPoints() - 1, label);
            (void)sum;
        }
    }
    KVO::Host::ClearLog();
    return 0;
}
