// The parameters of the adjustment page "RetargetAdjustPPG": the static ones
// its _Define declares and the ones taken from the target map when the live
// set-up puts the page on a model.

#include <algorithm>
#include <limits>

#include "core/scene_utilities.h"
#include "kvo/kvo.h"
#include "model/model_map.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_adjust_page.h"

using namespace KVO;
using namespace adjust_names;

namespace {

// Declares the adjustment page's parameters in two stages and answers the structure questions that
// shape them. The host callback adds the static ones with neutral defaults;
// addRetargetAdjustParameters then needs that page, because it writes the map's scale into one of
// them before adding hip, chain and plane parameters. Chains are chosen by isSemiFreeNode, and
// planes by whether their span node has an object. Names are built from node names plus fixed
// suffixes, and numbered string parameters record those node names so that the layout can find the
// sets again.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr int32_t kCapsPersist = kvPersistable;                  // 4
constexpr int32_t kCapsAnimated = kvPersistable | kvAnimatable;  // 5
constexpr int32_t kCapsHidden = kvPersistable | kvSilent;        // 20

// Caption and description are left empty; the labels the user sees come from the layout.
Parameter addPlain(CustomProperty& page, const CString& name, CValue::DataType type, int32_t caps,
                   const CValue& value) {
    Parameter p;
    page.AddParameter(name, type, caps, CString(), CString(), value, p);
    return p;
}

// lo and hi are the hard limits of the value, while the suggested pair is the range offered to the
// user for ordinary work.
Parameter addRanged(CustomProperty& page, const CString& name, CValue::DataType type, int32_t caps, const CValue& value,
                    const CValue& lo, const CValue& hi, const CValue& suggestedLo, const CValue& suggestedHi) {
    Parameter p;
    page.AddParameter(name, type, caps, CString(), CString(), value, lo, hi, suggestedLo, suggestedHi, p);
    return p;
}

// The value itself is practically unbounded and range sets just the suggested span: with a range
// of 10 the control suggests -10 to 10, but 25 is still accepted.
Parameter addOffset(CustomProperty& page, const CString& name, double range) {
    return addRanged(page, name, CValue::kvDouble, kCapsAnimated, CValue(0.0), CValue(-kLargest), CValue(kLargest),
                     CValue(-range), CValue(range));
}

CString numbered(const wchar_t* prefix, int32_t i) { return CString(prefix) + CValue(i).GetAsText(); }

const NodeMapEntry* entryOf(const ModelMap& map, int32_t node) {
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (node < 0 || static_cast<size_t>(node) >= map.nodeMap.size())
        return nullptr;
    return &map.nodeMap[static_cast<size_t>(node)];
}

bool hasObject(const ModelMap& map, int32_t node) {
    const NodeMapEntry* entry = entryOf(map, node);
    return entry != nullptr && entry->object.IsValid();
}

int32_t nodeCount(const ModelMap& map) {
    if (map.structure == nullptr)
        return 0;
    // The smaller of the declared count and the actual array size, so an index below it lies
    // within nodes even when the two disagree. planeCount does the same for planes.
    return std::min<int32_t>(map.structure->numNodes, static_cast<int32_t>(map.structure->nodes.size()));
}

int32_t planeCount(const ModelMap& map) {
    if (map.structure == nullptr)
        return 0;
    return std::min<int32_t>(map.structure->numPlanes, static_cast<int32_t>(map.structure->planes.size()));
}

}  // namespace

// ------------------------------------------------------------ structure queries

int32_t findFreeAncestor(const ModelMap& map, int32_t node) {
    const int32_t count = nodeCount(map);
    if (node <= 0 || node >= count)
        return 0;
    const std::vector<StructureNode>& nodes = map.structure->nodes;
    // Starts at the parent, so node itself is never the answer. If 4 hangs below 3, 3 below the
    // free node 2, and 2 below 0, then node 4 gives 2 and node 2 gives 0.
    int32_t n = nodes[static_cast<size_t>(node)].parent;
    // The walk stops at node 0; a broken link (out of range, or a loop longer
    // than the structure) ends it there as well.
    for (int32_t steps = 0; n > 0 && n < count && steps < count; ++steps) {
        if (nodes[static_cast<size_t>(n)].type == kFreeNode)
            return n;
        n = nodes[static_cast<size_t>(n)].parent;
    }
    return 0;
}

bool carriesPlaneChain(const ModelMap& map, int32_t node) {
    const int32_t count = nodeCount(map);
    for (int32_t p = 0; p < planeCount(map); ++p) {
        const int32_t anchor = map.structure->planes[static_cast<size_t>(p)].anchor_index;
        if (anchor <= 0 || anchor >= count)
            continue;
        const int32_t parent = map.structure->nodes[static_cast<size_t>(anchor)].parent;
        int32_t ancestor = 0;
        // The anchor's parent is tested first because findFreeAncestor leaves out the node it
        // starts from. With anchor 7 below 5, a free 5 is the answer; otherwise the search goes on
        // above 5.
        if (parent >= 0 && parent < count && map.structure->nodes[static_cast<size_t>(parent)].type == kFreeNode)
            ancestor = parent;
        else
            ancestor = findFreeAncestor(map, parent);
        if (ancestor == node)
            return true;
    }
    return false;
}

bool isSemiFreeNode(const ModelMap& map, int32_t node, int32_t* depth) {
    // nodeCount is 0 without a structure, so this test also guards the access to nodes below.
    if (node < 0 || node >= nodeCount(map) || !hasObject(map, node))
        return false;
    const StructureNode& structureNode = map.structure->nodes[static_cast<size_t>(node)];
    if (structureNode.type != kFreeNode || structureNode.parent < 0)
        return false;
    const NodeMapEntry* parentEntry = entryOf(map, structureNode.parent);
    const X3DObject parentObject = parentEntry != nullptr ? parentEntry->object : X3DObject();
    const int32_t d = getDepthBelow(entryOf(map, node)->object, parentObject);
    // Depth 1 is a direct child, which moves with its parent object in the ordinary way and is not
    // semi-free. Depths of 2 or more pass, and so does -1. The caller's depth is written just when
    // the answer is true.
    if (d != -1 && d <= 1)
        return false;
    if (depth != nullptr)
        *depth = d;
    return true;
}

// ------------------------------------------------------------ parameters

void addRetargetAdjustParameters(CustomProperty& page, ModelMap* map, const Model& /*model*/) {
    if (map == nullptr || !page.IsValid())
        return;
    map->readMapProperty();
    page.PutParameterValue(kScale, CValue(map->scale));

    // The leg length scales the suggested range of hip and chain offsets; a missing or negative
    // length falls back to 10 so that the range does not collapse to nothing.
    const double leg = map->legLength > 0.0 ? map->legLength : 10.0;
    const int32_t planes = planeCount(*map);
    int32_t validPlanes = 0;
    for (int32_t p = 0; p < planes; ++p)
        if (hasObject(*map, map->structure->planes[static_cast<size_t>(p)].span))
            ++validPlanes;

    // This counts planes with an object, not the highest plane number. If the middle one of 3
    // planes has none, the count is 2 while the names are numbered 0 and 2.
    addPlain(page, kNumPlanes, CValue::kvInt4, kCapsHidden, CValue(validPlanes));
    addPlain(page, kOffsetFeet, CValue::kvBool, kCapsPersist, CValue(true));
    addOffset(page, kHipX, leg);
    addOffset(page, kHipY, leg);
    addOffset(page, kHipZ, leg);

    int32_t semiFree = 0;
    for (int32_t n = 0; n < nodeCount(*map); ++n) {
        int32_t depth = 0;
        if (!isSemiFreeNode(*map, n, &depth))
            continue;
        const CString name = map->structure->nodes[static_cast<size_t>(n)].name;
        // Depth -1 means the node's object is not below its parent's object. Such a chain keeps
        // editable position offsets, but its tangent lengths and rotations are locked.
        const bool readOnly = depth == -1;
        // Numbered by semi-free nodes found so far, not by node index, so the numbers run without
        // gaps up to the count stored after the loop.
        addPlain(page, numbered(kSemiNamePrefix, semiFree), CValue::kvString, kCapsHidden, CValue(name));
        addOffset(page, name + kChainX, leg);
        addOffset(page, name + kChainY, leg);
        addOffset(page, name + kChainZ, leg);
        if (carriesPlaneChain(*map, n))
            addPlain(page, name + kChainOffsetChildren, CValue::kvBool, kCapsPersist, CValue(true));
        Parameter locked[5];
        locked[0] = addRanged(page, name + kChainAnchorTangentLength, CValue::kvDouble, kCapsAnimated, CValue(1.0),
                              CValue(0.1), CValue(kLargest), CValue(0.1), CValue(4.0));
        locked[1] = addRanged(page, name + kChainGoalTangentLength, CValue::kvDouble, kCapsAnimated, CValue(1.0),
                              CValue(0.1), CValue(kLargest), CValue(0.1), CValue(4.0));
        const wchar_t* const axes[3] = {kChainRX, kChainRY, kChainRZ};
        for (int32_t a = 0; a < 3; ++a)
            locked[2 + a] = addRanged(page, name + axes[a], CValue::kvDouble, kCapsAnimated, CValue(0.0),
                                      CValue(-180.0), CValue(180.0), CValue(-180.0), CValue(180.0));
        // The parameters are created alike in both cases and locked afterwards, so the page has
        // the same set of names whether or not the chain is read-only.
        if (readOnly)
            for (Parameter& p : locked)
                p.PutCapabilityFlag(kvReadOnly, true);
        ++semiFree;
    }
    addPlain(page, kNumSemiFree, CValue::kvInt4, kCapsHidden, CValue(semiFree));

    for (int32_t p = 0; p < planes; ++p) {
        const int32_t span = map->structure->planes[static_cast<size_t>(p)].span;
        // Skips the same planes that the count above left out. The numbering still uses p, so
        // later planes keep their structure index.
        if (!hasObject(*map, span))
            continue;
        const NodeMapEntry& entry = *entryOf(*map, span);
        const StructureNode& spanNode = map->structure->nodes[static_cast<size_t>(span)];
        const CString s = spanNode.name;
        // Plane offsets take their suggested range from the span's own length rather than the leg
        // length, so a short limb gets a finer range.
        const double d = entry.length;
        addPlain(page, numbered(kPlaneNamePrefix, p), CValue::kvString, kCapsHidden, CValue(s));
        addPlain(page, numbered(kPlaneObjectPrefix, p), CValue::kvString, kCapsHidden, CValue(entry.object.GetName()));
        addOffset(page, s + kPlaneX, d);
        addOffset(page, s + kPlaneY, d);
        addOffset(page, s + kPlaneZ, d);
        addRanged(page, s + kPlaneRoll, CValue::kvDouble, kCapsAnimated, CValue(0.0), CValue(-360.0), CValue(360.0),
                  CValue(-360.0), CValue(360.0));
        // Here the hard and suggested limits agree, so a stretch outside 0.1 to 2.0 cannot be
        // entered; the roll above is bounded in the same way.
        addRanged(page, s + kPlaneStretch, CValue::kvDouble, kCapsAnimated, CValue(1.0), CValue(0.1), CValue(2.0),
                  CValue(0.1), CValue(2.0));
        addPlain(page, s + kPlaneClamp, CValue::kvBool, kCapsAnimated, CValue(false));
        addPlain(page, s + kPlaneFrame, CValue::kvInt4, kCapsPersist, CValue(int32_t(0)));
        // The hard upper limit is the largest 32-bit integer, so in practice just 0 bounds the
        // time; the control suggests 0 to 10.
        addRanged(page, s + kPlaneBlendBack, CValue::kvInt4, kCapsPersist, CValue(int32_t(4)), CValue(int32_t(0)),
                  CValue(int32_t(2147483647)), CValue(int32_t(0)), CValue(int32_t(10)));
        // The foot setting starts from the structure's friction flag and can then be changed per
        // plane.
        addPlain(page, s + kPlaneFoot, CValue::kvBool, kCapsPersist, CValue(spanNode.friction));
    }
}

KVO_PLUGIN_EXPORT CStatus RetargetAdjustPPG_Define(CRef& contextRef) {
    CustomProperty page(Context(contextRef).GetSource());
    addPlain(page, kInsertionFrame, CValue::kvInt4, kCapsPersist, CValue(int32_t(0)));
    // Speed and Scale share a lower limit, kMinimumSpeed, and cannot be animated; Stride below can
    // be animated and may go down to 0.
    addRanged(page, kSpeed, CValue::kvDouble, kCapsPersist, CValue(1.0), CValue(kMinimumSpeed), CValue(kLargest),
              CValue(kMinimumSpeed), CValue(4.0));
    addRanged(page, kScale, CValue::kvDouble, kCapsPersist, CValue(1.0), CValue(kMinimumSpeed), CValue(kLargest),
              CValue(kMinimumSpeed), CValue(4.0));
    addRanged(page, kStride, CValue::kvDouble, kCapsAnimated, CValue(1.0), CValue(0.0), CValue(kLargest), CValue(0.0),
              CValue(4.0));
    addPlain(page, kPing, CValue::kvInt4, kCapsHidden, CValue(int32_t(0)));
    // Holds the choice in the rotation combo, which the Edit button reads later; 0 selects the
    // first entry.
    addPlain(page, kRotNodes, CValue::kvInt4, kCapsHidden, CValue(int32_t(0)));
    return CStatus::OK;
}
