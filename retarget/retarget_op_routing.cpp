// Routing of changed adjustment parameters into the live state, and the
// retiming of animated adjustments when "Speed" changes.

#include <cstdint>
#include <string>

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_op_state.h"
#include "retarget/rotation_offset_page.h"

using namespace KVO;
using namespace adjust_names;

namespace {

// The suffix of name after prefix when name is exactly prefix followed by
// one of the given suffixes; empty otherwise. Exact routing: a span "Foot"
// does not catch "lFootClamp".
template <size_t Count>
CString suffixAfter(const CString& name, const CString& prefix, const wchar_t* const (&suffixes)[Count]) {
    // An empty prefix is refused because every name begins with it, and a name no longer than the
    // prefix has no suffix left. After this test the part from prefix.Length() on has at least one
    // character.
    if (prefix.IsEmpty() || name.Length() <= prefix.Length() ||
        name.Wide().compare(0, prefix.Length(), prefix.Wide()) != 0)
        return CString();
    const CString rest = name.GetSubString(prefix.Length());
    // The whole remainder must equal a listed suffix. With prefix "lFoot", the name
    // "lFootToeClamp" leaves "ToeClamp", which does not match "Clamp", so a longer node name is
    // not caught by a shorter one.
    for (const wchar_t* s : suffixes)
        if (rest == s)
            return rest;
    return CString();
}

CString decimal(int32_t v) { return CString(std::to_wstring(v)); }

// An invalid parameter and one whose source is not an fcurve both give an invalid FCurve, so
// callers need just one IsValid test.
FCurve curveOf(const Parameter& p) {
    if (!p.IsValid())
        return FCurve();
    const CRef src = p.GetSource();
    return src.IsA(kvFCurveID) ? FCurve(src) : FCurve();
}

// The record of the semi-free node the page lists at index i.
SemiFreeRecord* semiRecord(RetargetOpState& state, int32_t i) {
    // The page index is turned into a node name and the record is found by that name, so page
    // order and record order need not agree. The pointer returned points into semiFreeRecords and
    // lasts only until that vector reallocates.
    const CString name(state.adjustPage.GetParameterValue(CString(kSemiNamePrefix) + decimal(i)));
    if (name.IsEmpty())
        return nullptr;
    for (SemiFreeRecord& r : state.semiFreeRecords)
        if (r.nodeName == name)
            return &r;
    return nullptr;
}

}  // namespace

// Raises the ping value by one so that the rig evaluates again. Callers update state, keys and
// built data first, so that the evaluation finds them finished.
void bumpPing(RetargetOpState& state) {
    Parameter ping = state.adjustPage.GetParameter(kPing);
    if (!ping.IsValid())
        return;
    const int32_t v = static_cast<int32_t>(ping.GetValue(CTime::Now));
    ping.PutValue(CValue(v + 1), CTime::Now);
}

// ------------------------------------------------------------ updaters

bool RetargetOpState::updateSpeed() {
    const CValue v = m_speedParam.GetValue();
    const double s = v.IsEmpty() ? 1.0 : static_cast<double>(v);
    // Written as a negated test so that NaN is refused along with 0 and negative values.
    // retimeCurveKeys divides by the speed stored here.
    if (!(s > 0.0) || s == speed)
        return false;
    // The old speed must be saved before it is overwritten: retimeCurveKeys scales by
    // previousSpeed / speed, so a change from 1 to 2 gives 0.5.
    previousSpeed = speed;
    speed = s;
    Application().LogMessage(L"Speed has changed", kvInfoMsg);
    return true;
}

// Copies the plane's foot parameter into the friction flag of its span node, which placeBelowRoot
// reads to decide whether the foot stays planted. True means the flag flipped and the stride data
// has to be rebuilt.
bool RetargetOpState::updateFootFlag(int32_t p) {
    if (!structure || p < 0 || p >= structure->numPlanes || p >= static_cast<int32_t>(m_planeParams.size()))
        return false;
    const bool flag = readBool(m_planeParams[p].foot, false);
    StructureNode& span = structure->nodes[structure->planes[p].span];
    if (flag == span.friction)
        return false;
    span.friction = flag;
    return true;
}

bool RetargetOpState::updateDoubleParameter(const CustomProperty& page, const CString& name, double& value,
                                            double& changeTime) {
    const double v = static_cast<double>(page.GetParameterValue(name, time));
    // With NaN both comparisons are false, so a NaN reading counts as unchanged and is never
    // stored.
    if (!(v < value) && !(v > value))
        return false;
    value = v;
    changeTime = time;
    return true;
}

bool RetargetOpState::updateBoolParameter(const CustomProperty& page, const CString& name, bool& value,
                                          double& changeTime) {
    const bool v = static_cast<bool>(page.GetParameterValue(name, time));
    if (v == value)
        return false;
    value = v;
    changeTime = time;
    return true;
}

// The argument is an index on the adjustment page, not into semiFreeRecords. An unnamed entry, or
// one without a record, returns false and changes nothing.
bool RetargetOpState::updateOffsetChildren(int32_t semi) {
    SemiFreeRecord* r = semiRecord(*this, semi);
    return r && updateBoolParameter(adjustPage, r->nodeName + kChainOffsetChildren, r->offsetChildren, r->changeTime);
}

bool RetargetOpState::updateAnchorTangentLength(int32_t semi) {
    SemiFreeRecord* r = semiRecord(*this, semi);
    return r && updateDoubleParameter(adjustPage, r->nodeName + kChainAnchorTangentLength, r->anchorTangentLength,
                                      r->changeTime);
}

bool RetargetOpState::updateGoalTangentLength(int32_t semi) {
    SemiFreeRecord* r = semiRecord(*this, semi);
    return r && updateDoubleParameter(adjustPage, r->nodeName + kChainGoalTangentLength, r->goalTangentLength,
                                      r->changeTime);
}

// ------------------------------------------------------------ speed retiming

bool RetargetOpState::retimeCurveKeys(const Parameter& parameter) {
    // The result tells whether the parameter is animated, not whether a key moved: a constant
    // parameter gives false, and a caller then skips rebuilding what depends on it.
    FCurve curve = curveOf(parameter);
    if (!curve.IsValid())
        return false;
    // Key times scale about the start frame, the scene frame at which cached
    // frame 0 plays: a key then stays on the cached frame it acted at, as
    // (key time - start frame) x speed is unchanged.
    const double factor = previousSpeed / speed;
    const double start = static_cast<double>(startFrame);
    const int32_t n = curve.GetNumKeys();
    int32_t split = 0;  // the first key at or after the start frame
    // The scan counts on the curve holding its keys in time order. Keys before split lie ahead of
    // the start frame, and a key exactly on it belongs to the second group and stays put.
    while (split < n && static_cast<double>(curve.GetKeyAtIndex(split).GetTime()) < start)
        ++split;
    // Speed 1 to 2 with start frame 10 moves a key at 30 to 10 + 20 x 0.5 = 20. Its cached frame
    // was (30 - 10) x 1 = 20 and is now (20 - 10) x 2 = 20.
    auto move = [&](int32_t i) {
        FCurveKey key = curve.GetKeyAtIndex(i);
        key.PutTime(CTime(start + (static_cast<double>(key.GetTime()) - start) * factor));
    };
    // Keys move away from the start frame when the speed drops and toward it
    // when it rises, never across it. Each side is moved from the key that
    // moves first without meeting another, so that no key passes another
    // while they are moved by index.
    if (factor > 1.0) {
        // Spreading moves the outermost keys first. With factor 2 and start 0, keys at 10 and 20
        // go 20 to 40, then 10 to 20; the other order would put the first key on top of the
        // second.
        for (int32_t i = 0; i < split; ++i)
            move(i);
        for (int32_t i = n - 1; i >= split; --i)
            move(i);
    } else {
        // Closing up moves the keys nearest the start frame first. With factor 0.5 and start 0, 10
        // goes to 5 before 20 goes to 10.
        for (int32_t i = split - 1; i >= 0; --i)
            move(i);
        for (int32_t i = split; i < n; ++i)
            move(i);
    }
    return true;
}

// Run once after each updateSpeed that returned true; a second run would scale the same keys
// again.
void RetargetOpState::retimeKeysForSpeed(double t) {
    if (!structure)
        return;
    // Stride data is built ahead of evaluation, so it is rebuilt when its keys move. The hip,
    // roll, stretch and span offset curves are read at every frame and need no rebuild.
    if (retimeCurveKeys(m_strideParam))
        buildStrideData();
    retimeCurveKeys(m_hipX);
    retimeCurveKeys(m_hipY);
    retimeCurveKeys(m_hipZ);
    for (int32_t p = 0; p < structure->numPlanes && p < static_cast<int32_t>(m_planeParams.size()); ++p) {
        const PlaneParams& pp = m_planeParams[p];
        retimeCurveKeys(pp.roll);
        retimeCurveKeys(pp.stretch);
        // Both calls are made before their results are combined. Joined directly with ||, an
        // animated clamp would leave the blend-back keys unmoved.
        const bool clamp = retimeCurveKeys(pp.clamp);
        const bool blend = retimeCurveKeys(pp.blendBack);
        if (clamp || blend)
            buildClampKeys(p, t);
        retimeCurveKeys(pp.x);
        retimeCurveKeys(pp.y);
        retimeCurveKeys(pp.z);
    }
}

// ------------------------------------------------------------ routing

void onRetargetAdjustParamChanged(RetargetOpState& state, const Parameter& parameter, const CustomProperty& page,
                                  double t) {
    if (!state.loaded || !state.structure)
        return;
    const CString name = parameter.GetScriptName();
    if (name == kPing) {
        bumpPing(state);
        return;
    }
    if (name == kInsertionFrame) {
        const int32_t v = static_cast<int32_t>(page.GetParameterValue(kInsertionFrame));
        // setTime subtracts startFrame before applying the speed, so a new value slides the whole
        // motion in scene time without touching the cache.
        if (v != state.startFrame) {
            state.startFrame = v;
            bumpPing(state);
        }
        return;
    }
    if (name == kSpeed) {
        // The new timing shows only when the rig evaluates again.
        if (state.updateSpeed()) {
            state.retimeKeysForSpeed(t);
            bumpPing(state);
        }
        return;
    }
    if (name == kScale || name == kStride) {
        state.buildStrideData();
        bumpPing(state);
        return;
    }
    if (name == kOffsetFeet || name == kHipX || name == kHipY || name == kHipZ) {
        bumpPing(state);
        return;
    }

    const ModelStructure& s = *state.structure;
    // changed asks for a ping at the end; stopped ends the search, including the semi-free nodes.
    // A foot suffix leaves stopped unset, so the remaining planes and the semi-free nodes are
    // still compared.
    bool changed = false;
    bool stopped = false;
    for (int32_t p = 0; p < s.numPlanes && !stopped; ++p) {
        const CString& span = s.nodes[s.planes[p].span].name;
        const CString suffix = suffixAfter(name, span, kPlaneSuffixes);
        if (suffix.IsEmpty())
            continue;
        if (suffix == kPlaneClamp || suffix == kPlaneFrame || suffix == kPlaneBlendBack) {
            state.buildClampKeys(p, t);
            changed = stopped = true;
        } else if (suffix == kPlaneFoot) {
            // New stride paths show only when the rig evaluates again.
            if (state.updateFootFlag(p)) {
                state.buildStrideData();
                changed = true;
            }
        } else {
            changed = stopped = true;  // read live
        }
    }
    if (!stopped) {
        // A negative count marks a value out of range. It is reported, and the loop below then
        // runs zero times.
        const int32_t n = state.pageCountWithin(kNumSemiFree, t);
        if (n < 0)
            Application().LogMessage(CString(L"Live retarget of ") + state.modelMap->getModel().GetFullName() +
                                         L": the adjustment page's \"NumSemiFree\" is outside 0 to " +
                                         decimal(s.numNodes) + L" (the structure's nodes); \"" + name +
                                         L"\" is not taken over",
                                     kvErrorMsg);
        for (int32_t i = 0; i < n; ++i) {
            const CString semi(page.GetParameterValue(CString(kSemiNamePrefix) + decimal(i), t));
            const CString suffix = suffixAfter(name, semi, kChainSuffixes);
            if (suffix.IsEmpty())
                continue;
            if (suffix == kChainOffsetChildren)
                changed = state.updateOffsetChildren(i);
            else if (suffix == kChainAnchorTangentLength)
                changed = state.updateAnchorTangentLength(i);
            else if (suffix == kChainGoalTangentLength)
                changed = state.updateGoalTangentLength(i);
            else
                changed = true;  // read live
        }
    }
    if (changed)
        bumpPing(state);
}

// Finds the glue record whose object owns the property; a property on any other object is ignored.
void onRotationOffsetChanged(RetargetOpState& state, const CustomProperty& property) {
    if (!state.loaded || !state.glueMap)
        return;
    const X3DObject node(property.GetParent());
    if (!node.IsValid())
        return;
    std::vector<GlueMocap>& mocaps = state.glueMap->mocaps;
    for (size_t i = 0; i < mocaps.size(); ++i) {
        GlueMocap& g = mocaps[i];
        if (g.object != node)
            continue;
        // A page first seen here is linked now, and refreshRotationPage gets the record's index,
        // the same index that m_rotParams uses. Later changes skip this, since readRotationPages
        // reads the values at every evaluated frame.
        if (!g.hasRotationOffsetPage) {
            Property p;
            g.hasRotationOffsetPage = findPropertyByName(g.object, rotation_offset_names::kPage, p);
            g.rotationOffsetPage = g.hasRotationOffsetPage ? CustomProperty(p.GetRef()) : CustomProperty();
            state.refreshRotationPage(static_cast<int32_t>(i));
        }
        bumpPing(state);
        return;
    }
}
