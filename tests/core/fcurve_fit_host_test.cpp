/*
 * Fits keys to evenly spaced samples, one per frame, on a real host curve and checks the resulting
 * key times, values and tangents. Each test takes a fresh curve from newCurve, passes samples, a
 * start frame and key times counted from that start, then reads the curve back. Refused input,
 * smooth data and a sharp corner are covered.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "core/fcurve_fit.h"
#include "kvo/application.h"
#include "kvo/fcurve.h"
#include "kvo/host.h"
#include "kvo/parameter.h"
#include "kvo/scene.h"

namespace {

// A new function curve on a fresh null's local "posx".
KVO::FCurve newCurve() {
    // A new scene for each call keeps keys of an earlier test off the curve.
    KVO::Host::NewScene();
    KVO::X3DObject null = KVO::Application().GetActiveSceneRoot().AddNull(L"fit");
    return null.GetKinematics().GetLocal().GetParameter(L"posx").AddFCurve(KVO::kvStandardFCurve);
}

std::vector<double> keyTimes(const KVO::FCurve& c) {
    std::vector<double> times;
    for (int32_t i = 0; i < c.GetNumKeys(); ++i)
        times.push_back(c.GetKeyAtIndex(i).GetTime());
    return times;
}

TEST(FitFCurveKeys, SingleSampleGivesOneKeyAtStart) {
    KVO::FCurve c = newCurve();
    const double v[] = {4.25};
    // Key time 0 is relative to the start frame 12, so the key lands at 12.
    ASSERT_TRUE(fitFCurveKeys(v, 1, 12, KVO::CDoubleArray{0.0}, c));
    ASSERT_EQ(keyTimes(c), (std::vector<double>{12}));
    EXPECT_EQ(static_cast<double>(c.GetKeyAtIndex(0).GetValue()), 4.25);
}

TEST(FitFCurveKeys, RefusesNoSamplesOrNoKeyTimes) {
    KVO::FCurve c = newCurve();
    const double v[] = {1, 2, 3};
    EXPECT_FALSE(fitFCurveKeys(v, 0, 0, KVO::CDoubleArray{0.0}, c));
    EXPECT_FALSE(fitFCurveKeys(v, 3, 0, KVO::CDoubleArray(), c));
    // Both refusals leave the curve without keys.
    EXPECT_EQ(c.GetNumKeys(), 0);
}

TEST(FitFCurveKeys, SineKeyedEveryTenFrames) {
    // Samples 0 to 100 cover two periods of 50 frames. The eleven keys at offsets 0, 10, ... 100
    // land on frames 100 to 200.
    const int n = 101, start = 100;
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(2 * M_PI * i / 50);
    KVO::CDoubleArray keys;
    std::vector<double> wantTimes;
    for (int k = 0; k < n; k += 10) {
        keys.Add(k);
        wantTimes.push_back(start + k);
    }
    keys.Add(150);  // beyond the last sample: ignored

    KVO::FCurve c = newCurve();
    ASSERT_TRUE(fitFCurveKeys(v.data(), n, start, keys, c));
    // the tangent probe keys at frames 1 and 5 are gone
    ASSERT_EQ(keyTimes(c), wantTimes);
    for (int i = 0; i < c.GetNumKeys(); ++i) {
        const KVO::FCurveKey key = c.GetKeyAtIndex(i);
        SCOPED_TRACE(testing::Message() << "key " << i);
        EXPECT_DOUBLE_EQ(static_cast<double>(key.GetValue()), v[static_cast<size_t>(i * 10)]);
        // The first and last keys are skipped, as they have a neighbour on one side only.
        if (i > 0 && i + 1 < c.GetNumKeys()) {
            // smooth key: both tangents on one line
            EXPECT_LT(key.GetLeftTanX(), 0.0);
            EXPECT_GT(key.GetRightTanX(), 0.0);
            EXPECT_NEAR(key.GetLeftTanY() / key.GetLeftTanX(), key.GetRightTanY() / key.GetRightTanX(), 1e-9);
        }
    }
    // Checks the frames between the keys too, where only the tangents shape the curve.
    for (int f = start; f < start + n; ++f)
        EXPECT_NEAR(c.EvalAt(f), v[static_cast<size_t>(f - start)], 0.02) << "frame " << f;
}

// The samples fall from 10 to 0 at frame 10 and rise to 10 again, so the slopes there are -1 and
// 1. Averaging them would give a flat tangent and round the corner off.
TEST(FitFCurveKeys, CornerKeepsOneSidedTangents) {
    std::vector<double> v(21);
    for (int i = 0; i < 21; ++i)
        v[i] = std::fabs(i - 10.0);
    KVO::FCurve c = newCurve();
    ASSERT_TRUE(fitFCurveKeys(v.data(), 21, 0, KVO::CDoubleArray{0.0, 10.0, 20.0}, c));
    ASSERT_EQ(keyTimes(c), (std::vector<double>{0, 10, 20}));
    const KVO::FCurveKey corner = c.GetKeyAtIndex(1);
    EXPECT_NEAR(corner.GetLeftTanY() / corner.GetLeftTanX(), -1.0, 1e-9);
    EXPECT_NEAR(corner.GetRightTanY() / corner.GetRightTanX(), 1.0, 1e-9);
    EXPECT_NEAR(c.EvalAt(10), 0.0, 1e-9);
}

}  // namespace
