// The spine constraint and the glue's two spine solvers.
#include "model/spine_constraint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"

using KVO::MATH::CQuaternion;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// A joint this close to the joint below it adds no segment and is left out.
constexpr double kCoincidentJoint = 1e-5;
constexpr double kInverseTwoPi = 0.15915494309188485;
// The rounded full and half turns the twist is unwrapped with.
constexpr double kTwoPi = 6.28318530718;
constexpr double kHalfTurn = 3.1415927;

// Where `point` lies in the rigid global frame of `frame`.
CVector3 inRigidFrame(const CTransformation& frame, const CVector3& point) {
    CVector3 p = point;
    p.MulByTransformationInPlace(invertRigidTransform(frame));
    return p;
}

CVector3 turned(const CVector3& v, const CRotation& r) {
    CVector3 out = v;
    out.MulByRotationInPlace(r);
    return out;
}

Quat toQuat(const CQuaternion& q) {
    Quat out;
    out.set(q.GetX(), q.GetY(), q.GetZ(), q.GetW());
    return out;
}

}  // namespace

SpineConstraint::SpineConstraint(const KVO::X3DObject& anchor, const KVO::X3DObject& base, const KVO::X3DObject& end,
                                 const CVector3& aaxis_, const CVector3& aroll_, const CVector3& axis_,
                                 const CVector3& roll_)
    : anchorObject(anchor), baseObject(base), endObject(end), aaxis(aaxis_), aroll(aroll_), axis(axis_), roll(roll_) {
    m_restAlignment = computeAimUpRotation(axis, roll, aaxis, aroll);

    // Up from the end to the base, leaving out a joint that sits on the one
    // below it. The walk also ends on an invalid object (an end object that
    // could not be found) and at the first model above the end: a model is
    // never a joint of the chain, and a base not met below it (deleted, or
    // moved out from above the end since tagging) leaves the chain empty, so
    // nothing outside the rig's joints is ever driven.
    std::vector<KVO::X3DObject> upward;
    std::vector<CTransformation> upwardGlobals;
    KVO::X3DObject cursor = end;
    KVO::X3DObject below;
    CVector3 belowPosition;
    bool metBase = false;
    while (cursor.IsValid() && !cursor.IsA(KVO::kvModelID)) {
        const CTransformation g = globalNow(cursor);
        CVector3 gap;
        gap.Sub(g.GetTranslation(), belowPosition);
        if (!below.IsValid() || !(gap.GetLength() < kCoincidentJoint)) {
            upward.push_back(cursor);
            upwardGlobals.push_back(g);
        }
        if (cursor == base) {
            metBase = true;
            break;
        }
        below = cursor;
        belowPosition = g.GetTranslation();
        cursor = cursor.GetParent3DObject();
    }
    if (!metBase) {
        KVO::Application().LogMessage(L"Bad nodes for the spine constraint.", KVO::kvInfoMsg);
        upward.clear();
        upwardGlobals.clear();
    }

    const int32_t n = static_cast<int32_t>(upward.size());
    std::reverse(upward.begin(), upward.end());
    std::reverse(upwardGlobals.begin(), upwardGlobals.end());
    expressionDriven.assign(static_cast<size_t>(n), false);
    jointTransforms.assign(static_cast<size_t>(n), CTransformation());
    for (int32_t k = 0; k < n; ++k) {
        chain.Add(upward[static_cast<size_t>(k)].GetRef());
        if (k + 1 < n) {
            restOffsets.push_back(inRigidFrame(upwardGlobals[static_cast<size_t>(k)],
                                               upwardGlobals[static_cast<size_t>(k + 1)].GetTranslation()));
            segmentLengths.Add(restOffsets.back().GetLength());
        }
        expressionDriven[static_cast<size_t>(k)] =
            upward[static_cast<size_t>(k)].GetParameter(L"rotx").IsAnimated(KVO::kvExpressionSource);
    }

    // Each run of expression-driven joints (with the joint before it)
    // shares its segments evenly.
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (i != n - 1 && expressionDriven[static_cast<size_t>(i)])
            continue;
        double sum = 0.0;
        for (int32_t k = start; k < i; ++k)
            sum += segmentLengths[k];
        for (int32_t k = start; k < i; ++k)
            segmentLengths[k] = sum / (i - start);
        start = i;
    }
    samples.Reserve(n);
}

SpineConstraint::~SpineConstraint() = default;

CRotation SpineConstraint::referenceRotation() const {
    CRotation r = m_restAlignment;
    r.MulInPlace(anchorFrame.GetRotation());
    return r;
}

void SpineConstraint::buildCurve(const CTransformation& goal, const CVector3& ta, const CVector3& tg) {
    CTransformation f;
    f.SetRotation(anchorFrame.GetRotation());
    f.SetTranslation(baseFrame.GetTranslation());
    CVector3 points[4];
    points[0] = f.GetTranslation();
    points[1].MulByTransformation(ta, f);
    points[2].MulByTransformation(tg, goal);
    points[3] = goal.GetTranslation();
    // Rebuilt in place: the solver runs every frame and allocates nothing.
    if (curve)
        *curve = BezierCurve3(points);
    else
        curve.reset(new BezierCurve3(points));
    curve->buildLengthTable();
}

double SpineConstraint::update(const CTransformation& goal, const CVector3& ta, const CVector3& tg,
                               double previousTwist) {
    buildCurve(goal, ta, tg);
    samples.Clear();
    curve->placePointsAtDistances(segmentLengths, samples);
    return computeTwist(goal.GetRotation(), previousTwist);
}

double SpineConstraint::computeTwist(const CRotation& goalRotation, double previousTwist) const {
    const CRotation r0 = referenceRotation();
    // The rigid chain's free-node frame swung so that its axis meets the
    // goal's; what is left between the two is the twist about that axis.
    CRotation r = r0;
    r.MulInPlace(swing(turned(axis, r0), turned(axis, goalRotation)));
    const CVector3 w1 = turned(roll, r);
    const CVector3 w2 = turned(roll, goalRotation);
    const CVector3 a = turned(axis, r);
    double twist = w1.GetAngle(w2);
    CVector3 side;
    side.Cross(w1, w2);
    if (side.Dot(a) < 0)
        twist = -twist;

    // Whole turns of the previous value are kept; the new value lies within
    // half a turn of it. Truncation toward zero as a 32-bit integer, with the
    // turn count clamped so that an absurd previous value cannot overflow.
    const double f = previousTwist * kInverseTwoPi;
    const double clamped = std::max(-2147483648.0, std::min(2147483647.0, f));
    const double turns = std::isfinite(f) ? static_cast<double>(static_cast<int32_t>(clamped)) : 0.0;
    twist -= (f - turns) * kTwoPi;
    if (twist > kHalfTurn)
        twist -= kTwoPi;
    else if (twist < -kHalfTurn)
        twist += kTwoPi;
    return twist + previousTwist;
}

void SpineConstraint::solveJoints(const GlueSpine& spine) {
    const int32_t n = chain.GetCount();
    if (n == 0 || !curve || samples.GetCount() < n - 1)
        return;
    const CRotation r0 = referenceRotation();
    CVector3 previous;
    curve->evaluate(0.0, previous);
    for (int32_t k = 0; k + 1 < n; ++k) {
        const CVector3& p = samples[k];
        CVector3 d;
        d.Sub(p, previous);
        CRotation rk = r0;
        rk.MulInPlace(swing(turned(restOffsets[static_cast<size_t>(k)], r0), d));
        CRotation spin;
        spin.SetFromAxisAngle(d, k * spine.twist / n);
        rk.MulInPlace(spin);
        CTransformation& t = jointTransforms[static_cast<size_t>(k)];
        t.SetIdentity();
        t.SetRotation(rk);
        previous = p;
    }

    // The first joint of each expression-driven run takes its share of the
    // run's whole bend; the expressions turn the others.
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (i < n - 1 && expressionDriven[static_cast<size_t>(i)])
            continue;
        CTransformation& first = jointTransforms[static_cast<size_t>(start)];
        Quat q;
        Quat::slerp(q, toQuat(first.GetRotationQuaternion()),
                    toQuat(jointTransforms[static_cast<size_t>(i - 1)].GetRotationQuaternion()), 1.0 / (i - start), 0);
        first.SetRotationFromQuaternion(CQuaternion(q.w, q.x, q.y, q.z));
        start = i;
    }
}

void SpineConstraint::solveJoint(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t k) const {
    if (k < 0 || k >= static_cast<int32_t>(jointTransforms.size()))
        return;
    const CTransformation l =
        KVO::MATH::MapWorldPoseToObjectSpace(parentGlobal.GetTransform(), jointTransforms[static_cast<size_t>(k)]);
    CTransformation t = local.GetTransform();
    t.SetRotationFromQuaternion(l.GetRotationQuaternion());
    local.PutTransform(t);
}

// ------------------------------------------------------------ glue solvers

void GlueMap::solveSpine(const KVO::KinematicState& parentGlobal, const KVO::KinematicState& baseLocal, int32_t s,
                         double scaleA, double scaleG) {
    if (!map || s < 0 || s >= static_cast<int32_t>(spines.size()))
        return;
    GlueSpine& sp = spines[static_cast<size_t>(s)];
    SpineConstraint* c = sp.constraint.get();
    if (!c || sp.goalNode < 0 || sp.goalNode >= static_cast<int32_t>(map->nodeMap.size()) || c->jointCount() == 0)
        return;
    c->anchorFrame = parentGlobal.GetTransform();
    c->baseFrame.Mul(baseLocal.GetTransform(), c->anchorFrame);
    CVector3 ta, tg;
    ta.Scale(scaleA, sp.atan);
    tg.Scale(scaleG, sp.gtan);
    sp.twist = c->update(map->nodeMap[static_cast<size_t>(sp.goalNode)].global, ta, tg, sp.twist);
    c->solveJoints(sp);
}

void GlueMap::solveSpineJoint(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t s,
                              int32_t k) const {
    if (!map || s < 0 || s >= static_cast<int32_t>(spines.size()) || k < 0)
        return;
    const GlueSpine& sp = spines[static_cast<size_t>(s)];
    if (!sp.constraint || sp.jointCount == 0)
        return;
    if (k >= sp.jointCount - 1) {
        if (sp.goalNode < 0 || sp.goalNode >= static_cast<int32_t>(map->nodeMap.size()))
            return;
        const CTransformation l = KVO::MATH::MapWorldPoseToObjectSpace(
            parentGlobal.GetTransform(), map->nodeMap[static_cast<size_t>(sp.goalNode)].global);
        CTransformation t = local.GetTransform();
        t.SetRotationFromQuaternion(l.GetRotationQuaternion());
        local.PutTransform(t);
        return;
    }
    sp.constraint->solveJoint(parentGlobal, local, k);
}
