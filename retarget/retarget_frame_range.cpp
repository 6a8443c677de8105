// Frame range of a model's live retarget.

#include "retarget/retarget_frame_range.h"

#include <cmath>
#include <limits>

#include "core/scene_utilities.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;

namespace {

constexpr int32_t kNoStart = 2147483647;
constexpr int32_t kNoEnd = -2147483647;

int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The cached frame shown k scene frames after the start.
int64_t cachedFrameAt(int64_t k, double speed) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(k) * speed + 0.1));
}

}  // namespace

bool getRetargetFrameRange(const Model& model, int32_t& start, int32_t& end) {
    Property property;
    if (model.IsValid() && findPropertyByName(model, kRetargetCacheBlobName, property)) {
        const UserDataBlob blob(property.GetRef());
        if (const RetargetOpState* state = getRetargetOpState(model)) {
            start = state->startFrame;
            end = saturate(static_cast<int64_t>(start) + state->frameCount);
            return true;
        }
        // No live state is linked yet (the operator has not evaluated since
        // the scene was opened): the blob's own start frame stands in.
        RetargetCacheView view;
        if (!property.IsA(kvUserDataBlobID) || !readRetargetCache(blob, view))
            return false;
        start = view.startFrame;
        end = saturate(static_cast<int64_t>(start) + view.frameCount);
        return true;
    }
    start = kNoStart;
    end = kNoEnd;
    getAnimatedFrameRange(model, start, end);
    return start < end && start != kNoStart;
}

int32_t getRetargetEndFrame(const RetargetOpState& state) {
    double speed = static_cast<double>(state.adjustPage.GetParameterValue(adjust_names::kSpeed));
    // The page keeps "Speed" at the minimum speed or more; a missing page reads 0.
    if (!(speed >= adjust_names::kMinimumSpeed) || !std::isfinite(speed))
        speed = adjust_names::kMinimumSpeed;
    const int64_t last = static_cast<int64_t>(state.frameCount) - 1;
    // The smallest k >= 0 with trunc(k * speed + 0.1) >= last, found from a
    // close estimate instead of stepping frame by frame.
    int64_t k = 0;
    if (last > 0) {
        k = static_cast<int64_t>(std::floor((static_cast<double>(last) - 0.1) / speed));
        if (k < 0)
            k = 0;
        while (k > 0 && cachedFrameAt(k - 1, speed) >= last)
            --k;
        while (cachedFrameAt(k, speed) < last)
            ++k;
    }
    const double f = static_cast<double>(state.startFrame) + static_cast<double>(k);
    return saturate(static_cast<int64_t>(std::trunc(f + 0.1)));
}
