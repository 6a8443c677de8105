// The retarget cache record: its byte layout, the round trip, the older
// layout and the refusal of damaged bytes.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "kvo/host.h"
#include "retarget/retarget_cache_blob.h"

using KVO::CString;

namespace {

template <class T>
T at(const std::vector<unsigned char>& bytes, size_t offset) {
    // The bytes are copied out because a field's offset need not suit T's alignment: the 8-byte
    // version starts at 684, which is not a multiple of 8. The offset is not checked, so a test
    // has to assert the size of the bytes before it reads them.
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// Each inner list becomes the key times of one channel, in order, and an empty list leaves its
// channel without keys. Callers give six lists, as many channels as expectSameCache compares.
FCurveKeyRecord keyRecord(const wchar_t* name, std::initializer_list<std::vector<double>> channels) {
    FCurveKeyRecord r;
    r.name = name;
    int32_t c = 0;
    for (const std::vector<double>& times : channels) {
        for (double t : times)
            r.channel(c).Add(t);
        ++c;
    }
    return r;
}

// 2 nodes, 1 plane, 3 frames; node n at frame f stands at (n, f, 10 + f)
// with the identity rotation (node 0) or a quarter turn about Y (node 1).
RetargetCacheData smallCache() {
    RetargetCacheData d;
    d.frameCount = 3;
    d.nodeCount = 2;
    d.planeCount = 1;
    for (int n = 0; n < 2; ++n)
        for (int f = 0; f < 3; ++f) {
            const double r = n == 0 ? 0.0 : 0.7071067811865476;
            // For node 1, r is both the sine and the cosine of 45 degrees, half of the quarter
            // turn, so w and y are equal. Frames run inside nodes, which puts every frame of node
            // 0 before those of node 1.
            const double values[7] = {double(n), double(f), 10.0 + f, n == 0 ? 1.0 : r, 0.0, r, 0.0};
            d.poseSamples.insert(d.poseSamples.end(), values, values + 7);
        }
    d.planeVectors = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    d.matches = {0, -1};
    d.startFrame = 5;
    d.scaleReference = 0.8;
    return d;
}

void expectSameCache(const RetargetCacheData& a, const RetargetCacheData& b) {
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.nodeCount, b.nodeCount);
    EXPECT_EQ(a.planeCount, b.planeCount);
    // Doubles are compared exactly: the record stores their bits, so a round trip may not round
    // them.
    EXPECT_EQ(a.poseSamples, b.poseSamples);
    EXPECT_EQ(a.planeVectors, b.planeVectors);
    EXPECT_EQ(a.matches, b.matches);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.startFrame, b.startFrame);
    EXPECT_EQ(a.scaleReference, b.scaleReference);
    // A different record count ends the helper here, since the loop below indexes both lists with
    // the same i. The assertion returns from this function only; the calling test goes on.
    ASSERT_EQ(a.keyRecords.size(), b.keyRecords.size());
    for (size_t i = 0; i < a.keyRecords.size(); ++i) {
        EXPECT_EQ(a.keyRecords[i].name, b.keyRecords[i].name);
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_EQ(a.keyRecords[i].channel(c), b.keyRecords[i].channel(c));
    }
}

bool parse(const std::vector<unsigned char>& bytes, RetargetCacheView& view, CString& message) {
    return parseRetargetCache(bytes.data(), bytes.size(), view, message);
}

}  // namespace

TEST(RetargetCacheBlob, SmallCacheHasTheDocumentedLayout) {
    const std::vector<unsigned char> bytes = encodeRetargetCache(smallCache());
    // Header 256, three counts 12, poses 2 * 3 * 7 * 8 = 336, plane vectors 3 * 24 = 72, matches 2
    // * 4 = 8, version 8, start frame 4, record count 4 and scale 8 add up to 708. The fixed
    // offsets below follow from these sizes.
    ASSERT_EQ(bytes.size(), 708u);
    EXPECT_EQ(at<uint32_t>(bytes, 0), 0x38DEF311u);
    // The eight bytes after the magic hold the state address, which a fresh encoding leaves at
    // zero.
    EXPECT_EQ(at<uint64_t>(bytes, 4), 0u);
    for (size_t i = 12; i < 256; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(at<int32_t>(bytes, 256), 3);
    EXPECT_EQ(at<int32_t>(bytes, 260), 2);
    EXPECT_EQ(at<int32_t>(bytes, 264), 1);
    // Node 0, frame 1: translation (0, 1, 11), identity rotation with w first.
    const double expected[7] = {0, 1, 11, 1, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(at<double>(bytes, 268 + 56 + 8 * i), expected[i]);
    // Six poses of 56 bytes and two plane vectors of 24 lie in front, and the last 16 bytes skip x
    // and y: offset 668.
    EXPECT_EQ(at<double>(bytes, 268 + 56 * 6 + 24 * 2 + 16), 1.0);  // plane 0, frame 2, z
    EXPECT_EQ(at<int32_t>(bytes, 676), 0);
    EXPECT_EQ(at<int32_t>(bytes, 680), -1);
    EXPECT_EQ(at<double>(bytes, 684), 1.4);
    EXPECT_EQ(at<int32_t>(bytes, 692), 5);
    EXPECT_EQ(at<int32_t>(bytes, 696), 0);
    EXPECT_EQ(at<double>(bytes, 700), 0.8);
}

TEST(RetargetCacheBlob, KeyRecordsAndNamesRoundTrip) {
    RetargetCacheData d = smallCache();
    d.keyRecords.push_back(keyRecord(L"Hip", {{0, 4}, {}, {}, {2}, {}, {}}));
    const size_t plain = encodeRetargetCache(smallCache()).size();
    std::vector<unsigned char> bytes = encodeRetargetCache(d);
    // The record takes 4 bytes for the name length, 8 for the name, six key counts of 4 and three
    // key times of 8: 4 + 8 + 24 + 24 = 60. It goes in front of the scale, so its length lands at
    // 700, where the scale stands without records.
    ASSERT_EQ(bytes.size(), plain + 60);
    EXPECT_EQ(at<int32_t>(bytes, 700), 4);  // L: three code units and the 0
    EXPECT_EQ(at<uint16_t>(bytes, 704), u'H');
    EXPECT_EQ(at<uint16_t>(bytes, 710), 0);
    EXPECT_EQ(retargetCacheSize(d), bytes.size());

    // A name beyond the basic plane takes two code units; it reads back whole.
    d.keyRecords.push_back(keyRecord(L"Left\U0001F9B6", {{1}, {2}, {3}, {4}, {5}, {6.5}}));
    bytes = encodeRetargetCache(d);
    EXPECT_EQ(retargetCacheSize(d), bytes.size());
    RetargetCacheView view;
    CString message;
    ASSERT_TRUE(parse(bytes, view, message)) << message.GetAsciiString();
    expectSameCache(copyRetargetCache(view), d);
    double pose[7];
    ASSERT_TRUE(view.poseSamples.get(1, 2, pose));
    EXPECT_EQ(pose[1], 2.0);
    // Node 2 is one past the last, so get refuses it. The match lookup below has no such result:
    // an index outside the two entries gives -1, just as a stored -1 does.
    EXPECT_FALSE(view.poseSamples.get(2, 0, pose));
    EXPECT_EQ(view.matches.at(7), -1);
    EXPECT_EQ(view.planeVectors.get(0, 1).GetY(), 1.0);
}

TEST(RetargetCacheBlob, OlderVersionsLeaveTheirMissingFieldsAtDefaults) {
    struct Case {
        double version;
        size_t size;
        int32_t startFrame;
        double scale;
    };
    // 1.2 ends after the version, 1.3 after the key records.
    for (const Case& c : {Case{1.2, 692, 0, 1.0}, Case{1.3, 700, 5, 1.0}, Case{1.4, 708, 5, 0.8}}) {
        SCOPED_TRACE(c.version);
        RetargetCacheData d = smallCache();
        // The version decides how much the encoder writes: 1.3 adds the start frame and the record
        // count, 1.4 the scale, 8 bytes each time. The cache itself holds 5 and 0.8, so reading
        // back 0 or 1.0 shows a default and not a stored value.
        d.version = c.version;
        const std::vector<unsigned char> bytes = encodeRetargetCache(d);
        ASSERT_EQ(bytes.size(), c.size);
        RetargetCacheView view;
        CString message;
        ASSERT_TRUE(parse(bytes, view, message)) << message.GetAsciiString();
        EXPECT_EQ(view.startFrame, c.startFrame);
        EXPECT_EQ(view.scaleReference, c.scale);
        EXPECT_TRUE(view.keyRecords.empty());
    }
}

TEST(RetargetCacheBlob, OlderLayoutIsRewrittenWithTheHeaderInFront) {
    KVO::Host::ResetSession();
    RetargetCacheData d = smallCache();
    d.keyRecords.push_back(keyRecord(L"Hip", {{0, 4}, {}, {}, {2}, {}, {}}));
    const std::vector<unsigned char> current = encodeRetargetCache(d);
    // The older header has 8 bytes instead of 256, and everything from the counts on is the same.
    // Dropping 248 bytes leaves 8 bytes to overwrite and puts the counts at offset 8.
    std::vector<unsigned char> old(current.begin() + 248, current.end());
    std::memset(old.data(), 0xAB, 8);  // whatever the old header held

    KVO::Model root = KVO::Application().GetActiveSceneRoot();
    KVO::UserDataBlob blob(root.AddModel(L"Rig").AddProperty(L"UserDataBlob", false, L"NVTRetargetOp").GetRef());
    blob.PutValue(old.data(), static_cast<uint32_t>(old.size()));
    ASSERT_TRUE(ensureCacheHeader(blob));
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    blob.GetValue(bytes, size);
    ASSERT_EQ(size, old.size() + 248);
    // Equality with the fresh encoding also shows that none of the filler survives: the magic is
    // in place and the address is zero.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), current);

    // A current blob keeps its bytes; only a stale address is cleared.
    ASSERT_TRUE(writeCacheStateAddress(blob, 0x1234567890ABCDEFull));
    EXPECT_EQ(readCacheStateAddress(blob), 0x1234567890ABCDEFull);
    ASSERT_TRUE(ensureCacheHeader(blob));
    EXPECT_EQ(readCacheStateAddress(blob), 0u);
    blob.GetValue(bytes, size);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), current);

    // Too short for either header: refused with a message, left alone.
    const unsigned char tiny[5] = {1, 2, 3, 4, 5};
    blob.PutValue(tiny, 5);
    KVO::Host::ClearLog();
    EXPECT_FALSE(ensureCacheHeader(blob));
    ASSERT_FALSE(KVO::Host::Log().empty());
    EXPECT_EQ(KVO::Host::Log().back().severity, 2);
    blob.GetValue(bytes, size);
    EXPECT_EQ(size, 5u);
}

TEST(RetargetCacheBlob, StateAddressIsRawBitsOfACurrentHeader) {
    std::vector<unsigned char> bytes = encodeRetargetCache(smallCache());
    EXPECT_TRUE(putCacheStateAddress(bytes.data(), bytes.size(), 42));
    EXPECT_EQ(cacheStateAddress(bytes.data(), bytes.size()), 42u);
    // One byte short of the 256-byte header, the address is not read even though the magic and the
    // address bytes are intact.
    EXPECT_EQ(cacheStateAddress(bytes.data(), 255), 0u);
    EXPECT_FALSE(putCacheStateAddress(bytes.data(), 100, 7));
    // One flipped bit in the magic is enough: the 42 is still in the bytes, but reading gives 0
    // and writing is refused.
    bytes[0] ^= 1;
    EXPECT_EQ(cacheStateAddress(bytes.data(), bytes.size()), 0u);
    EXPECT_FALSE(putCacheStateAddress(bytes.data(), bytes.size(), 7));
    EXPECT_EQ(cacheStateAddress(nullptr, 0), 0u);
}

// Every prefix ending at or just before a section boundary is refused; so are
// counts that point past the end. Run under AddressSanitizer, a read past
// the bytes fails the test.
TEST(RetargetCacheBlob, DamagedBytesAreRefusedWithAMessage) {
    RetargetCacheData d = smallCache();
    d.keyRecords.push_back(keyRecord(L"Hip", {{0, 4}, {}, {}, {2}, {}, {}}));
    const std::vector<unsigned char> whole = encodeRetargetCache(d);
    // Header, counts, poses, planes, matches, version, start, K, record
    // (length, name, each channel), scale.
    const size_t boundaries[] = {0,   4,   12,  256, 260, 264, 268, 604, 676, 684, 692, 696,
                                 700, 704, 712, 716, 732, 736, 740, 744, 752, 756, 760};
    // The record starts at 700 with its name at 704. Channel 0 has its count at 712 and two keys
    // from 716, channel 3 its count at 740 and one key at 744; the empty channels are bare counts
    // at 732, 736, 752 and 756. The scale at 760 ends the full 768 bytes.
    for (size_t end : boundaries) {
        for (size_t cut : {end, end > 0 ? end - 1 : end}) {
            SCOPED_TRACE(cut);
            // A copy of exactly cut bytes, so that a read past it is caught.
            std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            RetargetCacheView view;
            CString message;
            // Zero bytes are passed as a null pointer, so that cut covers null input too.
            EXPECT_FALSE(parseRetargetCache(cut ? part.data() : nullptr, cut, view, message));
            EXPECT_FALSE(message.IsEmpty());
        }
    }
    ASSERT_EQ(whole.size(), 768u);

    struct Patch {
        const char* what;
        size_t offset;
        int32_t value;
    };
    // Some values would slip through 32-bit size arithmetic: 1 << 30 planes * 3 frames * 24 bytes
    // is a multiple of 2^32 and wraps to 0, and 0x10000000 keys of 8 bytes make 2^31, negative as
    // a signed integer. A name length counts the closing 0, so a length of 0 is invalid as well.
    const Patch patches[] = {
        {"wrong magic", 0, 0x38DEF312},
        {"frames past the end", 256, 0x7FFFFFFF},
        {"nodes past the end", 260, 100000},
        {"planes past the end", 264, 1 << 30},
        {"negative frames", 256, -1},
        {"negative planes", 264, -3},
        {"records past the end", 696, 0x7FFFFFFF},
        {"negative records", 696, -1},
        {"name past the end", 700, 0x7FFFFFFF},
        {"empty name length", 700, 0},
        {"keys past the end", 712, 0x10000000},
        {"negative keys", 712, -2},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<unsigned char> bytes = whole;
        // Each patch changes one 4-byte field of a fresh copy, so a refusal comes from that field
        // alone.
        std::memcpy(bytes.data() + p.offset, &p.value, 4);
        RetargetCacheView view;
        CString message;
        EXPECT_FALSE(parse(bytes, view, message));
        EXPECT_FALSE(message.IsEmpty());
        // A refused parse must leave no counts or poses in the view, even when the damage lies far
        // behind them, as at 712.
        EXPECT_EQ(view.frameCount, 0);
        EXPECT_TRUE(view.poseSamples.empty());
    }
}
