// RetargetPlotter: turns a model's live retarget into function-curve keys on
// the rig over the frames [start, end) and then removes the live set-up.
//
// Built by the "PlotRetargetMotion" command from its seven arguments, plotted
// once (plot) and deleted, all within one host call.
//
// - What is keyed: the objects the model's glue drives: the rig object of
//   each GlueMocap (or, for a node with decomposition targets, those
//   targets), the up-vector object of each GluePlane and every joint of each
//   GlueSpine. Each rig object receives its curves once, however many glue
//   records name it (a spine's end joint is also a glued node).
// - Channels: the object's local "posx".."rotz" (scene units and degrees),
//   the pose relative to its neutral pose and its parent, as the live result
//   puts it at each frame. Rotations are unwrapped from frame to frame.
// - Every frame, or reduced: reduction is on unless no switch is on or the
//   interval switch is on with a step of 1. A reduced channel gets keys at
//   the first and last frame, at every step-th frame ("Key at Interval
//   Spacing"), at peaks, valleys and inflections ("Key Peak, Valley and
//   Inflection Points"), at the source curves' key times ("Preserve Source
//   Keys", from the live state's key records), and, for the positions of a
//   limb's glued nodes, at the frames where that limb's foot stands still;
//   the stretches between keys are cubic segments fitted to the samples.
// - Passes: the timeline steps over the range once (twice when reducing: the
//   second pass re-solves the limb chains of plain-object limbs from the
//   sampled spans and plane normals). In each frame the model is evaluated
//   once and every driven object's pose gathered into its table row, so the
//   scene is evaluated once per frame per pass however many channels are
//   plotted. "Current" is put back after each pass, also when one stops
//   early.
//
// Refusals: plot() writes nothing and leaves the scene as it was, after a
// warning naming the model, when the range is empty (end <= start) or too
// long, the step is below 1, the model carries no live retarget
// ("RetargetAdjustPPG" and its "NVTRetargetOp" cache) or one whose live state
// cannot be evaluated, or lacks a readable "NVTStructure", "NVTMap" or
// "NVTGlue".
//
// Where the code lives:
//   retarget_plotter.cpp  construction, checks, plot and the two frame passes
//   plot_channels.cpp     channel values, key choice and the curves written
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvo/kvo.h"

class GlueMap;
class ModelMap;
class ModelStructure;
class RetargetOpState;
struct DecompTarget;
struct FCurveKeyRecord;

// Poses of `items` rows over `frames` frames, item-major: row r at frame
// offset f is element r * frames + f. Every entry starts as the identity.
class TransformTable {
public:
    TransformTable(int32_t frames, int32_t items);

    int32_t frames = 0;
    int32_t items = 0;
    std::vector<KVO::MATH::CTransformation> transforms;

    KVO::MATH::CTransformation& at(int32_t row, int32_t offset) {
        return transforms[static_cast<size_t>(row) * static_cast<size_t>(frames) + static_cast<size_t>(offset)];
    }
    const KVO::MATH::CTransformation& at(int32_t row, int32_t offset) const {
        return transforms[static_cast<size_t>(row) * static_cast<size_t>(frames) + static_cast<size_t>(offset)];
    }
};

// The key-reduction switches of one plot.
struct PlotKeyRules {
    bool preserve = false;
    bool inflection = false;
    bool interval = false;
    int32_t step = 1;

    // False when every frame is keyed: no switch on, or the interval switch
    // with a step of 1.
    bool reducing() const { return (preserve || inflection || interval) && !(interval && step == 1); }
};

// The key times, as ascending sample positions, of one reduced channel of n
// samples (n >= 1): 0 and n - 1, every rules.step-th sample when
// rules.interval, peaks, valleys and inflections when rules.inflection, the
// samples where contact[i] is 1 (contact may be null), and, when
// rules.preserve, the source key positions (ascending, counted in samples
// from sample 0; negative ones are dropped, ones beyond n - 1 kept for the
// fitting to pass over). When rules.preserve finds no source positions
// (source null or empty) and neither other switch is on, peaks, valleys and
// inflections stand in for them. A channel whose range is below 1e-6 (it
// does not move beyond rounding noise) gets no peak, valley or inflection
// keys.
std::vector<double> choosePlotKeyTimes(const double* values, int32_t n, const PlotKeyRules& rules,
                                       const uint8_t* contact, const KVO::CDoubleArray* source);

class RetargetPlotter {
public:
    RetargetPlotter(KVO::Model model, bool preserve, bool inflection, bool interval, int32_t step, int32_t start,
                    int32_t end);
    ~RetargetPlotter();
    RetargetPlotter(const RetargetPlotter&) = delete;
    RetargetPlotter& operator=(const RetargetPlotter&) = delete;

    // Runs the whole plot; call it once. After a refusal (see above) it
    // writes nothing.
    void plot();

    // Empty when the plot can run, else the refusal's message.
    const KVO::CString& refusal() const { return m_refusal; }

private:
    // ---------------------------------------------------------------- passes
    bool prepare();
    void calcLocalTransforms(KVO::ProgressBar& progress, bool reducing);
    void resolvePlaneChains();
    // The first plane that takes the glued node of mocap record i into its
    // limb while reducing, -1 when none (see retarget_plotter.cpp).
    int32_t claimingPlane(size_t i) const;
    // Local pose of object: its global in its neutral pose times its parent's
    // global.
    KVO::MATH::CTransformation localPose(const KVO::X3DObject& object, const KVO::MATH::CTransformation& neutral) const;
    KVO::MATH::CTransformation localPose(const KVO::X3DObject& object, const KVO::MATH::CTransformation& neutral,
                                         const KVO::MATH::CTransformation& global) const;

    // The keying passes of plot, in order: the glued objects (those a plane
    // claims wait for the last pass), the up-vector objects, the spine
    // joints, and while reducing the claimed glued objects.
    void plotGluedObjects(KVO::ProgressBar& progress);
    void plotUpVectors(KVO::ProgressBar& progress);
    void plotSpineJoints(KVO::ProgressBar& progress);
    void plotClaimedObjects(KVO::ProgressBar& progress);
    // The structure name of a map node, empty for no node.
    KVO::CString nodeName(int32_t node) const;
    // True when a spine of the glue hangs from object.
    bool isSpineAnchor(const KVO::X3DObject& object) const;

    // ---------------------------------------------------------------- channels
    void plotGlueMocap(int32_t row, const KVO::CString& name, int32_t type, const KVO::X3DObject& object,
                       KVO::ProgressBar& progress, int32_t plane);
    void plotDecompTarget(int32_t row, const KVO::CString& name, const DecompTarget& target,
                          KVO::ProgressBar& progress);
    void plotGluePlane(int32_t row, const KVO::CString& name, const KVO::X3DObject& object, KVO::ProgressBar& progress);
    // name: the free node the joint is tagged to (the spine's end joint),
    // empty for the joints between.
    void plotSpineJoint(int32_t row, const KVO::CString& name, const KVO::X3DObject& object,
                        KVO::ProgressBar& progress);
    void plotChannel(const KVO::X3DObject& object, const KVO::CString& name, const std::vector<double>& values,
                     const wchar_t* channel, int32_t plane);
    void plotEveryFrame(const KVO::X3DObject& object, const std::vector<double>& values, const wchar_t* channel);
    // "posx", "posy", "posz" from the translations of a table row.
    void plotPositions(const TransformTable& table, int32_t row, const KVO::X3DObject& object, const KVO::CString& name,
                       int32_t plane);
    // Degrees of the three rotation channels of a table row, in the
    // object's rotation order, unwrapped.
    void rotationValues(const TransformTable& table, int32_t row, const KVO::X3DObject& object,
                        std::vector<double> (&out)[3]) const;
    // True the first time object is asked for; afterwards false (keyed once).
    bool takeObject(const KVO::X3DObject& object);

    int32_t start;
    int32_t end;
    bool preserve;
    bool inflection;
    bool interval;
    int32_t step;
    KVO::Model model;
    std::unique_ptr<ModelStructure> structure;
    std::unique_ptr<ModelMap> map;  // borrows structure
    std::unique_ptr<GlueMap> glue;  // borrows map
    std::unique_ptr<TransformTable> glueMocapPoses;
    std::unique_ptr<TransformTable> gluePlanePoses;
    std::unique_ptr<TransformTable> spineJointPoses;
    std::unique_ptr<TransformTable> decompTargetPoses;
    RetargetOpState* liveState = nullptr;  // not owned
    std::vector<uint8_t> contactFlags;     // planes x frames, plane-major

    int32_t m_frames = 0;
    bool m_plotted = false;
    KVO::CString m_refusal;
    std::vector<KVO::CRef> m_keyed;  // objects already keyed
    std::vector<int32_t> m_claim;    // per mocap record: claimingPlane while reducing, else -1
};
