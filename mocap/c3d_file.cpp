/*
 * Reads a C3D recording into one array of marker positions, stored frame after frame, and a set of
 * named parameter groups. The processor type is read ahead of the header's numbers because it
 * decides their decoding, and the parameters ahead of the frame count because they can correct it.
 * The frames are then converted in chunks, turned to another up direction if asked, and tracks
 * with missing positions are filled as the frames arrive. An error ends the read, while a warning
 * lets it go on with what the file holds; both leave their text in m_message.
 */
#include "mocap/c3d_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "kvo/application.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

constexpr int64_t kBlockSize = 512;           // bytes per C3D block
constexpr uint8_t kC3DKey = 0x50;             // second byte of every C3D header
constexpr size_t kHeaderBytes = 24;           // header words 1 to 12
constexpr uint16_t kSaturatedFrame = 0xFFFF;  // last frame of a header that cannot number the frames
constexpr double kFullFrameLength2 = 1e-7;    // squared length of a marker present for the leading-frame test
constexpr double kGapLength2 = 1e-6;          // squared length below which a position is a gap
constexpr double kQuarterTurn = 1.5707963;    // the up-direction turn, radians
// Squared lengths taken before and after the turn differ by rounding only;
// a frame whose smallest one is this much above a threshold is above it
// either way.
constexpr double kTurnRounding = 1.0 + 1e-9;
constexpr size_t kChunkBytes = 1 << 20;  // frames are read in chunks of about this size (fewer, larger reads)

CString numberText(uint64_t n) { return CString(std::to_wstring(n)); }

// Squared length, inline: the frame loops test every position.
inline double length2(const CVector3& p) { return p.GetX() * p.GetX() + p.GetY() * p.GetY() + p.GetZ() * p.GetZ(); }

// The up-direction turn as the rows of a 3x3 matrix (row vector times
// matrix), built through the host's vector-by-transformation product.
struct UpTurn {
    // While this is false the matrix stays zero, and readFrames picks the converter that does not
    // multiply by it.
    bool active = false;
    double m[3][3] = {};

    // Directions other than the two tested here leave the turn inactive. Each turn is two quarter
    // turns applied one after the other, t1 first; rotations do not commute, so swapping them
    // would give another orientation.
    explicit UpTurn(int32_t upDirection) {
        CTransformation t1, t2;
        if (upDirection == kC3DUpX) {
            t1.SetRotationFromXYZAnglesValues(0.0, 0.0, kQuarterTurn);
            t2.SetRotationFromXYZAnglesValues(0.0, kQuarterTurn, 0.0);
        } else if (upDirection == kC3DUpZ) {
            t1.SetRotationFromXYZAnglesValues(-kQuarterTurn, 0.0, 0.0);
            t2.SetRotationFromXYZAnglesValues(0.0, -kQuarterTurn, 0.0);
        } else {
            return;
        }
        active = true;
        // The image of a unit axis under both rotations is one row of the matrix. convertFrame can
        // then turn a position with nine multiplications instead of two host calls for each
        // marker.
        for (int row = 0; row < 3; ++row) {
            CVector3 axis(row == 0, row == 1, row == 2);
            axis.MulByTransformationInPlace(t1);
            axis.MulByTransformationInPlace(t2);
            m[row][0] = axis.GetX();
            m[row][1] = axis.GetY();
            m[row][2] = axis.GetZ();
        }
    }
};

// Converts one frame record's markers into out (constructing them there);
// returns the smallest squared length among them as read (before the turn,
// which keeps lengths up to rounding), which alone tells whether the frame
// is full and whether it can open or close a gap.
template <int32_t Proc, bool Float, bool Turn>
double convertFrame(const uint8_t* __restrict record, int32_t numPoints, float scale, const UpTurn& turn,
                    CVector3* __restrict out) {
    // Local copies, so that the stores below cannot make them reload.
    const double m00 = turn.m[0][0], m01 = turn.m[0][1], m02 = turn.m[0][2];
    const double m10 = turn.m[1][0], m11 = turn.m[1][1], m12 = turn.m[1][2];
    const double m20 = turn.m[2][0], m21 = turn.m[2][1], m22 = turn.m[2][2];
    // Infinity lets the first marker's length replace it, so no special case is needed for the
    // start of the loop.
    double smallest = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < numPoints; ++i) {
        double x, y, z;
        if (Float) {
            // A marker takes four values and the first three are its position, so the stride steps
            // over the fourth. With floats that is 16 bytes, which puts marker 2 at byte 32. Float
            // coordinates are used as stored, without the scale.
            const uint8_t* p = record + 16 * static_cast<size_t>(i);
            x = decodeC3DFloat(p, Proc);
            y = decodeC3DFloat(p + 4, Proc);
            z = decodeC3DFloat(p + 8, Proc);
        } else {
            const uint8_t* p = record + 8 * static_cast<size_t>(i);
            // The word is taken as signed before it is scaled: 0xFFFE becomes -2, and with a scale
            // of 0.5 the coordinate is -1. Going straight from the unsigned word would give 32767
            // instead.
            x = static_cast<float>(static_cast<int16_t>(decodeC3DWord(p, Proc))) * scale;
            y = static_cast<float>(static_cast<int16_t>(decodeC3DWord(p + 2, Proc))) * scale;
            z = static_cast<float>(static_cast<int16_t>(decodeC3DWord(p + 4, Proc))) * scale;
        }
        const double squared = x * x + y * y + z * z;
        smallest = squared < smallest ? squared : smallest;
        if (Turn)
            new (out + i)
                CVector3(x * m00 + y * m10 + z * m20, x * m01 + y * m11 + z * m21, x * m02 + y * m12 + z * m22);
        else
            new (out + i) CVector3(x, y, z);
    }
    return smallest;
}

using FrameConverter = double (*)(const uint8_t*, int32_t, float, const UpTurn&, CVector3*);

// The format is settled here once per file, so the loop over the markers holds no test of
// processor, number type or turn. Intel is the fallback, matching read, which replaces an unknown
// processor type by Intel.
template <bool Turn>
FrameConverter frameConverter(int32_t procType, bool isFloat) {
    if (procType == kC3DProcMips)
        return isFloat ? convertFrame<kC3DProcMips, true, Turn> : convertFrame<kC3DProcMips, false, Turn>;
    if (procType == kC3DProcDec)
        return isFloat ? convertFrame<kC3DProcDec, true, Turn> : convertFrame<kC3DProcDec, false, Turn>;
    return isFloat ? convertFrame<kC3DProcIntel, true, Turn> : convertFrame<kC3DProcIntel, false, Turn>;
}

// Fills the gaps of every marker's track while the frames arrive one by one:
// frame 0 (base) is the first anchor and never tested; a gap opens at the
// first position below kGapLength2 and closes at the next one above it.
class GapFiller {
public:
    // m_gapStart holds one entry per marker: the frame at which its open gap began, or -1 when no
    // gap is open.
    GapFiller(int32_t numPoints) : m_numPoints(numPoints), m_gapStart(static_cast<size_t>(numPoints), -1) {}

    // Must come before step and finish, which address frames through m_base. All frame numbers
    // given to them count from this frame, not from the start of the recording.
    void start(CVector3* base) {
        m_base = base;
        std::fill(m_gapStart.begin(), m_gapStart.end(), -1);
        m_openGaps = 0;
    }

    // True while some marker's gap is open.
    bool anyOpen() const { return m_openGaps > 0; }

    // Frame f (f >= 1 from the base) has just been stored.
    void step(int32_t f) {
        // Frames must come in rising order. One may be left out only if no gap is open and all its
        // markers are present, since step would then change nothing.
        const CVector3* frame = at(f, 0);
        for (int32_t i = 0; i < m_numPoints; ++i) {
            const double squared = length2(frame[i]);
            int32_t& s = m_gapStart[static_cast<size_t>(i)];
            if (s < 0) {
                // The comparisons here and below are both strict, so a squared length exactly at
                // the threshold neither opens a gap nor closes one.
                if (squared < kGapLength2) {
                    s = f;
                    ++m_openGaps;
                }
            } else if (squared > kGapLength2) {
                close(i, s, f);
                s = -1;
                --m_openGaps;
            }
        }
    }

    // numFrames frames from the base are stored: gaps still open hold the
    // position before them.
    void finish(int32_t numFrames) {
        // Runs after the last step. As step starts at frame 1, s is at least 1 and frame s - 1
        // exists. With 10 frames and a gap open since frame 7, frames 7 to 9 take the position of
        // frame 6.
        for (int32_t i = 0; i < m_numPoints; ++i) {
            const int32_t s = m_gapStart[static_cast<size_t>(i)];
            if (s < 0)
                continue;
            const CVector3 held = *at(s - 1, i);
            for (int32_t k = s; k < numFrames; ++k)
                *at(k, i) = held;
        }
    }

private:
    // Frames lie one after another with all markers of a frame together, so one marker's track is
    // walked in strides of m_numPoints.
    CVector3* at(int32_t frame, int32_t marker) const {
        return m_base + static_cast<size_t>(frame) * static_cast<size_t>(m_numPoints) + static_cast<size_t>(marker);
    }

    void close(int32_t i, int32_t s, int32_t f) {
        const CVector3 after = *at(f, i);
        // A gap that opens at frame 1 has only the untested frame 0 before it, which may itself
        // lack the marker. The gap therefore takes the position after it instead of a blend, and
        // frame 0 is left as it is.
        if (s == 1) {
            for (int32_t k = 1; k < f; ++k)
                *at(k, i) = after;
            return;
        }
        const CVector3 before = *at(s - 1, i);
        // The span counts the steps from the last good frame to the next good one, so neither end
        // is repeated inside the gap. For a gap at frames 3 and 4 closed by frame 5, the span is 3
        // and t runs 1/3, 2/3; an x going from 0 to 9 is filled with 3 and 6.
        const double span = static_cast<double>(f - s + 1);
        for (int32_t k = s; k < f; ++k) {
            const double t = static_cast<double>(k - s + 1) / span;
            at(k, i)->Set((1.0 - t) * before.GetX() + t * after.GetX(), (1.0 - t) * before.GetY() + t * after.GetY(),
                          (1.0 - t) * before.GetZ() + t * after.GetZ());
        }
    }

    int32_t m_numPoints;
    std::vector<int32_t> m_gapStart;
    // Equals the number of entries in m_gapStart that are not -1, so anyOpen need not search them
    // for each frame.
    int32_t m_openGaps = 0;
    // Points into the array being filled and does not own it.
    CVector3* m_base = nullptr;
};

bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// getPoint returns a reference, so a request out of range needs an object that outlives the call.
const CVector3 kZeroVector;

}  // namespace

// Returns raw storage: the vectors are not constructed, and whoever fills the array must construct
// them in place, as convertFrame and uninitialized_copy do. A count of zero still gets room for
// one vector.
C3DPointArray allocatePoints(size_t count) {
    return C3DPointArray(static_cast<CVector3*>(::operator new(std::max<size_t>(count, 1) * sizeof(CVector3))));
}

void logC3DValue(const CString& label, const CValue& value) {
    Application().LogMessage(label + L": " + value.GetAsText(), kvInfoMsg);
}

// ---------------------------------------------------------------- C3DParameter

size_t C3DParameter::elementCount() const {
    // Starting from 1 makes a parameter without dimensions a single value. Dimensions 4 and 30
    // give 120, and a zero among them gives 0.
    size_t count = 1;
    for (uint32_t d : dims)
        count *= d;
    return count;
}

// Reads element i from data that readData has already put in the machine's own byte order. Text,
// and an index past the end, return false and leave out untouched. Bytes and words count as
// unsigned, so a stored word 0xFFFF gives 65535.
bool C3DParameter::numberAt(size_t i, double& out) const {
    const size_t size = static_cast<size_t>(type < 0 ? -type : type);
    if (type == -1 || size == 0 || i >= data.size() / size)
        return false;
    const uint8_t* p = data.data() + i * size;
    if (type == 1) {
        out = p[0];
    } else if (type == 2) {
        // Copied byte by byte because the byte vector promises no alignment for wider types.
        uint16_t w;
        std::memcpy(&w, p, 2);
        out = w;
    } else {
        float f;
        std::memcpy(&f, p, 4);
        out = f;
    }
    return true;
}

// Needs type and dims set beforehand, and a type other than zero, since the element size is a
// divisor below. When the data does not fit into size, it returns false and data stays empty.
bool C3DParameter::readData(const uint8_t* bytes, size_t size, int32_t procType) {
    data.clear();
    const size_t elementSize = static_cast<size_t>(type < 0 ? -type : type);
    // The product of the dimensions, stopped as soon as it cannot fit.
    size_t count = 1;
    // Dividing instead of multiplying keeps the product from overflowing. With 100 bytes left and
    // dimensions 16 and 16, the second step finds 16 above 100 / 16 = 6 and stops. A zero
    // dimension makes the count 0, which passes as an empty parameter.
    for (uint32_t d : dims) {
        if (d != 0 && count > size / d)
            return false;
        count *= d;
    }
    if (count > size / elementSize)
        return false;
    // For text and single bytes this copy is final. Words and floats are overwritten below with
    // their decoded values, so later readers need not know the processor type.
    data.assign(bytes, bytes + count * elementSize);
    if (type == 2) {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t w = decodeC3DWord(bytes + 2 * i, procType);
            std::memcpy(data.data() + 2 * i, &w, 2);
        }
    } else if (type == 4) {
        for (size_t i = 0; i < count; ++i) {
            const float f = decodeC3DFloat(bytes + 4 * i, procType);
            std::memcpy(data.data() + 4 * i, &f, 4);
        }
    }
    return true;
}

// ---------------------------------------------------------------- C3DGroup

const C3DParameter* C3DGroup::findParameter(const std::string& parameterName) const {
    auto it = parameters.find(parameterName);
    return it == parameters.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- C3DFile

C3DFile::C3DFile(int32_t numPoints, int32_t numFrames, const CVector3* points) {
    // Unusable arguments leave the object without points. Otherwise the positions are copied, and
    // the caller's array is not needed afterwards.
    if (numPoints < 1 || numFrames < 1 || !points)
        return;
    m_numPoints = numPoints;
    m_numFrames = numFrames;
    const size_t count = static_cast<size_t>(numPoints) * static_cast<size_t>(numFrames);
    m_points = allocatePoints(count);
    std::uninitialized_copy(points, points + count, m_points.get());
}

// Returns false so that a caller can log the error and leave in one statement.
bool C3DFile::fail(const CString& text) {
    m_message = text;
    Application().LogMessage(text, kvErrorMsg);
    return false;
}

// Replaces m_message like fail does, so after several reports the last one is what remains there.
void C3DFile::warn(const CString& text) {
    m_message = text;
    Application().LogMessage(text, kvWarningMsg);
}

void C3DFile::addGroup(int32_t number, std::string name, std::string description) {
    // A number used again replaces its group, and the old group is destroyed further down. Its
    // name entry must go first, or m_groupsByName would keep a pointer to freed memory. The entry
    // stays if another group has since taken the same name.
    auto old = m_groupsById.find(number);
    if (old != m_groupsById.end()) {
        auto named = m_groupsByName.find(old->second->name);
        if (named != m_groupsByName.end() && named->second == old->second.get())
            m_groupsByName.erase(named);
    }
    auto group = std::make_unique<C3DGroup>();
    group->name = std::move(name);
    group->description = std::move(description);
    // m_groupsById owns the group and m_groupsByName only refers to it. The plain pointer is taken
    // before the move empties the unique_ptr.
    C3DGroup* raw = group.get();
    m_groupsById[number] = std::move(group);
    m_groupsByName[raw->name] = raw;
}

bool C3DFile::readParameterRecord(const uint8_t* section, size_t size, size_t& pos, int32_t procType,
                                  std::vector<std::pair<int32_t, std::unique_ptr<C3DParameter>>>& pending) {
    auto broken = [this](const wchar_t* what) {
        warn(CString(L"C3D parameter section ") + what + L"; the parameters after it are not read.");
        return false;
    };
    // False tells the caller to stop, not that something failed: the section may simply be used
    // up, as here, or the record just stored may be the last. Only the broken cases log a warning.
    if (pos >= size)
        return false;
    if (size - pos < 2)
        return broken(L"breaks off");
    const int8_t nameLength = static_cast<int8_t>(section[pos]);
    const int8_t id = static_cast<int8_t>(section[pos + 1]);
    if (nameLength == 0 || id == 0)
        return false;
    // A negative name length marks a locked record; the lock is not kept.
    const size_t nameBytes = static_cast<size_t>(nameLength < 0 ? -nameLength : nameLength);
    // From here on, at never passes size, so the differences size - at in the checks below cannot
    // wrap around.
    size_t at = pos + 2;
    if (size - at < nameBytes + 2)
        return broken(L"breaks off");
    std::string name(reinterpret_cast<const char*>(section + at), nameBytes);
    at += nameBytes;
    // The offset counts from its own position, not from the start of the record, so that position
    // is kept for later.
    const size_t offsetField = at;
    const uint16_t offset = decodeC3DWord(section + at, procType);
    at += 2;

    // Reads a description: its length byte, then its text.
    auto readDescription = [&](std::string& out) {
        if (size - at < 1)
            return false;
        const size_t length = section[at++];
        if (size - at < length)
            return false;
        out.assign(reinterpret_cast<const char*>(section + at), length);
        at += length;
        return true;
    };

    // The sign tells the two kinds of record apart. A group stored with id -3 becomes group 3, and
    // its parameters carry the id 3.
    if (id < 0) {
        std::string description;
        if (!readDescription(description))
            return broken(L"breaks off");
        addGroup(-static_cast<int32_t>(id), std::move(name), std::move(description));
    } else {
        auto parameter = std::make_unique<C3DParameter>();
        parameter->name = std::move(name);
        if (size - at < 2)
            return broken(L"breaks off");
        parameter->type = static_cast<int8_t>(section[at]);
        const int8_t numDims = static_cast<int8_t>(section[at + 1]);
        at += 2;
        const int8_t type = parameter->type;
        // Rejecting other types here also protects readData, which divides by the element size.
        if ((type != -1 && type != 1 && type != 2 && type != 4) || numDims < 0)
            return broken(L"holds a parameter of unknown type");
        parameter->numDims = numDims;
        if (size - at < static_cast<size_t>(numDims))
            return broken(L"breaks off");
        // Each dimension is one unsigned byte, so it ranges from 0 to 255.
        parameter->dims.assign(section + at, section + at + numDims);
        at += static_cast<size_t>(numDims);
        if (!parameter->readData(section + at, size - at, procType))
            return broken(L"breaks off inside a parameter's data");
        // readData has sized data to exactly the bytes it used, which is how far the description
        // lies ahead.
        at += parameter->data.size();
        if (!readDescription(parameter->description))
            return broken(L"breaks off");
        pending.emplace_back(id, std::move(parameter));
    }

    // Marks the last record. It is tested after the record has been stored, so that record is
    // kept.
    if (offset == 0)
        return false;
    const size_t next = offsetField + offset;
    // The next record may not begin before the end of what was just read. This also keeps pos
    // moving forward, so the caller's loop must end. Example: a 5-byte name at pos 0 puts the
    // offset field at 7, and an offset of 20 leads to byte 27.
    if (next > size || next < at)
        return broken(L"holds a record that points outside it");
    pos = next;
    return true;
}

void C3DFile::readParameterSection(const uint8_t* section, size_t size, int32_t procType) {
    std::vector<std::pair<int32_t, std::unique_ptr<C3DParameter>>> parameters;
    size_t pos = 0;
    while (readParameterRecord(section, size, pos, procType, parameters)) {}
    // Parameters join their groups once the whole section is read, so a
    // group record may follow its parameters.
    for (auto& [groupId, parameter] : parameters) {
        auto group = m_groupsById.find(groupId);
        if (group == m_groupsById.end()) {
            logC3DValue(L"  parameter has invalid group ID", CValue(groupId));
            continue;
        }
        // A later parameter with the same name in the same group takes the place of the earlier
        // one.
        std::string key = parameter->name;
        group->second->parameters[key] = std::move(parameter);
    }
}

uint32_t C3DFile::frameCountFromParameters(uint32_t capacity) const {
    // Returns a count only if it exceeds capacity, the most frames the header could number, and 0
    // otherwise. The TRIAL fields are tried before POINT FRAMES.
    double start = 0, startHigh = 0, end = 0, endHigh = 0;
    const C3DParameter* first = findParameter("TRIAL", "ACTUAL_START_FIELD");
    const C3DParameter* last = findParameter("TRIAL", "ACTUAL_END_FIELD");
    if (first && last && first->numberAt(0, start) && first->numberAt(1, startHigh) && last->numberAt(0, end) &&
        last->numberAt(1, endHigh)) {
        // Each field is a 32-bit frame number split into two words, low first.
        const double from = start + startHigh * 65536.0;
        // With start words 1 and 0 and end words 4464 and 1, the frames run from 1 to 4464 + 65536
        // = 70000, a count of 70000. Doubles hold such numbers exactly, and the upper bound below
        // keeps the cast to 32 bits valid.
        const double to = end + endHigh * 65536.0;
        if (to >= from && to - from + 1 > capacity && to - from + 1 <= 4294967295.0)
            return static_cast<uint32_t>(to - from + 1);
    }
    double frames = 0;
    const C3DParameter* pointFrames = findParameter("POINT", "FRAMES");
    // A word can hold at most 65535, so for a first frame of 1, whose capacity is 65535, only a
    // count stored as a float can pass, for example 80000.
    if (pointFrames && pointFrames->numberAt(0, frames) && frames > capacity && frames <= 4294967295.0)
        return static_cast<uint32_t>(frames);
    return 0;
}

bool C3DFile::read(BinaryFileReader& reader, int32_t upDirection) {
    m_message = CString();
    m_framesRemoved = 0;
    if (!reader.isOpen())
        return fail(L"C3D file is not open.");
    const int64_t fileSize = reader.size();
    if (fileSize == 0)
        return fail(L"C3D file is empty.");
    if (fileSize < static_cast<int64_t>(kHeaderBytes))
        return fail(L"C3D file ends inside its header.");

    // Word 1: the first block of the parameter section, then the C3D key.
    uint8_t paramBlock = 0, key = 0;
    reader.seek(0);
    reader.readByte(paramBlock).readByte(key);
    if (key != kC3DKey)
        return fail(L"Not a C3D file: its header lacks the C3D key.");
    logC3DValue(L"param block offset", CValue(static_cast<int32_t>(paramBlock)));
    // Blocks are numbered from 1, so block 2 starts at byte 512. The check below asks for the four
    // bytes that open the section, which are read next.
    const int64_t paramOffset = (static_cast<int64_t>(paramBlock) - 1) * kBlockSize;
    if (paramBlock == 0 || paramOffset + 4 > fileSize)
        return fail(L"C3D file ends before its parameter section.");

    // The processor type comes first: it decides how the header is decoded.
    uint8_t reserved1 = 0, reserved2 = 0, numParamBlocks = 0, procType = 0;
    reader.seek(paramOffset);
    reader.readByte(reserved1).readByte(reserved2).readByte(numParamBlocks).readByte(procType);
    m_procType = procType;
    if (m_procType != kC3DProcIntel && m_procType != kC3DProcDec && m_procType != kC3DProcMips) {
        warn(L"C3D processor type " + numberText(procType) + L" is unknown; its numbers are read as Intel.");
        m_procType = kC3DProcIntel;
    }
    reader.setProcessorType(m_procType);

    uint16_t numPoints = 0, numAnalog = 0, firstFrame = 0, lastFrame = 0, interpGap = 0, dataBlock = 0,
             analogPerFrame = 0;
    // The reads follow the header's layout without further seeks, from byte 2 up to byte 24, which
    // is why a file shorter than kHeaderBytes was refused above.
    reader.seek(2);
    reader.readWord(numPoints).readWord(numAnalog);
    reader.readWord(firstFrame).readWord(lastFrame).readWord(interpGap);
    reader.readFloat(m_scaleFactor).readWord(dataBlock).readWord(analogPerFrame).readFloat(m_frameRate);
    m_numPoints = numPoints;
    m_numAnalog = numAnalog;
    m_firstFrame = firstFrame;
    m_lastFrame = lastFrame;
    m_interpGap = interpGap;
    m_analogPerFrame = analogPerFrame;
    logC3DValue(L"numPoints", CValue(m_numPoints));
    logC3DValue(L"numAnalog", CValue(m_numAnalog));
    logC3DValue(L"firstFrame", CValue(m_firstFrame));
    logC3DValue(L"lastFrame", CValue(m_lastFrame));
    logC3DValue(L"interpGap", CValue(m_interpGap));
    logC3DValue(L"analog samples per frame", CValue(m_analogPerFrame));
    logC3DValue(L"procType", CValue(static_cast<int32_t>(procType)));
    logC3DValue(L"converted frame rate", CValue(static_cast<double>(m_frameRate)));
    logC3DValue(L"converted scale factor", CValue(static_cast<double>(m_scaleFactor)));
    logC3DValue(L"numParamBlocks", CValue(static_cast<int32_t>(numParamBlocks)));

    // The parameter section, bounded by the file: its records follow the
    // four bytes just read.
    const int64_t sectionEnd = std::min(paramOffset + std::max<int64_t>(numParamBlocks, 1) * kBlockSize, fileSize);
    // A block count of zero is taken as one block, so less than a full block here can only come
    // from the end of the file.
    if (sectionEnd - paramOffset < kBlockSize)
        warn(L"C3D parameter section is cut short by the end of the file.");
    std::vector<uint8_t> section(static_cast<size_t>(sectionEnd - paramOffset - 4));
    reader.seek(paramOffset + 4);
    reader.readBytes(section.data(), static_cast<int32_t>(section.size()));
    // Keeps only the bytes that were really read, so the parser does not take the zero-filled rest
    // for records.
    section.resize(reader.lastCount());
    readParameterSection(section.data(), section.size(), m_procType);
    // Assigning a new vector releases the memory before the frames are loaded.
    section = std::vector<uint8_t>();

    // The frame count: the header's unless it cannot number the recording.
    const uint32_t headerCount = lastFrame >= firstFrame ? uint32_t(lastFrame) - firstFrame + 1 : 0;
    uint32_t frameCount = headerCount;
    // With first frame 1 and last frame 65535 the header may have hit its limit, so the parameters
    // are asked. If they offer nothing larger, the header's count stands.
    if (lastFrame == kSaturatedFrame || lastFrame < firstFrame) {
        // Only a count the header's numbers cannot reach replaces it.
        if (const uint32_t fromParameters = frameCountFromParameters(uint32_t(kSaturatedFrame) + 1 - firstFrame))
            frameCount = fromParameters;
    }
    if (frameCount == 0)
        return fail(L"C3D header's last frame " + numberText(lastFrame) + L" is below its first frame " +
                    numberText(firstFrame) + L".");
    // Keeps the last frame in step with the replaced count: first frame 1 and 70000 frames give
    // 70000. The sum is taken in 64 bits so that it cannot wrap before it is limited.
    if (frameCount != headerCount)
        m_lastFrame = static_cast<int32_t>(std::min<uint64_t>(uint64_t(firstFrame) + frameCount - 1, INT32_MAX));
    if (frameCount > static_cast<uint32_t>(INT32_MAX))
        frameCount = INT32_MAX;
    m_numFrames = static_cast<int32_t>(frameCount);

    if (m_numPoints == 0)
        return fail(L"C3D file holds no 3D points.");
    if (dataBlock == 0)
        return fail(L"C3D file ends before its first frame.");
    return readFrames(reader, (static_cast<int64_t>(dataBlock) - 1) * kBlockSize, upDirection);
}

bool C3DFile::readFrames(BinaryFileReader& reader, int64_t dataOffset, int32_t upDirection) {
    // A scale factor of zero or below marks coordinates stored as floats; a positive one marks
    // scaled 16-bit integers. The analog values have the same width as the coordinates.
    const bool isFloat = m_scaleFactor <= 0.0f;
    const size_t valueSize = isFloat ? 4 : 2;
    const size_t pointBytes = static_cast<size_t>(m_numPoints) * 4 * valueSize;
    // The analog values stored after the markers of each frame are skipped.
    const size_t frameBytes = pointBytes + static_cast<size_t>(m_numAnalog) * valueSize;
    const int64_t dataBytes = reader.size() - dataOffset;
    // Counts whole frames only, so a partial frame at the end is ignored. A data offset beyond the
    // end of the file gives a negative size and counts as none.
    const uint64_t available = dataBytes > 0 ? static_cast<uint64_t>(dataBytes) / frameBytes : 0;
    if (available == 0)
        return fail(L"C3D file ends before its first frame.");
    if (available < static_cast<uint64_t>(m_numFrames)) {
        warn(L"C3D file holds only " + numberText(available) + L" of its " + numberText(uint64_t(m_numFrames)) +
             L" frames; the frames it holds are read.");
        m_numFrames = static_cast<int32_t>(available);
    }

    const size_t numPoints = static_cast<size_t>(m_numPoints);
    const size_t numFrames = static_cast<size_t>(m_numFrames);
    m_points = allocatePoints(numFrames * numPoints);
    CVector3* points = m_points.get();

    // Frames are not split between chunks, and one larger than kChunkBytes gets a chunk of its
    // own. Example: 40 integer markers take 320 bytes and 16 analog values 32, so a frame is 352
    // bytes and a chunk holds 2978 frames.
    const size_t chunkFrames = std::max<size_t>(1, std::min(numFrames, kChunkBytes / frameBytes));
    std::vector<uint8_t> chunk(chunkFrames * frameBytes);
    const UpTurn turn(upDirection);
    const FrameConverter convert =
        turn.active ? frameConverter<true>(m_procType, isFloat) : frameConverter<false>(m_procType, isFloat);
    const float scale = m_scaleFactor;
    GapFiller gaps(m_numPoints);
    int64_t firstFull = -1;

    reader.seek(dataOffset);
    for (size_t f0 = 0; f0 < numFrames; f0 += chunkFrames) {
        const size_t frames = std::min(chunkFrames, numFrames - f0);
        reader.readBytes(chunk.data(), static_cast<int32_t>(frames * frameBytes));
        for (size_t j = 0; j < frames; ++j) {
            const size_t f = f0 + j;
            CVector3* out = points + f * numPoints;
            const double smallest = convert(chunk.data() + j * frameBytes, m_numPoints, scale, turn, out);
            // Gaps are filled from the first full frame on, which becomes
            // frame 0 once the frames before it are dropped. A frame with
            // every marker present while no gap is open changes nothing.
            if (firstFull >= 0) {
                // step measures positions after the turn, while smallest was taken before it, so a
                // frame is skipped only if it clears the threshold by the rounding margin. While a
                // gap is open no frame is skipped, since the missing marker may be back.
                if (gaps.anyOpen() || !(smallest > kGapLength2 * kTurnRounding))
                    gaps.step(static_cast<int32_t>(f - static_cast<size_t>(firstFull)));
            } else if (smallest >= kFullFrameLength2) {
                firstFull = static_cast<int64_t>(f);
                gaps.start(out);
            }
        }
    }

    if (firstFull < 0) {
        // No frame is full: every frame stays and frame 0 is the anchor.
        gaps.start(points);
        // Gaps were not followed during reading because no anchor was found, so the stored frames
        // are walked once more.
        for (size_t f = 1; f < numFrames; ++f)
            gaps.step(static_cast<int32_t>(f));
        gaps.finish(m_numFrames);
        return true;
    }
    const size_t k = static_cast<size_t>(firstFull);
    // Gap frames count from the first full frame, so the length is counted from there too. This
    // must precede the move below, because the filler still points at the old place.
    gaps.finish(static_cast<int32_t>(numFrames - k));
    if (k > 0) {
        // The two ranges can overlap, which memmove allows. If frame 5 of 100 is the first full
        // one, 95 frames move to the front, m_numFrames becomes 95 and m_framesRemoved 5.
        std::memmove(static_cast<void*>(points), points + k * numPoints,
                     (numFrames - k) * numPoints * sizeof(CVector3));
        m_numFrames -= static_cast<int32_t>(k);
        m_framesRemoved = static_cast<int32_t>(k);
    }
    return true;
}

CVector3 C3DFile::samplePoint(int32_t marker, double frame) const {
    // Writing the test as a negation also turns away a frame that is not a number.
    if (marker < 0 || marker >= m_numPoints || m_numFrames < 1 || !(frame >= 0.0))
        return CVector3();
    // Times past the end hold the last frame.
    const double t = std::min(frame, static_cast<double>(m_numFrames - 1));
    if (std::floor(t + 0.5) == t)
        return getPoint(marker, static_cast<int32_t>(t));
    // t is not whole here and lies below the last frame, so frame lo + 1 exists. Frame 10.25 mixes
    // 0.75 of frame 10 with 0.25 of frame 11.
    const int32_t lo = static_cast<int32_t>(std::floor(t));
    const double w = t - lo;
    const CVector3& a = getPoint(marker, lo);
    const CVector3& b = getPoint(marker, lo + 1);
    return CVector3((1.0 - w) * a.GetX() + w * b.GetX(), (1.0 - w) * a.GetY() + w * b.GetY(),
                    (1.0 - w) * a.GetZ() + w * b.GetZ());
}

const CVector3& C3DFile::getPoint(int32_t marker, int32_t frame) const {
    if (marker < 0 || marker >= m_numPoints || frame < 0 || frame >= m_numFrames)
        return kZeroVector;
    // With 40 markers, marker 2 of frame 3 is element 3 * 40 + 2 = 122.
    return m_points[static_cast<size_t>(frame) * static_cast<size_t>(m_numPoints) + static_cast<size_t>(marker)];
}

const C3DGroup* C3DFile::findGroup(const std::string& name) const {
    auto it = m_groupsByName.find(name);
    return it == m_groupsByName.end() ? nullptr : it->second;
}

// Gives null when either the group or the parameter is missing. The pointer refers to an object
// this file owns.
const C3DParameter* C3DFile::findParameter(const std::string& group, const std::string& name) const {
    const C3DGroup* g = findGroup(group);
    return g ? g->findParameter(name) : nullptr;
}

bool C3DFile::getParameterString(const std::string& group, const std::string& name, int32_t row, CString& out) const {
    const C3DParameter* parameter = findParameter(group, name);
    if (!parameter || row < 0)
        return false;
    // The first dimension is the length of one string and the others count the rows. With
    // dimensions 4 and 30, row 2 covers bytes 8 to 11. With fewer than two dimensions there is a
    // single string, and row makes no difference.
    const size_t length = parameter->numDims >= 1 ? parameter->dims[0] : parameter->data.size();
    const size_t start = parameter->numDims > 1 ? static_cast<size_t>(row) * length : 0;
    if (start + length > parameter->data.size())
        return false;
    size_t end = start + length;
    // Strings are padded to the full row length, so trailing white space is cut; leading white
    // space stays. A row of blanks gives an empty string and still returns true.
    while (end > start && isWhiteSpace(parameter->data[end - 1]))
        --end;
    std::wstring text;
    for (size_t i = start; i < end; ++i)
        text.push_back(static_cast<wchar_t>(parameter->data[i]));
    out = CString(text);
    return true;
}
