// Operators: instances of registered and scripted types, their ports and
// groups, connection, and the context an update receives.
#include "scene_engine.h"

namespace KVO {
namespace scene {

// ContextItem's own defaults live with the application's contexts.
CRef OperatorContextItem::Source() const { return op && op->alive ? op->Ref() : CRef(); }
// Only the pointer is tested here, so the user data can still be read from an operator that is no
// longer alive, while Source gives an empty reference then.
CValue OperatorContextItem::GetUserData() const { return op ? op->userData : CValue(); }
void OperatorContextItem::PutUserData(const CValue& v) {
    if (op)
        op->userData = v;
}

// The first output port whose target is live supplies the prefix: a target called "a.b" and an
// operator named "op" give "a.b.op". Inputs do not count, and without a live output target the
// bare name is returned.
CString OperatorItem::FullName() const {
    for (auto& p : ports)
        if (p->output)
            if (Item* t = detail::Live(p->target))
                return t->FullName() + L"." + name;
    return name;
}

// Inputs and outputs both count here: the owner is the object of the first port, in the order of
// adding, whose live target is a kinematic state with an object set.
std::shared_ptr<Item> OperatorItem::Owner() const {
    for (auto& p : ports)
        if (auto* st = detail::LiveAs<KineStateItem>(p->target))
            if (st->object)
                return st->object->shared_from_this();
    return nullptr;
}

// Ports are unlinked and marked dead but stay in the ports list, so positions in it and the raw
// pointers in inputs remain usable. Each port leaves its target's list while it still holds that
// target.
void OperatorItem::Kill() {
    MarkDead();
    for (auto& p : ports) {
        p->LeaveTarget();
        p->MarkDead();
    }
    if (context)
        context->MarkDead();
}

std::shared_ptr<Item> PortItem::Owner() const { return op ? op->shared_from_this() : nullptr; }

// The port holds its target, so the target outlives the port's place in its
// list.
void PortItem::JoinTarget() {
    // A second join must do nothing: a port already at the head would become its own successor and
    // the list would never end.
    Item* t = target.Item().get();
    if (onTarget || !t)
        return;
    // The port goes in at the head, so joining B to a list holding A gives B, then A. No walk is
    // needed, and the head is the port whose prevOnTarget is null.
    nextOnTarget = t->portsOn;
    if (nextOnTarget)
        nextOnTarget->prevOnTarget = this;
    t->portsOn = this;
    onTarget = true;
}

// Unlinks in constant time, and a repeated call returns at once because onTarget is cleared at the
// end.
void PortItem::LeaveTarget() {
    if (!onTarget)
        return;
    // A port without a predecessor is the head, so the target's own pointer has to move on to the
    // next port.
    if (prevOnTarget)
        prevOnTarget->nextOnTarget = nextOnTarget;
    else
        target.Item()->portsOn = nextOnTarget;
    if (nextOnTarget)
        nextOnTarget->prevOnTarget = prevOnTarget;
    prevOnTarget = nextOnTarget = nullptr;
    onTarget = false;
}

namespace engine {

uint64_t operatorsMade = 0;

// Queues the operators using the dying target and leaves the port list untouched, so the walk
// stays valid. An operator with two ports on this target is queued twice. The queued shared
// pointers keep the operators in existence until the queue lets them go.
void PortTargetDied(Item& target) {
    for (PortItem* p = target.portsOn; p; p = p->nextOnTarget)
        if (p->op && !p->op->termDone)
            orphans.push_back(std::static_pointer_cast<OperatorItem>(p->op->shared_from_this()));
}

}  // namespace engine

namespace {

// The operator owns its context through a shared pointer while the context points back with a raw
// one, which avoids an ownership cycle. The result is not yet in the scene's list; the callers add
// it and set listed.
std::shared_ptr<OperatorItem> MakeOperator(const CString& type) {
    auto op = std::make_shared<OperatorItem>();
    op->type = type;
    op->name = type;
    op->context = std::make_shared<OperatorContextItem>();
    op->context->op = op.get();
    op->context->name = type;
    op->context->source = CRef();
    op->contextRef = CRef(op->context);
    return op;
}

}  // namespace

// An empty type, a missing hook or a type the hook doesn't know gives null before anything is
// created or numbered. On success the operator joins the scene's list at once, though it is not
// connected yet.
std::shared_ptr<OperatorItem> NewOperator(const CString& type) {
    Host::NativeOperatorType cb;
    if (type.IsEmpty() || !Hooks().findOperatorType || !Hooks().findOperatorType(type, cb))
        return nullptr;
    auto op = MakeOperator(type);
    op->callbacks = cb;
    op->listed = true;
    op->order = ++engine::operatorsMade;
    TheScene().operators.push_back(op);
    return op;
}

// The name also serves as the type, and an empty one becomes "ScriptedOp" for both.
std::shared_ptr<OperatorItem> NewScriptedOperator(const CString& name, const CString& text, const CString& language) {
    auto op = MakeOperator(name.IsEmpty() ? CString(L"ScriptedOp") : name);
    op->classId = kvOperatorID;
    op->scripted = true;
    op->scriptText = text;
    op->language = language;
    op->listed = true;
    op->order = ++engine::operatorsMade;
    TheScene().operators.push_back(op);
    return op;
}

// Ports are numbered twice, before the new one is stored so that it doesn't count itself. The
// index counts ports of the same direction, the instance counts ports of the same group in either
// direction. An output and then two inputs in group 0 get indices 0, 0, 1 and instances 0, 1, 2.
bool AddPort(OperatorItem& op, const CRef& target, const CString& name, bool output, int32_t group) {
    if (!op.alive || op.termDone || !target.IsValid())
        return false;
    auto p = std::make_shared<PortItem>();
    p->op = &op;
    p->output = output;
    p->target = target;
    int32_t n = 0;
    for (auto& q : op.ports)
        if (q->output == output)
            ++n;
    p->index = n;
    // A negative group means the group added last: with three groups it becomes 2, with none 0.
    if (group < 0)
        group = op.groups.empty() ? 0 : static_cast<int32_t>(op.groups.size()) - 1;
    p->group = group;
    int32_t inst = 0;
    for (auto& q : op.ports)
        if (q->group == group)
            ++inst;
    p->instance = inst;
    p->name = name.IsEmpty() ? CString((output ? L"Out" : L"In") + std::to_wstring(n)) : name;
    // This is the position among all ports, unlike p->index. firstOutput, kineOutputs and the
    // context's outputPort use this numbering.
    const int32_t index = static_cast<int32_t>(op.ports.size());
    op.ports.push_back(p);
    // There is one slot for each port, inputs included, so outputs can be indexed by the same
    // position as ports.
    op.outputs.resize(op.ports.size());
    p->JoinTarget();
    if (!output) {
        // inputs and inputChecks grow together and share an index. The raw pointer survives a
        // reallocation of ports, since only the shared pointers move.
        op.inputs.push_back(p.get());
        op.inputChecks.push_back(engine::InputCheckOf(target.Item().get()));
    } else {
        // A negative firstOutput means no output yet. The position and target are kept together
        // because GetOutputTarget answers from them directly.
        if (op.firstOutput < 0) {
            op.firstOutput = index;
            op.firstOutputTarget = target;
        }
        Item* t = target.Item().get();
        if (t->classId == kvKinematicStateID) {
            auto* st = static_cast<KineStateItem*>(t);
            op.kineOutputs.push_back({index, st->isGlobal, st, st->object});
            // This is a copy, so later growth of kineOutputs cannot leave it dangling.
            if (!op.firstKineOutput.state)
                op.firstKineOutput = op.kineOutputs.back();
        }
    }
    if (op.connected)
        engine::Rebuild();
    return true;
}

// All targets are checked before any state changes, so a refused connection leaves the operator as
// it was. An operator without ports passes the check.
bool ConnectOperator(OperatorItem& op, int32_t mode) {
    if (!op.alive || op.termDone)
        return false;
    for (auto& p : op.ports)
        if (!p->target.IsValid())
            return false;
    op.constructionMode = mode;
    op.connected = true;
    // The flag keeps an operator from entering the scene's list twice; those made by the two
    // functions above are already in it.
    if (!op.listed) {
        op.listed = true;
        TheScene().operators.push_back(std::static_pointer_cast<OperatorItem>(op.shared_from_this()));
    }
    engine::Connected(op);
    return true;
}

}  // namespace scene

using namespace scene;

namespace {
// Resolves a handle for the public methods: null for a dead item, another type or an operator
// whose termDone is set.
OperatorItem* Op(const CRef& r) {
    auto* op = detail::LiveAs<OperatorItem>(r);
    return op && !op->termDone ? op : nullptr;
}
}  // namespace

// ------------------------------------------------------------ Operator
CStatus Operator::Connect(int32_t constructionMode) {
    OperatorItem* op = Op(m_ref);
    if (!op)
        return CStatus::InvalidArgument;
    return ConnectOperator(*op, constructionMode) ? CStatus(CStatus::OK) : CStatus(CStatus::Fail);
}

bool Operator::IsConnected() const {
    OperatorItem* op = Op(m_ref);
    return op && op->connected;
}

CRefArray Operator::GetInputPorts() const {
    CRefArray out;
    if (OperatorItem* op = Op(m_ref))
        for (auto& p : op->ports)
            if (!p->output)
                out.Add(p->Ref());
    return out;
}

CRefArray Operator::GetOutputPorts() const {
    CRefArray out;
    if (OperatorItem* op = Op(m_ref))
        for (auto& p : op->ports)
            if (p->output)
                out.Add(p->Ref());
    return out;
}

// Names are not forced to be unique, so the port added first wins, whether input or output.
Port Operator::GetPort(const CString& name) const {
    if (OperatorItem* op = Op(m_ref))
        for (auto& p : op->ports)
            if (p->name == name)
                return Port(p->Ref());
    return Port();
}

// ------------------------------------------------------------ CustomOperator
CStatus CustomOperator::PutAlwaysEvaluate(bool on) {
    OperatorItem* op = Op(m_ref);
    if (!op)
        return CStatus::InvalidArgument;
    op->alwaysEvaluate = on;
    return CStatus::OK;
}

bool CustomOperator::GetAlwaysEvaluate() const {
    OperatorItem* op = Op(m_ref);
    return op && op->alwaysEvaluate;
}

// The returned position is what the port-adding calls take as their group; the first group gets 0.
int32_t CustomOperator::AddPortGroup(const CString& name, int32_t minInstances, int32_t maxInstances,
                                     const CString& filter, const CString& pickMessage, int32_t flags) {
    OperatorItem* op = Op(m_ref);
    if (!op)
        return -1;
    PortGroup g;
    g.name = name;
    g.minInstances = minInstances;
    g.maxInstances = maxInstances;
    g.filter = filter;
    g.pickMessage = pickMessage;
    g.flags = flags;
    op->groups.push_back(g);
    return static_cast<int32_t>(op->groups.size()) - 1;
}

CStatus CustomOperator::AddOutputPort(const CRef& target, const CString& name, int32_t group, int32_t, int32_t) {
    OperatorItem* op = Op(m_ref);
    if (!op)
        return CStatus::InvalidArgument;
    return scene::AddPort(*op, target, name, true, group) ? CStatus(CStatus::OK) : CStatus(CStatus::InvalidArgument);
}

CStatus CustomOperator::AddInputPort(const CRef& target, const CString& name, int32_t group, int32_t, int32_t) {
    OperatorItem* op = Op(m_ref);
    if (!op)
        return CStatus::InvalidArgument;
    return scene::AddPort(*op, target, name, false, group) ? CStatus(CStatus::OK) : CStatus(CStatus::InvalidArgument);
}

// ------------------------------------------------------------ Port
namespace {
PortItem* Pt(const CRef& r) {
    auto* p = detail::LiveAs<PortItem>(r);
    return p && p->op && p->op->alive ? p : nullptr;
}
}  // namespace

CString Port::GetName() const {
    PortItem* p = Pt(m_ref);
    return p ? p->name : CString();
}
CRef Port::GetTarget() const {
    PortItem* p = Pt(m_ref);
    return p && p->target.IsValid() ? p->target : CRef();
}
// Inputs and outputs are counted separately, so one of each can both have index 0; -1 means the
// port or its operator is gone.
int32_t Port::GetIndex() const {
    PortItem* p = Pt(m_ref);
    return p ? p->index : -1;
}
int32_t Port::GetGroupIndex() const {
    PortItem* p = Pt(m_ref);
    return p ? p->group : -1;
}
bool Port::IsOutput() const {
    PortItem* p = Pt(m_ref);
    return p && p->output;
}
bool Port::IsConnected() const {
    PortItem* p = Pt(m_ref);
    return p && p->op->connected && p->target.IsValid();
}

// ------------------------------------------------------------ OperatorContext
namespace {
OperatorContextItem* OC(const CRef& r) { return LiveOperatorContext(r); }

// A parameter yields its value at the context's time; another live target yields a reference to
// itself.
CValue InputValue(OperatorContextItem& ctx, PortItem* port) {
    if (!port || !ctx.op)
        return CValue();
    detail::Item* t = detail::Live(port->target);
    if (!t)
        return CValue();
    const double f = ctx.time;
    // A plain parameter gives its value at the evaluated time. The class
    // number tells the common inputs apart without a run-time type search.
    ParameterItem* p = nullptr;
    if (t->classId == kvParameterID)
        p = static_cast<ParameterItem*>(t);
    else if (t->classId != kvKinematicStateID && t->classId != kvUserDataBlobID && !dynamic_cast<KineStateItem*>(t))
        p = dynamic_cast<ParameterItem*>(t);
    if (p)
        return GetParamValue(*p, f);
    // The target is brought up to date only while this operator is the one running; at other times
    // the reference is returned as it stands.
    if (engine::Running() == ctx.op)
        engine::EnsureTarget(t, f);
    return CValue(port->target);
}
}  // namespace

CTime OperatorContext::GetTime() const {
    ContextItem* c = LiveContext(m_ref);
    if (!c)
        return CTime(CurrentFrame());
    // An update asks for it on every run: no virtual call for an operator's.
    if (OperatorContextItem* op = c->AsOperator())
        return CTime(op->Time());
    return CTime(c->Time());
}

// A negative group indexes all inputs; otherwise the index counts within the group. With inputs in
// groups 0, 1, 1, index 1 gives the second input for group -1 and the third for group 1. The
// port's instance would not serve, as it counts outputs too.
CValue OperatorContext::GetInputValue(int32_t index, int32_t group, int32_t) const {
    OperatorContextItem* ctx = OC(m_ref);
    if (!ctx || !ctx->op || index < 0)
        return CValue();
    const std::vector<PortItem*>& inputs = ctx->op->inputs;
    if (group < 0)
        return static_cast<size_t>(index) < inputs.size() ? InputValue(*ctx, inputs[static_cast<size_t>(index)])
                                                          : CValue();
    int32_t n = 0;
    for (PortItem* p : inputs) {
        if (p->group != group)
            continue;
        if (n++ == index)
            return InputValue(*ctx, p);
    }
    return CValue();
}

CValue OperatorContext::GetInputValue(const CString& portName) const {
    OperatorContextItem* ctx = OC(m_ref);
    if (!ctx || !ctx->op)
        return CValue();
    for (auto& p : ctx->op->ports)
        if (!p->output && p->name == portName)
            return InputValue(*ctx, p.get());
    return CValue();
}

CRef OperatorContext::GetOutputTarget() const {
    OperatorContextItem* ctx = OC(m_ref);
    if (!ctx || !ctx->op || ctx->outputPort < 0)
        return CRef();
    // An update writes its first output (kept beside the operator's run
    // state): no walk to the port.
    const OperatorItem& op = *ctx->op;
    if (ctx->outputPort == op.firstOutput)
        return detail::Live(op.firstOutputTarget) ? op.firstOutputTarget : CRef();
    if (static_cast<size_t>(ctx->outputPort) >= op.ports.size())
        return CRef();
    const CRef& t = op.ports[static_cast<size_t>(ctx->outputPort)]->target;
    return detail::Live(t) ? t : CRef();
}

// Unlike GetOutputTarget, this returns the port without asking whether its target is live.
Port OperatorContext::GetOutputPort() const {
    OperatorContextItem* ctx = OC(m_ref);
    if (!ctx || !ctx->op || ctx->outputPort < 0 || static_cast<size_t>(ctx->outputPort) >= ctx->op->ports.size())
        return Port();
    return Port(ctx->op->ports[static_cast<size_t>(ctx->outputPort)]->Ref());
}

CValue OperatorContext::GetParameterValue(const CString&) const { return CValue(); }

// ------------------------------------------------------------ Factory
CRef Factory::CreateObject(const CString& typeName) {
    // An unknown type gives an empty reference.
    auto op = NewOperator(typeName);
    return op ? op->Ref() : CRef();
}

CustomOperator Factory::CreateScriptedOp(const CString& name, const CString& scriptText, const CString& language) {
    auto op = NewScriptedOperator(name, scriptText, language);
    return op ? CustomOperator(op->Ref()) : CustomOperator();
}

}  // namespace KVO
