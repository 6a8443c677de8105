// A small C3D writer for the tests and the benchmark: a header block, a
// parameter section ("POINT", "ANALOG" and, for long recordings, "TRIAL")
// and the frames, in any of the three processor formats, with 16-bit or
// float points and analog values after each frame's markers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace c3dtest {

struct ExtraParameter {
    int8_t groupId = 1;        // 1 POINT, 2 ANALOG, 3 TRIAL, or a group that does not exist
    bool groupRecord = false;  // a group record (number groupId, named name) instead of a parameter
    std::string name;
    int8_t type = 2;
    std::vector<uint8_t> dims;
    std::vector<double> numbers;  // numeric values (type 1, 2, 4)
    std::string text;             // character data (type -1)
};

struct C3DSpec {
    int32_t procType = 84;  // 84 Intel, 85 DEC, 86 MIPS (big-endian)
    bool isFloat = false;
    float scale = 0.125f;  // point scale of integer files (written negative for float files)
    float frameRate = 100.0f;
    int32_t numPoints = 0;
    int32_t numFrames = 0;
    int32_t analogChannels = 0;
    int32_t analogPerFrame = 0;  // analog samples per channel and frame
    uint16_t firstFrame = 1;
    std::vector<std::string> labels;  // one per marker, padded to labelLength
    size_t labelLength = 4;
    // numFrames x numPoints x 3 values in frame-major order: integers for
    // integer files, floats for float files.
    std::vector<float> xyz;
    std::vector<ExtraParameter> extra;  // written after the standard parameters
    int32_t lastFrameOverride = -1;     // header word 5 when not negative
    bool writeTrial = true;             // "TRIAL" frame fields for recordings past frame 65535
};

inline uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class ByteSink {
public:
    explicit ByteSink(int32_t procType) : m_proc(procType) {}
    std::vector<uint8_t> bytes;

    void byte(uint8_t b) { bytes.push_back(b); }
    void word(uint16_t w) {
        if (m_proc == 86) {
            byte(uint8_t(w >> 8));
            byte(uint8_t(w));
        } else {
            byte(uint8_t(w));
            byte(uint8_t(w >> 8));
        }
    }
    void real(float f) {
        uint32_t b = floatBits(f);
        if (m_proc == 85 && f != 0.0f) {
            b = floatBits(f * 4.0f);
            b = (b << 16) | (b >> 16);
        }
        if (m_proc == 86) {
            for (int i = 3; i >= 0; --i)
                byte(uint8_t(b >> (8 * i)));
        } else {
            for (int i = 0; i < 4; ++i)
                byte(uint8_t(b >> (8 * i)));
        }
    }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void putWordAt(size_t at, uint16_t w) {
        if (m_proc == 86) {
            bytes[at] = uint8_t(w >> 8);
            bytes[at + 1] = uint8_t(w);
        } else {
            bytes[at] = uint8_t(w);
            bytes[at + 1] = uint8_t(w >> 8);
        }
    }
    void padToBlock() {
        while (bytes.size() % 512)
            byte(0);
    }

private:
    int32_t m_proc;
};

// Parameter records with their offsets to the next record; the last one
// gets offset 0.
class ParameterWriter {
public:
    explicit ParameterWriter(ByteSink& sink) : m_sink(sink) {}

    void group(int8_t id, const std::string& name, const std::string& description) {
        begin(static_cast<int8_t>(-id), name);
        m_sink.byte(uint8_t(description.size()));
        m_sink.text(description);
    }

    void parameter(int8_t groupId, const std::string& name, int8_t type, const std::vector<uint8_t>& dims,
                   const std::vector<double>& numbers, const std::string& text = std::string()) {
        begin(groupId, name);
        m_sink.byte(uint8_t(type));
        m_sink.byte(uint8_t(dims.size()));
        for (uint8_t d : dims)
            m_sink.byte(d);
        if (type == -1) {
            m_sink.text(text);
        } else {
            for (double v : numbers) {
                if (type == 1)
                    m_sink.byte(uint8_t(v));
                else if (type == 2)
                    m_sink.word(uint16_t(int32_t(v)));
                else
                    m_sink.real(float(v));
            }
        }
        m_sink.byte(0);  // no description
    }

    void end() {
        if (m_lastOffsetField)
            m_sink.putWordAt(m_lastOffsetField, 0);
    }

private:
    void begin(int8_t id, const std::string& name) {
        if (m_lastOffsetField)
            m_sink.putWordAt(m_lastOffsetField, uint16_t(m_sink.bytes.size() - m_lastOffsetField));
        m_sink.byte(uint8_t(name.size()));
        m_sink.byte(uint8_t(id));
        m_sink.text(name);
        m_lastOffsetField = m_sink.bytes.size();
        m_sink.word(0);
    }

    ByteSink& m_sink;
    size_t m_lastOffsetField = 0;
};

inline std::vector<uint8_t> writeC3D(const C3DSpec& spec) {
    const int32_t analogValues = spec.analogChannels * spec.analogPerFrame;
    const uint32_t lastFrame32 = uint32_t(spec.firstFrame) + uint32_t(spec.numFrames) - 1;
    const bool longRecording = lastFrame32 > 65535;

    // The parameter section first, so that the header knows the data block.
    ByteSink params(spec.procType);
    params.byte(1);
    params.byte(0x50);
    params.byte(0);  // block count, set below
    params.byte(uint8_t(spec.procType));
    ParameterWriter records(params);
    records.group(1, "POINT", "3-D point parameters");
    records.parameter(1, "USED", 2, {}, {double(spec.numPoints)});
    if (spec.numFrames > 65535)
        records.parameter(1, "FRAMES", 4, {}, {double(spec.numFrames)});
    else
        records.parameter(1, "FRAMES", 2, {}, {double(spec.numFrames)});
    records.parameter(1, "SCALE", 4, {}, {spec.isFloat ? -spec.scale : spec.scale});
    records.parameter(1, "RATE", 4, {}, {spec.frameRate});
    records.parameter(1, "UNITS", -1, {2}, {}, "mm");
    std::string labels;
    for (int32_t i = 0; i < spec.numPoints; ++i) {
        std::string label = i < int32_t(spec.labels.size()) ? spec.labels[size_t(i)] : "M" + std::to_string(i);
        label.resize(spec.labelLength, ' ');
        labels += label;
    }
    records.parameter(1, "LABELS", -1, {uint8_t(spec.labelLength), uint8_t(spec.numPoints)}, {}, labels);
    records.group(2, "ANALOG", "Analog data parameters");
    records.parameter(2, "USED", 2, {}, {double(spec.analogChannels)});
    if (longRecording && spec.writeTrial) {
        records.group(3, "TRIAL", "Trial parameters");
        records.parameter(3, "ACTUAL_START_FIELD", 2, {2}, {double(spec.firstFrame), 0});
        records.parameter(3, "ACTUAL_END_FIELD", 2, {2}, {double(lastFrame32 & 0xFFFF), double(lastFrame32 >> 16)});
    }
    for (const ExtraParameter& p : spec.extra) {
        if (p.groupRecord)
            records.group(p.groupId, p.name, "");
        else
            records.parameter(p.groupId, p.name, p.type, p.dims, p.numbers, p.text);
    }
    records.end();
    params.padToBlock();
    params.bytes[2] = uint8_t(params.bytes.size() / 512);
    const uint16_t dataBlock = uint16_t(2 + params.bytes.size() / 512);

    ByteSink out(spec.procType);
    out.byte(2);
    out.byte(0x50);
    out.word(uint16_t(spec.numPoints));
    out.word(uint16_t(analogValues));
    out.word(spec.firstFrame);
    if (spec.lastFrameOverride >= 0)
        out.word(uint16_t(spec.lastFrameOverride));
    else
        out.word(uint16_t(longRecording ? 65535 : lastFrame32));
    out.word(10);
    out.real(spec.isFloat ? -spec.scale : spec.scale);
    out.word(dataBlock);
    out.word(uint16_t(spec.analogPerFrame));
    out.real(spec.frameRate);
    out.padToBlock();
    out.bytes.insert(out.bytes.end(), params.bytes.begin(), params.bytes.end());

    for (int32_t f = 0; f < spec.numFrames; ++f) {
        for (int32_t i = 0; i < spec.numPoints; ++i) {
            const float* p = spec.xyz.data() + (size_t(f) * size_t(spec.numPoints) + size_t(i)) * 3;
            for (int c = 0; c < 3; ++c) {
                if (spec.isFloat)
                    out.real(p[c]);
                else
                    out.word(uint16_t(int16_t(p[c])));
            }
            if (spec.isFloat)
                out.real(0.0f);
            else
                out.word(0);
        }
        // Analog values: a pattern that is never a marker position.
        for (int32_t a = 0; a < analogValues; ++a) {
            if (spec.isFloat)
                out.real(float(1000 + a));
            else
                out.word(uint16_t(int16_t(-1000 - a)));
        }
    }
    return out.bytes;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace c3dtest
