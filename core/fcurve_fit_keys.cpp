// The part of the curve fitting that talks to the host: writes the planned
// segments (fcurve_fit.cpp) into a host function curve.
#include <cmath>
#include <limits>

#include "core/fcurve_fit.h"
#include "kvo/fcurve.h"

namespace {

// "Any" in the host's curve calls: automatic tangents, default tolerance.
constexpr double kLargest = std::numeric_limits<double>::max();
// Time tolerance of the fitted keys when they are added.
constexpr double kKeyTolerance = 0.01;

struct Tangent {
    double x;
    double y;
};

// The host's scale of tangent x: put a known left tangent on a probe key and
// read it back. The probe keys are removed again, which leaves the curve
// without keys.
double measureTangentFactor(KVO::FCurve& fcurve) {
    const KVO::CValue probeValue(10.0);
    fcurve.AddKey(KVO::CTime(1.0), probeValue, 0, kLargest, kLargest, kLargest, kLargest, kLargest, false);
    fcurve.AddKey(KVO::CTime(5.0), probeValue, 0, kLargest, kLargest, kLargest, kLargest, kLargest, false);
    KVO::FCurveKey probe = fcurve.GetKey(KVO::CTime(5.0), kLargest);
    probe.PutLeftTanX(KVO::CTime(-3.0));
    const double readBack = probe.GetLeftTanX();
    fcurve.RemoveKeys(KVO::CTime(kLargest), KVO::CTime(kLargest), false);
    const double factor = -3.0 / readBack;
    // A curve that reads back no length (or nonsense) would give infinite or
    // flipped tangents; take its tangents as they are put.
    if (!std::isfinite(factor) || factor <= 0.0)
        return 1.0;
    return factor;
}

KVO::FCurveKey keyAt(KVO::FCurve& fcurve, double time, double value, bool leftSide, Tangent& remembered) {
    if (fcurve.KeyExists(KVO::CTime(time), kLargest)) {
        KVO::FCurveKey key = fcurve.GetKey(KVO::CTime(time), kLargest);
        remembered =
            leftSide ? Tangent{key.GetLeftTanX(), key.GetLeftTanY()} : Tangent{key.GetRightTanX(), key.GetRightTanY()};
        return key;
    }
    fcurve.AddKey(KVO::CTime(time), KVO::CValue(value), 0, kLargest, kLargest, kLargest, kLargest, kKeyTolerance,
                  false);
    remembered = leftSide ? Tangent{-1.0, 0.0} : Tangent{1.0, 0.0};
    return fcurve.GetKey(KVO::CTime(time), kLargest);
}

// Writes one segment: the keys at both ends (added when missing), their
// constraints, and the tangents on the segment's side. A corner also gets
// its outer tangent back as it was (or a flat one on a new key).
void fitKeySegment(const FCurveSegment& seg, KVO::FCurve& fcurve, double tangentFactor) {
    const CurvePoint& p0 = seg.points[0];
    const CurvePoint& p1 = seg.points[1];
    const CurvePoint& p2 = seg.points[2];
    const CurvePoint& p3 = seg.points[3];

    Tangent outerLeft{}, outerRight{};
    keyAt(fcurve, p0.x, p0.y, true, outerLeft);
    keyAt(fcurve, p3.x, p3.y, false, outerRight);

    KVO::FCurveKey first = fcurve.GetKey(KVO::CTime(p0.x), kLargest);
    first.PutConstraint(KVO::kvAllKeyConstraints, false);
    if (seg.smoothStart) {
        first.PutConstraint(KVO::kvUnifiedTangentConstraint, true);
    } else {
        first.PutLeftTanX(KVO::CTime(outerLeft.x * tangentFactor));
        first.PutLeftTanY(outerLeft.y);
    }
    first.PutRightTanX(KVO::CTime((p1.x - p0.x) * tangentFactor));
    first.PutRightTanY(p1.y - p0.y);

    KVO::FCurveKey last = fcurve.GetKey(KVO::CTime(p3.x), kLargest);
    last.PutConstraint(KVO::kvAllKeyConstraints, false);
    if (seg.smoothEnd) {
        last.PutConstraint(KVO::kvUnifiedTangentConstraint, true);
    } else {
        last.PutRightTanX(KVO::CTime(outerRight.x * tangentFactor));
        last.PutRightTanY(outerRight.y);
    }
    last.PutLeftTanX(KVO::CTime((p2.x - p3.x) * tangentFactor));
    last.PutLeftTanY(p2.y - p3.y);
}

}  // namespace

bool fitFCurveKeys(const double* values, int32_t n, int32_t start, const KVO::CDoubleArray& keyTimes,
                   KVO::FCurve& fcurve) {
    if (n < 1 || !values)
        return false;
    if (n == 1) {
        fcurve.AddKey(KVO::CTime(static_cast<double>(start)), KVO::CValue(values[0]), 0, kLargest, kLargest, kLargest,
                      kLargest, kKeyTolerance, false);
        return true;
    }
    if (keyTimes.GetCount() < 1)
        return false;

    const std::vector<FCurveSegment> segments =
        planFCurveSegments(values, n, start, keyTimes.data(), keyTimes.GetCount());
    const double tangentFactor = measureTangentFactor(fcurve);
    fcurve.BeginEdit();
    for (const FCurveSegment& seg : segments)
        fitKeySegment(seg, fcurve, tangentFactor);
    fcurve.EndEdit();
    return true;
}
