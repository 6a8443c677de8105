// TextFileWriter: writes the plug-in's own text files in the token forms that
// TextTokenReader reads back.
//
// - The constructor opens the file for writing in text mode ("wt"),
//   replacing it; isOpen tells whether that worked, and callers test it
//   before writing. Writes on a writer that is not open do nothing.
// - Numbers are written as the host value's text (KVO::CValue::GetAsText:
//   plain decimal integers, shortest round-trip doubles) followed by one
//   blank. Strings and single bytes are written as they are; line feeds only
//   where a format writes them.
// - A transformation is six numbers: its XYZ Euler angles in radians
//   (rotation order XYZ), then its translation; scaling is not written.
// - close (or the destructor) closes the file; close tells whether every
//   byte reached it, so a save can report a full disk instead of success.
// Every write returns the writer, so calls chain.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kvo/math.h"
#include "kvo/value.h"

class TextFileWriter {
public:
    explicit TextFileWriter(const KVO::CString& path);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // Closes the file; false when it was not open or a write or the close
    // failed.
    bool close();

    // The text in its 8-bit (UTF-8) form; nothing appended.
    TextFileWriter& writeString(const KVO::CString& text);
    TextFileWriter& writeChar(char c);
    TextFileWriter& writeLong(int32_t value);
    TextFileWriter& writeDouble(double value);
    TextFileWriter& writeVector3(double x, double y, double z);
    TextFileWriter& writeVector3(const KVO::MATH::CVector3& v);
    TextFileWriter& writeTransform(const KVO::MATH::CTransformation& t);

private:
    void writeBytes(const std::string& bytes);

    std::FILE* m_file = nullptr;
    bool m_failed = false;
};
