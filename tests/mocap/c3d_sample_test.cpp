// The shared Sample01 recording, stored as Intel integers (Eb015pi.c3d) and
// as DEC floats (Eb015vr.c3d).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "mocap/allocation_probe.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_test_support.h"

using KVO::CString;
using KVO::MATH::CVector3;

namespace {

// Checks the C3D reader against two storage forms of one recording by decoding the bytes a second
// time, independently of it. decodeRaw turns the header and frame data into a RawRecording, and
// expectMatchesBytes compares the reader's counts and first marker with that. The reader drops
// leading frames in which a marker is missing, so firstFullFrame supplies the offset between the
// two frame numberings. Further tests compare the two forms with each other and read shortened
// copies under a limit on allocation size.
const std::string kSampleDir = std::string(TAVRO_TESTDATA_DIR) + "/c3d/";

// A file that cannot be opened gives an empty vector rather than an error, so expectMatchesBytes
// and TruncatedCopies assert a size above 512 before they index the header.
std::vector<uint8_t> loadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's markers decoded straight from its bytes, written apart from the
// reader: DEC floats through their sign, exponent and fraction fields.
struct RawRecording {
    int numPoints = 0;
    int numFrames = 0;
    double scale = 0;
    // One entry per marker and frame, with the markers of a frame side by side: marker 3 of frame
    // 2 with 26 points sits at 2 * 26 + 3 = 55.
    std::vector<std::array<double, 3>> xyz;  // frame-major

    const std::array<double, 3>& at(int frame, int marker) const {
        return xyz[size_t(frame) * size_t(numPoints) + size_t(marker)];
    }
};

// Low byte first, so the bytes 34 12 (hex) give 0x1234. The header words are read this way for
// both files; only the reals differ in layout.
unsigned le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// The 16-bit half with the sign and exponent comes first, unlike an Intel float. For 1.0 the high
// word is 0x4080: the exponent field is 129, the fraction 0.5, and 0.5 * 2^(129 - 128) = 1.
double decFloat(const std::vector<uint8_t>& b, size_t at) {
    const unsigned high = le16(b, at), low = le16(b, at + 2);
    const int exponent = int((high >> 7) & 0xFF);
    // A zero exponent field stands for zero here; without this exit the implied leading bit would
    // turn it into a tiny nonzero number.
    if (exponent == 0)
        return 0.0;
    // The 0x800000 restores the leading fraction bit that the format leaves out, and dividing by
    // 2^24 puts the result at 0.5 or above and below 1.
    const double fraction = double(((high & 0x7F) << 16) | low | 0x800000) / 16777216.0;  // 0.5 to 1
    const double value = std::ldexp(fraction, exponent - 128);
    return (high & 0x8000) ? -value : value;
}

double intelFloat(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t bits =
        uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    float f;
    // Copying the bits keeps the pattern as it is, where a cast from the integer would convert its
    // value.
    std::memcpy(&f, &bits, 4);
    return f;
}

RawRecording decodeRaw(const std::vector<uint8_t>& b) {
    RawRecording r;
    // Block numbers in the file count from 1 and a block has 512 bytes, so a first byte of 2 puts
    // the parameter section at byte 512.
    const size_t paramStart = size_t(b[0] - 1) * 512;
    const bool dec = b[paramStart + 3] == 85;
    auto real = [&](size_t at) { return dec ? decFloat(b, at) : intelFloat(b, at); };
    r.numPoints = int(le16(b, 2));
    const int analog = int(le16(b, 4));
    // Both frame numbers are inclusive, hence the 1: frames 1 to 10 make 10 frames.
    r.numFrames = int(le16(b, 8)) - int(le16(b, 6)) + 1;
    r.scale = real(12);
    const size_t dataStart = size_t(le16(b, 16) - 1) * 512;
    // The sign of the scale tells the storage form: negative means the coordinates are floats,
    // positive means 16-bit integers still to be multiplied by it.
    const bool isFloat = r.scale < 0;
    const size_t value = isFloat ? 4 : 2;
    // Each marker takes four values, of which only the first three are coordinates, and the analog
    // values follow the markers. With 26 integer markers that is 26 * 4 * 2 = 208 bytes before the
    // analog part.
    const size_t frameBytes = size_t(r.numPoints) * 4 * value + size_t(analog) * value;
    for (int f = 0; f < r.numFrames; ++f)
        for (int i = 0; i < r.numPoints; ++i) {
            const size_t at = dataStart + size_t(f) * frameBytes + size_t(i) * 4 * value;
            std::array<double, 3> p{};
            for (size_t c = 0; c < 3; ++c) {
                // Integers are multiplied in single precision and only then widened, because the
                // results are later compared with the reader's for exact equality.
                if (isFloat)
                    p[c] = real(at + 4 * c);
                else
                    p[c] = double(float(int16_t(le16(b, at + 2 * c))) * float(r.scale));
            }
            r.xyz.push_back(p);
        }
    return r;
}

// First frame in which every marker is present.
int firstFullFrame(const RawRecording& r) {
    // A marker counts as missing when its squared length is below 1e-7, in practice when it lies
    // at the origin. With no full frame the result is 0, the same as for a full first frame, so
    // the caller checks that it is above 0.
    for (int f = 0; f < r.numFrames; ++f) {
        bool full = true;
        for (int i = 0; i < r.numPoints; ++i) {
            const auto& p = r.at(f, i);
            full &= p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 1e-7;
        }
        if (full)
            return f;
    }
    return 0;
}

// A failed ASSERT leaves only this function, so the test still goes on to the next file; the trace
// names the file concerned.
void expectMatchesBytes(const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = loadBytes(kSampleDir + name);
    ASSERT_GT(bytes.size(), 512u) << kSampleDir + name;
    const RawRecording raw = decodeRaw(bytes);
    const int k = firstFullFrame(raw);
    C3DFile file;
    BinaryFileReader reader(
        KVO::CString(std::wstring(kSampleDir.begin(), kSampleDir.end()) + std::wstring(name.begin(), name.end())));
    ASSERT_TRUE(reader.isOpen());
    ASSERT_TRUE(file.read(reader, kC3DUpY)) << file.message().GetAsciiString();
    EXPECT_EQ(file.numPoints(), raw.numPoints);
    EXPECT_GT(k, 0) << "the sample begins with incomplete frames";
    EXPECT_EQ(file.framesRemoved(), k);
    EXPECT_EQ(file.numFrames(), raw.numFrames - k);
    // Frame 0 of the reader is frame k of the raw data, so with k = 5 these two passes would
    // compare raw frames 5 and 6.
    for (int frame : {0, 1}) {
        const auto& expected = raw.at(k + frame, 0);
        ASSERT_GT(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2], 1e-6)
            << "marker 0 is present there, so no gap filling touches it";
        const CVector3& p = file.getPoint(0, frame);
        EXPECT_EQ(p.GetX(), expected[0]) << "frame " << frame;
        EXPECT_EQ(p.GetY(), expected[1]) << "frame " << frame;
        EXPECT_EQ(p.GetZ(), expected[2]) << "frame " << frame;
    }
}

TEST(C3DSample, MarkerZeroAndLeadingFramesMatchTheBytes) {
    expectMatchesBytes("Eb015pi.c3d");
    expectMatchesBytes("Eb015vr.c3d");
}

TEST(C3DSample, IntegerAndDecFloatFilesDecodeToTheSameMarkers) {
    C3DFile integers, floats;
    ASSERT_TRUE(c3dtest::readC3D(loadBytes(kSampleDir + "Eb015pi.c3d"), integers));
    ASSERT_TRUE(c3dtest::readC3D(loadBytes(kSampleDir + "Eb015vr.c3d"), floats));
    EXPECT_EQ(integers.processorType(), 84);
    EXPECT_EQ(floats.processorType(), 85);
    EXPECT_GT(integers.scaleFactor(), 0.0f);
    EXPECT_LT(floats.scaleFactor(), 0.0f);
    EXPECT_EQ(integers.frameRate(), 50.0f);
    EXPECT_EQ(floats.frameRate(), 50.0f);
    ASSERT_EQ(integers.numPoints(), 26);
    ASSERT_EQ(floats.numPoints(), integers.numPoints());
    ASSERT_EQ(floats.numFrames(), integers.numFrames());
    EXPECT_EQ(floats.framesRemoved(), integers.framesRemoved());
    // Integer storage rounds a coordinate to a multiple of the scale, so the two files may differ
    // by up to one such step but no more.
    const double scale = integers.scaleFactor();
    double worst = 0;
    for (int f = 0; f < integers.numFrames(); ++f)
        for (int i = 0; i < integers.numPoints(); ++i) {
            const CVector3& a = integers.getPoint(i, f);
            const CVector3& b = floats.getPoint(i, f);
            worst = std::max({worst, std::fabs(a.GetX() - b.GetX()), std::fabs(a.GetY() - b.GetY()),
                              std::fabs(a.GetZ() - b.GetZ())});
        }
    EXPECT_LE(worst, scale);
    for (int i = 0; i < integers.numPoints(); ++i) {
        CString a, b;
        ASSERT_TRUE(integers.getParameterString("POINT", "LABELS", i, a));
        ASSERT_TRUE(floats.getParameterString("POINT", "LABELS", i, b));
        EXPECT_EQ(a, b);
        EXPECT_FALSE(a.IsEmpty());
    }
    CString units;
    EXPECT_TRUE(integers.getParameterString("POINT", "UNITS", 0, units));
    // Float parameters are decoded in the file's format too.
    for (const C3DFile* file : {&integers, &floats}) {
        double rate = 0, scaleParameter = 0;
        // The pointer is asserted before the next line follows it; a missing parameter would
        // otherwise crash the test.
        ASSERT_NE(file->findParameter("POINT", "RATE"), nullptr);
        ASSERT_TRUE(file->findParameter("POINT", "RATE")->numberAt(0, rate));
        EXPECT_EQ(rate, 50.0);
        ASSERT_TRUE(file->findParameter("POINT", "SCALE")->numberAt(0, scaleParameter));
        // Only magnitudes are compared, since the sign of the header's scale merely marks the
        // storage form.
        EXPECT_FLOAT_EQ(std::fabs(scaleParameter), std::fabs(file->scaleFactor()));
    }
}

TEST(C3DSample, TruncatedCopies) {
    for (const char* name : {"Eb015pi.c3d", "Eb015vr.c3d"}) {
        const std::vector<uint8_t> bytes = loadBytes(kSampleDir + name);
        ASSERT_GT(bytes.size(), 512u) << kSampleDir + name;
        const size_t dataStart = size_t(le16(bytes, 16) - 1) * 512;
        // The failing cuts end in the header, the parameters, or the data before one whole frame:
        // 100 bytes cannot hold 26 markers, which need at least 208. The last two keep enough
        // frames to be read despite the missing tail.
        const struct {
            size_t cut;
            bool reads;
        } cuts[] = {{0, false},
                    {1, false},
                    {23, false},
                    {300, false},
                    {600, false},
                    {dataStart, false},
                    {dataStart + 100, false},
                    {dataStart + 20000, true},
                    {bytes.size() - 400, true}};
        for (const auto& c : cuts) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(c.cut));
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(c.cut));
            C3DFile file;
            bool read = false;
            size_t largest = 0;
            KVO::Host::ClearLog();
            {
                // The probe lives only in this block, so it sees the read but not the setting up
                // of the case.
                AllocationProbe probe;
                read = c3dtest::readC3D(cut, file);
                largest = probe.largest();
            }
            EXPECT_EQ(read, c.reads);
            // A message is expected for the successful reads as well, so a shortened recording is
            // not accepted silently.
            EXPECT_FALSE(file.message().IsEmpty());
            // The bound follows the bytes actually present, not the counts the header claims: a
            // 300-byte cut may ask for at most 3 * 300 + 4096 = 4996 bytes at once.
            EXPECT_LE(largest, 3 * cut.size() + 4096);
        }
    }
}

}  // namespace
