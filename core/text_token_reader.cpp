/*
 * Reads a whole file into memory and cuts it into tokens behind a single cursor. Each read first
 * skips blanks and comments, then takes a byte or lets scanToken measure a run of bytes, which
 * becomes text or goes through the prefix and conversion helpers to a number. Those helpers work
 * on a pointer and a length, because the buffer has no terminating zero. Each read also records in
 * m_tokenStart where it began, which unget needs.
 */
#include "core/text_token_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "kvo/files.h"

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of text that is an integer (optional sign,
// decimal digits); 0 when there is none.
size_t integerPrefix(const char* text, size_t len) {
    // A sign counts only with a digit behind it: "-12abc" gives 3, while "-" and "-x" give 0.
    size_t i = 0;
    if (i < len && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t firstDigit = i;
    while (i < len && isDigit(text[i]))
        ++i;
    return i > firstDigit ? i : 0;
}

// Length of the longest prefix of text that is a decimal floating-point
// number (optional sign, digits, optional point and digits, optional
// exponent); 0 when there is none. No hexadecimal, infinity or NaN forms.
size_t realPrefix(const char* text, size_t len) {
    size_t i = 0;
    if (i < len && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Counts digits on both sides of the point, so "5." and ".5" are both numbers of length 2,
    // while "." alone gives 0.
    size_t digits = 0;
    while (i < len && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < len && text[i] == '.') {
        size_t j = i + 1;
        while (j < len && isDigit(text[j])) {
            ++j;
            ++digits;
        }
        if (digits > 0)
            i = j;
    }
    if (digits == 0)
        return 0;
    // The exponent is taken only when a digit follows it: "2e+3" gives 4, but "2e+" falls back to
    // 1 and reads as 2.
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < len && (text[j] == '+' || text[j] == '-'))
            ++j;
        const size_t firstDigit = j;
        while (j < len && isDigit(text[j]))
            ++j;
        if (j > firstDigit)
            i = j;
    }
    return i;
}

// The numeric prefix copied out of the buffer, without a leading "+" (which
// std::from_chars does not take). Short numbers stay on the stack.
class NumberCopy {
public:
    // m_begin can point into m_small of the same object, so the object must stay where it was
    // built; a copy would still point into the first one.
    NumberCopy(const char* text, size_t len) {
        if (len > 0 && text[0] == '+') {
            ++text;
            --len;
        }
        if (len <= sizeof(m_small)) {
            std::copy(text, text + len, m_small);
            m_begin = m_small;
        } else {
            m_large.assign(text, len);
            m_begin = m_large.data();
        }
        m_end = m_begin + len;
    }
    const char* begin() const { return m_begin; }
    const char* end() const { return m_end; }

private:
    char m_small[64];
    std::string m_large;
    const char* m_begin = nullptr;
    const char* m_end = nullptr;
};

// Whether a well-formed decimal number that does not fit a double is too
// large (rather than too small): the decimal exponent of its first non-zero
// digit is positive.
bool overflows(const char* text, size_t len) {
    // Works out the decimal exponent without converting. "12e400" has two integer digits, so
    // magnitude 1 and a sum of 401: too large. "0.05e-330" has one zero after the point, so
    // magnitude -2 and a sum of -332: too small.
    size_t i = 0;
    if (i < len && (text[i] == '-' || text[i] == '+'))
        ++i;
    long magnitude = 0;
    bool found = false;
    long intDigits = 0;
    for (; i < len && isDigit(text[i]); ++i) {
        if (found || text[i] != '0') {
            found = true;
            ++intDigits;
        }
    }
    if (found) {
        magnitude = intDigits - 1;
    } else if (i < len && text[i] == '.') {
        long zeros = 0;
        for (++i; i < len && text[i] == '0'; ++i)
            ++zeros;
        magnitude = -(zeros + 1);
    }
    while (i < len && text[i] != 'e' && text[i] != 'E')
        ++i;
    long exponent = 0;
    if (i < len) {
        ++i;
        bool negative = false;
        if (i < len && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        // Further digits are dropped once the exponent reaches 100000000, so it stays below
        // 1000000000 and cannot overflow a 32-bit long; the sign of the sum is all that matters.
        for (; i < len && isDigit(text[i]); ++i)
            if (exponent < 100000000)
                exponent = exponent * 10 + (text[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Numbers outside 32 bits are clamped by sign: "3000000000" gives INT32_MAX, "-3000000000" gives
// INT32_MIN.
int32_t toLong(const char* text, size_t len) {
    const size_t n = integerPrefix(text, len);
    if (n == 0)
        return 0;
    NumberCopy copy(text, n);
    int32_t value = 0;
    const auto result = std::from_chars(copy.begin(), copy.end(), value);
    if (result.ec == std::errc::result_out_of_range)
        return text[0] == '-' ? INT32_MIN : INT32_MAX;
    return value;
}

double toDouble(const char* text, size_t len) {
    const size_t n = realPrefix(text, len);
    if (n == 0)
        return 0.0;
    NumberCopy copy(text, n);
    double value = 0.0;
    const auto result = std::from_chars(copy.begin(), copy.end(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // What the standard conversion gives: infinity on overflow, zero on
        // underflow, with the sign kept.
        const bool negative = text[0] == '-';
        value = overflows(text, n) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    return value;
}

}  // namespace

int32_t getFileSize(std::FILE* file) {
    if (!file)
        return -1;
    // Remembers the position first, so that the caller can go on reading where it was.
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    if (size < 0 || size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(size);
}

TextTokenReader::TextTokenReader(const KVO::CString& path) {
    if (path.IsEmpty())
        return;
    std::FILE* file = KVO::Files::Open(path, "rb");
    if (!file)
        return;
    const int32_t size = getFileSize(file);
    if (size >= 0) {
        // An empty file still allocates, which leaves m_buffer non-null and hasData true.
        std::unique_ptr<char[]> data(new char[static_cast<size_t>(size)]);
        const size_t got = size > 0 ? std::fread(data.get(), 1, static_cast<size_t>(size), file) : 0;
        // The buffer is taken over only after a read without error. m_end is the count actually
        // read, so a file that became shorter since it was measured exposes no unread bytes.
        if (!std::ferror(file)) {
            m_buffer = std::move(data);
            m_end = got;
        }
    }
    std::fclose(file);
}

// Loops because blanks and comments may alternate. A comment on the last line without a line feed
// simply ends at m_end.
void TextTokenReader::skipBlanksAndComments() {
    const char* data = m_buffer.get();
    while (m_cursor < m_end) {
        const unsigned char c = static_cast<unsigned char>(data[m_cursor]);
        if (c == '#') {
            while (m_cursor < m_end && data[m_cursor] != '\n')
                ++m_cursor;
            if (m_cursor < m_end)
                ++m_cursor;  // the line feed ends the comment and goes with it
        } else if (isBlank(c)) {
            ++m_cursor;
        } else {
            return;
        }
    }
}

size_t TextTokenReader::scanToken(const KVO::CString* delimiters) {
    // The length is 0 when the cursor already stands on a stopping byte or at the end, and the
    // cursor then does not move.
    const char* data = m_buffer.get();
    const size_t first = m_cursor;
    while (m_cursor < m_end) {
        const unsigned char c = static_cast<unsigned char>(data[m_cursor]);
        if (isBlank(c) || c == '#')
            break;
        // Delimiters are single characters; only ASCII ones can match a byte.
        if (delimiters && c < 0x80 && delimiters->Wide().find(static_cast<wchar_t>(c)) != std::wstring::npos)
            break;
        ++m_cursor;
    }
    return m_cursor - first;
}

void TextTokenReader::readChar(char& out) {
    // The start is taken before the blanks, so unget also gives the skipped blanks and comments
    // back; the next read skips them again. A "#" can never be returned, as it starts a comment.
    m_tokenStart = m_cursor;
    m_hasTokenStart = true;
    skipBlanksAndComments();
    if (m_cursor < m_end) {
        out = m_buffer[m_cursor];
        ++m_cursor;
    } else {
        out = 0;
    }
}

void TextTokenReader::readWord(KVO::CString& out) {
    out.Clear();
    readTokenUntil(out, KVO::CString());
}

void TextTokenReader::readTokenUntil(KVO::CString& out, const KVO::CString& delimiters) {
    m_tokenStart = m_cursor;
    m_hasTokenStart = true;
    skipBlanksAndComments();
    const size_t first = m_cursor;
    const size_t len = scanToken(delimiters.IsEmpty() ? nullptr : &delimiters);
    // When a delimiter comes first, out is unchanged and the delimiter stays unread. A caller that
    // loops has to consume it, for example with readChar, or it makes no progress.
    if (len == 0)
        return;
    const char* token = m_buffer.get() + first;
    bool ascii = true;
    for (size_t i = 0; i < len && ascii; ++i)
        ascii = static_cast<unsigned char>(token[i]) < 0x80;
    // Pure ASCII needs no decoding, so the bytes are widened one by one straight into out.
    if (ascii) {
        std::wstring& wide = out.Wide();
        wide.reserve(wide.size() + len);
        for (size_t i = 0; i < len; ++i)
            wide.push_back(static_cast<wchar_t>(token[i]));
    } else {
        // The plug-in's files are UTF-8, the 8-bit form of host text.
        out += KVO::CString::FromUtf8(std::string(token, len));
    }
}

// Numbers know no delimiters: "5,6" is one token, which reads as 5 and is consumed whole.
void TextTokenReader::readLong(int32_t& out) {
    skipBlanksAndComments();
    m_tokenStart = m_cursor;
    m_hasTokenStart = true;
    const size_t first = m_cursor;
    const size_t len = scanToken(nullptr);
    out = len > 0 ? toLong(m_buffer.get() + first, len) : 0;
}

void TextTokenReader::readDouble(double& out) {
    skipBlanksAndComments();
    m_tokenStart = m_cursor;
    m_hasTokenStart = true;
    const size_t first = m_cursor;
    const size_t len = scanToken(nullptr);
    out = len > 0 ? toDouble(m_buffer.get() + first, len) : 0.0;
}

// Three separate reads, so a following unget goes back only to the third number.
void TextTokenReader::readVector3(double& x, double& y, double& z) {
    readDouble(x);
    readDouble(y);
    readDouble(z);
}

void TextTokenReader::readVector3(KVO::MATH::CVector3& out) {
    double x, y, z;
    readVector3(x, y, z);
    out.Set(x, y, z);
}

// Must take the numbers in the order TextFileWriter::writeTransform puts them: three angles, then
// the translation.
void TextTokenReader::readTransform(KVO::MATH::CTransformation& out) {
    double rx, ry, rz, tx, ty, tz;
    readVector3(rx, ry, rz);
    readVector3(tx, ty, tz);
    KVO::MATH::CRotation rotation;  // rotation order XYZ
    rotation.SetFromXYZAngles(rx, ry, rz);
    out.SetRotation(rotation);
    out.SetTranslationFromValues(tx, ty, tz);
}

// The start is kept, so a second unget without a read in between changes nothing.
void TextTokenReader::unget() {
    if (m_hasTokenStart)
        m_cursor = m_tokenStart;
}

// Forgets the last token start, so unget does nothing until the next read; otherwise it would jump
// back to a place from before the move.
void TextTokenReader::setPosition(size_t position) {
    m_cursor = std::min(position, m_end);
    m_hasTokenStart = false;
}
