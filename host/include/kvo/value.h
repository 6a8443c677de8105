// Value and handle types of the host SDK stand-in: wide text, the variant
// value, object references, status codes, times and the plain arrays that
// every SDK call passes around.
//
// Conventions (fixed for the whole host layer):
// - CString holds wide text; its 8-bit form is UTF-8.
// - CValue::GetAsText is the number format of every text file and log line:
//   integers in plain decimal, doubles in the shortest form that reads back
//   to the same double (C locale, never inf/nan/decimal comma), booleans
//   "true"/"false", vectors "x,y,z". Text converts back symmetrically.
// - An empty CValue converts to 0, false, "" and an invalid reference.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KVO {

namespace detail {
struct Item;  // a scene item inside the host; opaque to the plug-in
// What every item shows the handles on it: its class number and whether it
// still exists. Handles test both on every call, inline, through the head a
// reference keeps beside its item.
struct ItemHead {
    explicit ItemHead(int32_t cls) : classId(cls) {}
    int32_t classId;  // the most specific class number (kvClassID)
    bool alive = true;
};
}  // namespace detail

namespace MATH {
class CVector3;
}

// ---------------------------------------------------------------- CStatus
class CStatus {
public:
    enum Code : int32_t {
        OK = 0,
        False = 1,
        Fail = -1,
        InvalidArgument = -2,
        AccessDenied = -3,
        NotImpl = -4,
        MemberNotFound = -5,
        Abort = -6,
        Unexpected = -7
    };
    CStatus(Code c = OK) : m_code(c) {}
    Code GetCode() const { return m_code; }
    bool Succeeded() const { return m_code >= 0; }
    operator Code() const { return m_code; }
    bool operator==(Code c) const { return m_code == c; }
    bool operator!=(Code c) const { return m_code != c; }
    bool operator==(const CStatus& o) const { return m_code == o.m_code; }
    bool operator!=(const CStatus& o) const { return m_code != o.m_code; }
    void AssertSucceeded() const {}

private:
    Code m_code;
};

// ---------------------------------------------------------------- CString
class CStringArray;

class CString {
public:
    CString() = default;
    CString(const wchar_t* s) : m_s(s ? s : L"") {}
    CString(const std::wstring& s) : m_s(s) {}
    CString(std::wstring&& s) : m_s(std::move(s)) {}
    CString(wchar_t c) : m_s(1, c) {}
    explicit CString(const class CValue& v);

    // 8-bit (UTF-8) form.
    std::string GetAsciiString() const;
    void PutAsciiString(const char* utf8);
    static CString FromUtf8(const std::string& utf8);

    const wchar_t* GetWideString() const { return m_s.c_str(); }
    const std::wstring& Wide() const { return m_s; }
    std::wstring& Wide() { return m_s; }

    size_t Length() const { return m_s.size(); }
    bool IsEmpty() const { return m_s.empty(); }
    void Clear() { m_s.clear(); }

    // Index of the first (or last) occurrence of s at or after (before) pos;
    // UINT_MAX-like npos when absent.
    static constexpr size_t npos = std::wstring::npos;
    size_t FindString(const CString& s, size_t pos = 0) const { return m_s.find(s.m_s, pos); }
    size_t ReverseFindString(const CString& s, size_t pos = npos) const { return m_s.rfind(s.m_s, pos); }
    CString GetSubString(size_t start, size_t count = npos) const;

    // Splits on sep; empty parts are kept, an empty string gives no parts.
    CStringArray Split(const CString& sep) const;

    CString Lower() const;
    CString Upper() const;
    bool IsEqualNoCase(const CString& o) const;

    wchar_t operator[](size_t i) const { return m_s[i]; }
    wchar_t& operator[](size_t i) { return m_s[i]; }

    CString& operator+=(const CString& o) {
        m_s += o.m_s;
        return *this;
    }
    CString& operator+=(const wchar_t* o) {
        m_s += o;
        return *this;
    }
    CString& operator+=(wchar_t c) {
        m_s += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.m_s + b); }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString(a + b.m_s); }
    friend CString operator+(const CString& a, wchar_t b) { return CString(a.m_s + b); }
    bool operator==(const CString& o) const { return m_s == o.m_s; }
    bool operator!=(const CString& o) const { return m_s != o.m_s; }
    bool operator==(const wchar_t* o) const { return m_s == o; }
    bool operator!=(const wchar_t* o) const { return m_s != o; }
    bool operator<(const CString& o) const { return m_s < o.m_s; }

private:
    std::wstring m_s;
};

// ---------------------------------------------------------------- arrays
template <class T>
class CArrayBase {
public:
    CArrayBase() = default;
    explicit CArrayBase(size_t n, const T& v = T()) : m_v(n, v) {}
    CArrayBase(std::initializer_list<T> l) : m_v(l) {}
    int32_t GetCount() const { return static_cast<int32_t>(m_v.size()); }
    void Add(const T& v) { m_v.push_back(v); }
    void Clear() { m_v.clear(); }
    void Resize(int32_t n) { m_v.resize(n > 0 ? static_cast<size_t>(n) : 0u); }
    void Reserve(int32_t n) {
        if (n > 0)
            m_v.reserve(static_cast<size_t>(n));
    }
    void Remove(int32_t i) {
        if (i >= 0 && i < GetCount())
            m_v.erase(m_v.begin() + i);
    }
    void Insert(int32_t i, const T& v) { m_v.insert(m_v.begin() + (i < 0 ? 0 : (i > GetCount() ? GetCount() : i)), v); }
    T& operator[](int32_t i) { return m_v[static_cast<size_t>(i)]; }
    const T& operator[](int32_t i) const { return m_v[static_cast<size_t>(i)]; }
    T* data() { return m_v.data(); }
    const T* data() const { return m_v.data(); }
    typename std::vector<T>::iterator begin() { return m_v.begin(); }
    typename std::vector<T>::iterator end() { return m_v.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_v.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_v.end(); }
    const std::vector<T>& Std() const { return m_v; }
    std::vector<T>& Std() { return m_v; }
    bool operator==(const CArrayBase& o) const { return m_v == o.m_v; }
    bool operator!=(const CArrayBase& o) const { return m_v != o.m_v; }

protected:
    std::vector<T> m_v;
};

class CStringArray : public CArrayBase<CString> {
public:
    using CArrayBase::CArrayBase;
    // Index of the first element equal to s, -1 when none.
    int32_t Find(const CString& s) const;
};
class CDoubleArray : public CArrayBase<double> {
public:
    using CArrayBase::CArrayBase;
};
class CLongArray : public CArrayBase<int32_t> {
public:
    using CArrayBase::CArrayBase;
};
class CBoolArray : public CArrayBase<bool> {
public:
    using CArrayBase::CArrayBase;
};

// ---------------------------------------------------------------- class ids
// Class numbers for CRef::IsA / GetClassID. The first five are the ones the
// plug-in tests; the rest are the host layer's own.
enum kvClassID : int32_t {
    kvUnknownClassID = 0,
    kvFCurveID = 31,
    kvX3DObjectID = 72,
    kvModelID = 74,
    kvChainBoneID = 77,
    kvCustomOperatorID = 128,
    // Host layer's own numbers.
    kvNullID = 1001,
    kvPrimitiveID = 1002,       // cube, sphere
    kvNurbsCurveListID = 1003,  // "crvlist"
    kvChainRootID = 1004,
    kvChainEffectorID = 1005,
    kvParameterID = 1010,
    kvPropertyID = 1011,
    kvCustomPropertyID = 1012,
    kvUserDataBlobID = 1013,
    kvKinematicsID = 1014,
    kvKinematicStateID = 1015,
    kvConstraintID = 1016,
    kvOperatorID = 1017,  // a scripted operator is an operator but not a custom one
    kvPortID = 1018,
    kvGridDataID = 1019,
    kvExpressionID = 1020,
    kvMixerID = 1021,
    kvProjectID = 1022,
    kvMenuID = 1030,
    kvMenuItemID = 1031,
    kvCommandID = 1032,
    kvContextID = 1033,
    kvPluginRegistrarID = 1034,
    kvPluginItemID = 1035,
    kvPPGLayoutID = 1036,
    kvPPGItemID = 1037,
    kvViewID = 1038,
    kvFCurveKeyID = 1039,
    kvArgumentID = 1040,
    kvProgressBarID = 1041,
};

// ---------------------------------------------------------------- CRef
class CRef {
public:
    CRef() = default;
    explicit CRef(std::shared_ptr<detail::Item> item);
    CRef(const CRef&) = default;
    CRef& operator=(const CRef&) = default;
    CRef(CRef&& o) noexcept : m_item(std::move(o.m_item)), m_head(o.m_head) { o.m_head = nullptr; }
    CRef& operator=(CRef&& o) noexcept {
        m_item = std::move(o.m_item);
        m_head = o.m_head;
        if (this != &o)
            o.m_head = nullptr;
        return *this;
    }

    // True while the referenced item exists (not deleted, scene not closed).
    bool IsValid() const { return m_head && m_head->alive; }
    // The exact class, the common case of every handle made, needs no call.
    bool IsA(int32_t classId) const { return IsValid() && (m_head->classId == classId || IsADerived(classId)); }
    int32_t GetClassID() const { return IsValid() ? m_head->classId : kvUnknownClassID; }
    // The full name of the item ("Model.Object", "Model.Object.Prop.Param", ...).
    CString GetAsText() const;
    // Resolves a full name in the active scene; leaves the reference invalid
    // when nothing has that name.
    CStatus Set(const CString& path);

    bool operator==(const CRef& o) const { return m_item == o.m_item; }
    bool operator!=(const CRef& o) const { return m_item != o.m_item; }
    bool operator<(const CRef& o) const { return m_item < o.m_item; }

    // Host-internal access.
    const std::shared_ptr<detail::Item>& Item() const { return m_item; }

private:
    bool IsADerived(int32_t classId) const;  // the item's own answer for a base class
    std::shared_ptr<detail::Item> m_item;
    const detail::ItemHead* m_head = nullptr;  // m_item's head, null with it
};

class CRefArray : public CArrayBase<CRef> {
public:
    using CArrayBase::CArrayBase;
    // The first item whose name equals name (an invalid reference when none).
    CRef GetItem(const CString& name) const;
    int32_t Find(const CRef& r) const;
};

// ---------------------------------------------------------------- CTime
// A time in frames. The default time is "now": the largest double, which
// every read or write resolves to the "Play Control" "Current" frame.
class CTime {
public:
    static constexpr double Now = std::numeric_limits<double>::max();
    CTime() : m_t(Now) {}
    CTime(double frames) : m_t(frames) {}
    double GetTime() const { return m_t; }
    void PutTime(double frames) { m_t = frames; }
    bool IsNow() const { return m_t == Now; }
    operator double() const { return m_t; }

private:
    double m_t;
};

// ---------------------------------------------------------------- CValue
class CValueArray;

class CValue {
public:
    enum DataType : int32_t {
        kvEmpty = 0,
        kvBool = 11,
        kvInt4 = 3,
        kvUInt4 = 4,
        kvDouble = 5,
        kvString = 8,
        kvRef = 13,
        kvVector3 = 20,
        kvArray = 8192,
        kvPtr = 21
    };
    using siPtrType = void*;

    // Empty and plain values are made, moved and destroyed inline, without a
    // call into the library.
    CValue() = default;
    CValue(const CValue& o)
        : m_type(o.m_type), m_v(o.m_v), m_ref(o.m_ref), m_heap(o.m_heap ? CopyHeap(*o.m_heap) : nullptr) {}
    CValue(CValue&& o) noexcept : m_type(o.m_type), m_v(o.m_v), m_ref(std::move(o.m_ref)), m_heap(std::move(o.m_heap)) {
        o.m_type = kvEmpty;
        o.m_v = {};
    }
    CValue& operator=(const CValue&);
    CValue& operator=(CValue&& o) noexcept {
        if (this != &o) {
            m_heap = std::move(o.m_heap);
            m_ref = std::move(o.m_ref);
            m_type = o.m_type;
            m_v = o.m_v;
            o.m_type = kvEmpty;
            o.m_v = {};
        }
        return *this;
    }
    ~CValue() = default;

    CValue(bool b) : m_type(kvBool) { m_v.b = b; }
    CValue(int32_t i) : m_type(kvInt4) { m_v.i = i; }
    CValue(uint32_t u) : m_type(kvUInt4) { m_v.u = u; }
    CValue(int64_t i);  // stored as int32 when it fits, else as double
    CValue(double d) : m_type(kvDouble) { m_v.d = d; }
    CValue(float f) : m_type(kvDouble) { m_v.d = static_cast<double>(f); }
    CValue(const CString& s);
    CValue(const wchar_t* s);
    CValue(const CRef& r);
    CValue(const MATH::CVector3& v);
    CValue(const CValueArray& a);
    CValue(void* p) : m_type(kvPtr) { m_v.p = p; }
    CValue(const char*) = delete;  // use wide text

    DataType GetType() const { return m_type; }
    bool IsEmpty() const { return m_type == kvEmpty; }
    void Clear();

    operator bool() const;
    operator int32_t() const;
    operator uint32_t() const;
    operator double() const;
    operator float() const;
    operator CString() const;
    operator CRef() const;
    operator MATH::CVector3() const;
    operator CValueArray() const;
    operator void*() const { return m_type == kvPtr ? m_v.p : nullptr; }

    CString GetAsText() const;
    // Converts this value in place to the given type (text is parsed).
    CStatus ChangeType(DataType t);
    // A value of type t read from text; empty when the text does not parse.
    static CValue FromText(const CString& text, DataType t);

    bool operator==(const CValue& o) const;
    bool operator!=(const CValue& o) const { return !(*this == o); }

private:
    struct Heap;  // string, vector, array
    struct HeapDelete {
        void operator()(Heap* h) const;
    };
    using HeapPtr = std::unique_ptr<Heap, HeapDelete>;
    static HeapPtr CopyHeap(const Heap& h);
    DataType m_type = kvEmpty;
    union {
        bool b;
        int32_t i;
        uint32_t u;
        double d;
        void* p;
    } m_v{};
    // A reference is held here rather than on the heap: operator inputs
    // pass through values like this on every evaluation.
    CRef m_ref;
    HeapPtr m_heap;
};

class CValueArray : public CArrayBase<CValue> {
public:
    using CArrayBase::CArrayBase;
};

// Number text shared by CValue::GetAsText and every text writer: the shortest
// decimal form that reads back to the same double.
std::string FormatDouble(double d);
// Parses a whole text as a double (C locale); false when it is not a number.
bool ParseDouble(const std::string& text, double& out);

}  // namespace KVO
