// BinaryFileReader: the sequential reader through which the C3D file reader
// takes its bytes, 16-bit words and 32-bit floats.
//
// - It owns one open stream and one processor-type code, the C3D standard's
//   84 (Intel: little-endian words, IEEE floats), 85 (DEC: little-endian
//   words, DEC F-floating floats) and 86 (MIPS: big-endian words and IEEE
//   floats). The code decides how words and floats are decoded; it starts as
//   84 and is set once the C3D reader has found it in the file.
// - Every read member returns the reader, so reads chain in file order.
//   A read that meets the end of the file delivers zero (bytes, words and
//   floats) and sets the short-read flag (shortRead), which only clearShortRead
//   resets; readBytes also logs a warning and reports the bytes it got through
//   lastCount.
// - An unopened file is reported only by isOpen; its reads deliver zero.
// - The file's size is measured once when it is opened (size), so that the
//   C3D reader can check every count and offset against it before it
//   allocates or reads anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvo/value.h"

// Processor-type codes of the C3D standard (parameter section, byte 4).
constexpr int32_t kC3DProcIntel = 84;
constexpr int32_t kC3DProcDec = 85;
constexpr int32_t kC3DProcMips = 86;

// Decoding of one stored value by processor type; used by the reader and by
// the C3D reader's loops over whole frame records. p points at the stored
// bytes.
inline uint16_t decodeC3DWord(const uint8_t* p, int32_t procType) {
    if (procType == kC3DProcMips)
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t floatToBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// DEC F-floating: the stored 32 bits with their 16-bit halves swapped are an
// IEEE single whose exponent bias and hidden-bit position make it four times
// the DEC value.
inline float decToIeee(uint32_t storedBits) {
    const uint32_t swapped = (storedBits << 16) | (storedBits >> 16);
    return bitsToFloat(swapped) * 0.25f;
}

inline float decodeC3DFloat(const uint8_t* p, int32_t procType) {
    if (procType == kC3DProcMips)
        return bitsToFloat((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    const uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return procType == kC3DProcDec ? decToIeee(bits) : bitsToFloat(bits);
}

class BinaryFileReader {
public:
    // Opens path for reading in binary mode; a failure leaves the reader
    // unopened and is not reported here.
    explicit BinaryFileReader(const KVO::CString& path);
    // Takes over a stream already open for reading (a memory stream, say);
    // null gives an unopened reader.
    explicit BinaryFileReader(std::FILE* file);
    ~BinaryFileReader() { close(); }
    BinaryFileReader(const BinaryFileReader&) = delete;
    BinaryFileReader& operator=(const BinaryFileReader&) = delete;

    // Closes the file if one is open; a second call does nothing.
    void close();
    bool isOpen() const { return m_file != nullptr; }
    // Size in bytes measured at opening; 0 for an unopened reader.
    int64_t size() const { return m_size; }
    // Current byte offset from the start of the file.
    int64_t tell() const;

    BinaryFileReader& readByte(uint8_t& out);
    // Two bytes as a word in the file's byte order (swapped for type 86).
    BinaryFileReader& readWord(uint16_t& out);
    // Four bytes as a float: DEC-converted for type 85, byte-swapped for 86.
    BinaryFileReader& readFloat(float& out);
    // The float as readFloat would have delivered it, given the float that
    // was read from the same bytes while the type was still 84.
    float convertFloat(float value) const;
    // Reads n bytes into buffer. When only m < n arrive, logs the warning
    // "readBytes() failed: expected <n>bytes, got <m>" and leaves the rest of
    // the buffer as it was.
    BinaryFileReader& readBytes(void* buffer, int32_t n);
    // Appends n bytes (zero bytes included) to out; n below 1 reads nothing.
    BinaryFileReader& readString(std::string& out, int32_t n);
    // Moves to an absolute offset; true when the move succeeded.
    bool seek(int64_t offset);

    void setProcessorType(int32_t code) { m_procType = code; }
    int32_t processorType() const { return m_procType; }

    // Bytes the last readBytes delivered.
    size_t lastCount() const { return m_lastCount; }
    // True when any read since the last clearShortRead met the end of the file.
    bool shortRead() const { return m_shortRead; }
    void clearShortRead() { m_shortRead = false; }

private:
    // Reads exactly n bytes or zero-fills out and flags the short read.
    bool readExactly(uint8_t* out, size_t n);

    std::FILE* m_file = nullptr;
    int32_t m_procType = kC3DProcIntel;
    int64_t m_size = 0;
    size_t m_lastCount = 0;
    bool m_shortRead = false;
};
