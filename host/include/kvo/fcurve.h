// Function curves: keys sorted by time (frames), values, interpolation
// (1 constant, 2 linear, 3 cubic) and tangents, evaluation at any time with
// constant extrapolation.
//
// Conventions:
// - GetNumKeys / RemoveKeys with both bounds the largest double mean the
//   whole curve.
// - A key lookup whose tolerance is the largest double uses the default
//   tolerance, half a frame (not "any key").
// - Tangents are offsets from the key, (x in frames, y in value units); the
//   left tangent's x is negative. GetLeftTanX returns what PutLeftTanX put
//   (the tangent x scale is 1).
// - Keys are unique in time. FCurveKey::PutTime keeps the keys sorted and
//   fails (the key stays) when another key is at the new time; SetKeys keeps
//   the later of two pairs with the same time.
// - Times and values are finite numbers; anything else is refused.
// - A key whose tangents were never put (or whose constraint 4, "unified
//   smooth", is on without explicit tangents) gets automatic smooth tangents
//   (Catmull-Rom style) when the curve is evaluated.
#pragma once

#include "kvo/base.h"

namespace KVO {

class FCurveKey;

enum kvFCurveInterpolation : int32_t {
    kvConstantInterpolation = 1,
    kvLinearInterpolation = 2,
    kvCubicInterpolation = 3,
};

enum kvFCurveKeyInterpolation : int32_t {
    kvDefaultKeyInterpolation = 0,
    kvConstantKeyInterpolation = 1,
    kvLinearKeyInterpolation = 2,
    kvCubicKeyInterpolation = 3,
};

enum kvFCurveKeyConstraint : int32_t {
    kvParameterConstraint = 1,
    kvLockConstraint = 2,
    kvUnifiedTangentConstraint = 4,
    kvAllKeyConstraints = 0x7ff,
};

class FCurve : public CBase {
public:
    FCurve() = default;
    explicit FCurve(const CRef& ref) : CBase(ref, kvFCurveID) {}

    CValue Eval(CTime time = CTime()) const;
    double EvalAt(double frame) const;

    int32_t GetNumKeys(CTime from = CTime(), CTime to = CTime()) const;
    FCurveKey GetKeyAtIndex(int32_t index) const;
    FCurveKey GetKey(CTime time, double tolerance = CTime::Now) const;
    bool KeyExists(CTime time, double tolerance = CTime::Now) const;
    // Index of the key at time (within tolerance), -1 when none.
    int32_t GetKeyIndex(CTime time, double tolerance = CTime::Now) const;

    // Adds a key (or replaces the value of the key at that time, within
    // tolerance). Tangent arguments left at the largest double are automatic.
    CStatus AddKey(CTime time, const CValue& value, int32_t keyInterpolation = kvDefaultKeyInterpolation,
                   double leftTanX = CTime::Now, double leftTanY = CTime::Now, double rightTanX = CTime::Now,
                   double rightTanY = CTime::Now, double tolerance = CTime::Now, bool overwrite = false);
    // Removes the keys between from and to (both bounds the largest double:
    // every key).
    CStatus RemoveKeys(CTime from = CTime(), CTime to = CTime(), bool deleteOnly = false);
    CStatus RemoveKeyAtIndex(int32_t index);
    // Replaces all keys at once: times and values of equal length (a time
    // given twice keeps the later value). On a refusal the keys stay.
    CStatus SetKeys(const CValueArray& times, const CValueArray& values, bool fillGaps = false);
    // Replaces all keys: a flat array (time, value, time, value, ...).
    CStatus SetKeys(const CValueArray& timesAndValues);

    CStatus BeginEdit();
    CStatus EndEdit();

    int32_t GetInterpolation() const;
    CStatus PutInterpolation(int32_t interpolation);
    // The parameter the curve animates (invalid when none).
    CRef GetParent() const;
};

class FCurveKey : public CBase {
public:
    FCurveKey() = default;
    explicit FCurveKey(const CRef& ref) : CBase(ref, kvFCurveKeyID) {}

    CTime GetTime() const;
    CStatus PutTime(CTime time);
    CValue GetValue() const;
    CStatus PutValue(const CValue& value);
    int32_t GetInterpolation() const;
    CStatus PutInterpolation(int32_t interpolation);
    int32_t GetIndex() const;

    double GetLeftTanX() const;
    double GetLeftTanY() const;
    double GetRightTanX() const;
    double GetRightTanY() const;
    CStatus PutLeftTanX(CTime x);
    CStatus PutLeftTanY(double y);
    CStatus PutRightTanX(CTime x);
    CStatus PutRightTanY(double y);

    bool GetConstraint(int32_t constraint) const;
    CStatus PutConstraint(int32_t constraints, bool on);
};

}  // namespace KVO
