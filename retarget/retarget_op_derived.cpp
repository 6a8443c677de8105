// RetargetOpState: data precomputed on a change rather than per frame, the
// stride paths and the clamp keys.

#include <cmath>
#include <cstdint>

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

// trunc(v) as a frame number, saturated to the 32-bit range (a key time
// far out, or a huge speed, must not overflow the conversion).
int32_t truncFrame(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// The cached frame at which an adjustment key set at scene time keyTime
// acts: scene times map to cached frames as the evaluation maps them (the
// start frame off, then the speed), so that a key acts at the scene frame it
// was set at whatever the retargeted range; + 0.1 takes key times a little
// short of a whole frame to that frame.
int32_t cachedFrameOfKey(double keyTime, int32_t startFrame, double speed) {
    return truncFrame((keyTime - static_cast<double>(startFrame)) * speed + 0.1);
}

FCurve curveOf(const Parameter& p) {
    if (!p.IsValid())
        return FCurve();
    const CRef src = p.GetSource();
    return src.IsA(kvFCurveID) ? FCurve(src) : FCurve();
}

// The stride's straight continuation past its last key: with a linear
// "Stride" curve whose keys all lie before the present time, the stride runs
// on from the last key's value, through the present value at the present
// frame, and beyond.
struct StrideExtrapolation {
    bool active = false;
    int32_t lastKeyFrame = 0;
    double lastValue = 0.0;
    double slope = 0.0;
};

// A single key of "Stride" is made linear first (its present value kept at
// time), so that the stride extrapolates from it.
StrideExtrapolation extrapolateStride(Parameter& strideParam, double time, int32_t startFrame, double speed,
                                      double strideNow) {
    StrideExtrapolation out;
    FCurve curve = curveOf(strideParam);
    const int32_t n = curve.IsValid() ? curve.GetNumKeys() : 0;
    if (n == 1 && curve.GetInterpolation() != kvLinearInterpolation) {
        curve.PutInterpolation(kvLinearInterpolation);
        strideParam.PutValue(CValue(strideNow), time);
    }
    if (n < 1 || curve.GetInterpolation() != kvLinearInterpolation)
        return out;
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<double>(curve.GetKeyAtIndex(i).GetTime()) >= time)
            return out;
    const FCurveKey last = curve.GetKeyAtIndex(n - 1);
    out.lastKeyFrame = cachedFrameOfKey(static_cast<double>(last.GetTime()), startFrame, speed);
    out.lastValue = static_cast<double>(last.GetValue());
    const int32_t nowFrame = cachedFrameOfKey(time, startFrame, speed);
    if (nowFrame > out.lastKeyFrame) {
        out.slope =
            (strideNow - out.lastValue) / (static_cast<double>(nowFrame) - static_cast<double>(out.lastKeyFrame));
        out.active = true;
    }
    return out;
}

// base plus delta, whose part along the unit travel direction d is
// multiplied by m and whose part across it is kept.
CVector3 stretchedAlong(const CVector3& base, const CVector3& delta, const CVector3& d, double m) {
    const double along = delta.Dot(d);
    CVector3 side = d;
    side.ScaleInPlace(-along);
    side.AddInPlace(delta);  // delta - d x along
    CVector3 travel = d;
    travel.ScaleInPlace(along * m);
    CVector3 out;
    out.Add(base, side);
    out.AddInPlace(travel);
    return out;
}

}  // namespace

// ------------------------------------------------------------ stride paths

void RetargetOpState::buildStrideData() {
    Application().LogMessage(L"Constructing Stride Data", kvInfoMsg);
    const int32_t F = frameCount;
    if (!structure || F < 1 || rootPath.size() != static_cast<size_t>(F))
        return;
    const ModelStructure& s = *structure;
    auto translation = [&](int32_t node, int32_t f) {
        double v[7] = {0, 0, 0, 1, 0, 0, 0};
        poseSamples.get(node, clampFrame(f), v);
        return CVector3(v[0], v[1], v[2]);
    };

    // Travel direction; the vertical part counts only when it dominates.
    CVector3 d;
    d.Sub(translation(0, F - 1), translation(0, 0));
    if (!(d.GetY() >= d.GetX() && d.GetY() >= d.GetZ()))
        d.PutY(0.0);
    d.NormalizeInPlace();

    const double sNow = readDouble(m_strideParam, 1.0);
    double k = 1.0;
    if (m_scaleParam.IsValid()) {
        // A scale reference that is not a positive number cannot divide.
        const double ref = scaleReference > 0.0 && std::isfinite(scaleReference) ? scaleReference : 1.0;
        k = readDouble(m_scaleParam, 1.0) / ref;
    }
    const StrideExtrapolation past = extrapolateStride(m_strideParam, time, startFrame, speed, sNow);

    // Entry f of every path is built from cached frame f, the frame the
    // evaluation samples the poses at whatever the speed, so that the paths
    // and the poses agree and a planted foot stays planted. "Stride" for entry
    // f is read at the scene time that plays cached frame f: the start frame
    // plus trunc(f / speed + 0.1), as the keys of "Stride" are retimed with
    // the speed about the start frame.
    const double sp = speed > 0.0 ? speed : 1.0;
    for (int32_t f = 0; f < F; ++f) {
        const double strideTime =
            static_cast<double>(startFrame) + static_cast<double>(truncFrame(static_cast<double>(f) / sp + 0.1));
        const double stride = past.active && f > past.lastKeyFrame
                                  ? past.lastValue + (static_cast<double>(f) - past.lastKeyFrame) * past.slope
                                  : (m_strideParam.IsValid() ? readStrideAt(strideTime, sNow) : 1.0);
        CVector3 root = translation(0, f);
        root.ScaleInPlace(k);
        if (f == 0) {
            rootPath[0] = translation(0, 0);
            rootPath[0].ScaleInPlace(k);
        } else {
            CVector3 delta;
            const int32_t g0 = clampFrame(f - 1), g1 = clampFrame(f);
            if (g0 != g1) {
                CVector3 a = translation(0, g0);
                a.ScaleInPlace(k);
                delta.Sub(root, a);
            }
            rootPath[f] = stretchedAlong(rootPath[f - 1], delta, d, stride);
        }
        // Span paths follow the root path; only a friction node's travel
        // takes the stride.
        for (int32_t p = 0; p < s.numPlanes && p < static_cast<int32_t>(spanPaths.size()); ++p) {
            const int32_t span = s.planes[p].span;
            CVector3 rel = translation(span, f);
            rel.ScaleInPlace(k);
            rel.SubInPlace(root);
            spanPaths[p][f] = stretchedAlong(rootPath[f], rel, d, s.nodes[span].friction ? stride : 1.0);
        }
    }
}

double RetargetOpState::readStrideAt(double sceneTime, double fallback) const {
    const CValue v = m_strideParam.GetValue(sceneTime);
    if (v.IsEmpty())
        return fallback;
    const double d = static_cast<double>(v);
    return std::isfinite(d) ? d : fallback;
}

// ------------------------------------------------------------ clamp keys

void RetargetOpState::buildClampKeys(int32_t p, double t) {
    if (!structure || !modelMap || !glueMap || p < 0 || p >= structure->numPlanes ||
        p >= static_cast<int32_t>(clampKeys.size()) || p >= static_cast<int32_t>(m_planeParams.size()))
        return;
    std::vector<ClampKey>& list = clampKeys[p];
    list.clear();
    const PlaneParams& pp = m_planeParams[p];
    if (!pp.clamp.IsValid())
        return;
    const int32_t N = structure->numNodes;
    const int32_t span = structure->planes[p].span;
    FCurve curve = curveOf(pp.clamp);
    const int32_t n = curve.IsValid() ? curve.GetNumKeys() : 1;
    auto intAt = [](const Parameter& param, double at) {
        if (!param.IsValid())
            return int32_t(0);
        const CValue v = param.GetValue(at);
        return v.IsEmpty() ? int32_t(0) : static_cast<int32_t>(v);
    };
    for (int32_t i = 0; i < n; ++i) {
        ClampKey key;
        double keyTime = 0.0;
        if (n < 2) {
            const CValue v = pp.clamp.GetValue(CTime::Now);
            if (v.IsEmpty() || !static_cast<bool>(v))
                break;
            // An unanimated clamp pins from the start of the motion: the
            // cached frame that plays at the start frame.
            key.isClamp = true;
            keyTime = static_cast<double>(startFrame);
            key.frame = cachedFrameOfKey(keyTime, startFrame, speed);
        } else {
            const FCurveKey k = curve.GetKeyAtIndex(i);
            key.isClamp = static_cast<double>(k.GetValue()) != 0.0;
            keyTime = static_cast<double>(k.GetTime());
            key.frame = cachedFrameOfKey(keyTime, startFrame, speed);
        }
        if (!key.isClamp) {
            key.blendBack = intAt(pp.blendBack, keyTime);
        } else {
            time = t;
            if (n >= 2) {
                // A key outside the cached motion takes its pose from the
                // nearest cached frame.
                frame = clampFrame(key.frame);
                fraction = 0.0;
                poseAtFrame();
            }
            key.frameReference = intAt(pp.frame, keyTime);
            const CVector3 spanPos = modelMap->nodeMap[span].global.GetTranslation();
            key.position = spanPos;
            if (key.frameReference >= 1) {
                int32_t counted = 0;
                int32_t reference = -1;
                for (const GlueMocap& g : glueMap->mocaps)
                    if (g.object.IsValid() && ++counted == key.frameReference) {
                        reference = g.node;
                        break;
                    }
                if (reference >= 0 && reference < N) {
                    key.referenceNode = reference;
                    key.position.MulByTransformation(spanPos,
                                                     invertRigidTransform(modelMap->nodeMap[reference].global));
                } else {
                    key.frameReference = 0;  // no such record: held in world space
                }
            }
        }
        list.push_back(key);
    }
}
