#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include "core/bezier_curve.h"

using KVO::CDoubleArray;
using KVO::MATH::CVector3;
using KVO::MATH::CVector3Array;

namespace {

std::unique_ptr<BezierCurve3> curve(const CVector3& p0, const CVector3& p1, const CVector3& p2, const CVector3& p3) {
    const CVector3 points[4] = {p0, p1, p2, p3};
    auto c = std::make_unique<BezierCurve3>(points);
    c->buildLengthTable();
    return c;
}

double dist(const CVector3& a, const CVector3& b) {
    return std::sqrt((a.GetX() - b.GetX()) * (a.GetX() - b.GetX()) + (a.GetY() - b.GetY()) * (a.GetY() - b.GetY()) +
                     (a.GetZ() - b.GetZ()) * (a.GetZ() - b.GetZ()));
}

void expectNear(const CVector3& a, const CVector3& b, double eps = 1e-9) {
    EXPECT_NEAR(a.GetX(), b.GetX(), eps);
    EXPECT_NEAR(a.GetY(), b.GetY(), eps);
    EXPECT_NEAR(a.GetZ(), b.GetZ(), eps);
}

// Distance from p to the chord polyline through the samples, and the index
// of the chord's end sample.
double distanceToSamples(const BezierCurve3& c, const CVector3& p, int& chord) {
    double best = 1e300;
    for (int k = 1; k < BezierCurve3::kSampleCount; ++k) {
        const CVector3 &a = c.samples[k - 1], &b = c.samples[k];
        const double ex = b.GetX() - a.GetX(), ey = b.GetY() - a.GetY(), ez = b.GetZ() - a.GetZ();
        const double ee = ex * ex + ey * ey + ez * ez;
        double f = ((p.GetX() - a.GetX()) * ex + (p.GetY() - a.GetY()) * ey + (p.GetZ() - a.GetZ()) * ez) / ee;
        f = std::fmin(1, std::fmax(0, f));
        const double d = dist(p, CVector3(a.GetX() + f * ex, a.GetY() + f * ey, a.GetZ() + f * ez));
        if (d < best - 1e-12) {
            best = d;
            chord = k;
        }
    }
    return best;
}

// A line from (0,0,0) to (3,0,0) with evenly spread handles: x = 3t.
std::unique_ptr<BezierCurve3> straight() {
    return curve(CVector3(0, 0, 0), CVector3(1, 0, 0), CVector3(2, 0, 0), CVector3(3, 0, 0));
}

// A bend in the XY plane that arrives at P3 along +X.
std::unique_ptr<BezierCurve3> bent() {
    return curve(CVector3(0, 0, 0), CVector3(0, 1.5, 0), CVector3(1, 2, 0), CVector3(2, 2, 0));
}

}  // namespace

TEST(BezierCurve, EvaluatesBernsteinFormAndSamples) {
    const CVector3 p0(0, 0, 0), p1(1, 4, -2), p2(3, -1, 5), p3(6, 2, 1);
    const CVector3 points[4] = {p0, p1, p2, p3};
    BezierCurve3 c(points);
    EXPECT_EQ(c.samples[10], CVector3(0, 0, 0));  // nothing sampled yet
    CVector3 out;
    expectNear(c.evaluate(0, out), p0, 0);
    expectNear(c.evaluate(1, out), p3, 0);
    const CVector3 mid = c.evaluate(0.5, out);
    EXPECT_EQ(&c.evaluate(0.5, out), &out);
    expectNear(mid, CVector3((0 + 3 + 9 + 6) / 8.0, (0 + 12 - 3 + 2) / 8.0, (0 - 6 + 15 + 1) / 8.0), 1e-12);

    c.buildLengthTable();
    for (int k : {0, 1, 25, 49})
        expectNear(c.samples[k], c.evaluate(k * 0.02, out), 0);
}

TEST(BezierCurve, PlacesPointsAtChordDistancesAlongTheSamples) {
    struct Case {
        const char* name;
        std::unique_ptr<BezierCurve3> (*make)();
        CDoubleArray distances;
    };
    const Case cases[] = {
        {"straight", straight, {1.0, 0.5, 0.75}},
        {"bent, long steps", bent, {0.9, 1.1, 0.6}},
        // Steps shorter than the spacing of the samples, several inside one chord.
        {"bent, short steps", bent, {0.01, 0.005, 0.02, 0.3, 0.001, 0.001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bc = c.make();
        CVector3Array out;
        bc->placePointsAtDistances(c.distances, out);
        ASSERT_EQ(out.GetCount(), c.distances.GetCount());
        CVector3 prev = bc->controlPoints[0];
        int prevChord = 1;
        for (int j = 0; j < out.GetCount(); ++j) {
            EXPECT_NEAR(dist(out[j], prev), c.distances[j], 1e-9) << j;
            int chord = 0;
            EXPECT_LT(distanceToSamples(*bc, out[j], chord), 1e-9) << j;
            EXPECT_GE(chord, prevChord) << j;  // always forward
            prev = out[j];
            prevChord = chord;
        }
    }
}

TEST(BezierCurve, PointsOnAStraightCurve) {
    const auto c = straight();
    CVector3Array out;
    out.Add(CVector3(9, 9, 9));  // kept: results are appended
    c->placePointsAtDistances({0.01, 1.0, 0.001}, out);
    ASSERT_EQ(out.GetCount(), 4);
    expectNear(out[0], CVector3(9, 9, 9), 0);
    expectNear(out[1], CVector3(0.01, 0, 0));  // a short first step still moves off P0
    expectNear(out[2], CVector3(1.01, 0, 0));
    expectNear(out[3], CVector3(1.011, 0, 0));  // a tiny step after a long one stays tiny

    CVector3Array none;
    c->placePointsAtDistances(CDoubleArray(), none);
    EXPECT_EQ(none.GetCount(), 0);
}

TEST(BezierCurve, ContinuesStraightBeyondTheEnd) {
    // Straight: 2 lands on the samples; 2 more has no sample that far, so it
    // heads for P3 and past it; the last follows the end tangent.
    {
        const auto c = straight();
        CVector3Array out;
        c->placePointsAtDistances({2.0, 2.0, 0.5}, out);
        ASSERT_EQ(out.GetCount(), 3);
        expectNear(out[0], CVector3(2, 0, 0));
        expectNear(out[1], CVector3(4, 0, 0));
        expectNear(out[2], CVector3(4.5, 0, 0));
    }
    // Bent: the first point past the samples lies on the line from the last
    // placed point through P3, the later ones along P3 − P2 (+X).
    {
        const auto c = bent();
        CVector3Array out;
        c->placePointsAtDistances({0.5, 10.0, 1.0, 2.0}, out);
        ASSERT_EQ(out.GetCount(), 4);
        const CVector3 p3 = c->controlPoints[3];
        EXPECT_NEAR(dist(out[1], out[0]), 10.0, 1e-9);
        EXPECT_NEAR(dist(out[1], p3) + dist(p3, out[0]), 10.0, 1e-9);  // through P3
        expectNear(out[2], CVector3(out[1].GetX() + 1, out[1].GetY(), out[1].GetZ()));
        expectNear(out[3], CVector3(out[1].GetX() + 3, out[1].GetY(), out[1].GetZ()));
    }
}

TEST(BezierCurve, ZeroLengthDirectionsGiveNoNaN) {
    struct Case {
        const char* name;
        CVector3 p[4];
        CVector3 firstBeyond, tangent;  // expected first point past the end, later direction
    };
    const double h = 1 / std::sqrt(2.0);
    const Case cases[] = {
        // Goal handle on the goal: the curve arrives along P3 − P1.
        {"P2 on P3",
         {CVector3(0, 0, 0), CVector3(0, 1, 0), CVector3(1, 1, 0), CVector3(1, 1, 0)},
         CVector3(),
         CVector3(1, 0, 0)},
        // A closed curve: nothing placed, the current point is P3 itself, so
        // the end tangent leads off it.
        {"closed loop",
         {CVector3(0, 0, 0), CVector3(1, 0, 0), CVector3(1, 1, 0), CVector3(0, 0, 0)},
         CVector3(-50 * h, -50 * h, 0),
         CVector3(-h, -h, 0)},
        // Both handles on P3: the curve arrives along P3 − P0.
        {"both handles on P3",
         {CVector3(0, 0, 0), CVector3(0, 0, 2), CVector3(0, 0, 2), CVector3(0, 0, 2)},
         CVector3(),
         CVector3(0, 0, 1)},
        {"collapsed to a point",
         {CVector3(1, 2, 3), CVector3(1, 2, 3), CVector3(1, 2, 3), CVector3(1, 2, 3)},
         CVector3(1, 2, 3),
         CVector3(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bc = curve(c.p[0], c.p[1], c.p[2], c.p[3]);
        CVector3Array out;
        bc->placePointsAtDistances({50.0, 1.0}, out);
        ASSERT_EQ(out.GetCount(), 2);
        for (const CVector3& p : out)
            EXPECT_TRUE(std::isfinite(p.GetX()) && std::isfinite(p.GetY()) && std::isfinite(p.GetZ()));
        if (c.firstBeyond != CVector3())
            expectNear(out[0], c.firstBeyond);
        expectNear(out[1], CVector3(out[0].GetX() + c.tangent.GetX(), out[0].GetY() + c.tangent.GetY(),
                                    out[0].GetZ() + c.tangent.GetZ()));
    }
}
