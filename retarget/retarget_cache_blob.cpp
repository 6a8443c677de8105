// Writing, checked reading and upgrading of the retarget cache record.

#include "retarget/retarget_cache_blob.h"

#include <cstring>
#include <string>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/structure_motion_buffer.h"

using namespace KVO;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the retarget cache is read and written as little-endian bytes"
#endif

namespace {

// Packs the result of a motion transfer into one byte record, puts it in a blob, and decodes such
// records again. On the way out, a motion buffer is flattened to plain values, measured, encoded
// into an array of that size and put into the blob. On the way in, the header and section lengths
// are checked first, and the large sections are then exposed as views into the same bytes. Size,
// encoder and parser share the version tests and must agree on the order of the fields. A blob in
// the older layout has to pass through ensureCacheHeader first, because the parser refuses bytes
// without the magic.
template <class T>
T loadAt(const unsigned char* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// Counterpart of loadAt: memcpy lets a value stand at an offset its type is not aligned for, such
// as the u64 at offset 4. The caller must make sure that sizeof(T) bytes exist at the offset.
template <class T>
void storeAt(unsigned char* bytes, size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof(T));
}

// True when count items of unit bytes fit into the bytes left.
bool fits(uint64_t count, uint64_t unit, uint64_t left) { return count <= left / unit; }

// Sequential checked reading over the record.
class ByteReader {
public:
    ByteReader(const unsigned char* bytes, size_t size, size_t pos) : m_bytes(bytes), m_size(size), m_pos(pos) {}

    size_t position() const { return m_pos; }
    // Gives 0 when the position lies past the end, where the plain unsigned subtraction would wrap
    // to a huge number and let later checks pass.
    size_t left() const { return m_pos <= m_size ? m_size - m_pos : 0; }
    // The count is compared as 64 bits before it is narrowed to size_t, so a large count is
    // refused and not cut down to a small one. On failure the position stays where it was.
    bool skip(uint64_t count) {
        if (count > left())
            return false;
        m_pos += static_cast<size_t>(count);
        return true;
    }
    // On failure neither the output nor the position changes, so a caller's default survives a
    // missing field.
    template <class T>
    bool read(T& out) {
        if (sizeof(T) > left())
            return false;
        out = loadAt<T>(m_bytes, m_pos);
        m_pos += sizeof(T);
        return true;
    }

private:
    const unsigned char* m_bytes;
    size_t m_size;
    size_t m_pos;
};

// Sequential writer over an array sized once at construction. Neither write nor skip checks the
// end, so the size given must cover everything written; encodeRetargetCache gets it from
// retargetCacheSize.
class ByteWriter {
public:
    // The zero fill matters: bytes passed over with skip, such as the reserved header area, are
    // never written and must read as 0.
    explicit ByteWriter(size_t size) : m_bytes(size, 0) {}

    template <class T>
    void write(T value) {
        storeAt<T>(m_bytes.data(), m_pos, value);
        m_pos += sizeof(T);
    }
    void skip(size_t count) { m_pos += count; }
    size_t position() const { return m_pos; }
    std::vector<unsigned char>& bytes() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_pos = 0;
};

// UTF-16 code units of a wide text (wchar_t is 4 bytes here; characters
// beyond the basic plane become surrogate pairs).
std::u16string toUtf16(const CString& text) {
    std::u16string out;
    for (const wchar_t c : std::wstring(text.GetWideString())) {
        const uint32_t u = static_cast<uint32_t>(c);
        if (u >= 0x10000u && u <= 0x10FFFFu) {
            // For example U+1F600 leaves v = 0xF600; its upper bits 0x3D give 0xD83D and its lower
            // ten bits 0x200 give 0xDE00.
            const uint32_t v = u - 0x10000u;
            out.push_back(static_cast<char16_t>(0xD800u + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00u + (v & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(u));
        }
    }
    return out;
}

CString fromUtf16(const std::u16string& units) {
    std::wstring out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        // A high surrogate is joined only with a low surrogate directly after it. D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate goes through the other branch
        // unchanged.
        if (u >= 0xD800u && u < 0xDC00u && i + 1 < units.size() && units[i + 1] >= 0xDC00u && units[i + 1] < 0xE000u) {
            out.push_back(static_cast<wchar_t>(0x10000u + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u)));
            // Steps over the low half, which would otherwise be added a second time as its own
            // character.
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return CString(out.c_str());
}

// Total number of key times in the six channels, summed in 64 bits; retargetCacheSize charges 8
// bytes for each.
uint64_t keyCount(const FCurveKeyRecord& record) {
    uint64_t keys = 0;
    for (int32_t c = 0; c < 6; ++c)
        keys += static_cast<uint64_t>(record.channel(c).GetCount());
    return keys;
}

// Parser, size calculation and encoder all ask these two tests which tail fields exist. Changing a
// threshold for one alone would shift every later field. A stored 1.4 compares equal to the
// literal 1.4 because both are the same f64.
bool hasStartFrameField(double version) { return version >= 1.3; }
bool hasScaleField(double version) { return version >= 1.4; }

// Sets the message and returns false, so a failing check can leave its function in one statement.
bool fail(CString& message, const wchar_t* text) {
    message = text;
    return false;
}

// Reads one key record at the reader's position and leaves the reader just behind it. On failure
// the record may be partly filled; parseRetargetCache keeps it in a local view that is then
// dropped.
bool readKeyRecord(ByteReader& reader, FCurveKeyRecord& record, CString& message) {
    int32_t units = 0;
    if (!reader.read(units))
        return fail(message, L"a key record's name length is missing");
    // The length includes the terminating 0, so even an empty name has length 1.
    if (units < 1)
        return fail(message, L"a key record's name length is not positive");
    if (!fits(static_cast<uint64_t>(units), 2, reader.left()))
        return fail(message, L"a key record's name runs past the end of the blob");
    std::u16string name;
    // A unit is kept only while the name has grown by one on every earlier step. With the units a,
    // 0, b, 0 the name has size 1 at i = 2, so b is dropped, yet all four units are still consumed
    // and the channels begin at the right place.
    for (int32_t i = 0; i < units; ++i) {
        uint16_t unit = 0;
        reader.read(unit);
        // The last unit is the terminating 0; an earlier 0 ends the name too.
        if (i < units - 1 && unit != 0 && name.size() == static_cast<size_t>(i))
            name.push_back(unit);
    }
    record.name = fromUtf16(name);
    // The channels follow in index order, each with its own count; the position of one depends on
    // the length of those before it.
    for (int32_t c = 0; c < 6; ++c) {
        int32_t count = 0;
        if (!reader.read(count))
            return fail(message, L"a key record's key count is missing");
        if (count < 0)
            return fail(message, L"a key record's key count is negative");
        if (!fits(static_cast<uint64_t>(count), 8, reader.left()))
            return fail(message, L"a key record's key times run past the end of the blob");
        CDoubleArray& channel = record.channel(c);
        // The count has already been held against the bytes left, so a damaged count cannot ask
        // for more memory than the blob's own size justifies. The reads below cannot run short for
        // the same reason.
        channel.Reserve(count);
        for (int32_t k = 0; k < count; ++k) {
            double t = 0.0;
            reader.read(t);
            channel.Add(t);
        }
    }
    return true;
}

// Needs a valid blob, since the text includes its name; both callers test IsValid first.
void logCacheError(const KVObject& blob, const CString& what) {
    Application().LogMessage(L"Retarget cache " + blob.GetName() + L": " + what, kvErrorMsg);
}

}  // namespace

// ------------------------------------------------------------ views

MATH::CTransformation CachePoseSamples::transform(int32_t node, int32_t frame) const {
    // Starts as zero translation and the unit quaternion (w stands at index 3). get leaves the
    // array alone outside the view, which is how identity comes out there.
    double v[7] = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
    get(node, frame, v);
    QuatPose pose;
    pose.t.set(v[0], v[1], v[2]);
    // The record stores w before x, y, z, while set is given w last.
    pose.q.set(v[4], v[5], v[6], v[3]);
    return pose.toTransformation();
}

// The result -1 stands both for an unmatched node and for an index outside the view, so a caller
// who needs to tell them apart must compare with size().
int32_t CacheMatches::at(int32_t node) const {
    if (m_data == nullptr || node < 0 || node >= m_nodes)
        return -1;
    return loadAt<int32_t>(m_data, static_cast<size_t>(node) * 4);
}

// ------------------------------------------------------------ decoding

bool parseRetargetCache(const unsigned char* bytes, size_t size, RetargetCacheView& out, CString& message) {
    // Cleared before any check, so a failed parse leaves an empty view and not the content of an
    // earlier one.
    out = RetargetCacheView();
    if (bytes == nullptr || size == 0)
        return fail(message, L"the blob holds no bytes");
    // The size test comes first because the magic itself takes four bytes.
    if (size < 4 || loadAt<uint32_t>(bytes, 0) != kRetargetCacheMagic)
        return fail(message, L"the blob does not begin with the retarget cache magic number");
    if (size < kCacheBodyOffset)
        return fail(message, L"the blob is shorter than its header");

    const int32_t frames = loadAt<int32_t>(bytes, kCacheFrameCountOffset);
    const int32_t nodes = loadAt<int32_t>(bytes, kCacheNodeCountOffset);
    const int32_t planes = loadAt<int32_t>(bytes, kCachePlaneCountOffset);
    // Negative counts must go before the casts to uint64_t below, where -1 would become a huge
    // value.
    if (frames < 0 || nodes < 0 || planes < 0)
        return fail(message, L"a frame, node or plane count is negative");

    ByteReader reader(bytes, size, kCacheBodyOffset);
    // Two non-negative i32 values multiply to less than 2^62, so the product cannot overflow. The
    // byte size is only computed after fits has compared by division.
    const uint64_t poseCount = static_cast<uint64_t>(nodes) * static_cast<uint64_t>(frames);
    if (!fits(poseCount, kCachePoseRecordSize, reader.left()))
        return fail(message, L"the pose samples run past the end of the blob");
    const unsigned char* poses = bytes + reader.position();
    // Cannot fail after the fits test above, so its result is not needed. The same holds for the
    // two skips after it.
    reader.skip(poseCount * kCachePoseRecordSize);

    const uint64_t vectorCount = static_cast<uint64_t>(planes) * static_cast<uint64_t>(frames);
    if (!fits(vectorCount, kCachePlaneVectorSize, reader.left()))
        return fail(message, L"the plane vectors run past the end of the blob");
    const unsigned char* vectors = bytes + reader.position();
    reader.skip(vectorCount * kCachePlaneVectorSize);

    if (!fits(static_cast<uint64_t>(nodes), 4, reader.left()))
        return fail(message, L"the node matches run past the end of the blob");
    const unsigned char* matches = bytes + reader.position();
    reader.skip(static_cast<uint64_t>(nodes) * 4);

    // Everything is gathered in a local view and handed over only at the end. The version's
    // position follows from the counts: with N = 2, F = 3 and P = 1 it is 268 + 336 + 72 + 8 =
    // 684.
    RetargetCacheView view;
    if (!reader.read(view.version))
        return fail(message, L"the version is missing");
    if (hasStartFrameField(view.version)) {
        int32_t recordCount = 0;
        if (!reader.read(view.startFrame))
            return fail(message, L"the start frame is missing");
        if (!reader.read(recordCount))
            return fail(message, L"the key record count is missing");
        if (recordCount < 0)
            return fail(message, L"the key record count is negative");
        // The smallest record: its length, one code unit and six counts.
        if (!fits(static_cast<uint64_t>(recordCount), 30, reader.left()))
            return fail(message, L"the key records run past the end of the blob");
        view.hasStartFrame = true;
        // The check above limits the count to the bytes left divided by 30, which keeps this
        // allocation in proportion to the blob.
        view.keyRecords.resize(static_cast<size_t>(recordCount));
        for (FCurveKeyRecord& record : view.keyRecords) {
            if (!readKeyRecord(reader, record, message))
                return false;
        }
    }
    if (hasScaleField(view.version)) {
        if (!reader.read(view.scaleReference))
            return fail(message, L"the scale reference is missing");
        view.hasScaleReference = true;
    }
    view.frameCount = frames;
    view.nodeCount = nodes;
    view.planeCount = planes;
    // The views keep the raw pointers and the counts they were checked with; their own index tests
    // rely on both belonging together.
    view.poseSamples = CachePoseSamples(poses, nodes, frames);
    view.planeVectors = CachePlaneVectors(vectors, planes, frames);
    view.matches = CacheMatches(matches, nodes);
    out = std::move(view);
    return true;
}

bool readRetargetCache(const UserDataBlob& blob, RetargetCacheView& out) {
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    // An invalid blob gets its own message, since there is no blob to take a name from. The view
    // is cleared here because the parser, which otherwise does it, is not reached.
    if (!blob.IsValid()) {
        out = RetargetCacheView();
        Application().LogMessage(L"Retarget cache: the model has no " + CString(kRetargetCacheBlobName) + L" blob",
                                 kvErrorMsg);
        return false;
    }
    // Missing or empty bytes need no test here: the parser reports them like other damage.
    blob.GetValue(bytes, size);
    CString message;
    if (parseRetargetCache(bytes, size, out, message))
        return true;
    logCacheError(blob, message);
    return false;
}

// ------------------------------------------------------------ state address

uint64_t cacheStateAddress(const unsigned char* bytes, size_t size) {
    // The whole 256-byte header is required although the address ends at byte 12, so a truncated
    // record never yields an address.
    if (bytes == nullptr || size < kCacheHeaderSize || loadAt<uint32_t>(bytes, 0) != kRetargetCacheMagic)
        return 0;
    return loadAt<uint64_t>(bytes, kCacheStateAddressOffset);
}

// An invalid blob, a short one and one without a linked state all give 0, and nothing is logged.
uint64_t readCacheStateAddress(const UserDataBlob& blob) {
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!blob.IsValid())
        return 0;
    blob.GetValue(bytes, size);
    return cacheStateAddress(bytes, size);
}

bool putCacheStateAddress(unsigned char* bytes, size_t size, uint64_t address) {
    if (bytes == nullptr || size < kCacheHeaderSize || loadAt<uint32_t>(bytes, 0) != kRetargetCacheMagic)
        return false;
    storeAt<uint64_t>(bytes, kCacheStateAddressOffset, address);
    return true;
}

// Changes the eight address bytes inside the blob's own data, without encoding or putting the
// record again.
bool writeCacheStateAddress(const UserDataBlob& blob, uint64_t address) {
    if (!blob.IsValid())
        return false;
    uint32_t size = 0;
    unsigned char* bytes = blob.GetWritableData(size);
    return putCacheStateAddress(bytes, size, address);
}

// ------------------------------------------------------------ writing

size_t retargetCacheSize(const RetargetCacheData& data) {
    // Negative counts become 0 exactly as in encodeRetargetCache; a difference between the two
    // would make the array the wrong size.
    const size_t frames = static_cast<size_t>(data.frameCount > 0 ? data.frameCount : 0);
    const size_t nodes = static_cast<size_t>(data.nodeCount > 0 ? data.nodeCount : 0);
    const size_t planes = static_cast<size_t>(data.planeCount > 0 ? data.planeCount : 0);
    // The last 8 bytes are the version, which is present in every record.
    size_t size =
        kCacheBodyOffset + (kCachePoseRecordSize * nodes + kCachePlaneVectorSize * planes) * frames + 4 * nodes + 8;
    if (hasStartFrameField(data.version)) {
        size += 8;
        // Each record takes two bytes per code unit plus the terminator, 28 for the name length
        // and the six counts, and 8 per key. A name of two units with three keys takes 6 + 28 + 24
        // = 58 bytes. Units are counted after conversion, since one wide character may need two.
        for (const FCurveKeyRecord& record : data.keyRecords)
            size += 2 * (toUtf16(record.name).size() + 1) + 28 + 8 * keyCount(record);
    }
    if (hasScaleField(data.version))
        size += 8;
    return size;
}

std::vector<unsigned char> encodeRetargetCache(const RetargetCacheData& data) {
    const int32_t frames = data.frameCount > 0 ? data.frameCount : 0;
    const int32_t nodes = data.nodeCount > 0 ? data.nodeCount : 0;
    const int32_t planes = data.planeCount > 0 ? data.planeCount : 0;
    ByteWriter writer(retargetCacheSize(data));
    writer.write<uint32_t>(kRetargetCacheMagic);
    writer.write<uint64_t>(0);
    // Moves from offset 12 to 256, over the 244 reserved bytes.
    writer.skip(kCacheFrameCountOffset - writer.position());
    writer.write<int32_t>(frames);
    writer.write<int32_t>(nodes);
    writer.write<int32_t>(planes);

    // Writes exactly count values whatever the vector holds: missing ones become 0.0 and surplus
    // ones are ignored. The sections after it therefore stay where the counts say.
    auto writeDoubles = [&writer](const std::vector<double>& values, size_t count) {
        for (size_t i = 0; i < count; ++i)
            writer.write<double>(i < values.size() ? values[i] : 0.0);
    };
    writeDoubles(data.poseSamples, static_cast<size_t>(nodes) * static_cast<size_t>(frames) * 7);
    writeDoubles(data.planeVectors, static_cast<size_t>(planes) * static_cast<size_t>(frames) * 3);
    // Missing matches are written as -1, because 0 would read as a match with node 0.
    for (int32_t n = 0; n < nodes; ++n)
        writer.write<int32_t>(static_cast<size_t>(n) < data.matches.size() ? data.matches[static_cast<size_t>(n)] : -1);

    writer.write<double>(data.version);
    if (hasStartFrameField(data.version)) {
        writer.write<int32_t>(data.startFrame);
        writer.write<int32_t>(static_cast<int32_t>(data.keyRecords.size()));
        for (const FCurveKeyRecord& record : data.keyRecords) {
            const std::u16string name = toUtf16(record.name);
            // The length covers the terminator written after the units, which readKeyRecord takes
            // off again.
            writer.write<int32_t>(static_cast<int32_t>(name.size() + 1));
            for (const char16_t unit : name)
                writer.write<uint16_t>(static_cast<uint16_t>(unit));
            writer.write<uint16_t>(0);
            for (int32_t c = 0; c < 6; ++c) {
                const CDoubleArray& channel = record.channel(c);
                writer.write<int32_t>(channel.GetCount());
                for (const double t : channel)
                    writer.write<double>(t);
            }
        }
    }
    if (hasScaleField(data.version))
        writer.write<double>(data.scaleReference);
    // bytes() returns a reference to the member, so without the move the whole array would be
    // copied.
    return std::move(writer.bytes());
}

// Flattens the buffer in the order the encoder writes. Any of the maps may be null, and arrays
// shorter than the counts are filled with defaults.
RetargetCacheData retargetCacheFromBuffer(const StructureMotionBuffer& buffer, int32_t startFrame) {
    RetargetCacheData data;
    const ModelMap* target = buffer.targetMap;
    const ModelStructure* structure = target != nullptr ? target->structure : nullptr;
    data.frameCount = buffer.frameCount > 0 ? buffer.frameCount : 0;
    // The target structure's counts win over the buffer's own. They can therefore exceed the
    // arrays below, which is why each access tests its index.
    data.nodeCount = structure != nullptr ? structure->numNodes : buffer.nodeCount();
    data.planeCount = structure != nullptr ? structure->numPlanes : buffer.planeCount();
    if (data.nodeCount < 0)
        data.nodeCount = 0;
    if (data.planeCount < 0)
        data.planeCount = 0;
    const size_t frames = static_cast<size_t>(data.frameCount);

    data.poseSamples.reserve(static_cast<size_t>(data.nodeCount) * frames * 7);
    for (int32_t n = 0; n < data.nodeCount; ++n) {
        for (size_t f = 0; f < frames; ++f) {
            QuatPose pose;
            // A missing sample stays an identity pose; a record of seven zeros would hold a
            // quaternion of length 0.
            pose.setIdentity();
            if (static_cast<size_t>(n) < buffer.globals.size() && f < buffer.globals[static_cast<size_t>(n)].size())
                pose.setFromTransformation(buffer.globals[static_cast<size_t>(n)][f]);
            // Blob order, with w ahead of x, y, z; CachePoseSamples::transform undoes it.
            const double values[7] = {pose.t.x, pose.t.y, pose.t.z, pose.q.w, pose.q.x, pose.q.y, pose.q.z};
            data.poseSamples.insert(data.poseSamples.end(), values, values + 7);
        }
    }
    data.planeVectors.reserve(static_cast<size_t>(data.planeCount) * frames * 3);
    for (int32_t p = 0; p < data.planeCount; ++p) {
        for (size_t f = 0; f < frames; ++f) {
            MATH::CVector3 v;
            if (static_cast<size_t>(p) < buffer.planeNormals.size() &&
                f < buffer.planeNormals[static_cast<size_t>(p)].size())
                v = buffer.planeNormals[static_cast<size_t>(p)][f];
            data.planeVectors.push_back(v.GetX());
            data.planeVectors.push_back(v.GetY());
            data.planeVectors.push_back(v.GetZ());
        }
    }
    // One entry is added per structure node, mapped or not, so the index in matches remains the
    // node index.
    for (int32_t n = 0; n < data.nodeCount; ++n) {
        const bool mapped = target != nullptr && static_cast<size_t>(n) < target->nodeMap.size();
        data.matches.push_back(mapped ? target->nodeMap[static_cast<size_t>(n)].match : -1);
    }
    data.version = kRetargetCacheVersion;
    data.startFrame = startFrame;
    // Without a source map the key record list stays empty and is written as a count of 0.
    if (buffer.sourceMap != nullptr) {
        for (const FCurveKeyRecord& record : buffer.sourceMap->fcurveKeys) {
            FCurveKeyRecord copy;
            copy.name = record.name;
            for (int32_t c = 0; c < 6; ++c)
                copy.channel(c) = record.channel(c);
            data.keyRecords.push_back(std::move(copy));
        }
    }
    // Without a target map the scale is 1.0, the same value a reader gets from a record older than
    // version 1.4.
    data.scaleReference = target != nullptr ? target->scale : 1.0;
    return data;
}

// The new record carries state address 0, so a state linked to the blob before has to write its
// address again afterwards.
void writeRetargetCache(UserDataBlob& blob, const StructureMotionBuffer& buffer, int32_t startFrame) {
    std::vector<unsigned char> bytes = encodeRetargetCache(retargetCacheFromBuffer(buffer, startFrame));
    blob.PutValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Copies the viewed sections out of the blob's bytes, so the result remains usable after those
// bytes are gone.
RetargetCacheData copyRetargetCache(const RetargetCacheView& view) {
    RetargetCacheData data;
    data.frameCount = view.frameCount;
    data.nodeCount = view.nodeCount;
    data.planeCount = view.planeCount;
    for (int32_t n = 0; n < view.nodeCount; ++n) {
        for (int32_t f = 0; f < view.frameCount; ++f) {
            // May start without values: the loops stay inside the view's counts, so get fills all
            // seven for a view made by the parser.
            double v[7];
            view.poseSamples.get(n, f, v);
            data.poseSamples.insert(data.poseSamples.end(), v, v + 7);
        }
    }
    for (int32_t p = 0; p < view.planeCount; ++p) {
        for (int32_t f = 0; f < view.frameCount; ++f) {
            const MATH::CVector3 v = view.planeVectors.get(p, f);
            data.planeVectors.push_back(v.GetX());
            data.planeVectors.push_back(v.GetY());
            data.planeVectors.push_back(v.GetZ());
        }
    }
    for (int32_t n = 0; n < view.nodeCount; ++n)
        data.matches.push_back(view.matches.at(n));
    // The record's own version is kept, not the current one, so encoding the copy writes the same
    // set of tail fields.
    data.version = view.version;
    data.startFrame = view.startFrame;
    for (const FCurveKeyRecord& record : view.keyRecords) {
        FCurveKeyRecord copy;
        copy.name = record.name;
        for (int32_t c = 0; c < 6; ++c)
            copy.channel(c) = record.channel(c);
        data.keyRecords.push_back(std::move(copy));
    }
    data.scaleReference = view.scaleReference;
    return data;
}

// ------------------------------------------------------------ older layout

std::vector<unsigned char> upgradeOldCacheLayout(const unsigned char* bytes, size_t size) {
    // Exactly 8 bytes are accepted here and give a bare 256-byte header; whether a body follows is
    // for parseRetargetCache to decide.
    if (bytes == nullptr || size < kCacheOldHeaderSize)
        return {};
    // The zero fill provides the state address and the reserved area. A 20-byte record becomes 268
    // bytes, its last 12 landing at offset 256 as the three counts.
    std::vector<unsigned char> out(size + (kCacheHeaderSize - kCacheOldHeaderSize), 0);
    storeAt<uint32_t>(out.data(), 0, kRetargetCacheMagic);
    // Only what follows the old header is carried over; the content of those first 8 bytes is
    // dropped.
    std::memcpy(out.data() + kCacheHeaderSize, bytes + kCacheOldHeaderSize, size - kCacheOldHeaderSize);
    return out;
}

// Looks at the header alone, so true does not mean that the body is complete; that is found out by
// parsing.
bool ensureCacheHeader(UserDataBlob& blob) {
    if (!blob.IsValid())
        return false;
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    blob.GetValue(bytes, size);
    if (bytes == nullptr || size == 0) {
        logCacheError(blob, L"the blob holds no bytes");
        return false;
    }
    // Fewer than four bytes also take this path, where the upgrade returns an empty array and the
    // blob is left as it was.
    if (size < 4 || loadAt<uint32_t>(bytes, 0) != kRetargetCacheMagic) {
        std::vector<unsigned char> upgraded = upgradeOldCacheLayout(bytes, size);
        // The put below takes a 32-bit size, and the upgrade adds 248 bytes, so a size that just
        // fitted before may no longer do so.
        if (upgraded.empty() || upgraded.size() > UINT32_MAX) {
            logCacheError(blob, L"the blob is shorter than its header");
            return false;
        }
        blob.PutValue(upgraded.data(), static_cast<uint32_t>(upgraded.size()));
    }
    uint32_t current = 0;
    // Fetched again after the possible put, because the earlier pointer and size describe the
    // bytes before the rewrite.
    unsigned char* writable = blob.GetWritableData(current);
    // Can still fail for bytes that begin with the magic but end before offset 256, as these skip
    // the upgrade.
    if (!putCacheStateAddress(writable, current, 0)) {
        logCacheError(blob, L"the blob is shorter than its header");
        return false;
    }
    return true;
}

UserDataBlob findRetargetCacheBlob(const Model& model) {
    Property property;
    if (!model.IsValid() || !findPropertyByName(model, kRetargetCacheBlobName, property))
        return UserDataBlob();
    // A property with the right name but another type counts as no blob, so callers need only test
    // IsValid on the result.
    if (!property.IsA(kvUserDataBlobID))
        return UserDataBlob();
    return UserDataBlob(property.GetRef());
}
