// The older text form of the normalized-motion file ("NormMotion5.0"), read
// with the token reader. Every count is checked against the bytes left in
// the file before anything is allocated for it, and a file that ends before
// its counts are met is refused instead of read as zeros.
#include <cmath>
#include <limits>
#include <string>

#include "core/scene_utilities.h"
#include "core/text_token_reader.h"
#include "model/model_map.h"
#include "model/norm_motion_content.h"

using KVO::CString;

namespace {

CString number(int64_t n) { return CString(std::to_wstring(n)); }

// The bytes from the reader's cursor to the end of its data.
size_t bytesLeft(TextTokenReader& reader) {
    const size_t here = reader.getPosition();
    reader.setPosition(std::numeric_limits<size_t>::max());
    const size_t end = reader.getPosition();
    reader.setPosition(here);
    return end - here;
}

// Each token takes at least one byte and one separator (the last may end
// the file), so n more tokens need at least 2n - 1 bytes (n <= (left + 1) / 2,
// which no count can overflow).
bool holdsTokens(TextTokenReader& reader, int64_t n) {
    return n <= 0 || static_cast<uint64_t>(n) <= (static_cast<uint64_t>(bytesLeft(reader)) + 1) / 2;
}

// The tokens of the poses, six per node and frame. Counts read from a header
// can be as large as a 32-bit number holds, so a product beyond any file is
// capped instead of overflowing.
int64_t poseTokens(int32_t frames, int32_t nodes) {
    const int64_t perFrame = 6 * static_cast<int64_t>(nodes);
    const int64_t cap = std::numeric_limits<int64_t>::max() / 4;
    if (perFrame > 0 && frames > cap / perFrame)
        return cap;
    return perFrame * frames;
}

class TextReader {
public:
    explicit TextReader(TextTokenReader& reader, NormMotionContent& content) : m_in(reader), m_content(content) {}

    CString read() {
        int32_t frames = 0, nodes = 0, planes = 0;
        CString type;
        m_in.readLong(frames);
        m_in.readDouble(m_content.legLength);
        m_in.readDouble(m_content.hipOffset);
        m_in.readLong(nodes);
        m_in.readLong(planes);
        m_in.readWord(type);
        if (type.IsEmpty())
            return L"it ends inside its header";
        if (frames < 0 || nodes < 0 || planes < 0)
            return L"its header holds a negative count";
        // A frame is six tokens per node, so frames without nodes take no
        // room and no length of file could bound them.
        if (frames > 0 && nodes == 0)
            return L"it announces " + number(frames) + L" frames of no nodes";
        // A node record is three tokens, a plane record at least five, a
        // frame six per node.
        if (!holdsTokens(m_in, 3 * static_cast<int64_t>(nodes) + 5 * static_cast<int64_t>(planes) +
                                   poseTokens(frames, nodes) + 1))
            return L"it announces " + number(nodes) + L" nodes, " + number(planes) + L" planes and " + number(frames) +
                   L" frames but is too short to hold them";

        m_content.frames = frames;
        m_content.structure.reset(new ModelStructure(nodes, planes, type));
        m_content.lengths.assign(static_cast<size_t>(nodes), 0.0);
        for (int32_t i = 0; i < nodes; ++i) {
            StructureNode& node = m_content.structure->nodes[static_cast<size_t>(i)];
            CString flag;
            m_in.readWord(flag);
            m_in.readWord(node.name);
            m_in.readDouble(m_content.lengths[static_cast<size_t>(i)]);
            node.obj_IsValid = flag == L"v";
        }
        for (int32_t p = 0; p < planes; ++p) {
            StructurePlane& plane = m_content.structure->planes[static_cast<size_t>(p)];
            int32_t bones = 0;
            m_in.readWord(plane.name);
            m_in.readLong(plane.span);
            m_in.readLong(plane.mid);
            m_in.readLong(plane.anchor_index);
            m_in.readLong(bones);
            if (m_in.atEnd())
                return L"it ends inside plane " + number(p);
            if (bones < 0 || !holdsTokens(m_in, bones))
                return L"plane " + number(p) + L" announces " + number(bones) + L" bones the file cannot hold";
            for (int32_t k = 0; k < bones; ++k) {
                int32_t bone = -1;
                m_in.readLong(bone);
                plane.bones.Add(bone);
            }
        }
        m_in.skipBlanksAndComments();
        if (m_in.atEnd())
            return L"it ends before its poses";

        m_content.poses.reset(new PoseTable(frames, nodes));
        {
            ProgressGuard progress(frames, L"Parsing Tavro File ...");
            for (int32_t f = 0; f < frames; ++f) {
                progress.step();
                for (int32_t j = 0; j < nodes; ++j)
                    m_in.readTransform(m_content.poses->at(f, j));
            }
        }
        m_in.skipBlanksAndComments();
        if (m_in.atEnd())
            return L"it ends before its key record count";
        int32_t records = 0;
        m_in.readLong(records);
        if (records < 0 || !holdsTokens(m_in, records))
            return L"it announces " + number(records) + L" key records the file cannot hold";
        m_content.keys.resize(static_cast<size_t>(records));
        for (FCurveKeyRecord& record : m_content.keys) {
            m_in.readWord(record.name);
            if (record.name.IsEmpty())
                return L"it ends before its last key record";
            CString word;
            m_in.readWord(word);
            while (isChannelName(word)) {
                int32_t n = 0;
                m_in.readLong(n);
                if (n < 0 || !holdsTokens(m_in, n))
                    return L"a channel of \"" + record.name + L"\" announces " + number(n) +
                           L" keys the file cannot hold";
                KVO::CDoubleArray& times = record.channel([&] {
                    for (int32_t c = 0; c < 6; ++c)
                        if (word == kFCurveKeyChannelNames[c])
                            return c;
                    return 0;
                }());
                for (int32_t k = 0; k < n; ++k) {
                    double t = 0.0;
                    m_in.readDouble(t);
                    times.Add(t);
                }
                m_in.readWord(word);
            }
            // The word that ended the record names the next one.
            if (!word.IsEmpty())
                m_in.unget();
        }
        return CString();
    }

private:
    TextTokenReader& m_in;
    NormMotionContent& m_content;
};

}  // namespace

bool ModelMap::loadNormMotionText(const CString& path) {
    TextTokenReader reader(path);
    if (!reader.hasData())
        return false;
    CString word;
    reader.readWord(word);
    if (word != L"NormMotion5.0") {
        KVO::Application().LogMessage(word, KVO::kvInfoMsg);
        KVO::Application().LogMessage(L"Can't parse the Tavro file.", KVO::kvWarningMsg);
        return false;
    }
    NormMotionContent content;
    return content.finish(*this, path, TextReader(reader, content).read());
}
