// Reading C3D bytes held in memory, for the C3D reader's tests.
#pragma once

#include <cstdio>
#include <vector>

#include "mocap/binary_file_reader.h"
#include "mocap/c3d_file.h"

namespace c3dtest {

// Reads bytes as a C3D file through a memory stream (an empty temporary
// file for no bytes).
inline bool readC3D(const std::vector<uint8_t>& bytes, C3DFile& file, int32_t up = kC3DUpY) {
    std::vector<uint8_t> copy = bytes;
    std::FILE* stream = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
    BinaryFileReader reader(stream);
    return file.read(reader, up);
}

}  // namespace c3dtest
