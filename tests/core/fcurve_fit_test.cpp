/*
 * Checks how a channel sampled once per frame becomes cubic Bezier segments between given keys.
 * Small hand-made channels (lines, kinks, a V, sines) go through the sampling and marking helpers
 * and then through planFCurveSegments, whose segments are examined as four points, an index range
 * and two smoothness flags. Keys count from the first sample while point x values also carry the
 * start frame, so one has to be converted before a curve is compared with its samples.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "core/fcurve_fit.h"

namespace {

// The two x values must differ, or the division gives an infinity or NaN.
double slope(const CurvePoint& from, const CurvePoint& to) { return (to.y - from.y) / (to.x - from.x); }

// Weights the four points with the Bernstein polynomials; at t = 0.5 they are 1/8, 3/8, 3/8 and
// 1/8. t is the curve parameter, not time: x is a cubic in t as well, so the expected value has to
// be looked up at the returned x.
CurvePoint bezier(const FCurveSegment& s, double t) {
    const double u = 1 - t;
    const double c[4] = {u * u * u, 3 * t * u * u, 3 * t * t * u, t * t * t};
    CurvePoint p{0, 0};
    for (int i = 0; i < 4; ++i) {
        p.x += c[i] * s.points[i].x;
        p.y += c[i] * s.points[i].y;
    }
    return p;
}

std::vector<double> sine(int n, double period) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(2 * M_PI * i / period);
    return v;
}

TEST(SampleLinear, InterpolatesAndContinuesTheEndSteps) {
    const double v[] = {0, 10, 30};
    // Outside the samples the nearest step is extended: x = 2.5 gives 30 + 0.5 * 20 = 40, and x =
    // -0.5 gives 0 - 0.5 * 10 = -5.
    const struct { double x, want; } cases[] = {{0, 0}, {0.5, 5}, {1, 10}, {1.5, 20}, {2, 30}, {2.5, 40}, {-0.5, -5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(sampleLinear(v, 3, c.x), c.want) << "x = " << c.x;
    const double one[] = {7};
    EXPECT_EQ(sampleLinear(one, 1, 0.0), 7);
}

TEST(DeviatesFromLine, ComparesEachStepWithTheMeanStep) {
    const double line[] = {0, 1, 2, 3};
    // The mean step is 3 / 3 = 1 and the steps are 0, 0 and 3, so the largest difference is 2:
    // over a tolerance of 0.5, under one of 2.5.
    const double kink[] = {0, 0, 0, 3};
    EXPECT_FALSE(deviatesFromLine(line, 0, 3, 0.01));
    EXPECT_TRUE(deviatesFromLine(kink, 0, 3, 0.5));
    EXPECT_FALSE(deviatesFromLine(kink, 0, 3, 2.5));
}

struct MarkCase {
    const char* name;
    std::vector<double> values;
    double tolerance;
    std::vector<int> marked;
};

TEST(MarkInflectionKeys, TableOfChannels) {
    // The two inflection rows share their samples and differ only in tolerance. Their mean step is
    // 16 / 7, about 2.29, and the step of 4 lies about 1.71 from it: more than 0.5, less than 2.
    const MarkCase cases[] = {
        {"constant", {2, 2, 2, 2, 2, 2}, 0.0, {}},
        {"two samples", {0, 5}, 0.0, {}},
        {"peak and valley", {0, 1, 2, 3, 2, 1, 0, 1, 2}, 0.5, {3, 6}},
        {"peak within tolerance", {0, 0.1, 0.2, 0.3, 0.2, 0.1, 0.2}, 1.0, {}},
        // the step out of sample 1 is 9 times the step into it: marked though
        // the value is within the tolerance
        {"abrupt step", {0, 0.01, 0.1, 0.19, 0.28}, 1.0, {1}},
        {"peak on the last sample is not marked", {0, 1, 2, 3}, 0.1, {}},
        // steps 1 2 3 4 3 2 1: the curvature turns at sample 4
        {"inflection", {0, 1, 3, 6, 10, 13, 15, 16}, 0.5, {4}},
        {"inflection close to a line", {0, 1, 3, 6, 10, 13, 15, 16}, 2.0, {}},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.values.size());
        std::vector<uint8_t> flags(n, 0);
        // True is expected even where nothing gets marked, so the result does not tell whether a
        // key was found.
        EXPECT_TRUE(markInflectionKeys(c.values.data(), flags.data(), n, c.tolerance));
        std::vector<int> marked;
        for (int i = 0; i < n; ++i)
            if (flags[i])
                marked.push_back(i);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST(MarkInflectionKeys, NeverClearsAFlag) {
    const std::vector<double> v(6, 1.0);
    std::vector<uint8_t> flags = {1, 0, 1, 0, 0, 1};
    markInflectionKeys(v.data(), flags.data(), 6, 0.1);
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
}

TEST(PlanFCurveSegments, StraightLineKeepsTheFirstCandidateHandles) {
    std::vector<double> v(31);
    for (int i = 0; i < 31; ++i)
        v[i] = 2.0 * i + 1;
    const double keys[] = {0, 30};
    // The start frame of 100 moves x only: the key at 30 lands on x = 130 with y = v[30] = 61. A
    // handle of 3 frames on a slope of 2 rises by 6.
    const auto segs = planFCurveSegments(v.data(), 31, 100, keys, 2);
    ASSERT_EQ(segs.size(), 1u);
    const FCurveSegment& s = segs[0];
    EXPECT_DOUBLE_EQ(s.points[0].x, 100);
    EXPECT_DOUBLE_EQ(s.points[0].y, 1);
    EXPECT_DOUBLE_EQ(s.points[3].x, 130);
    EXPECT_DOUBLE_EQ(s.points[3].y, 61);
    // every pair fits exactly; the first one (3/30 of the segment each) wins
    EXPECT_NEAR(s.points[1].x - s.points[0].x, 3.0, 1e-12);
    EXPECT_NEAR(s.points[1].y - s.points[0].y, 6.0, 1e-12);
    EXPECT_NEAR(s.points[3].x - s.points[2].x, 3.0, 1e-12);
    EXPECT_NEAR(s.points[3].y - s.points[2].y, 6.0, 1e-12);
    EXPECT_TRUE(s.smoothStart && s.smoothEnd);
}

TEST(PlanFCurveSegments, ShortSegmentsKeepOneThirdHandlesAlongTheEndSlopes) {
    const double v[] = {0, 1, 4, 9};
    // The steps are 1, 3 and 5. The inner key takes the mean of its two sides, (1 + 3) / 2 = 2,
    // while each outer key has a single step to follow.
    const double keys[] = {0, 1, 3};
    const auto segs = planFCurveSegments(v, 4, 0, keys, 3);
    ASSERT_EQ(segs.size(), 2u);
    const FCurveSegment& s = segs[0];  // length 1: no search
    EXPECT_DOUBLE_EQ(s.points[1].x - s.points[0].x, 0.333);
    EXPECT_DOUBLE_EQ(slope(s.points[0], s.points[1]), 1.0);              // first step
    EXPECT_DOUBLE_EQ(slope(s.points[2], s.points[3]), 2.0);              // mean of 1 and 3
    EXPECT_DOUBLE_EQ(slope(segs[1].points[2], segs[1].points[3]), 5.0);  // last step
}

TEST(PlanFCurveSegments, KeyTimesBeyondTheLastSampleEndTheFit) {
    const auto v = sine(10, 20);
    // Samples run from 0 to 9, so the keys at 12 and 15 have no value to sit on and are dropped,
    // leaving 0 to 5 and 5 to 9.
    const double keys[] = {0, 5, 9, 12, 15};
    const auto segs = planFCurveSegments(v.data(), 10, 0, keys, 5);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].a, 5);
    EXPECT_EQ(segs[1].b, 9);
    EXPECT_TRUE(planFCurveSegments(v.data(), 1, 0, keys, 5).empty());
    EXPECT_TRUE(planFCurveSegments(v.data(), 10, 0, keys, 0).empty());
}

TEST(PlanFCurveSegments, RepeatedKeyTimeMakesNoEmptySegment) {
    const auto v = sine(20, 20);
    // The pair 6, 6 spans zero frames, where a slope would divide by zero; it is skipped and the
    // next segment starts at 6.
    const double keys[] = {0, 6, 6, 12};
    const auto segs = planFCurveSegments(v.data(), 20, 0, keys, 4);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].a, 6);
    EXPECT_EQ(segs[1].b, 12);
}

TEST(PlanFCurveSegments, SharpTurnIsACornerWithOneSidedSlopes) {
    std::vector<double> v(21);
    for (int i = 0; i < 21; ++i)
        v[i] = std::fabs(i - 10.0);  // a V: slope -1 then +1
    const double keys[] = {0, 10, 20};
    const auto segs = planFCurveSegments(v.data(), 21, 0, keys, 3);
    ASSERT_EQ(segs.size(), 2u);
    // The mean of -1 and +1 would be a flat tangent that rounds off the V, so both segments flag
    // the shared key as a corner and each follows its own side.
    EXPECT_FALSE(segs[0].smoothEnd);
    EXPECT_FALSE(segs[1].smoothStart);
    EXPECT_NEAR(slope(segs[0].points[2], segs[0].points[3]), -1.0, 1e-12);
    EXPECT_NEAR(slope(segs[1].points[0], segs[1].points[1]), 1.0, 1e-12);
}

TEST(PlanFCurveSegments, ConstantChannelGetsFlatHandles) {
    const std::vector<double> v(12, 3.5);
    const double keys[] = {0, 5, 11};
    for (const FCurveSegment& s : planFCurveSegments(v.data(), 12, 0, keys, 3))
        for (const CurvePoint& p : s.points)
            EXPECT_EQ(p.y, 3.5);
}

TEST(PlanFCurveSegments, SineKeyedEveryTenFramesIsSmoothAndClose) {
    const int n = 101;
    const auto v = sine(n, 50);
    std::vector<double> keys;
    for (int k = 0; k < n; k += 10)
        keys.push_back(k);
    const int start = 20;
    const auto segs = planFCurveSegments(v.data(), n, start, keys.data(), static_cast<int>(keys.size()));
    ASSERT_EQ(segs.size(), keys.size() - 1);

    for (size_t i = 0; i < segs.size(); ++i) {
        const FCurveSegment& s = segs[i];
        SCOPED_TRACE(testing::Message() << "segment " << i);
        // keys on the samples
        EXPECT_DOUBLE_EQ(s.points[0].x, start + keys[i]);
        EXPECT_DOUBLE_EQ(s.points[0].y, v[static_cast<size_t>(keys[i])]);
        EXPECT_DOUBLE_EQ(s.points[3].y, v[static_cast<size_t>(keys[i + 1])]);
        EXPECT_TRUE(s.smoothStart && s.smoothEnd);
        // handles stay inside the segment, in time order
        EXPECT_LT(s.points[0].x, s.points[1].x);
        EXPECT_LT(s.points[1].x, s.points[3].x);
        EXPECT_LT(s.points[2].x, s.points[3].x);
        // continuous tangent at the shared smooth key
        if (i + 1 < segs.size()) {
            EXPECT_NEAR(slope(s.points[2], s.points[3]), slope(segs[i + 1].points[0], segs[i + 1].points[1]), 1e-12);
        }
        // the curve follows the samples
        for (double t = 0.05; t < 1; t += 0.05) {
            const CurvePoint p = bezier(s, t);
            // p.x includes the start frame, which is taken off before sampling. The tolerance also
            // has to cover the straight lines between samples, which miss this sine by up to (2 *
            // pi / 50)^2 / 8, about 0.002.
            EXPECT_NEAR(p.y, sampleLinear(v.data(), n, p.x - start), 0.01) << "t = " << t;
        }
    }
}

}  // namespace
