// The motion buffer of a transfer and its clean-up: foot heights, contact
// locking, piecewise foot paths, root height and plane-normal gaps.
#include "model/structure_motion_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/model_map.h"

using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

constexpr double kMinLength = 0.0001;  // lengths not divided by
// A foot whose source moves less than this share of its chain length in a
// frame is in contact on that axis.
constexpr double kContactStep = 0.005;
constexpr int32_t kBlendFrames = 4;  // frames over which a released foot blends back
constexpr double kMinNormal = 0.5;   // shorter plane normals are gaps
constexpr double kLargest = std::numeric_limits<double>::max();

// Zero, and NaN too, gives 0, so a comparison of two signs treats "still" as a direction of its
// own that differs from both up and down.
double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

}  // namespace

// A negative frame count becomes 0. Without a target map or its structure the node and plane
// counts stay 0, so the loops over nodes and planes below have nothing to do.
StructureMotionBuffer::StructureMotionBuffer(int32_t frames, ModelMap* target, ModelMap* source)
    : frameCount(frames > 0 ? frames : 0), targetMap(target), sourceMap(source) {
    int32_t nodes = 0, planes = 0;
    if (target && target->structure) {
        // The smaller of the two counts is taken, so an index below nodeCount() or planeCount() is
        // valid in the structure as well as in the map.
        nodes = std::min<int32_t>(target->structure->numNodes, static_cast<int32_t>(target->nodeMap.size()));
        planes = std::min<int32_t>(target->structure->numPlanes, static_cast<int32_t>(target->planeMap.size()));
    }
    const size_t F = static_cast<size_t>(frameCount);
    // The tables are indexed by node or plane first and by frame second, so one node's whole
    // motion lies in one vector.
    globals.assign(static_cast<size_t>(std::max(nodes, 0)), std::vector<CTransformation>(F));
    locals.assign(globals.size(), std::vector<CTransformation>(F));
    planeNormals.assign(static_cast<size_t>(std::max(planes, 0)), std::vector<CVector3>(F));
    sourceSpans.assign(planeNormals.size(), std::vector<CVector3>(F));
    // The drops stay 0 until fixFrictionSegments measures them; fixFrictionRoots reads them
    // afterwards.
    planeDrops.assign(planeNormals.size(), 0.0);
}

StructureMotionBuffer::~StructureMotionBuffer() = default;

// Neither index is checked here. Callers have to bring a node below nodeCount() and a frame below
// frameCount.
CVector3 StructureMotionBuffer::position(int32_t node, int32_t frame) const {
    return globals[static_cast<size_t>(node)][static_cast<size_t>(frame)].GetTranslation();
}

// Replaces just the translation of the global transform. The matching entry in locals is not
// updated and keeps what storeFrame wrote.
void StructureMotionBuffer::setPosition(int32_t node, int32_t frame, const CVector3& p) {
    globals[static_cast<size_t>(node)][static_cast<size_t>(frame)].SetTranslation(p);
}

// Finds the end node of target plane p and the source node it is matched to. span may already be
// written when the result is false, so both outputs count only after a true result.
bool StructureMotionBuffer::matchedSpan(int32_t p, int32_t& span, int32_t& match) const {
    if (!targetMap || !targetMap->structure || !sourceMap || p < 0 || p >= planeCount())
        return false;
    span = targetMap->structure->planes[static_cast<size_t>(p)].span;
    if (span < 0 || span >= nodeCount())
        return false;
    match = targetMap->nodeMap[static_cast<size_t>(span)].match;
    return match >= 0 && match < static_cast<int32_t>(sourceMap->nodeMap.size());
}

// Without both maps the ratio is 1, which leaves source distances unscaled.
double StructureMotionBuffer::legRatio() const {
    if (!targetMap || !sourceMap)
        return 1.0;
    return targetMap->legRatio(*sourceMap);
}

// Copies the pose the two maps hold at the moment of the call, so both must already be posed for
// frame f. A frame outside the buffer is ignored.
void StructureMotionBuffer::storeFrame(int32_t f) {
    if (f < 0 || f >= frameCount || !targetMap)
        return;
    for (int32_t i = 0; i < nodeCount(); ++i) {
        globals[static_cast<size_t>(i)][static_cast<size_t>(f)] = targetMap->nodeMap[static_cast<size_t>(i)].global;
        locals[static_cast<size_t>(i)][static_cast<size_t>(f)] = targetMap->nodeMap[static_cast<size_t>(i)].local;
    }
    for (int32_t p = 0; p < planeCount(); ++p) {
        planeNormals[static_cast<size_t>(p)][static_cast<size_t>(f)] =
            targetMap->planeMap[static_cast<size_t>(p)].normal;
        int32_t span, match;
        // What is kept is the source node's position, not the target's. The clean-up passes take
        // contacts and heights from it. A plane without a match leaves its entries as constructed.
        if (matchedSpan(p, span, match))
            sourceSpans[static_cast<size_t>(p)][static_cast<size_t>(f)] =
                sourceMap->nodeMap[static_cast<size_t>(match)].global.GetTranslation();
    }
}

// Runs once over a filled buffer, after the last storeFrame: the passes overwrite positions, and
// fixFrictionSliding also turns sourceSpans from positions into steps, so a second run would start
// from different data.
void StructureMotionBuffer::postProcess() {
    if (!targetMap || !targetMap->structure)
        return;
    int32_t friction = 0;
    for (int32_t i = 0; i < nodeCount(); ++i)
        if (targetMap->structure->nodes[static_cast<size_t>(i)].friction)
            ++friction;
    // Two friction nodes take the second branch, four take the first. The order inside each branch
    // matters: fixFrictionRoots needs the drops and foot paths that fixFrictionSegments leaves,
    // and fixFrictionHeights needs source positions, which fixFrictionSliding replaces by
    // differences.
    if (friction > 2) {
        fixFrictionSegments();
        fixFrictionRoots();
    } else {
        fixFrictionHeights();
        fixFrictionSliding();
    }
    fillPlaneGaps();
}

// ------------------------------------------------------------ two feet

bool StructureMotionBuffer::fixFrictionHeights() {
    if (!targetMap || !targetMap->structure)
        return true;
    // Each foot's height is replaced by the scaled source height while X and Z stay. With a ratio
    // of 0.9 a source height of 10 gives 9.
    const double ratio = legRatio();
    for (int32_t p = 0; p < planeCount(); ++p) {
        const int32_t span = targetMap->structure->planes[static_cast<size_t>(p)].span;
        // Friction ends that have an ik or free ancestor are left out and keep the height they
        // were stored with.
        if (span < 0 || span >= nodeCount() || !targetMap->structure->nodes[static_cast<size_t>(span)].friction ||
            !targetMap->hasNoIkOrFreeAncestor(span))
            continue;
        for (int32_t f = 0; f < frameCount; ++f) {
            CVector3 pos = position(span, f);
            pos.PutY(ratio * sourceSpans[static_cast<size_t>(p)][static_cast<size_t>(f)].GetY());
            setPosition(span, f, pos);
        }
    }
    return true;
}

void StructureMotionBuffer::fixFrictionSliding() {
    const int32_t F = frameCount;
    std::vector<bool> matched(static_cast<size_t>(planeCount()), false);
    for (int32_t p = 0; p < planeCount(); ++p) {
        int32_t span, match;
        if (!matchedSpan(p, span, match))
            continue;
        matched[static_cast<size_t>(p)] = true;
        std::vector<CVector3>& src = sourceSpans[static_cast<size_t>(p)];
        // Turns positions into per-frame steps in place. Going backwards keeps the earlier frame
        // unchanged until it has been subtracted: 3, 5, 6 becomes 0, 2, 1. A forward pass would
        // subtract steps from positions.
        for (int32_t f = F - 1; f >= 1; --f)
            src[static_cast<size_t>(f)].SubInPlace(src[static_cast<size_t>(f - 1)]);
        if (F > 0)
            src[0].SetNull();
    }

    const double ratio = legRatio();
    for (int32_t p = 0; p < planeCount(); ++p) {
        int32_t span, match;
        if (!matched[static_cast<size_t>(p)] || !matchedSpan(p, span, match))
            continue;
        const int32_t anchor = targetMap->structure->planes[static_cast<size_t>(p)].anchor_index;
        const bool hasAnchor = anchor >= 0 && anchor < nodeCount();
        const double reach = targetMap->nodeMap[static_cast<size_t>(span)].length;
        // The contact limit scales with the source chain: a length of 100 gives 0.5 units per
        // frame. The reach above it belongs to the target chain, because that one limits the
        // target foot.
        const double threshold = kContactStep * sourceMap->nodeMap[static_cast<size_t>(match)].length;
        const std::vector<CVector3>& step = sourceSpans[static_cast<size_t>(p)];
        // First frame of the open contact run on each axis, -1 for none. The axes are independent,
        // so a foot can be locked in height while it still travels forward.
        int32_t runStart[3] = {-1, -1, -1};
        // Frame 0 has no step and is skipped. The loop goes one past the last frame so that a run
        // still open at the end is closed and locked as well; f == F reads no step.
        for (int32_t f = 1; f <= F; ++f) {
            for (int axis = 0; axis < 3; ++axis) {
                if (f < F && std::fabs(step[static_cast<size_t>(f)][axis]) < threshold) {
                    if (runStart[axis] < 0)
                        runStart[axis] = f;
                    continue;
                }
                const int32_t r = runStart[axis];
                if (r < 0)
                    continue;
                // Lock: the target foot repeats the source's scaled small
                // movement instead of its own.
                for (int32_t k = r; k < f; ++k) {
                    CVector3 pos = position(span, k);
                    // Frame k - 1 is already locked, so the movement adds up from the frame before
                    // the run. From 10 with ratio 2 and steps 0.01 and 0.02 the foot goes to 10.02
                    // and 10.06. The run starts at frame 1 or later, so k - 1 exists.
                    pos[axis] = position(span, k - 1)[axis] + ratio * step[static_cast<size_t>(k)][axis];
                    setPosition(span, k, pos);
                }
                // Blend back to the free motion over the next frames, kept
                // within the chain's reach.
                if (f < F) {
                    // Fewer frames are used near the end of the motion: with two frames left n is
                    // 2.
                    const int32_t n = f + kBlendFrames < F ? kBlendFrames : F - f;
                    const double from = position(span, f - 1)[axis];
                    // Read before the loop below overwrites that frame, so the blend ends on the
                    // foot's own path.
                    const double to = position(span, f + n - 1)[axis];
                    for (int32_t k = f; k < f + n; ++k) {
                        CVector3 P = position(span, k);
                        // For n = 4 the weights are 0.25, 0.5, 0.75 and 1, so a difference of 8 is
                        // made up in steps of 2. A contact that begins inside these frames is
                        // locked later, starting from the blended position before it.
                        P[axis] = from + static_cast<double>(k - f + 1) / n * (to - from);
                        // Without a usable anchor there is nothing to measure the reach from, and
                        // the blended position is stored as it is.
                        if (hasAnchor)
                            limitReach(P, position(anchor, k), reach);
                        setPosition(span, k, P);
                    }
                }
                runStart[axis] = -1;
            }
        }
    }
}

// ------------------------------------------------------------ more feet

void StructureMotionBuffer::segmentAxisScale(int32_t p, int32_t axis, int32_t k, AxisSegment& state) {
    int32_t span, match;
    if (!matchedSpan(p, span, match) || k < 0 || k >= frameCount)
        return;
    // Moves the state on by one key: the old end becomes the start of the new segment and k its
    // end. previousKey is therefore the end of the current segment when the caller tests it.
    const int32_t s = state.previousKey;
    state.segmentStart = s;
    state.previousKey = k;
    const std::vector<CVector3>& src = sourceSpans[static_cast<size_t>(p)];
    const double s0 = src[static_cast<size_t>(s)][axis];
    const double s1 = src[static_cast<size_t>(k)][axis];
    const double t0 = position(span, s)[axis];
    double t1 = position(span, k)[axis];
    state.sourceStart = s0;
    state.targetStart = t0;
    const double sourceLeg = sourceMap->legLength;
    const double targetLeg = targetMap->legLength;
    // A leg too short to divide by leaves the scale at 1, so the source's movement is carried over
    // unscaled from targetStart.
    if (!(sourceLeg > kMinLength) || !(targetLeg > kMinLength)) {
        state.scale = 1.0;
        return;
    }
    // Both movements are compared as shares of their own leg length. With legs of 100 and 50, a
    // source move of 10 is 0.1 and a target move of 20 is 0.4, so the target's end is pulled back
    // to a move of 5 and the scale becomes 0.5. A target move of 2.5 is 0.05 and stays, giving
    // 0.25.
    const double ds = (s1 - s0) / sourceLeg;
    const double dt = (t1 - t0) / targetLeg;
    // A target that moves further than a source barely moving, or the other
    // way, follows the source's relative change instead.
    if ((std::fabs(dt) > std::fabs(ds) && std::fabs(ds) < 0.25) || sign(ds) != sign(dt))
        t1 = targetLeg * ds + t0;
    // A segment without source movement, such as one whose two keys are the same frame, has
    // nothing to divide by and gets 1.
    state.scale = std::fabs(ds) > 1e-7 ? (t1 - t0) / (s1 - s0) : 1.0;
}

void StructureMotionBuffer::fixFrictionSegments() {
    const int32_t F = frameCount;
    if (F <= 0)
        return;
    for (int32_t p = 0; p < planeCount(); ++p) {
        int32_t span, match;
        if (!matchedSpan(p, span, match))
            continue;
        const int32_t anchor = targetMap->structure->planes[static_cast<size_t>(p)].anchor_index;
        const double reach = targetMap->nodeMap[static_cast<size_t>(span)].length;

        // The largest vertical distance between anchor and foot, measured before the foot path is
        // rewritten below. A pose stretched beyond the reach counts as if shortened to it: reach
        // 10, distance 20 and height 16 give 8.
        double drop = 0.0;
        if (anchor >= 0 && anchor < nodeCount()) {
            for (int32_t f = 0; f < F; ++f) {
                CVector3 d;
                d.Sub(position(anchor, f), position(span, f));
                double dy = d.GetY();
                const double len = d.GetLength();
                if (len > reach)
                    dy *= reach / len;
                drop = std::max(drop, std::fabs(dy));
            }
        }
        planeDrops[static_cast<size_t>(p)] = drop;

        const std::vector<CVector3>& src = sourceSpans[static_cast<size_t>(p)];
        std::vector<int32_t> keys[3];
        for (int axis = 0; axis < 3; ++axis) {
            double lo = kLargest, hi = -kLargest;
            int32_t a = 0, b = 0;
            for (int32_t f = 0; f < F; ++f) {
                const double v = src[static_cast<size_t>(f)][axis];
                if (v < lo) {
                    lo = v;
                    a = f;
                } else if (v > hi) {
                    hi = v;
                    b = f;
                }
            }
            // The keys are the first frame, the two frames found above in time order, and the last
            // frame: a = 30 and b = 12 in 100 frames give 0, 12, 30, 99. A key at 0 is not added
            // twice; a repeated last frame does no harm, as its segment has no length.
            keys[axis].push_back(0);
            if (std::min(a, b) > 0)
                keys[axis].push_back(std::min(a, b));
            keys[axis].push_back(std::max(a, b));
            keys[axis].push_back(F - 1);
        }

        AxisSegment state[3];
        size_t next[3];
        for (int axis = 0; axis < 3; ++axis) {
            // The first key just sets up the state; the real first segment is opened when frame 0
            // has been written, hence next starts at 1.
            segmentAxisScale(p, axis, keys[axis][0], state[axis]);
            next[axis] = 1;
        }
        for (int32_t f = 0; f < F; ++f) {
            CVector3 pos;
            // The source's offset from the segment start is scaled and added to the target's
            // start: with starts 2 and 10 and scale 0.5, a source value of 6 gives 12.
            for (int axis = 0; axis < 3; ++axis)
                pos[axis] = (src[static_cast<size_t>(f)][axis] - state[axis].sourceStart) * state[axis].scale +
                            state[axis].targetStart;
            setPosition(span, f, pos);
            for (int axis = 0; axis < 3; ++axis) {
                // The next segment is opened after frame f has been written. It then starts at the
                // new position, which keeps the path continuous, while its end is read from a
                // frame that still holds the original target position.
                if (state[axis].previousKey == f && next[axis] < keys[axis].size())
                    segmentAxisScale(p, axis, keys[axis][next[axis]++], state[axis]);
            }
        }
    }
}

// Climbs from n to the nearest free node, n included, and returns that node's parent, not the free
// node itself. If foot 9 hangs from 7, 7 from free node 5 and 5 from 3, the result is 3. A result
// of 0 also stands for "none found", and the caller skips it.
int32_t StructureMotionBuffer::findFreeAncestor(int32_t n) const {
    if (n == 0 || !targetMap || !targetMap->structure)
        return 0;
    const ModelStructure& s = *targetMap->structure;
    int32_t node = n;
    // The step count bounds a damaged structure whose links form a loop.
    for (int32_t steps = 0; steps <= s.numNodes && node >= 0 && node < s.numNodes; ++steps) {
        const int32_t parent = s.nodes[static_cast<size_t>(node)].parent;
        if (s.nodes[static_cast<size_t>(node)].type == kFreeNode)
            return parent >= 0 ? parent : 0;
        if (parent <= 0)
            return 0;
        node = parent;
    }
    return 0;
}

bool StructureMotionBuffer::fixFrictionRoots() {
    const int32_t F = frameCount;
    if (!targetMap || !targetMap->structure || F <= 0)
        return true;
    const ModelStructure& T = *targetMap->structure;
    // One extra height per node; 0 means that no foot has asked for one yet.
    std::vector<double> corr(static_cast<size_t>(nodeCount()), 0.0);
    // Splits the friction planes in two: with fromRoot true those whose end has no ik or free
    // ancestor, with false those whose end has one.
    auto isFrictionPlane = [&](int32_t p, bool fromRoot) {
        const int32_t span = T.planes[static_cast<size_t>(p)].span;
        return span >= 0 && span < nodeCount() && T.nodes[static_cast<size_t>(span)].friction &&
               targetMap->hasNoIkOrFreeAncestor(span) == fromRoot;
    };
    // The first of several equally low frames wins. Frame 0 can be read because F is at least 1
    // here.
    auto lowestFrame = [&](auto&& y) {
        int32_t best = 0;
        for (int32_t f = 1; f < F; ++f)
            if (y(f) < y(best))
                best = f;
        return best;
    };

    // The first friction plane without an ik or free ancestor is the reference for all others. If
    // there is none, no height is changed.
    int32_t p = -1;
    for (int32_t k = 0; k < planeCount() && p < 0; ++k)
        if (isFrictionPlane(k, true))
            p = k;
    if (p < 0)
        return true;
    const int32_t spanP = T.planes[static_cast<size_t>(p)].span;
    const std::vector<CVector3>& srcP = sourceSpans[static_cast<size_t>(p)];

    // The ratio of the two feet's chain lengths; 1 for a source foot chain
    // too short to divide by.
    double footRatio = 1.0;
    if (sourceMap && sourceMap->structure && p < sourceMap->structure->numPlanes) {
        const int32_t sourceSpan = sourceMap->structure->planes[static_cast<size_t>(p)].span;
        if (sourceSpan >= 0 && sourceSpan < static_cast<int32_t>(sourceMap->nodeMap.size()) &&
            sourceMap->nodeMap[static_cast<size_t>(sourceSpan)].length > kMinLength)
            footRatio = targetMap->nodeMap[static_cast<size_t>(spanP)].length /
                        sourceMap->nodeMap[static_cast<size_t>(sourceSpan)].length;
    }

    for (int32_t q = 0; q < planeCount(); ++q) {
        if (q == p || !isFrictionPlane(q, false))
            continue;
        const int32_t spanQ = T.planes[static_cast<size_t>(q)].span;
        const std::vector<CVector3>& srcQ = sourceSpans[static_cast<size_t>(q)];
        const int32_t fa = lowestFrame([&](int32_t f) { return srcP[static_cast<size_t>(f)].GetY(); });
        const int32_t fb = lowestFrame([&](int32_t f) { return position(spanQ, f).GetY(); });
        // After the shift, foot q at its lowest frame stands above the reference foot at frame fa
        // by the source's height difference times footRatio. A source difference of 2 with ratio
        // 0.5 and a target difference of 3 gives 1 - 3 = -2. One offset for all frames keeps the
        // shape of the path.
        const double off = footRatio * (srcQ[static_cast<size_t>(fb)].GetY() - srcP[static_cast<size_t>(fa)].GetY()) -
                           (position(spanQ, fb).GetY() - position(spanP, fa).GetY());
        for (int32_t f = 0; f < F; ++f) {
            CVector3 pos = position(spanQ, f);
            pos.PutY(pos.GetY() + off);
            setPosition(spanQ, f, pos);
        }
        const int32_t r = findFreeAncestor(spanQ);
        const int32_t anchorQ = T.planes[static_cast<size_t>(q)].anchor_index;
        if (r > 0 && r < nodeCount() && anchorQ >= 0 && anchorQ < nodeCount()) {
            // The vertical distance is measured again now that the foot has its new path. What it
            // lost against the drop measured earlier is what the free node's parent may rise: a
            // drop of 40 and a distance of 35 give 5.
            double h = 0.0;
            for (int32_t f = 0; f < F; ++f)
                h = std::max(h, std::fabs(position(anchorQ, f).GetY() - position(spanQ, f).GetY()));
            const double v = planeDrops[static_cast<size_t>(q)] - h;
            // Feet that share the node agree on the smallest value, so 5 and 3 give 3.
            if (corr[static_cast<size_t>(r)] == 0 || v < corr[static_cast<size_t>(r)])
                corr[static_cast<size_t>(r)] = v;
        }
    }

    double lowestSource = kLargest, lowestTarget = kLargest;
    for (int32_t f = 0; f < F; ++f) {
        lowestSource = std::min(lowestSource, srcP[static_cast<size_t>(f)].GetY());
        lowestTarget = std::min(lowestTarget, position(spanP, f).GetY());
    }
    // Puts the reference foot's lowest point at the scaled lowest source height: ratio 0.9, source
    // 10 and target 7 give a shift of 2. It relies on sourceSpans still holding positions, which
    // is so because the sliding pass does not run in this branch.
    const double shift = legRatio() * lowestSource - lowestTarget;

    for (int32_t i = 0; i < nodeCount(); ++i) {
        // A negative correction counts as none; the common shift applies to all nodes. Globals are
        // stored per node, so the extra raise of one node does not carry its children along.
        const double raise = (corr[static_cast<size_t>(i)] > 0 ? corr[static_cast<size_t>(i)] : 0.0) + shift;
        for (int32_t f = 0; f < F; ++f) {
            CVector3 pos = position(i, f);
            pos.PutY(pos.GetY() + raise);
            setPosition(i, f, pos);
        }
    }
    return true;
}

// ------------------------------------------------------------ plane normals

void StructureMotionBuffer::fillPlaneGaps() {
    const int32_t F = frameCount;
    for (int32_t p = 0; p < planeCount(); ++p) {
        std::vector<CVector3>& N = planeNormals[static_cast<size_t>(p)];
        const int32_t anchor =
            targetMap && targetMap->structure ? targetMap->structure->planes[static_cast<size_t>(p)].anchor_index : -1;
        const bool hasAnchor = anchor >= 0 && anchor < nodeCount();
        // Written as a negated comparison so that a length that is not a number counts as a gap
        // too.
        auto isGap = [&](int32_t f) { return !(N[static_cast<size_t>(f)].GetLength() >= kMinNormal); };
        // First frame of the open gap, -1 while the normals are good.
        int32_t g = -1;
        for (int32_t f = 0; f < F; ++f) {
            if (isGap(f)) {
                if (g < 0)
                    g = f;
                continue;
            }
            if (g < 0)
                continue;
            if (g > 0) {
                // Inside the motion: blend between the good normals around the gap.
                for (int32_t k = g; k < f; ++k) {
                    // A gap over frames 5 to 7 with a good frame 8 gets the weights 0.25, 0.5 and
                    // 0.75. Both normals it reads lie outside the frames being written.
                    const double w = static_cast<double>(k - g + 1) / (f - g + 1);
                    CVector3 a, b;
                    a.Scale(1 - w, N[static_cast<size_t>(g - 1)]);
                    b.Scale(w, N[static_cast<size_t>(f)]);
                    N[static_cast<size_t>(k)].Add(a, b);
                    // The sum of two differing unit vectors is shorter than 1, so the length is
                    // restored.
                    N[static_cast<size_t>(k)].NormalizeInPlace();
                }
            } else if (hasAnchor) {
                // At the start: the first good normal, held in the anchor's frame.
                const CTransformation B =
                    invertRigidTransform(globals[static_cast<size_t>(anchor)][static_cast<size_t>(f)]);
                // The normal is taken into the anchor's frame at f and brought out again with the
                // anchor's transform of each earlier frame, so it follows the anchor's motion.
                // Without an anchor a gap at the start stays as it is.
                const CVector3 n = carriedBy(N[static_cast<size_t>(f)], B);
                for (int32_t k = 0; k < f; ++k)
                    N[static_cast<size_t>(k)] =
                        carriedBy(n, globals[static_cast<size_t>(anchor)][static_cast<size_t>(k)]);
            }
            g = -1;
        }
        // A gap that reaches the end repeats the last good normal unchanged, without following the
        // anchor. When g is 0 no frame had a good normal, and the plane is left as it was.
        if (g >= 1)
            for (int32_t k = g; k < F; ++k)
                N[static_cast<size_t>(k)] = N[static_cast<size_t>(g - 1)];
    }
}
