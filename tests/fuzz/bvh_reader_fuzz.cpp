// The BVH reader on arbitrary bytes: it must refuse or read, never touch
// memory outside its buffer and tables, and a file it accepts must give
// finite poses only. Both reading modes run on every input.
#include <cmath>
#include <cstdint>
#include <string>

#include "mocap/bvh_reader.h"
#include "model/mocap_skeleton.h"

namespace {

// Inputs are cut to this size: large enough for a real hierarchy and a few
// frames, small enough for thousands of runs a minute under the sanitizers.
constexpr size_t kMaxInput = 16384;

bool finite(const QuatPose& p) {
    return std::isfinite(p.t.x) && std::isfinite(p.t.y) && std::isfinite(p.t.z) && std::isfinite(p.q.x) &&
           std::isfinite(p.q.y) && std::isfinite(p.q.z) && std::isfinite(p.q.w);
}

void readOnce(const std::string& text, bool firstFrameOnly) {
    BvhReader reader;
    MocapSkeleton skeleton;
    if (!reader.openText(text) || !reader.readHierarchy() || !reader.readMotion(skeleton, firstFrameOnly))
        return;
    if (skeleton.count != reader.jointTable->count || !std::isfinite(reader.longestBone))
        __builtin_trap();
    for (const MocapJoint& joint : skeleton.joints) {
        if (joint.frameCount != (firstFrameOnly ? 1 : reader.frameCount) ||
            joint.frames.size() != static_cast<size_t>(joint.frameCount))
            __builtin_trap();
        for (const QuatPose& pose : joint.frames)
            if (!finite(pose))
                __builtin_trap();
    }
    skeleton.evaluateFrame(skeleton.joints.empty() ? 0 : skeleton.joints[0].frameCount - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size < kMaxInput ? size : kMaxInput);
    readOnce(text, false);
    readOnce(text, true);
    return 0;
}
