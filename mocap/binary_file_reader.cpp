/*
 * Reads C3D data in sequence from a C stream that the reader owns until close. Bytes, words and
 * floats pass through readExactly, which either fills the request or zeroes it and raises the
 * short-read flag, and the decode helpers then apply the current processor type. Block reads go
 * straight to fread and keep what arrived.
 */
#include "mocap/binary_file_reader.h"

#include <climits>

#include "kvo/application.h"
#include "kvo/files.h"

using namespace KVO;

namespace {

int64_t measureSize(std::FILE* file) {
    if (!file)
        return 0;
    // The position is saved and restored, so a stream handed over partway through continues where
    // it stood. A stream that cannot seek measures as 0.
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

}  // namespace

BinaryFileReader::BinaryFileReader(const CString& path) : BinaryFileReader(Files::Open(path, "rb")) {}

BinaryFileReader::BinaryFileReader(std::FILE* file) : m_file(file), m_size(measureSize(file)) {}

void BinaryFileReader::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

int64_t BinaryFileReader::tell() const {
    if (!m_file)
        return 0;
    const long at = std::ftell(m_file);
    return at < 0 ? 0 : static_cast<int64_t>(at);
}

bool BinaryFileReader::readExactly(uint8_t* out, size_t n) {
    const size_t got = m_file ? std::fread(out, 1, n, m_file) : 0;
    if (got == n)
        return true;
    // Bytes that did arrive are wiped too, so a word cut in half reads as 0 and not as a partial
    // value.
    std::memset(out, 0, n);
    m_shortRead = true;
    return false;
}

BinaryFileReader& BinaryFileReader::readByte(uint8_t& out) {
    readExactly(&out, 1);
    return *this;
}

BinaryFileReader& BinaryFileReader::readWord(uint16_t& out) {
    uint8_t b[2];
    readExactly(b, 2);
    out = decodeC3DWord(b, m_procType);
    return *this;
}

BinaryFileReader& BinaryFileReader::readFloat(float& out) {
    uint8_t b[4];
    readExactly(b, 4);
    out = decodeC3DFloat(b, m_procType);
    return *this;
}

float BinaryFileReader::convertFloat(float value) const {
    uint8_t b[4];
    // Takes the float apart low byte first, which rebuilds the stored bytes because type 84 is
    // little-endian: 1.0f gives 00 00 80 3F.
    const uint32_t bits = floatToBits(value);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(bits >> (8 * i));
    return decodeC3DFloat(b, m_procType);
}

BinaryFileReader& BinaryFileReader::readBytes(void* buffer, int32_t n) {
    m_lastCount = 0;
    if (n < 1)
        return *this;
    const size_t want = static_cast<size_t>(n);
    m_lastCount = m_file ? std::fread(buffer, 1, want, m_file) : 0;
    if (m_lastCount < want) {
        m_shortRead = true;
        Application().LogMessage(L"readBytes() failed: expected " + CString(std::to_wstring(n)) + L"bytes, got " +
                                     CString(std::to_wstring(m_lastCount)),
                                 kvWarningMsg);
    }
    return *this;
}

BinaryFileReader& BinaryFileReader::readString(std::string& out, int32_t n) {
    // Past the end each readByte delivers zero, so out still grows by n.
    for (int32_t i = 0; i < n; ++i) {
        uint8_t c = 0;
        readByte(c);
        out.push_back(static_cast<char>(c));
    }
    return *this;
}

bool BinaryFileReader::seek(int64_t offset) {
    // fseek takes a long, which has 32 bits on some platforms; a larger offset would be cut by the
    // cast.
    if (!m_file || offset < 0 || offset > static_cast<int64_t>(LONG_MAX))
        return false;
    return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0;
}
