// MocapSkeleton: a motion-capture recording of joints in memory.
//
// - `joints` lists every parent before its children (the order the BVH
//   reader creates them in), so evaluateFrame computes globals in one pass.
// - Each joint keeps one pose per frame relative to its parent (translation
//   and rotation quaternion); evaluateFrame turns the poses of one frame into
//   `local` and `global` transforms (global = local, then the parent's
//   global).
// - A map block tags joints to structure nodes (`tagName`, `tagged`, `align`,
//   `roll`); a mocap model map binds nodes to tagged joints and samples the
//   skeleton frame by frame.
// The code that creates a skeleton releases it; maps only borrow its joints.
#pragma once

#include <cstdint>
#include <vector>

#include "core/quat_pose.h"
#include "kvo/kvo.h"

struct MocapJoint {
    KVO::CString name;
    KVO::CString tagName;  // the structure node the joint is tagged to; empty when untagged
    int32_t frameCount = 0;
    std::vector<QuatPose> frames;  // frameCount poses relative to the parent
    bool tagged = false;
    KVO::MATH::CTransformation local;   // at the last evaluated frame
    KVO::MATH::CTransformation global;  // at the last evaluated frame
    KVO::MATH::CVector3 align;
    KVO::MATH::CVector3 roll;
    int32_t parent = -1;

    // n identity poses (zero translation, identity rotation); frameCount := n.
    void setFrameCount(int32_t n);
};

class MocapSkeleton {
public:
    MocapSkeleton() = default;
    MocapSkeleton(const MocapSkeleton&) = delete;
    MocapSkeleton& operator=(const MocapSkeleton&) = delete;

    // Discards every joint and its frames, then makes n default joints.
    void resize(int32_t n);
    // Discards every joint.
    void clear();
    // The first joint whose name equals name with case ignored, or has its
    // length and equals it where name has no "_" (an "_" in the query stands
    // for any one character, e.g. a blank); null when none.
    MocapJoint* findJoint(const KVO::CString& name);

    // Sets local and global of every joint that has frame f; the others keep
    // their transforms. A parent index that is not an earlier joint is taken
    // as no parent. Allocates nothing.
    void evaluateFrame(int32_t f);

    int32_t count = 0;
    std::vector<MocapJoint> joints;
};
