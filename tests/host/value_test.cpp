// Text, number text and the variant value.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

#include "item.h"
#include "kvo/math.h"
#include "kvo/scene.h"
#include "kvo/value.h"

using namespace KVO;

namespace {

// Compares bytes because == calls 0.0 and -0.0 equal, which would hide a lost sign of zero.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::wstring> Parts(const CStringArray& a) {
    std::vector<std::wstring> out;
    for (const auto& s : a)
        out.push_back(s.Wide());
    return out;
}

}  // namespace

TEST(NumberText, DoublesReadBackBitExact) {
    const double cases[] = {0.0,
                            -0.0,
                            0.1,
                            1.0 / 3.0,
                            -2.5,
                            1e-300,
                            1e300,
                            1e21,
                            123456789.123456789,
                            DBL_MAX,
                            -DBL_MAX,
                            DBL_MIN,
                            std::numeric_limits<double>::denorm_min(),
                            2.2250738585072009e-308 /* largest subnormal */,
                            0.30000000000000004};
    // Each number takes two routes, FormatDouble with ParseDouble and CValue text out and back in,
    // and both must return the same bits.
    for (double d : cases) {
        // None of the cases is 12345, so a parse that reported success without writing its result
        // would fail the comparison.
        double back = 12345;
        std::string text = FormatDouble(d);
        ASSERT_TRUE(ParseDouble(text, back)) << text;
        EXPECT_TRUE(SameBits(d, back)) << text;
        CValue v = CValue::FromText(CValue(d).GetAsText(), CValue::kvDouble);
        // Checked before the cast, since an empty value also converts to 0.0 and would pass for
        // the first case.
        ASSERT_EQ(v.GetType(), CValue::kvDouble) << text;
        EXPECT_TRUE(SameBits(d, static_cast<double>(v))) << text;
    }
}

TEST(NumberText, Forms) {
    // Infinities are written as the largest finite double and NaN as 0. ParseDouble refuses "inf"
    // and "nan", so this keeps number text readable by it. Arrays and vectors join their parts
    // with bare commas.
    const std::pair<CValue, const wchar_t*> cases[] = {
        {CValue(0.1), L"0.1"},
        {CValue(-0.0), L"-0"},
        {CValue(2.0), L"2"},
        {CValue(1e21), L"1e+21"},
        {CValue(std::numeric_limits<double>::infinity()), L"1.7976931348623157e+308"},
        {CValue(-std::numeric_limits<double>::infinity()), L"-1.7976931348623157e+308"},
        {CValue(std::nan("")), L"0"},
        {CValue(int32_t(-7)), L"-7"},
        {CValue(uint32_t(4294967295u)), L"4294967295"},
        {CValue(int64_t(1) << 40), L"1099511627776"},
        {CValue(true), L"true"},
        {CValue(false), L"false"},
        {CValue(MATH::CVector3(1, 2.5, -0.1)), L"1,2.5,-0.1"},
        {CValue(CValueArray{CValue(int32_t(1)), CValue(L"a"), CValue(0.5)}), L"1,a,0.5"},
        {CValue(), L""},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(v.GetAsText().Wide(), std::wstring(text));
}

TEST(NumberText, ParseDoubleWholeTextOnly) {
    // Blanks around the number and a leading plus are accepted, and "-0" must keep its sign, hence
    // the bitwise check below.
    const std::pair<const char*, double> good[] = {{"2.5", 2.5}, {" -3e2 ", -300}, {"+4", 4}, {"-0", -0.0}};
    for (const auto& [text, want] : good) {
        double d = 0;
        EXPECT_TRUE(ParseDouble(text, d)) << text;
        EXPECT_TRUE(SameBits(d, want)) << text;
    }
    // The whole text has to be one finite decimal number: trailing characters, a decimal comma,
    // hex and an overflow such as 1e400 are all refused. The 7 shows that a refused parse leaves
    // the caller's variable untouched.
    for (const char* bad : {"", " ", "abc", "1.5x", "1,5", "inf", "nan", "1e400", "+", "+-1", "0x10"}) {
        double d = 7;
        EXPECT_FALSE(ParseDouble(bad, d)) << bad;
        EXPECT_EQ(d, 7) << bad;
    }
}

TEST(CValueTest, BoolText) {
    // The second field is 1 for true, 0 for false and -1 for text that FromText must refuse by
    // returning an empty value. Letter case is ignored, and of the digits tried here only 0 and 1
    // count.
    const std::pair<const wchar_t*, int> cases[] = {{L"true", 1},  {L"TRUE", 1}, {L"True", 1}, {L"1", 1}, {L"false", 0},
                                                    {L"FaLsE", 0}, {L"0", 0},    {L"yes", -1}, {L"", -1}, {L"2", -1}};
    for (const auto& [text, want] : cases) {
        CValue v = CValue::FromText(text, CValue::kvBool);
        if (want < 0) {
            EXPECT_TRUE(v.IsEmpty()) << text;
        } else {
            ASSERT_EQ(v.GetType(), CValue::kvBool) << text;
            EXPECT_EQ(static_cast<bool>(v), want == 1) << text;
        }
    }
}

TEST(CValueTest, EmptyConvertsToZeros) {
    CValue v;
    // Converting an empty value is no error; each target type gets its own zero, so callers who
    // must tell empty from zero have to ask IsEmpty.
    EXPECT_FALSE(static_cast<bool>(v));
    EXPECT_EQ(static_cast<int32_t>(v), 0);
    EXPECT_EQ(static_cast<double>(v), 0.0);
    EXPECT_TRUE(static_cast<CString>(v).IsEmpty());
    EXPECT_EQ(static_cast<CRef>(v).Item(), nullptr);
    EXPECT_EQ(static_cast<void*>(v), nullptr);
}

TEST(CValueTest, Conversions) {
    // Doubles are cut toward zero, not rounded down: -2.9 gives -2, where a floor would give -3.
    EXPECT_EQ(static_cast<int32_t>(CValue(2.9)), 2);
    EXPECT_EQ(static_cast<int32_t>(CValue(-2.9)), -2);
    // Out-of-range numbers stop at the nearest limit instead of wrapping, so 1e20 gives the int32
    // maximum and -5 gives 0 as unsigned. NaN gives 0.
    EXPECT_EQ(static_cast<int32_t>(CValue(1e20)), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(static_cast<int32_t>(CValue(std::nan(""))), 0);
    EXPECT_EQ(static_cast<uint32_t>(CValue(int32_t(-5))), 0u);
    EXPECT_EQ(static_cast<int32_t>(CValue(L"42")), 42);
    EXPECT_EQ(static_cast<int32_t>(CValue(L"-3.7")), -3);
    EXPECT_EQ(static_cast<int32_t>(CValue(L"true")), 1);
    EXPECT_EQ(static_cast<double>(CValue(L"3.5")), 3.5);
    // Text converts only as a whole; the leading 3.5 is not salvaged.
    EXPECT_EQ(static_cast<double>(CValue(L"3.5 apples")), 0.0);
    EXPECT_TRUE(static_cast<bool>(CValue(L"TRUE")));
    EXPECT_FALSE(static_cast<bool>(CValue(L"0")));
    EXPECT_EQ(static_cast<double>(CValue(true)), 1.0);
    MATH::CVector3 v = CValue(L"1,-2,3e-1");
    EXPECT_EQ(v, MATH::CVector3(1, -2, 0.3));
    // FromText reports unusable text with an empty value, unlike the casts above, which fall back
    // to zero. Two components are too few for a vector.
    EXPECT_TRUE(CValue::FromText(L"1,2", CValue::kvVector3).IsEmpty());
    EXPECT_TRUE(CValue::FromText(L"x", CValue::kvInt4).IsEmpty());
}

TEST(CValueTest, Equality) {
    // Numbers of different types are equal when their values are.
    EXPECT_EQ(CValue(int32_t(3)), CValue(3.0));
    EXPECT_EQ(CValue(uint32_t(3)), CValue(int32_t(3)));
    // Both have the same 32 bits, so casting one side to the other's type before comparing would
    // wrongly make them equal.
    EXPECT_NE(CValue(int32_t(-1)), CValue(uint32_t(4294967295u)));
    // Being convertible does not make values equal: text, bools and the empty value each differ
    // from the number they would convert to.
    EXPECT_NE(CValue(L"3"), CValue(int32_t(3)));
    EXPECT_NE(CValue(true), CValue(int32_t(1)));
    EXPECT_EQ(CValue(L"a"), CValue(CString(L"a")));
    EXPECT_EQ(CValue(), CValue());
    EXPECT_NE(CValue(), CValue(int32_t(0)));
}

TEST(CValueTest, ChangeType) {
    CValue v(L"12");
    ASSERT_EQ(v.ChangeType(CValue::kvInt4), CStatus::OK);
    EXPECT_EQ(v.GetType(), CValue::kvInt4);
    EXPECT_EQ(static_cast<int32_t>(v), 12);
    ASSERT_EQ(v.ChangeType(CValue::kvString), CStatus::OK);
    EXPECT_EQ(v.GetAsText(), L"12");

    CValue bad(L"abc");
    EXPECT_FALSE(bad.ChangeType(CValue::kvDouble).Succeeded());
    // A failed change leaves the value with its old type.
    EXPECT_EQ(bad.GetType(), CValue::kvString);
}

TEST(CValueTest, CopiesAreIndependentAndMovesEmpty) {
    CValue a(CValueArray{CValue(L"x")});
    CValue b = a;
    // Reassigning the source after the copy shows that b does not depend on a.
    a = CValue(L"changed");
    EXPECT_EQ(b.GetAsText(), L"x");
    CValue c = std::move(b);
    // The moved-from value is read on purpose: a move must leave it empty, not merely in some
    // unspecified state.
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(c.GetAsText(), L"x");
}

TEST(CValueTest, ReferencesCopyMoveAndGiveWay) {
    auto item = std::make_shared<detail::Item>(kvUnknownClassID);
    const CRef r(item);
    CValue a(r);
    CValue b = a;  // copies share the item
    EXPECT_EQ(static_cast<CRef>(b), r);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(static_cast<bool>(a));
    CValue c = std::move(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(static_cast<CRef>(a).Item(), nullptr);
    EXPECT_EQ(static_cast<CRef>(c), r);
    b = CValue(2.5);  // a value put over a reference lets it go
    EXPECT_EQ(b.GetType(), CValue::kvDouble);
    EXPECT_EQ(static_cast<CRef>(b).Item(), nullptr);
    // By now a was emptied by the move and b was overwritten, so c is the last value holding the
    // item.
    c.Clear();
    EXPECT_EQ(item.use_count(), 2);  // item and r: no value holds it any more
}

// A reference keeps its item's head beside the item, for the inline tests
// of handles: a moved-from reference must lose both, a killed item must read
// invalid through every copy, and a handle taking over a temporary still
// checks the class.
TEST(CRefTest, MovedFromAndKilledReferencesAreInvalid) {
    auto item = std::make_shared<detail::Item>(kvKinematicStateID);
    CRef r(item);
    CRef copy = r;
    CRef moved = std::move(r);
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetClassID(), kvUnknownClassID);
    EXPECT_TRUE(moved.IsValid());
    // A moved-from reference can be assigned again and becomes fully usable.
    r = std::move(moved);
    EXPECT_TRUE(r.IsA(kvKinematicStateID));
    EXPECT_FALSE(moved.IsValid());
    // The inner CRef makes a temporary copy, so the handle takes over that one and r stays valid
    // for the checks below.
    EXPECT_TRUE(KinematicState(CRef(r)).IsValid());
    EXPECT_FALSE(KinematicState(CRef(std::make_shared<detail::Item>(kvModelID))).IsValid());
    // The item itself stays allocated, held by item, r and copy, so the references must notice the
    // flag rather than a released pointer.
    item->alive = false;
    for (const CRef* h : {&r, &copy}) {
        EXPECT_FALSE(h->IsValid());
        EXPECT_FALSE(h->IsA(kvKinematicStateID));
        EXPECT_FALSE(KinematicState(*h).IsValid());
    }
}

TEST(CStringTest, Split) {
    using W = std::vector<std::wstring>;
    // Empty pieces are kept, so a lone separator gives two of them, yet empty text gives no pieces
    // at all. A longer separator matches only as a whole: "a||b|c" splits once and keeps the
    // single bar.
    const std::tuple<const wchar_t*, const wchar_t*, W> cases[] = {
        {L"a,b", L",", W{L"a", L"b"}},
        {L"a,,b", L",", W{L"a", L"", L"b"}},
        {L",", L",", W{L"", L""}},
        {L"a,", L",", W{L"a", L""}},
        {L"", L",", W{}},
        {L"abc", L",", W{L"abc"}},
        {L"a||b|c", L"||", W{L"a", L"b|c"}},
    };
    for (const auto& [text, sep, want] : cases)
        EXPECT_EQ(Parts(CString(text).Split(sep)), want) << text;
}

TEST(CStringTest, Utf8BothWays) {
    // Covers UTF-8 sequences of one to four bytes; the last symbol needs two units where wchar_t
    // has 16 bits.
    const CString text(L"Gr\u00f6\u00dfe_\u65e5\u672c_\U0001F600!");
    // The literal is split because a hex escape swallows every hex digit after it: \x9f followed
    // by e would be read as \x9fe.
    const std::string utf8 =
        "Gr\xc3\xb6\xc3\x9f"
        "e_\xe6\x97\xa5\xe6\x9c\xac_\xf0\x9f\x98\x80!";
    EXPECT_EQ(text.GetAsciiString(), utf8);
    EXPECT_EQ(CString::FromUtf8(utf8), text);
    CString put;
    // Despite its name, this call decodes UTF-8 as well.
    put.PutAsciiString(utf8.c_str());
    EXPECT_EQ(put, text);
    // Malformed bytes become U+FFFD one by one; the rest survives.
    EXPECT_EQ(CString::FromUtf8("a\xff"
                                "b\xc0\xaf"
                                "c\xe6\x97")
                  .Wide(),
              L"a\ufffdb\ufffd\ufffdc\ufffd\ufffd");
    // A null pointer empties the string, which still held the text from above.
    put.PutAsciiString(nullptr);
    EXPECT_TRUE(put.IsEmpty());
}

TEST(CStringTest, CaseAndPieces) {
    EXPECT_EQ(CString(L"AbC_1").Lower(), L"abc_1");
    EXPECT_EQ(CString(L"AbC_1").Upper(), L"ABC_1");
    EXPECT_TRUE(CString(L"Hips").IsEqualNoCase(L"hIPS"));
    EXPECT_FALSE(CString(L"Hips").IsEqualNoCase(L"Hip"));
    EXPECT_EQ(CString(L"abc").GetSubString(1), L"bc");
    // A start beyond the end gives an empty string, not an error.
    EXPECT_TRUE(CString(L"abc").GetSubString(5).IsEmpty());
    CStringArray a{CString(L"x"), CString(L"y")};
    // Find returns a zero-based index, or -1 when nothing matches.
    EXPECT_EQ(a.Find(L"y"), 1);
    EXPECT_EQ(a.Find(L"z"), -1);
}
