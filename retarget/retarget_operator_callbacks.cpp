// Host callbacks of the live retarget operators: "RetargetOp", which
// computes the pose of the evaluated frame into its RetargetOpState, and the
// four per-node operators, which copy parts of that pose onto rig objects
// through the glue solvers.
//
// Every callback returns OK whatever happened, and nothing is thrown across
// it. A per-node operator writes nothing at its first update, nothing while
// its blob names no live state, and nothing before that state has mapped
// its first time.

#include <new>

#include "kvo/kvo.h"
#include "retarget/retarget_op_state.h"

using namespace KVO;

namespace {

// Input port indices, in the order the operator set-up adds the ports.
enum RetargetOpInput : int32_t { kOpModelLocal = 0, kOpBlob = 1, kOpPing = 2 };
enum NodeOpInput : int32_t {
    kNodeIndex = 1,  // RetargetGlobalOp, RetargetUpVOp: glue record index
    kNodeBlob = 2,
    kParentGlobal = 0,  // RetargetDecompOp, RetargetSpineOp
    kFirstIndex = 1,
    kSecondIndex = 2,
    kChainBlob = 3,
};

RetargetOpState* stateOf(const Context& ctx) {
    return static_cast<RetargetOpState*>(static_cast<void*>(ctx.GetUserData()));
}

// The user data of a per-node instance: the skip flag of its first update,
// and the live state, indices and port targets it drives from, resolved
// once through its ports and kept while no live state changes (a state
// made, destroyed, linked, built or unloaded drops them). The port targets
// are fixed for the operator's life: deleting one terminates the operator,
// which deletes this data.
struct NodeOpData {
    bool skip = true;
    RetargetOpState* state = nullptr;
    uint64_t generation = 0;
    int32_t first = 0;
    int32_t second = 0;
    KinematicState output;  // the output port's target
    KinematicState parent;  // chain elements: the parent's global at kParentGlobal
};

NodeOpData* nodeDataOf(const Context& ctx) { return static_cast<NodeOpData*>(static_cast<void*>(ctx.GetUserData())); }

// The skip flag of a per-node instance: true (and cleared) at its first
// update.
bool skipThisUpdate(NodeOpData* data) {
    if (data && data->skip) {
        data->skip = false;
        return true;
    }
    return false;
}

// The four per-node operators and the ports their inputs stand at (the
// second index not read when negative, no parent global when negative).
enum class NodeOp { Global, UpVector, Decomp, Spine };
struct NodePorts {
    int32_t blob;
    int32_t first;
    int32_t second;
    int32_t parent;
};
constexpr NodePorts kNodePorts{kNodeBlob, kNodeIndex, -1, -1};
constexpr NodePorts kChainPorts{kChainBlob, kFirstIndex, kSecondIndex, kParentGlobal};

// The live state of a per-node instance with its indices and port targets,
// resolved from the ports (and kept with the generation it was found at).
RetargetOpState* resolveFromPorts(const OperatorContext& ctx, NodeOpData& data, const NodePorts& ports,
                                  uint64_t generation) {
    data.state = findLiveState(UserDataBlob(CRef(ctx.GetInputValue(ports.blob))));
    data.generation = generation;
    if (data.state) {
        data.first = static_cast<int32_t>(ctx.GetInputValue(ports.first));
        data.second = ports.second >= 0 ? static_cast<int32_t>(ctx.GetInputValue(ports.second)) : 0;
        data.output = KinematicState(ctx.GetOutputTarget());
        if (ports.parent >= 0)
            data.parent = KinematicState(CRef(ctx.GetInputValue(ports.parent)));
    }
    return data.state;
}

// The kept state while no live state changed, else the one the ports give.
inline RetargetOpState* resolveState(const OperatorContext& ctx, NodeOpData& data, const NodePorts& ports) {
    const uint64_t generation = liveStateGeneration();
    if (data.state && data.generation == generation)
        return data.state;
    return resolveFromPorts(ctx, data, ports, generation);
}

// Starts loading the cache records that the evaluation of the state's
// mapped time samples (its frame, and the next one between frames), so that
// their waits overlap with each other and with the parameter reads before
// the sampling.
void prefetchSampledFrames(const RetargetOpState& state) {
    state.poseSamples.prefetchFrame(state.frame);
    state.planeVectors.prefetchFrame(state.frame);
    if (state.fraction > 0.0) {
        state.poseSamples.prefetchFrame(state.frame + 1);
        state.planeVectors.prefetchFrame(state.frame + 1);
    }
}

// Starts loading the records of the frame after the one just evaluated:
// playback and scrubbing mostly go forward, and the per-node operators of
// this evaluation leave the time for them to arrive.
void prefetchNextFrame(const RetargetOpState& state) {
    const int32_t next = state.frame + (state.fraction > 0.0 ? 2 : 1);
    state.poseSamples.prefetchFrame(next);
    state.planeVectors.prefetchFrame(next);
}

CStatus nodeInit(CRef& in) {
    try {
        Context ctx(in);
        NodeOpData* data = new (std::nothrow) NodeOpData();
        ctx.PutUserData(CValue(static_cast<void*>(data)));
    } catch (...) {}
    return CStatus::OK;
}

CStatus nodeTerm(CRef& in) {
    try {
        Context ctx(in);
        delete nodeDataOf(ctx);
        ctx.PutUserData(CValue(static_cast<void*>(nullptr)));
    } catch (...) {}
    return CStatus::OK;
}

// The update of the four per-node operators: the node driver of op poses
// the output from the glue record at kNodeIndex (RetargetGlobalOp,
// RetargetUpVOp), or below the parent's global transform from the indices
// at kFirstIndex and kSecondIndex (RetargetDecompOp, RetargetSpineOp). One
// body for all four: they run one after the other at every frame, and one
// copy of it stays in the processor's instruction cache.
CStatus updateNode(CRef& in, NodeOp op) {
    try {
        const OperatorContext ctx(in);
        NodeOpData* data = nodeDataOf(ctx);
        if (!data || skipThisUpdate(data))
            return CStatus::OK;
        const bool chain = op == NodeOp::Decomp || op == NodeOp::Spine;
        RetargetOpState* state = resolveState(ctx, *data, chain ? kChainPorts : kNodePorts);
        if (!state)
            return CStatus::OK;
        switch (op) {
            case NodeOp::Global:
                state->driveGlobalNode(data->output, data->first);
                break;
            case NodeOp::UpVector:
                state->driveUpVector(data->output, data->first);
                break;
            case NodeOp::Decomp:
                state->driveDecompTarget(data->parent, data->output, data->first, data->second);
                break;
            case NodeOp::Spine:
                state->driveSpineElement(data->parent, data->output, data->first, data->second);
                break;
        }
    } catch (...) {}
    return CStatus::OK;
}

}  // namespace

// ------------------------------------------------------------ RetargetOp

KVO_PLUGIN_EXPORT CStatus RetargetOp_Init(CRef& in) {
    try {
        Context ctx(in);
        RetargetOpState* state = new (std::nothrow) RetargetOpState();
        ctx.PutUserData(CValue(static_cast<void*>(state)));
    } catch (...) {}
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetOp_Update(CRef& in) {
    try {
        OperatorContext ctx(in);
        RetargetOpState* state = stateOf(ctx);
        if (!state)
            return CStatus::OK;
        const UserDataBlob blob{CRef(ctx.GetInputValue(kOpBlob))};
        const double t = static_cast<double>(ctx.GetTime());
        // A blob whose bytes were replaced (or another blob now connected)
        // is linked again from scratch.
        if (state->loaded && !state->cacheIsCurrent(blob))
            state->unload();
        if (!state->loaded) {
            state->firstEvaluation(blob, t);
            if (!state->loaded)
                return CStatus::OK;
        }
        // Whatever was written over the header's address since, the
        // per-node operators of this evaluation find this state.
        const uint64_t self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(state));
        if (readCacheStateAddress(blob) != self)
            writeCacheStateAddress(blob, self);
        state->setTime(t);
        prefetchSampledFrames(*state);
        state->evaluateFrame();
        prefetchNextFrame(*state);
    } catch (...) {}
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetOp_Term(CRef& in) {
    try {
        Context ctx(in);
        delete stateOf(ctx);  // also clears the blob's address of it
        ctx.PutUserData(CValue(static_cast<void*>(nullptr)));
    } catch (...) {}
    return CStatus::OK;
}

// ------------------------------------------------------------ per-node operators

KVO_PLUGIN_EXPORT CStatus RetargetGlobalOp_Init(CRef& in) { return nodeInit(in); }
KVO_PLUGIN_EXPORT CStatus RetargetUpVOp_Init(CRef& in) { return nodeInit(in); }
KVO_PLUGIN_EXPORT CStatus RetargetSpineOp_Init(CRef& in) { return nodeInit(in); }
KVO_PLUGIN_EXPORT CStatus RetargetDecompOp_Init(CRef& in) { return nodeInit(in); }
KVO_PLUGIN_EXPORT CStatus RetargetGlobalOp_Term(CRef& in) { return nodeTerm(in); }
KVO_PLUGIN_EXPORT CStatus RetargetUpVOp_Term(CRef& in) { return nodeTerm(in); }
KVO_PLUGIN_EXPORT CStatus RetargetSpineOp_Term(CRef& in) { return nodeTerm(in); }
KVO_PLUGIN_EXPORT CStatus RetargetDecompOp_Term(CRef& in) { return nodeTerm(in); }

KVO_PLUGIN_EXPORT CStatus RetargetGlobalOp_Update(CRef& in) { return updateNode(in, NodeOp::Global); }
KVO_PLUGIN_EXPORT CStatus RetargetUpVOp_Update(CRef& in) { return updateNode(in, NodeOp::UpVector); }
KVO_PLUGIN_EXPORT CStatus RetargetDecompOp_Update(CRef& in) { return updateNode(in, NodeOp::Decomp); }
KVO_PLUGIN_EXPORT CStatus RetargetSpineOp_Update(CRef& in) { return updateNode(in, NodeOp::Spine); }
