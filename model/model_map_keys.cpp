// The key times of the rig objects' local transform channels, kept on the
// source map of a rig-to-rig transfer so that plotting can keep the frames
// the animator keyed.
#include <algorithm>

#include "model/model_map.h"

namespace {

// Absolute key times become offsets from the range start here: collectFCurveKeys walks the mapped
// nodes in index order and hands each curve-driven channel to rangeKeyTimes.
constexpr double kNow = KVO::CTime::Now;

}  // namespace

KVO::CDoubleArray rangeKeyTimes(const KVO::FCurve& curve, double s, double e) {
    KVO::CDoubleArray times;
    const int32_t count = curve.GetNumKeys(KVO::CTime(kNow), KVO::CTime(kNow));
    double previous = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double t = curve.GetKeyAtIndex(k).GetTime();
        if (t >= s && t <= e) {
            // For range 10..20 and keys 5, 15, 25, key 15 adds 0 and 5, then key 25 adds 10.
            if ((k == 0 && t > s) || (k >= 1 && previous < s && s < t))
                times.Add(0.0);
            times.Add(t - s);
        } else if (t > e) {
            // Only the first key past the end passes: for later ones, previous is already beyond
            // e. A key exactly at e has added e - s itself.
            if (k >= 1 && previous < e)
                times.Add(e - s);
        }
        previous = t;
    }
    return times;
}

void ModelMap::collectFCurveKeys(int32_t start, int32_t end) {
    fcurveKeys.clear();
    fcurveKeyCount = 0;
    if (!structure)
        return;
    const int32_t numNodes = std::min<int32_t>(structure->numNodes, static_cast<int32_t>(nodeMap.size()));
    for (int32_t i = 0; i < numNodes; ++i) {
        const KVO::X3DObject& object = nodeMap[static_cast<size_t>(i)].object;
        if (!object.IsValid())
            continue;
        const KVO::KinematicState local = object.GetKinematics().GetLocal();
        FCurveKeyRecord record;
        bool animated = false;
        for (int32_t c = 0; c < 6; ++c) {
            const KVO::FCurve curve(local.GetParameter(kFCurveKeyChannelNames[c]).GetSource());
            if (!curve.IsValid())
                continue;
            // Set even when the range yields no times, so a record may have empty channels.
            animated = true;
            record.channel(c) = rangeKeyTimes(curve, start, end);
        }
        if (!animated)
            continue;
        // Skipped nodes leave no record, so the name, not the index, ties a record to its node.
        record.name = structure->nodes[static_cast<size_t>(i)].name;
        fcurveKeys.push_back(std::move(record));
    }
    fcurveKeyCount = static_cast<int32_t>(fcurveKeys.size());
}
