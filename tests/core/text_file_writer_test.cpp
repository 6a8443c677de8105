/*
 * Checks the writer by the exact bytes it leaves and by reading its numbers and transforms back
 * with the token reader. It also covers files that cannot be opened and writes that fail.
 */
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>

#include "core/text_file_writer.h"
#include "core/text_token_reader.h"

namespace {

std::string tempPath(const std::string& name) { return testing::TempDir() + "writer_" + name; }

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TextFileWriter, WritesExactBytes) {
    const std::string path = tempPath("bytes");
    {
        TextFileWriter w(KVO::CString::FromUtf8(path));
        ASSERT_TRUE(w.isOpen());
        // Each number is followed by a blank, even before a line end, hence "3 " ahead of the
        // newline in the expected bytes. Strings and characters get nothing added.
        w.writeDouble(0.5).writeLong(3);
        w.writeChar('\n').writeString(L"Name {").writeChar('\n');
        w.writeLong(-2).writeLong(INT32_MIN).writeDouble(0.1).writeDouble(-2.25).writeDouble(1.0 / 3.0);
        w.writeString(L"\n");
        w.writeVector3(1.5, -0.0, 1e-7);
        w.writeString(KVO::CString::FromUtf8("h\xc3\xa9"));
        EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(fileBytes(path), "0.5 3 \nName {\n-2 -2147483648 0.1 -2.25 0.3333333333333333 \n1.5 -0 1e-07 h\xc3\xa9");
}

TEST(TextFileWriter, NumbersReadBackExactly) {
    const double numbers[] = {1.0 / 3.0, -1e-300, 123456789.125, 5e-324, std::numeric_limits<double>::max(), -0.0};
    const std::string path = tempPath("round_trip");
    {
        // There is no call to close here. Leaving the block destroys the writer, and the reader
        // must then find everything in the file.
        TextFileWriter w(KVO::CString::FromUtf8(path));
        for (double d : numbers)
            w.writeDouble(d);
        w.writeLong(INT32_MAX);
    }
    TextTokenReader r(KVO::CString::FromUtf8(path));
    for (double want : numbers) {
        double got = 0;
        r.readDouble(got);
        EXPECT_EQ(got, want);
        // -0.0 == 0.0 holds, so the comparison above would miss a lost minus sign.
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
    int32_t n = 0;
    r.readLong(n);
    EXPECT_EQ(n, INT32_MAX);
    EXPECT_FALSE(r.atEnd());  // the blank after the last number
    // Only the trailing blank is left. Reading past the last number sets n to 0, and after that
    // the end is reported.
    r.readLong(n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(r.atEnd());
}

TEST(TextFileWriter, TransformRoundTripsWhateverItsRotationOrder) {
    KVO::MATH::CTransformation t;
    t.SetRotationFromXYZAnglesValues(0.4, -1.1, 2.5, KVO::MATH::kvZYX);
    t.SetTranslationFromValues(-3, 0.25, 7);
    t.SetScalingFromValues(4, 4, 4);  // not written
    const std::string path = tempPath("transform");
    {
        TextFileWriter w(KVO::CString::FromUtf8(path));
        w.writeTransform(t);
    }
    TextTokenReader r(KVO::CString::FromUtf8(path));
    KVO::MATH::CTransformation back;
    r.readTransform(back);
    // The file carries no scaling and the transform read back has a scaling of one, so the
    // original is reset to match before comparing.
    t.SetScalingFromValues(1, 1, 1);
    EXPECT_TRUE(back.Equals(t, 1e-12));
}

TEST(TextFileWriter, UnopenableFileIsNotOpenAndWritesNothing) {
    TextFileWriter w(KVO::CString::FromUtf8(tempPath("no/such/dir/file.txt")));
    EXPECT_FALSE(w.isOpen());
    // Writes to a file that never opened do nothing and can still be chained. The failure shows in
    // isOpen and again in close.
    w.writeDouble(1).writeString(L"x").writeChar('y');
    EXPECT_FALSE(w.close());
}

TEST(TextFileWriter, CloseReportsAFullDisk) {
    // On Linux this device opens normally but refuses data as a full disk would. Buffered text may
    // not meet the error until it is flushed, so close has to report it.
    TextFileWriter w(KVO::CString(L"/dev/full"));
    if (!w.isOpen())
        GTEST_SKIP() << "no /dev/full here";
    w.writeString(L"data");
    EXPECT_FALSE(w.close());
}

}  // namespace
