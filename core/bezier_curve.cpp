#include "core/bezier_curve.h"

#include <algorithm>
#include <cmath>

namespace {

using KVO::MATH::CVector3;
using KVO::MATH::CVector3Array;

double distanceSquared(const CVector3& a, const CVector3& b) {
    const double dx = a.GetX() - b.GetX(), dy = a.GetY() - b.GetY(), dz = a.GetZ() - b.GetZ();
    return dx * dx + dy * dy + dz * dz;
}

// The unit vector from `from` to `to`, or false when they coincide.
bool unitToward(const CVector3& from, const CVector3& to, CVector3& out) {
    const double len = std::sqrt(distanceSquared(from, to));
    if (!(len > 0.0))
        return false;
    out.Set((to.GetX() - from.GetX()) / len, (to.GetY() - from.GetY()) / len, (to.GetZ() - from.GetZ()) / len);
    return true;
}

// The point on the chord from a to b whose distance from cur is d, taking
// the one nearer b. The search guarantees |b − cur| > d and either
// |a − cur| ≤ d or cur on the chord itself, so such a point exists; rounding
// is absorbed by keeping the fraction in [0, 1].
CVector3 pointOnChordAtDistance(const CVector3& a, const CVector3& b, const CVector3& cur, double d) {
    const double ax = a.GetX() - cur.GetX(), ay = a.GetY() - cur.GetY(), az = a.GetZ() - cur.GetZ();
    const double ex = b.GetX() - a.GetX(), ey = b.GetY() - a.GetY(), ez = b.GetZ() - a.GetZ();
    const double ee = ex * ex + ey * ey + ez * ez;
    double f = 1.0;
    if (ee > 0.0) {
        // |a − cur + f·(b − a)|² = d²
        const double ae = ax * ex + ay * ey + az * ez;
        const double disc = ae * ae - ee * (ax * ax + ay * ay + az * az - d * d);
        f = (disc > 0.0 ? -ae + std::sqrt(disc) : -ae) / ee;
        f = std::min(1.0, std::max(0.0, f));
    }
    return CVector3(a.GetX() + f * ex, a.GetY() + f * ey, a.GetZ() + f * ez);
}

// p + s·dir
CVector3 advanced(const CVector3& p, double s, const CVector3& dir) {
    return CVector3(p.GetX() + s * dir.GetX(), p.GetY() + s * dir.GetY(), p.GetZ() + s * dir.GetZ());
}

}  // namespace

BezierCurve3::BezierCurve3(const CVector3 points[4]) {
    for (int i = 0; i < 4; ++i)
        controlPoints[i] = points[i];
}

void BezierCurve3::buildLengthTable() {
    for (int k = 0; k < kSampleCount; ++k)
        evaluate(k * kSampleStep, samples[k]);
}

CVector3& BezierCurve3::evaluate(double t, CVector3& out) const { return evaluate(controlPoints, t, out); }

void BezierCurve3::placePointsAtDistances(const KVO::CDoubleArray& distances, CVector3Array& out) const {
    const int n = distances.GetCount();
    CVector3 cur = controlPoints[0];
    int placed = 0;
    int k = 1;  // the sample where the search resumes

    for (; placed < n; ++placed) {
        const double d = distances[placed];
        const double dd = d * d;
        while (k < kSampleCount && !(distanceSquared(samples[k], cur) > dd))
            ++k;
        if (k >= kSampleCount)
            break;
        cur = pointOnChordAtDistance(samples[k - 1], samples[k], cur, d);
        out.Add(cur);
    }
    if (placed == n)
        return;

    // The end tangent's direction: P3 − P2, or when the handle P2 sits on
    // P3, the direction the curve still arrives from (P3 − P1, P3 − P0).
    // Zero only for a curve collapsed to one point.
    const CVector3& end = controlPoints[3];
    CVector3 tangent;
    if (!unitToward(controlPoints[2], end, tangent) && !unitToward(controlPoints[1], end, tangent))
        unitToward(controlPoints[0], end, tangent);

    CVector3 dir;
    if (!unitToward(cur, end, dir))
        dir = tangent;
    cur = advanced(cur, distances[placed], dir);
    out.Add(cur);
    for (++placed; placed < n; ++placed) {
        cur = advanced(cur, distances[placed], tangent);
        out.Add(cur);
    }
}
