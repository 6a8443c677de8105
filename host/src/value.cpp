// Wide text, the variant value and the number text every file and log line
// uses.
#include "kvo/value.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "item_text.h"
#include "kvo/math.h"

namespace KVO {

// Weak defaults: the scene engine replaces both with the real lookups.
__attribute__((weak)) CString ItemFullName(const CRef&) { return CString(); }
__attribute__((weak)) CRef ItemFromFullName(const CString&) { return CRef(); }

// ---------------------------------------------------------------- UTF-8
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Spreads the code point over one to four bytes, highest bits first, with six bits in each
// continuation byte. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2 and 0x80|0x2C give E2 82
// AC.
void AppendUtf8(std::string& out, char32_t c) {
    // Surrogate halves and values above 0x10FFFF have no valid UTF-8 form. Replacing them before
    // the branches keeps the output well-formed, including for unpaired surrogates that WideToUtf8
    // passes on.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// With a 16-bit wchar_t a code point above 0xFFFF needs a surrogate pair: U+1F600 leaves 0xF600
// after the subtraction, and its upper and lower ten bits, 0x3D and 0x200, give D83D DE00. A wider
// wchar_t takes the code point as one unit.
void AppendWide(std::wstring& out, char32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

std::string WideToUtf8(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = static_cast<char32_t>(w[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // A signed 16-bit wchar_t would be sign-extended by the cast; the mask brings the unit
            // back to 0..0xFFFF so the range tests below hold.
            c &= 0xFFFF;
            // A high surrogate is joined only with a low one directly after it, and the extra step
            // of i keeps that low half from being written again. D83D DE00 becomes 0x10000 + (0x3D
            // << 10) + 0x200 = U+1F600.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
                char32_t lo = static_cast<char32_t>(w[i + 1]) & 0xFFFF;
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Malformed bytes (stray continuations, overlong forms, surrogates, cut-off
// sequences) each become U+FFFD rather than failing the whole text.
std::wstring Utf8ToWide(const char* s, size_t n) {
    std::wstring out;
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        // len stays 0 for a byte that cannot start a sequence, and min is the smallest code point
        // that needs the chosen length. For E2 82 AC, c goes from 2 to 0x82 to 0x20AC.
        int len = 0;
        char32_t c = 0, min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
            min = 0x10000;
        }
        // The length is checked against n before the loop, so a sequence cut off at the end is
        // never read past the buffer.
        bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cb = p[i + static_cast<size_t>(k)];
            if ((cb & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (cb & 0x3F);
        }
        // A value below min was written with more bytes than it needs: C0 80 decodes to 0, under
        // the two-byte minimum of 0x80, and is refused.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        // Only one byte is skipped, so decoding resumes at the next byte and a good character
        // behind a bad lead survives: E2 41 gives U+FFFD and then A.
        if (!ok) {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        AppendWide(out, c);
        i += static_cast<size_t>(len);
    }
    return out;
}

// ASCII is mapped by arithmetic, so keywords and plain names compare the same in every C locale;
// other characters go through towlower and do depend on it.
wchar_t LowerChar(wchar_t c) {
    if (c >= L'A' && c <= L'Z')
        return static_cast<wchar_t>(c + (L'a' - L'A'));
    if (c < 0x80)
        return c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

wchar_t UpperChar(wchar_t c) {
    if (c >= L'a' && c <= L'z')
        return static_cast<wchar_t>(c - (L'a' - L'A'));
    if (c < 0x80)
        return c;
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

}  // namespace

// ---------------------------------------------------------------- CString
CString::CString(const CValue& v) : m_s(v.GetAsText().m_s) {}

std::string CString::GetAsciiString() const { return WideToUtf8(m_s); }

// The bytes are read as UTF-8, of which ASCII is a subset. Null empties the text, and reading
// stops at the first zero byte, whereas FromUtf8 goes by the string's size and keeps embedded
// zeros.
void CString::PutAsciiString(const char* utf8) {
    m_s = utf8 ? Utf8ToWide(utf8, std::char_traits<char>::length(utf8)) : std::wstring();
}

CString CString::FromUtf8(const std::string& utf8) { return CString(Utf8ToWide(utf8.data(), utf8.size())); }

CString CString::GetSubString(size_t start, size_t count) const {
    // substr throws when start lies past the end, so such a start is answered with empty text
    // instead. A count that runs past the end is cut to what is there.
    if (start >= m_s.size())
        return CString();
    return CString(m_s.substr(start, count));
}

// Empty pieces are kept, so the number of parts is the number of separators plus one: "a,,b" gives
// "a", "" and "b", and "a," gives "a" and "". Empty text is the exception and gives no parts.
CStringArray CString::Split(const CString& sep) const {
    CStringArray parts;
    if (m_s.empty())
        return parts;
    // An empty separator would be found at start with length zero each time, and the loop below
    // would never advance.
    if (sep.m_s.empty()) {
        parts.Add(*this);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        size_t at = m_s.find(sep.m_s, start);
        if (at == npos) {
            parts.Add(CString(m_s.substr(start)));
            return parts;
        }
        parts.Add(CString(m_s.substr(start, at - start)));
        start = at + sep.m_s.size();
    }
}

CString CString::Lower() const {
    std::wstring s(m_s);
    for (auto& c : s)
        c = LowerChar(c);
    return CString(s);
}

CString CString::Upper() const {
    std::wstring s(m_s);
    for (auto& c : s)
        c = UpperChar(c);
    return CString(s);
}

// LowerChar maps one unit to one unit, so texts of different length cannot match and the size test
// can come first.
bool CString::IsEqualNoCase(const CString& o) const {
    if (m_s.size() != o.m_s.size())
        return false;
    for (size_t i = 0; i < m_s.size(); ++i)
        if (LowerChar(m_s[i]) != LowerChar(o.m_s[i]))
            return false;
    return true;
}

int32_t CStringArray::Find(const CString& s) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (m_v[static_cast<size_t>(i)] == s)
            return i;
    return -1;
}

int32_t CRefArray::Find(const CRef& r) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (m_v[static_cast<size_t>(i)] == r)
            return i;
    return -1;
}

// ---------------------------------------------------------------- numbers
// Non-finite doubles have no text of their own: infinities are written as the
// largest finite double of their sign and NaN as 0, so every file we write
// reads back as numbers.
std::string FormatDouble(double d) {
    if (std::isnan(d))
        return "0";
    if (std::isinf(d))
        d = d > 0 ? DBL_MAX : -DBL_MAX;
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // with a point as decimal mark in any locale. That text fits easily in 64 characters, so the
    // error code needs no test.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims the blanks around a number, and a leading '+', which from_chars
// does not accept.
void NumberSpan(const std::string& text, const char*& b, const char*& e) {
    b = text.data();
    e = b + text.size();
    while (b < e && IsBlank(*b))
        ++b;
    while (e > b && IsBlank(e[-1]))
        --e;
    // The plus is dropped only when something other than a minus follows. "+5" becomes "5", while
    // "+-5" and a lone "+" keep their sign and are then refused by from_chars.
    if (b < e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
}

// The whole span must be consumed, so "12abc" and "3.5" fail, as does a number outside 64 bits. A
// failed call can still have written out: "3.5" leaves 3 there, so use out only after true.
bool ParseInt64(const std::string& text, int64_t& out) {
    const char *b, *e;
    NumberSpan(text, b, e);
    if (b == e)
        return false;
    auto res = std::from_chars(b, e, out);
    return res.ec == std::errc() && res.ptr == e;
}

bool ParseBoolText(const CString& text, bool& out) {
    std::wstring s = text.Lower().Wide();
    // For text of blanks alone the search gives npos and this erase removes everything. The next
    // search then gives npos too, and npos + 1 wraps to 0, which is a valid position in the empty
    // string.
    s.erase(0, s.find_first_not_of(L" \t\r\n"));
    s.erase(s.find_last_not_of(L" \t\r\n") + 1);
    if (s == L"true" || s == L"1") {
        out = true;
        return true;
    }
    if (s == L"false" || s == L"0") {
        out = false;
        return true;
    }
    return false;
}

// Truncates toward zero into [lo, hi]; NaN gives 0.
template <class T>
T ClampToInt(double d) {
    if (std::isnan(d))
        return 0;
    // Truncating before the range tests makes 3.9 into 3 and -3.9 into -3; for an unsigned T, -0.5
    // becomes zero and lands on the lower limit.
    d = std::trunc(d);
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The test must include equality: the int64_t maximum rounds up to 2^63 as a double, a value
    // the cast below could not represent.
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Text to a number: integers exactly, any other number truncated, the
// boolean words as 1 and 0.
bool ParseIntegral(const CString& text, int64_t& out) {
    std::string s = text.GetAsciiString();
    // The exact integer parse comes first because a double carries only 53 bits: 9007199254740993
    // would come back as 9007199254740992. Text such as "3.9" or "1e3" falls through and gives 3
    // or 1000.
    if (ParseInt64(s, out))
        return true;
    double d;
    if (ParseDouble(s, d)) {
        out = ClampToInt<int64_t>(d);
        return true;
    }
    bool b;
    if (ParseBoolText(text, b)) {
        out = b ? 1 : 0;
        return true;
    }
    return false;
}

// Takes exactly three comma-separated numbers, with blanks allowed around each. They are collected
// in c first, so out is untouched unless all three parse.
bool ParseVector(const CString& text, MATH::CVector3& out) {
    CStringArray parts = text.Split(L",");
    if (parts.GetCount() != 3)
        return false;
    double c[3];
    for (int i = 0; i < 3; ++i)
        if (!ParseDouble(parts[i].GetAsciiString(), c[i]))
            return false;
    out.Set(c[0], c[1], c[2]);
    return true;
}

}  // namespace

bool ParseDouble(const std::string& text, double& out) {
    const char *b, *e;
    NumberSpan(text, b, e);
    if (b == e)
        return false;
    double d = 0;
    auto res = std::from_chars(b, e, d, std::chars_format::general);
    // from_chars also accepts words such as "inf" and "nan", which the isfinite test turns away;
    // "1e999" fails through the error code. A true result therefore always means a finite number,
    // and out is unchanged otherwise.
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

// ---------------------------------------------------------------- CValue
struct CValue::Heap {
    // Holds the payloads too large for the m_v union. Only the member that matches m_type carries
    // the value; the other two stay default-constructed.
    CString s;
    MATH::CVector3 v;
    CValueArray a;
};

// The deleter is defined here because Heap is complete only in this file, and delete needs the
// complete type to run its destructors.
void CValue::HeapDelete::operator()(Heap* h) const { delete h; }

// Clones the whole block, nested array elements included, so two values never share one and
// changing a copy leaves its source alone.
CValue::HeapPtr CValue::CopyHeap(const Heap& h) { return HeapPtr(new Heap(h)); }

CValue& CValue::operator=(const CValue& o) {
    if (this != &o) {
        m_heap = o.m_heap ? CopyHeap(*o.m_heap) : nullptr;
        m_ref = o.m_ref;
        m_type = o.m_type;
        m_v = o.m_v;
    }
    return *this;
}

CValue::CValue(int64_t i) {
    // Integers outside the 32-bit signed range are kept as doubles, not as kvUInt4: 3000000000
    // gets type kvDouble. Doubles hold integers exactly up to 2^53.
    if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        m_type = kvInt4;
        m_v.i = static_cast<int32_t>(i);
    } else {
        m_type = kvDouble;
        m_v.d = static_cast<double>(i);
    }
}
// Text, vectors and arrays live in m_heap, scalars in m_v and references in m_ref. The conversions
// below dereference m_heap on the strength of m_type alone, so these three types must always be
// set together with a block.
CValue::CValue(const CString& s) : m_type(kvString), m_heap(HeapPtr(new Heap())) { m_heap->s = s; }
CValue::CValue(const wchar_t* s) : CValue(CString(s)) {}
CValue::CValue(const CRef& r) : m_type(kvRef), m_ref(r) {}
CValue::CValue(const MATH::CVector3& v) : m_type(kvVector3), m_heap(HeapPtr(new Heap())) { m_heap->v = v; }
CValue::CValue(const CValueArray& a) : m_type(kvArray), m_heap(HeapPtr(new Heap())) { m_heap->a = a; }

void CValue::Clear() {
    m_type = kvEmpty;
    m_v = {};
    m_ref = CRef();
    m_heap.reset();
}

CValue::operator bool() const {
    switch (m_type) {
        case kvBool:
            return m_v.b;
        case kvInt4:
            return m_v.i != 0;
        case kvUInt4:
            return m_v.u != 0;
        case kvDouble:
            // NaN compares unequal to zero, so it needs its own test to count as false.
            return m_v.d != 0.0 && !std::isnan(m_v.d);
        case kvString: {
            bool b = false;
            // The boolean words are tried first, then any number other than zero counts as true:
            // "TRUE" and "2.5" are true, while "0.0" and "abc" are false.
            if (ParseBoolText(m_heap->s, b))
                return b;
            double d;
            return ParseDouble(m_heap->s.GetAsciiString(), d) && d != 0.0;
        }
        case kvRef:
            return m_ref.Item() != nullptr;
        case kvVector3:
            return m_heap->v != MATH::CVector3();
        case kvArray:
            return m_heap->a.GetCount() > 0;
        case kvPtr:
            return m_v.p != nullptr;
        default:
            return false;
    }
}

// Never fails: values out of range stop at the nearest limit, and types or text without a number
// give 0. Callers that must tell a bad text from a real 0 use FromText or ChangeType.
CValue::operator int32_t() const {
    switch (m_type) {
        case kvBool:
            return m_v.b ? 1 : 0;
        case kvInt4:
            return m_v.i;
        case kvUInt4:
            return m_v.u > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(m_v.u);
        case kvDouble:
            return ClampToInt<int32_t>(m_v.d);
        case kvString: {
            int64_t v;
            // Text is parsed at 64 bits and clamped afterwards, so "3000000000" gives 2147483647
            // and does not wrap.
            return ParseIntegral(m_heap->s, v) ? ClampToInt<int32_t>(static_cast<double>(v)) : 0;
        }
        default:
            return 0;
    }
}

CValue::operator uint32_t() const {
    switch (m_type) {
        case kvBool:
            return m_v.b ? 1u : 0u;
        case kvInt4:
            // Negative numbers stop at 0; a plain cast would turn -1 into 4294967295.
            return m_v.i < 0 ? 0u : static_cast<uint32_t>(m_v.i);
        case kvUInt4:
            return m_v.u;
        case kvDouble:
            return ClampToInt<uint32_t>(m_v.d);
        case kvString: {
            int64_t v;
            return ParseIntegral(m_heap->s, v) ? ClampToInt<uint32_t>(static_cast<double>(v)) : 0u;
        }
        default:
            return 0u;
    }
}

CValue::operator double() const {
    switch (m_type) {
        case kvBool:
            return m_v.b ? 1.0 : 0.0;
        case kvInt4:
            return static_cast<double>(m_v.i);
        case kvUInt4:
            return static_cast<double>(m_v.u);
        case kvDouble:
            return m_v.d;
        case kvString: {
            double d = 0;
            if (ParseDouble(m_heap->s.GetAsciiString(), d))
                return d;
            // "1" and "0" have already parsed as numbers, so in effect this step adds only the
            // word "true"; "false" and unreadable text both end as 0.
            bool b;
            return ParseBoolText(m_heap->s, b) && b ? 1.0 : 0.0;
        }
        default:
            return 0.0;
    }
}

CValue::operator float() const { return static_cast<float>(static_cast<double>(*this)); }

CValue::operator CString() const { return GetAsText(); }

CValue::operator CRef() const {
    if (m_type == kvRef)
        return m_ref;
    // Text is taken as an item's full name, the counterpart of GetAsText, which writes a reference
    // as that name.
    if (m_type == kvString)
        return ItemFromFullName(m_heap->s);
    return CRef();
}

CValue::operator MATH::CVector3() const {
    MATH::CVector3 v;
    if (m_type == kvVector3)
        return m_heap->v;
    if (m_type == kvString)
        ParseVector(m_heap->s, v);
    // Each element goes through the double conversion, so text elements such as "1.5" work and
    // unreadable ones count as 0. With any other number of elements v stays as constructed.
    if (m_type == kvArray && m_heap->a.GetCount() == 3)
        v.Set(static_cast<double>(m_heap->a[0]), static_cast<double>(m_heap->a[1]), static_cast<double>(m_heap->a[2]));
    return v;
}

// A single value is not wrapped here and gives an empty array; ChangeType(kvArray) is the call
// that wraps it.
CValue::operator CValueArray() const { return m_type == kvArray ? m_heap->a : CValueArray(); }

CString CValue::GetAsText() const {
    switch (m_type) {
        case kvBool:
            return CString(m_v.b ? L"true" : L"false");
        case kvInt4:
            return CString(std::to_wstring(m_v.i));
        case kvUInt4:
            return CString(std::to_wstring(m_v.u));
        case kvDouble:
            return CString::FromUtf8(FormatDouble(m_v.d));
        case kvString:
            return m_heap->s;
        case kvRef:
            return ItemFullName(m_ref);
        case kvVector3: {
            const auto& v = m_heap->v;
            return CString::FromUtf8(FormatDouble(v.GetX()) + "," + FormatDouble(v.GetY()) + "," +
                                     FormatDouble(v.GetZ()));
        }
        // Elements are joined by commas without brackets, so nesting is flattened: an array
        // holding the array 1,2 and then 3 is written as 1,2,3.
        case kvArray: {
            CString out;
            for (int32_t i = 0; i < m_heap->a.GetCount(); ++i) {
                if (i)
                    out += L',';
                out += m_heap->a[i].GetAsText();
            }
            return out;
        }
        case kvPtr: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", m_v.p);
            return CString::FromUtf8(buf);
        }
        default:
            return CString();
    }
}

// The strict way from text to a typed value: where the conversion operators would fall back to 0,
// this returns an empty value, which ChangeType takes as failure. Numbers are still clamped, so
// "-5" as kvUInt4 gives 0.
CValue CValue::FromText(const CString& text, DataType t) {
    switch (t) {
        case kvBool: {
            bool b;
            return ParseBoolText(text, b) ? CValue(b) : CValue();
        }
        case kvInt4: {
            int64_t v;
            return ParseIntegral(text, v) ? CValue(ClampToInt<int32_t>(static_cast<double>(v))) : CValue();
        }
        case kvUInt4: {
            int64_t v;
            return ParseIntegral(text, v) ? CValue(ClampToInt<uint32_t>(static_cast<double>(v))) : CValue();
        }
        case kvDouble: {
            double d;
            return ParseDouble(text.GetAsciiString(), d) ? CValue(d) : CValue();
        }
        case kvString:
            return CValue(text);
        case kvRef: {
            CRef r = ItemFromFullName(text);
            // A name that finds no item counts as a failed conversion, so no reference to nothing
            // is returned.
            return r.Item() ? CValue(r) : CValue();
        }
        case kvVector3: {
            MATH::CVector3 v;
            return ParseVector(text, v) ? CValue(v) : CValue();
        }
        case kvArray: {
            // Elements keep their text; the reader knows what they hold.
            CValueArray a;
            for (const auto& part : text.Split(L","))
                a.Add(CValue(part));
            return CValue(a);
        }
        default:
            return CValue();
    }
}

CStatus CValue::ChangeType(DataType t) {
    if (t == m_type)
        return CStatus::OK;
    // The result is built apart from *this and moved in at the end, so every return of
    // InvalidArgument leaves the value and its type unchanged.
    CValue next;
    // Text is the one source that must parse in full. The other sources use the conversion
    // operators, which do not report failure: a vector changed to kvInt4 becomes 0 with status OK.
    if (m_type == kvString && t != kvEmpty) {
        next = FromText(m_heap->s, t);
        if (next.IsEmpty())
            return CStatus::InvalidArgument;
    } else {
        switch (t) {
            case kvEmpty:
                break;
            case kvBool:
                next = CValue(static_cast<bool>(*this));
                break;
            case kvInt4:
                next = CValue(static_cast<int32_t>(*this));
                break;
            case kvUInt4:
                next = CValue(static_cast<uint32_t>(*this));
                break;
            case kvDouble:
                next = CValue(static_cast<double>(*this));
                break;
            case kvString:
                next = CValue(GetAsText());
                break;
            case kvRef:
                // Only an empty value may become a null reference here; text has already been
                // looked up by name above.
                if (m_type != kvEmpty)
                    return CStatus::InvalidArgument;
                next = CValue(CRef());
                break;
            case kvVector3:
                if (m_type != kvEmpty && m_type != kvArray)
                    return CStatus::InvalidArgument;
                next = CValue(static_cast<MATH::CVector3>(*this));
                break;
            case kvArray: {
                CValueArray a;
                // A value that is not text becomes the single element of the new array, and an
                // empty value gives an array without elements. Text took the other branch and was
                // split at its commas.
                if (m_type != kvEmpty)
                    a.Add(*this);
                next = CValue(a);
                break;
            }
            case kvPtr:
                if (m_type != kvEmpty)
                    return CStatus::InvalidArgument;
                // The cast picks the pointer constructor; a bare nullptr would also fit the one
                // that takes wide text.
                next = CValue(static_cast<void*>(nullptr));
                break;
            default:
                return CStatus::InvalidArgument;
        }
    }
    *this = std::move(next);
    return CStatus::OK;
}

// The three number types compare by value, so an int 1 equals a double 1.0. All other types must
// match exactly: a bool true does not equal 1, nor does the text "1".
bool CValue::operator==(const CValue& o) const {
    auto numeric = [](DataType t) { return t == kvInt4 || t == kvUInt4 || t == kvDouble; };
    if (numeric(m_type) && numeric(o.m_type)) {
        if (m_type == kvDouble || o.m_type == kvDouble)
            return static_cast<double>(*this) == static_cast<double>(o);
        // Both sides are widened to 64 bits, since at 32 bits an int -1 would equal the unsigned
        // 4294967295.
        int64_t a = m_type == kvInt4 ? m_v.i : static_cast<int64_t>(m_v.u);
        int64_t b = o.m_type == kvInt4 ? o.m_v.i : static_cast<int64_t>(o.m_v.u);
        return a == b;
    }
    if (m_type != o.m_type)
        return false;
    switch (m_type) {
        case kvEmpty:
            return true;
        case kvBool:
            return m_v.b == o.m_v.b;
        case kvString:
            return m_heap->s == o.m_heap->s;
        case kvRef:
            return m_ref == o.m_ref;
        case kvVector3:
            return m_heap->v == o.m_heap->v;
        case kvArray:
            return m_heap->a == o.m_heap->a;
        case kvPtr:
            return m_v.p == o.m_v.p;
        default:
            return false;
    }
}

}  // namespace KVO
