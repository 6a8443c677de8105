// One cubic Bezier curve in 3D with a fixed table of 50 points sampled along
// it at t = 0, 0.02, ..., 0.98 (there is no length table).
//
// The spine constraint rebuilds a curve every frame from the base of a chain
// to its goal and asks for the points where the chain's joints lie, one
// segment length after the other; the function-curve fitting evaluates it.
// A curve is built with its control points and never changed: build a new
// one when they change, and call buildLengthTable once right after.
#pragma once

#include "kvo/math.h"
#include "kvo/value.h"

class BezierCurve3 {
public:
    static constexpr int kSampleCount = 50;
    static constexpr double kSampleStep = 0.02;

    // P0 (start), P1, P2 (tangent handles), P3 (end). The samples stay zero
    // until buildLengthTable.
    explicit BezierCurve3(const KVO::MATH::CVector3 controlPoints[4]);
    ~BezierCurve3() = default;

    // Fills the samples: sample k is the point at t = k × 0.02. Allocates
    // nothing.
    void buildLengthTable();

    // The point at t in Bernstein form, written to out and returned; t is
    // not clamped.
    KVO::MATH::CVector3& evaluate(double t, KVO::MATH::CVector3& out) const;
    // The same for the cubic with control points p[0..3], without building
    // a curve (and its samples) for it. Inline: the function-curve fitting
    // calls it in its innermost loop.
    static KVO::MATH::CVector3& evaluate(const KVO::MATH::CVector3 p[4], double t, KVO::MATH::CVector3& out) {
        const double u = 1.0 - t;
        const double b0 = u * u * u, b1 = 3.0 * t * u * u, b2 = 3.0 * t * t * u, b3 = t * t * t;
        out.Set(b0 * p[0].GetX() + b1 * p[1].GetX() + b2 * p[2].GetX() + b3 * p[3].GetX(),
                b0 * p[0].GetY() + b1 * p[1].GetY() + b2 * p[2].GetY() + b3 * p[3].GetY(),
                b0 * p[0].GetZ() + b1 * p[1].GetZ() + b2 * p[2].GetZ() + b3 * p[3].GetZ());
        return out;
    }

    // Appends one point per distance to out, each at that chord distance
    // from the one before (the first from P0). The points are found by
    // walking the samples forward, never back: for each distance the walk
    // goes on to the first sample farther than the distance from the
    // current point, and the new point lies on the chord from the sample
    // before it to that sample. Distances the samples (up to t = 0.98)
    // cannot hold continue straight beyond the end: the first one toward
    // P3, the rest along the end tangent P3 − P2. Where one of these
    // directions has zero length the curve's true end tangent is used
    // (P3 − P1, then P3 − P0); a curve collapsed to one point leaves the
    // points there.
    void placePointsAtDistances(const KVO::CDoubleArray& distances, KVO::MATH::CVector3Array& out) const;

    // Plain data, read freely; change it only through a new curve.
    KVO::MATH::CVector3 controlPoints[4];
    KVO::MATH::CVector3 samples[kSampleCount];
};
