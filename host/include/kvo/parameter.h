// Parameters, custom properties, grids and user-data blobs.
//
// A parameter has a value type (3 int, 4 unsigned, 5 double, 8 string,
// 11 bool), capabilities (1 animatable, 2 read-only for the user,
// 4 persistable, 2048 keyable, 16 silent), a default, hard limits enforced by
// clamping on every put, a suggested range, a name, a script name and a
// description. A missing parameter reads as an empty value.
//
// A parameter with a function curve evaluates the curve at the time asked
// ("now" resolves to the current frame). Putting a value on an animated
// parameter without keying gives a pending value, returned for reads at the
// current frame until the frame changes or a key is set.
#pragma once

#include "kvo/base.h"

namespace KVO {

class FCurve;

enum kvCapabilities : int32_t {
    kvAnimatable = 1,
    kvReadOnly = 2,
    kvPersistable = 4,
    kvNotInspectable = 8,
    kvSilent = 16,
    kvKeyable = 2048,
};

// Function-curve kinds for Parameter::AddFCurve.
enum kvFCurveType : int32_t {
    kvDefaultFCurve = 0,
    kvBooleanFCurve = 10,
    kvIntegerFCurve = 15,
    kvStandardFCurve = 20,
};

class Parameter : public ProjectItem {
public:
    Parameter() = default;
    explicit Parameter(const CRef& ref) : ProjectItem(ref, kvParameterID) {}

    CValue GetValue(double time = CTime::Now) const;
    CStatus PutValue(const CValue& value, double time = CTime::Now);

    CString GetScriptName() const;
    CString GetDescription() const;
    CValue::DataType GetValueType() const;
    int32_t GetCapabilities() const;
    bool GetCapabilityFlag(int32_t flag) const;
    CStatus PutCapabilityFlag(int32_t flag, bool on);
    CValue GetDefault() const;
    CValue GetMin() const;
    CValue GetMax() const;
    CValue GetSuggestedMin() const;
    CValue GetSuggestedMax() const;

    // The animation source: a function curve (class 31), an expression, or an
    // invalid reference.
    CRef GetSource() const;
    bool IsAnimated(kvSourceType source = kvAnySource) const;
    // Adds (or replaces with) an empty function curve and returns it.
    FCurve AddFCurve(kvFCurveType kind = kvStandardFCurve);
    CStatus RemoveAnimation();

    // Sub-parameters of a compound parameter (a kinematic state's "posx"...).
    CRefArray GetParameters() const;
    Parameter GetParameter(const CString& scriptName) const;

protected:
    Parameter(const CRef& ref, int32_t classId) : ProjectItem(ref, classId) {}
    Parameter(CRef&& ref, int32_t classId) : ProjectItem(std::move(ref), classId) {}
};

class GridData : public CBase {
public:
    GridData() = default;
    explicit GridData(const CRef& ref) : CBase(ref, kvGridDataID) {}

    int32_t GetColumnCount() const;
    CStatus PutColumnCount(int32_t n);
    int32_t GetRowCount() const;
    CStatus PutRowCount(int32_t n);
    CString GetColumnLabel(int32_t col) const;
    CStatus PutColumnLabel(int32_t col, const CString& label);
    CValue GetCell(int32_t col, int32_t row) const;
    CStatus PutCell(int32_t col, int32_t row, const CValue& v);
    CValueArray GetRowValues(int32_t row) const;
    CStatus PutRowValues(int32_t row, const CValueArray& values);
    // All cells, row-major (row 0 first).
    CValueArray GetData() const;
    // Row-major cells; the row count becomes size / column count (rounded up).
    CStatus PutData(const CValueArray& cells);
};

class CustomProperty : public Property {
public:
    CustomProperty() = default;
    explicit CustomProperty(const CRef& ref) : Property(ref, kvCustomPropertyID) {}

    // Adds a parameter (min/max empty: no limit). Fails when the name is taken.
    CStatus AddParameter(const CString& scriptName, CValue::DataType type, int32_t capabilities, const CString& name,
                         const CString& description, const CValue& defaultValue, const CValue& minValue,
                         const CValue& maxValue, const CValue& suggestedMin, const CValue& suggestedMax,
                         Parameter& out);
    CStatus AddParameter(const CString& scriptName, CValue::DataType type, int32_t capabilities, const CString& name,
                         const CString& description, const CValue& defaultValue, Parameter& out);
    // A grid parameter; its value is a reference to its GridData.
    CStatus AddGridParameter(const CString& scriptName, Parameter& out);
    Parameter AddGridParameter(const CString& scriptName);
    CStatus RemoveParameter(const Parameter& p);
    GridData GetGridData(const CString& scriptName) const;
};

class UserDataBlob : public Property {
public:
    UserDataBlob() = default;
    explicit UserDataBlob(const CRef& ref) : Property(ref, kvUserDataBlobID) {}

    // A pointer to the host's own writable bytes and their size, stable until
    // the next PutValue or deletion. An empty blob gives null and 0.
    CStatus GetValue(const unsigned char*& data, uint32_t& size) const;
    unsigned char* GetWritableData(uint32_t& size) const;
    // Copies the bytes.
    CStatus PutValue(const unsigned char* data, uint32_t size);
    bool IsEmpty() const;
    CStatus Clear();
};

}  // namespace KVO
