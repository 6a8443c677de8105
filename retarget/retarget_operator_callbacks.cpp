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
    kNodeIndex = 1,   // RetargetGlobalOp, RetargetUpVOp: glue record index
    kNodeBlob = 2,
    kParentGlobal = 0,  // RetargetDecompOp, RetargetSpineOp
    kFirstIndex = 1,
    kSecondIndex = 2,
    kChainBlob = 3,
};

RetargetOpState* stateOf(const Context& ctx) { return static_cast<RetargetOpState*>(static_cast<void*>(ctx.GetUserData())); }

// The skip byte of a per-node instance: true (and cleared) at its first
// update.
bool skipThisUpdate(const Context& ctx)
{
    unsigned char* skip = static_cast<unsigned char*>(static_cast<void*>(ctx.GetUserData()));
    if (skip && *skip == 1) {
        *skip = 0;
        return true;
    }
    return false;
}

CStatus nodeInit(CRef& in)
{
    try {
        Context ctx(in);
        unsigned char* skip = new (std::nothrow) unsigned char(1);
        ctx.PutUserData(CValue(static_cast<void*>(skip)));
    } catch (...) {
    }
    return CStatus::OK;
}

CStatus nodeTerm(CRef& in)
{
    try {
        Context ctx(in);
        delete static_cast<unsigned char*>(static_cast<void*>(ctx.GetUserData()));
        ctx.PutUserData(CValue(static_cast<void*>(nullptr)));
    } catch (...) {
    }
    return CStatus::OK;
}

// The update of RetargetGlobalOp and RetargetUpVOp: drive (a node driver of
// RetargetOpState) poses the output from the glue record at kNodeIndex.
template <typename Drive>
CStatus updateNode(CRef& in, Drive drive)
{
    try {
        OperatorContext ctx(in);
        if (skipThisUpdate(ctx))
            return CStatus::OK;
        RetargetOpState* state = findLiveState(UserDataBlob(CRef(ctx.GetInputValue(kNodeBlob))));
        if (!state)
            return CStatus::OK;
        KinematicState out(ctx.GetOutputTarget());
        (state->*drive)(out, static_cast<int32_t>(ctx.GetInputValue(kNodeIndex)));
    } catch (...) {
    }
    return CStatus::OK;
}

// The update of RetargetDecompOp and RetargetSpineOp: drive poses the output
// below the parent's global transform from the indices at kFirstIndex and
// kSecondIndex.
template <typename Drive>
CStatus updateChainElement(CRef& in, Drive drive)
{
    try {
        OperatorContext ctx(in);
        if (skipThisUpdate(ctx))
            return CStatus::OK;
        RetargetOpState* state = findLiveState(UserDataBlob(CRef(ctx.GetInputValue(kChainBlob))));
        if (!state)
            return CStatus::OK;
        const KinematicState parent(CRef(ctx.GetInputValue(kParentGlobal)));
        KinematicState out(ctx.GetOutputTarget());
        (state->*drive)(parent, out, static_cast<int32_t>(ctx.GetInputValue(kFirstIndex)),
                        static_cast<int32_t>(ctx.GetInputValue(kSecondIndex)));
    } catch (...) {
    }
    return CStatus::OK;
}

}  // namespace

// ------------------------------------------------------------ RetargetOp

KVO_PLUGIN_EXPORT CStatus RetargetOp_Init(CRef& in)
{
    try {
        Context ctx(in);
        RetargetOpState* state = new (std::nothrow) RetargetOpState();
        ctx.PutUserData(CValue(static_cast<void*>(state)));
    } catch (...) {
    }
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetOp_Update(CRef& in)
{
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
        state->evaluateFrame();
    } catch (...) {
    }
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetOp_Term(CRef& in)
{
    try {
        Context ctx(in);
        delete stateOf(ctx);  // also clears the blob's address of it
        ctx.PutUserData(CValue(static_cast<void*>(nullptr)));
    } catch (...) {
    }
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

KVO_PLUGIN_EXPORT CStatus RetargetGlobalOp_Update(CRef& in) { return updateNode(in, &RetargetOpState::driveGlobalNode); }
KVO_PLUGIN_EXPORT CStatus RetargetUpVOp_Update(CRef& in) { return updateNode(in, &RetargetOpState::driveUpVector); }
KVO_PLUGIN_EXPORT CStatus RetargetDecompOp_Update(CRef& in)
{
    return updateChainElement(in, &RetargetOpState::driveDecompTarget);
}
KVO_PLUGIN_EXPORT CStatus RetargetSpineOp_Update(CRef& in)
{
    return updateChainElement(in, &RetargetOpState::driveSpineElement);
}
