/*
 * Builds C3D files in memory from a specification, reads them back with the reader and compares
 * points, counts, parameters and messages with what was written. The valid-file tests start from a
 * hand-filled or pattern-generated specification, turn it into bytes and pass these to the reader.
 * The damage tests write one good file and then cut it or overwrite chosen bytes at offsets worked
 * out from its own records. Tests that look at the host log clear it before reading, because the
 * log is shared and would still hold entries from earlier reads. Allocation probes surround just
 * the read, so that the size limits measure the reader alone.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kvo/host.h"
#include "mocap/allocation_probe.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_test_support.h"
#include "test_support/c3d_writer.h"

using c3dtest::C3DSpec;
using c3dtest::readC3D;
using c3dtest::writeC3D;
using KVO::CString;
using KVO::MATH::CVector3;

namespace {

// Marker i of frame f of the round-trip files: never zero, distinct per
// frame, marker and axis, within 16 bits.
float patternValue(int32_t f, int32_t i, int c, bool isFloat) {
    // For f = 2, i = 1, c = 1 the sum is 14 + 13 + 5 = 32, so v is 34. The remainder keeps v
    // between 1 and 20002, which fits a signed 16-bit value even for long recordings.
    const float v = float((f * 7 + i * 13 + c * 5) % 20000 + 1 + c);
    // Quarter steps are exact in a float, so the round trip can be compared without a tolerance.
    // The shifts put negative values on one axis: y in float files (34 becomes 8.5 - 3000 =
    // -2991.5), z in integer files.
    return isFloat ? v * 0.25f - 3000.0f * (c == 1) : v - 10000.0f * (c == 2);
}

C3DSpec patternSpec(int32_t proc, bool isFloat, int32_t numPoints, int32_t numFrames, int32_t analogChannels) {
    C3DSpec spec;
    spec.procType = proc;
    spec.isFloat = isFloat;
    spec.numPoints = numPoints;
    spec.numFrames = numFrames;
    spec.analogChannels = analogChannels;
    // Several analog samples per frame make the total differ from the channel count: 16 channels
    // give 48 values per frame, so a reader that skips just one sample per channel would lose its
    // place in the point data.
    spec.analogPerFrame = analogChannels ? 3 : 0;
    spec.frameRate = 120.0f;
    // Frame-major layout: all markers of frame 0, then those of frame 1. With 5 markers, x of
    // marker 1 in frame 2 is at (2 * 5 + 1) * 3 = 33. The sizes are widened before multiplying, so
    // that long recordings don't overflow 32 bits.
    spec.xyz.resize(size_t(numPoints) * size_t(numFrames) * 3);
    for (int32_t f = 0; f < numFrames; ++f)
        for (int32_t i = 0; i < numPoints; ++i)
            for (int c = 0; c < 3; ++c)
                spec.xyz[(size_t(f) * size_t(numPoints) + size_t(i)) * 3 + size_t(c)] = patternValue(f, i, c, isFloat);
    return spec;
}

// The position the reader must deliver for a written value.
double expected(const C3DSpec& spec, float written) {
    // The scaled product is rounded to float before it is widened. The comparison in
    // expectRoundTrip is exact, so forming the product in double here could give a slightly
    // different number.
    return spec.isFloat ? double(written) : double(written * spec.scale);
}

// Needs at least one marker, since it looks up the label of the last one. A failed ASSERT leaves
// this function but not the calling test, so the other formats in a loop still run; the trace text
// tells which one failed.
void expectRoundTrip(const C3DSpec& spec, const std::string& what) {
    SCOPED_TRACE(what);
    C3DFile file;
    ASSERT_TRUE(readC3D(writeC3D(spec), file)) << file.message().GetAsciiString();
    // A successful read can still leave a warning, so an intact file must also produce an empty
    // message.
    EXPECT_TRUE(file.message().IsEmpty()) << file.message().GetAsciiString();
    ASSERT_EQ(file.numPoints(), spec.numPoints);
    ASSERT_EQ(file.numFrames(), spec.numFrames);
    EXPECT_EQ(file.framesRemoved(), 0);
    EXPECT_EQ(file.processorType(), spec.procType);
    EXPECT_EQ(file.frameRate(), spec.frameRate);
    EXPECT_EQ(file.numAnalog(), spec.analogChannels * spec.analogPerFrame);
    size_t mismatches = 0;
    for (int32_t f = 0; f < spec.numFrames; ++f)
        for (int32_t i = 0; i < spec.numPoints; ++i) {
            const float* w = spec.xyz.data() + (size_t(f) * size_t(spec.numPoints) + size_t(i)) * 3;
            const CVector3& p = file.getPoint(i, f);
            if (p.GetX() != expected(spec, w[0]) || p.GetY() != expected(spec, w[1]) ||
                p.GetZ() != expected(spec, w[2])) {
                // Reports the first three mismatches in detail and just counts the rest, so a
                // wrong format doesn't print tens of thousands of lines.
                if (++mismatches < 4)
                    ADD_FAILURE() << "frame " << f << " marker " << i << ": " << p.GetX() << " " << p.GetY() << " "
                                  << p.GetZ();
            }
        }
    EXPECT_EQ(mismatches, 0u);
    CString label;
    // The last label shows that the whole list was read: with 5 markers it is row 4, "M4".
    ASSERT_TRUE(file.getParameterString("POINT", "LABELS", spec.numPoints - 1, label));
    EXPECT_EQ(label, CString(L"M" + std::to_wstring(spec.numPoints - 1)));
    ASSERT_TRUE(file.getParameterString("POINT", "UNITS", 0, label));
    EXPECT_EQ(label, CString(L"mm"));
}

const char* procName(int32_t proc) { return proc == 84 ? "Intel" : proc == 85 ? "DEC" : "MIPS"; }

TEST(C3DFile, GeneratedFilesReadBackInEveryFormat) {
    for (int32_t proc : {84, 85, 86})
        for (bool isFloat : {false, true})
            for (int32_t analog : {0, 16}) {
                const std::string what = std::string(procName(proc)) + (isFloat ? " float" : " integer") +
                                         (analog ? " with analog" : " without analog");
                expectRoundTrip(patternSpec(proc, isFloat, 5, 12, analog), what);
            }
}

// Read as a signed 16-bit number, frame 40,000 would be -25,536. The three lengths cover a count
// that fits the header and two that don't, each of these taking its count from a different
// parameter.
TEST(C3DFile, FrameCountsPastSigned16Bits) {
    // Frame numbers above 32,767 are unsigned.
    for (int32_t proc : {84, 85, 86})
        expectRoundTrip(patternSpec(proc, proc == 85, 2, 40000, 0), std::string("40000 frames ") + procName(proc));

    // Past frame 65,535 the header saturates and "TRIAL" holds the count.
    expectRoundTrip(patternSpec(86, false, 1, 70000, 2), "70000 frames, TRIAL fields");

    // Without "TRIAL" fields, "POINT" "FRAMES" (a float) gives it.
    C3DSpec noTrial = patternSpec(84, true, 1, 66000, 0);
    // Must be set before the file is written, so that the reader finds no "TRIAL" fields to
    // prefer.
    noTrial.writeTrial = false;
    expectRoundTrip(noTrial, "66000 frames, POINT FRAMES");
}

// ---------------------------------------------------------------- frames and gaps

// Two markers; marker 0 sits at (v, v, v), marker 1 at (1 + f, 0, 0) unless
// its entry in track1 is 0 (missing). A track value of 0 is a missing marker.
struct GapCase {
    const char* name;
    // The length of this track sets the number of frames in the file.
    std::vector<float> track0;
    std::vector<float> track1;  // empty: marker 1 present in every frame
    // Leading frames the reader is expected to drop; result0 is shorter than track0 by this
    // number.
    int32_t removed;
    std::vector<double> result0;  // marker 0's x after reading
};

// A track1 that isn't empty needs an entry for each frame of track0, as it is indexed without a
// check. Its entries count just as zero or not zero; the written x is 1 + f, which can't be
// mistaken for a missing marker.
std::vector<uint8_t> gapFile(const GapCase& c) {
    C3DSpec spec;
    spec.isFloat = true;
    spec.numPoints = 2;
    spec.numFrames = int32_t(c.track0.size());
    for (size_t f = 0; f < c.track0.size(); ++f) {
        const float v = c.track0[f];
        const float m1 = c.track1.empty() || c.track1[f] != 0 ? float(1 + f) : 0.0f;
        spec.xyz.insert(spec.xyz.end(), {v, v, v, m1, 0.0f, 0.0f});
    }
    return writeC3D(spec);
}

TEST(C3DFile, GapFillingAndLeadingFrames) {
    // An inner gap is interpolated between its neighbours: 3, 0, 0, 6 becomes 3, 4, 5, 6. A gap
    // that starts at frame 1 instead takes the next present value, and one that reaches the end
    // repeats the last. Leading frames go only if a later frame has both markers. Removal comes
    // before filling: 9, 5, 0, 7 loses frame 0, which moves the gap to frame 1, so it becomes 7
    // and not the midpoint 6.
    const std::vector<GapCase> cases = {
        {"all present", {1, 2, 3}, {}, 0, {1, 2, 3}},
        {"frames 0 and 1 lack a marker, frame 2 full", {0, 5, 6, 7}, {1, 0, 1, 1}, 2, {6, 7}},
        {"no frame full keeps all frames", {0, 5, 0, 7}, {0, 0, 0, 0}, 0, {0, 5, 6, 7}},
        {"missing 3 to 5 of 8, present in 2 and 6", {1, 1, 2, 0, 0, 0, 6, 7}, {}, 0, {1, 1, 2, 3, 4, 5, 6, 7}},
        {"missing 1 to 3 take frame 4", {1, 0, 0, 0, 4, 5}, {}, 0, {1, 4, 4, 4, 4, 5}},
        {"missing from 6 to the end keep frame 5", {1, 2, 3, 4, 5, 6, 0, 0}, {}, 0, {1, 2, 3, 4, 5, 6, 6, 6}},
        {"frame 0 is never tested", {0, 2, 3}, {0, 0, 0}, 0, {0, 2, 3}},
        {"a gap at the new frame 1 after removal", {9, 5, 0, 7}, {0, 1, 1, 1}, 1, {5, 7, 7}},
        {"two gaps", {1, 0, 3, 0, 0, 6}, {}, 0, {1, 3, 3, 4, 5, 6}},
        {"one frame", {4}, {}, 0, {4}},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        C3DFile file;
        ASSERT_TRUE(readC3D(gapFile(c), file));
        EXPECT_EQ(file.framesRemoved(), c.removed);
        ASSERT_EQ(file.numFrames(), int32_t(c.result0.size()));
        for (size_t f = 0; f < c.result0.size(); ++f) {
            const CVector3& p = file.getPoint(0, int32_t(f));
            EXPECT_NEAR(p.GetX(), c.result0[f], 1e-12) << "frame " << f;
            EXPECT_NEAR(p.GetZ(), c.result0[f], 1e-12) << "frame " << f;
        }
    }
}

// The range includes both ends, so equal first and last frames mean one frame. A last frame one
// below the first would give a count of 0 and must be refused with both numbers in the message.
TEST(C3DFile, HeaderFrameRange) {
    C3DSpec one = patternSpec(84, false, 1, 1, 0);
    C3DFile file;
    ASSERT_TRUE(readC3D(writeC3D(one), file));
    EXPECT_EQ(file.numFrames(), 1);

    C3DSpec reversed = patternSpec(84, false, 1, 1, 0);
    reversed.firstFrame = 5;
    reversed.lastFrameOverride = 4;
    C3DFile refused;
    EXPECT_FALSE(readC3D(writeC3D(reversed), refused));
    EXPECT_EQ(refused.message(), CString(L"C3D header's last frame 4 is below its first frame 5."));
}

TEST(C3DFile, SamplingAndPointAccess) {
    C3DSpec spec;
    spec.isFloat = true;
    spec.numPoints = 1;
    spec.numFrames = 10;
    for (int f = 0; f < 10; ++f)
        spec.xyz.insert(spec.xyz.end(), {float(10 + f), float(20 + 2 * f), 1.0f});
    C3DFile file;
    ASSERT_TRUE(readC3D(writeC3D(spec), file));
    // A quarter of the way from frame 2 to frame 3: x goes from 12 to 13 and gives 12.25, y from
    // 24 to 26 and gives 24.5.
    const CVector3 q = file.samplePoint(0, 2.25);
    EXPECT_DOUBLE_EQ(q.GetX(), 0.75 * 12 + 0.25 * 13);
    EXPECT_DOUBLE_EQ(q.GetY(), 0.75 * 24 + 0.25 * 26);
    // Sampling past the end holds the last frame, whereas a negative time or an unknown marker
    // gives a default vector. getPoint doesn't clamp: frame 10 of 10 gives the default vector too.
    EXPECT_EQ(file.samplePoint(0, 99), file.getPoint(0, 9));
    EXPECT_EQ(file.samplePoint(0, 3.0), file.getPoint(0, 3));
    EXPECT_EQ(file.samplePoint(0, -0.5), CVector3());
    EXPECT_EQ(file.samplePoint(1, 1.0), CVector3());
    EXPECT_EQ(file.getPoint(0, 10), CVector3());
    EXPECT_EQ(file.getPoint(-1, 0), CVector3());

    // The copy constructor keeps the frame-major layout.
    C3DFile copy(file.numPoints(), file.numFrames(), file.points());
    EXPECT_EQ(copy.samplePoint(0, 2.25), q);
    EXPECT_EQ(copy.numFrames(), 10);
}

TEST(C3DFile, UpDirectionTurn) {
    C3DSpec spec;
    spec.isFloat = true;
    spec.numPoints = 1;
    spec.numFrames = 1;
    spec.xyz = {1, 2, 3};
    const std::vector<uint8_t> bytes = writeC3D(spec);
    // Each turn is a cyclic shift of the axes, which brings the file's up axis to y and keeps the
    // handedness: with z up, (1, 2, 3) becomes (2, 3, 1). The unlisted direction 7 leaves points
    // as they are, like y up.
    const struct {
        int32_t up;
        CVector3 result;
    } cases[] = {{kC3DUpX, CVector3(3, 1, 2)},
                 {kC3DUpY, CVector3(1, 2, 3)},
                 {kC3DUpZ, CVector3(2, 3, 1)},
                 {7, CVector3(1, 2, 3)}};
    for (const auto& c : cases) {
        C3DFile file;
        ASSERT_TRUE(readC3D(bytes, file, c.up));
        EXPECT_TRUE(file.getPoint(0, 0).Equals(c.result, 1e-6))
            << "up " << c.up << ": " << file.getPoint(0, 0).GetX() << " " << file.getPoint(0, 0).GetY() << " "
            << file.getPoint(0, 0).GetZ();
    }
}

// ---------------------------------------------------------------- parameters

TEST(C3DFile, ParameterRowsAndGroups) {
    C3DSpec spec = patternSpec(84, false, 2, 3, 0);
    spec.labels = {"HEAD", "TOE"};
    // A parameter whose group record follows it, and one of no group.
    c3dtest::ExtraParameter early;
    // Refers to group 4 before that group has a name. The lookup of "GAIN" under "LATE" below
    // works only if parameters are tied to groups by ID after the records are read, not in file
    // order.
    early.groupId = 4;
    early.name = "GAIN";
    early.type = 4;
    early.numbers = {2.5};
    c3dtest::ExtraParameter late;
    late.groupId = 4;
    late.groupRecord = true;
    late.name = "LATE";
    c3dtest::ExtraParameter orphan;
    orphan.groupId = 9;
    orphan.name = "LOST";
    orphan.numbers = {1};
    spec.extra = {early, late, orphan};
    KVO::Host::ClearLog();
    C3DFile file;
    ASSERT_TRUE(readC3D(writeC3D(spec), file));

    CString row;
    ASSERT_TRUE(file.getParameterString("POINT", "LABELS", 0, row));
    EXPECT_EQ(row, CString(L"HEAD"));
    ASSERT_TRUE(file.getParameterString("POINT", "LABELS", 1, row));
    EXPECT_EQ(row, CString(L"TOE"));
    // Rows past the data, and missing groups or parameters, leave out alone.
    EXPECT_FALSE(file.getParameterString("POINT", "LABELS", 2, row));
    EXPECT_FALSE(file.getParameterString("POINT", "NOPE", 0, row));
    EXPECT_FALSE(file.getParameterString("NOPE", "LABELS", 0, row));
    // Still the value of the last successful lookup, so the three failed ones wrote nothing.
    EXPECT_EQ(row, CString(L"TOE"));

    const C3DParameter* gain = file.findParameter("LATE", "GAIN");
    ASSERT_NE(gain, nullptr);
    double value = 0;
    ASSERT_TRUE(gain->numberAt(0, value));
    EXPECT_EQ(value, 2.5);
    // A parameter with an unknown group ID must not end up in another group; it is dropped with a
    // log line.
    EXPECT_EQ(file.findParameter("POINT", "LOST"), nullptr);
    bool logged = false;
    for (const auto& entry : KVO::Host::Log())
        logged |= entry.text == CString(L"  parameter has invalid group ID: 9");
    EXPECT_TRUE(logged);
    // The header's log lines.
    bool header = false;
    for (const auto& entry : KVO::Host::Log())
        header |= entry.text == CString(L"numPoints: 2") && entry.severity == 8;
    EXPECT_TRUE(header);
}

TEST(C3DFile, BigEndianParameterValues) {
    C3DSpec spec = patternSpec(86, true, 1, 2, 0);
    c3dtest::ExtraParameter p;
    p.name = "TABLE";
    p.type = 2;
    p.dims = {3};
    // 300 shows the byte order, since its bytes swapped would read as 11265. 65535 shows that
    // 16-bit values are unsigned, as a signed read would give -1.
    p.numbers = {1, 300, 65535};
    spec.extra = {p};
    C3DFile file;
    ASSERT_TRUE(readC3D(writeC3D(spec), file));
    const C3DParameter* table = file.findParameter("POINT", "TABLE");
    ASSERT_NE(table, nullptr);
    double v[3] = {};
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(table->numberAt(i, v[i]));
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 300);
    EXPECT_EQ(v[2], 65535);
    EXPECT_FALSE(table->numberAt(3, v[0]));
    double rate = 0;
    ASSERT_TRUE(file.findParameter("POINT", "RATE")->numberAt(0, rate));
    EXPECT_EQ(rate, 120.0);
}

// ---------------------------------------------------------------- broken files

// Offset of the first parameter record after "POINT" (the group record
// starts the section at byte 512 + 4).
size_t recordAfterGroup(const std::vector<uint8_t>& bytes) {
    const size_t group = 516;
    const size_t nameLength = bytes[group];
    // A group record holds its name length, its ID, the name and then a 16-bit offset. For the 5
    // letters of "POINT" the offset field is at 516 + 2 + 5 = 523. The offset counts from the
    // field itself, not from the start of the record.
    const size_t offsetField = group + 2 + nameLength;
    return offsetField + (bytes[offsetField] | (bytes[offsetField + 1] << 8));
}

struct BrokenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Whether the read is expected to succeed; damage that leaves usable frames ends in a warning
    // instead of a failure.
    bool reads;
    const wchar_t* message;  // a part of the message the read leaves
};

// Takes the bytes by value, so the good file stays intact for the next case. An offset outside the
// file throws instead of writing past the end.
std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

std::vector<uint8_t> withBytes(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> values) {
    for (size_t i = 0; i < values.size(); ++i)
        bytes.at(at + i) = values[i];
    return bytes;
}

// Writes the low byte first, which matches the Intel file the cases are built from.
std::vector<uint8_t> withWord(std::vector<uint8_t> bytes, size_t at, uint16_t value) {
    bytes.at(at) = uint8_t(value);
    bytes.at(at + 1) = uint8_t(value >> 8);
    return bytes;
}

TEST(C3DFile, BrokenFilesFailOrWarnWithinTheFileSize) {
    const std::vector<uint8_t> good = writeC3D(patternSpec(84, false, 3, 50, 4));
    const size_t firstParameter = recordAfterGroup(good);
    // The header's data block number starts at 1 and blocks are 512 bytes. Reading just its low
    // byte is enough while the data starts below block 256.
    const size_t dataStart = size_t(good[16] - 1) * 512;
    // Per frame, 3 markers of four 16-bit words (8 bytes) and 4 channels with 3 samples of 2
    // bytes: 24 + 24 = 48 bytes.
    const size_t frameBytes = 3 * 8 + 4 * 3 * 2;
    // Ends 5 bytes into the eleventh frame. The incomplete frame must not count, hence 10 of 50 in
    // the expected message.
    std::vector<uint8_t> cutInData(good.begin(), good.begin() + long(dataStart + 10 * frameBytes + 5));

    // In a parameter record, counted from its start plus the name length, the offset field is at
    // 2, the type at 4 and the number of dimensions at 5. Three dimensions of 255 claim over 16
    // million elements, far more than the file holds. An empty expected text matches any message,
    // so that case checks the result and the allocation size.
    const std::vector<BrokenCase> cases = {
        {"empty", {}, false, L"C3D file is empty."},
        {"not C3D", std::vector<uint8_t>(600, 'x'), false, L"Not a C3D file"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 10), false, L"ends inside its header"},
        {"cut before the parameters", std::vector<uint8_t>(good.begin(), good.begin() + 300), false,
         L"ends before its parameter section"},
        {"cut inside the parameters", std::vector<uint8_t>(good.begin(), good.begin() + 560), false,
         L"ends before its first frame"},
        {"cut inside the first frame", std::vector<uint8_t>(good.begin(), good.begin() + long(dataStart + 7)), false,
         L"ends before its first frame"},
        {"cut inside the data", cutInData, true, L"holds only 10 of its 50 frames"},
        {"parameter block past the end", withByte(good, 0, 200), false, L"ends before its parameter section"},
        {"parameter blocks past the end", withByte(good, 514, 250), true, L""},
        {"data block past the end", withWord(good, 16, 60000), false, L"ends before its first frame"},
        {"no data block", withWord(good, 16, 0), false, L"ends before its first frame"},
        {"65535 markers", withWord(good, 2, 65535), false, L"ends before its first frame"},
        {"65535 analog values", withWord(good, 4, 65535), false, L"ends before its first frame"},
        {"no markers", withWord(good, 2, 0), false, L"holds no 3D points"},
        {"reversed frames", withWord(good, 8, 0), false, L"below its first frame"},
        {"record offset outside the section", withWord(good, firstParameter + 2 + good[firstParameter], 60000), true,
         L"points outside it"},
        {"record offset backwards", withWord(good, firstParameter + 2 + good[firstParameter], 1), true,
         L"points outside it"},
        {"unknown parameter type", withByte(good, firstParameter + 4 + good[firstParameter], 7), true, L"unknown type"},
        {"dimensions past the section", withBytes(good, firstParameter + 5 + good[firstParameter], {3, 255, 255, 255}),
         true, L"breaks off inside a parameter's data"},
        {"unknown processor type", withByte(good, 515, 99), true, L"processor type 99 is unknown"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        C3DFile file;
        bool read = false;
        size_t largest = 0;
        KVO::Host::ClearLog();
        {
            // The inner scope ends the probe before the checks, whose strings would otherwise be
            // measured too.
            AllocationProbe probe;
            read = readC3D(c.bytes, file);
            largest = probe.largest();
        }
        EXPECT_EQ(read, c.reads) << file.message().GetAsciiString();
        const std::wstring message = file.message().GetWideString();
        EXPECT_NE(message.find(c.message), std::wstring::npos) << file.message().GetAsciiString();
        if (!c.reads) {
            EXPECT_FALSE(message.empty());
        }
        // Points are held as doubles, three times the bytes of 16-bit
        // values; nothing else may grow past the file's size.
        EXPECT_LE(largest, 3 * c.bytes.size() + 4096) << "largest allocation";
    }
}

TEST(C3DFile, LongRecordingCountsAreBoundedByTheFile) {
    // "TRIAL" claims four billion frames; the file holds 20.
    C3DSpec spec = patternSpec(84, false, 2, 20, 0);
    spec.lastFrameOverride = 65535;
    c3dtest::ExtraParameter start, end;
    start.groupId = 3;
    start.groupRecord = true;
    start.name = "TRIAL";
    end.groupId = 3;
    end.name = "ACTUAL_END_FIELD";
    end.dims = {2};
    // Low word first: 65535 + 65535 * 65536 = 4,294,967,295. The start field {1, 0} is frame 1 in
    // the same form.
    end.numbers = {65535, 65535};
    // Copying keeps the group ID and the two-element dimension, so just the name and the numbers
    // differ.
    c3dtest::ExtraParameter first = end;
    first.name = "ACTUAL_START_FIELD";
    first.numbers = {1, 0};
    spec.extra = {start, first, end};
    const std::vector<uint8_t> bytes = writeC3D(spec);
    C3DFile file;
    size_t largest = 0;
    KVO::Host::ClearLog();
    {
        AllocationProbe probe;
        ASSERT_TRUE(readC3D(bytes, file));
        largest = probe.largest();
    }
    EXPECT_EQ(file.numFrames(), 20);
    EXPECT_NE(std::wstring(file.message().GetWideString()).find(L"holds only 20 of its"), std::wstring::npos);
    // Memory must follow the 20 frames present and not the claimed count, which would need
    // hundreds of gigabytes for two markers.
    EXPECT_LE(largest, 3 * bytes.size());
}

}  // namespace
