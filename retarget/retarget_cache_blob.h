// The retarget cache: the cleaned motion of a transfer as one record of
// bytes, kept in the user-data blob "NVTRetargetOp" on the target model.
//
// Layout (little-endian, packed without alignment; most doubles stand at
// offsets that are not multiples of 8, so every field is read and written
// through memcpy):
//
//   0    u32   magic 0x38DEF311
//   4    u64   stateAddress: the live state linked to the blob while the host
//              runs, 0 when none. Written as 0, set in place when a state
//              links itself, meaningless in a saved or copied scene.
//   12   244   reserved, zero
//   256  i32   frameCount F
//   260  i32   nodeCount N
//   264  i32   planeCount P
//   268        poseSamples: N x F records of 7 f64 (tx, ty, tz, qw, qx, qy,
//              qz), node-major: record (n, f) at 268 + (n * F + f) * 56
//   Q          planeVectors: P x F normals of 3 f64, plane-major
//   M          matches: N x i32, -1 for an unmatched node
//   V          version f64 (1.4 now)
//   V + 8      startFrame i32         (version 1.3 and later)
//   V + 12     keyRecordCount i32 K   (version 1.3 and later)
//   V + 16     K key records          (version 1.3 and later)
//   end - 8    scaleReference f64     (version 1.4 and later)
//
// A key record: i32 L (code units of the name including its terminating 0),
// L UTF-16LE code units, then six channel lists (posx, posy, posz, rotx,
// roty, rotz), each an i32 count followed by that many f64 key times.
//
// Blobs in the older layout begin with an 8-byte header and no magic, the
// rest following at offset 8 instead of 256; ensureCacheHeader rewrites them.
//
// The reader checks every count and offset against the blob's size and
// refuses a damaged blob with a message; nothing is read outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvo/kvo.h"
#include "model/model_map.h"

class StructureMotionBuffer;

constexpr uint32_t kRetargetCacheMagic = 0x38DEF311u;
constexpr double kRetargetCacheVersion = 1.4;
constexpr const wchar_t* kRetargetCacheBlobName = L"NVTRetargetOp";

constexpr size_t kCacheStateAddressOffset = 4;
constexpr size_t kCacheHeaderSize = 256;
constexpr size_t kCacheOldHeaderSize = 8;
constexpr size_t kCacheFrameCountOffset = 256;
constexpr size_t kCacheNodeCountOffset = 260;
constexpr size_t kCachePlaneCountOffset = 264;
constexpr size_t kCacheBodyOffset = 268;
constexpr size_t kCachePoseRecordSize = 56;   // 7 f64
constexpr size_t kCachePlaneVectorSize = 24;  // 3 f64

// ------------------------------------------------------------ views
// Read-only views into a blob's bytes. They hold no copy: they stay valid as
// long as the host keeps those bytes (until the next put or the blob's
// deletion). An empty view (default) answers false / zero.

// Asks the processor to start loading the cache line at p. On x86 through
// the instruction itself: the compiler drops the builtin's prefetches of a
// loop whose loads it cannot see used.
inline void prefetchLine(const unsigned char* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
}

// Starts loading record `frame` of each of `count` series of `frames`
// records of `size` bytes laid one series after the other.
inline void prefetchRecords(const unsigned char* data, int32_t count, int32_t frames, size_t size, int32_t frame) {
    const size_t stride = static_cast<size_t>(frames) * size;
    const unsigned char* r = data + static_cast<size_t>(frame) * size;
    for (int32_t i = 0; i < count; ++i, r += stride) {
        prefetchLine(r);
        prefetchLine(r + size - 1);
    }
}

// poseSamples: node-major records of tx, ty, tz, qw, qx, qy, qz.
class CachePoseSamples {
public:
    CachePoseSamples() = default;
    CachePoseSamples(const unsigned char* data, int32_t nodes, int32_t frames)
        : m_data(data), m_nodes(nodes), m_frames(frames) {}

    bool empty() const { return m_data == nullptr; }
    int32_t nodeCount() const { return m_nodes; }
    int32_t frameCount() const { return m_frames; }
    bool contains(int32_t node, int32_t frame) const {
        return m_data != nullptr && node >= 0 && node < m_nodes && frame >= 0 && frame < m_frames;
    }
    // The seven values of (node, frame) in blob order; false (values left
    // untouched) outside the view. Inline: the live evaluation reads one
    // record per node and frame.
    bool get(int32_t node, int32_t frame, double values[7]) const {
        if (!contains(node, frame))
            return false;
        const size_t record = static_cast<size_t>(node) * static_cast<size_t>(m_frames) + static_cast<size_t>(frame);
        // Value by value: a caller's array then stays in registers, where one
        // block copy into it is read back through memory, each pair of values
        // waiting on two differently sized stores.
        const unsigned char* r = m_data + record * kCachePoseRecordSize;
        for (int k = 0; k < 7; ++k) {
            double v;
            std::memcpy(&v, r + 8 * k, 8);
            values[k] = v;
        }
        return true;
    }
    // The record as a rigid transform (unit scaling); identity outside.
    KVO::MATH::CTransformation transform(int32_t node, int32_t frame) const;
    // Asks the processor to start loading every node's record of frame
    // (nothing outside the view). The records of one frame lie a whole
    // node's frames apart, so sampling them one after the other waits for
    // each in turn; loaded together, the waits overlap.
    void prefetchFrame(int32_t frame) const {
        if (contains(0, frame))
            prefetchRecords(m_data, m_nodes, m_frames, kCachePoseRecordSize, frame);
    }

private:
    const unsigned char* m_data = nullptr;
    int32_t m_nodes = 0;
    int32_t m_frames = 0;
};

// planeVectors: plane-major normals.
class CachePlaneVectors {
public:
    CachePlaneVectors() = default;
    CachePlaneVectors(const unsigned char* data, int32_t planes, int32_t frames)
        : m_data(data), m_planes(planes), m_frames(frames) {}

    bool empty() const { return m_data == nullptr; }
    int32_t planeCount() const { return m_planes; }
    int32_t frameCount() const { return m_frames; }
    bool contains(int32_t plane, int32_t frame) const {
        return m_data != nullptr && plane >= 0 && plane < m_planes && frame >= 0 && frame < m_frames;
    }
    // The normal of (plane, frame); zero outside the view.
    KVO::MATH::CVector3 get(int32_t plane, int32_t frame) const {
        if (!contains(plane, frame))
            return KVO::MATH::CVector3();
        const size_t record = static_cast<size_t>(plane) * static_cast<size_t>(m_frames) + static_cast<size_t>(frame);
        double v[3];
        std::memcpy(v, m_data + record * kCachePlaneVectorSize, kCachePlaneVectorSize);
        return KVO::MATH::CVector3(v[0], v[1], v[2]);
    }
    // As CachePoseSamples::prefetchFrame, for every plane's normal of frame.
    void prefetchFrame(int32_t frame) const {
        if (contains(0, frame))
            prefetchRecords(m_data, m_planes, m_frames, kCachePlaneVectorSize, frame);
    }

private:
    const unsigned char* m_data = nullptr;
    int32_t m_planes = 0;
    int32_t m_frames = 0;
};

// matches: one i32 per structure node.
class CacheMatches {
public:
    CacheMatches() = default;
    CacheMatches(const unsigned char* data, int32_t nodes) : m_data(data), m_nodes(nodes) {}

    bool empty() const { return m_data == nullptr; }
    int32_t size() const { return m_nodes; }
    // The match of node n; -1 outside the view.
    int32_t at(int32_t node) const;

private:
    const unsigned char* m_data = nullptr;
    int32_t m_nodes = 0;
};

// ------------------------------------------------------------ decoding
// A checked reading of a cache in the current layout. The three sections are
// views into the bytes; the key records are copies.
struct RetargetCacheView {
    int32_t frameCount = 0;
    int32_t nodeCount = 0;
    int32_t planeCount = 0;
    CachePoseSamples poseSamples;
    CachePlaneVectors planeVectors;
    CacheMatches matches;
    double version = 0.0;
    bool hasStartFrame = false;               // version 1.3 and later
    int32_t startFrame = 0;                   // 0 before version 1.3
    std::vector<FCurveKeyRecord> keyRecords;  // none before version 1.3
    bool hasScaleReference = false;           // version 1.4 and later
    double scaleReference = 1.0;              // 1.0 before version 1.4
};

// Decodes bytes in the current layout (magic first). False when the bytes
// are missing, the magic is wrong, a count is negative, or a count or length
// points past the end; `message` then says what is wrong. Nothing outside
// [bytes, bytes + size) is read.
bool parseRetargetCache(const unsigned char* bytes, size_t size, RetargetCacheView& out, KVO::CString& message);

// The blob's bytes decoded; on failure the message "Retarget cache
// <blob name>: <what is wrong>" is logged as an error and false returned.
bool readRetargetCache(const KVO::UserDataBlob& blob, RetargetCacheView& out);

// ------------------------------------------------------------ state address
// The raw bits of stateAddress; 0 when the bytes are shorter than the header
// or do not begin with the magic. The value may be stale or foreign (a
// reopened or copied scene): it is never followed here; the live state's
// registry decides whether it names a live state.
uint64_t cacheStateAddress(const unsigned char* bytes, size_t size);
uint64_t readCacheStateAddress(const KVO::UserDataBlob& blob);
// Writes stateAddress in place; false (nothing written) when the bytes are
// shorter than the header or do not begin with the magic.
bool putCacheStateAddress(unsigned char* bytes, size_t size, uint64_t address);
bool writeCacheStateAddress(const KVO::UserDataBlob& blob, uint64_t address);

// ------------------------------------------------------------ writing
// A cache as plain values, the writer's input and a decoded copy.
struct RetargetCacheData {
    int32_t frameCount = 0;
    int32_t nodeCount = 0;
    int32_t planeCount = 0;
    std::vector<double> poseSamples;   // nodeCount * frameCount * 7, node-major
    std::vector<double> planeVectors;  // planeCount * frameCount * 3, plane-major
    std::vector<int32_t> matches;      // nodeCount
    double version = kRetargetCacheVersion;
    int32_t startFrame = 0;
    std::vector<FCurveKeyRecord> keyRecords;
    double scaleReference = 1.0;
};

// The exact byte size of the encoded cache.
size_t retargetCacheSize(const RetargetCacheData& data);
// The bytes of a cache in the current layout (stateAddress 0). Sections
// shorter than their counts are padded with zeros; the version decides
// which tail fields are written (1.3: start frame and key records; 1.4: the
// scale reference as well).
std::vector<unsigned char> encodeRetargetCache(const RetargetCacheData& data);
// The cache of a finished transfer: the buffer's globals, plane normals and
// frame count, the target map's matches and scale, the source map's key
// records.
RetargetCacheData retargetCacheFromBuffer(const StructureMotionBuffer& buffer, int32_t startFrame);
// Encodes the buffer's cache and puts it into the blob.
void writeRetargetCache(KVO::UserDataBlob& blob, const StructureMotionBuffer& buffer, int32_t startFrame);

// Owned copy of a decoded view (tests, tools).
RetargetCacheData copyRetargetCache(const RetargetCacheView& view);

// ------------------------------------------------------------ older layout
// Brings the blob into the current layout: bytes without the magic are
// taken as the older layout and rewritten with the full header in front
// (S bytes become S + 248). Then stateAddress is cleared. False, with a
// logged error and the blob unchanged, when the blob is empty or too short
// for either header.
bool ensureCacheHeader(KVO::UserDataBlob& blob);
// The rewrite on plain bytes: the current-layout bytes of an older-layout
// record (empty when shorter than the old header).
std::vector<unsigned char> upgradeOldCacheLayout(const unsigned char* bytes, size_t size);

// The model's own "NVTRetargetOp" blob; an invalid blob when it has none.
KVO::UserDataBlob findRetargetCacheBlob(const KVO::Model& model);
