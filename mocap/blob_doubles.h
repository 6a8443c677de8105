// Doubles in the plug-in's marker blobs ("c3dudb", "NVTSymmetryOpUDB"):
// 64-bit IEEE values, least significant byte first, whatever the machine.
#pragma once

#include <cstdint>
#include <cstring>

inline void putBlobDouble(unsigned char* out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int b = 0; b < 8; ++b)
        out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

inline double getBlobDouble(const unsigned char* in) {
    uint64_t bits = 0;
    for (int b = 0; b < 8; ++b)
        bits |= static_cast<uint64_t>(in[b]) << (8 * b);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
