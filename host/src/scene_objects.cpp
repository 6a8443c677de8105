// Handle classes of the object model: names, parents, properties, 3D
// objects and models, kinematics, constraints, chain elements, the project.
#include <algorithm>

#include "scene_engine.h"

namespace KVO {
namespace scene {

ParameterItem* FindParameter(Item* it, const CString& name);

// Moves child under newParent so that it stays in place in the world: the global transform is read
// before the tree changes and written back after it. Both objects must be alive and child must
// already have a parent, so a scene root can't be moved.
CStatus ReparentKeepingGlobal(ObjectItem& newParent, ObjectItem& child) {
    if (!newParent.alive || !child.alive || !child.parent)
        return CStatus::InvalidArgument;
    // The walk begins at newParent itself, so putting an object under itself is refused as well as
    // putting it under one of its own descendants.
    for (ObjectItem* p = &newParent; p; p = p->parent)
        if (p == &child)
            return CStatus::InvalidArgument;  // would make a loop
    // Moving to the current parent succeeds without touching child order, name or transform.
    if (child.parent == &newParent)
        return CStatus::OK;
    // This must be read while child still hangs under the old parent. If it stands at global x = 7
    // now, 7 is the value written back at the end, whatever the new parent's own transform is.
    const MATH::CTransformation g = GetTransform(*child.kine->global, CTime::Now);
    // A shared pointer held here keeps child valid while it is in neither child list. Without it,
    // the erase below could drop the last owner and leave the reference dangling.
    auto hold = std::static_pointer_cast<ObjectItem>(child.shared_from_this());
    auto& old = child.parent->children;
    old.erase(std::remove(old.begin(), old.end(), hold), old.end());
    child.parent = &newParent;
    newParent.children.push_back(hold);
    ++engine::namesEpoch;  // the branch left one namespace for another
    // The name must be free in the new model.
    child.name = engine::UniqueObjectName(newParent, child.name, &child);
    // Raised a second time because the name may have changed since the first raise, so anything
    // keyed to the earlier value is out of date again.
    ++engine::namesEpoch;
    engine::Rebuild();
    // Comes last because it has to act on the tree as it stands after the new parent link and the
    // rebuild.
    PutTransform(*child.kine->global, g, CTime::Now);
    return CStatus::OK;
}

namespace {

// Resolves a reference to a live object, or null. The handle methods below test this result first,
// so a stale or empty handle gives an empty result or an error status.
ObjectItem* O(const CRef& r) { return detail::LiveAs<ObjectItem>(r); }

// Families are decided by class id alone. The 3D object family takes every object, models and
// chain elements included, while an unknown family name matches nothing.
bool InFamily(const ObjectItem& o, const CString& fam) {
    if (fam == kv3DObjectFamily)
        return true;
    if (fam == kvNullPrimitiveFamily)
        return o.classId == kvNullID;
    if (fam == kvMeshFamily)
        return o.classId == kvPrimitiveID;
    if (fam == kvCurveFamily)
        return o.classId == kvNurbsCurveListID;
    if (fam == kvChainElementFamily)
        return o.classId == kvChainRootID || o.classId == kvChainBoneID || o.classId == kvChainEffectorID;
    return false;
}

// Compares a whole name with a pattern, case-sensitively. Without a '*' this is plain equality, so
// "arm" does not match "arm1".
bool NameMatches(const std::wstring& pat, const std::wstring& s) {
    if (pat.find(L'*') == std::wstring::npos)
        return pat == s;
    // '*' matches any run of characters.
    size_t p = 0, i = 0, star = std::wstring::npos, mark = 0;
    // Greedy match with one point of return. With "a*c" and "abcc", 'a' matches, the star is noted
    // at index 1, and 'b' fails against 'c', so the star swallows it. The first 'c' then uses up
    // the pattern with one character left, so the star swallows that 'c' too and the last one
    // matches.
    while (i < s.size()) {
        if (p < pat.size() && pat[p] == L'*') {
            // At first the star stands for nothing. mark remembers where its run begins in s, so
            // that a later mismatch can lengthen the run.
            star = p++;
            mark = i;
        } else if (p < pat.size() && pat[p] == s[i]) {
            ++p;
            ++i;
        } else if (star != std::wstring::npos) {
            // Mismatch after a star: let the star take one more character and retry the pattern
            // just behind it. Only the latest star needs remembering, since lengthening an earlier
            // one could not help. mark grows each time, so the loop ends.
            p = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up, so whatever is left of the pattern must be stars, which can match
    // nothing. "ab*" therefore matches "ab".
    while (p < pat.size() && pat[p] == L'*')
        ++p;
    return p == pat.size();
}

// The name, type and family filters must all pass, and an empty filter lets everything through.
// Only the name may hold wildcards; the type must be equal. Within the family list one hit is
// enough.
bool Matches(const ObjectItem& o, const CString& name, const CString& type, const CStringArray& families) {
    if (!o.alive)
        return false;
    if (!name.IsEmpty() && !NameMatches(name.Wide(), o.name.Wide()))
        return false;
    if (!type.IsEmpty() && o.type != type)
        return false;
    if (families.GetCount() > 0) {
        bool any = false;
        for (auto& f : families)
            if (InFamily(o, f))
                any = true;
        if (!any)
            return false;
    }
    return true;
}

// Adds the matching descendants of o to out, parents before their children and siblings in list
// order. o itself is not tested, so callers check it first. A dead child is skipped along with
// everything below it.
void Collect(ObjectItem& o, const CString& name, const CString& type, const CStringArray& fam, bool recursive,
             CRefArray& out, bool firstOnly) {
    for (size_t i = 0; i < o.children.size(); ++i) {
        // out doubles as the stop signal: once it holds a hit, this check ends the loop at every
        // level of the recursion. That works only if out is empty when a first-only search starts.
        if (firstOnly && out.GetCount() > 0)
            return;
        ObjectItem& c = *o.children[i];
        if (!c.alive)
            continue;
        if (Matches(c, name, type, fam))
            out.Add(c.Ref());
        if (recursive)
            Collect(c, name, type, fam, true, out, firstOnly);
    }
}

// Shared path of the Add methods below. out is cleared first, so after a failure the caller holds
// an empty object, not an earlier one. A bad parent gives InvalidArgument, and a creation that
// yields nothing gives Fail.
CStatus Add(const CRef& parentRef, int32_t cls, const CString& type, const CString& name, X3DObject& out) {
    out = X3DObject();
    ObjectItem* p = O(parentRef);
    if (!p)
        return CStatus::InvalidArgument;
    auto o = AddObject(*p, cls, type, name);
    if (!o)
        return CStatus::Fail;
    out = X3DObject(o->Ref());
    return CStatus::OK;
}

// Turns a preset name in any case into the stored type, so "CUBE" becomes "cube". For an unknown
// preset it returns false and leaves type as it was.
bool PrimitiveType(const CString& preset, CString& type) {
    if (preset.IsEqualNoCase(L"Cube"))
        type = L"cube";
    else if (preset.IsEqualNoCase(L"Sphere"))
        type = L"sphere";
    else
        return false;
    return true;
}

}  // namespace
}  // namespace scene

using namespace scene;

// ------------------------------------------------------------ KVObject
CString KVObject::GetName() const {
    detail::Item* it = detail::Live(m_ref);
    return it ? it->name : CString();
}

// The rule depends on the kind of item. Objects get a name made unique through the engine,
// properties one that is unique among the live properties of their object, and the remaining kinds
// take the name as given.
CStatus KVObject::PutName(const CString& name) {
    detail::Item* it = detail::Live(m_ref);
    if (!it)
        return CStatus::InvalidArgument;
    if (auto* o = dynamic_cast<ObjectItem*>(it)) {
        // An object without a parent, such as the scene root, keeps its name.
        if (!o->parent)
            return CStatus::AccessDenied;
        CString wanted = engine::SanitizeName(name, o->IsModel() ? CString(L"Model") : o->type);
        // Saved before the assignment because Renamed is told the old name once the new one is in
        // place.
        const CString old = o->name;
        o->name = engine::UniqueObjectName(*o->parent, wanted, o);
        engine::Renamed(*o, old);
        return CStatus::OK;
    }
    if (auto* p = dynamic_cast<PropertyItem*>(it)) {
        // Constraints, and properties that belong to no object, skip this branch and are named at
        // the end without a uniqueness check.
        if (p->object && p->classId != kvConstraintID) {
            if (p->classId == kvKinematicsID)
                return CStatus::AccessDenied;
            CString wanted = engine::SanitizeName(name, p->name);
            // The property itself is left out, so giving it the name it already has does not add a
            // number. Dead properties don't block a name either.
            auto used = [&](const CString& n) {
                for (auto& q : p->object->Properties())
                    if (q.get() != p && q->alive && q->name == n)
                        return true;
                return false;
            };
            CString n = wanted;
            // The number is added to the wanted name, not to the last try. If "Pos" and "Pos1" are
            // taken, the tries are "Pos", "Pos1", "Pos2", and "Pos2" is used.
            for (int i = 1; used(n); ++i)
                n = wanted + CString(std::to_wstring(i));
            p->name = n;
            return CStatus::OK;
        }
    }
    if (dynamic_cast<ParameterItem*>(it)) {
        it->name = name;  // the display name; the script name stays
        return CStatus::OK;
    }
    it->name = name;
    return CStatus::OK;
}

CString KVObject::GetFullName() const { return m_ref.GetAsText(); }

// Objects, properties and operators carry their own type text; the other kinds get a fixed word
// according to their item class. A dead reference or an unlisted kind gives an empty string.
CString KVObject::GetType() const {
    detail::Item* it = detail::Live(m_ref);
    if (!it)
        return CString();
    if (auto* o = dynamic_cast<ObjectItem*>(it))
        return o->type;
    if (auto* p = dynamic_cast<PropertyItem*>(it))
        return p->type;
    if (auto* op = dynamic_cast<OperatorItem*>(it))
        return op->type;
    if (dynamic_cast<KineStateItem*>(it))
        return L"KinematicState";
    if (dynamic_cast<ParameterItem*>(it))
        return L"Parameter";
    if (dynamic_cast<FCurveItem*>(it))
        return L"FCurve";
    if (dynamic_cast<ExpressionItem*>(it))
        return L"Expression";
    if (dynamic_cast<PrimitiveItem*>(it))
        return L"Primitive";
    return CString();
}

CString KVObject::GetClassIDName() const {
    switch (m_ref.GetClassID()) {
        case kvFCurveID:
            return L"FCurve";
        case kvX3DObjectID:
            return L"X3DObject";
        case kvModelID:
            return L"Model";
        case kvChainBoneID:
            return L"ChainBone";
        case kvCustomOperatorID:
            return L"CustomOperator";
        case kvNullID:
            return L"Null";
        // Primitives and curve lists are reported under the general object name, so this text
        // can't tell them apart; GetType can.
        case kvPrimitiveID:
            return L"X3DObject";
        case kvNurbsCurveListID:
            return L"X3DObject";
        case kvChainRootID:
            return L"ChainRoot";
        case kvChainEffectorID:
            return L"ChainEffector";
        case kvParameterID:
            return L"Parameter";
        case kvPropertyID:
            return L"Property";
        case kvCustomPropertyID:
            return L"CustomProperty";
        case kvUserDataBlobID:
            return L"UserDataBlob";
        case kvKinematicsID:
            return L"Kinematics";
        case kvKinematicStateID:
            return L"KinematicState";
        case kvConstraintID:
            return L"Constraint";
        case kvOperatorID:
            return L"Operator";
        case kvPortID:
            return L"Port";
        case kvGridDataID:
            return L"GridData";
        case kvExpressionID:
            return L"Expression";
        case kvProjectID:
            return L"Project";
        default:
            return CString();
    }
}

// An operator has its parent worked out from its ports: the object of the first port that targets
// a live kinematic state. Other items use their owner, provided it is alive.
CRef KVObject::GetParent() const {
    detail::Item* it = detail::Live(m_ref);
    if (!it)
        return CRef();
    if (auto* op = dynamic_cast<OperatorItem*>(it)) {
        for (auto& p : op->ports)
            if (auto* st = detail::LiveAs<KineStateItem>(p->target))
                if (st->object)
                    return st->object->Ref();
        return CRef();
    }
    auto o = it->Owner();
    return o && o->alive ? CRef(o) : CRef();
}

// ------------------------------------------------------------ ProjectItem
Model ProjectItem::GetModel() const {
    detail::Item* it = detail::Live(m_ref);
    while (it && !dynamic_cast<ObjectItem*>(it)) {
        auto o = it->Owner();
        it = o.get();
    }
    auto* o = dynamic_cast<ObjectItem*>(it);
    if (!o)
        return Model();
    ObjectItem* m = o->Model();
    // No model was found for this object. If it is a model itself, as a root can be, it stands as
    // its own answer.
    if (!m)
        return o->IsModel() ? Model(o->Ref()) : Model();
    return Model(m->Ref());
}

// The selection is not kept here but asked of a hook. With no hook installed, nothing counts as
// selected.
bool ProjectItem::IsSelected() const {
    if (!m_ref.IsValid() || !Hooks().isSelected)
        return false;
    return Hooks().isSelected(m_ref);
}

CRefArray ProjectItem::GetOwners() const {
    CRefArray out;
    detail::Item* it = detail::Live(m_ref);
    if (!it)
        return out;
    if (auto* op = dynamic_cast<OperatorItem*>(it)) {
        // Unlike GetParent, this gathers the objects of all ports, each once. Ports on A's local
        // state, A's global state and B's global state give A and B, in that order.
        for (auto& p : op->ports)
            if (auto* st = detail::LiveAs<KineStateItem>(p->target))
                if (st->object && out.Find(st->object->Ref()) < 0)
                    out.Add(st->object->Ref());
        return out;
    }
    auto o = it->Owner();
    if (o && o->alive)
        out.Add(CRef(o));
    return out;
}

// ------------------------------------------------------------ SceneItem
CRefArray SceneItem::GetProperties() const {
    CRefArray out;
    if (auto* o = O(m_ref)) {
        for (auto& p : o->Properties())
            if (p->alive)
                out.Add(p->Ref());
    }
    return out;
}

// The unnamed flag has no effect on the result. A dead object or a failed creation gives an empty
// property.
Property SceneItem::AddProperty(const CString& preset, bool, const CString& name) {
    ObjectItem* o = O(m_ref);
    if (!o)
        return Property();
    auto p = scene::AddProperty(*o, preset, name);
    return p ? Property(p->Ref()) : Property();
}

// A custom property is an ordinary property made from the "CustomProperty" preset and then wrapped
// in the narrower handle, so an empty result stays empty.
CustomProperty SceneItem::AddCustomProperty(const CString& name, bool branch) {
    return CustomProperty(AddProperty(L"CustomProperty", branch, name).GetRef());
}

// ------------------------------------------------------------ KinematicState
// GetTransform and PutTransform live with the evaluation (eval.cpp).

// ------------------------------------------------------------ Constraint
CRefArray Constraint::GetConstraining() const {
    CRefArray out;
    if (auto* c = detail::LiveAs<ConstraintItem>(m_ref))
        for (auto& w : c->constraining)
            if (auto o = w.lock())
                if (o->alive)
                    out.Add(o->Ref());
    return out;
}

// Returns at most one object, the one whose kinematics the constraint was added to.
CRefArray Constraint::GetConstrained() const {
    CRefArray out;
    if (auto* c = detail::LiveAs<ConstraintItem>(m_ref))
        if (c->object && c->object->alive)
            out.Add(c->object->Ref());
    return out;
}

// ------------------------------------------------------------ Kinematics
KinematicState Kinematics::GetLocal() const {
    auto* k = detail::LiveAs<KinematicsItem>(m_ref);
    return k ? KinematicState(k->local->Ref()) : KinematicState();
}

KinematicState Kinematics::GetGlobal() const {
    auto* k = detail::LiveAs<KinematicsItem>(m_ref);
    return k ? KinematicState(k->global->Ref()) : KinematicState();
}

CRefArray Kinematics::GetConstraints() const {
    CRefArray out;
    if (auto* k = detail::LiveAs<KinematicsItem>(m_ref))
        for (auto& c : k->constraints)
            if (c->alive)
                out.Add(c->Ref());
    return out;
}

// The preset serves as name, type and preset at once, so two constraints of the same preset on one
// object share a name. An empty preset is refused.
Constraint Kinematics::AddConstraint(const CString& preset, const CRefArray& constraining, bool compensate) {
    auto* k = detail::LiveAs<KinematicsItem>(m_ref);
    if (!k || preset.IsEmpty())
        return Constraint();
    auto c = std::make_shared<ConstraintItem>();
    c->name = preset;
    c->type = preset;
    c->preset = preset;
    c->object = k->object;
    c->compensate = compensate;
    // References that don't resolve to a live object are dropped without an error, so the
    // constraint may hold fewer objects than were passed, or none.
    for (auto& r : constraining)
        if (auto* o = O(r))
            c->constraining.push_back(std::static_pointer_cast<ObjectItem>(o->shared_from_this()));
    k->constraints.push_back(c);
    return Constraint(c->Ref());
}

// ------------------------------------------------------------ X3DObject
Kinematics X3DObject::GetKinematics() const {
    ObjectItem* o = O(m_ref);
    return o ? Kinematics(o->kine->Ref()) : Kinematics();
}

CRefArray X3DObject::GetChildren() const {
    CRefArray out;
    if (ObjectItem* o = O(m_ref))
        for (auto& c : o->children)
            if (c->alive)
                out.Add(c->Ref());
    return out;
}

X3DObject X3DObject::GetParent3DObject() const {
    ObjectItem* o = O(m_ref);
    return o && o->parent ? X3DObject(o->parent->Ref()) : X3DObject();
}

// The object itself is tested before its descendants, so a search with no filters returns the
// object it was called on. After that the first hit in depth-first order wins.
X3DObject X3DObject::FindChild(const CString& name, const CString& type, const CStringArray& families,
                               bool recursive) const {
    ObjectItem* o = O(m_ref);
    if (!o)
        return X3DObject();
    if (Matches(*o, name, type, families))
        return X3DObject(o->Ref());
    CRefArray out;
    Collect(*o, name, type, families, recursive, out, true);
    return out.GetCount() ? X3DObject(out[0]) : X3DObject();
}

// Same search as FindChild but collecting every hit, again starting with the object itself.
// Without recursive, only its direct children are looked at besides.
CRefArray X3DObject::FindChildren(const CString& name, const CString& type, const CStringArray& families,
                                  bool recursive) const {
    CRefArray out;
    ObjectItem* o = O(m_ref);
    if (!o)
        return out;
    if (Matches(*o, name, type, families))
        out.Add(o->Ref());
    Collect(*o, name, type, families, recursive, out, false);
    return out;
}

// Plain objects are always walked through; recursive only decides whether to look inside models.
// For a null holding model M1, which holds model M2, the plain call gives M1 and the recursive one
// gives M1 and M2.
CRefArray X3DObject::GetModels(bool recursive) const {
    CRefArray out;
    ObjectItem* o = O(m_ref);
    if (!o)
        return out;
    // A std::function rather than a bare lambda, because the body has to call itself by name.
    std::function<void(ObjectItem&)> walk = [&](ObjectItem& x) {
        for (auto& c : x.children) {
            if (!c->alive)
                continue;
            if (c->IsModel()) {
                out.Add(c->Ref());
                if (recursive)
                    walk(*c);
            } else {
                walk(*c);
            }
        }
    };
    walk(*o);
    return out;
}

// Creates the model first and then moves the objects into it, each keeping its global transform.
// References to anything but a live object are passed over, and OK reports only that the model was
// made.
CStatus X3DObject::AddModel(const CRefArray& objects, const CString& name, Model& out) {
    out = Model();
    X3DObject m;
    CStatus st = Add(m_ref, kvModelID, L"#model", name, m);
    if (!st.Succeeded())
        return st;
    ObjectItem* mo = O(m.GetRef());
    for (auto& r : objects)
        if (ObjectItem* c = O(r))
            ReparentKeepingGlobal(*mo, *c);
    out = Model(m.GetRef());
    return CStatus::OK;
}

// This form, like the others that return the object directly, drops the status; a failure shows as
// an empty handle.
Model X3DObject::AddModel(const CString& name) {
    Model m;
    AddModel(CRefArray(), name, m);
    return m;
}

CStatus X3DObject::AddNull(const CString& name, X3DObject& out) { return Add(m_ref, kvNullID, L"null", name, out); }

X3DObject X3DObject::AddNull(const CString& name) {
    X3DObject o;
    AddNull(name, o);
    return o;
}

// "Null" is accepted as a preset here and makes a null instead of a primitive. AddGeometry has no
// such case and refuses it.
CStatus X3DObject::AddPrimitive(const CString& preset, const CString& name, X3DObject& out) {
    out = X3DObject();
    CString type;
    if (preset.IsEqualNoCase(L"Null"))
        return AddNull(name, out);
    if (!PrimitiveType(preset, type))
        return CStatus::InvalidArgument;
    return Add(m_ref, kvPrimitiveID, type, name, out);
}

X3DObject X3DObject::AddPrimitive(const CString& preset, const CString& name) {
    X3DObject o;
    AddPrimitive(preset, name, o);
    return o;
}

CStatus X3DObject::AddGeometry(const CString& preset, const CString&, const CString& name, X3DObject& out) {
    out = X3DObject();
    CString type;
    if (!PrimitiveType(preset, type))
        return CStatus::InvalidArgument;
    return Add(m_ref, kvPrimitiveID, type, name, out);
}

// Of the curve data only the point positions are kept: (1, 2, 3, 1) is stored as (1, 2, 3). The
// unnamed parameters are not used.
CStatus X3DObject::AddNurbsCurve(const MATH::CVector4Array& points, const CDoubleArray&, bool, int32_t, int32_t,
                                 int32_t, const CString& name, X3DObject& out) {
    CStatus st = Add(m_ref, kvNurbsCurveListID, L"crvlist", name, out);
    if (!st.Succeeded())
        return st;
    ObjectItem* o = O(out.GetRef());
    for (auto& p : points)
        o->points.emplace_back(p.GetX(), p.GetY(), p.GetZ());
    return CStatus::OK;
}

X3DObject X3DObject::AddChainRoot(const CString& name) {
    X3DObject o;
    Add(m_ref, kvChainRootID, L"root", name, o);
    return o;
}

X3DObject X3DObject::AddChainBone(const CString& name) {
    X3DObject o;
    Add(m_ref, kvChainBoneID, L"bone", name, o);
    return o;
}

X3DObject X3DObject::AddChainEffector(const CString& name) {
    X3DObject o;
    Add(m_ref, kvChainEffectorID, L"eff", name, o);
    return o;
}

// The checks for loops and parentless children are made in ReparentKeepingGlobal, whose status is
// passed on. The child may get a new name in the move.
CStatus X3DObject::AddChild(const X3DObject& child) {
    ObjectItem* p = O(m_ref);
    ObjectItem* c = O(child.GetRef());
    if (!p || !c)
        return CStatus::InvalidArgument;
    return ReparentKeepingGlobal(*p, *c);
}

CRef X3DObject::GetActivePrimitive() const {
    ObjectItem* o = O(m_ref);
    return o && o->primitive ? o->primitive->Ref() : CRef();
}

MATH::CVector3Array X3DObject::GetCurvePoints(double time) const {
    MATH::CVector3Array out;
    ObjectItem* o = O(m_ref);
    if (!o)
        return out;
    // Outside an evaluation the primitive is brought up to date for the given time before its
    // points are read. During an evaluation the points are returned as they stand, so reading them
    // doesn't start another one.
    if (o->primitive && engine::evalDepth == 0)
        engine::EnsureTarget(o->primitive.get(), ResolveTime(time));
    for (auto& p : o->points)
        out.Add(p);
    return out;
}

// Replaces all points, and only on curve lists; other objects are refused.
CStatus X3DObject::PutCurvePoints(const MATH::CVector3Array& points) {
    ObjectItem* o = O(m_ref);
    if (!o || o->classId != kvNurbsCurveListID)
        return CStatus::InvalidArgument;
    o->points.assign(points.begin(), points.end());
    // A change from outside marks the primitive dirty. Points written while an evaluation is
    // running don't, so the write doesn't mark stale what is being computed.
    if (engine::evalDepth == 0 && o->primitive)
        engine::DirtyTarget(o->primitive.get());
    return CStatus::OK;
}

// ------------------------------------------------------------ models and chains
Mixer Model::GetMixer() const { return Mixer(); }

X3DObject Joint::GetUpVectorReference() const {
    auto* j = detail::LiveAs<JointItem>(m_ref);
    if (!j)
        return X3DObject();
    auto o = j->upVector.lock();
    return o && o->alive ? X3DObject(o->Ref()) : X3DObject();
}

// An empty or dead object clears the reference and still returns OK. The reference is weak, so the
// joint doesn't keep the object in existence.
CStatus Joint::PutUpVectorReference(const X3DObject& object) {
    auto* j = detail::LiveAs<JointItem>(m_ref);
    if (!j)
        return CStatus::InvalidArgument;
    ObjectItem* o = O(object.GetRef());
    if (o)
        j->upVector = std::static_pointer_cast<ObjectItem>(o->shared_from_this());
    else
        j->upVector.reset();
    return CStatus::OK;
}

// Works from any element of a chain: climbs to the chain's top, then searches downward. With an
// effector and bone1 under the root and bone2 under bone1, a call on bone2 climbs through bone1 to
// the root and finds the effector there.
ChainEffector ChainElement::GetEffector() const {
    ObjectItem* o = O(m_ref);
    if (!o)
        return ChainEffector();
    // The chain's top: the highest chain element above this one.
    ObjectItem* top = o;
    for (ObjectItem* p = o->parent; p; p = p->parent) {
        if (p->classId == kvChainRootID || p->classId == kvChainBoneID)
            top = p;
        else
            break;
    }
    // Depth-first, returning the first live effector. It looks through children of any class, so
    // an effector parented below a null inside the chain is found too.
    std::function<ObjectItem*(ObjectItem&)> find = [&](ObjectItem& x) -> ObjectItem* {
        for (auto& c : x.children) {
            if (!c->alive)
                continue;
            if (c->classId == kvChainEffectorID)
                return c.get();
            if (ObjectItem* f = find(*c))
                return f;
        }
        return nullptr;
    };
    ObjectItem* e = find(*top);
    return e ? ChainEffector(e->Ref()) : ChainEffector();
}

// The joint is stored among the element's ordinary properties and recognised by its item class,
// not its name, so renaming it doesn't matter.
Joint ChainElement::GetJoint() const {
    ObjectItem* o = O(m_ref);
    if (!o)
        return Joint();
    for (auto& p : o->Properties())
        if (p->alive && dynamic_cast<JointItem*>(p.get()))
            return Joint(p->Ref());
    return Joint();
}

CString Expression::GetDefinition() const {
    auto* e = detail::LiveAs<ExpressionItem>(m_ref);
    return e ? scene::ExpressionDefinition(*e) : CString();
}

// ------------------------------------------------------------ project
CRefArray Project::GetProperties() const {
    CRefArray out;
    if (auto* p = detail::LiveAs<ProjectItemX>(m_ref))
        for (auto& q : p->properties)
            out.Add(q->Ref());
    return out;
}

// Accepts the short name or the full name, and the first property in list order that fits either
// one wins.
Property Project::GetProperty(const CString& name) const {
    if (auto* p = detail::LiveAs<ProjectItemX>(m_ref))
        for (auto& q : p->properties)
            if (q->name == name || q->FullName() == name)
                return Property(q->Ref());
    return Property();
}

namespace Host {

// The event is fired after the reset, so handlers that look at the scene see the new one.
CStatus NewScene() {
    ResetScene();
    FireSceneEvent(kvOnEndNewScene);
    return CStatus::OK;
}

void SetFrame(double frame) { SetCurrentFrame(frame); }

double GetFrame() { return CurrentFrame(); }

}  // namespace Host
}  // namespace KVO
