// RetargetPlotter's channel plotting: the values of an object's local
// channels from its stored poses, the choice of key times and the function
// curves written.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fcurve_fit.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "plot/retarget_plotter.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Radians to the degrees of the rotation channels (the plotting's rounded
// factor).
constexpr double kPlotRadToDeg = 57.29577951308;
// Share of a channel's range within which a change is no peak or inflection.
constexpr double kInflectionShare = 0.03;
// A channel whose whole range is below this (scene units or degrees) does
// not move: its wiggles are rounding noise, which would otherwise pass for
// peaks and abrupt changes at nearly every frame, since the tolerance above
// shrinks with the range.
constexpr double kFlatRange = 1e-6;

const wchar_t* const kRotationChannels[3] = {L"rotx", L"roty", L"rotz"};
const wchar_t* const kPositionChannels[3] = {L"posx", L"posy", L"posz"};

int32_t channelIndex(const wchar_t* channel) {
    for (int32_t c = 0; c < 6; ++c)
        if (CString(kFCurveKeyChannelNames[c]) == channel)
            return c;
    return -1;
}

void unwrapSeries(std::vector<double>& angles) {
    for (size_t i = 1; i < angles.size(); ++i)
        angles[i] = unwrapAngle(angles[i], angles[i - 1]);
}

// The channel's function curve, new, replacing any earlier one.
FCurve newChannelCurve(const X3DObject& object, const wchar_t* channel) {
    Parameter parameter = object.GetKinematics().GetLocal().GetParameter(channel);
    return parameter.IsValid() ? parameter.AddFCurve(kvStandardFCurve) : FCurve();
}

}  // namespace

std::vector<double> choosePlotKeyTimes(const double* values, int32_t n, const PlotKeyRules& rules,
                                       const uint8_t* contact, const CDoubleArray* source) {
    std::vector<double> times;
    if (n < 1 || values == nullptr)
        return times;
    std::vector<uint8_t> flags(static_cast<size_t>(n), 0);
    double lo = std::numeric_limits<double>::max();
    double hi = -lo;
    for (int32_t i = 0; i < n; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    const double tolerance = (hi - lo) * kInflectionShare;
    const bool flat = hi - lo < kFlatRange;
    if (rules.inflection && !flat)
        markInflectionKeys(values, flags.data(), n, tolerance);
    if (rules.interval && rules.step > 0)
        for (int32_t i = 0; i < n; i += rules.step)
            flags[static_cast<size_t>(i)] = 1;
    if (contact)
        for (int32_t i = 0; i < n; ++i)
            if (contact[i])
                flags[static_cast<size_t>(i)] = 1;
    const bool hasSource = rules.preserve && source && source->GetCount() > 0;
    if (rules.preserve && !hasSource && !rules.interval && !rules.inflection && !flat)
        markInflectionKeys(values, flags.data(), n, tolerance);
    flags[0] = 1;
    flags[static_cast<size_t>(n - 1)] = 1;
    for (int32_t i = 0; i < n; ++i)
        if (flags[static_cast<size_t>(i)])
            times.push_back(i);
    if (hasSource) {
        std::vector<double> merged;
        merged.reserve(times.size() + static_cast<size_t>(source->GetCount()));
        std::vector<double> extra;
        for (int32_t i = 0; i < source->GetCount(); ++i)
            if ((*source)[i] >= 0.0)
                extra.push_back((*source)[i]);
        std::sort(extra.begin(), extra.end());
        std::merge(times.begin(), times.end(), extra.begin(), extra.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        times.swap(merged);
    }
    return times;
}

bool RetargetPlotter::takeObject(const X3DObject& object) {
    if (!object.IsValid())
        return false;
    for (const CRef& keyed : m_keyed)
        if (keyed == object.GetRef())
            return false;
    m_keyed.push_back(object.GetRef());
    return true;
}

void RetargetPlotter::rotationValues(const TransformTable& table, int32_t row, const X3DObject& object,
                                     std::vector<double> (&out)[3]) const {
    const int32_t order = object.GetKinematics().GetLocal().GetParameterValue(L"rotorder");
    for (std::vector<double>& channel : out)
        channel.resize(static_cast<size_t>(m_frames));
    MATH::CRotation rotation;
    rotation.PutRotationOrder(order);
    for (int32_t f = 0; f < m_frames; ++f) {
        rotation.SetFromQuaternion(table.at(row, f).GetRotationQuaternion());
        rotation.GetXYZAngles(out[0][static_cast<size_t>(f)], out[1][static_cast<size_t>(f)],
                              out[2][static_cast<size_t>(f)]);
    }
    for (std::vector<double>& channel : out) {
        unwrapSeries(channel);
        for (double& v : channel)
            v *= kPlotRadToDeg;
    }
}

void RetargetPlotter::plotPositions(const TransformTable& table, int32_t row, const X3DObject& object,
                                    const CString& name, int32_t plane) {
    std::vector<double> values(static_cast<size_t>(m_frames));
    for (int c = 0; c < 3; ++c) {
        for (int32_t f = 0; f < m_frames; ++f) {
            const CVector3 t = table.at(row, f).GetTranslation();
            values[static_cast<size_t>(f)] = c == 0 ? t.GetX() : c == 1 ? t.GetY() : t.GetZ();
        }
        plotChannel(object, name, values, kPositionChannels[c], plane);
    }
}

void RetargetPlotter::plotGlueMocap(int32_t row, const CString& name, int32_t type, const X3DObject& object,
                                    ProgressBar& progress, int32_t plane) {
    progress.Increment(m_frames);
    if (!takeObject(object))
        return;
    if (type == kGluePositionOrientation || type == kGlueOrientationOnly) {
        std::vector<double> angles[3];
        rotationValues(*glueMocapPoses, row, object, angles);
        for (int c = 0; c < 3; ++c)
            plotChannel(object, name, angles[c], kRotationChannels[c], -1);
    }
    if (type == kGluePositionOrientation || type == kGluePositionOnly)
        plotPositions(*glueMocapPoses, row, object, name, plane);
}

// A decomposition target is keyed on all six channels, from the local pose
// its driver put: the driver sets the target's whole local transform (the
// parts its mask does not take at zero, a swing with whatever heading it
// implies), so keying only the masked channels would leave the others at
// the rig's static values and the keyed rig off the live result.
void RetargetPlotter::plotDecompTarget(int32_t row, const CString& name, const DecompTarget& target,
                                       ProgressBar& progress) {
    progress.Increment(m_frames);
    if (!takeObject(target.object))
        return;
    std::vector<double> angles[3];
    rotationValues(*decompTargetPoses, row, target.object, angles);
    for (int c = 0; c < 3; ++c)
        plotChannel(target.object, name, angles[c], kRotationChannels[c], -1);
    plotPositions(*decompTargetPoses, row, target.object, name, -1);
}

void RetargetPlotter::plotGluePlane(int32_t row, const CString& name, const X3DObject& object, ProgressBar& progress) {
    progress.Increment(m_frames);
    if (!takeObject(object))
        return;
    plotPositions(*gluePlanePoses, row, object, name, -1);
}

void RetargetPlotter::plotSpineJoint(int32_t row, const CString& name, const X3DObject& object, ProgressBar& progress) {
    progress.Increment(m_frames);
    if (!takeObject(object))
        return;
    std::vector<double> angles[3];
    rotationValues(*spineJointPoses, row, object, angles);
    for (int c = 0; c < 3; ++c)
        plotChannel(object, name, angles[c], kRotationChannels[c], -1);
}

void RetargetPlotter::plotChannel(const X3DObject& object, const CString& name, const std::vector<double>& values,
                                  const wchar_t* channel, int32_t plane) {
    const PlotKeyRules rules{preserve, inflection, interval, step};
    if (!rules.reducing()) {
        plotEveryFrame(object, values, channel);
        return;
    }
    const int32_t n = m_frames;
    const uint8_t* contact = nullptr;
    if (plane >= 0 && static_cast<size_t>(plane + 1) * static_cast<size_t>(n) <= contactFlags.size())
        contact = &contactFlags[static_cast<size_t>(plane) * static_cast<size_t>(n)];

    // The source curve's key times, as sample positions of this plot.
    CDoubleArray source;
    const int32_t c = channelIndex(channel);
    if (preserve && liveState && c >= 0) {
        for (const FCurveKeyRecord& record : liveState->keyRecords) {
            if (record.name != name || record.channel(c).GetCount() == 0)
                continue;
            const CDoubleArray& times = record.channel(c);
            for (int32_t i = 0; i < times.GetCount(); ++i)
                source.Add(liveState->startFrame + times[i] - start);
            break;
        }
    }
    const std::vector<double> times = choosePlotKeyTimes(values.data(), n, rules, contact, &source);
    FCurve curve = newChannelCurve(object, channel);
    if (!curve.IsValid())
        return;
    CDoubleArray keyTimes;
    for (double t : times)
        keyTimes.Add(t);
    fitFCurveKeys(values.data(), n, start, keyTimes, curve);
}

void RetargetPlotter::plotEveryFrame(const X3DObject& object, const std::vector<double>& values,
                                     const wchar_t* channel) {
    FCurve curve = newChannelCurve(object, channel);
    if (!curve.IsValid())
        return;
    CValueArray times;
    CValueArray keys;
    for (int32_t f = 0; f < m_frames; ++f) {
        times.Add(CValue(static_cast<double>(start) + f));
        keys.Add(CValue(values[static_cast<size_t>(f)]));
    }
    curve.PutInterpolation(kvLinearInterpolation);
    curve.SetKeys(times, keys, false);
}
