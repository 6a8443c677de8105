// SpineConstraint: the per-frame solver of one semi-free joint chain (a
// spine): the rig joints between the object of a "free" structure node (the
// chain's end) and the object of its structure parent (the anchor).
//
// Every frame a cubic Bezier curve is laid from the chain's base to the goal
// (the free node's mapped pose), the joints are placed along it one rest
// segment length after the other, each joint is turned to point at the next,
// and the twist between the anchor and the goal is spread over the chain
// (joint k takes k/n of it, joint 0 none).
//
// - Built once by the glue binding and owned by its GlueSpine. Construction
//   reads the scene (the rest data); nothing else does.
// - Joints whose local "rotx" is driven by an expression get no operator of
//   their own: each run of such joints (one ordinary joint followed by the
//   expression-driven ones) has its segments evened out to their mean, and
//   the run's first joint takes its share of the whole run's bend.
// - update and solveJoints allocate nothing after the first frame (the curve
//   is rebuilt in place, the sample array keeps its room).
// - The chain is collected from the end up to the base, never past the
//   first model above the end. A chain that cannot be collected (end object
//   invalid, base missing or not above the end) is logged as "Bad nodes for
//   the spine constraint." and is empty: an empty chain gets no operators
//   and solves to nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bezier_curve.h"
#include "kvo/kvo.h"

struct GlueSpine;

class SpineConstraint {
public:
    // Collects the chain from the end up to the base and measures its rest
    // segments, offsets and expression flags.
    SpineConstraint(const KVO::X3DObject& anchor, const KVO::X3DObject& base, const KVO::X3DObject& end,
                    const KVO::MATH::CVector3& aaxis, const KVO::MATH::CVector3& aroll, const KVO::MATH::CVector3& axis,
                    const KVO::MATH::CVector3& roll);
    ~SpineConstraint();
    SpineConstraint(const SpineConstraint&) = delete;
    SpineConstraint& operator=(const SpineConstraint&) = delete;

    // The curve from the base (anchorFrame's rotation, baseFrame's
    // translation) with handle ta in that frame to the goal G with handle tg
    // in G's frame; its samples built.
    void buildCurve(const KVO::MATH::CTransformation& goal, const KVO::MATH::CVector3& ta,
                    const KVO::MATH::CVector3& tg);
    // The curve and the joint positions of this frame; returns the new twist
    // (unwrapped against previousTwist).
    double update(const KVO::MATH::CTransformation& goal, const KVO::MATH::CVector3& ta, const KVO::MATH::CVector3& tg,
                  double previousTwist);
    // The twist in radians of the goal rotation about the chain, measured
    // from where a rigid chain would hold the free node, moved by whole
    // turns to within half a turn of previousTwist.
    double computeTwist(const KVO::MATH::CRotation& goalRotation, double previousTwist) const;
    // Fills jointTransforms from samples and spine.twist.
    void solveJoints(const GlueSpine& spine);
    // Puts joint k's local rotation (translation and scaling kept) from its
    // computed global orientation and its parent's global state.
    void solveJoint(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t k) const;

    // The rotation that carries the free node's axes onto the anchor's,
    // followed by the anchor's rotation of this frame: where the free node's
    // axes would be if the chain were rigid.
    KVO::MATH::CRotation referenceRotation() const;

    int32_t jointCount() const { return chain.GetCount(); }

    KVO::X3DObject anchorObject;
    KVO::X3DObject baseObject;
    KVO::X3DObject endObject;
    KVO::MATH::CVector3 aaxis, aroll;
    KVO::MATH::CVector3 axis, roll;
    KVO::CRefArray chain;                                     // base .. end, n joints
    std::vector<bool> expressionDriven;                       // n flags
    KVO::CDoubleArray segmentLengths;                         // n - 1: joint k to joint k + 1, evened over runs
    std::unique_ptr<BezierCurve3> curve;                      // null until the first update
    std::vector<KVO::MATH::CVector3> restOffsets;             // n - 1: joint k + 1 in joint k's rigid frame
    KVO::MATH::CTransformation anchorFrame;                   // anchor global of this frame
    KVO::MATH::CTransformation baseFrame;                     // base joint global of this frame
    std::vector<KVO::MATH::CTransformation> jointTransforms;  // n: computed global rotations
    KVO::MATH::CVector3Array samples;                         // n - 1: joints 1 .. n-1 placed on the curve

private:
    KVO::MATH::CRotation m_restAlignment;  // axis/roll onto aaxis/aroll; fixed at construction
};
