// Function-curve fitting: turns a channel sampled once per frame into a
// reduced set of function-curve keys with explicit tangents.
//
// Sample i of a channel is the value at scene frame start + i. Positions
// along the samples are doubles counted in samples from sample 0. Curves are
// two-dimensional: x is the scene time in frames, y the value.
//
// The work is split in two:
// - the fitting itself (planFCurveSegments and the routines below it) is
//   plain arithmetic over arrays of samples: each stretch between two
//   consecutive key times becomes one cubic Bezier segment whose end slopes
//   follow the samples (a key is a corner where the slope turns by 0.7 rad
//   or more, smooth otherwise) and whose handle lengths are searched so that
//   the curve stays close to the samples;
// - fitFCurveKeys writes those segments as keys and tangents into a host
//   function curve.
#pragma once

#include <cstdint>
#include <vector>

#include "kvo/value.h"

namespace KVO {
class FCurve;
}

struct CurvePoint {
    double x = 0.0;  // scene frame
    double y = 0.0;  // value
};

// One cubic Bezier segment of a fitted curve, from the key at sample position
// a to the key at b: points[0] and points[3] are the keys, points[1] and
// points[2] their handles (right handle of the first key, left of the last).
struct FCurveSegment {
    double a = 0.0;
    double b = 0.0;
    CurvePoint points[4];
    bool smoothStart = true;  // false: the key at a is a corner
    bool smoothEnd = true;    // false: the key at b is a corner
};

// The channel's value at sample position x, linear between neighbouring
// samples (exact at whole positions). Beyond either end the first or last
// step is continued. n >= 1.
double sampleLinear(const double* values, int32_t n, double x);

// True when some step values[k] - values[k - 1], k in (from, to], differs by
// more than tolerance from the mean step of the stretch from..to (from < to).
bool deviatesFromLine(const double* values, int32_t from, int32_t to, double tolerance);

// Sets flags[i] to 1 for the samples that deserve a key: peaks, valleys and
// inflections that move more than tolerance away from the last marked
// sample, and samples whose neighbouring steps differ by more than a factor
// of 5. Never clears a flag and never marks the first or last sample (the
// caller keys those). Returns true.
bool markInflectionKeys(const double* values, uint8_t* flags, int32_t n, double tolerance);

// Searches the handle lengths of the segment points[0..3] between sample
// positions a and b (b - a >= 2): 27 x 27 candidate pairs along the
// directions of the given handles, keeping the pair whose curve deviates
// least from the samples at t = 0.2, 0.4, 0.6, 0.8 (ties keep the earlier
// pair). Replaces points[1] and points[2].
void fitBezierSegment(CurvePoint points[4], double a, double b, const double* values, int32_t n, int32_t start);

// Shapes the segment between key positions a < b: end points on the
// samples, end slopes from the neighbouring steps, one-third handles, then
// the handle search when the segment spans 2 samples or more.
FCurveSegment shapeKeySegment(double a, double b, int32_t start, int32_t n, const double* values);

// The segments between consecutive entries of keyTimes (ascending sample
// positions starting at 0). Fitting stops at the first key time beyond
// n - 1; an entry not above the previous one is passed over. Empty when
// n < 2 or keyTimes is empty.
std::vector<FCurveSegment> planFCurveSegments(const double* values, int32_t n, int32_t start, const double* keyTimes,
                                              int32_t keyCount);

// Writes the keys of the fitted channel into fcurve, which should be new
// (the tangent probe leaves it without keys before the fit): with one sample
// a single key at start; otherwise the keys at keyTimes with the segments'
// tangents. Smooth keys get the host's unified-tangent constraint; a corner
// keeps on its other side the tangent it already had. False, with nothing
// written, when n < 1, or n > 1 with keyTimes empty.
bool fitFCurveKeys(const double* values, int32_t n, int32_t start, const KVO::CDoubleArray& keyTimes,
                   KVO::FCurve& fcurve);
