// TextTokenReader: the tokenizer of the plug-in's own text files (structure
// and base files, map blocks and streams, tag templates, the text form of a
// normalized motion, pose maps).
//
// - The constructor reads the whole file ("rb", no text translation) into
//   one buffer the reader owns; nothing is ever read at or beyond its end.
// - Tokens are runs of bytes that are neither white space (blank, tab, line
//   feed, vertical tab, form feed, carriage return) nor "#"; "#" starts a
//   comment up to and including the next line feed. Comments are skipped
//   wherever blanks are, and a "#" ends a token in progress.
// - Numbers take the longest numeric prefix of a token (0 when there is
//   none) and consume the whole token: "12abc" reads 12, "7.9" as an
//   integer reads 7. The conversion works on a bounded copy of the token, in
//   the C locale.
// - A missing or unreadable file gives a reader without data (hasData false).
//   Reads at the end of the data, or without data, give an empty token, the
//   number 0 or the byte 0 and leave the cursor at the end; callers test
//   hasData right after construction and atEnd after a read.
// - unget goes back to where the last read began, one level only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "kvo/math.h"
#include "kvo/value.h"

// Size in bytes of an open stream: seeks to the end, reads the position and
// seeks back to where the stream was. -1 when the size cannot be measured or
// does not fit in 32 bits.
int32_t getFileSize(std::FILE* file);

class TextTokenReader {
public:
    explicit TextTokenReader(const KVO::CString& path);
    ~TextTokenReader() = default;
    TextTokenReader(const TextTokenReader&) = delete;
    TextTokenReader& operator=(const TextTokenReader&) = delete;

    // True when a file was read (an empty file too, with nothing to read).
    bool hasData() const { return m_buffer != nullptr; }
    // True when the cursor is at the end of the data (or there is none).
    bool atEnd() const { return m_cursor >= m_end; }

    void skipBlanksAndComments();

    // The next non-blank byte, consumed; 0 at the end of the data.
    void readChar(char& out);
    // The next token, replacing out.
    void readWord(KVO::CString& out);
    // Appends the next token to out (out is not cleared); the token also ends
    // before any character of delimiters, which is left unread.
    void readTokenUntil(KVO::CString& out, const KVO::CString& delimiters);
    void readLong(int32_t& out);
    void readDouble(double& out);
    void readVector3(double& x, double& y, double& z);
    void readVector3(KVO::MATH::CVector3& out);
    // Six numbers: XYZ Euler angles in radians (rotation order XYZ), then the
    // translation. The transformation's scaling is left as it was.
    void readTransform(KVO::MATH::CTransformation& out);

    // Goes back to where the last read began; nothing before the first read.
    void unget();

    // The cursor as an offset into the data, and a return to such an offset
    // (clamped to the end of the data), so that a caller can check a stretch
    // of the file before reading it again for real.
    size_t getPosition() const { return m_cursor; }
    void setPosition(size_t position);

private:
    // Moves the cursor past the token that starts there and returns its
    // length; stops at white space, "#", a delimiter or the end.
    size_t scanToken(const KVO::CString* delimiters);

    std::unique_ptr<char[]> m_buffer;  // the whole file; null when none was read
    size_t m_tokenStart = 0;
    bool m_hasTokenStart = false;
    size_t m_cursor = 0;
    size_t m_end = 0;
};
