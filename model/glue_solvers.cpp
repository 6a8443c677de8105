// Binding a glue to a rig and its map, and the per-frame node solvers.
#include <cmath>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"

using KVO::CString;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// The anchor joint's roll parameter is in degrees; this rounded factor turns
// it into radians.
constexpr double kJointRollToRadians = 0.017453293;
// A plane normal this short means the limb is straight and spans no plane.
constexpr double kBentNormalLength = 0.5;
// Below this the node's Y axis lies along world X and the swing goes there
// in one turn.
constexpr double kSwingAlongX = 0.0001;

// Gives -1 for a missing map, a map without a structure and, as the callers rely on, an unknown
// name, so one test for a negative index covers these cases.
int32_t nodeIndex(const ModelMap* map, const CString& name) {
    return map && map->structure ? map->structure->getNodeIndex(name) : -1;
}

double hostParameterValue(const CString& path) {
    KVO::CValueArray args;
    args.Add(path);
    KVO::CValue out;
    KVO::Application().ExecuteCommand(L"GetValue", args, out);
    return static_cast<double>(out);
}

void setHostParameterValue(const CString& path, const KVO::CValue& value) {
    KVO::CValueArray args;
    args.Add(path);
    args.Add(value);
    KVO::CValue out;
    KVO::Application().ExecuteCommand(L"SetValue", args, out);
}

}  // namespace

// ------------------------------------------------------------ binding

void GlueMap::bindToRig(const KVO::Model& model, ModelMap* map_) {
    // The map is kept by pointer, not copied, and the solvers read it on later calls, so it has to
    // outlive this binding. A null map still binds the rig objects; the solvers then return at
    // once.
    map = map_;
    const int32_t numNodes = map ? static_cast<int32_t>(map->nodeMap.size()) : 0;

    for (GlueMocap& g : mocaps) {
        g.object = findObjectNamed(model, g.rignodename);
        getNeutralPose(g.object, g.neutralPose);
        g.node = nodeIndex(map, g.TagObj);
        // A failed lookup leaves tagNode at the value it had before, while node itself becomes -1
        // and switches solveMocap off for this glue.
        if (g.node >= 0)
            g.tagNode = g.node;
    }

    for (GluePlane& g : planes) {
        g.object = findObjectNamed(model, g.rignodename);
        getNeutralPose(g.object, g.neutralPose);
        // Cleared before the search, so that a glue whose plane is not found holds -1, which
        // solvePlane rejects, and not an index from an earlier binding.
        g.planeIndex = -1;
        if (!map || !map->structure)
            continue;
        const ModelStructure& s = *map->structure;
        for (int32_t p = 0; p < s.numPlanes && p < static_cast<int32_t>(s.planes.size()); ++p)
            if (s.planes[p].name == g.Mid) {
                g.planeIndex = p;
                break;
            }
        if (g.planeIndex < 0)
            continue;
        const StructurePlane& plane = s.planes[g.planeIndex];
        const int32_t a = plane.anchor_index;
        const KVO::X3DObject anchor =
            a >= 0 && a < numNodes ? map->nodeMap[static_cast<size_t>(a)].object : KVO::X3DObject();
        if (anchor.IsValid()) {
            // The sign follows the handedness of the anchor: a roll of 90 gives about -1.5708 on a
            // plain joint and +1.5708 on one with negative X scaling. solvePlane adds the result
            // to an angle in radians, so it must not be converted again there.
            const double roll = hostParameterValue(anchor.GetFullName() + L".joint.roll");
            const bool mirrored = !(globalNow(anchor).GetScaling().GetX() >= 0);
            g.jointRoll = roll * (mirrored ? kJointRollToRadians : -kJointRollToRadians);
        }
        // Copies a length the map has measured already. ModelMap::computeNodeLengths must
        // therefore run before the binding, and a later change of the measures needs a new binding
        // to reach UpLength.
        if (plane.span >= 0 && plane.span < numNodes)
            g.UpLength = map->nodeMap[static_cast<size_t>(plane.span)].length;
    }

    for (GlueSpine& sp : spines) {
        sp.anchorObject = findObjectNamed(model, sp.anchor);
        sp.baseObject = findObjectNamed(model, sp.base);
        sp.endObject = findObjectNamed(model, sp.end);
        sp.goalNode = nodeIndex(map, sp.goal);
        // reset destroys the constraint of an earlier binding. The joint objects below are taken
        // from the new chain, so the constraint has to be built before jointCount and joints are
        // filled.
        sp.constraint.reset(
            new SpineConstraint(sp.anchorObject, sp.baseObject, sp.endObject, sp.aaxis, sp.aroll, sp.axis, sp.roll));
        sp.jointCount = sp.constraint->jointCount();
        // assign replaces the whole list, so no neutral pose of an earlier chain survives a second
        // binding.
        sp.joints.assign(static_cast<size_t>(sp.jointCount), SpineJoint());
        for (int32_t k = 0; k < sp.jointCount; ++k) {
            SpineJoint& joint = sp.joints[static_cast<size_t>(k)];
            joint.object = KVO::X3DObject(sp.constraint->chain[k]);
            getNeutralPose(joint.object, joint.neutralPose);
            // The spine solves these joints itself; the host chain must not.
            if (joint.object.IsA(KVO::kvChainBoneID))
                setHostParameterValue(joint.object.GetFullName() + L".joint.chntype", KVO::CValue(int32_t(2)));
        }
    }
}

// ------------------------------------------------------------ solvers

void GlueMap::solveMocap(KVO::KinematicState& global, int32_t i) const {
    // Turns the sampled pose of one map node into the global pose of the glued object. An unbound
    // glue, a bad index or an unmatched node leaves the state as it came in.
    if (!map || i < 0 || i >= static_cast<int32_t>(mocaps.size()))
        return;
    const GlueMocap& g = mocaps[static_cast<size_t>(i)];
    const int32_t numNodes = static_cast<int32_t>(map->nodeMap.size());
    if (g.node < 0 || g.node >= numNodes)
        return;
    const NodeMapEntry& e = map->nodeMap[static_cast<size_t>(g.node)];
    if (e.match < 0)
        return;

    // Starting from the incoming transform keeps its scaling, and also the half the glue type
    // leaves out: the rotation for a position-only glue, the translation for an orientation-only
    // one.
    CTransformation t = global.GetTransform();
    if (g.Type != kGlueOrientationOnly)
        t.SetTranslation(e.global.GetTranslation());
    if (g.Type != kGluePositionOnly) {
        // The offset comes first in the product and the node's global rotation second, so the
        // offset acts in the node's own frame. Swapping them would apply it about the world axes.
        CRotation r = g.rotationOffset;
        r.MulInPlace(e.global.GetRotation());
        if (g.tagNode >= 0 && g.tagNode < numNodes) {
            const NodeMapEntry& tagged = map->nodeMap[static_cast<size_t>(g.tagNode)];
            // The correction depends on the scaling of the driven object and on the axes of the
            // tagged node, so it has to come after the offset and the node's rotation are
            // combined.
            r = rotationForMirroredFrame(r, t.GetScaling(), tagged.align, tagged.roll);
        }
        t.SetRotation(r);
    }
    global.PutTransform(t);
}

// Places the up-vector target of a limb: a unit direction across the limb is found in its plane,
// turned about the limb by the twist and roll, scaled to UpLength and added to a joint position.
// It reads the node globals and the plane normal, so both must belong to the frame being solved.
void GlueMap::solvePlane(KVO::KinematicState& global, int32_t j) const {
    if (!map || !map->structure || j < 0 || j >= static_cast<int32_t>(planes.size()))
        return;
    const GluePlane& g = planes[static_cast<size_t>(j)];
    const int32_t p = g.planeIndex;
    if (p < 0 || p >= map->structure->numPlanes || p >= static_cast<int32_t>(map->planeMap.size()) ||
        p >= static_cast<int32_t>(map->structure->planes.size()))
        return;
    const StructurePlane& plane = map->structure->planes[p];
    const int32_t numNodes = static_cast<int32_t>(map->nodeMap.size());
    // The three joints are checked together before any reference is taken, since the code below
    // indexes nodeMap with them unguarded.
    for (int32_t n : {plane.anchor_index, plane.mid, plane.span})
        if (n < 0 || n >= numNodes)
            return;
    const PlaneMapEntry& pm = map->planeMap[static_cast<size_t>(p)];
    const CTransformation& anchorGlobal = map->nodeMap[static_cast<size_t>(plane.anchor_index)].global;

    // computePlaneNormals writes normals of length one or zero, so 0.5 separates the two with a
    // wide margin. The negated test also sends a NaN length down the straight-limb path.
    if (!(pm.normal.GetLength() >= kBentNormalLength)) {
        // A straight limb spans no plane: keep the default pose on the anchor.
        CTransformation t;
        // def is taken as relative to the anchor, so the target follows the anchor rigidly while
        // the limb is straight. The incoming transform is replaced whole here, not just its
        // translation.
        t.Mul(g.def, anchorGlobal);
        global.PutTransform(t);
        return;
    }

    const CVector3 a = anchorGlobal.GetTranslation();
    const CVector3 m = map->nodeMap[static_cast<size_t>(plane.mid)].global.GetTranslation();
    const CVector3 s = map->nodeMap[static_cast<size_t>(plane.span)].global.GetTranslation();
    CVector3 d, n = pm.normal, u;
    d.Sub(s, a);
    // With a normal from computePlaneNormals, u points to the side on which the limb bends. For an
    // anchor at (0,0,0), mid (0,-1,1) and span (0,-2,0), the normal is (-1,0,0), d is (0,-2,0) and
    // their cross product is (0,0,2), which is the side of the mid joint.
    u.Cross(n, d);
    d.NormalizeInPlace();
    u.NormalizeInPlace();
    n.NormalizeInPlace();
    // A zero sign means no choice of side. Scaling by it would collapse u to a null vector and put
    // the target on the joint itself.
    if (g.Sign != 0)
        u.ScaleInPlace(static_cast<double>(g.Sign));
    CVector3 w;
    w.Sub(a, m);
    w.NormalizeInPlace();
    // In the example above w is about (0,0.71,-0.71) and its dot product with d is -0.71, so this
    // is skipped. With the mid joint at (0,1,1), w is about (0,-0.71,-0.71), the product is +0.71
    // and w takes the place of u.
    if (w.Dot(d) > 0) {
        // The mid joint lies behind the anchor: point from it to the anchor,
        // flattened into the limb plane.
        CVector3 along;
        along.Scale(w.Dot(n), n);
        u.Sub(w, along);
        u.NormalizeInPlace();
    }
    CRotation turn;
    // twistAngle is in degrees and is converted here, while jointRoll was stored in radians by
    // bindToRig. The axis d must already have unit length.
    turn.SetFromAxisAngle(d, pm.twistAngle * kDegreesToRadians + g.jointRoll);
    u.MulByRotationInPlace(turn);
    u.ScaleInPlace(g.UpLength);

    CVector3 target;
    // A limb of fewer than four bones measures the offset from its anchor, a longer one from its
    // mid joint.
    target.Add(plane.bones.GetCount() < 4 ? a : m, u);
    CTransformation t = global.GetTransform();
    t.SetTranslation(target);
    global.PutTransform(t);
}

// Writes the part of a node's motion that target k asks for, as a local pose under the given
// parent. The mask built in ModelMap::readDecompositionTargets selects the channels.
void GlueMap::solveDecomp(const KVO::KinematicState& parentGlobal, KVO::KinematicState& local, int32_t n,
                          int32_t k) const {
    if (!map || n < 0 || n >= static_cast<int32_t>(map->nodeMap.size()))
        return;
    const NodeMapEntry& e = map->nodeMap[static_cast<size_t>(n)];
    if (k < 0 || k >= static_cast<int32_t>(e.decompTargets.size()) || e.match < 0)
        return;
    const int32_t mask = e.decompTargets[static_cast<size_t>(k)].mask;
    const CTransformation parent = parentGlobal.GetTransform();

    // This branch needs RX and RZ without RY and returns early, so position bits in the same mask
    // have no effect. The result keeps the parent's position.
    if ((mask & kDecompRX) && (mask & kDecompRZ) && !(mask & kDecompRY)) {
        // Swing only: the parent's frame turned so that its Y axis meets
        // the node's Y axis, with no twist about it.
        const CVector3 y0(0, 1, 0);
        CVector3 y = y0;
        y.MulByRotationInPlace(e.global.GetRotation());
        CRotation r = parent.GetRotation();
        // If the Y axis lies along X, its projection onto the YZ plane is almost null and gives no
        // direction to swing to, so the two-step path below cannot be used.
        if (std::fabs(y.GetY()) < kSwingAlongX && std::fabs(y.GetZ()) < kSwingAlongX) {
            r.MulInPlace(swing(y0, y));
        } else {
            // The swing is split in two: first within the YZ plane, then out of it towards X. For
            // y = (0.6, 0, 0.8), yp is (0, 0, 0.8), so the first turn takes Y to Z and the second
            // takes Z to y.
            const CVector3 yp(0, y.GetY(), y.GetZ());
            r.MulInPlace(swing(y0, yp));
            r.MulInPlace(swing(yp, y));
        }
        CTransformation q = parent;
        q.SetRotation(r);
        local.PutTransform(KVO::MATH::MapWorldPoseToObjectSpace(parent, q));
        return;
    }

    CTransformation l = KVO::MATH::MapWorldPoseToObjectSpace(parent, e.global);
    const CVector3 t = l.GetTranslation();
    const CVector3 a = l.GetRotationXYZAngles();
    // A channel that is not in the mask becomes zero; it does not keep the value the target had
    // before.
    CVector3 o(mask & kDecompPX ? t.GetX() : 0.0, mask & kDecompPY ? t.GetY() : 0.0, mask & kDecompPZ ? t.GetZ() : 0.0);
    CVector3 r;
    // Either the three angles are taken together or a single one, with Y before X before Z. A mask
    // with RX and RY but no RZ thus yields the Y angle alone.
    if ((mask & kDecompRX) && (mask & kDecompRY) && (mask & kDecompRZ))
        r = a;
    else if (mask & kDecompRY)
        r.PutY(a.GetY());
    else if (mask & kDecompRX)
        r.PutX(a.GetX());
    else if (mask & kDecompRZ)
        r.PutZ(a.GetZ());

    // A rotation turned into a position: where the node's unit axis points,
    // seen from the parent.
    const int32_t unitAxis = mask & kDecompRtoPX ? 0 : mask & kDecompRtoPY ? 1 : mask & kDecompRtoPZ ? 2 : -1;
    // The point lies one unit along the chosen axis in the node's space and is carried to the
    // world, then into the parent's space. It replaces the whole of o, so the plain position bits
    // are overruled. If several of these bits are set, the first in the order X, Y, Z decides.
    if (unitAxis >= 0) {
        CVector3 point;
        point[unitAxis] = 1.0;
        point.MulByTransformationInPlace(e.global);
        o = KVO::MATH::MapWorldPositionToObjectSpace(parent, point);
    }
    l.SetTranslation(o);
    l.SetRotationFromXYZAnglesValues(r.GetX(), r.GetY(), r.GetZ(), KVO::MATH::kvXYZ);
    local.PutTransform(l);
}
