// Parameters (values, limits, pending values, animation sources), custom
// properties, grids and user-data blobs.
#include <cmath>

#include "app_internal.h"
#include "scene_engine.h"

namespace KVO {
namespace scene {

void RegisterPending(ParameterItem& p);
bool IsCurrentParam(const ParameterItem& p);

namespace {

// Bool counts as numeric here because it converts to a double, so Coerce has to exclude it
// separately before applying limits.
bool IsNumeric(CValue::DataType t) {
    return t == CValue::kvInt4 || t == CValue::kvUInt4 || t == CValue::kvDouble || t == CValue::kvBool;
}

// The value converted to the parameter's type and clamped to its hard
// limits; empty when it does not convert.
CValue Coerce(const ParameterItem& p, const CValue& v) {
    // Untyped and reference parameters take the value as it is, even an empty one, which is why
    // PutParamValue exempts these two types from its test for empty.
    if (p.type == CValue::kvEmpty || p.type == CValue::kvRef)
        return v;
    CValue c = v;
    if (c.GetType() != p.type) {
        if (c.IsEmpty())
            return CValue();
        if (!c.ChangeType(p.type).Succeeded())
            return CValue();
    }
    // RefuseNonFinite looks only at values that arrive as doubles. This test also covers values
    // converted from another type and values read through a link, which do not pass that function.
    if (p.type == CValue::kvDouble) {
        double d = static_cast<double>(c);
        if (!std::isfinite(d))
            return CValue();
    }
    // Limits are compared as doubles, and an empty limit leaves that side open. With limits 0 and
    // 10, 12 becomes 10 and -3 becomes 0.
    if (IsNumeric(p.type) && p.type != CValue::kvBool) {
        const double d = static_cast<double>(c);
        if (!p.minValue.IsEmpty() && d < static_cast<double>(p.minValue))
            c = p.minValue;
        if (!p.maxValue.IsEmpty() && d > static_cast<double>(p.maxValue))
            c = p.maxValue;
        // A limit may be stored in another type than the parameter, so a clamped value is
        // converted back to keep the result in p.type.
        if (c.GetType() != p.type)
            c.ChangeType(p.type);
    }
    return c;
}

// A number that is not finite never becomes a parameter's value: the put is
// refused with a warning, once until the parameter takes a value again (an
// operator putting it at every frame says it once).
bool RefuseNonFinite(ParameterItem& p, const CValue& v) {
    // Values of other types pass here unexamined; the conversion to double further on tests them
    // again.
    if (v.GetType() != CValue::kvDouble || std::isfinite(static_cast<double>(v)))
        return false;
    if (!p.warnedNonFinite) {
        p.warnedNonFinite = true;
        app::Log(L"The value put into \"" + p.FullName() + L"\" is not a finite number; the parameter keeps its value",
                 kvWarningMsg);
    }
    return true;
}

// Curves evaluate to doubles, so integer parameters round to the nearest whole number with halves
// away from zero: 2.5 gives 3 and -2.5 gives -3. An unsigned parameter turns anything below zero
// into 0, and a bool is true for anything but exactly 0. The parameter's limits are not applied
// here.
CValue FromCurve(const ParameterItem& p, double v) {
    switch (p.type) {
        case CValue::kvBool:
            return CValue(v != 0.0);
        case CValue::kvInt4:
            return CValue(static_cast<int32_t>(std::lround(v)));
        case CValue::kvUInt4:
            return CValue(static_cast<uint32_t>(v < 0 ? 0 : std::lround(v)));
        default:
            return CValue(v);
    }
}

// Splits the transform into nine numbers and picks one: 0 to 2 are translation, 3 to 5 rotation
// angles, 6 to 8 scaling. The angles depend on rotOrder. The slot indexes the array directly, so
// the caller must check its range first.
int32_t GlobalComponent(const MATH::CTransformation& t, int32_t slot, int32_t rotOrder, double& out) {
    double v[9];
    engine::TransformToSlots(t, rotOrder, v);
    out = v[slot];
    return 0;
}

// Mirrors into the object's animatedSlots mask whether a local component has a curve, a pending
// value or a link whose source is found; slot 4 is bit value 16. It has to run after any change to
// those three, or the mask goes stale. Global components and parameters without an object have no
// bit.
void SetAnimatedBit(ParameterItem& p) {
    if (!p.object || p.global)
        return;
    const uint32_t bit = 1u << p.slot;
    if (p.curve || p.hasPending || LinkOf(p))
        p.object->animatedSlots |= bit;
    else
        p.object->animatedSlots &= ~bit;
}

}  // namespace

// Finds the parameter an expression reads from. The source found earlier is reused while it is
// alive; once it has died, the held reference is dropped and the definition text is resolved
// again. Null means there is no usable source at the moment, and a later call may still find one.
ParameterItem* LinkSource(ExpressionItem& e) {
    if (auto held = e.source.lock()) {
        if (held->alive)
            return static_cast<ParameterItem*>(held.get());
        e.source.reset();
    }
    if (!e.alive || e.definition.IsEmpty())
        return nullptr;
    CRef ref = Resolve(e.definition);
    Item* it = detail::Live(ref);
    auto* source = dynamic_cast<ParameterItem*>(it);
    // A parameter linked straight to itself is refused here, while longer loops are stopped by the
    // depth count in GetParamValue. A kinematic state is refused because it has no single value to
    // read.
    if (!source || source == e.param || source->classId == kvKinematicStateID)
        return nullptr;
    // The reference is weak, so a link does not keep its source alive. From now on the link
    // follows the item and not its name.
    e.source = source->shared_from_this();
    return source;
}

ParameterItem* LinkOf(const ParameterItem& p) {
    return p.expression && p.expression->alive ? LinkSource(*p.expression) : nullptr;
}

// While the source is alive its present full name is returned, so a rename shows up in the
// definition. Otherwise the text given at creation is all there is.
CString ExpressionDefinition(const ExpressionItem& e) {
    if (auto held = e.source.lock())
        if (held->alive)
            return held->FullName();
    return e.definition;
}

// Sources are tried in a fixed order: a resolved link first, then for an object's component its
// transform slots, and for other parameters the current frame, the grid, a pending value, the
// curve and last the stored value. Dead parameters and kinematic states give an empty value.
CValue GetParamValue(ParameterItem& p, double time) {
    if (!p.alive || p.classId == kvKinematicStateID)
        return CValue();
    const double f = ResolveTime(time);
    // Global components skip links because their value is derived from the object's global
    // transform.
    if (!(p.object && p.global) && p.expression)
        if (ParameterItem* source = LinkOf(p)) {
            // A chain of links that comes back to itself stops here.
            static int depth = 0;
            // The counter is shared by all nested reads. If A links to B and B to A, the reads
            // nest 64 deep, and the next one ignores its link and falls through to the parameter's
            // own value.
            if (depth < 64) {
                ++depth;
                CValue v = GetParamValue(*source, f);
                --depth;
                // Object components are kept as doubles, so the linked value is converted to
                // double without limits. Rotation order is a choice among whole numbers and is
                // rounded to an integer.
                if (p.object) {
                    v.ChangeType(CValue::kvDouble);
                    return p.slot == kRotOrder ? CValue(static_cast<int32_t>(std::lround(static_cast<double>(v)))) : v;
                }
                // An untyped parameter passes on the source's value unchanged. A typed one
                // converts and clamps it, and gives an empty value when that fails.
                return p.type == CValue::kvEmpty ? v : Coerce(p, v);
            }
        }
    if (p.object) {
        ObjectItem& o = *p.object;
        if (p.global) {
            // Only translation, rotation and scaling have a global form; the rotation order does
            // not.
            if (p.slot < 0 || p.slot >= kRotOrder)
                return CValue();
            MATH::CTransformation g = GetTransform(*o.kine->global, time);
            double v = 0.0;
            // The angles are split by the rotation order held in the object's local slots, the
            // same order PutParamValue uses to rebuild the transform.
            GlobalComponent(g, p.slot, static_cast<int32_t>(o.kv[kRotOrder]), v);
            return CValue(v);
        }
        double v = o.kv[static_cast<size_t>(p.slot)];
        // A pending value counts only on the exact frame it was put at. After a put at frame 10,
        // reading frame 10 gives the pending value and reading frame 11 gives the curve.
        if (p.hasPending && f == p.pendingFrame)
            v = static_cast<double>(p.pending);
        else if (p.curve && !p.curve->keys.empty())
            v = p.curve->Evaluate(f);
        if (p.slot == kRotOrder)
            return CValue(static_cast<int32_t>(std::lround(v)));
        return CValue(v);
    }
    // This parameter stands for the current frame itself, so neither its stored value nor the
    // requested time plays a part.
    if (IsCurrentParam(p))
        return CValue(CurrentFrame());
    // Done before the fields below are read, so that a value written by an operator is up to date
    // for frame f. It is skipped when evalDepth is above zero, where a read takes what is there.
    if (engine::evalDepth == 0) {
        engine::Settle();
        if (engine::HasWriters(p.stamp))
            engine::EnsureTarget(&p, f);
    }
    // The value of a grid parameter is a reference to the grid, not its cells.
    if (p.grid)
        return CValue(p.grid->Ref());
    if (p.hasPending && f == p.pendingFrame)
        return p.pending;
    if (p.curve && !p.curve->keys.empty())
        return FromCurve(p, p.curve->Evaluate(f));
    return p.value;
}

// Stores a value where GetParamValue will look for it: in the global transform, the current frame,
// a pending value, an object's slot or the parameter itself. Grid parameters are refused because
// their cells are changed through GridData, and kinematic states because they have no single
// value.
CStatus PutParamValue(ParameterItem& p, const CValue& v, double time) {
    if (!p.alive || p.classId == kvKinematicStateID || p.grid)
        return CStatus::Fail;
    if (RefuseNonFinite(p, v))
        return CStatus::InvalidArgument;
    // One global component cannot be stored alone. The whole transform is read, split into nine
    // slots, changed in one of them, rebuilt and put back, so the other eight keep their values.
    if (p.object && p.global) {
        if (p.slot < 0 || p.slot >= kRotOrder)
            return CStatus::Fail;
        CValue c = v;
        // The finite test is repeated because a value of another type is only known as a double
        // after this conversion.
        if (!c.ChangeType(CValue::kvDouble).Succeeded() || !std::isfinite(static_cast<double>(c)))
            return CStatus::InvalidArgument;
        ObjectItem& o = *p.object;
        const int32_t order = static_cast<int32_t>(o.kv[kRotOrder]);
        MATH::CTransformation g = GetTransform(*o.kine->global, time);
        double s[9];
        engine::TransformToSlots(g, order, s);
        s[p.slot] = static_cast<double>(c);
        MATH::CTransformation t;
        t.SetScalingFromValues(s[6], s[7], s[8]);
        // The slots hold degrees and the setter takes radians: an angle of 90 becomes about
        // 1.5708.
        const double k = 3.14159265358979323846 / 180.0;
        t.SetRotationFromXYZAnglesValues(s[3] * k, s[4] * k, s[5] * k, order);
        t.SetTranslationFromValues(s[0], s[1], s[2]);
        return PutTransform(*o.kine->global, t, time);
    }
    CValue c = Coerce(p, v);
    if (c.IsEmpty() && !v.IsEmpty())
        return CStatus::InvalidArgument;
    // An empty value may clear an untyped or reference parameter, but a typed one must always
    // receive something that converts.
    if (c.IsEmpty() && p.type != CValue::kvEmpty && p.type != CValue::kvRef)
        return CStatus::InvalidArgument;
    // Putting this parameter moves the current frame and returns before anything is stored in the
    // item.
    if (IsCurrentParam(p)) {
        SetCurrentFrame(static_cast<double>(c));
        return CStatus::OK;
    }
    const bool animated = p.curve && !p.curve->keys.empty();
    // A curve with keys would hide a stored value, so the put is held as pending for the current
    // frame and the keys stay as they are. A curve without keys does not count, and the value is
    // stored normally.
    if (animated) {
        p.pending = c;
        p.hasPending = true;
        p.pendingFrame = CurrentFrame();
        RegisterPending(p);
    } else if (p.object) {
        p.object->kv[static_cast<size_t>(p.slot)] = static_cast<double>(c);
    } else {
        // A link does not block the put. The value is stored, but reads keep returning the
        // source's value for as long as the link resolves.
        p.value = c;
    }
    // Runs after the branches above because a new pending value sets the bit.
    SetAnimatedBit(p);
    // An accepted value arms the warning again, so the next non-finite put is logged once more.
    p.warnedNonFinite = false;
    engine::ParamChanged(p);
    return CStatus::OK;
}

// Links the parameter to the source named by the definition and drops its curve, since a parameter
// has either a curve or an expression. A source that cannot be found is no error: the expression
// is kept and looked up again at later reads.
std::shared_ptr<ExpressionItem> SetExpression(ParameterItem& p, const CString& definition) {
    if (!p.alive)
        return nullptr;
    auto e = std::make_shared<ExpressionItem>();
    e->param = &p;
    e->name = L"Expression";
    e->definition = definition;
    // Marked dead before it is released, because a handle elsewhere may still share the item and
    // has to see that it is gone.
    if (p.curve)
        p.curve->MarkDead();
    p.curve.reset();
    p.expression = e;
    LinkSource(*e);  // found now when the source exists, so later renames keep it
    SetAnimatedBit(p);
    engine::Rebuild();
    return e;
}

namespace {

// Removes curve, expression and pending value but leaves the stored value, so the parameter falls
// back to what was last stored and not to what the curve last showed. Callers must run
// engine::Rebuild afterwards.
void ClearAnimation(ParameterItem& p) {
    if (p.curve)
        p.curve->MarkDead();
    if (p.expression)
        p.expression->MarkDead();
    p.curve.reset();
    p.expression.reset();
    p.hasPending = false;
    p.pending.Clear();
    SetAnimatedBit(p);
}

// Visits the local kinematic components, then the object's own parameters, then those of its
// properties. Global components are left out; they carry no animation of their own.
void ForEachParam(ObjectItem& o, const std::function<void(ParameterItem&)>& fn) {
    for (auto& p : o.kine->local->subParams)
        if (p)
            fn(*p);  // a slot never reached as a parameter has nothing to visit
    for (auto& p : o.params)
        fn(*p);
    for (auto& prop : o.MadeProperties())
        for (auto& p : prop->params)
            fn(*p);
}

// An expression counts even while its source cannot be found, unlike in SetAnimatedBit. A pending
// value does not count, and any other source type asks for either kind.
bool AnimatedBy(const ParameterItem& p, kvSourceType source) {
    switch (source) {
        case kvFCurveSource:
            return p.curve != nullptr;
        case kvExpressionSource:
            return p.expression != nullptr;
        default:
            return p.curve != nullptr || p.expression != nullptr;
    }
}

}  // namespace

void RemoveAnimation(ObjectItem& object, bool branch) {
    auto one = [](ObjectItem& o) {
        ForEachParam(o, ClearAnimation);
        o.kineChangedAt++;
    };
    if (branch)
        engine::ForEachObject(object, one);
    else
        one(object);
    // One rebuild serves the whole branch, so it waits until every object has been cleared.
    engine::Rebuild();
}

// Internal helpers shared with the handle classes below.
ParameterItem* FindParameter(Item* it, const CString& name) {
    if (!it || name.IsEmpty())
        return nullptr;
    if (auto* st = dynamic_cast<KineStateItem*>(it))
        return st->Find(name);
    // Tested ahead of PropertyItem because a kinematics item can match that cast too, as
    // ListParameters shows. Names are looked up in the local state.
    if (auto* k = dynamic_cast<KinematicsItem*>(it))
        return k->local ? k->local->Find(name) : nullptr;
    if (auto* pr = dynamic_cast<PropertyItem*>(it))
        return pr->Find(name);
    // The object's own parameters come first, so one that shares its script name with a local
    // kinematic component hides that component.
    if (auto* o = dynamic_cast<ObjectItem*>(it)) {
        for (auto& p : o->params)
            if (p->alive && p->scriptName == name)
                return p.get();
        return o->kine->local->Find(name);
    }
    if (auto* px = dynamic_cast<ProjectItemX*>(it)) {
        // With the same name in several properties, the first property in the list wins.
        for (auto& pr : px->properties)
            if (ParameterItem* p = pr->Find(name))
                return p;
    }
    return nullptr;
}

CRefArray ListParameters(Item* it) {
    CRefArray out;
    if (!it)
        return out;
    if (auto* st = dynamic_cast<KineStateItem*>(it)) {
        // Slots() is used without a null test, whereas subParams may hold null for a component
        // that was never reached.
        for (auto& p : st->Slots())
            out.Add(p->Ref());
    } else if (auto* pr = dynamic_cast<PropertyItem*>(it)) {
        // A kinematics item lists nothing here, though FindParameter still finds components
        // through it by name.
        if (auto* k = dynamic_cast<KinematicsItem*>(it)) {
            (void)k;
            return out;
        }
        for (auto& p : pr->params)
            if (p->alive)
                out.Add(p->Ref());
    } else if (auto* o = dynamic_cast<ObjectItem*>(it)) {
        for (auto& p : o->params)
            if (p->alive)
                out.Add(p->Ref());
    }
    return out;
}

}  // namespace scene

using namespace scene;

// ------------------------------------------------------------ ProjectItem
CRefArray ProjectItem::GetParameters() const { return ListParameters(detail::Live(m_ref)); }

Parameter ProjectItem::GetParameter(const CString& scriptName) const {
    ParameterItem* p = FindParameter(detail::Live(m_ref), scriptName);
    return p ? Parameter(p->Ref()) : Parameter();
}

CValue ProjectItem::GetParameterValue(const CString& scriptName, double time) const {
    ParameterItem* p = FindParameter(detail::Live(m_ref), scriptName);
    return p ? GetParamValue(*p, time) : CValue();
}

// A dead or empty reference and an unknown name both give MemberNotFound, since FindParameter
// returns null for either.
CStatus ProjectItem::PutParameterValue(const CString& scriptName, const CValue& value, double time) {
    ParameterItem* p = FindParameter(detail::Live(m_ref), scriptName);
    return p ? PutParamValue(*p, value, time) : CStatus(CStatus::MemberNotFound);
}

// The local flag matters only for objects: true looks at the object alone, false at its whole
// branch. For the other item types the parameters held directly are examined, and a single
// parameter is tested by itself.
CRefArray ProjectItem::GetAnimatedParameters(kvSourceType source, bool local) const {
    CRefArray out;
    Item* it = detail::Live(m_ref);
    if (!it)
        return out;
    auto add = [&](ParameterItem& p) {
        if (p.alive && AnimatedBy(p, source))
            out.Add(p.Ref());
    };
    if (auto* o = dynamic_cast<ObjectItem*>(it)) {
        if (local)
            ForEachParam(*o, add);
        else
            engine::ForEachObject(*o, [&](ObjectItem& x) { ForEachParam(x, add); });
    } else if (auto* st = dynamic_cast<KineStateItem*>(it)) {
        for (auto& p : st->subParams)
            if (p)
                add(*p);
    } else if (auto* k = dynamic_cast<KinematicsItem*>(it)) {
        for (auto& p : k->local->subParams)
            if (p)
                add(*p);
    } else if (auto* pr = dynamic_cast<PropertyItem*>(it)) {
        for (auto& p : pr->params)
            add(*p);
    } else if (auto* p = dynamic_cast<ParameterItem*>(it)) {
        add(*p);
    }
    return out;
}

// ------------------------------------------------------------ Parameter
namespace {
ParameterItem* P(const CRef& r) {
    // Parameters and kinematic states are told by their class number, the
    // rest by the type search.
    detail::Item* it = detail::Live(r);
    if (it && (it->classId == kvParameterID || it->classId == kvKinematicStateID))
        return static_cast<ParameterItem*>(it);
    return dynamic_cast<ParameterItem*>(it);
}
}  // namespace

CValue Parameter::GetValue(double time) const {
    ParameterItem* p = P(m_ref);
    return p ? GetParamValue(*p, time) : CValue();
}

CStatus Parameter::PutValue(const CValue& value, double time) {
    ParameterItem* p = P(m_ref);
    return p ? PutParamValue(*p, value, time) : CStatus(CStatus::InvalidArgument);
}

CString Parameter::GetScriptName() const {
    ParameterItem* p = P(m_ref);
    return p ? p->scriptName : CString();
}

CString Parameter::GetDescription() const {
    ParameterItem* p = P(m_ref);
    return p ? p->description : CString();
}

CValue::DataType Parameter::GetValueType() const {
    ParameterItem* p = P(m_ref);
    return p ? p->type : CValue::kvEmpty;
}

int32_t Parameter::GetCapabilities() const {
    ParameterItem* p = P(m_ref);
    return p ? p->caps : 0;
}

// All bits of the flag must be set: capabilities 5 tested with 3 give false, as only bit 1
// matches. Zero is excluded because the mask test alone would be true for it.
bool Parameter::GetCapabilityFlag(int32_t flag) const {
    ParameterItem* p = P(m_ref);
    return p && (p->caps & flag) == flag && flag != 0;
}

CStatus Parameter::PutCapabilityFlag(int32_t flag, bool on) {
    ParameterItem* p = P(m_ref);
    if (!p)
        return CStatus::InvalidArgument;
    // Several bits can be switched at once, and the others keep their state: capabilities 5 with 4
    // switched off become 1.
    p->caps = on ? (p->caps | flag) : (p->caps & ~flag);
    return CStatus::OK;
}

CValue Parameter::GetDefault() const {
    ParameterItem* p = P(m_ref);
    return p ? p->defaultValue : CValue();
}
CValue Parameter::GetMin() const {
    ParameterItem* p = P(m_ref);
    return p ? p->minValue : CValue();
}
CValue Parameter::GetMax() const {
    ParameterItem* p = P(m_ref);
    return p ? p->maxValue : CValue();
}
CValue Parameter::GetSuggestedMin() const {
    ParameterItem* p = P(m_ref);
    if (!p)
        return CValue();
    // Without a suggested limit the hard limit serves, and the result is still empty when neither
    // is set.
    return p->suggestedMin.IsEmpty() ? p->minValue : p->suggestedMin;
}
CValue Parameter::GetSuggestedMax() const {
    ParameterItem* p = P(m_ref);
    if (!p)
        return CValue();
    return p->suggestedMax.IsEmpty() ? p->maxValue : p->suggestedMax;
}

CRef Parameter::GetSource() const {
    ParameterItem* p = P(m_ref);
    if (!p)
        return CRef();
    // AddFCurve and SetExpression each drop the other kind, so the order of these two tests
    // decides nothing in normal use.
    if (p->curve)
        return p->curve->Ref();
    if (p->expression)
        return p->expression->Ref();
    return CRef();
}

bool Parameter::IsAnimated(kvSourceType source) const {
    ParameterItem* p = P(m_ref);
    return p && AnimatedBy(*p, source);
}

// Gives the parameter a new curve in place of any curve or expression it had. Kinematic states,
// global components, grids, strings and references cannot carry one, and an empty handle is
// returned for them.
FCurve Parameter::AddFCurve(kvFCurveType kind) {
    ParameterItem* p = P(m_ref);
    if (!p || p->classId == kvKinematicStateID || p->global || p->grid)
        return FCurve();
    if (p->type == CValue::kvString || p->type == CValue::kvRef)
        return FCurve();
    auto c = std::make_shared<FCurveItem>();
    // A plain pointer back to the parameter, which in turn owns the curve through a shared
    // pointer.
    c->param = p;
    c->name = L"FCurve";
    c->kind = kind == kvDefaultFCurve ? kvStandardFCurve : kind;
    if (p->curve)
        p->curve->MarkDead();
    if (p->expression)
        p->expression->MarkDead();
    p->expression.reset();
    // As long as the curve has no keys, reads and puts ignore it and go on using the stored value.
    p->curve = c;
    SetAnimatedBit(*p);
    if (p->object)
        p->object->kineChangedAt++;
    engine::Rebuild();
    return FCurve(c->Ref());
}

CStatus Parameter::RemoveAnimation() {
    ParameterItem* p = P(m_ref);
    if (!p)
        return CStatus::InvalidArgument;
    ClearAnimation(*p);
    if (p->object)
        p->object->kineChangedAt++;
    engine::Rebuild();
    return CStatus::OK;
}

CRefArray Parameter::GetParameters() const {
    CRefArray out;
    // Only a kinematic state has parameters of its own; an ordinary parameter gives an empty list.
    if (auto* st = detail::LiveAs<KineStateItem>(m_ref))
        for (auto& p : st->Slots())
            out.Add(p->Ref());
    return out;
}

Parameter Parameter::GetParameter(const CString& scriptName) const {
    auto* st = detail::LiveAs<KineStateItem>(m_ref);
    ParameterItem* p = st ? st->Find(scriptName) : nullptr;
    return p ? Parameter(p->Ref()) : Parameter();
}

// ------------------------------------------------------------ GridData
namespace {
GridItem* G(const CRef& r) { return detail::LiveAs<GridItem>(r); }
void GridChanged(GridItem& g) {
    if (g.param)
        engine::ParamChanged(*g.param);
}
// Cells are stored row by row, so changing the column count moves them. Going from 2 to 3 columns,
// the first cell of the second row moves from index 2 to index 3. Cells inside both sizes are
// kept, those cut off are lost and new ones are empty. Both sizes must be zero or more.
void Relayout(GridItem& g, int32_t cols, int32_t rows) {
    std::vector<CValue> cells(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows && r < g.rows; ++r)
        for (int32_t c = 0; c < cols && c < g.columns; ++c)
            cells[static_cast<size_t>(r * cols + c)] = g.cells[static_cast<size_t>(r * g.columns + c)];
    g.cells.swap(cells);
    g.columns = cols;
    g.rows = rows;
    // Labels belong to columns, so dropped columns lose theirs and added ones start blank.
    g.labels.resize(static_cast<size_t>(cols));
}
}  // namespace

int32_t GridData::GetColumnCount() const {
    GridItem* g = G(m_ref);
    return g ? g->columns : 0;
}
CStatus GridData::PutColumnCount(int32_t n) {
    GridItem* g = G(m_ref);
    if (!g || n < 0)
        return CStatus::InvalidArgument;
    Relayout(*g, n, g->rows);
    GridChanged(*g);
    return CStatus::OK;
}
int32_t GridData::GetRowCount() const {
    GridItem* g = G(m_ref);
    return g ? g->rows : 0;
}
CStatus GridData::PutRowCount(int32_t n) {
    GridItem* g = G(m_ref);
    if (!g || n < 0)
        return CStatus::InvalidArgument;
    Relayout(*g, g->columns, n);
    GridChanged(*g);
    return CStatus::OK;
}
CString GridData::GetColumnLabel(int32_t col) const {
    GridItem* g = G(m_ref);
    if (!g || col < 0 || col >= g->columns)
        return CString();
    return g->labels[static_cast<size_t>(col)];
}
// A label is not cell data, and changing one does not report a change of the parameter.
CStatus GridData::PutColumnLabel(int32_t col, const CString& label) {
    GridItem* g = G(m_ref);
    if (!g || col < 0 || col >= g->columns)
        return CStatus::InvalidArgument;
    g->labels[static_cast<size_t>(col)] = label;
    return CStatus::OK;
}
CValue GridData::GetCell(int32_t col, int32_t row) const {
    GridItem* g = G(m_ref);
    // A position outside the grid gives an empty value, which looks the same as a cell that was
    // never filled.
    if (!g || col < 0 || row < 0 || col >= g->columns || row >= g->rows)
        return CValue();
    return g->cells[static_cast<size_t>(row * g->columns + col)];
}
CStatus GridData::PutCell(int32_t col, int32_t row, const CValue& v) {
    GridItem* g = G(m_ref);
    if (!g || col < 0 || row < 0 || col >= g->columns || row >= g->rows)
        return CStatus::InvalidArgument;
    g->cells[static_cast<size_t>(row * g->columns + col)] = v;
    GridChanged(*g);
    return CStatus::OK;
}
CValueArray GridData::GetRowValues(int32_t row) const {
    CValueArray out;
    GridItem* g = G(m_ref);
    if (!g || row < 0 || row >= g->rows)
        return out;
    for (int32_t c = 0; c < g->columns; ++c)
        out.Add(g->cells[static_cast<size_t>(row * g->columns + c)]);
    return out;
}
CStatus GridData::PutRowValues(int32_t row, const CValueArray& values) {
    GridItem* g = G(m_ref);
    if (!g || row < 0 || row >= g->rows)
        return CStatus::InvalidArgument;
    // Values beyond the last column are ignored, and a short array leaves the rest of the row as
    // it was.
    for (int32_t c = 0; c < g->columns && c < values.GetCount(); ++c)
        g->cells[static_cast<size_t>(row * g->columns + c)] = values[c];
    GridChanged(*g);
    return CStatus::OK;
}
CValueArray GridData::GetData() const {
    CValueArray out;
    if (GridItem* g = G(m_ref))
        for (auto& v : g->cells)
            out.Add(v);
    return out;
}
CStatus GridData::PutData(const CValueArray& cells) {
    GridItem* g = G(m_ref);
    if (!g)
        return CStatus::InvalidArgument;
    // Without columns there is nowhere to put a cell, so only an empty array is accepted.
    if (g->columns <= 0)
        return cells.GetCount() == 0 ? CStatus(CStatus::OK) : CStatus(CStatus::InvalidArgument);
    // The column count stays and the rows are rounded up to hold all cells: 7 cells in 3 columns
    // give (7 + 2) / 3 = 3 rows, the last two cells staying empty. An empty array gives no rows.
    const int32_t rows = (cells.GetCount() + g->columns - 1) / g->columns;
    g->rows = rows;
    g->cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(g->columns), CValue());
    for (int32_t i = 0; i < cells.GetCount(); ++i)
        g->cells[static_cast<size_t>(i)] = cells[i];
    GridChanged(*g);
    return CStatus::OK;
}

// ------------------------------------------------------------ CustomProperty
namespace {
// Other kinds of property give null, so the methods below work on custom properties only.
PropertyItem* CP(const CRef& r) {
    auto* p = detail::LiveAs<PropertyItem>(r);
    return p && p->classId == kvCustomPropertyID ? p : nullptr;
}
}  // namespace

CStatus CustomProperty::AddParameter(const CString& scriptName, CValue::DataType type, int32_t capabilities,
                                     const CString& name, const CString& description, const CValue& defaultValue,
                                     const CValue& minValue, const CValue& maxValue, const CValue& suggestedMin,
                                     const CValue& suggestedMax, Parameter& out) {
    // Cleared first, so the caller is left with an empty handle on every failure.
    out = Parameter();
    PropertyItem* p = CP(m_ref);
    if (!p)
        return CStatus::InvalidArgument;
    auto q = scene::AddParameter(*p, scriptName, type, capabilities, name, description, defaultValue, minValue,
                                 maxValue, suggestedMin, suggestedMax);
    if (!q)
        return CStatus::Fail;
    out = Parameter(q->Ref());
    return CStatus::OK;
}

CStatus CustomProperty::AddParameter(const CString& scriptName, CValue::DataType type, int32_t capabilities,
                                     const CString& name, const CString& description, const CValue& defaultValue,
                                     Parameter& out) {
    // The four empty values mean no hard limits and no suggested ones.
    return AddParameter(scriptName, type, capabilities, name, description, defaultValue, CValue(), CValue(), CValue(),
                        CValue(), out);
}

CStatus CustomProperty::AddGridParameter(const CString& scriptName, Parameter& out) {
    out = Parameter();
    PropertyItem* p = CP(m_ref);
    if (!p)
        return CStatus::InvalidArgument;
    // Created as a reference parameter without a default; what makes it a grid is the item
    // attached below, which GetParamValue returns ahead of the stored value.
    auto q = scene::AddParameter(*p, scriptName, CValue::kvRef, kvPersistable, scriptName, CString(), CValue(),
                                 CValue(), CValue(), CValue(), CValue());
    if (!q)
        return CStatus::Fail;
    auto g = std::make_shared<GridItem>();
    g->name = scriptName;
    // A plain pointer back, so that cell changes can be reported for the parameter that owns the
    // grid.
    g->param = q.get();
    q->grid = g;
    q->caps = kvPersistable;
    out = Parameter(q->Ref());
    return CStatus::OK;
}

Parameter CustomProperty::AddGridParameter(const CString& scriptName) {
    Parameter out;
    AddGridParameter(scriptName, out);
    return out;
}

CStatus CustomProperty::RemoveParameter(const Parameter& p) {
    PropertyItem* prop = CP(m_ref);
    auto* q = detail::LiveAs<ParameterItem>(p.GetRef());
    // A live parameter that belongs to another property is refused too.
    if (!prop || !q || q->owner != prop)
        return CStatus::InvalidArgument;
    return scene::Delete(p.GetRef()) ? CStatus(CStatus::OK) : CStatus(CStatus::Fail);
}

GridData CustomProperty::GetGridData(const CString& scriptName) const {
    PropertyItem* prop = CP(m_ref);
    ParameterItem* q = prop ? prop->Find(scriptName) : nullptr;
    return q && q->grid ? GridData(q->grid->Ref()) : GridData();
}

// ------------------------------------------------------------ UserDataBlob
namespace {
// Finds the live blob behind a reference. With update set and no evaluation running, its content
// is first brought up to date for the current frame. PutValue leaves update off, since it replaces
// the content anyway.
BlobItem* B(const CRef& r, bool update) {
    detail::Item* it = detail::Live(r);
    auto* b = it && it->classId == kvUserDataBlobID ? static_cast<BlobItem*>(it) : dynamic_cast<BlobItem*>(it);
    if (b && update && engine::evalDepth == 0) {
        engine::Settle();
        if (engine::HasWriters(b->stamp))
            engine::EnsureTarget(b, CurrentFrame());
    }
    return b;
}
}  // namespace

CStatus UserDataBlob::GetValue(const unsigned char*& data, uint32_t& size) const {
    data = nullptr;
    size = 0;
    BlobItem* b = B(m_ref, true);
    if (!b)
        return CStatus::InvalidArgument;
    if (!b->bytes.empty()) {
        // The pointer leads into the blob's own storage and must not be used after the next
        // PutValue or Clear. An empty blob is a success with null and size 0.
        data = b->bytes.data();
        size = static_cast<uint32_t>(b->bytes.size());
    }
    return CStatus::OK;
}

// Bytes are changed in place and the length stays fixed; another size needs PutValue. An empty
// blob gives null.
unsigned char* UserDataBlob::GetWritableData(uint32_t& size) const {
    size = 0;
    BlobItem* b = B(m_ref, true);
    if (!b || b->bytes.empty())
        return nullptr;
    size = static_cast<uint32_t>(b->bytes.size());
    return b->bytes.data();
}

CStatus UserDataBlob::PutValue(const unsigned char* data, uint32_t size) {
    BlobItem* b = B(m_ref, false);
    if (!b)
        return CStatus::InvalidArgument;
    if (!data && size > 0)
        return CStatus::InvalidArgument;
    // Copied before the old bytes are released, so data may point into this same blob, as a
    // pointer from GetValue does. Null with size 0 makes an empty copy.
    std::vector<unsigned char> copy(data, data + size);
    b->bytes.swap(copy);
    if (engine::evalDepth == 0)
        engine::DirtyTarget(b);
    return CStatus::OK;
}

bool UserDataBlob::IsEmpty() const {
    BlobItem* b = B(m_ref, true);
    // A reference without a live blob counts as empty.
    return !b || b->bytes.empty();
}

CStatus UserDataBlob::Clear() { return PutValue(nullptr, 0); }

}  // namespace KVO
