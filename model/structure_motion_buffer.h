// StructureMotionBuffer: the target poses of a whole motion transfer, one
// per frame, cleaned before they are cached on the rig.
//
// - Built for F frames and the target map's node and plane counts; every
//   array is sized once, by the constructor. A new buffer holds identity
//   transforms and zero vectors.
// - storeFrame(f) copies the target map's current pose (every node's global
//   and local, every plane's normal) and, for each plane whose span node is
//   matched, the global position of the matched source node.
// - postProcess cleans the buffer for the target's kind of structure: at
//   most two friction nodes (a biped's feet): the foot heights follow the
//   source scaled to the target's legs, and feet that stand still in the
//   source are pinned in the target; more friction nodes: each foot path is
//   rescaled piecewise and the whole motion is put on the ground. Frames
//   without a usable plane normal then get one from their neighbours.
// - The buffer borrows both maps and never deletes them. Whoever runs the
//   transfer deletes the buffer once the operator set-up has copied it.
// - Lengths: leg lengths or a source foot chain of 0.0001 or less are not
//   divided by; the ratios that would need them are taken as 1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvo/kvo.h"

class GlueMap;
class ModelMap;

class StructureMotionBuffer {
public:
    // A negative frame count gives an empty buffer.
    StructureMotionBuffer(int32_t frames, ModelMap* target, ModelMap* source);
    ~StructureMotionBuffer();
    StructureMotionBuffer(const StructureMotionBuffer&) = delete;
    StructureMotionBuffer& operator=(const StructureMotionBuffer&) = delete;

    int32_t nodeCount() const { return static_cast<int32_t>(globals.size()); }
    int32_t planeCount() const { return static_cast<int32_t>(planeNormals.size()); }

    // Frames outside 0 .. frameCount - 1 are ignored.
    void storeFrame(int32_t frame);
    void postProcess();

    // The clean-up steps postProcess runs.
    bool fixFrictionHeights();
    void fixFrictionSliding();
    void fixFrictionSegments();
    bool fixFrictionRoots();
    void fillPlaneGaps();

    // One segment of fixFrictionSegments on one axis.
    struct AxisSegment {
        int32_t segmentStart = 0;
        int32_t previousKey = 0;
        double sourceStart = 0.0;
        double targetStart = 0.0;
        double scale = 1.0;
    };
    void segmentAxisScale(int32_t plane, int32_t axis, int32_t key, AxisSegment& state);

    // The parent of the first node of type "free" met walking up from n
    // (n itself included); 0 when the walk reaches node 0 or a node without
    // parent first.
    int32_t findFreeAncestor(int32_t n) const;

    int32_t frameCount = 0;
    // [node][frame]: the target node's global and local.
    std::vector<std::vector<KVO::MATH::CTransformation>> globals;
    std::vector<std::vector<KVO::MATH::CTransformation>> locals;
    // [plane][frame]: the target plane's normal.
    std::vector<std::vector<KVO::MATH::CVector3>> planeNormals;
    // [plane][frame]: the global position of the source node matched to the
    // plane's span; frame-to-frame steps after fixFrictionSliding.
    std::vector<std::vector<KVO::MATH::CVector3>> sourceSpans;
    ModelMap* targetMap = nullptr;  // borrowed
    ModelMap* sourceMap = nullptr;  // borrowed
    // [plane]: the largest vertical extent between anchor and span over the
    // motion (fixFrictionSegments); 0 until written.
    std::vector<double> planeDrops;

private:
    KVO::MATH::CVector3 position(int32_t node, int32_t frame) const;
    void setPosition(int32_t node, int32_t frame, const KVO::MATH::CVector3& p);
    // The span node of plane p and its match in the source, when both are
    // inside the maps; false otherwise.
    bool matchedSpan(int32_t p, int32_t& span, int32_t& match) const;
    double legRatio() const;
};

// ------------------------------------------------------------ recording
// The transfer part of the drivers (ModelMap::applyMocap,
// applyNormalizedMotion, applyRigMotion): matching, the frame loop with its
// progress bar, postProcess and, for a rig source, the key collection. The
// cleaned buffer, owned by the caller; null when the source is of the wrong
// kind or the maps cannot be matched. Nothing of the operator set-up runs;
// the roots stay at the origin until ModelMap::restoreRootTransforms.

// Frames 0 .. n - 1 of the skeleton ("Processing Mocap Data ...").
std::unique_ptr<StructureMotionBuffer> recordMocapMotion(ModelMap& target, ModelMap& source, GlueMap* glue);
// Every row of the pose table ("Processing TAVRO Data ...").
std::unique_ptr<StructureMotionBuffer> recordNormalizedMotion(ModelMap& target, ModelMap& source, GlueMap* glue);
// Scene frames start .. stop - 1 ("Processing FCurves ..."): the timeline's
// "Current" is stepped over them and put back afterwards.
std::unique_ptr<StructureMotionBuffer> recordRigMotion(ModelMap& target, ModelMap& source, GlueMap* glue, int32_t start,
                                                       int32_t stop);
