// Function curves: sorted keys, constant / linear / cubic segments with
// tangents (automatic smooth ones where none were put), constant
// extrapolation.
#include <algorithm>
#include <cmath>

#include "scene_engine.h"

namespace KVO {
namespace scene {

namespace {

// Evaluates and edits animation curves held as a vector of keys sorted by time, one key per time.
// Handle methods resolve their reference through C or K and stop when that gives null, then work
// on the keys directly. Changes that affect evaluation end in Changed, or in KeySet when a value
// was put, which first drops a pending value. A key handle stores an id, with an index as a mere
// hint, because keys shift as others come and go. Evaluate depends on the order: a binary search
// finds the segment and the key at its left end picks the interpolation.
constexpr double kDefaultTolerance = 0.5;

struct Tangents {
    double ltx, lty, rtx, rty;
};

// Smooth tangents: the slope through the neighbours (one-sided at the ends),
// a third of the neighbouring segment long.
Tangents AutoTangents(const std::vector<FKey>& k, size_t i) {
    // Keys (0, 0), (10, 5), (20, 20) with i = 1 give a slope of (20 - 0) / (20 - 0) = 1, so both
    // tangents reach 10 / 3 frames out and rise or fall by 10 / 3. A lone key keeps slope 0.
    const size_t n = k.size();
    double slope = 0.0;
    if (n >= 2) {
        const size_t a = i == 0 ? 0 : i - 1;
        const size_t b = i + 1 >= n ? n - 1 : i + 1;
        const double dt = k[b].time - k[a].time;
        slope = dt > 0 ? (k[b].value - k[a].value) / dt : 0.0;
    }
    Tangents t{};
    // A side without a neighbour has no segment to measure, so its tangent gets a length of 1/3.
    const double left = i > 0 ? (k[i].time - k[i - 1].time) / 3.0 : 1.0 / 3.0;
    const double right = i + 1 < n ? (k[i + 1].time - k[i].time) / 3.0 : 1.0 / 3.0;
    t.ltx = -left;
    t.lty = -left * slope;
    t.rtx = right;
    t.rty = right * slope;
    return t;
}

Tangents KeyTangents(const std::vector<FKey>& k, size_t i) {
    // The stored tangent fields are ignored while the key is automatic; the slopes are worked out
    // afresh, so they follow any move of the neighbours.
    if (k[i].autoTangents)
        return AutoTangents(k, i);
    return Tangents{k[i].ltx, k[i].lty, k[i].rtx, k[i].rty};
}

double Bezier(double p0, double p1, double p2, double p3, double s) {
    const double u = 1.0 - s;
    return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
}

// Needs i + 1 to be a valid index and the two times to differ, since dt divides below; Evaluate
// checks both before it calls.
double Cubic(const std::vector<FKey>& k, size_t i, double f) {
    const FKey& a = k[i];
    const FKey& b = k[i + 1];
    const double dt = b.time - a.time;
    Tangents ta = KeyTangents(k, i), tb = KeyTangents(k, i + 1);
    // Keep the control points inside the segment so time stays monotonic.
    double x1 = std::clamp(ta.rtx, 0.0, dt), x2 = std::clamp(-tb.ltx, 0.0, dt);
    // A shortened tangent keeps its slope: with dt = 4 and a right tangent of (6, 3), x1 becomes 4
    // and y1 = 3 * 4 / 6 = 2. A zero length gives 0 instead of a division by zero.
    const double y1 = ta.rtx != 0 ? ta.rty * (x1 / ta.rtx) : 0.0;
    const double y2 = tb.ltx != 0 ? tb.lty * (x2 / -tb.ltx) : 0.0;
    const double px0 = a.time, px1 = a.time + x1, px2 = b.time - x2, px3 = b.time;
    // Solve x(s) = f by bisection (x is monotonic on [0, 1]).
    double lo = 0.0, hi = 1.0, s = (f - a.time) / dt;
    // The first guess is the linear fraction of the segment. With tangents a third of the segment
    // long, x(s) is itself linear, so that guess already fits and the loop ends at once; otherwise
    // each pass halves the bracket.
    for (int it = 0; it < 60; ++it) {
        const double x = Bezier(px0, px1, px2, px3, s);
        if (std::fabs(x - f) < 1e-12)
            break;
        if (x < f)
            lo = s;
        else
            hi = s;
        s = 0.5 * (lo + hi);
    }
    // The same s that hit the time now gives the value, from control points built with the
    // matching y offsets.
    return Bezier(a.value, a.value + y1, b.value + y2, b.value, s);
}

// Null when the reference is empty, its item is deleted or it is not a curve; callers must test
// before use.
FCurveItem* C(const CRef& r) { return detail::LiveAs<FCurveItem>(r); }

// An unset or negative tolerance becomes half a frame, while 0 is kept and asks for an exact
// match.
double Tol(double t) { return t == CTime::Now || t < 0 ? kDefaultTolerance : t; }

int32_t Lookup(const FCurveItem& c, double time, double tolerance) {
    return c.Nearest(ResolveTime(time), Tol(tolerance));
}

// Both bounds are inclusive, and CTime::Now as a bound leaves that side open, so passing it twice
// accepts any time.
bool InRange(double t, double from, double to) {
    if (from != CTime::Now && t < from)
        return false;
    if (to != CTime::Now && t > to)
        return false;
    return true;
}

}  // namespace

double FCurveItem::Evaluate(double f) const {
    const size_t n = keys.size();
    if (n == 0)
        return 0.0;
    // Besides holding the end values, these two tests guarantee that the search below lands
    // between two keys, so that keys[i + 1] exists.
    if (f <= keys.front().time)
        return keys.front().value;
    if (f >= keys.back().time)
        return keys.back().value;
    // The segment [i, i + 1] holding f.
    auto it = std::upper_bound(keys.begin(), keys.end(), f, [](double v, const FKey& k) { return v < k.time; });
    // With keys at 0, 10 and 20 and f = 10, the search stops at index 2, so i is 1: a time exactly
    // on a key belongs to the segment that starts there.
    const size_t i = static_cast<size_t>(it - keys.begin()) - 1;
    const FKey& a = keys[i];
    const FKey& b = keys[i + 1];
    const double dt = b.time - a.time;
    if (dt <= 0)
        return b.value;
    // The left key rules the segment up to the next one; a key set to the default defers to the
    // curve's own mode.
    const int32_t interp = a.interp == kvDefaultKeyInterpolation ? interpolation : a.interp;
    if (interp == kvConstantInterpolation)
        return a.value;
    if (interp == kvLinearInterpolation)
        return a.value + (b.value - a.value) * (f - a.time) / dt;
    return Cubic(keys, i, f);
}

int32_t FCurveItem::IndexOfId(uint64_t id) const {
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].id == id)
            return static_cast<int32_t>(i);
    return -1;
}

// The hint is checked against the id before it is trusted, so a stale one costs a linear scan but
// cannot return the wrong key. It is refreshed when the scan succeeds and left alone when the id
// is gone.
int32_t FCurveItem::IndexOfId(uint64_t id, size_t& hint) const {
    if (hint < keys.size() && keys[hint].id == id)
        return static_cast<int32_t>(hint);
    const int32_t i = IndexOfId(id);
    if (i >= 0)
        hint = static_cast<size_t>(i);
    return i;
}

int32_t FCurveItem::Nearest(double f, double tol) const {
    // Keys are sorted and unique in time: the nearest is the first key at or
    // after f or the one before it.
    auto it = std::lower_bound(keys.begin(), keys.end(), f, [](const FKey& k, double v) { return k.time < v; });
    const size_t i = static_cast<size_t>(it - keys.begin());
    int32_t best = -1;
    double bestD = 0;
    if (i > 0) {
        const double d = std::fabs(keys[i - 1].time - f);
        if (d <= tol) {
            best = static_cast<int32_t>(i - 1);
            bestD = d;
        }
    }
    if (i < keys.size()) {
        const double d = std::fabs(keys[i].time - f);
        // The strict comparison gives a tie to the earlier key: with keys at 10 and 11, f = 10.5
        // and a tolerance of 0.5, the result is the key at 10.
        if (d <= tol && (best < 0 || d < bestD))
            best = static_cast<int32_t>(i);
    }
    return best;
}

void FCurveItem::Sort() {
    std::stable_sort(keys.begin(), keys.end(), [](const FKey& a, const FKey& b) { return a.time < b.time; });
}

void FCurveItem::Changed() {
    // A curve without a parameter has nobody to notify.
    if (!param)
        return;
    if (param->object)
        engine::KineChanged(*param->object);
    else
        engine::ParamChanged(*param);
}

namespace {
void KeySet(FCurveItem& c) {
    // Setting a key ends a pending value.
    if (c.param && c.param->hasPending) {
        // The pending value is cleared before Changed runs, so whatever reacts to the notification
        // no longer finds it. Removing or retiming keys calls Changed directly and leaves a
        // pending value in place.
        c.param->hasPending = false;
        c.param->pending.Clear();
    }
    c.Changed();
}
}  // namespace

}  // namespace scene

using namespace scene;

// ------------------------------------------------------------ FCurve
CValue FCurve::Eval(CTime time) const {
    FCurveItem* c = C(m_ref);
    // An invalid reference yields an empty value here, which a caller can tell from a real 0;
    // EvalAt returns a plain 0.0 for it.
    return c ? CValue(c->Evaluate(ResolveTime(time))) : CValue();
}

double FCurve::EvalAt(double frame) const {
    FCurveItem* c = C(m_ref);
    return c ? c->Evaluate(ResolveTime(frame)) : 0.0;
}

int32_t FCurve::GetNumKeys(CTime from, CTime to) const {
    FCurveItem* c = C(m_ref);
    if (!c)
        return 0;
    int32_t n = 0;
    for (auto& k : c->keys)
        if (InRange(k.time, from, to))
            ++n;
    return n;
}

FCurveKey FCurve::GetKeyAtIndex(int32_t index) const {
    FCurveItem* c = C(m_ref);
    // The -1 of a failed lookup is caught here too, which lets GetKey pass its result on
    // unchecked.
    if (!c || index < 0 || index >= static_cast<int32_t>(c->keys.size()))
        return FCurveKey();
    auto k = std::make_shared<FCurveKeyItem>();
    // The handle shares ownership of the curve, so the curve's memory outlives the handle. The
    // index is just the starting hint for IndexOfId; the id is what identifies the key.
    k->curve = std::static_pointer_cast<FCurveItem>(c->shared_from_this());
    k->id = c->keys[static_cast<size_t>(index)].id;
    k->index = static_cast<size_t>(index);
    k->name = L"Key";
    return FCurveKey(k->Ref());
}

FCurveKey FCurve::GetKey(CTime time, double tolerance) const {
    FCurveItem* c = C(m_ref);
    if (!c)
        return FCurveKey();
    return GetKeyAtIndex(Lookup(*c, time, tolerance));
}

bool FCurve::KeyExists(CTime time, double tolerance) const { return GetKeyIndex(time, tolerance) >= 0; }

int32_t FCurve::GetKeyIndex(CTime time, double tolerance) const {
    FCurveItem* c = C(m_ref);
    return c ? Lookup(*c, time, tolerance) : -1;
}

CStatus FCurve::AddKey(CTime time, const CValue& value, int32_t keyInterpolation, double leftTanX, double leftTanY,
                       double rightTanX, double rightTanY, double tolerance, bool overwrite) {
    FCurveItem* c = C(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    const double t = ResolveTime(time);
    CValue v = value;
    if (v.IsEmpty() || !v.ChangeType(CValue::kvDouble).Succeeded())
        return CStatus::InvalidArgument;
    // Non-finite numbers are refused before anything is touched: a NaN time would break the
    // ordering that the binary searches depend on.
    const double d = static_cast<double>(v);
    if (!std::isfinite(t) || !std::isfinite(d))
        return CStatus::InvalidArgument;
    if (keyInterpolation < 0 || keyInterpolation > kvCubicKeyInterpolation)
        return CStatus::InvalidArgument;
    // A key within the tolerance is edited in place and keeps its own time. With a key at 10 and
    // the default tolerance, adding at 10.4 changes the key at 10 and creates none.
    int32_t idx = Lookup(*c, t, tolerance);
    FKey* k;
    if (idx >= 0) {
        k = &c->keys[static_cast<size_t>(idx)];
    } else {
        FKey nk;
        nk.id = c->nextKeyId++;
        nk.time = t;
        // Inserted in place (after any key at the same time, as the stable
        // sort did): appending at the end, the usual case, moves nothing.
        auto at =
            std::upper_bound(c->keys.begin(), c->keys.end(), t, [](double v, const FKey& key) { return v < key.time; });
        // The insertion may reallocate the vector, so the pointer is taken from its result;
        // earlier FKey pointers into this curve are no longer valid.
        k = &*c->keys.insert(at, nk);
    }
    k->value = d;
    k->interp = keyInterpolation;
    const bool given =
        leftTanX != CTime::Now || leftTanY != CTime::Now || rightTanX != CTime::Now || rightTanY != CTime::Now;
    // One given tangent component is enough to make the key explicit. The components left out take
    // flat defaults, even on an existing key that had tangents of its own.
    if (given) {
        k->autoTangents = false;
        k->ltx = leftTanX != CTime::Now ? leftTanX : -1.0 / 3.0;
        k->lty = leftTanY != CTime::Now ? leftTanY : 0.0;
        k->rtx = rightTanX != CTime::Now ? rightTanX : 1.0 / 3.0;
        k->rty = rightTanY != CTime::Now ? rightTanY : 0.0;
    } else if (idx < 0) {
        // Applies to new keys; an existing key edited without tangents keeps those it had.
        k->autoTangents = true;
    }
    KeySet(*c);
    return CStatus::OK;
}

CStatus FCurve::RemoveKeys(CTime from, CTime to, bool) {
    FCurveItem* c = C(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    // Erasing keeps the remaining keys in order, so no sort follows. Handles to the erased keys
    // stop resolving because their ids are no longer found.
    c->keys.erase(
        std::remove_if(c->keys.begin(), c->keys.end(), [&](const FKey& k) { return InRange(k.time, from, to); }),
        c->keys.end());
    c->Changed();
    return CStatus::OK;
}

CStatus FCurve::RemoveKeyAtIndex(int32_t index) {
    FCurveItem* c = C(m_ref);
    if (!c || index < 0 || index >= static_cast<int32_t>(c->keys.size()))
        return CStatus::InvalidArgument;
    c->keys.erase(c->keys.begin() + index);
    c->Changed();
    return CStatus::OK;
}

CStatus FCurve::SetKeys(const CValueArray& times, const CValueArray& values, bool) {
    FCurveItem* c = C(m_ref);
    // Two empty arrays pass this test and leave the curve without keys.
    if (!c || times.GetCount() != values.GetCount())
        return CStatus::InvalidArgument;
    // The new keys are built aside, so a bad pair anywhere in the arrays returns an error with the
    // old keys intact.
    std::vector<FKey> keys;
    keys.reserve(static_cast<size_t>(times.GetCount()));
    for (int32_t i = 0; i < times.GetCount(); ++i) {
        CValue t = times[i], v = values[i];
        if (t.IsEmpty() || v.IsEmpty() || !t.ChangeType(CValue::kvDouble).Succeeded() ||
            !v.ChangeType(CValue::kvDouble).Succeeded())
            return CStatus::InvalidArgument;
        if (!std::isfinite(static_cast<double>(t)) || !std::isfinite(static_cast<double>(v)))
            return CStatus::InvalidArgument;
        FKey k;
        // Fresh ids mean that handles to the replaced keys turn invalid, even where a new key has
        // the same time.
        k.id = c->nextKeyId++;
        k.time = static_cast<double>(t);
        k.value = static_cast<double>(v);
        k.interp = kvDefaultKeyInterpolation;
        keys.push_back(k);
    }
    // A curve holds one key per time: where the arrays give a time more than
    // once, the later pair replaces the earlier one, as putting the keys one
    // after the other would. The stable sort keeps equal times in the order
    // given, so the last of each run is the one kept.
    std::stable_sort(keys.begin(), keys.end(), [](const FKey& a, const FKey& b) { return a.time < b.time; });
    std::vector<FKey> unique;
    unique.reserve(keys.size());
    for (const FKey& k : keys) {
        if (!unique.empty() && unique.back().time == k.time)
            unique.back() = k;
        else
            unique.push_back(k);
    }
    c->keys.swap(unique);
    KeySet(*c);
    return CStatus::OK;
}

CStatus FCurve::SetKeys(const CValueArray& timesAndValues) {
    if (timesAndValues.GetCount() % 2 != 0)
        return CStatus::InvalidArgument;
    CValueArray t, v;
    // Times sit at even positions and values at odd ones: 1, 5, 2, 7 becomes the keys (1, 5) and
    // (2, 7).
    for (int32_t i = 0; i + 1 < timesAndValues.GetCount(); i += 2) {
        t.Add(timesAndValues[i]);
        v.Add(timesAndValues[i + 1]);
    }
    return SetKeys(t, v, false);
}

// Opens no state: edits made afterwards still take effect and notify one by one.
CStatus FCurve::BeginEdit() { return C(m_ref) ? CStatus::OK : CStatus::InvalidArgument; }

CStatus FCurve::EndEdit() {
    FCurveItem* c = C(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    c->Changed();
    return CStatus::OK;
}

int32_t FCurve::GetInterpolation() const {
    FCurveItem* c = C(m_ref);
    return c ? c->interpolation : 0;
}

CStatus FCurve::PutInterpolation(int32_t interpolation) {
    FCurveItem* c = C(m_ref);
    if (!c || interpolation < kvConstantInterpolation || interpolation > kvCubicInterpolation)
        return CStatus::InvalidArgument;
    c->interpolation = interpolation;
    // The mode is written into the keys as well, so it replaces any mode a single key had before.
    for (auto& k : c->keys)
        k.interp = interpolation;
    c->Changed();
    return CStatus::OK;
}

CRef FCurve::GetParent() const {
    FCurveItem* c = C(m_ref);
    return c && c->param && c->param->alive ? c->param->Ref() : CRef();
}

// ------------------------------------------------------------ FCurveKey
namespace {
// The pointer leads into the curve's vector and holds until keys are inserted, removed or
// reordered. A deleted curve makes its key handles invalid as well.
FKey* K(const CRef& r, FCurveItem** curve = nullptr) {
    auto* k = detail::LiveAs<FCurveKeyItem>(r);
    if (!k || !k->curve || !k->curve->alive)
        return nullptr;
    const int32_t i = k->curve->IndexOfId(k->id, k->index);
    if (i < 0)
        return nullptr;
    if (curve)
        *curve = k->curve.get();
    return &k->curve->keys[static_cast<size_t>(i)];
}

// A tangent put by hand: the key keeps its other tangents as they evaluate now.
void MakeExplicit(FCurveItem& c, FKey& k) {
    if (!k.autoTangents)
        return;
    // The index comes from the address, so k must be an element of c.keys, not a copy.
    const size_t i = static_cast<size_t>(&k - c.keys.data());
    Tangents t = AutoTangents(c.keys, i);
    k.ltx = t.ltx;
    k.lty = t.lty;
    k.rtx = t.rtx;
    k.rty = t.rty;
    k.autoTangents = false;
}
}  // namespace

CTime FCurveKey::GetTime() const {
    FKey* k = K(m_ref);
    return k ? CTime(k->time) : CTime(0.0);
}

CStatus FCurveKey::PutTime(CTime time) {
    FCurveItem* c = nullptr;
    FKey* k = K(m_ref, &c);
    const double t = ResolveTime(time);
    if (!k || !std::isfinite(t))
        return CStatus::InvalidArgument;
    // Must come before the search for an occupied time, which would otherwise find the key itself
    // and refuse.
    if (t == k->time)
        return CStatus::OK;
    // Keys stay unique in time: another key already there refuses the move.
    auto& keys = c->keys;
    const auto at =
        std::lower_bound(keys.begin(), keys.end(), t, [](const FKey& key, double v) { return key.time < v; });
    if (at != keys.end() && at->time == t)
        return CStatus::Fail;
    // The keys between the old and the new place shift by one; a move that
    // keeps the order (a retiming) shifts nothing.
    const auto from = keys.begin() + (k - keys.data());
    // Moving 10 to 25 among 0, 10, 20, 30 finds at on 30; the rotation gives 0, 20, 10, 30 and the
    // slot before at takes 25.
    if (at > from) {
        std::rotate(from, from + 1, at);
        (at - 1)->time = t;
    } else {
        // Moving 20 to 5 finds at on 10; the rotation puts the moved key there and shifts 10 up.
        // The time is written last, into the key's new slot.
        std::rotate(at, from, from + 1);
        at->time = t;
    }
    c->Changed();
    return CStatus::OK;
}

CValue FCurveKey::GetValue() const {
    FKey* k = K(m_ref);
    return k ? CValue(k->value) : CValue();
}

CStatus FCurveKey::PutValue(const CValue& value) {
    FCurveItem* c = nullptr;
    FKey* k = K(m_ref, &c);
    CValue v = value;
    if (!k || v.IsEmpty() || !v.ChangeType(CValue::kvDouble).Succeeded())
        return CStatus::InvalidArgument;
    // A key value that is not a finite number would make the parameter NaN.
    if (!std::isfinite(static_cast<double>(v)))
        return CStatus::InvalidArgument;
    k->value = static_cast<double>(v);
    KeySet(*c);
    return CStatus::OK;
}

int32_t FCurveKey::GetInterpolation() const {
    FCurveItem* c = nullptr;
    FKey* k = K(m_ref, &c);
    if (!k)
        return 0;
    return k->interp == kvDefaultKeyInterpolation ? c->interpolation : k->interp;
}

CStatus FCurveKey::PutInterpolation(int32_t interpolation) {
    FCurveItem* c = nullptr;
    FKey* k = K(m_ref, &c);
    if (!k || interpolation < 0 || interpolation > kvCubicKeyInterpolation)
        return CStatus::InvalidArgument;
    k->interp = interpolation;
    c->Changed();
    return CStatus::OK;
}

int32_t FCurveKey::GetIndex() const {
    auto* k = detail::LiveAs<FCurveKeyItem>(m_ref);
    // Looked up by id on each call, since the position changes when earlier keys are added or
    // removed.
    return k && k->curve ? k->curve->IndexOfId(k->id, k->index) : -1;
}

namespace {
double Tan(const CRef& r, int which) {
    FCurveItem* c = nullptr;
    FKey* k = K(r, &c);
    if (!k)
        return 0.0;
    // Automatic tangents are computed here, so the caller reads the ones the evaluation uses.
    Tangents t = KeyTangents(c->keys, static_cast<size_t>(k - c->keys.data()));
    switch (which) {
        case 0:
            return t.ltx;
        case 1:
            return t.lty;
        case 2:
            return t.rtx;
        default:
            return t.rty;
    }
}
CStatus PutTan(const CRef& r, int which, double v) {
    FCurveItem* c = nullptr;
    FKey* k = K(r, &c);
    if (!k || !std::isfinite(v))
        return CStatus::InvalidArgument;
    // Must precede the write: it fills all four components, and would overwrite the new one if it
    // ran later.
    MakeExplicit(*c, *k);
    switch (which) {
        case 0:
            k->ltx = v;
            break;
        case 1:
            k->lty = v;
            break;
        case 2:
            k->rtx = v;
            break;
        default:
            k->rty = v;
            break;
    }
    c->Changed();
    return CStatus::OK;
}
}  // namespace

double FCurveKey::GetLeftTanX() const { return Tan(m_ref, 0); }
double FCurveKey::GetLeftTanY() const { return Tan(m_ref, 1); }
double FCurveKey::GetRightTanX() const { return Tan(m_ref, 2); }
double FCurveKey::GetRightTanY() const { return Tan(m_ref, 3); }
// A tangent's X is an offset from its key, usually negative on the left, so the number is passed
// on without ResolveTime.
CStatus FCurveKey::PutLeftTanX(CTime x) { return PutTan(m_ref, 0, x.GetTime()); }
CStatus FCurveKey::PutLeftTanY(double y) { return PutTan(m_ref, 1, y); }
CStatus FCurveKey::PutRightTanX(CTime x) { return PutTan(m_ref, 2, x.GetTime()); }
CStatus FCurveKey::PutRightTanY(double y) { return PutTan(m_ref, 3, y); }

bool FCurveKey::GetConstraint(int32_t constraint) const {
    FKey* k = K(m_ref);
    // With several bits in the mask, one set bit is enough for true.
    return k && (k->constraints & constraint) != 0;
}

CStatus FCurveKey::PutConstraint(int32_t constraints, bool on) {
    FKey* k = K(m_ref);
    if (!k)
        return CStatus::InvalidArgument;
    // Adds or clears just the given bits. No change is reported, as evaluation does not read these
    // flags.
    k->constraints = on ? (k->constraints | constraints) : (k->constraints & ~constraints);
    return CStatus::OK;
}

}  // namespace KVO
