// BvhReader: a motion-capture recording in the BVH text format read into a
// MocapSkeleton.
//
// - The file is a "HIERARCHY" section (one "ROOT" joint block with nested
//   "JOINT" blocks, each with an "OFFSET", a "CHANNELS" list and optionally
//   an "End Site"), then a "MOTION" section ("Frames:", "Frame Time:" and
//   one line of channel values per frame, joints in file order).
// - open() reads the whole file into memory; readHierarchy() builds the
//   joint table; readMotion() parses the frames straight from that buffer
//   with a bounded, locale-independent number conversion and fills the
//   skeleton: one MocapJoint per BVH joint, in file order (parents first),
//   one pose per frame relative to the parent.
// - Numbers are taken as single-precision values, as the format's writers
//   mean them; a rotation channel in degrees becomes radians through the
//   single-precision product with 0.017453292. The rotation order of a joint
//   is the order of its rotation channels ("Zrotation Xrotation Yrotation"
//   turns about Y first, then X, then Z). A joint with position channels
//   takes its translation from them; the others keep their "OFFSET".
// - Refused, with false and a reason in error(): a file that breaks the
//   grammar or ends early, more than kMaxJoints joints, a "CHANNELS" count
//   outside 0..6 or an unknown channel name (names are case-sensitive), a
//   word of more than 999 characters, a "Frames:" count below 1 or larger
//   than the lines the file holds, a motion line with fewer or more values
//   than the channels, a value that is not a finite decimal number. Nothing
//   is read or written past the buffer or a table, and nothing is allocated
//   from a count before it has been checked against the file's size.
// - The reader logs nothing; its callers report the failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/quat_pose.h"
#include "kvo/kvo.h"

class MocapSkeleton;

// The channel codes, in the order of the format's channel names.
enum BvhChannel : int32_t {
    kBvhXrotation = 0,
    kBvhYrotation = 1,
    kBvhZrotation = 2,
    kBvhXposition = 3,
    kBvhYposition = 4,
    kBvhZposition = 5,
};

struct BvhJoint {
    KVO::CString name;                         // as written after "ROOT" or "JOINT"
    int32_t parent = -1;                       // index in the table; -1 for the root
    int32_t numChildren = 0;                   // "JOINT" blocks directly inside this one
    int32_t numChannels = 0;                   // 0 until a "CHANNELS" line is read
    int32_t channels[6] = {0, 0, 0, 0, 0, 0};  // BvhChannel codes in file order
    Vec3 offset;                               // "OFFSET"
    Vec3 endSite;                              // "End Site" offset; the tip offset once computed
    KVO::X3DObject cube;                       // the joint's cube in the reference model; empty here
};

struct BvhJointTable {
    static constexpr int32_t kMaxJoints = 200;
    int32_t count = 0;  // joints used
    BvhJoint joints[kMaxJoints];
};

class BvhReader {
public:
    // A word (joint name, keyword) holds at most this many characters.
    static constexpr size_t kMaxWordLength = 999;
    // Files above this size are refused before they are read.
    static constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

    BvhReader();
    ~BvhReader();
    BvhReader(const BvhReader&) = delete;
    BvhReader& operator=(const BvhReader&) = delete;

    // Reads the file at path into memory. False when a file is already open
    // or the path cannot be read.
    bool open(const KVO::CString& path);
    // The same from text in memory (tests, fuzzing).
    bool openText(std::string text);
    // True when the hierarchy was read into jointTable; false when nothing
    // is open, a table exists already, or the hierarchy is refused.
    bool readHierarchy();
    // One joint block (its name comes next) and every joint inside it; true
    // at its closing "}".
    bool readJoint(int32_t parent);
    // The motion section into skeleton (resized to the joint count): every
    // frame, or only the first when firstFrameOnly is set (the rest of the
    // file is then not looked at). Ends with computeTipOffsets.
    bool readMotion(MocapSkeleton& skeleton, bool firstFrameOnly);
    // For each joint with children, endSite := the average of the children's
    // frame-0 translations; longestBone := the longest endSite.
    void computeTipOffsets(const MocapSkeleton& skeleton);
    // Frees the table and the file's text.
    void close();

    // Why the last refusal happened, with its line number ("line 12: ...");
    // empty when nothing was refused.
    const std::string& error() const { return m_error; }

    std::unique_ptr<BvhJointTable> jointTable;  // null until readHierarchy
    double longestBone = 0.0;                   // 0 until computeTipOffsets
    int32_t frameCount = 0;                     // "Frames:" of the last readMotion
    double frameTime = 0.0;                     // "Frame Time:" (seconds), for display only

private:
    bool fail(const std::string& why);
    void skipBlanks();
    // The next white-space-delimited word; false (with the reason set) at
    // the end of the text or for a word longer than kMaxWordLength.
    bool readWord(std::string& word, const char* where);
    // Literal text: a blank in pattern skips any white space, every other
    // character must come next.
    bool match(const char* pattern);
    bool readFloat(float& value, const char* what);
    bool readInteger(int64_t& value, const char* what);
    // The steps of readMotion before the frames: the "MOTION" header with
    // its frame count and frame time, and the check that the text can hold
    // n frames of valuesPerFrame values (frames is the count announced).
    bool readMotionHeader(int64_t& frames);
    bool holdsFrames(int64_t n, int64_t frames, int64_t valuesPerFrame);

    std::string m_text;
    const char* m_pos = nullptr;
    const char* m_end = nullptr;
    bool m_open = false;
    std::string m_error;
};

// Every frame of the BVH file at path in a new skeleton owned by the caller;
// null when the file cannot be read or is refused (why, when given, receives
// the reader's reason). The skeleton keeps the file's axes.
std::unique_ptr<MocapSkeleton> loadBvhMotion(const KVO::CString& path, std::string* why = nullptr);
