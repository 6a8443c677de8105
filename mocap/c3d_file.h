// C3DFile: the 3D marker data of one C3D file (512-byte blocks: a header
// block, a parameter section of groups and parameters, then the frames) in
// memory, with the file's groups and parameters.
//
// read(reader, upDirection):
// - Takes the processor type (Intel, DEC or MIPS/big-endian) from the
//   parameter section first, so that every word, float and parameter value
//   of the header, the parameters and the frames is decoded in the file's
//   own format.
// - Reads every group and parameter. A record that breaks off, has an
//   unknown type or points outside the section ends the section with a
//   warning; what was read before it is kept.
// - Frame numbers and counts are unsigned 16-bit. A recording whose frames
//   the header cannot number (last frame 65535, or below the first, and more
//   frames than the numbers from the first to 65535) takes its count from "TRIAL"
//   "ACTUAL_START_FIELD"/"ACTUAL_END_FIELD", else from "POINT" "FRAMES".
// - Every count and offset is checked against the file's size before
//   anything is allocated or read: a file that holds fewer frames than it
//   announces is read up to its last whole frame, with a warning.
// - Each frame holds numPoints markers of four values (x, y, z, residual):
//   16-bit integers times the scale factor when it is positive, floats
//   otherwise; the analog values stored after the markers of each frame
//   (header word 3 of them, in the same number format) are skipped.
// - Leading frames before the first full frame (every marker at a squared
//   length of at least 1e-7) are dropped, unless no frame is full. The
//   positions are turned so that Y is up (0 X up, 1 Y up, 2 Z up), then the
//   gaps of each marker's track (squared length below 1e-6) are filled:
//   linearly between the frames around the gap, with the next present
//   position when the gap starts at frame 1, with the last one when it runs
//   to the end. Frame 0 is never tested.
// - Returns false, with the reason logged as an error and kept in message(),
//   for an unopened, empty or non-C3D file, a header or parameter section
//   cut short, a last frame below the first with no count in the
//   parameters, no markers, or a file that ends before its first frame.
//   Every line the reader logs goes through logC3DValue or the host log.
//
// Positions are stored frame-major: marker i of frame f is element
// f * numPoints() + i of points().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvo/math.h"
#include "kvo/value.h"
#include "mocap/binary_file_reader.h"

// Storage of positions: allocated without initialising, since every
// position is written once as the frames are converted.
struct C3DPointDeleter {
    void operator()(KVO::MATH::CVector3* p) const { ::operator delete(p); }
};
using C3DPointArray = std::unique_ptr<KVO::MATH::CVector3[], C3DPointDeleter>;
// Room for count positions, not yet constructed.
C3DPointArray allocatePoints(size_t count);

// Up directions of read().
constexpr int32_t kC3DUpX = 0;
constexpr int32_t kC3DUpY = 1;
constexpr int32_t kC3DUpZ = 2;

// Logs label + ": " + the value's text as information.
void logC3DValue(const KVO::CString& label, const KVO::CValue& value);

struct C3DParameter {
    std::string name;
    std::string description;
    // -1 character, 1 byte, 2 16-bit integer, 4 float; |type| is the size.
    int8_t type = 0;
    int32_t numDims = 0;
    // The dimensions, the first varying fastest; empty without dimensions.
    std::vector<uint32_t> dims;
    // |type| x (product of dims, 1 when there are none) bytes, decoded to
    // this machine's form: words in its byte order, floats as IEEE floats.
    std::vector<uint8_t> data;

    // Number of elements: the product of the dimensions, 1 without any.
    size_t elementCount() const;
    // Element i of a byte, integer or float parameter as a number (integers
    // taken unsigned, as C3D counts and frame numbers are); false for a
    // character parameter or an index past the data.
    bool numberAt(size_t i, double& out) const;
    // Reads the values from the size bytes at bytes (decoded by processor
    // type); false, leaving data empty, when they do not fit in size.
    bool readData(const uint8_t* bytes, size_t size, int32_t procType);
};

struct C3DGroup {
    std::string name;
    std::string description;
    std::map<std::string, std::unique_ptr<C3DParameter>> parameters;

    // The parameter of that name, or null.
    const C3DParameter* findParameter(const std::string& name) const;
};

class C3DFile {
public:
    C3DFile() = default;
    // Copies numFrames x numPoints positions in frame-major order (the point
    // data stored on a marker model); no groups, the other header fields 0.
    C3DFile(int32_t numPoints, int32_t numFrames, const KVO::MATH::CVector3* points);
    C3DFile(const C3DFile&) = delete;
    C3DFile& operator=(const C3DFile&) = delete;

    // See the top of this header. reader is open with processor type 84.
    bool read(BinaryFileReader& reader, int32_t upDirection);

    // Marker position at a frame time (frames from 0): linear between the
    // two frames around t, held at the last frame; zero for a marker out of
    // range or a negative time.
    KVO::MATH::CVector3 samplePoint(int32_t marker, double frame) const;
    // The stored position, or a zero vector when either index is out of range.
    const KVO::MATH::CVector3& getPoint(int32_t marker, int32_t frame) const;
    // Row `row` of a character parameter (the row length is the first
    // dimension; with one dimension or none the whole value is row 0), its
    // trailing white space removed, each byte one character. False, leaving
    // out untouched, when the group or parameter is missing or the row lies
    // past the parameter's data.
    bool getParameterString(const std::string& group, const std::string& name, int32_t row, KVO::CString& out) const;
    const C3DGroup* findGroup(const std::string& name) const;
    const C3DParameter* findParameter(const std::string& group, const std::string& name) const;
    const std::map<int32_t, std::unique_ptr<C3DGroup>>& groupsById() const { return m_groupsById; }

    int32_t numPoints() const { return m_numPoints; }
    int32_t numAnalog() const { return m_numAnalog; }
    int32_t firstFrame() const { return m_firstFrame; }
    int32_t lastFrame() const { return m_lastFrame; }
    int32_t numFrames() const { return m_numFrames; }
    int32_t interpGap() const { return m_interpGap; }
    int32_t analogSamplesPerFrame() const { return m_analogPerFrame; }
    int32_t processorType() const { return m_procType; }
    float scaleFactor() const { return m_scaleFactor; }
    float frameRate() const { return m_frameRate; }
    // Leading frames the last read dropped.
    int32_t framesRemoved() const { return m_framesRemoved; }
    const KVO::MATH::CVector3* points() const { return m_points.get(); }
    // Why the last read failed, or its last warning; empty when it had none.
    const KVO::CString& message() const { return m_message; }

private:
    bool fail(const KVO::CString& text);
    void warn(const KVO::CString& text);
    // Reads the records of a parameter section held in memory.
    void readParameterSection(const uint8_t* section, size_t size, int32_t procType);
    // Reads the record at pos; true when another record follows (pos moved to it).
    bool readParameterRecord(const uint8_t* section, size_t size, size_t& pos, int32_t procType,
                             std::vector<std::pair<int32_t, std::unique_ptr<C3DParameter>>>& pending);
    void addGroup(int32_t number, std::string name, std::string description);
    // The frame count the parameters give for a recording longer than the
    // header can number (more than capacity frames); 0 when they give none.
    uint32_t frameCountFromParameters(uint32_t capacity) const;
    bool readFrames(BinaryFileReader& reader, int64_t dataOffset, int32_t upDirection);

    int32_t m_numPoints = 0;
    int32_t m_numAnalog = 0;
    int32_t m_firstFrame = 0;
    int32_t m_lastFrame = 0;
    int32_t m_numFrames = 0;
    int32_t m_interpGap = 0;
    int32_t m_analogPerFrame = 0;
    int32_t m_procType = kC3DProcIntel;
    int32_t m_framesRemoved = 0;
    float m_scaleFactor = 0.0f;
    float m_frameRate = 0.0f;
    std::map<int32_t, std::unique_ptr<C3DGroup>> m_groupsById;
    std::map<std::string, C3DGroup*> m_groupsByName;
    C3DPointArray m_points;
    KVO::CString m_message;
};
