/*
 * Turns text, numbers and transformations into file content through one C stream that the
 * constructor opens. Numbers and strings end in writeBytes, which, like writeChar, notes a failed
 * write in m_failed and carries on. The flag is not cleared again, so a caller can chain many
 * writes and learn the outcome once, from close.
 */
#include "core/text_file_writer.h"

#include <string>

#include "kvo/files.h"

TextFileWriter::TextFileWriter(const KVO::CString& path) {
    if (!path.IsEmpty())
        m_file = KVO::Files::Open(path, "wt");
}

TextFileWriter::~TextFileWriter() { close(); }

bool TextFileWriter::close() {
    if (!m_file)
        return false;
    // The C library buffers output, so a full disk may show only when fclose flushes. Clearing the
    // pointer afterwards keeps the destructor from closing the stream twice.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return closed && !m_failed;
}

void TextFileWriter::writeBytes(const std::string& bytes) {
    if (m_file && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        m_failed = true;
}

TextFileWriter& TextFileWriter::writeString(const KVO::CString& text) {
    writeBytes(text.GetAsciiString());
    return *this;
}

TextFileWriter& TextFileWriter::writeChar(char c) {
    if (m_file && std::fputc(static_cast<unsigned char>(c), m_file) == EOF)
        m_failed = true;
    return *this;
}

TextFileWriter& TextFileWriter::writeLong(int32_t value) {
    if (m_file)
        writeBytes(KVO::CValue(value).GetAsText().GetAsciiString() + ' ');
    return *this;
}

TextFileWriter& TextFileWriter::writeDouble(double value) {
    if (m_file)
        writeBytes(KVO::CValue(value).GetAsText().GetAsciiString() + ' ');
    return *this;
}

TextFileWriter& TextFileWriter::writeVector3(double x, double y, double z) {
    return writeDouble(x).writeDouble(y).writeDouble(z);
}

TextFileWriter& TextFileWriter::writeVector3(const KVO::MATH::CVector3& v) {
    return writeVector3(v.GetX(), v.GetY(), v.GetZ());
}

TextFileWriter& TextFileWriter::writeTransform(const KVO::MATH::CTransformation& t) {
    // Always in XYZ order, the order TextTokenReader::readTransform reads.
    KVO::MATH::CRotation rotation = t.GetRotation();
    // Works on a copy, so the caller's transformation keeps its own rotation order.
    rotation.PutRotationOrder(KVO::MATH::kvXYZ);
    double rx, ry, rz, tx, ty, tz;
    rotation.GetXYZAngles(rx, ry, rz);
    t.GetTranslationValues(tx, ty, tz);
    return writeVector3(rx, ry, rz).writeVector3(tx, ty, tz);
}
