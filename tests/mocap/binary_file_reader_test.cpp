#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "mocap/binary_file_reader.h"

namespace {

// A reader over bytes held in memory; the bytes outlive the reader.
struct MemoryReader {
    explicit MemoryReader(std::vector<uint8_t> data)
        : bytes(std::move(data)), reader(fmemopen(bytes.data(), bytes.size(), "rb")) {}
    std::vector<uint8_t> bytes;
    BinaryFileReader reader;
};

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// DEC F-floating 1.0: first stored word sign 0, exponent 129, fraction 0
// (0x4080, least significant byte first), second word 0.
const std::vector<uint8_t> kDecOne = {0x80, 0x40, 0x00, 0x00};

TEST(BinaryFileReader, DecFloatsConvertOnlyForProcessorType85) {
    MemoryReader dec(kDecOne);
    dec.reader.setProcessorType(kC3DProcDec);
    float f = 0;
    dec.reader.readFloat(f);
    EXPECT_EQ(f, 1.0f);

    MemoryReader intel(kDecOne);
    float raw = 0;
    intel.reader.readFloat(raw);
    EXPECT_GT(raw, 0.0f);
    EXPECT_LT(raw, 1e-37f);  // the same bits taken as an IEEE float: a denormal
    // Converting the float read as Intel gives what a DEC read gives.
    intel.reader.setProcessorType(kC3DProcDec);
    EXPECT_EQ(intel.reader.convertFloat(raw), 1.0f);
    intel.reader.setProcessorType(kC3DProcIntel);
    EXPECT_EQ(bitsOf(intel.reader.convertFloat(raw)), bitsOf(raw));
}

TEST(BinaryFileReader, BigEndianWordsAndFloatsAreSwapped) {
    // 0x1234, then 1.5f stored most significant byte first.
    MemoryReader mips({0x12, 0x34, 0x3f, 0xc0, 0x00, 0x00});
    mips.reader.setProcessorType(kC3DProcMips);
    uint16_t w = 0;
    float f = 0;
    mips.reader.readWord(w).readFloat(f);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(f, 1.5f);

    MemoryReader intel({0x12, 0x34, 0x3f, 0xc0, 0x00, 0x00});
    intel.reader.readWord(w).readFloat(f);
    EXPECT_EQ(w, 0x3412);
    // A float read before the type was known converts to the big-endian value.
    intel.reader.setProcessorType(kC3DProcMips);
    EXPECT_EQ(intel.reader.convertFloat(f), 1.5f);
}

TEST(BinaryFileReader, ShortReadsWarnAndDeliverZero) {
    std::vector<uint8_t> data(30);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    MemoryReader m(data);
    ASSERT_TRUE(m.reader.seek(20));
    KVO::Host::ClearLog();
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    m.reader.readBytes(buffer, 16);
    EXPECT_EQ(m.reader.lastCount(), 10u);
    EXPECT_TRUE(m.reader.shortRead());
    EXPECT_EQ(buffer[0], 21);
    EXPECT_EQ(buffer[9], 30);
    EXPECT_EQ(buffer[10], 0xEE);  // the unread tail stays as it was
    ASSERT_FALSE(KVO::Host::Log().empty());
    EXPECT_EQ(KVO::Host::Log().back().text, KVO::CString(L"readBytes() failed: expected 16bytes, got 10"));
    EXPECT_EQ(KVO::Host::Log().back().severity, 4);

    uint16_t w = 7;
    float f = 7;
    m.reader.readWord(w).readFloat(f);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(f, 0.0f);
}

TEST(BinaryFileReader, ReadStringAppendsEveryByte) {
    MemoryReader m({'A', 'B', 0, 'C'});
    std::string s = "x";
    m.reader.readString(s, 3);
    EXPECT_EQ(s, std::string("xAB\0", 4));
    m.reader.readString(s, 0);
    EXPECT_EQ(s.size(), 4u);
}

TEST(BinaryFileReader, UnopenedReaderIsHarmless) {
    BinaryFileReader reader(KVO::CString(L"/no/such/folder/file.c3d"));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.size(), 0);
    reader.close();
    reader.close();
    uint8_t b = 9;
    reader.readByte(b);
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(reader.seek(0));
}

}  // namespace
