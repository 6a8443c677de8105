#include "mocap/bvh_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kvo/files.h"
#include "model/mocap_skeleton.h"

namespace {

// Degrees to radians for rotation channels, applied in single precision.
constexpr float kFloatDegreesToRadians = 0.017453292f;

const char* const kChannelNames[6] = {"Xrotation", "Yrotation", "Zrotation", "Xposition", "Yposition", "Zposition"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exact powers of ten in double precision (10^22 is the largest).
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Exact powers of ten in single precision (10^10 is the largest).
constexpr float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A decimal number at p (optional sign, digits with an optional point, at
// least one digit, optional exponent), never reading at or past end. Returns
// the position after the number, null when there is none; value holds the
// number correctly rounded to single precision, as strtof gives it. No
// locale is consulted.
//
// Most recorded values have few digits: when the decimal mantissa m and the
// power 10^k are exact floats (m below 2^24, k at most 10), one float
// division or product is the correctly rounded value. Otherwise, when they
// are exact doubles (m of at most 19 digits below 2^53, k at most 22), one
// double operation is the correctly rounded double of the text. Rounding that double
// to float is exact unless the double falls exactly on a halfway point
// between two floats, where the text might lie to either side of it: those,
// long mantissas and large exponents go through std::from_chars.
inline const char* parseFloatAnyForm(const char* p, const char* end, float& value) {
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    uint64_t mantissa = 0;
    const char* const integerStart = p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10u) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    int64_t digits = p - integerStart;
    int64_t exponent = 0;
    if (p < end && *p == '.') {
        ++p;
        const char* const fractionStart = p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10u) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        digits += p - fractionStart;
        exponent = -(p - fractionStart);
    }
    if (digits == 0)
        return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        const bool negativeExponent = e < end && *e == '-';
        if (e < end && (*e == '-' || *e == '+'))
            ++e;
        if (e < end && static_cast<unsigned>(*e - '0') < 10u) {
            int64_t written = 0;
            for (; e < end && static_cast<unsigned>(*e - '0') < 10u; ++e)
                if (written < 100000)
                    written = written * 10 + (*e - '0');
            exponent += negativeExponent ? -written : written;
            p = e;
        }
    }
    // Beyond 19 digits the mantissa may have wrapped: only from_chars then.
    if (digits <= 19) {
        if (mantissa == 0) {
            value = negative ? -0.0f : 0.0f;
            return p;
        }
        if (mantissa <= (uint64_t(1) << 24) && exponent >= -10 && exponent <= 10) {
            // Both exact floats: one single-precision operation rounds
            // correctly by itself.
            const float m = static_cast<float>(mantissa);
            const float f = exponent < 0 ? m / kPow10f[-exponent] : m * kPow10f[exponent];
            value = negative ? -f : f;
            return p;
        }
        if (mantissa <= (uint64_t(1) << 53) && exponent >= -22 && exponent <= 22) {
            const double m = static_cast<double>(mantissa);
            const double d = exponent < 0 ? m / kPow10[-exponent] : m * kPow10[exponent];
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            // The 29 low bits a float drops: exactly one half is a tie.
            if ((bits & ((uint64_t(1) << 29) - 1)) != (uint64_t(1) << 28)) {
                const float f = static_cast<float>(d);
                if (!std::isfinite(f))
                    return nullptr;
                value = negative ? -f : f;
                return p;
            }
        }
    }
    float f = 0.0f;
    const char* const from = *start == '+' ? start + 1 : start;
    const std::from_chars_result r = std::from_chars(from, p, f, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != p || !std::isfinite(f))
        return nullptr;
    value = f;
    return p;
}

// Eight text bytes as one little-endian word (the first byte lowest).
inline uint64_t loadEight(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// How many of the eight bytes of w, from the first on, are decimal digits.
// Per byte, without carries between bytes: t = byte ^ '0' is a digit value
// exactly when it is below 10.
inline int digitRun(uint64_t w) {
    const uint64_t t = w ^ 0x3030303030303030u;
    const uint64_t nonDigit = (((t & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u) | t) & 0x8080808080808080u;
    return nonDigit ? __builtin_ctzll(nonDigit) >> 3 : 8;
}

// The value of the first n (1 to 8) digits of w, in a few products: the
// digits move to the top bytes (zeros below are leading zeros), then pairs,
// quads and the halves combine.
inline uint64_t digitsValue(uint64_t w, int n) {
    uint64_t v = (w ^ 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFu) * 0x000F424000000064u) +
            (((v >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
           32;
}

// The doubles nearest 10^-k.
constexpr double kNegativePow10[8] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};

constexpr uint64_t kPow10Int[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// parseFloatAnyForm for the form recordings are written in, sign, 1 to 7
// integer digits, optionally a point and 0 to 7 digits, no exponent, read
// eight bytes at a time without a branch per digit; anything else, and the
// last bytes of the text, go to the general reading.
__attribute__((always_inline)) inline const char* parseFloat(const char* p, const char* end, float& value) {
    if (end - p >= 18) {
        const char* q = p;
        const bool negative = *q == '-';
        q += (*q == '-' || *q == '+');
        const uint64_t w = loadEight(q);
        const int integerDigits = digitRun(w);
        if (integerDigits > 0 && integerDigits < 8) {
            uint64_t mantissa = digitsValue(w, integerDigits);
            q += integerDigits;
            int fractionDigits = 0;
            bool plain = true;
            if (*q == '.') {
                const uint64_t f = loadEight(q + 1);
                fractionDigits = digitRun(f);
                if (fractionDigits < 8) {
                    if (fractionDigits > 0)
                        mantissa = mantissa * kPow10Int[fractionDigits] + digitsValue(f, fractionDigits);
                    q += 1 + fractionDigits;
                } else {
                    plain = false;
                }
            }
            if (plain && *q != 'e' && *q != 'E') {
                // At most 14 digits: the mantissa is an exact double.
                if (mantissa == 0) {
                    value = negative ? -0.0f : 0.0f;
                    return q;
                }
                // m times the double nearest 10^-k is within two double ulps
                // of m / 10^k, so its float is the correctly rounded one
                // unless it lies that close to a halfway point between two
                // floats; those go to the exact reading.
                const double d = static_cast<double>(mantissa) * kNegativePow10[fractionDigits];
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                const uint64_t dropped = bits & ((uint64_t(1) << 29) - 1);
                if (dropped + 4 - (uint64_t(1) << 28) > 8) {
                    const float v = static_cast<float>(d);
                    value = negative ? -v : v;
                    return q;
                }
            }
        }
    }
    return parseFloatAnyForm(p, end, value);
}

// How often c occurs in [p, end).
int64_t countBytes(const char* p, const char* end, char c) {
    int64_t n = 0;
    while (p < end) {
        const void* at = std::memchr(p, c, static_cast<size_t>(end - p));
        if (!at)
            break;
        ++n;
        p = static_cast<const char*>(at) + 1;
    }
    return n;
}

// What one joint's channels do to its pose, worked out once before the frames.
struct JointPlan {
    int32_t numChannels = 0;
    int32_t channels[6] = {0, 0, 0, 0, 0, 0};
    char order[4] = {'x', 'y', 'z', '\0'};
    Vec3 offset;
};

std::string describe(const KVO::CString& name) { return "\"" + name.GetAsciiString() + "\""; }

// One plan per joint of the table; returns the values each frame holds.
int64_t planJoints(const BvhJointTable& table, std::vector<JointPlan>& plans) {
    plans.assign(static_cast<size_t>(table.count), JointPlan());
    int64_t valuesPerFrame = 0;
    for (int32_t j = 0; j < table.count; ++j) {
        const BvhJoint& joint = table.joints[j];
        JointPlan& plan = plans[static_cast<size_t>(j)];
        plan.numChannels = joint.numChannels;
        plan.offset = joint.offset;
        for (int32_t i = 0; i < joint.numChannels; ++i) {
            const int32_t code = joint.channels[i];
            plan.channels[i] = code;
            if (code <= kBvhZrotation)
                plan.order[i < 3 ? i : i - 3] = static_cast<char>('x' + code);
        }
        valuesPerFrame += joint.numChannels;
    }
    return valuesPerFrame;
}

// The skeleton's joints named and linked as in the table, with n frames each.
void sizeSkeleton(const BvhJointTable& table, MocapSkeleton& skeleton, int32_t n) {
    skeleton.resize(table.count);
    for (int32_t j = 0; j < table.count; ++j) {
        MocapJoint& mj = skeleton.joints[static_cast<size_t>(j)];
        mj.name = table.joints[j].name;
        mj.parent = table.joints[j].parent;
        mj.setFrameCount(n);
    }
}

}  // namespace

BvhReader::BvhReader() = default;

BvhReader::~BvhReader() { close(); }

bool BvhReader::open(const KVO::CString& path) {
    if (m_open)
        return fail("a file is open already");
    std::FILE* file = KVO::Files::Open(path, "rb");
    if (!file)
        return fail("cannot open " + path.GetAsciiString());
    std::string text;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > kMaxFileBytes) {
            std::fclose(file);
            return fail("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
        }
        if (size > 0)
            text.reserve(static_cast<size_t>(size));
        std::rewind(file);
    }
    char chunk[1 << 16];
    bool tooLarge = false;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0)
            break;
        if (static_cast<int64_t>(text.size() + got) > kMaxFileBytes) {
            tooLarge = true;
            break;
        }
        text.append(chunk, got);
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge)
        return fail("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    if (readError)
        return fail("cannot read " + path.GetAsciiString());
    return openText(std::move(text));
}

bool BvhReader::openText(std::string text) {
    if (m_open)
        return fail("a file is open already");
    m_text = std::move(text);
    m_pos = m_text.data();
    m_end = m_text.data() + m_text.size();
    m_open = true;
    m_error.clear();
    return true;
}

void BvhReader::close() {
    jointTable.reset();
    m_text.clear();
    m_text.shrink_to_fit();
    m_pos = m_end = nullptr;
    m_open = false;
}

bool BvhReader::fail(const std::string& why) {
    if (m_open && m_pos) {
        const char* at = m_pos < m_end ? m_pos : m_end;
        size_t line = 1;
        for (const char* c = m_text.data(); c < at; ++c)
            if (*c == '\n')
                ++line;
        m_error = "line " + std::to_string(line) + ": " + why;
    } else {
        m_error = why;
    }
    return false;
}

void BvhReader::skipBlanks() {
    while (m_pos < m_end && isSpace(*m_pos))
        ++m_pos;
}

bool BvhReader::readWord(std::string& word, const char* where) {
    skipBlanks();
    const char* start = m_pos;
    while (m_pos < m_end && !isSpace(*m_pos))
        ++m_pos;
    if (m_pos == start)
        return fail(std::string("the file ends ") + where);
    if (static_cast<size_t>(m_pos - start) > kMaxWordLength)
        return fail("a word longer than " + std::to_string(kMaxWordLength) + " characters " + where);
    word.assign(start, m_pos);
    return true;
}

bool BvhReader::match(const char* pattern) {
    for (const char* c = pattern; *c; ++c) {
        if (*c == ' ') {
            skipBlanks();
        } else if (m_pos < m_end && *m_pos == *c) {
            ++m_pos;
        } else {
            const char* start = pattern;
            while (*start == ' ')
                ++start;
            return fail(std::string("\"") + start + "\" expected");
        }
    }
    return true;
}

bool BvhReader::readFloat(float& value, const char* what) {
    skipBlanks();
    const char* after = parseFloat(m_pos, m_end, value);
    if (!after)
        return fail(std::string("a number expected for ") + what);
    m_pos = after;
    return true;
}

bool BvhReader::readInteger(int64_t& value, const char* what) {
    skipBlanks();
    const char* p = m_pos;
    bool negative = false;
    if (p < m_end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    int64_t v = 0;
    for (; p < m_end && isDigit(*p); ++p) {
        if (v > std::numeric_limits<int32_t>::max())
            return fail(std::string("the number for ") + what + " is too large");
        v = v * 10 + (*p - '0');
    }
    if (p == digits)
        return fail(std::string("a whole number expected for ") + what);
    m_pos = p;
    value = negative ? -v : v;
    return true;
}

bool BvhReader::readHierarchy() {
    if (!m_open)
        return fail("no file is open");
    if (jointTable)
        return fail("the hierarchy has been read already");
    std::string word;
    if (!readWord(word, "before \"HIERARCHY\""))
        return false;
    if (word != "HIERARCHY")
        return fail("the file must begin with \"HIERARCHY\"");
    if (!match(" ROOT"))
        return false;
    jointTable = std::make_unique<BvhJointTable>();
    if (readJoint(-1))
        return true;
    jointTable.reset();
    return false;
}

bool BvhReader::readJoint(int32_t parent) {
    if (!jointTable)
        return fail("no hierarchy is being read");
    if (jointTable->count >= BvhJointTable::kMaxJoints)
        return fail("more than " + std::to_string(BvhJointTable::kMaxJoints) + " joints");
    const int32_t k = jointTable->count;
    jointTable->count = k + 1;
    std::string word;
    if (!readWord(word, "where a joint name is expected"))
        return false;
    BvhJoint& joint = jointTable->joints[k];
    joint.name = KVO::CString::FromUtf8(word);
    joint.parent = parent;
    joint.numChildren = 0;
    if (!match(" {"))
        return false;
    const std::string inJoint = "inside joint " + describe(joint.name);
    for (;;) {
        if (!readWord(word, inJoint.c_str()))
            return false;
        if (word == "OFFSET") {
            float x, y, z;
            if (!readFloat(x, "OFFSET") || !readFloat(y, "OFFSET") || !readFloat(z, "OFFSET"))
                return false;
            joint.offset.set(x, y, z);
        } else if (word == "CHANNELS") {
            int64_t n = 0;
            if (!readInteger(n, "CHANNELS"))
                return false;
            if (n < 0 || n > 6)
                return fail("joint " + describe(joint.name) + " declares " + std::to_string(n) +
                            " channels; a joint has 0 to 6");
            joint.numChannels = static_cast<int32_t>(n);
            for (int32_t i = 0; i < joint.numChannels; ++i) {
                if (!readWord(word, inJoint.c_str()))
                    return false;
                int32_t code = -1;
                for (int32_t c = 0; c < 6; ++c)
                    if (word == kChannelNames[c])
                        code = c;
                if (code < 0)
                    return fail("unknown channel \"" + word + "\" in joint " + describe(joint.name));
                joint.channels[i] = code;
            }
        } else if (word == "JOINT") {
            if (!readJoint(k))
                return false;
            ++joint.numChildren;
        } else if (word == "End") {
            float x, y, z;
            if (!match(" Site { OFFSET") || !readFloat(x, "End Site") || !readFloat(y, "End Site") ||
                !readFloat(z, "End Site") || !match(" }"))
                return false;
            joint.endSite.set(x, y, z);
        } else if (word == "}") {
            return true;
        } else {
            return fail("unexpected \"" + word + "\" " + inJoint);
        }
    }
}

bool BvhReader::readMotionHeader(int64_t& frames) {
    std::string word;
    if (!readWord(word, "where \"MOTION\" is expected"))
        return false;
    if (word != "MOTION")
        return fail("\"MOTION\" expected after the hierarchy");
    float time = 0.0f;
    if (!match(" Frames:") || !readInteger(frames, "Frames:") || !match(" Frame Time:") ||
        !readFloat(time, "Frame Time:"))
        return false;
    if (frames < 1)
        return fail("\"Frames:\" is " + std::to_string(frames) + "; a recording holds at least one frame");
    frameTime = time;
    // The frame-time line ends before the first frame.
    while (m_pos < m_end && !isLineEnd(*m_pos) && isSpace(*m_pos))
        ++m_pos;
    if (m_pos < m_end && !isLineEnd(*m_pos))
        return fail("unexpected text after \"Frame Time:\"");
    return true;
}

// Every frame is a line of its own, after the frame-time line, and each value
// takes a character and a separator: the count is checked against the text
// before anything is sized from it.
bool BvhReader::holdsFrames(int64_t n, int64_t frames, int64_t valuesPerFrame) {
    const int64_t remaining = m_end - m_pos;
    if (n * valuesPerFrame > (remaining + 1) / 2)
        return fail("\"Frames:\" is " + std::to_string(frames) + " but the file holds fewer values");
    if (n > 1) {
        const int64_t lineEnds = countBytes(m_pos, m_end, '\n') + countBytes(m_pos, m_end, '\r');
        if (n > lineEnds)
            return fail("\"Frames:\" is " + std::to_string(frames) + " but the file holds fewer lines");
    }
    return true;
}

bool BvhReader::readMotion(MocapSkeleton& skeleton, bool firstFrameOnly) {
    if (!jointTable)
        return fail("the hierarchy has not been read");
    int64_t frames = 0;
    if (!readMotionHeader(frames))
        return false;
    const int32_t count = jointTable->count;
    std::vector<JointPlan> plans;
    const int64_t valuesPerFrame = planJoints(*jointTable, plans);
    const int64_t n = firstFrameOnly ? 1 : frames;
    if (!holdsFrames(n, frames, valuesPerFrame))
        return false;
    sizeSkeleton(*jointTable, skeleton, static_cast<int32_t>(n));

    // The hot loop keeps its position in a local; m_pos follows it only
    // where a refusal needs the line number.
    const char* const end = m_end;
    const char* p = m_pos;
    auto isBlankInLine = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    for (int64_t f = 0; f < n; ++f) {
        while (p < end && isSpace(*p))
            ++p;  // line ends and blank lines before the frame
        if (p == end && valuesPerFrame > 0) {
            m_pos = p;
            return fail("the file ends after " + std::to_string(f) + " of " + std::to_string(frames) + " frames");
        }
        for (int32_t j = 0; j < count; ++j) {
            const JointPlan& plan = plans[static_cast<size_t>(j)];
            double rotation[3] = {0.0, 0.0, 0.0};
            double position[3] = {plan.offset.x, plan.offset.y, plan.offset.z};
            for (int32_t i = 0; i < plan.numChannels; ++i) {
                while (p < end && isBlankInLine(*p))
                    ++p;
                if (p == end || isLineEnd(*p)) {
                    m_pos = p;
                    return fail("frame " + std::to_string(f + 1) + " holds fewer than " +
                                std::to_string(valuesPerFrame) + " values");
                }
                float v;
                const char* after = parseFloat(p, end, v);
                if (!after || (after < end && !isSpace(*after))) {
                    m_pos = p;
                    return fail("frame " + std::to_string(f + 1) + " holds a value that is not a number");
                }
                p = after;
                const int32_t code = plan.channels[i];
                if (code <= kBvhZrotation)
                    rotation[code] = static_cast<float>(v * kFloatDegreesToRadians);
                else
                    position[code - kBvhXposition] = v;
            }
            QuatPose& pose = skeleton.joints[static_cast<size_t>(j)].frames[static_cast<size_t>(f)];
            pose.t.set(position[0], position[1], position[2]);
            Quat::fromEulerOrder(pose.q, plan.order, rotation[0], rotation[1], rotation[2]);
        }
        while (p < end && isBlankInLine(*p))
            ++p;
        if (p < end && !isLineEnd(*p)) {
            m_pos = p;
            return fail("frame " + std::to_string(f + 1) + " holds more than " + std::to_string(valuesPerFrame) +
                        " values");
        }
    }
    m_pos = p;
    frameCount = static_cast<int32_t>(frames);
    computeTipOffsets(skeleton);
    return true;
}

void BvhReader::computeTipOffsets(const MocapSkeleton& skeleton) {
    longestBone = 0.0;
    if (!jointTable)
        return;
    const int32_t count = jointTable->count;
    for (int32_t j = 0; j < count; ++j) {
        Vec3 sum;
        int32_t children = 0;
        for (int32_t c = j + 1; c < count && c < static_cast<int32_t>(skeleton.joints.size()); ++c) {
            const MocapJoint& child = skeleton.joints[static_cast<size_t>(c)];
            if (child.parent != j || child.frames.empty())
                continue;
            Vec3::add(sum, sum, child.frames[0].t);
            ++children;
        }
        BvhJoint& joint = jointTable->joints[j];
        if (children > 0)
            Vec3::scale(joint.endSite, sum, 1.0f / static_cast<float>(children));
        const double length = Vec3::length(joint.endSite);
        if (length > longestBone)
            longestBone = length;
    }
}

std::unique_ptr<MocapSkeleton> loadBvhMotion(const KVO::CString& path, std::string* why) {
    BvhReader reader;
    auto skeleton = std::make_unique<MocapSkeleton>();
    if (reader.open(path) && reader.readHierarchy() && reader.readMotion(*skeleton, false))
        return skeleton;
    if (why)
        *why = reader.error();
    return nullptr;
}
