#include "core/fcurve_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bezier_curve.h"

namespace {

// A key's slope is a corner when the frame-to-frame steps on its two sides
// differ by this angle (radians, measured with atan of the steps) or more.
constexpr double kCornerAngle = 0.7;
// Handles start at this fraction of the segment's length.
constexpr double kHandleFraction = 0.333;
// The handle search works in thirtieths of the segment; candidate lengths
// run from 3/30 to 29/30.
constexpr double kSearchUnit = 0.03333333333333333;
constexpr int kSearchFirst = 3;
constexpr int kSearchLast = 29;

constexpr double kLargest = std::numeric_limits<double>::max();

// The segment's curve in the plane z = 0 (x time, y value).
KVO::MATH::CVector3 onPlane(const CurvePoint& p) { return KVO::MATH::CVector3(p.x, p.y, 0.0); }

// Slope and kind of the key at position x: the mean of the steps on both
// sides when they agree, else (a corner) the step on the segment's side.
double keySlope(const double* values, int32_t n, double x, bool segmentAfter, bool& smooth) {
    const double here = sampleLinear(values, n, x);
    const double back = here - sampleLinear(values, n, x - 1.0);
    const double forward = sampleLinear(values, n, x + 1.0) - here;
    smooth = std::fabs(std::atan(back) - std::atan(forward)) < kCornerAngle;
    if (smooth)
        return (back + forward) * 0.5;
    return segmentAfter ? forward : back;
}

}  // namespace

double sampleLinear(const double* values, int32_t n, double x) {
    if (n < 2)
        return n == 1 ? values[0] : 0.0;
    const double last = static_cast<double>(n - 1);
    if (x < last) {
        // trunc, kept at 0 so positions before the start continue the first step
        const int32_t k = x > 0.0 ? static_cast<int32_t>(x) : 0;
        return values[k] + (values[k + 1] - values[k]) * (x - k);
    }
    const int32_t k = x < static_cast<double>(n) ? static_cast<int32_t>(x) : n - 1;
    return values[k] + (values[k] - values[k - 1]) * (x - k);
}

bool deviatesFromLine(const double* values, int32_t from, int32_t to, double tolerance) {
    if (to <= from)
        return false;
    const double mean = (values[to] - values[from]) / (to - from);
    for (int32_t k = from + 1; k <= to; ++k)
        if (std::fabs((values[k] - values[k - 1]) - mean) > tolerance)
            return true;
    return false;
}

bool markInflectionKeys(const double* values, uint8_t* flags, int32_t n, double tolerance) {
    if (n <= 2)
        return true;
    int32_t last = 0;
    for (int32_t i = 1; i <= n - 2; ++i) {
        const double d1 = values[i] - values[i - 1];
        const double d2 = values[i + 1] - values[i];
        if (std::fabs(d2) > 5.0 * std::fabs(d1) || std::fabs(d1) > 5.0 * std::fabs(d2))
            flags[i] = 1;
        if (std::fabs(values[i] - values[last]) < tolerance)
            continue;
        if ((d1 > 0 && d2 <= 0) || (d1 <= 0 && d2 > 0)) {
            flags[i] = 1;
            last = i;
            continue;
        }
        if (i > 2) {
            const double e1 = d1 - (values[i - 1] - values[i - 2]);
            const double e2 = d2 - d1;
            if (((e1 > 0 && e2 <= 0) || (e1 <= 0 && e2 > 0)) && deviatesFromLine(values, last, i, tolerance)) {
                flags[i] = 1;
                last = i;
                continue;
            }
        }
        if (flags[i] == 1)
            last = i;
    }
    return true;
}

void fitBezierSegment(CurvePoint points[4], double a, double b, const double* values, int32_t n, int32_t start) {
    const CurvePoint p0 = points[0];
    const CurvePoint p3 = points[3];
    if (!(b > a) || points[1].x == p0.x || p3.x == points[2].x)
        return;
    const double dA = (points[1].y - p0.y) / (points[1].x - p0.x);
    const double dB = (p3.y - points[2].y) / (p3.x - points[2].x);
    const double h = (b - a) * kSearchUnit;
    const double firstK = std::trunc(a) + 1.0;
    const double lastK = std::trunc(b + 1.0);
    // A pair must beat the best so far by more than rounding noise: on a
    // channel that every pair fits equally well the first pair is kept.
    const double tie = 1e-10 * std::max({1.0, std::fabs(p0.y), std::fabs(p3.y)});

    double best = kLargest;
    for (int i = kSearchFirst; i <= kSearchLast; ++i) {
        const CurvePoint q1{p0.x + i * h, p0.y + i * h * dA};
        for (int j = kSearchFirst; j <= kSearchLast; ++j) {
            const CurvePoint q2{p3.x - j * h, p3.y - j * h * dB};
            const KVO::MATH::CVector3 controls[4] = {onPlane(p0), onPlane(q1), onPlane(q2), onPlane(p3)};
            double worst = 0.0;
            for (double t = 0.2; t < 0.81; t += 0.2) {
                KVO::MATH::CVector3 q;
                BezierCurve3::evaluate(controls, t, q);
                const double x = q.GetX() - start;
                // The first whole k from trunc(a) + 1 with x < k: the sample
                // step the curve point lies over.
                const double k = std::max(firstK, std::floor(x) + 1.0);
                if (k > lastK || k >= n || k < 1.0)
                    continue;
                const int32_t ki = static_cast<int32_t>(k);
                const double line = values[ki] - (k - x) * (values[ki] - values[ki - 1]);
                worst = std::max(worst, std::fabs(q.GetY() - line));
            }
            if (worst < best - tie) {
                best = worst;
                points[1] = q1;
                points[2] = q2;
            }
        }
    }
}

FCurveSegment shapeKeySegment(double a, double b, int32_t start, int32_t n, const double* values) {
    FCurveSegment seg;
    seg.a = a;
    seg.b = b;
    seg.points[0] = {start + a, sampleLinear(values, n, a)};
    seg.points[3] = {start + b, sampleLinear(values, n, b)};

    double slopeA;
    if (a < 1.0) {
        slopeA = values[1] - values[0];
        seg.smoothStart = true;
    } else {
        slopeA = keySlope(values, n, a, true, seg.smoothStart);
    }
    double slopeB;
    if (b > n - 2.0) {
        slopeB = values[n - 1] - values[n - 2];
        seg.smoothEnd = true;
    } else {
        slopeB = keySlope(values, n, b, false, seg.smoothEnd);
    }

    const double d = b - a;
    seg.points[1] = {seg.points[0].x + kHandleFraction * d, seg.points[0].y + kHandleFraction * d * slopeA};
    seg.points[2] = {seg.points[3].x - kHandleFraction * d, seg.points[3].y - kHandleFraction * d * slopeB};
    if (d >= 2.0)
        fitBezierSegment(seg.points, a, b, values, n, start);
    return seg;
}

std::vector<FCurveSegment> planFCurveSegments(const double* values, int32_t n, int32_t start, const double* keyTimes,
                                              int32_t keyCount) {
    std::vector<FCurveSegment> segments;
    if (n < 2 || keyCount < 1)
        return segments;
    segments.reserve(static_cast<size_t>(keyCount - 1));
    const double lastPosition = n - 1.0;
    double previous = keyTimes[0];
    for (int32_t i = 1; i < keyCount; ++i) {
        const double t = keyTimes[i];
        if (t > lastPosition)
            break;
        if (!(t > previous))
            continue;  // a repeated (or out-of-order) key time would make an empty segment
        segments.push_back(shapeKeySegment(previous, t, start, n, values));
        previous = t;
    }
    return segments;
}
