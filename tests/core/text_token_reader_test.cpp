/*
 * Runs TextTokenReader over small files written to the test temp folder, since the reader is built
 * from a path. Most behaviour is held in a table: a case gives the bytes of one file and a list of
 * steps, and a single reader takes the steps in order, so each read starts where the one before it
 * left the position. The separate tests cover readers without data, an empty file, transforms,
 * remembered positions and getFileSize. Outputs are often given a value before the call that the
 * read must replace.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/text_token_reader.h"

namespace {

// The name is part of the path, so two callers using the same name overwrite each other's file.
// Binary mode keeps carriage returns and line feeds exactly as given. A failed open still returns
// the path, and the failure shows up only in the caller.
std::string writeTempFile(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + "tokens_" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

KVO::CString widePath(const std::string& path) { return KVO::CString::FromUtf8(path); }

// One read and what it must give. Ops: w readWord, t readTokenUntil "{",
// l readLong, d readDouble, c readChar ("" is the byte 0), u unget,
// E atEnd is true.
struct Step {
    char op;
    // Written as text for every kind of read and converted by the step itself, which lets a double
    // step ask for "inf" or "-0". Steps u and E ignore it.
    std::string expect;
};

struct TokenCase {
    // Also names the temp file, so it must be unique in the table and valid in a file name.
    const char* name;
    std::string bytes;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of a dump
// of the struct's bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenCases : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenCases, ReadsAsExpected) {
    const TokenCase& c = GetParam();
    TextTokenReader reader(widePath(writeTempFile(c.name, c.bytes)));
    ASSERT_TRUE(reader.hasData());
    int index = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++ << " op " << s.op);
        switch (s.op) {
            case 'w': {
                // Starts filled, so a step that expects "" passes only if readWord empties its
                // output when nothing is left.
                KVO::CString word(L"stale");
                reader.readWord(word);
                EXPECT_EQ(word.GetAsciiString(), s.expect);
                break;
            }
            case 't': {
                KVO::CString word;
                reader.readTokenUntil(word, KVO::CString(L"{"));
                EXPECT_EQ(word.GetAsciiString(), s.expect);
                break;
            }
            case 'l': {
                // No case expects this number, so a read that leaves its output untouched fails.
                int32_t v = -12345;
                reader.readLong(v);
                EXPECT_EQ(v, std::stoll(s.expect));
                break;
            }
            case 'd': {
                double v = -12345;
                reader.readDouble(v);
                const double want = std::stod(s.expect);
                EXPECT_EQ(v, want);
                // Negative zero compares equal to zero, so the sign needs its own check; "-0" and
                // "-1e-999" both expect the negative one.
                EXPECT_EQ(std::signbit(v), std::signbit(want));
                break;
            }
            case 'c': {
                char v = 'X';
                reader.readChar(v);
                EXPECT_EQ(v, s.expect.empty() ? '\0' : s.expect[0]);
                break;
            }
            case 'u':
                reader.unget();
                break;
            case 'E':
                EXPECT_TRUE(reader.atEnd());
                break;
        }
    }
}

// A number read takes the whole token but uses only its valid prefix: from "7.9 -1.5e2x" readLong
// gives 7, and readDouble then starts at the second token and gives -150. A token with no valid
// prefix gives 0, and longs clamp, so 99999999999 gives 2147483647. Doubles are judged by their
// final value, not by the exponent alone: 0.0001e310 is 1e306, while 1e999 is infinite. A second
// unget in a row goes back no further than the first.
INSTANTIATE_TEST_SUITE_P(
    Reader, TokenCases,
    testing::Values(
        TokenCase{"ends_in_digit", "1 2 3", {{'l', "1"}, {'l', "2"}, {'l', "3"}, {'E', ""}, {'l', "0"}, {'E', ""}}},
        TokenCase{"comment_to_end_of_data", "a#b c", {{'w', "a"}, {'w', ""}, {'E', ""}}},
        TokenCase{"comment_to_line_feed", "a#b\nc", {{'w', "a"}, {'w', "c"}, {'E', ""}}},
        TokenCase{"comment_ends_number", "12#x 9\n3", {{'l', "12"}, {'l', "3"}}},
        TokenCase{"all_blanks", " \t\r\n\v\fend\r\n", {{'w', "end"}, {'w', ""}, {'E', ""}}},
        TokenCase{"delimiter_left_unread", "name{x", {{'t', "name"}, {'c', "{"}, {'w', "x"}}},
        TokenCase{"word_ignores_delimiter", "name{x}", {{'w', "name{x}"}, {'E', ""}}},
        TokenCase{"char_past_blanks_then_end", "  {", {{'c', "{"}, {'E', ""}, {'c', ""}, {'c', ""}}},
        TokenCase{"numbers_consume_token", "7.9 -1.5e2x 12abc z", {{'l', "7"}, {'d', "-150"}, {'l', "12"}, {'w', "z"}}},
        TokenCase{"integer_prefixes",
                  "+42 -17x - x5 99999999999 -99999999999",
                  {{'l', "42"}, {'l', "-17"}, {'l', "0"}, {'l', "0"}, {'l', "2147483647"}, {'l', "-2147483648"}}},
        TokenCase{"double_prefixes",
                  "+5 .5 5. - . 1e 1e+ 2E3 -0 abc 1.5.5 -.25e-1 0x10 inf nan",
                  {{'d', "5"},
                   {'d', "0.5"},
                   {'d', "5"},
                   {'d', "0"},
                   {'d', "0"},
                   {'d', "1"},
                   {'d', "1"},
                   {'d', "2000"},
                   {'d', "-0"},
                   {'d', "0"},
                   {'d', "1.5"},
                   {'d', "-0.025"},
                   {'d', "0"},
                   {'d', "0"},
                   {'d', "0"},
                   {'E', ""}}},
        TokenCase{"doubles_out_of_range",
                  "1e999 -1e999 1e-999 -1e-999 0.0001e310",
                  {{'d', "inf"}, {'d', "-inf"}, {'d', "0"}, {'d', "-0"}, {'d', "1e306"}}},
        TokenCase{"long_number_token",
                  "0." + std::string(99, '0') + "1 1" + std::string(400, '0'),
                  {{'d', "1e-100"}, {'d', "inf"}, {'E', ""}}},
        TokenCase{"unget_one_level",
                  "alpha beta",
                  {{'u', ""},
                   {'w', "alpha"},
                   {'u', ""},
                   {'u', ""},
                   {'w', "alpha"},
                   {'w', "beta"},
                   {'u', ""},
                   {'w', "beta"},
                   {'E', ""}}},
        TokenCase{"unget_number_and_char",
                  " 5 {",
                  {{'l', "5"}, {'u', ""}, {'w', "5"}, {'c', "{"}, {'u', ""}, {'c', "{"}, {'E', ""}}},
        TokenCase{"utf8_word", "h\xc3\xa9llo w", {{'w', "h\xc3\xa9llo"}, {'w', "w"}}}));

// An empty file counts as data, unlike a missing one, yet reads still give an empty word and zero.
TEST(TextTokenReader, EmptyFileHasDataAndNothingToRead) {
    TextTokenReader reader(widePath(writeTempFile("empty", "")));
    EXPECT_TRUE(reader.hasData());
    EXPECT_TRUE(reader.atEnd());
    KVO::CString word(L"x");
    reader.readWord(word);
    EXPECT_TRUE(word.IsEmpty());
    int32_t n = 9;
    reader.readLong(n);
    EXPECT_EQ(n, 0);
}

// A folder is included because on Linux fopen can open one for reading and only the read itself
// fails. In all three cases reads must still overwrite their outputs, and unget must not move away
// from the end.
TEST(TextTokenReader, MissingFileEmptyPathOrFolderHasNoData) {
    for (const KVO::CString& path :
         {KVO::CString(), widePath(testing::TempDir() + "no/such/file.txt"), widePath(testing::TempDir())}) {
        TextTokenReader reader(path);
        EXPECT_FALSE(reader.hasData());
        EXPECT_TRUE(reader.atEnd());
        char c = 'X';
        reader.readChar(c);
        EXPECT_EQ(c, '\0');
        double d = 9;
        reader.readDouble(d);
        EXPECT_EQ(d, 0.0);
        KVO::CString word(L"x");
        reader.readWord(word);
        EXPECT_TRUE(word.IsEmpty());
        reader.unget();
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(TextTokenReader, TransformReadsXYZAnglesThenTranslationAndKeepsScaling) {
    TextTokenReader reader(widePath(writeTempFile("transform", "0.1 -0.2 0.3 1 2 3 # pose\n")));
    KVO::MATH::CTransformation t;
    // The file holds no scaling, so this value must survive the read; a transform reset by
    // readTransform would come back with 1.
    t.SetScalingFromValues(2, 2, 2);
    reader.readTransform(t);

    KVO::MATH::CTransformation want;
    want.SetScalingFromValues(2, 2, 2);
    want.SetRotationFromXYZAnglesValues(0.1, -0.2, 0.3, KVO::MATH::kvXYZ);
    want.SetTranslationFromValues(1, 2, 3);
    EXPECT_TRUE(t.Equals(want, 1e-12));
    // After the sixth number the comment and the line feed are still ahead, so they are passed
    // before the end is tested.
    reader.skipBlanksAndComments();
    EXPECT_TRUE(reader.atEnd());
}

TEST(TextTokenReader, ReturnsToARememberedPosition) {
    TextTokenReader reader(widePath(writeTempFile("position", "head 12 body tail")));
    KVO::CString word;
    reader.readWord(word);
    // Taken after "head". The two reads that follow consume "12" and "body", and going back makes
    // "12" readable again, this time as a number.
    const size_t mark = reader.getPosition();
    reader.readWord(word);
    reader.readWord(word);
    EXPECT_EQ(word.GetAsciiString(), "body");
    reader.setPosition(mark);
    int32_t n = 0;
    reader.readLong(n);
    EXPECT_EQ(n, 12);
    // Past the end: held at the end, and unget has nothing to go back to.
    reader.setPosition(1000);
    EXPECT_TRUE(reader.atEnd());
    reader.unget();
    EXPECT_TRUE(reader.atEnd());
    reader.readWord(word);
    EXPECT_TRUE(word.IsEmpty());
}

TEST(FileSize, MeasuresAndRestoresPosition) {
    std::FILE* f = std::fopen(writeTempFile("size", "0123456789").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starting at 4 rather than 0 tells restoring the position apart from rewinding: the size is
    // 10 and the position must be 4 again.
    std::fseek(f, 4, SEEK_SET);
    EXPECT_EQ(getFileSize(f), 10);
    EXPECT_EQ(std::ftell(f), 4);
    std::fclose(f);
}

}  // namespace
