// RetargetOpState: the per-frame evaluation. Time mapping, cache sampling,
// root and span placement from the stride paths, stretch, user offsets,
// rotation-offset reduction, clamp keys, plane solve and roll.
//
// Runs at every evaluated frame: no allocation, no lookup by name, no walk
// of host objects. Every cache read goes through clampFrame, so no frame
// outside 0 .. frameCount - 1 is ever read.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/quat_pose.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

inline CQuaternion toHost(const Quat& q) { return CQuaternion(q.w, q.x, q.y, q.z); }
inline Quat fromHost(const CQuaternion& q) {
    Quat r;
    r.set(q.GetX(), q.GetY(), q.GetZ(), q.GetW());
    return r;
}

}  // namespace

// ------------------------------------------------------------ time

int32_t RetargetOpState::clampFrame(int32_t f) const {
    if (f < 0 || frameCount < 1)
        return 0;
    return f >= frameCount ? frameCount - 1 : f;
}

void RetargetOpState::setTime(double t) {
    time = t;
    double sp = 1.0;
    if (m_speedParam.IsValid()) {
        const CValue v = m_speedParam.GetValue(CTime::Now);
        if (!v.IsEmpty())
            sp = static_cast<double>(v);
    }
    double s = (t - static_cast<double>(startFrame));
    s = s > 0.0 ? s * sp : 0.0;
    if (!std::isfinite(s) || s < 0.0)
        s = 0.0;
    firstFramePending = false;
    const double last = static_cast<double>(frameCount > 0 ? frameCount - 1 : 0);
    if (s >= last) {
        // From the last cached frame on, that frame is held.
        frame = frameCount > 0 ? frameCount - 1 : 0;
        fraction = 0.0;
        return;
    }
    frame = static_cast<int32_t>(std::floor(s));
    fraction = s - static_cast<double>(frame);
}

// ------------------------------------------------------------ samplers

void RetargetOpState::samplePlaneTrack(int32_t plane, int32_t f, CVector3& out, double frac) const {
    const int32_t f0 = clampFrame(f);
    out = planeVectors.get(plane, f0);
    if (frac > 0.0) {
        const CVector3 b = planeVectors.get(plane, clampFrame(f0 + 1));
        const double a = 1.0 - frac;
        out.Set(a * out.GetX() + frac * b.GetX(), a * out.GetY() + frac * b.GetY(), a * out.GetZ() + frac * b.GetZ());
    }
}

CVector3 RetargetOpState::samplePath(const std::vector<CVector3>& path) const {
    if (path.empty())
        return CVector3();
    const int32_t last = static_cast<int32_t>(path.size()) - 1;
    const int32_t f0 = frame < 0 ? 0 : (frame > last ? last : frame);
    CVector3 out = path[static_cast<size_t>(f0)];
    if (fraction > 0.0 && f0 < last) {
        const CVector3& b = path[static_cast<size_t>(f0 + 1)];
        const double a = 1.0 - fraction;
        out.Set(a * out.GetX() + fraction * b.GetX(), a * out.GetY() + fraction * b.GetY(),
                a * out.GetZ() + fraction * b.GetZ());
    }
    return out;
}

// ------------------------------------------------------------ evaluation

void RetargetOpState::evaluateFrame() {
    if (!loaded || !modelMap || !structure)
        return;
    poseAtFrame();
    applyClampKeys();
    modelMap->solvePlanes();
    applyRoll();
}

void RetargetOpState::poseAtFrame() {
    readRotationPages();
    const RootOffset root = readRootOffset();
    samplePose(root.moved);  // the moved root carries every node through its local
    placeRootAndSpans(root);
    applyReduce(applyUserOffsets(root));
}

void RetargetOpState::samplePose(bool allLocals) {
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const int32_t f0 = clampFrame(frame);
    const int32_t f1 = clampFrame(f0 + 1);
    const bool between = fraction > 0.0;
    const double a = 1.0 - fraction;
    for (int32_t n = 0; n < s.numNodes; ++n) {
        // One read per cached frame gives both the rotation and the
        // translation; between frames the rotation is slerped and the
        // translation blended linearly towards the next frame's record.
        double c[7] = {0, 0, 0, 1, 0, 0, 0};
        poseSamples.get(n, f0, c);
        CQuaternion q(c[3], c[4], c[5], c[6]);
        CVector3 v(c[0], c[1], c[2]);
        if (between) {
            double w[7] = {0, 0, 0, 1, 0, 0, 0};
            if (poseSamples.get(n, f1, w)) {
                q = Slerp(q, CQuaternion(w[3], w[4], w[5], w[6]), fraction);
                v.Set(a * c[0] + fraction * w[0], a * c[1] + fraction * w[1], a * c[2] + fraction * w[2]);
            }
        }
        NodeMapEntry& e = nodes[n];
        e.global.SetScalingFromValues(1.0, 1.0, 1.0);
        e.global.SetRotationFromQuaternion(q);
        e.global.SetTranslation(v);
        const int32_t p = s.nodes[n].parent;
        if (p < 0)
            e.local = e.global;
        else if (m_sampledLocal[n] == kLocalSampled || (allLocals && m_sampledLocal[n] == kLocalLeftToRead))
            mapInto(e.local, nodes[p].global, e.global);
    }
    m_localsTaken = allLocals;
    for (int32_t p = 0; p < s.numPlanes; ++p)
        samplePlaneTrack(p, frame, modelMap->planeMap[p].normal, fraction);
}

// The structure-local transforms that sampling left to be taken when
// something reads them: every node's but the plane bones', the spans' (which
// sampling or stretch take) and the parentless nodes'. Taken from the globals as
// they are (sampled, or moved by the placement's shifts, which a node and
// its parent share), before any offset moves a node.
void RetargetOpState::takeLocals() {
    if (m_localsTaken)
        return;
    m_localsTaken = true;
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    for (int32_t n = 1; n < s.numNodes; ++n) {
        const int32_t p = s.nodes[n].parent;
        if (p >= 0 && m_sampledLocal[n] == kLocalLeftToRead)
            mapInto(nodes[n].local, nodes[p].global, nodes[n].global);
    }
}

void RetargetOpState::forwardNode(int32_t n) {
    const int32_t p = structure->nodes[n].parent;
    if (p >= 0) {
        NodeMapEntry& e = modelMap->nodeMap[n];
        composeInto(e.global, e.local, modelMap->nodeMap[p].global);
    }
}

// The root rotation offset and the hip offset of the adjustment page.
RetargetOpState::RootOffset RetargetOpState::readRootOffset() {
    RootOffset r;
    r.offsetFeet = readBool(m_offsetFeetParam, true);
    r.hip.Set(readDouble(m_hipX, 0.0), readDouble(m_hipY, 0.0), readDouble(m_hipZ, 0.0));
    r.turn.setIdentity();
    if (rotationPageActive(0)) {
        RotationPageParams& rp = m_rotParams[0];
        r.turn.q = rp.turn.of(rp.value[0], rp.value[1], rp.value[2]);
        r.turned = true;
    }
    r.moved = r.turned || r.hip.GetX() != 0.0 || r.hip.GetY() != 0.0 || r.hip.GetZ() != 0.0;
    return r;
}

// The root moved by its offsets: its whole pose turned about the world
// origin by the root rotation offset (the plane normals with it), then
// shifted by the hip offset in world axes.
void RetargetOpState::moveRoot(const RootOffset& root) {
    CTransformation& g = modelMap->nodeMap[0].global;
    if (root.turned) {
        QuatPose pose = QuatPose::fromTransformation(g);
        QuatPose::multiply(pose, root.turn, pose);
        g = pose.toTransformation();
        const CRotation r(toHost(root.turn.q));
        for (PlaneMapEntry& pe : modelMap->planeMap)
            pe.normal.MulByRotationInPlace(r);
    }
    if (root.hip.GetX() != 0.0 || root.hip.GetY() != 0.0 || root.hip.GetZ() != 0.0)
        g.AddTranslation(root.hip);
}

// g where it was before the root moved: the root's move (turn, then hip
// offset) undone.
CTransformation RetargetOpState::beforeRootMove(const CTransformation& g, const RootOffset& root) {
    const CQuaternion undo(root.turn.q.w, -root.turn.q.x, -root.turn.q.y, -root.turn.q.z);
    CVector3 t;
    t.Sub(g.GetTranslation(), root.hip);
    CTransformation out = g;
    out.SetRotationFromQuaternion(hamilton(undo, g.GetRotationQuaternion()));
    out.SetTranslation(turned(undo, t));
    return out;
}

// One forward sweep in index order (parents first): every node follows its
// parent, and each span goes to its stride path, kept within its chain's
// reach, then is stretched from its anchor ("Stretch") and kept within reach
// again, before the nodes below it follow it.
//
// The root's offsets are folded in: the root moves first and every node
// follows it, but a span is placed and stretched against its anchors where
// they would be without the move (the paths hold unmoved places), then
// follows the moved anchor through its local. A planted foot stays where it
// was placed unless the feet follow the hip offset ("offsetFeet"); what lies
// below it, or below a node without a parent, stays unmoved too.
void RetargetOpState::placeRootAndSpans(const RootOffset& root) {
    const ModelStructure& s = *structure;
    // A plane without a span object has no "Stretch": it keeps 1.
    for (int32_t p = 0; p < s.numPlanes; ++p)
        modelMap->planeMap[p].scale = readDouble(m_planeParams[p].stretch, 1.0);
    if (root.moved)
        takeLocals();  // the nodes follow the moved root through them (sampling took them)
    CTransformation& g = modelMap->nodeMap[0].global;
    const CVector3 sampled = g.GetTranslation();
    if (!rootPath.empty())
        g.SetTranslation(samplePath(rootPath));
    m_placeShift[0].Sub(g.GetTranslation(), sampled);
    if (root.moved) {
        moveRoot(root);
        placeBelowRoot<true>(root);
    } else {
        placeBelowRoot<false>(root);
    }
}

template <bool RootMoved>
void RetargetOpState::placeBelowRoot(const RootOffset& root) {
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const bool plantFeet = !root.offsetFeet;
    unsigned char* unmoved = m_posed.data();  // scratch until the last sweep: not moved with the root
    unmoved[0] = 0;
    CTransformation before;
    int32_t beforeOf = -1;  // the anchor `before` holds, for this node's planes
    auto anchorPose = [&](int32_t anchor) -> const CTransformation& {
        if (!RootMoved || unmoved[anchor])
            return nodes[anchor].global;
        if (beforeOf != anchor) {
            before = beforeRootMove(nodes[anchor].global, root);
            beforeOf = anchor;
        }
        return before;
    };
    for (int32_t n = 1; n < s.numNodes; ++n) {
        if (RootMoved) {
            const int32_t parent = s.nodes[n].parent;
            unmoved[n] = parent < 0 || unmoved[parent];
        }
        const int32_t first = m_spanPlane[n];
        if (first < 0) {
            if (!RootMoved) {
                followShift(n);
            } else if (m_deferrable[n]) {
                m_offsetMarks[n] = 1;  // posed by the last sweep
                m_posesDeferred = true;
            } else {
                forwardNode(n);
            }
            continue;
        }
        const CVector3 sampled = nodes[n].global.GetTranslation();
        beforeOf = -1;
        CVector3 target = samplePath(spanPaths[first]);
        const int32_t anchor = s.planes[first].anchor_index;
        if (anchor >= 0)
            limitReach(target, anchorPose(anchor).GetTranslation(), nodes[n].length);
        nodes[n].global.SetTranslation(target);
        // Every plane ending at this node stretches it, in plane order.
        for (int32_t p = first; p < s.numPlanes; ++p)
            if (s.planes[p].span == n && s.planes[p].anchor_index >= 0)
                stretchSpan(p, anchorPose(s.planes[p].anchor_index));
        if (RootMoved) {
            if (plantFeet && s.nodes[n].friction)
                unmoved[n] = 1;  // a planted foot
            else
                forwardNode(n);
        } else {
            m_placeShift[n].Sub(nodes[n].global.GetTranslation(), sampled);
        }
    }
}

// Where nothing but the root and the spans moved, and those only in
// translation, a node following its parent keeps its sampled rotation and
// moves by its parent's shift: what its local composed with the parent's
// new pose gives, without the round trip through the local.
void RetargetOpState::followShift(int32_t n) {
    const int32_t parent = structure->nodes[n].parent;
    CVector3& shift = m_placeShift[n];
    if (parent < 0) {
        shift.SetNull();  // keeps its sampled pose
        return;
    }
    shift = m_placeShift[parent];
    modelMap->nodeMap[n].global.AddTranslation(shift);
}

void RetargetOpState::stretchSpan(int32_t p, const CTransformation& anchorPose) {
    const StructurePlane& plane = structure->planes[p];
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const double k = modelMap->planeMap[p].scale;
    const CVector3 a = anchorPose.GetTranslation();
    CVector3 target = nodes[plane.span].global.GetTranslation();
    if (k != 1.0) {
        CVector3 d;
        d.Sub(target, a);
        d.ScaleInPlace(k);
        target.Add(a, d);
        limitReach(target, a, nodes[plane.span].length);
        nodes[plane.span].global.SetTranslation(target);
    }
    mapInto(nodes[plane.span].local, anchorPose, nodes[plane.span].global);
}

void RetargetOpState::applyRoll() {
    const ModelStructure& s = *structure;
    for (int32_t p = 0; p < s.numPlanes; ++p) {
        // A roll of 0 turns nothing: the chain keeps its pose.
        const double roll = readDouble(m_planeParams[p].roll, 0.0);
        modelMap->planeMap[p].twistAngle = roll;
        if (roll != 0.0 && modelMap->nodeMap[s.planes[p].span].rotationGlueIndex > 0)
            modelMap->twistPlane(p);
    }
}

// ------------------------------------------------------------ user offsets

// Glue record `mocap` has a linked rotation-offset page (asked per node and
// frame, so kept beside its callers).
bool RetargetOpState::rotationPageActive(int32_t mocap) const {
    return glueMap && mocap >= 0 && mocap < static_cast<int32_t>(glueMap->mocaps.size()) &&
           glueMap->mocaps[mocap].hasRotationOffsetPage && static_cast<size_t>(mocap) < m_rotParams.size();
}

// The values of every linked rotation-offset page at this frame's time:
// the offsets and "Reduce" read them from here.
void RetargetOpState::readRotationPages() {
    bool reduces = false;
    for (const int32_t g : m_linkedPages)
        if (rotationPageActive(g)) {
            RotationPageParams& rp = m_rotParams[g];
            rp.value[0] = readDouble(rp.x, 0.0);
            rp.value[1] = readDouble(rp.y, 0.0);
            rp.value[2] = readDouble(rp.z, 0.0);
            rp.value[3] = readDouble(rp.reduce, 0.0);
            reduces = reduces || rp.value[3] > 0.0;
        }
    m_reduceActive = reduces && reduceIsActive();
}

const Quat& RetargetOpState::EulerTurn::of(double x, double y, double z) {
    const double read[3] = {x, y, z};
    if (!valid || std::memcmp(read, degrees, sizeof degrees) != 0) {
        std::memcpy(degrees, read, sizeof degrees);
        Quat::fromEulerXYZ(q, x * kDegreesToRadians, y * kDegreesToRadians, z * kDegreesToRadians);
        valid = true;
    }
    return q;
}

// The node turned by `turn` in its own axes (the turn acts first), its
// place kept.
void RetargetOpState::turnInOwnAxes(int32_t n, const Quat& turn) {
    CTransformation& g = modelMap->nodeMap[n].global;
    Quat q = fromHost(g.GetRotationQuaternion());
    Quat::multiply(q, q, turn);
    g.SetRotationFromQuaternion(toHost(q));
}

void RetargetOpState::chainPass(int32_t p) {
    const StructurePlane& plane = structure->planes[p];
    if (plane.anchor_index < 0)
        return;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    int32_t a = plane.anchor_index;
    for (int32_t k = plane.bones.GetCount() - 2; k >= 1; --k) {
        const int32_t b = plane.bones[k];
        composeInto(nodes[b].global, nodes[b].local, nodes[a].global);
        a = b;
    }
}

// Everything up to the last pass, which applyReduce runs with "Reduce" in
// the same sweep; true when that pass is due. A neutral adjustment costs
// nothing: the root moves only for a root rotation or a hip offset, and the
// last pass is due only when a semi-free node, a span or a rotation offset
// moved something. When it is not due, every node's local agrees with its
// global on return.
bool RetargetOpState::applyUserOffsets(const RootOffset& root) {
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const int32_t N = s.numNodes;

    // The root's offsets were folded into the placement; the chains follow
    // their anchors.
    if (root.moved)
        for (int32_t p = 0; p < s.numPlanes; ++p)
            chainPass(p);

    bool moved = false;

    // Semi-free offsets.
    for (size_t i = 0; i < semiFreeRecords.size(); ++i) {
        SemiFreeRecord& r = semiFreeRecords[i];
        SemiFreeParams& sp = m_semiParams[i];
        const int32_t sn = r.nodeIndex;
        r.offsetX = readDouble(sp.x, 0.0);
        r.offsetY = readDouble(sp.y, 0.0);
        r.offsetZ = readDouble(sp.z, 0.0);
        const double rx = readDouble(sp.rx, 0.0);
        const double ry = readDouble(sp.ry, 0.0);
        const double rz = readDouble(sp.rz, 0.0);
        const bool shifted = r.offsetX != 0.0 || r.offsetY != 0.0 || r.offsetZ != 0.0;
        const bool turnedNode = rx != 0.0 || ry != 0.0 || rz != 0.0;
        if (!shifted && !turnedNode)
            continue;
        takeLocals();  // the nodes below follow it through them
        moved = true;
        if (shifted)
            nodes[sn].global.AddTranslation(CVector3(r.offsetX, r.offsetY, r.offsetZ));
        if (turnedNode)
            turnInOwnAxes(sn, sp.turn.of(rx, ry, rz));
        mapInto(nodes[sn].local, nodes[s.nodes[sn].parent].global, nodes[sn].global);
        m_offsetMarks[sn] = 1;  // the last pass poses it again (and clears the mark)
        // The nodes below follow it (parents come first, so a node lies
        // below sn when its parent is sn or lies below it). Only what the
        // offsets read before their last pass is posed here: the last pass
        // poses everything below an offset node again.
        unsigned char* below = m_posed.data();  // scratch until the last pass
        below[sn] = 1;
        auto under = [&](int32_t a) { return a >= sn && below[a] != 0; };
        for (int32_t j = sn + 1; j < N; ++j) {
            below[j] = under(s.nodes[j].parent) ? 1 : 0;
            if (!below[j] || !m_offsetsRead[j])
                continue;
            if (!r.offsetChildren && m_spanPlane[j] >= 0)
                continue;
            forwardNode(j);
        }
        for (int32_t p = 0; p < s.numPlanes; ++p) {
            const int32_t a = s.planes[p].anchor_index;
            if (a < 0)
                continue;
            if (a == sn || (a != 0 && under(s.nodes[a].parent)))
                chainPass(p);
        }
    }

    // Plane span offsets, in world axes.
    for (int32_t p = 0; p < s.numPlanes; ++p) {
        const PlaneParams& pp = m_planeParams[p];
        const double x = readDouble(pp.x, 0.0), y = readDouble(pp.y, 0.0), z = readDouble(pp.z, 0.0);
        if (x != 0.0 || y != 0.0 || z != 0.0) {
            nodes[s.planes[p].span].global.AddTranslation(CVector3(x, y, z));
            moved = true;
        }
    }

    // Rotation offsets of single nodes.
    for (size_t i = 0; i < m_rotationNodes.size() && !moved && !m_linkedPages.empty(); ++i) {
        const int32_t g = nodes[m_rotationNodes[i]].rotationGlueIndex;
        if (m_rotationNodes[i] > 0 && g > 0 && rotationPageActive(g)) {
            const RotationPageParams& rp = m_rotParams[g];
            moved = rp.value[0] != 0.0 || rp.value[1] != 0.0 || rp.value[2] != 0.0;
        }
    }
    if (!moved) {
        // Planted feet kept their places when the root moved: their locals
        // follow now.
        if (root.moved && !root.offsetFeet)
            for (int32_t n = 1; n < N; ++n)
                if (m_spanPlane[n] >= 0 && s.nodes[n].friction)
                    mapInto(nodes[n].local, nodes[s.nodes[n].parent].global, nodes[n].global);
    }
    return moved;
}

namespace {

// x moved by the rigid turn `shift` (x first, then the turn); its scaling
// is kept.
void carry(CTransformation& x, const QuatPose& shift) {
    QuatPose pose = QuatPose::fromTransformation(x);
    QuatPose::multiply(pose, shift, pose);
    x.SetRotationFromQuaternion(toHost(pose.q));
    x.SetTranslation(CVector3(pose.t.x, pose.t.y, pose.t.z));
}

}  // namespace

// The offsets' last pass (when due) and "Reduce", in one sweep in index
// order, parents first.
//
// Last pass: spans keep their places, every other node follows its parent,
// rotation-offset nodes turn in their own axes. "Reduce" turns a node's
// local rotation toward its reference rotation, and the nodes below it
// follow through their locals. A span below a reduced node follows it from
// the place it had in the unreduced parent: the sweep keeps, per reduced
// node, the rigid turn its reduction made (after those above it), and
// carries the span's place by it before taking its local.
//
// A node is posed again only when that can change it: its parent changed,
// it is a span or a chain bone (placed against another node), a semi-free
// node that was offset, turned or reduced. Any other node would get back
// the very pose it has.
void RetargetOpState::applyReduce(bool lastPass) {
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const int32_t N = s.numNodes;
    unsigned char* offset = m_offsetMarks.data();  // offset semi-free nodes, nodes the placement left
    if (!lastPass && !m_reduceActive) {
        if (m_posesDeferred)
            for (int32_t n = 1; n < N; ++n)
                if (offset[n]) {
                    forwardNode(n);
                    offset[n] = 0;
                }
        m_posesDeferred = false;
        return;
    }
    m_posesDeferred = false;
    takeLocals();
    unsigned char* changed = m_posed.data();  // nodes posed again in this sweep
    int32_t* shiftOf = m_shiftOf.data();      // the reduced node whose turn carries a node, -1 for none
    for (int32_t n = 0; n < N; ++n) {
        NodeMapEntry& e = nodes[n];
        const int32_t p = s.nodes[n].parent;
        const int32_t g = e.rotationGlueIndex;
        const bool active = g >= 0 && rotationPageActive(g);
        int32_t shift = p >= 0 ? shiftOf[p] : -1;
        bool posed = false;
        if (p >= 0 && lastPass) {
            if (m_spanPlane[n] >= 0) {
                if (shift >= 0)
                    carry(e.global, m_shifts[shift]);
                mapInto(e.local, nodes[p].global, e.global);
                posed = true;
            }
            if (posed || changed[p] || offset[n] || m_chainBone[n]) {
                composeInto(e.global, e.local, nodes[p].global);
                posed = true;
            }
            if (g > 0 && active) {
                RotationPageParams& rp = m_rotParams[g];
                const double x = rp.value[0], y = rp.value[1], z = rp.value[2];
                if (x != 0.0 || y != 0.0 || z != 0.0) {
                    turnInOwnAxes(n, rp.turn.of(x, y, z));
                    mapInto(e.local, nodes[p].global, e.global);
                    posed = true;
                }
            }
        } else if (p >= 0 && (changed[p] || offset[n])) {
            forwardNode(n);
            posed = true;
        }
        if (active) {
            const double w = m_rotParams[g].value[3];
            if (w > 0.0) {  // 0 keeps the motion exactly
                reduceNode(n, w > 1.0 ? 1.0 : w, shift);
                shift = n;
                posed = true;
            }
        }
        changed[n] = posed ? 1 : 0;
        offset[n] = 0;
        shiftOf[n] = shift;
    }
}

// True when some node's "Reduce" is above 0.
bool RetargetOpState::reduceIsActive() const {
    for (const int32_t n : m_rotationNodes) {
        const int32_t g = modelMap->nodeMap[n].rotationGlueIndex;
        if (rotationPageActive(g) && m_rotParams[g].value[3] > 0.0)
            return true;
    }
    return false;
}

// "Reduce" by w on one node: its local rotation slerped toward its
// reference rotation, its place kept. Keeps the rigid turn that made (after
// the turn of the reduced node `above`, when it is not -1) as the node's
// shift.
void RetargetOpState::reduceNode(int32_t n, double w, int32_t above) {
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const int32_t parent = structure->nodes[n].parent;
    NodeMapEntry& e = nodes[n];
    const CTransformation P = parent >= 0 ? nodes[parent].global : CTransformation();
    CTransformation L;
    if (parent >= 0)
        mapInto(L, P, e.global);
    else
        L = e.global;
    Quat q;
    Quat::slerp(q, fromHost(L.GetRotationQuaternion()), fromHost(m_referenceLocal[n]), w, 0);
    L.SetRotationFromQuaternion(toHost(q));
    CTransformation G;
    composeInto(G, L, P);
    const CQuaternion before = e.global.GetRotationQuaternion();
    e.global.SetRotationFromQuaternion(G.GetRotationQuaternion());
    if (parent >= 0)
        e.local = L;
    // The turn about the node's place: after x before^-1.
    QuatPose turn;
    Quat undo = fromHost(before);
    undo.set(-undo.x, -undo.y, -undo.z, undo.w);
    Quat::multiply(turn.q, fromHost(e.global.GetRotationQuaternion()), undo);
    const CVector3 at = e.global.GetTranslation();
    Vec3 place, moved;
    place.set(at.GetX(), at.GetY(), at.GetZ());
    Quat::rotate(moved, turn.q, place);
    turn.t.set(place.x - moved.x, place.y - moved.y, place.z - moved.z);
    if (above >= 0)
        QuatPose::multiply(m_shifts[n], turn, m_shifts[above]);
    else
        m_shifts[n] = turn;
}

// ------------------------------------------------------------ clamp keys

void RetargetOpState::applyClampKeys() {
    const ModelStructure& s = *structure;
    std::vector<NodeMapEntry>& nodes = modelMap->nodeMap;
    const int64_t f = frame;
    for (int32_t p = 0; p < s.numPlanes && p < static_cast<int32_t>(clampKeys.size()); ++p) {
        const std::vector<ClampKey>& keys = clampKeys[p];
        const size_t count = keys.size();
        size_t hit = count;
        for (size_t i = 0; i < count && hit == count; ++i) {
            const ClampKey& k = keys[i];
            if (k.isClamp) {
                if (k.frame <= f && (i + 1 == count || keys[i + 1].frame > f))
                    hit = i;
            } else if (k.blendBack >= 0 && k.frame <= f &&
                       f < static_cast<int64_t>(k.frame) + static_cast<int64_t>(k.blendBack)) {
                hit = i;  // frame plus blend-back in 64 bits: no overflow
            }
        }
        if (hit == count)
            continue;
        const int32_t span = s.planes[p].span;
        CTransformation& g = nodes[span].global;
        auto pinned = [&](const ClampKey& c) {
            CVector3 pos = c.position;
            if (c.frameReference >= 1)
                pos.MulByTransformationInPlace(nodes[c.referenceNode].global);
            return pos;
        };
        const ClampKey& k = keys[hit];
        if (k.isClamp) {
            g.SetTranslation(pinned(k));
        } else {
            size_t c = hit;
            while (c > 0 && !keys[c - 1].isClamp)
                --c;
            if (c > 0) {
                const CVector3 pin = pinned(keys[c - 1]);
                const double w = ((static_cast<double>(f) + fraction) - static_cast<double>(k.frame)) /
                                 static_cast<double>(k.blendBack);
                const CVector3 now = g.GetTranslation();
                g.SetTranslation(CVector3(pin.GetX() * (1.0 - w) + now.GetX() * w,
                                          pin.GetY() * (1.0 - w) + now.GetY() * w,
                                          pin.GetZ() * (1.0 - w) + now.GetZ() * w));
            }
        }
        const int32_t anchor = s.planes[p].anchor_index;
        if (anchor >= 0) {
            CVector3 t = g.GetTranslation();
            limitReach(t, nodes[anchor].global.GetTranslation(), nodes[span].length);
            g.SetTranslation(t);
        }
    }
}
