/*
 * Stores recorded joint poses and turns one frame of them into transforms. A reader sizes the
 * skeleton with resize, then gives each joint its frames with setFrameCount; evaluateFrame later
 * composes local and global transforms in list order. Pointers from findJoint point into the joint
 * list, so resize and clear invalidate them.
 */
#include "model/mocap_skeleton.h"

void MocapJoint::setFrameCount(int32_t n) {
    frameCount = n > 0 ? n : 0;
    QuatPose identity;
    identity.setIdentity();
    frames.assign(static_cast<size_t>(frameCount), identity);
}

void MocapSkeleton::resize(int32_t n) {
    clear();
    count = n > 0 ? n : 0;
    joints.resize(static_cast<size_t>(count));
}

void MocapSkeleton::clear() {
    joints.clear();
    joints.shrink_to_fit();
    count = 0;
}

MocapJoint* MocapSkeleton::findJoint(const KVO::CString& name) {
    const size_t length = name.Length();
    for (MocapJoint& joint : joints) {
        if (joint.name.IsEqualNoCase(name))
            return &joint;
        if (joint.name.Length() != length)
            continue;
        // Works on a copy, so the joint keeps its own name. For the query "Left_Arm", a joint
        // "Left Arm" is masked to "Left_Arm" and matches.
        KVO::CString masked = joint.name;
        for (size_t k = 0; k < length; ++k)
            if (name[k] == L'_')
                masked[k] = L'_';
        if (masked.IsEqualNoCase(name))
            return &joint;
    }
    return nullptr;
}

void MocapSkeleton::evaluateFrame(int32_t f) {
    const int32_t n = static_cast<int32_t>(joints.size()) < count ? static_cast<int32_t>(joints.size()) : count;
    for (int32_t i = 0; i < n; ++i) {
        MocapJoint& joint = joints[static_cast<size_t>(i)];
        if (f < 0 || f >= joint.frameCount || f >= static_cast<int32_t>(joint.frames.size()))
            continue;
        const QuatPose& pose = joint.frames[static_cast<size_t>(f)];
        KVO::MATH::CQuaternion q(pose.q.w, pose.q.x, pose.q.y, pose.q.z);
        // A rotation needs a unit quaternion, and stored values may have drifted from length one.
        q.NormalizeInPlace();
        joint.local.SetIdentity();
        joint.local.SetRotationFromQuaternion(q);
        joint.local.SetTranslationFromValues(pose.t.x, pose.t.y, pose.t.z);
        // An earlier parent has already been handled in this pass, so its global can be used
        // directly.
        if (joint.parent >= 0 && joint.parent < i)
            joint.global.Mul(joint.local, joints[static_cast<size_t>(joint.parent)].global);
        else
            joint.global = joint.local;
    }
}
