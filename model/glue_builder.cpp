// Building the glue of a freshly tagged rig: which rig objects the limbs'
// chains keep, which joint chains bend as spines, and which objects copy
// their mapped node; the side of each limb plane its up-vector object lies
// on; and handing unmatched nodes over to a coincident matched parent.
#include <algorithm>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"

using KVO::CString;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// The spine's curve handles are this share of the free node's length.
constexpr double kSpineTangentShare = 0.35;
// The end object is pulled this far toward the anchor while a plane is
// measured, so that a fully stretched limb still bends a little.
constexpr double kMeasureReach = 0.99;
// Two rig objects closer than this share of the leg length coincide.
constexpr double kCoincidentShare = 0.0001;

const KVO::X3DObject& objectOf(const ModelMap& map, int32_t i) {
    static const KVO::X3DObject none;
    return i >= 0 && i < static_cast<int32_t>(map.nodeMap.size()) ? map.nodeMap[static_cast<size_t>(i)].object : none;
}

// How a tagged object that is neither a limb joint nor a spine follows its
// node; the first rule that applies decides.
int32_t mocapType(const ModelMap& map, int32_t n, const KVO::X3DObject& object) {
    const StructureNode& node = map.structure->nodes[n];
    if (node.type == kChainNode)
        return kGlueOrientationOnly;
    const KVO::Parameter rotx = object.GetParameter(L"rotx");
    if (KVO::Expression(rotx.GetSource()).IsValid())
        return kGluePositionOnly;
    const KVO::X3DObject& parentObject = objectOf(map, node.parent);
    if (node.parent >= 0 && parentObject.IsValid() && parentObject == object.GetParent3DObject())
        return kGlueOrientationOnly;
    // A constraint already gives one half of the pose; the glue gives the
    // other.
    const KVO::CRefArray constraints = object.GetKinematics().GetConstraints();
    for (const KVO::CRef& ref : constraints) {
        const CString name = KVO::KVObject(ref).GetName();
        if (name == L"Position Cns")
            return kGlueOrientationOnly;
        if (name == L"Orientation Cns")
            return kGluePositionOnly;
    }
    return kGluePositionOrientation;
}

// True when object lies below model at any depth, models nested inside it
// (a skeleton kept in a model of its own) included.
bool isInside(const KVO::X3DObject& object, const KVO::Model& model) {
    for (KVO::X3DObject o = object; o.IsValid(); o = o.GetParent3DObject()) {
        if (o == model)
            return true;
    }
    return false;
}

}  // namespace

GlueMap* GlueMap::createFromRig(const KVO::Model& model, ModelMap* map_) {
    GlueMap* glue = new GlueMap;
    glue->map = map_;
    if (!map_ || !map_->structure)
        return glue;
    const ModelMap& m = *map_;
    const ModelStructure& s = *m.structure;
    const int32_t numNodes = std::min<int32_t>(s.numNodes, static_cast<int32_t>(m.nodeMap.size()));
    std::vector<bool> covered(static_cast<size_t>(std::max<int32_t>(numNodes, 0)), false);
    auto cover = [&](int32_t i) {
        if (i >= 0 && i < numNodes)
            covered[static_cast<size_t>(i)] = true;
    };

    // Limbs keep their own chain solving: only the anchor joint's up-vector
    // object is glued, and the joints before the end get no record.
    for (int32_t p = 0; p < s.numPlanes && p < static_cast<int32_t>(s.planes.size()); ++p) {
        const StructurePlane& plane = s.planes[p];
        const KVO::X3DObject& anchor = objectOf(m, plane.anchor_index);
        if (!anchor.IsA(KVO::kvChainBoneID))
            continue;
        const KVO::X3DObject up = KVO::ChainBone(anchor.GetRef()).GetJoint().GetUpVectorReference();
        if (up.IsValid()) {
            GluePlane g;
            g.rignodename = up.GetName();
            g.Mid = plane.name;
            glue->planes.push_back(g);
        }
        for (int32_t b = 1; b < plane.bones.GetCount(); ++b)
            cover(plane.bones[b]);
    }

    // Semi-free chains: a free node whose rig object hangs at least two
    // joints below its parent's object.
    for (int32_t i = 0; i < numNodes; ++i) {
        const NodeMapEntry& entry = m.nodeMap[static_cast<size_t>(i)];
        if (s.nodes[i].type != kFreeNode || !entry.object.IsValid() || entry.overrideMatch >= 0)
            continue;
        const int32_t p = s.nodes[i].parent;
        if (p <= 0 || p >= numNodes)
            continue;
        const KVO::X3DObject& parentObject = objectOf(m, p);
        KVO::X3DObject cursor = entry.object;
        KVO::X3DObject last;
        int32_t steps = 0;
        while (cursor.IsValid() && cursor != parentObject && cursor != model && isInside(cursor, model)) {
            ++steps;
            last = cursor;
            cursor = cursor.GetParent3DObject();
        }
        if (parentObject.IsValid() && cursor == parentObject) {
            if (steps < 2)
                continue;  // directly under its parent: a mocap record
            const NodeMapEntry& anchorEntry = m.nodeMap[static_cast<size_t>(p)];
            GlueSpine sp;
            sp.anchor = parentObject.GetName();
            sp.base = last.GetName();
            sp.end = entry.object.GetName();
            sp.goal = s.nodes[i].name;
            sp.aaxis = anchorEntry.align;
            sp.aroll = anchorEntry.roll;
            sp.axis = entry.align;
            sp.roll = entry.roll;
            sp.atan.Scale(kSpineTangentShare * entry.length, sp.aaxis);
            sp.gtan.Scale(-kSpineTangentShare * entry.length, sp.axis);
            glue->spines.push_back(std::move(sp));
            cover(i);
        } else {
            cover(p);  // the chain leaves the model: its parent gets no record
        }
    }

    for (int32_t n = 0; n < numNodes; ++n) {
        const KVO::X3DObject& object = m.nodeMap[static_cast<size_t>(n)].object;
        if (covered[static_cast<size_t>(n)] || !object.IsValid())
            continue;
        GlueMocap g;
        g.rignodename = object.GetName();
        g.TagObj = s.nodes[n].name;
        g.Type = mocapType(m, n, object);
        glue->mocaps.push_back(g);
    }

    glue->computePlanes(model, map_);
    return glue;
}

void GlueMap::computePlanes(const KVO::Model& model, ModelMap* map_) {
    bindToRig(model, map_);
    if (!map || !map->structure)
        return;
    const ModelMap& m = *map;
    const ModelStructure& s = *m.structure;
    for (GluePlane& g : planes) {
        if (g.planeIndex < 0 || g.planeIndex >= static_cast<int32_t>(s.planes.size()))
            continue;
        const StructurePlane& plane = s.planes[g.planeIndex];
        const KVO::X3DObject& anchor = objectOf(m, plane.anchor_index);
        const KVO::X3DObject& mid = objectOf(m, plane.mid);
        const KVO::X3DObject& end = objectOf(m, plane.span);
        if (!anchor.IsValid() || !mid.IsValid() || !end.IsValid() || !g.object.IsValid())
            continue;

        const CTransformation anchorGlobal = globalNow(anchor);
        const CVector3 a = anchorGlobal.GetTranslation();
        const CTransformation endGlobal = globalNow(end);
        CVector3 d;
        d.Sub(endGlobal.GetTranslation(), a);
        d.ScaleInPlace(kMeasureReach);
        CVector3 reach;
        reach.Add(a, d);
        CTransformation moved = endGlobal;
        moved.SetTranslation(reach);
        putGlobalNow(end, moved);

        const CVector3 midPosition = globalNow(mid).GetTranslation();
        CVector3 e, n, u;
        e.Sub(midPosition, a);
        n.Cross(d, e);
        u.Cross(n, d);
        const bool mirrored = !(anchorGlobal.GetScaling().GetX() >= 0);
        CRotation turn;
        turn.SetFromAxisAngle(d, mirrored ? g.jointRoll : -g.jointRoll);
        u.MulByRotationInPlace(turn);
        u.NormalizeInPlace();
        const CTransformation upGlobal = globalNow(g.object);
        CVector3 side;
        side.Sub(upGlobal.GetTranslation(), midPosition);
        g.Sign = side.Dot(u) >= 0 ? 1 : -1;

        // The rest offset is read with the end object back in place: an
        // up-vector object that hangs below the end object moved with it.
        putGlobalNow(end, endGlobal);
        g.def = KVO::MATH::MapWorldPoseToObjectSpace(anchorGlobal, globalNow(g.object));
    }
}

void GlueMap::relinkCoincidentMocaps() {
    if (!map || !map->structure)
        return;
    const ModelMap& m = *map;
    const ModelStructure& s = *m.structure;
    const int32_t numNodes = std::min<int32_t>(s.numNodes, static_cast<int32_t>(m.nodeMap.size()));
    for (GlueMocap& g : mocaps) {
        const int32_t n = g.node;
        if (n < 0 || n >= numNodes || m.nodeMap[static_cast<size_t>(n)].match >= 0)
            continue;
        const int32_t p = s.nodes[n].parent;
        if (p < 0 || p >= numNodes || m.nodeMap[static_cast<size_t>(p)].match < 0)
            continue;
        bool isSpan = false;
        for (const StructurePlane& plane : s.planes)
            isSpan = isSpan || plane.span == p;
        if (!isSpan)
            continue;
        const NodeMapEntry& child = m.nodeMap[static_cast<size_t>(n)];
        const NodeMapEntry& parent = m.nodeMap[static_cast<size_t>(p)];
        if (!child.object.IsValid() || !parent.object.IsValid())
            continue;
        CVector3 gap;
        gap.Sub(globalNow(child.object).GetTranslation(), globalNow(parent.object).GetTranslation());
        if (gap.GetLength() < m.legLength * kCoincidentShare) {
            g.rotationOffset = computeAimUpRotation(child.align, child.roll, parent.align, parent.roll);
            g.node = p;
        }
    }
}
