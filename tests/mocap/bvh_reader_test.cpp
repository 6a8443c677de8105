// The BVH reader against real recordings, the file variants real tools
// write, and every malformed input it must refuse.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "bvh_test_support.h"
#include "mocap/bvh_reader.h"
#include "model/mocap_skeleton.h"

using namespace bvhtest;

namespace {

// Keeps the reader alive next to its result, so a test can still look at the joint table, frame
// time and longest bone after the read. ok is true only if all three reading steps succeeded.
struct Read {
    bool ok = false;
    std::string error;
    MocapSkeleton skeleton;
    BvhReader reader;
};

// Reads text fully (or only the first frame) and keeps reader and skeleton
// for inspection.
std::unique_ptr<Read> readText(const std::string& text, bool firstFrameOnly = false) {
    auto r = std::make_unique<Read>();
    // The && chain stops at the first step that refuses, so the error copied below is that step's
    // reason. The order is fixed: the motion needs the joint table from the hierarchy, which needs
    // the text.
    r->ok = r->reader.openText(text) && r->reader.readHierarchy() && r->reader.readMotion(r->skeleton, firstFrameOnly);
    r->error = r->reader.error();
    return r;
}

// One root joint with the given channel line and frame lines.
std::string oneJoint(const std::string& channels, const std::string& frames, int count = 1) {
    // The header's frame count comes from count and is not derived from frames, so a test can make
    // the two disagree. frames must bring its own line ends. The OFFSET 1 2 3 shows up as the
    // translation when the channels hold no positions.
    return "HIERARCHY\nROOT Hips\n{\n OFFSET 1 2 3\n CHANNELS " + channels +
           "\n End Site\n {\n  OFFSET 0 4 0\n }\n}\nMOTION\nFrames: " + std::to_string(count) + "\nFrame Time: 0.04\n" +
           frames;
}

// A joint's frame-f translation and the rotation applied to v.
Vec3 turn(const MocapJoint& j, int f, Vec3 v) {
    // v is this function's own copy and serves as both input and result, so the caller's vector
    // stays unchanged.
    Quat::rotate(v, j.frames[static_cast<size_t>(f)].q, v);
    return v;
}

// Compares component by component. A tolerance of 0 demands exact equality.
void expectVec(const Vec3& a, double x, double y, double z, double tolerance = 1e-6) {
    EXPECT_NEAR(a.x, x, tolerance);
    EXPECT_NEAR(a.y, y, tolerance);
    EXPECT_NEAR(a.z, z, tolerance);
}

// Global joint positions through the reader and evaluateFrame against the
// forward kinematics computed from the file's numbers, at the first and
// last frame.
void expectGlobalsMatchFile(const std::string& path) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the recordings
    // after it are still checked.
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << path << " is missing (scripts/setup.sh installs it)";
    const FkFile file(text);
    auto skeleton = loadBvhMotion(KVO::CString::FromUtf8(path));
    ASSERT_TRUE(skeleton);
    // Joints are matched by index below, which works only if reader and FkFile both keep file
    // order and agree on the count.
    ASSERT_EQ(skeleton->count, static_cast<int32_t>(file.joints.size()));
    const int32_t frames = skeleton->joints[0].frameCount;
    ASSERT_EQ(frames, file.declaredFrames);
    // The last frame shows that values stay aligned over the whole motion: a slip of one value
    // anywhere would shift every later one. A file with a single frame checks frame 0 twice.
    for (const int32_t f : {0, frames - 1}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // The global transforms read below belong to the frame evaluated last, so this call has to
        // come before them.
        skeleton->evaluateFrame(f);
        const auto expected = file.globalPositions(static_cast<size_t>(f));
        for (size_t j = 0; j < expected.size(); ++j) {
            const KVO::MATH::CVector3 got = skeleton->joints[j].global.GetTranslation();
            const double e[3] = {expected[j][0], expected[j][1], expected[j][2]};
            const double d[3] = {got.GetX() - e[0], got.GetY() - e[1], got.GetZ() - e[2]};
            // The allowed error grows with the distance from the origin, because single-precision
            // input carries a relative error: a joint 50 units out may be off by 0.005. The floor
            // of 1 keeps the limit at 0.0001 for joints near the origin, where a purely relative
            // limit would shrink to nothing.
            const double size = std::max(1.0, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
            EXPECT_LE(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-4 * size)
                << file.joints[j].name << " at (" << e[0] << ", " << e[1] << ", " << e[2] << ")";
        }
    }
}

}  // namespace

// The three recordings use three different rotation orders, so a reader that assumed one fixed
// order would fail on at least two of them.
TEST(BvhReader, GlobalPositionsOfRealRecordingsMatchForwardKinematics) {
    {
        SCOPED_TRACE("01_01.bvh (CMU, ZYX)");
        expectGlobalsMatchFile(cmuWalk());
    }
    {
        SCOPED_TRACE("Boxing_Toes.bvh (ZXY)");
        expectGlobalsMatchFile(boxingToes());
    }
    {
        SCOPED_TRACE("sinusoidal_xyz_noendsite.bvh (XYZ, a leaf without End Site)");
        expectGlobalsMatchFile(sinusoidal());
    }
}

TEST(BvhReader, RealRecordingsHaveTheirDeclaredShape) {
    // Joint count, root name and frame count are written out as constants here, so this part does
    // not depend on the parser in FkFile.
    auto walk = loadBvhMotion(KVO::CString::FromUtf8(cmuWalk()));
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->count, 31);
    EXPECT_EQ(walk->joints[0].name, L"Hips");
    EXPECT_EQ(walk->joints[0].parent, -1);
    for (const MocapJoint& j : walk->joints)
        EXPECT_EQ(j.frameCount, 2752) << j.name.GetAsciiString();

    // Boxing_Toes holds one motion line more than its "Frames:" header: the
    // header wins.
    const FkFile boxing(readFile(boxingToes()));
    // Proves the premise first: FkFile collects every non-empty motion line, whatever the header
    // says. Without the surplus line, the frame counts below would not show which of the two the
    // reader follows.
    EXPECT_EQ(boxing.frames.size(), static_cast<size_t>(boxing.declaredFrames) + 1);
    // Runs the steps one by one instead of through loadBvhMotion, because frameCount and frameTime
    // are read from the reader afterwards.
    BvhReader reader;
    MocapSkeleton skeleton;
    ASSERT_TRUE(reader.open(KVO::CString::FromUtf8(boxingToes())));
    ASSERT_TRUE(reader.readHierarchy());
    ASSERT_TRUE(reader.readMotion(skeleton, false)) << reader.error();
    EXPECT_EQ(reader.frameCount, boxing.declaredFrames);
    for (const MocapJoint& j : skeleton.joints)
        EXPECT_EQ(j.frameCount, boxing.declaredFrames);
    // The tolerance admits a frame time held in single precision: the float nearest to 0.01 is off
    // by about 2.2e-10.
    EXPECT_NEAR(reader.frameTime, 0.01, 1e-9);
}

TEST(BvhReader, ChannelOrderAndPositionsFollowTheFile) {
    // Three positions then Z, X, Y: the order is z, x, y (Y turns first);
    // Z, Y, X gives z, y, x.
    const double a = 30 * 0.017453292f, b = -50 * 0.017453292f, c = 70 * 0.017453292f;
    // The same three numbers serve both files but land on different axes. Here 30 turns about Z,
    // -50 about X and 70 about Y; in the second file 30 is Z, -50 is Y and 70 is X.
    auto zxy = oneJoint("6 Xposition Yposition Zposition Zrotation Xrotation Yrotation", "7 8 9 30 -50 70\n");
    auto zyx = oneJoint("3 Zrotation Yrotation Xrotation", "30 -50 70\n");
    auto r1 = readText(zxy);
    ASSERT_TRUE(r1->ok) << r1->error;
    const MocapJoint& j1 = r1->skeleton.joints[0];
    expectVec(j1.frames[0].t, 7, 8, 9);
    Quat q;
    // The angles go in as x, y, z whatever the order string says, hence b, c, a here and c, b, a
    // for the second file.
    Quat::fromEulerOrder(q, "zxy", b, c, a);
    // Three turned unit axes determine a rotation completely. Comparing them instead of the
    // quaternions also accepts q and -q, which describe the same rotation.
    for (const Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
        Vec3 e;
        Quat::rotate(e, q, v);
        expectVec(turn(j1, 0, v), e.x, e.y, e.z, 1e-12);
    }
    auto r2 = readText(zyx);
    ASSERT_TRUE(r2->ok) << r2->error;
    const MocapJoint& j2 = r2->skeleton.joints[0];
    expectVec(j2.frames[0].t, 1, 2, 3);  // no position channels: the OFFSET
    Quat::fromEulerOrder(q, "zyx", c, b, a);
    for (const Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
        Vec3 e;
        Quat::rotate(e, q, v);
        expectVec(turn(j2, 0, v), e.x, e.y, e.z, 1e-12);
    }

    // 90 degrees is the single-precision product with 0.017453292.
    auto r3 = readText(oneJoint("1 Xrotation", "90\n"));
    ASSERT_TRUE(r3->ok) << r3->error;
    const Quat& q3 = r3->skeleton.joints[0].frames[0].q;
    // The cast repeats the rounding to float that the reader is expected to do. The components are
    // near 0.7071, where neighbouring doubles lie about 1.1e-16 apart, so 2e-16 leaves room for a
    // single step. A product kept in double precision would shift them by around 1e-8 and fail.
    const double angle = static_cast<float>(90.0f * 0.017453292f);
    EXPECT_NEAR(q3.x, std::sin(angle / 2), 2e-16);
    EXPECT_NEAR(q3.w, std::cos(angle / 2), 2e-16);
    EXPECT_NEAR(2 * std::atan2(q3.x, q3.w), 1.5707963, 1e-7);
}

TEST(BvhReader, TipOffsetsAverageTheChildrenAndLeavesKeepTheirEndSite) {
    // A has the children B and C, and C's Xrotation is the only channel in the file, so each
    // motion line holds exactly one value.
    const std::string text =
        "HIERARCHY\nROOT A\n{\n OFFSET 0 0 0\n CHANNELS 0\n"
        " JOINT B\n {\n  OFFSET 0 10 0\n  CHANNELS 0\n  End Site\n  {\n   OFFSET 0 0 20\n  }\n }\n"
        " JOINT C\n {\n  OFFSET 0 0 10\n  CHANNELS 1 Xrotation\n  End Site\n  {\n   OFFSET 3 4 0\n  }\n }\n"
        "}\nMOTION\nFrames: 2\nFrame Time: 1\n5\n6\n";
    auto r = readText(text);
    ASSERT_TRUE(r->ok) << r->error;
    const BvhJointTable& t = *r->reader.jointTable;
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.joints[0].numChildren, 2);
    // The mean of the two child offsets: (0, 10, 0) and (0, 0, 10) give (0, 5, 5).
    expectVec(t.joints[0].endSite, 0, 5, 5, 0);
    expectVec(t.joints[1].endSite, 0, 0, 20, 0);
    expectVec(t.joints[2].endSite, 3, 4, 0, 0);
    // The candidates are A's averaged tip with length about 7.07, B's End Site with 20 and C's End
    // Site with 5.
    EXPECT_EQ(r->reader.longestBone, 20.0);
    // C opens after B's block has closed, so its parent is A at index 0 and not B, the joint
    // listed just before it.
    EXPECT_EQ(r->skeleton.joints[2].parent, 0);
}

TEST(BvhReader, FirstFrameOnlyReadsOnePoseAndIgnoresTheRest) {
    auto r = readText(oneJoint("3 Xposition Yposition Zposition", "1 2 3\n4 5\ngarbage\n", 3), true);
    ASSERT_TRUE(r->ok) << r->error;
    EXPECT_EQ(r->skeleton.joints[0].frameCount, 1);
    expectVec(r->skeleton.joints[0].frames[0].t, 1, 2, 3);
    // The same text is refused when read in full, which shows that the first call succeeded by
    // stopping early and not by tolerating the bad lines.
    EXPECT_FALSE(readText(oneJoint("3 Xposition Yposition Zposition", "1 2 3\n4 5\ngarbage\n", 3))->ok);
}

// Variants that real writers produce and the format admits: each must read
// and give the same poses as the plain LF version of the same recording.
TEST(BvhReader, ReadsTheVariantsRealToolsWrite) {
    // Each motion line carries 15 values: 6 for the root, 6 for the thigh and 3 for the leaf. The
    // joints use different rotation orders, and the names contain a colon, a point and an
    // underscore that must survive.
    const std::string plain =
        "HIERARCHY\nROOT mixamorig:Hips\n{\n OFFSET 0 0 0\n CHANNELS 6 Xposition Yposition Zposition "
        "Zrotation Xrotation Yrotation\n JOINT Bip01.L_Thigh\n {\n  OFFSET 1 -2 0.5\n"
        "  CHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation Zrotation\n  JOINT Leaf\n  {\n"
        "   OFFSET 0 -3 0\n   CHANNELS 3 Yrotation Zrotation Xrotation\n  }\n }\n}\nMOTION\nFrames: 2\n"
        "Frame Time: 0.0083333\n0 90 0 10 20 30 1 -2 0.5 -5 0 5 15 25 35\n"
        "0.5 90 -0.25 11 21 31 1 -2 0.5 -6 1 6 16 26 36\n";
    auto base = readText(plain);
    ASSERT_TRUE(base->ok) << base->error;
    ASSERT_EQ(base->skeleton.count, 3);
    EXPECT_EQ(base->skeleton.joints[0].name, L"mixamorig:Hips");
    EXPECT_EQ(base->skeleton.joints[1].name, L"Bip01.L_Thigh");
    // The channel values equal the joint's OFFSET here, so a reader that added the two would give
    // 2, -4, 1.
    expectVec(base->skeleton.joints[1].frames[1].t, 1, -2, 0.5);  // position channels replace the OFFSET
    expectVec(base->skeleton.joints[2].frames[1].t, 0, -3, 0);
    EXPECT_NEAR(base->reader.frameTime, 0.0083333, 1e-9);
    EXPECT_EQ(base->reader.jointTable->joints[2].endSite.y, 0.0);  // a leaf without End Site

    auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text. For the change from LF to CRLF the
        // replacement contains the text searched for, so searching from the same place again would
        // never end.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    std::string mixed = plain;
    // Every second line end, beginning with the first, becomes CRLF. After a replacement the LF
    // sits at at + 1, and at + 2 steps over it. Where nothing was replaced, at + 2 passes over one
    // ordinary character, which is harmless because plain has no empty lines.
    for (size_t at = mixed.find('\n'), k = 0; at != std::string::npos; at = mixed.find('\n', at + 2), ++k)
        if (k % 2 == 0)
            mixed.replace(at, 1, "\r\n");
    // The tabs variant puts the blank back inside "Frame Time", since that blank is part of the
    // keyword and not a separator. The blank-line variant matches only the start of the second
    // motion line, because the other 0.5 values do not follow a line end.
    const std::pair<const char*, std::string> variants[] = {
        {"CRLF", replaceAll(plain, "\n", "\r\n")},
        {"mixed CRLF and LF", mixed},
        {"tabs", replaceAll(replaceAll(plain, " ", "\t"), "Frame\tTime", "Frame Time")},
        {"no line end at the end", plain.substr(0, plain.size() - 1)},
        {"blank lines and trailing blanks", replaceAll(plain, "\n0.5", " \t\n\n0.5") + "\n\n"},
        {"zeros written -0 and numbers without leading digit",
         replaceAll(replaceAll(plain, " 0 ", " -0 "), "0.5", ".5")},
        {"signs, exponents and trailing points", replaceAll(replaceAll(plain, " 90 ", " +9e1 "), " 10 ", " 10. ")},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.first);
        auto r = readText(v.second);
        ASSERT_TRUE(r->ok) << r->error;
        ASSERT_EQ(r->skeleton.count, 3);
        for (int32_t j = 0; j < 3; ++j)
            for (int f = 0; f < 2; ++f) {
                const QuatPose& a = r->skeleton.joints[static_cast<size_t>(j)].frames[static_cast<size_t>(f)];
                const QuatPose& b = base->skeleton.joints[static_cast<size_t>(j)].frames[static_cast<size_t>(f)];
                // Equality is exact because each variant spells the same numbers. The variant with
                // -0 passes too, as -0.0 and 0.0 compare equal.
                EXPECT_EQ(a.t.x, b.t.x);
                EXPECT_EQ(a.t.y, b.t.y);
                EXPECT_EQ(a.t.z, b.t.z);
                EXPECT_EQ(a.q.x, b.q.x);
                EXPECT_EQ(a.q.y, b.q.y);
                EXPECT_EQ(a.q.z, b.q.z);
                EXPECT_EQ(a.q.w, b.q.w);
            }
    }
}

// Every value must come out exactly as strtof reads it (in the C locale):
// short and long mantissas, exponents, and decimals that fall on or next to
// the halfway point between two floats.
TEST(BvhReader, ValuesAreCorrectlyRoundedToSinglePrecision) {
    // Some entries sit at ties. 16777217 lies midway between the floats 16777216 and 16777218 and
    // goes to the even one, 16777216; 16777219 goes up to 16777220 by the same rule. 33554434.9999
    // is just above the midpoint 33554434 and gives 33554436. The last entry is just below the
    // midpoint after 1 and gives 1.
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        ".5",
                                        "5.",
                                        "-.0083333",
                                        "+1.25",
                                        "123456789012345678901234",
                                        "0.000000000000000000000000000000000000011754943",
                                        "3.4028234e38",
                                        "1e-30",
                                        "16777217",
                                        "16777219",
                                        "33554434.9999",
                                        "0.1",
                                        "179.842245",
                                        "-27.6514",
                                        "9.62",
                                        "1.00000005960464477539062"};
    // The fixed seed makes a failure repeat on the next run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        // A float's exact halfway points and their neighbours, written with
        // 17 significant digits, and random short decimals.
        const uint32_t bits = static_cast<uint32_t>(random() % 0x7F000000u);
        // The remainder keeps the bit pattern below that of 2^127, so f is zero or positive and
        // finite, denormals included, and never an infinity or NaN.
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // The midpoint of two neighbouring floats needs one more bit than a float has, so a double
        // holds it exactly. For f above 1e30 nextafter steps down instead of up, which still gives
        // a direct neighbour.
        const double half = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", half);
        numbers.push_back(text);
        // Nine digits cannot spell this double exactly, so the text lands close to the midpoint,
        // on either side of it.
        std::snprintf(text, sizeof text, "%.9g", std::nextafter(half, 0.0));
        numbers.push_back(text);
        // Writes values between about -1003 and 1003 with 0 to 7 decimals.
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(random() % 8),
                      (static_cast<double>(random() % 2000000) - 1000000) / 997.0);
        numbers.push_back(text);
    }
    std::string frames;
    for (const std::string& n : numbers)
        frames += n + "\n";
    // One value per line makes frame i hold numbers[i]: 18 fixed entries and 3 for each of the
    // 3000 rounds, 9018 frames in all.
    auto r = readText(oneJoint("1 Xposition", frames, static_cast<int>(numbers.size())));
    ASSERT_TRUE(r->ok) << r->error;
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(r->skeleton.joints[0].frames[i].t.x, static_cast<double>(std::strtof(numbers[i].c_str(), nullptr)))
            << numbers[i];
}

// Malformed files: each is refused with a reason, never read past its end.
TEST(BvhReader, RefusesMalformedFiles) {
    const std::string good = oneJoint("3 Xposition Yposition Zposition", "1 2 3\n4 5 6\n", 2);
    // Each case below is a small change to this text, so its refusal counts only if the unchanged
    // text is accepted.
    ASSERT_TRUE(readText(good)->ok);
    // Changes the first occurrence only. If from does not occur, std::string::replace throws on
    // the npos position, so a misspelt pattern cannot pass as an unchanged file.
    auto replace = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Nests 201 joints, j0 to j200, one above the limit. None has channels, so the empty line
    // after the frame time is the single frame.
    std::string manyJoints = "HIERARCHY\nROOT j0\n{\n";
    for (int i = 1; i <= 200; ++i)
        manyJoints += "JOINT j" + std::to_string(i) + "\n{\n";
    for (int i = 0; i <= 200; ++i)
        manyJoints += "}\n";
    manyJoints += "MOTION\nFrames: 1\nFrame Time: 1\n\n";
    std::string justEnoughJoints = "HIERARCHY\nROOT j0\n{\n";
    for (int i = 1; i < 200; ++i)
        justEnoughJoints += "JOINT j" + std::to_string(i) + "\n{\n";
    for (int i = 0; i < 200; ++i)
        justEnoughJoints += "}\n";
    justEnoughJoints += "MOTION\nFrames: 1\nFrame Time: 1\n\n";
    // Exactly 200 joints of the same shape are accepted. This shows that the extra joint causes
    // the refusal, not the missing OFFSET and CHANNELS lines.
    ASSERT_TRUE(readText(justEnoughJoints)->ok) << readText(justEnoughJoints)->error;

    struct Case {
        const char* what;
        std::string text;
        const char* reason;  // part of the reported reason
    };
    // Several cases keep one total right so that a single check has to catch them. Nine values on
    // one line are enough for 3 frames of 3 but are not 3 lines. "1 2" followed by "3 4 5 6" still
    // makes six values on two lines. 200 joints, 6 channels and 999 characters are the limits,
    // each exceeded by one; 1e39 exceeds the largest float, about 3.4e38.
    const Case cases[] = {
        {"empty file", "", "ends"},
        {"another first word", "HIERARCHIES\n" + good.substr(10), "HIERARCHY"},
        {"no ROOT", replace("ROOT", "JOINT"), "ROOT"},
        {"more than 200 joints", manyJoints, "more than 200 joints"},
        {"CHANNELS above 6", replace("CHANNELS 3", "CHANNELS 7"), "7 channels"},
        {"CHANNELS below 0", replace("CHANNELS 3", "CHANNELS -1"), "-1 channels"},
        {"CHANNELS count too large for an integer", replace("CHANNELS 3", "CHANNELS 99999999999"), "too large"},
        {"a channel name in another case", replace("Xposition", "xposition"), "unknown channel"},
        {"a word longer than 999 characters", replace("Hips", std::string(1000, 'H')), "longer than 999"},
        {"a missing closing brace", replace("}\nMOTION", "MOTION"), "MOTION"},
        {"a word glued to a closing brace", replace(" }\n}", " }\n}x"), "unexpected"},
        {"End Site without its OFFSET", replace(" OFFSET 0 4 0", ""), "OFFSET"},
        {"ends inside the hierarchy", good.substr(0, good.find("End Site")), "ends inside joint"},
        {"no MOTION", replace("MOTION", "MOTIONS"), "MOTION"},
        {"Frames: 0", replace("Frames: 2", "Frames: 0"), "at least one frame"},
        {"Frames: negative", replace("Frames: 2", "Frames: -4"), "at least one frame"},
        {"Frames: larger than the file's values", replace("Frames: 2", "Frames: 2000000000"), "fewer values"},
        {"Frames: larger than the file's lines",
         replace("Frames: 2\nFrame Time: 0.04\n1 2 3\n4 5 6\n", "Frames: 3\nFrame Time: 0.04\n1 2 3 4 5 6 7 8 9\n"),
         "fewer lines"},
        {"Frames: one more than the lines hold", replace("Frames: 2", "Frames: 3"), "fewer"},
        {"a motion line with too few values", replace("\n1 2 3\n", "\n1 2\n"), "fewer than 3 values"},
        {"a short line followed by a long one", replace("\n1 2 3\n4 5 6", "\n1 2\n3 4 5 6"), "fewer than 3 values"},
        {"a motion line with too many values", replace("\n1 2 3\n", "\n1 2 3 4\n"), "more than 3 values"},
        {"a value that is not a number", replace("4 5 6", "4 x 6"), "not a number"},
        {"a value glued to text", replace("4 5 6", "4 5x 6"), "not a number"},
        {"nan", replace("4 5 6", "4 nan 6"), "not a number"},
        {"infinity", replace("4 5 6", "4 inf 6"), "not a number"},
        {"a value beyond single precision", replace("4 5 6", "4 1e39 6"), "not a number"},
        {"text after the frame time", replace("0.04\n", "0.04 1 2 3\n"), "Frame Time"},
        {"Frame Time missing", replace("Frame Time: 0.04", ""), "Frame Time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = readText(c.text);
        EXPECT_FALSE(r->ok);
        // A refusal for another reason counts as a failure, since the intended check would then
        // not have been reached.
        EXPECT_NE(r->error.find(c.reason), std::string::npos) << r->error;
        // rfind with position 0 can match only at the very start, so this demands that the message
        // begins with "line ". It holds for the empty file too.
        EXPECT_EQ(r->error.rfind("line ", 0), 0u) << r->error;
    }
}

// Copies of 01_01.bvh cut at every line of the hierarchy, after each line of
// the motion header, and between the values of the first and the last
// motion line: every one is refused.
TEST(BvhReader, RefusesTruncatedCopiesOfARealRecording) {
    const std::string text = readFile(cmuWalk());
    ASSERT_FALSE(text.empty());
    const size_t motion = text.find("MOTION");
    // The byte after the "Frame Time:" line, where the first motion line starts.
    const size_t firstFrame = text.find('\n', text.find("Frame Time:")) + 1;
    // Searching back from size - 2 passes over the line end that closes the file and finds the one
    // before the last line.
    const size_t lastFrame = text.rfind('\n', text.size() - 2) + 1;
    std::vector<size_t> cuts;
    // The first cut, at 0, leaves an empty text. The later ones fall on a line end and drop it, so
    // the last line kept is complete but unterminated.
    for (size_t at = 0; at != std::string::npos && at <= firstFrame; at = text.find('\n', at + 1))
        cuts.push_back(at);      // every line boundary up to the first frame
    cuts.push_back(motion + 3);  // inside a keyword
    // The first cut here keeps the whole header and no value at all; the others end the line after
    // one or more values.
    for (size_t at = firstFrame; at < text.find('\n', firstFrame); at = text.find(' ', at + 1))
        cuts.push_back(at);  // between values of the first motion line
    // Samples at most 12 blanks, each at least 61 bytes after the one before, instead of cutting
    // at every value of a long line.
    for (size_t at = text.find(' ', lastFrame), k = 0; at != std::string::npos && k < 12;
         at = text.find(' ', at + 1 + 60), ++k)
        cuts.push_back(at);     // between values of the last motion line
    cuts.push_back(lastFrame);  // the last line missing
    for (const size_t cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        BvhReader reader;
        MocapSkeleton skeleton;
        // openText has to accept every cut, even the empty one, so the refusal below comes from
        // parsing. Either of the two parsing steps may give it.
        ASSERT_TRUE(reader.openText(text.substr(0, cut)));
        EXPECT_FALSE(reader.readHierarchy() && reader.readMotion(skeleton, false));
    }
    // Only the final line end may go.
    auto whole = readText(text.substr(0, text.size() - 1));
    EXPECT_TRUE(whole->ok) << whole->error;
}

TEST(BvhReader, OpenAndReadStepsRefuseTheirPreconditions) {
    BvhReader reader;
    MocapSkeleton skeleton;
    EXPECT_FALSE(reader.readHierarchy());
    EXPECT_FALSE(reader.readMotion(skeleton, false));
    EXPECT_FALSE(reader.open(L"/no/such/file.bvh"));
    // Opening works here because the failed open before it left the reader closed.
    ASSERT_TRUE(reader.open(KVO::CString::FromUtf8(sinusoidal())));
    EXPECT_FALSE(reader.open(KVO::CString::FromUtf8(sinusoidal())));  // one file at a time
    // The refused second open must not disturb the file already open; likewise the refused second
    // readHierarchy leaves a table that readMotion can still use.
    ASSERT_TRUE(reader.readHierarchy());
    EXPECT_FALSE(reader.readHierarchy());  // the table exists already
    ASSERT_TRUE(reader.readMotion(skeleton, false));
    reader.close();
    // close drops the joint table along with the file, so the reader can start over with the open
    // that follows.
    EXPECT_FALSE(reader.jointTable);
    EXPECT_TRUE(reader.open(KVO::CString::FromUtf8(sinusoidal())));  // open again after close

    std::string why;
    // The reason pointer is optional: other tests call loadBvhMotion without it.
    EXPECT_FALSE(loadBvhMotion(L"/no/such/file.bvh", &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos);
    const std::string broken = writeTemp("broken.bvh", "HIERARCHY\nROOT A\n{\n");
    EXPECT_FALSE(loadBvhMotion(KVO::CString::FromUtf8(broken), &why));
    EXPECT_NE(why.find("ends inside joint \"A\""), std::string::npos) << why;
}
