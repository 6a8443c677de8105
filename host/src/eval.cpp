// Pull evaluation of kinematic states and operators.
//
// A pass is identified by the frame and the graph epoch. Each evaluated
// node (an object's local state, its global state, an operator run, a
// parameter, blob or geometry written by operators) keeps the pass it was
// computed in and a dirty flag. Changes made from outside evaluation mark the
// nodes depending on them dirty (push); reads recompute what is stale (pull).
// Writes made while an operator update runs change values only.
//
// Recomputing a global reuses its base (local x neutral x parent global)
// while the local and the parent's global are bit for bit what they were:
// every new value of a global gets a new version number to compare.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "app_internal.h"
#include "math_internal.h"
#include "scene_engine.h"

namespace KVO {
namespace scene {

using MATH::CTransformation;

namespace engine {

uint64_t graphEpoch = 1;
OperatorItem* running = nullptr;
int evalDepth = 0;
uint64_t rebuilds = 0;
bool rebuildPending = false;

namespace {

// Depth of the engine's own loops. Graph changes bump the epoch at once;
// the writer lists are rebuilt when the next loop starts, never while one
// runs (an update adding or deleting things); deleted items stay in memory
// until then.
int g_ensureDepth = 0;
std::vector<std::shared_ptr<Item>> g_graveyard;

struct Depth {
    Depth() {
        if (g_ensureDepth == 0)
            Settle();
        ++g_ensureDepth;
    }
    ~Depth() { --g_ensureDepth; }
};

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Values given to ObjectItem::globalVersion: each new global value gets the
// next one, so equal versions mean bit-identical globals, whatever object
// they come from.
uint64_t g_globalValues = 0;

inline uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

bool SameBits(double a, double b) { return Bits(a) == Bits(b); }

// Bit for bit the same. A double at a time: a global is compared just after
// it was copied, and a wider read across the copy's stores would wait for
// them to reach the cache.
bool SameBits(const CTransformation& a, const CTransformation& b) {
    return SameBits(a.GetTranslation().GetX(), b.GetTranslation().GetX()) &&
           SameBits(a.GetTranslation().GetY(), b.GetTranslation().GetY()) &&
           SameBits(a.GetTranslation().GetZ(), b.GetTranslation().GetZ()) &&
           SameBits(a.GetRotationQuaternion().GetW(), b.GetRotationQuaternion().GetW()) &&
           SameBits(a.GetRotationQuaternion().GetX(), b.GetRotationQuaternion().GetX()) &&
           SameBits(a.GetRotationQuaternion().GetY(), b.GetRotationQuaternion().GetY()) &&
           SameBits(a.GetRotationQuaternion().GetZ(), b.GetRotationQuaternion().GetZ()) &&
           SameBits(a.GetScaling().GetX(), b.GetScaling().GetX()) &&
           SameBits(a.GetScaling().GetY(), b.GetScaling().GetY()) &&
           SameBits(a.GetScaling().GetZ(), b.GetScaling().GetZ()) && a.GetRotationOrder() == b.GetRotationOrder();
}

// a then b. Uniform positive scales (to within rounding) compose through
// quaternions, without the general matrix decomposition.
void Compose(const CTransformation& a, const CTransformation& b, CTransformation& out) {
    double ka, kb;
    if (MATH::internal::UniformScale(a.GetScaling(), ka) && MATH::internal::UniformScale(b.GetScaling(), kb))
        MATH::internal::RigidProduct(a, ka, b, kb, MATH::internal::kLeadPositive, out);
    else
        out.Mul(a, b);
}

// The kinematic state behind an item, or null. The class number settles it
// without a run-time type search: only a KineStateItem carries it.
inline KineStateItem* AsKineState(Item* t) {
    return t && t->classId == kvKinematicStateID ? static_cast<KineStateItem*>(t) : nullptr;
}

inline bool Fresh(const EvalStamp& s, double f) { return s.graph == graphEpoch && s.frame == f && !s.dirty; }

// Fresh, or being computed: nothing to bring up to date.
inline bool Ready(const EvalStamp& s, double f) { return s.computing || Fresh(s, f); }

inline void Begin(EvalStamp& s, double f) {
    s.graph = graphEpoch;
    s.frame = f;
    s.dirty = false;
    s.computing = true;
}

void ComputeLocal(ObjectItem& o, double f);
void ComputeGlobal(ObjectItem& o, double f);
void RunOp(OperatorItem& op, double f);

// Bring a state or an operator up to date at frame f. The test of what is
// fresh (most of what a pass asks for) is made here, inline, before any call.
inline void EnsureLocal(ObjectItem& o, double f) {
    EvalStamp& st = o.localStamp;
    if (st.computing || Fresh(st, f))
        return;
    // A local with nothing animated and no operators, whose values and
    // graph are those it was last computed from, stands as it is: only the
    // stamp moves to this pass.
    if (o.localKept == o.kineChangedAt && o.localKeptGraph == graphEpoch && o.animatedSlots == 0 && !st.dirty) {
        st.graph = graphEpoch;
        st.frame = f;
        return;
    }
    ComputeLocal(o, f);
}
inline void EnsureGlobal(ObjectItem& o, double f) {
    if (!(o.globalStamp.computing || Fresh(o.globalStamp, f)))
        ComputeGlobal(o, f);
}
inline void EnsureOp(OperatorItem& op, double f) {
    if (op.connected && !op.termDone && op.alive && !(op.stamp.computing || Fresh(op.stamp, f)))
        RunOp(op, f);
}

// Links that come back to themselves stop at this depth.
constexpr int kMaxLinkDepth = 64;
int g_linkDepth = 0;
// Expressions that name no parameter yet but may once more objects exist
// (a scene being built or read).
size_t g_unresolvedLinks = 0;

// Objects whose states are overridden after their base: global writers or
// global links. Their local follows from the global.
inline bool GlobalOverridden(const ObjectItem& o) { return !o.globalWriters.empty() || !o.globalLinks.empty(); }

double GlobalSlot(const ObjectItem& o, int32_t slot) {
    double v[9];
    TransformToSlots(o.global, static_cast<int32_t>(o.kv[kRotOrder]), v);
    return slot >= 0 && slot < 9 ? v[slot] : 0.0;
}

double SlotValue(ObjectItem& o, int32_t slot, double f);

// The value a link reads from its source at frame f.
double LinkValue(ParameterItem& source, double f) {
    if (g_linkDepth >= kMaxLinkDepth)
        return 0.0;
    ++g_linkDepth;
    double v = 0.0;
    if (source.object) {
        ObjectItem& so = *source.object;
        if (source.global) {
            EnsureGlobal(so, f);
            v = GlobalSlot(so, source.slot);
        } else {
            v = SlotValue(so, source.slot, f);
        }
    } else {
        CValue c = GetParamValue(source, f);
        if (c.ChangeType(CValue::kvDouble).Succeeded())
            v = static_cast<double>(c);
    }
    --g_linkDepth;
    return v;
}

// The global components defined by links replace those of the computed
// global; the local is then worked out from it.
void ApplyGlobalLinks(ObjectItem& o, double f) {
    const int32_t order = static_cast<int32_t>(o.kv[kRotOrder]);
    double s[9];
    TransformToSlots(o.global, order, s);
    for (ParameterItem* p : o.globalLinks)
        if (ParameterItem* source = LinkOf(*p))
            s[p->slot] = LinkValue(*source, f);
    CTransformation t;
    t.SetScalingFromValues(s[6], s[7], s[8]);
    t.SetRotationFromXYZAnglesValues(s[3] * kDeg, s[4] * kDeg, s[5] * kDeg, order);
    t.SetTranslationFromValues(s[0], s[1], s[2]);
    o.global = t;
    o.localStale = true;
}

// The value of a kinematic slot at frame f: link, pending, curve, or the
// static value.
double SlotValue(ObjectItem& o, int32_t slot, double f) {
    ParameterItem& p = o.kine->local->Slot(slot);
    if (p.expression)
        if (ParameterItem* source = LinkOf(p)) {
            const double v = LinkValue(*source, f);
            return slot == kRotOrder ? std::round(v) : v;
        }
    if (p.hasPending && f == p.pendingFrame)
        return static_cast<double>(p.pending);
    if (p.curve && !p.curve->keys.empty()) {
        double v = p.curve->Evaluate(f);
        return slot == kRotOrder ? std::round(v) : v;
    }
    return o.kv[static_cast<size_t>(slot)];
}

// True when the neutral slots hold no neutral pose. Local x neutral is then
// the local itself, taken as it is: the general product would only round it
// (and its scaling would no longer be exactly uniform, which sends every
// composition below it down the general route).
bool NeutralIsIdentity(const double* kv) {
    return kv[kNPosX] == 0 && kv[kNPosY] == 0 && kv[kNPosZ] == 0 && kv[kNRotX] == 0 && kv[kNRotY] == 0 &&
           kv[kNRotZ] == 0 && kv[kNSclX] == 1 && kv[kNSclY] == 1 && kv[kNSclZ] == 1;
}

// local x neutral, with the neutral LocalBase cached for o.
void WithNeutral(const ObjectItem& o, const CTransformation& local, CTransformation& out) {
    if (o.neutralIdentity)
        out = local;
    else
        out.Mul(local, o.neutral);
}

void CacheNeutral(ObjectItem& o, const double* kv) {
    o.localBase = SlotsLocal(kv);
    o.neutral = SlotsNeutral(kv);
    o.neutralIdentity = NeutralIsIdentity(kv);
    WithNeutral(o, o.localBase, o.localNeutral);
}

// Local transform from the slots at frame f; refreshes the neutral cache.
const CTransformation& LocalBase(ObjectItem& o, double f) {
    if (o.animatedSlots == 0) {
        if (o.neutralAt != o.kineChangedAt) {
            CacheNeutral(o, o.kv.data());
            o.neutralAt = o.kineChangedAt;
        }
        return o.localBase;
    }
    std::array<double, kKineSlotCount> v = o.kv;
    for (int32_t i = 0; i < kKineSlotCount; ++i)
        if (o.animatedSlots & (1u << i))
            v[static_cast<size_t>(i)] = SlotValue(o, i, f);
    CacheNeutral(o, v.data());
    o.neutralAt = ~0ull;
    return o.localBase;
}

// Transform without operators at a frame other than the running pass's.
CTransformation Uncached(ObjectItem& o, bool global, double f) {
    std::array<double, kKineSlotCount> v = o.kv;
    for (int32_t i = 0; i < kKineSlotCount; ++i)
        if (o.animatedSlots & (1u << i))
            v[static_cast<size_t>(i)] = SlotValue(o, i, f);
    CTransformation local = SlotsLocal(v.data());
    if (!global)
        return local;
    CTransformation ln = local;
    if (!NeutralIsIdentity(v.data()))
        ln.Mul(local, SlotsNeutral(v.data()));
    if (!o.parent)
        return ln;
    CTransformation g;
    Compose(ln, Uncached(*o.parent, true, f), g);
    return g;
}

int32_t OutputPortOf(const OperatorItem& op, const Item* target) {
    for (size_t i = 0; i < op.ports.size(); ++i) {
        const PortItem& p = *op.ports[i];
        if (p.output && p.target.Item().get() == target)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The first output port of op on a kinematic state, or -1 (OutputPortOf for
// states, from the operator's list of kinematic outputs).
int32_t KineOutputPort(const OperatorItem& op, const KineStateItem* st) {
    for (const OperatorItem::KineOutput& out : op.kineOutputs)
        if (out.state == st)
            return out.port;
    return -1;
}

int32_t WriterIndex(const std::vector<OperatorWrite>& ws, const OperatorItem* op, int32_t port) {
    for (size_t i = 0; i < ws.size(); ++i)
        if (ws[i].op == op && ws[i].port == port)
            return static_cast<int32_t>(i);
    return static_cast<int32_t>(ws.size());
}

// The value of a state before op's write through port, without marking the
// state itself computed, into v. Inside the state's own computation that is
// its value as it stands.
void StageOutside(ObjectItem& o, bool global, const OperatorItem& op, int32_t port, double f, CTransformation& v);
inline void StageValue(ObjectItem& o, bool global, const OperatorItem& op, int32_t port, double f, CTransformation& v) {
    // The common case, an operator run by the computation of the state it
    // writes, is a copy.
    if (global ? o.globalStamp.computing : o.localStamp.computing)
        v = global ? o.global : o.localPre;
    else
        StageOutside(o, global, op, port, f, v);
}

// StageValue of a state not being computed.
void StageOutside(ObjectItem& o, bool global, const OperatorItem& op, int32_t port, double f, CTransformation& v) {
    const std::vector<OperatorWrite>& ws = global ? o.globalWriters : o.localWriters;
    const int32_t k = WriterIndex(ws, &op, port);
    if (!global) {
        v = LocalBase(o, f);
    } else {
        EnsureLocal(o, f);
        CTransformation ln;
        WithNeutral(o, o.localPre, ln);
        if (o.parent) {
            EnsureGlobal(*o.parent, f);
            Compose(ln, o.parent->global, v);
        } else {
            v = ln;
        }
    }
    for (int32_t i = 0; i < k && i < static_cast<int32_t>(ws.size()); ++i) {
        EnsureOp(*ws[i].op, f);
        v = ws[i].op->outputs[static_cast<size_t>(ws[i].port)];
    }
}

// An exception out of an operator's callback: one error line per operator
// and message, however many frames throw it.
void ReportFailure(OperatorItem& op, const wchar_t* callback, const CString& what) {
    for (const CString& f : op.failures)
        if (f == what)
            return;
    op.failures.push_back(what);
    app::LogError(op.type + callback + L" of \"" + op.FullName() + L"\" failed: " + what);
}

// Calls fn, reporting what it throws.
template <class F>
void Guarded(OperatorItem& op, const wchar_t* callback, F fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ReportFailure(op, callback, CString::FromUtf8(e.what()));
    } catch (...) {
        ReportFailure(op, callback, L"an unknown exception");
    }
}

// Runs inside EnsureOp, so within the engine's loops: an operator deleted
// by an update (its own or another's) stays in memory until they are done
// (Bury), and no handle is taken on it here.
void RunUpdate(OperatorItem& op, double f) {
    if (op.termDone || !op.alive)
        return;
    OperatorContextItem& ctx = *op.context;
    ctx.time = f;
    ctx.outputPort = op.firstOutput;
    // The callbacks receive the operator's own handle on its context, without
    // a new reference per run; one that reassigns its argument gets it back.
    CRef& ref = op.contextRef;
    op.runningBelow = running;
    running = &op;
    ++evalDepth;
    // A failing callback keeps the values the outputs had; evaluation
    // carries on.
    if (op.scripted) {
        op.initDone = true;
        if (Hooks().scriptedUpdate)
            Guarded(op, L"_Update", [&] { Hooks().scriptedUpdate(op, ref); });
    } else {
        if (!op.initDone) {
            op.initDone = true;
            if (op.callbacks.init)
                Guarded(op, L"_Init", [&] { op.callbacks.init(ref); });
        }
        if (op.callbacks.update && !op.termDone)
            Guarded(op, L"_Update", [&] { op.callbacks.update(ref); });
    }
    if (ref.Item() != op.context)
        ref = CRef(op.context);
    --evalDepth;
    running = op.runningBelow;
    op.runningBelow = nullptr;
}

// Always called inside ComputeLocal, ComputeGlobal or RefreshData, whose
// Depth holds the engine's loops open.
void RunOp(OperatorItem& op, double f) {
    Begin(op.stamp, f);
    // Inputs already brought up to date in this pass (most, after the first
    // operator reading them) are told by their stamps, and data that no
    // operator writes only takes the pass's stamp (what RefreshData would do).
    for (const OperatorItem::InputCheck& in : op.inputChecks) {
        if (in.first && in.target->alive) {
            if (Ready(*in.first, f) && (!in.second || Ready(*in.second, f)))
                continue;
            if (in.data && !rebuildPending && !HasWriters(*static_cast<DataStamp*>(in.first))) {
                Begin(*in.first, f);
                in.first->computing = false;
                continue;
            }
        }
        EnsureTarget(in.target, f);
    }
    // Each output on a kinematic state gets its value before op (op.outputs
    // is sized with the ports). The first is kept beside the run state: most
    // operators have no other.
    const auto stage = [&](const OperatorItem::KineOutput& out) {
        if (out.state->alive)
            StageValue(*out.object, out.global, op, out.port, f, op.outputs[static_cast<size_t>(out.port)]);
    };
    if (op.firstKineOutput.state) {
        stage(op.firstKineOutput);
        for (size_t i = 1; i < op.kineOutputs.size(); ++i)
            stage(op.kineOutputs[i]);
    }
    RunUpdate(op, f);
    op.stamp.computing = false;
}

void ComputeLocal(ObjectItem& o, double f) {
    EvalStamp& st = o.localStamp;
    Depth depth;
    Begin(st, f);
    o.localPre = LocalBase(o, f);
    for (const OperatorWrite& w : o.localWriters) {
        EnsureOp(*w.op, f);
        o.localPre = w.op->outputs[static_cast<size_t>(w.port)];  // sized with the ports
    }
    if (!GlobalOverridden(o))
        o.local = o.localPre;
    const bool kept = o.localWriters.empty() && o.animatedSlots == 0 && o.neutralAt == o.kineChangedAt;
    o.localKept = kept ? o.kineChangedAt : ~0ull;
    o.localKeptGraph = graphEpoch;
    st.computing = false;
}

// o.global = local x neutral x parent global, with the parent up to date;
// kept for reuse (globalBase) when the local is cached and the parent not
// being computed.
__attribute__((noinline)) void ComposeBase(ObjectItem& o, bool cachedLN) {
    const CTransformation* ln = &o.localPre;
    CTransformation lnTmp;
    if (cachedLN) {
        ln = &o.localNeutral;
    } else if (!o.neutralIdentity) {
        lnTmp.Mul(o.localPre, o.neutral);
        ln = &lnTmp;
    }
    if (!o.parent) {
        o.global = *ln;
        return;
    }
    const ObjectItem& p = *o.parent;
    // A parent still being computed (a cycle) shows a passing value that is
    // not kept as a source.
    const bool keep = cachedLN && !p.globalStamp.computing;
    Compose(*ln, p.global, o.global);
    o.baseKine = keep ? o.kineChangedAt : ~0ull;
    o.baseParent = p.globalVersion;
    if (keep)
        o.globalBase = o.global;
}

void ComputeGlobal(ObjectItem& o, double f) {
    EvalStamp& st = o.globalStamp;
    Depth depth;
    const CTransformation before = o.global;
    // A cycle can read this state before its base is known (an operator on
    // an ancestor reading it while the parents are worked out). Never
    // computed before, it then stands at its pose without operators, not at
    // an empty transform from which its children would be placed.
    if (st.graph == 0)
        o.global = Uncached(o, true, f);
    Begin(st, f);
    EnsureLocal(o, f);
    const bool cachedLN = o.localWriters.empty() && o.animatedSlots == 0 && o.neutralAt == o.kineChangedAt;
    if (o.parent)
        EnsureGlobal(*o.parent, f);
    // The base is a function of the local (with its neutral pose) and the
    // parent's global alone: with both as they were, it is as it was.
    if (o.parent && cachedLN && !o.parent->globalStamp.computing && o.baseKine == o.kineChangedAt &&
        o.baseParent == o.parent->globalVersion)
        o.global = o.globalBase;
    else
        ComposeBase(o, cachedLN);
    if (!o.globalWriters.empty()) {
        for (const OperatorWrite& w : o.globalWriters) {
            EnsureOp(*w.op, f);
            o.global = w.op->outputs[static_cast<size_t>(w.port)];  // sized with the ports
        }
        // The local follows from what the operators made of the global; it
        // is worked out when read.
        o.localStale = true;
    }
    if (!o.globalLinks.empty())
        ApplyGlobalLinks(o, f);
    if (!SameBits(o.global, before))
        o.globalVersion = ++g_globalValues;
    st.computing = false;
}

void DeriveLocal(ObjectItem& o) {
    if (!o.localStale)
        return;
    CTransformation np, inv;
    if (o.parent) {
        if (o.neutralIdentity)
            np = o.parent->global;
        else
            np.Mul(o.neutral, o.parent->global);
    } else {
        np = o.neutral;
    }
    inv.Invert(np);
    o.local.Mul(o.global, inv);
    o.localStale = false;
}

// Runs the writers of a parameter, blob or geometry item (EnsureData).
void RefreshData(DataStamp& st, Item* item, double f) {
    Depth depth;
    Begin(st, f);
    if (rebuildPending) {
        // An update changed the graph during this pass: the writer list waits
        // for the rebuild, the scene's operators say who writes it now.
        auto ops = TheScene().operators;  // an update may add or remove operators
        for (auto& op : ops)
            if (op->connected && OutputPortOf(*op, item) >= 0)
                EnsureOp(*op, f);
    } else {
        // The list stays as it is while the engine's loops run (Depth).
        if (HasWriters(st))
            for (OperatorItem* op : st.writers)
                EnsureOp(*op, f);
    }
    st.computing = false;
}

inline void EnsureData(DataStamp& st, Item* item, double f) {
    if (st.computing || Fresh(st, f))
        return;
    RefreshData(st, item, f);
}

// The connected operators with an input port on t: their target's list,
// not a scan of the scene's operators.
void DirtyReadersOf(Item& t) {
    for (PortItem* port = t.portsOn; port; port = port->nextOnTarget)
        if (!port->output && port->op->connected)
            DirtyOp(*port->op);
}

}  // namespace

void Bury(std::shared_ptr<Item> item) {
    if (g_ensureDepth > 0 || evalDepth > 0)
        g_graveyard.push_back(std::move(item));
}

void Collect() {
    if (g_ensureDepth == 0 && evalDepth == 0)
        g_graveyard.clear();
}

// While a rebuild waits every cached value is stale anyway, and the lists
// the dirt would follow are not to be read.
void DirtyLocal(ObjectItem& o) {
    if (o.localStamp.dirty || rebuildPending)
        return;
    o.localStamp.dirty = true;
    for (const OperatorWrite& w : o.localWriters)
        DirtyOp(*w.op);
    DirtyGlobal(o);
    for (OperatorItem* op : o.readers)
        DirtyOp(*op);
}

void DirtyGlobal(ObjectItem& o) {
    if (o.globalStamp.dirty || rebuildPending)
        return;
    o.globalStamp.dirty = true;
    for (const OperatorWrite& w : o.globalWriters)
        DirtyOp(*w.op);
    for (size_t i = 0; i < o.children.size(); ++i)
        DirtyGlobal(*o.children[i]);
    for (OperatorItem* op : o.readers)
        DirtyOp(*op);
    for (size_t i = 0; i < o.linkReaders.size(); ++i)
        DirtyLocal(*o.linkReaders[i]);
}

void DirtyOp(OperatorItem& op) {
    if (op.stamp.dirty || rebuildPending)
        return;
    op.stamp.dirty = true;
    for (auto& port : op.ports)
        if (port->output)
            DirtyTarget(port->target.Item().get());
}

void DirtyTarget(Item* t) {
    if (!t || rebuildPending)
        return;
    if (auto* st = AsKineState(t)) {
        if (!st->object)
            return;
        if (st->isGlobal)
            DirtyGlobal(*st->object);
        else
            DirtyLocal(*st->object);
        return;
    }
    EvalStamp* stamp = nullptr;
    if (auto* p = dynamic_cast<ParameterItem*>(t)) {
        if (p->object) {
            if (!p->global)
                DirtyLocal(*p->object);
            return;
        }
        for (size_t i = 0; i < p->linkReaders.size(); ++i)
            DirtyLocal(*p->linkReaders[i]);
        stamp = &p->stamp;
    } else if (auto* b = dynamic_cast<BlobItem*>(t)) {
        stamp = &b->stamp;
    } else if (auto* g = dynamic_cast<PrimitiveItem*>(t)) {
        stamp = &g->stamp;
    }
    if (!stamp || stamp->dirty)
        return;
    stamp->dirty = true;
    DirtyReadersOf(*t);
}

void KineChanged(ObjectItem& o) {
    o.kineChangedAt++;
    if (evalDepth == 0)
        DirtyLocal(o);
}

void ParamChanged(ParameterItem& p) {
    if (p.object) {
        if (!p.global)
            KineChanged(*p.object);
        return;
    }
    if (evalDepth == 0)
        DirtyTarget(&p);
}

void Rebuild() {
    ++graphEpoch;
    rebuildPending = true;
}

namespace {

// Adds a connected operator's ports to the writer and reader lists of their
// targets.
void ListOperator(OperatorItem& op) {
    auto addWriter = [](DataStamp& st, OperatorItem* w) {
        if (st.writersBuilt != rebuilds) {
            st.writers.clear();
            st.writersBuilt = rebuilds;
        }
        st.writers.push_back(w);
    };
    for (size_t i = 0; i < op.ports.size(); ++i) {
        PortItem& port = *op.ports[i];
        Item* t = detail::Live(port.target);
        if (!t)
            continue;
        if (!port.output) {
            ObjectItem* o = nullptr;
            if (auto* st = dynamic_cast<KineStateItem*>(t))
                o = st->object;
            else if (auto* p = dynamic_cast<ParameterItem*>(t))
                o = p->object;
            else if (auto* g = dynamic_cast<PrimitiveItem*>(t))
                o = g->object;
            if (o && (o->readers.empty() || o->readers.back() != &op))
                o->readers.push_back(&op);
            continue;
        }
        if (auto* st = dynamic_cast<KineStateItem*>(t)) {
            if (!st->object)
                continue;
            (st->isGlobal ? st->object->globalWriters : st->object->localWriters)
                .push_back(OperatorWrite{&op, static_cast<int32_t>(i)});
        } else if (auto* p = dynamic_cast<ParameterItem*>(t)) {
            addWriter(p->stamp, &op);
        } else if (auto* b = dynamic_cast<BlobItem*>(t)) {
            addWriter(b->stamp, &op);
        } else if (auto* g = dynamic_cast<PrimitiveItem*>(t)) {
            addWriter(g->stamp, &op);
        }
    }
}

// True when a definition reads like a path (not a number or a formula).
bool LooksLikePath(const CString& d) {
    const std::wstring& w = d.Wide();
    return !w.empty() && (std::iswalpha(w[0]) || w[0] == L'_') && w.find(L'.') != std::wstring::npos;
}

void ListLink(ObjectItem& o, ParameterItem& p, std::vector<ParameterItem*>& into) {
    if (!p.expression || !p.expression->alive)
        return;
    ParameterItem* source = LinkOf(p);
    if (!source) {
        if (LooksLikePath(p.expression->definition))
            ++g_unresolvedLinks;
        return;
    }
    into.push_back(&p);
    std::vector<ObjectItem*>& readers = source->object ? source->object->linkReaders : source->linkReaders;
    if (readers.empty() || readers.back() != &o)
        readers.push_back(&o);
    if (!p.global) {
        o.animatedSlots |= 1u << p.slot;
        o.kineChangedAt++;
    }
}

// The kinematic parameters defined by links, and who reads whom.
void ListLinks(ObjectItem& root) {
    g_unresolvedLinks = 0;
    ForEachObject(root, [](ObjectItem& o) {
        // Slots never reached as parameters carry no expression.
        for (auto& p : o.kine->local->subParams)
            if (p)
                ListLink(o, *p, o.localLinks);
        for (auto& p : o.kine->global->subParams)
            if (p)
                ListLink(o, *p, o.globalLinks);
    });
}

}  // namespace

void RebuildNow() {
    if (!rebuildPending || g_ensureDepth > 0)
        return;
    rebuildPending = false;
    ++rebuilds;  // every data writer list of the last rebuild is now empty
    Scene& s = TheScene();
    ForEachObject(*s.root, [](ObjectItem& o) {
        o.localWriters.clear();
        o.globalWriters.clear();
        o.readers.clear();
        o.localLinks.clear();
        o.globalLinks.clear();
        o.linkReaders.clear();
        for (auto& p : o.params)
            p->linkReaders.clear();
        for (auto& prop : o.MadeProperties())
            for (auto& p : prop->params)
                p->linkReaders.clear();
    });
    for (auto& op : s.operators)
        if (op->alive && op->connected && !op->termDone)
            ListOperator(*op);
    ListLinks(*s.root);
    Collect();
}

void Connected(OperatorItem& op) {
    // The lists hold the operators in the scene's order: one connected last
    // in that order just joins them, with no rebuild.
    const auto& ops = TheScene().operators;
    if (rebuildPending || g_ensureDepth > 0 || evalDepth > 0 || ops.empty() || ops.back().get() != &op) {
        Rebuild();
        return;
    }
    ++graphEpoch;
    ListOperator(op);
}

void ObjectAdded() {
    ++graphEpoch;
    // A link waiting for its source may find it now.
    if (g_unresolvedLinks > 0)
        Rebuild();
}

void EnsureTarget(Item* t, double f) {
    if (!t || !t->alive)
        return;
    if (g_ensureDepth == 0)
        Settle();
    if (auto* st = AsKineState(t)) {
        if (!st->object)
            return;
        if (st->isGlobal || GlobalOverridden(*st->object))
            EnsureGlobal(*st->object, f);
        else
            EnsureLocal(*st->object, f);
        return;
    }
    // Plain parameters and blobs, the common inputs, are told by their class
    // number; anything else goes through the type search.
    ParameterItem* p = t->classId == kvParameterID ? static_cast<ParameterItem*>(t) : nullptr;
    BlobItem* b = t->classId == kvUserDataBlobID ? static_cast<BlobItem*>(t) : nullptr;
    if (!p && !b) {
        p = dynamic_cast<ParameterItem*>(t);
        if (!p)
            b = dynamic_cast<BlobItem*>(t);
    }
    if (p) {
        if (p->object) {
            if (p->global)
                EnsureGlobal(*p->object, f);
            return;
        }
        EnsureData(p->stamp, p, f);
        return;
    }
    if (b) {
        EnsureData(b->stamp, b, f);
        return;
    }
    if (auto* g = dynamic_cast<PrimitiveItem*>(t))
        EnsureData(g->stamp, g, f);
}

OperatorItem::InputCheck InputCheckOf(Item* t) {
    OperatorItem::InputCheck c{t, nullptr, nullptr, false};
    if (!t)
        return c;
    // As EnsureTarget tells them apart. A local state is up to date when its
    // global is too (a global operator may override it).
    if (auto* st = AsKineState(t)) {
        if (st->object) {
            c.first = &st->object->globalStamp;
            if (!st->isGlobal)
                c.second = &st->object->localStamp;
        }
    } else if (auto* p = dynamic_cast<ParameterItem*>(t)) {
        if (!p->object) {
            c.first = &p->stamp;
            c.data = true;
        } else if (p->global)
            c.first = &p->object->globalStamp;
        else
            c.first = &p->object->localStamp;  // nothing to bring up to date
    } else if (auto* b = dynamic_cast<BlobItem*>(t)) {
        c.first = &b->stamp;
        c.data = true;
    } else if (auto* g = dynamic_cast<PrimitiveItem*>(t)) {
        c.first = &g->stamp;
        c.data = true;
    }
    return c;
}

void Terminate(OperatorItem& op) {
    if (op.termDone)
        return;
    auto hold = op.shared_from_this();
    op.termDone = true;
    if (op.connected || op.initDone) {
        CRef ref(op.context);
        ++evalDepth;
        if (op.scripted) {
            if (Hooks().scriptedTerm)
                Guarded(op, L"_Term", [&] { Hooks().scriptedTerm(op); });
        } else if (op.callbacks.term) {
            Guarded(op, L"_Term", [&] { op.callbacks.term(ref); });
        }
        --evalDepth;
    }
    op.connected = false;
    op.Kill();
    Bury(hold);
    if (!op.listed)
        return;
    op.listed = false;
    Scene& s = TheScene();
    if (2 * ++s.unlisted >= s.operators.size()) {
        auto& v = s.operators;
        v.erase(std::remove_if(v.begin(), v.end(), [](const std::shared_ptr<OperatorItem>& o) { return !o->listed; }),
                v.end());
        s.unlisted = 0;
    }
}

std::vector<std::shared_ptr<OperatorItem>> orphans;

void TerminateOrphans() {
    // Terminating one kills its ports, which may be the targets of others.
    while (!orphans.empty()) {
        std::vector<std::shared_ptr<OperatorItem>> ops;
        ops.swap(orphans);
        std::sort(ops.begin(), ops.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
        ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
        for (auto& op : ops)
            Terminate(*op);
    }
}

CTransformation SlotsLocal(const double* kv) {
    CTransformation t;
    t.SetScalingFromValues(kv[kSclX], kv[kSclY], kv[kSclZ]);
    t.SetRotationFromXYZAnglesValues(kv[kRotX] * kDeg, kv[kRotY] * kDeg, kv[kRotZ] * kDeg,
                                     static_cast<int32_t>(kv[kRotOrder]));
    t.SetTranslationFromValues(kv[kPosX], kv[kPosY], kv[kPosZ]);
    return t;
}

CTransformation SlotsNeutral(const double* kv) {
    CTransformation t;
    t.SetScalingFromValues(kv[kNSclX], kv[kNSclY], kv[kNSclZ]);
    t.SetRotationFromXYZAnglesValues(kv[kNRotX] * kDeg, kv[kNRotY] * kDeg, kv[kNRotZ] * kDeg,
                                     static_cast<int32_t>(kv[kRotOrder]));
    t.SetTranslationFromValues(kv[kNPosX], kv[kNPosY], kv[kNPosZ]);
    return t;
}

void TransformToSlots(const CTransformation& t, int32_t rotOrder, double* out) {
    t.GetTranslationValues(out[0], out[1], out[2]);
    MATH::CRotation r = t.GetRotation();
    r.PutRotationOrder(rotOrder);
    double x, y, z;
    r.GetXYZAngles(x, y, z);
    out[3] = x / kDeg;
    out[4] = y / kDeg;
    out[5] = z / kDeg;
    t.GetScalingValues(out[6], out[7], out[8]);
}

}  // namespace engine

// ------------------------------------------------------------ kinematic states
namespace {
// Every component a finite number. An infinite or NaN component makes the
// sum of all of them infinite or NaN, so a finite sum settles it in one test
// (operators put transforms on every update); only a sum that is not (huge
// finite values may overflow it) looks at each component.
inline bool Finite(const CTransformation& t) {
    const MATH::CVector3 s = t.GetScaling(), p = t.GetTranslation();
    const MATH::CQuaternion q = t.GetRotationQuaternion();
    const double c[10] = {s.GetX(), s.GetY(), s.GetZ(), p.GetX(), p.GetY(),
                          p.GetZ(), q.GetW(), q.GetX(), q.GetY(), q.GetZ()};
    if (std::isfinite(((c[0] + c[1]) + (c[2] + c[3])) + ((c[4] + c[5]) + (c[6] + c[7])) + (c[8] + c[9])))
        return true;
    for (double x : c)
        if (!std::isfinite(x))
            return false;
    return true;
}

// The output of the running operator on a state, when it has one there: what
// the operator reads of the state and writes to it during its update.
inline CTransformation* RunningOutput(KineStateItem& state) {
    OperatorItem* run = engine::Running();
    if (!run)
        return nullptr;
    // Most updates have one such output: it is kept beside the run state.
    // (outputs is sized with the ports.)
    if (run->firstKineOutput.state == &state)
        return &run->outputs[static_cast<size_t>(run->firstKineOutput.port)];
    const int32_t port = engine::KineOutputPort(*run, &state);
    return port >= 0 ? &run->outputs[static_cast<size_t>(port)] : nullptr;
}
}  // namespace

namespace {
// GetTransform of a state that is not the running operator's output; part
// of both callers (one call less per read).
__attribute__((always_inline)) inline CTransformation EvaluatedTransform(KineStateItem& state, double time) {
    using namespace engine;
    ObjectItem& o = *state.object;
    OperatorItem* run = Running();
    if (g_ensureDepth == 0)
        Settle();
    const double f = ResolveTime(time);
    if (run && f != run->context->time)
        return Uncached(o, state.isGlobal, f);
    if (state.isGlobal || GlobalOverridden(o)) {
        EnsureGlobal(o, f);
        if (state.isGlobal)
            return o.global;
        DeriveLocal(o);
        return o.local;
    }
    EnsureLocal(o, f);
    return o.local;
}
}  // namespace

CTransformation GetTransform(KineStateItem& state, double time) {
    if (!state.alive || !state.object)
        return CTransformation();
    // An operator reading a state it writes gets the value before it (the
    // common read of an update): no time to resolve, nothing to settle (an
    // update runs inside the engine's loops).
    if (const CTransformation* out = RunningOutput(state))
        return *out;
    return EvaluatedTransform(state, time);
}

CStatus PutTransform(KineStateItem& state, const CTransformation& t, double time) {
    using namespace engine;
    if (!state.alive || !state.object)
        return CStatus::InvalidArgument;
    if (!Finite(t))
        return CStatus::InvalidArgument;
    ObjectItem& o = *state.object;
    if (CTransformation* out = RunningOutput(state)) {
        *out = t;
        return CStatus::OK;
    }
    CTransformation local = t;
    if (state.isGlobal) {
        // local x neutral x parent global = t
        CTransformation np, inv;
        CTransformation neutral = SlotsNeutral(o.kv.data());
        if (o.parent) {
            CTransformation pg = evalDepth == 0 ? GetTransform(*o.parent->kine->global, time) : o.parent->global;
            np.Mul(neutral, pg);
        } else {
            np = neutral;
        }
        inv.Invert(np);
        local.Mul(t, inv);
    }
    double v[9];
    TransformToSlots(local, static_cast<int32_t>(o.kv[kRotOrder]), v);
    // All or nothing: a local that does not come out finite (finite but huge
    // values overflowing through the parent) changes no slot.
    for (double x : v)
        if (!std::isfinite(x))
            return CStatus::InvalidArgument;
    for (int32_t i = 0; i < 9; ++i)
        PutParamValue(o.kine->local->Slot(i), CValue(v[i]), time);
    return CStatus::OK;
}

}  // namespace scene

// The handle calls, here beside the evaluation they enter.
// An update's reads and writes of its own output take the short way here.
MATH::CTransformation KinematicState::GetTransform(double time) const {
    auto* s = scene::engine::AsKineState(detail::Live(m_ref));
    if (!s)
        return MATH::CTransformation();
    // The running operator's outputs are on states with their object.
    if (const MATH::CTransformation* out = scene::RunningOutput(*s))
        return *out;
    if (!s->object)
        return MATH::CTransformation();
    return scene::EvaluatedTransform(*s, time);
}

CStatus KinematicState::PutTransform(const MATH::CTransformation& t, double time) {
    auto* s = scene::engine::AsKineState(detail::Live(m_ref));
    if (!s)
        return CStatus::InvalidArgument;
    if (scene::Finite(t))
        if (MATH::CTransformation* out = scene::RunningOutput(*s)) {
            *out = t;
            return CStatus::OK;
        }
    return scene::PutTransform(*s, t, time);
}

namespace scene {

void GraphChanged() {
    // Fields may have been written directly: drop every cache built from them.
    engine::ForEachObject(*Root(), [](ObjectItem& o) {
        o.kineChangedAt++;
        o.animatedSlots = 0;
        for (auto& p : o.kine->local->subParams)
            if (p && (p->curve || p->hasPending || LinkOf(*p)))
                o.animatedSlots |= 1u << p->slot;
    });
    engine::Rebuild();
}

}  // namespace scene
}  // namespace KVO
