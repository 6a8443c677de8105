// The scene: its singleton, objects and their names, properties, deletion,
// path resolution and the Play Control.
#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "scene_engine.h"

namespace KVO {
namespace scene {

using namespace engine;

// The position of a name is its slot index: Slot reads names by index and Find turns a name back
// into one. The order must therefore agree with constants such as kSclX and kRotOrder.
const wchar_t* const kKineSlotNames[kKineSlotCount] = {
    L"posx",  L"posy",  L"posz",  L"rotx",  L"roty",  L"rotz",  L"sclx",  L"scly",  L"sclz", L"rotorder",
    L"nposx", L"nposy", L"nposz", L"nrotx", L"nroty", L"nrotz", L"nsclx", L"nscly", L"nsclz"};

namespace {

// A plain pointer to the "Current" parameter, which the Play Control owns. MakeSceneObjects sets
// it anew with each scene.
ParameterItem* g_currentParam = nullptr;
// Weak pointers, so a parameter deleted while its value is pending is not kept alive;
// SetCurrentFrame skips the expired ones.
std::vector<std::weak_ptr<ParameterItem>> g_pending;

// The object must already be owned by a shared_ptr. The cast is needed because shared_from_this
// yields a pointer to the base class.
template <class T>
std::shared_ptr<T> Shared(T* p) {
    return p ? std::static_pointer_cast<T>(p->shared_from_this()) : nullptr;
}

std::shared_ptr<ParameterItem> MakeParam(Item* owner, const CString& scriptName, CValue::DataType type, int32_t caps,
                                         const CValue& def) {
    auto p = std::make_shared<ParameterItem>();
    p->owner = owner;
    p->name = scriptName;
    p->scriptName = scriptName;
    p->type = type;
    p->caps = caps;
    p->defaultValue = def;
    p->value = def;
    return p;
}

// The kinematics item must be in o.kine before this is called, since the state takes it as its
// owner.
std::shared_ptr<KineStateItem> MakeState(ObjectItem& o, bool global) {
    auto s = std::make_shared<KineStateItem>();
    s->name = global ? L"global" : L"local";
    s->scriptName = s->name;
    s->isGlobal = global;
    s->object = &o;
    s->owner = o.kine.get();
    s->type = CValue::kvEmpty;
    return s;
}

// Objects whose names share a namespace with a new child of `model`: every
// object below it, not descending into nested models (whose own names count).
void CollectNames(ObjectItem& model, NameIndex& out) {
    for (auto& c : model.children) {
        if (!c->alive)
            continue;
        // Insert refuses a name that is already held. The flag records that the index knows just
        // one of the holders, which Deleted must take into account.
        if (!out.objects.Insert(c.get()))
            out.shared = true;
        // A nested model's own name counts in this namespace, but the names below it do not.
        if (!c->IsModel())
            CollectNames(*c, out);
    }
}

// Property names must also keep clear of the object's parameters, because Resolve looks for both
// at the same place in a path. With "Display" taken, the result is "Display1", then "Display2". A
// property passed as self does not block its own name.
CString UniquePropertyName(ObjectItem& o, const CString& wanted, const PropertyItem* self) {
    auto used = [&](const CString& n) {
        for (auto& p : o.Properties())
            if (p.get() != self && p->alive && p->name == n)
                return true;
        for (auto& p : o.params)
            if (p->scriptName == n)
                return true;
        return false;
    };
    if (!used(wanted))
        return wanted;
    for (int i = 1;; ++i) {
        CString c = wanted + CString(std::to_wstring(i));
        if (!used(c))
            return c;
    }
}

CString DefaultName(int32_t cls, const CString& type) {
    if (cls == kvModelID)
        return L"Model";
    return type;
}

void MakeSceneObjects(Scene& s) {
    auto root = std::make_shared<ObjectItem>(kvModelID);
    root->name = L"Scene_Root";
    root->type = L"#model";
    root->kine = std::make_shared<KinematicsItem>();
    root->kine->name = L"kine";
    root->kine->object = root.get();
    root->kine->type = L"kine";
    root->kine->local = MakeState(*root, false);
    root->kine->global = MakeState(*root, true);
    root->Properties().push_back(root->kine);
    // A scale of zero would flatten the object, so these slots start at 1, matching the default
    // that Slot gives the scale parameters.
    for (int i = kSclX; i <= kSclZ; ++i)
        root->kv[i] = 1.0;
    for (int i = kNSclX; i <= kNSclZ; ++i)
        root->kv[i] = 1.0;
    s.root = root;

    s.project = std::make_shared<ProjectItemX>();
    s.project->name = L"Project";
    auto pc = std::make_shared<PropertyItem>(kvPropertyID);
    pc->name = L"Play Control";
    pc->type = L"PlayControl";
    // The Play Control hangs on the project and has no object. Its full name is therefore just
    // "PlayControl", and Delete refuses it.
    pc->ownerItem = s.project.get();
    const int32_t caps = kvPersistable;
    auto cur = MakeParam(pc.get(), L"Current", CValue::kvDouble, caps, CValue(1.0));
    pc->params.push_back(cur);
    pc->params.push_back(MakeParam(pc.get(), L"In", CValue::kvDouble, caps, CValue(1.0)));
    pc->params.push_back(MakeParam(pc.get(), L"Out", CValue::kvDouble, caps, CValue(100.0)));
    pc->params.push_back(MakeParam(pc.get(), L"Rate", CValue::kvDouble, caps, CValue(30.0)));
    s.project->properties.push_back(pc);
    s.playControl = pc;
    g_currentParam = cur.get();
    // Matches the initial value of the "Current" parameter; the two must agree, as SetCurrentFrame
    // compares against currentFrame alone.
    currentFrame = 1.0;
    g_pending.clear();
}

}  // namespace

// ------------------------------------------------------------ engine helpers
namespace engine {

// Visits an object before its children. The loop uses an index and reads the size again each time
// round, so fn may append children without breaking the walk.
void ForEachObject(ObjectItem& from, const std::function<void(ObjectItem&)>& fn) {
    fn(from);
    for (size_t i = 0; i < from.children.size(); ++i)
        ForEachObject(*from.children[i], fn);
}

// "my obj.1" becomes "my_obj_1". The dot matters most, as Resolve splits paths at it. The fallback
// is returned as it stands, so a caller must pass one that is already acceptable.
CString SanitizeName(const CString& name, const CString& fallback) {
    if (name.IsEmpty())
        return fallback;
    std::wstring s = name.Wide();
    for (auto& c : s) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
        if (!ok)
            c = L'_';
    }
    return CString(std::move(s));
}

bool SameName(const CString& a, const CString& b) { return a == b; }

// An index is valid only while its own epoch equals this number, so raising it makes every index
// stale at once, and each is rebuilt at its next use.
uint64_t namesEpoch = 1;

}  // namespace engine

// ------------------------------------------------------------ name table
namespace {
size_t NameHash(const std::wstring& name) { return std::hash<std::wstring>()(name); }
}  // namespace

// The probe ends because Insert keeps at least half the slots free. The name is read from the
// object while the hash dates from insertion, so a rename must go through Renamed or the object is
// no longer found.
ObjectItem* NameTable::Find(const std::wstring& name) const {
    if (m_slots.empty())
        return nullptr;
    const size_t h = NameHash(name);
    for (size_t i = Home(h);; i = (i + 1) & (m_slots.size() - 1)) {
        const Slot& s = m_slots[i];
        if (!s.object)
            return nullptr;
        if (s.hash == h && s.object->name.Wide() == name)
            return s.object;
    }
}

// Grows before the table would be more than half full: 16 slots hold 8 objects, and the ninth
// makes it 32. A name already present gives false, and the first holder stays.
bool NameTable::Insert(ObjectItem* o) {
    if (2 * (m_used + 1) > m_slots.size())
        Grow();
    const std::wstring& name = o->name.Wide();
    const size_t h = NameHash(name);
    for (size_t i = Home(h);; i = (i + 1) & (m_slots.size() - 1)) {
        Slot& s = m_slots[i];
        if (!s.object) {
            s = Slot{h, o};
            ++m_used;
            return true;
        }
        if (s.hash == h && s.object->name.Wide() == name)
            return false;
    }
}

// The name comes as an argument because a renamed object already carries its new one. The entry is
// matched by pointer and hash, so another object of the same name is left alone; if o is not
// listed, the probe ends at a free slot.
void NameTable::Erase(const std::wstring& name, const ObjectItem* o) {
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    const size_t h = NameHash(name);
    size_t i = Home(h);
    for (;; i = (i + 1) & mask) {
        if (!m_slots[i].object)
            return;
        if (m_slots[i].object == o && m_slots[i].hash == h)
            break;
    }
    // Linear probing without markers: the entries after the hole that
    // could not sit at it move back, so every probe still ends at a free
    // slot.
    for (size_t j = (i + 1) & mask; m_slots[j].object; j = (j + 1) & mask) {
        const size_t home = Home(m_slots[j].hash);
        // An entry stays if its home lies after the hole i and no later than its own place j,
        // counted round the table. With i = 3 and j = 5, homes 4 and 5 stay while home 3 moves
        // back. Wrapped round 16 slots, with i = 14 and j = 1, homes 15, 0 and 1 stay.
        const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (staysPut)
            continue;
        m_slots[i] = m_slots[j];
        i = j;
    }
    // The hole has moved along with each entry shifted back, so it is the last one that is
    // emptied.
    m_slots[i] = Slot{};
    --m_used;
}

// Keeps the slots allocated, so rebuilding an index of similar size need not grow the table again.
void NameTable::Clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_used = 0;
}

void NameTable::Grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    // Starting at 16 and doubling keeps the size a power of two, which the masks in the probing
    // loops rely on.
    m_slots.resize(old.empty() ? 16 : 2 * old.size());
    for (const Slot& s : old) {
        if (!s.object)
            continue;
        // The stored hashes are used again, so no name is read. Entries are known to differ, and
        // finding a free slot is enough.
        size_t i = Home(s.hash);
        while (m_slots[i].object)
            i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = s;
    }
}

namespace engine {

// The model itself, or the nearest model above. A branch with no model above it falls back on the
// parent.
ObjectItem* NamespaceOf(ObjectItem& parent) {
    if (parent.IsModel())
        return &parent;
    ObjectItem* m = parent.Model();
    return m ? m : &parent;
}

// Makes or rebuilds the index when it is missing or stale. The suffix memory goes with it, since
// it describes the names of the old index.
NameIndex& Names(ObjectItem& ns) {
    if (!ns.names)
        ns.names = std::make_unique<NameIndex>();
    NameIndex& ix = *ns.names;
    if (ix.epoch != namesEpoch) {
        ix.objects.Clear();
        ix.suffix.clear();
        ix.shared = false;
        CollectNames(ns, ix);
        ix.epoch = namesEpoch;
    }
    return ix;
}

// Call it after o.name has changed. AddObject also uses it, with an empty old name, to enter a new
// object; the parent must be set by then.
void Renamed(ObjectItem& o, const CString& oldName) {
    if (!o.parent)
        return;
    ObjectItem* ns = NamespaceOf(*o.parent);
    if (!ns->names || ns->names->epoch != namesEpoch)
        return;  // rebuilt when next used
    NameIndex& ix = *ns->names;
    if (!oldName.IsEmpty()) {
        ix.objects.Erase(oldName.Wide(), &o);
        // A name let go may be the first free suffix again.
        ix.suffix.clear();
    }
    ix.objects.Insert(&o);
}

namespace {

// Takes a name that left ns out of its index. A name that is a wanted name
// with a numeric suffix ("J57": "J" with 57, "J5" with 7) makes that suffix
// free again, so the search for a free one starts no later than it.
void NameLeft(NameIndex& ix, const ObjectItem& o) {
    const std::wstring& n = o.name.Wide();
    ix.objects.Erase(n, &o);
    if (ix.suffix.empty())
        return;
    // Reads the digits from the right, with k as the value of the suffix so far. For "J57" the 7
    // gives k = 7 for "J5", then the 5 with scale 10 gives k = 57 for "J".
    int64_t k = 0, scale = 1;
    for (size_t cut = n.size(); cut > 0 && n[cut - 1] >= L'0' && n[cut - 1] <= L'9'; --cut) {
        const int64_t digit = n[cut - 1] - L'0';
        if (digit != 0 && (scale > INT32_MAX || (k += scale * digit) > INT32_MAX))
            return;  // no suffix handed out is that large
        // Growth stops beyond INT32_MAX, so a long run of leading zeros cannot overflow scale.
        if (scale <= INT32_MAX)
            scale *= 10;
        // "J05" frees 5 for "J0" but not for "J", because the search would have written "J5".
        if (digit == 0)
            continue;  // suffixes are written without leading zeros
        auto s = ix.suffix.find(n.substr(0, cut - 1));
        // The start is only ever lowered; names between it and a higher freed suffix may still be
        // in use, and the search checks them.
        if (s != ix.suffix.end() && s->second > k)
            s->second = static_cast<int32_t>(k);
    }
}

void BranchNamesLeft(NameIndex& ix, const ObjectItem& o) {
    NameLeft(ix, o);
    if (o.IsModel())
        return;  // the names below are in its own namespace
    for (auto& c : o.children)
        if (c->alive)
            BranchNamesLeft(ix, *c);
}

}  // namespace

// Must run before the object is detached or killed: it needs the parent to find the namespace, and
// BranchNamesLeft passes over children that are already dead.
void Deleted(ObjectItem& o) {
    if (!o.parent)
        return;
    ObjectItem* ns = NamespaceOf(*o.parent);
    if (!ns->names || ns->names->epoch != namesEpoch)
        return;  // rebuilt when next used
    // With duplicate names the index holds one object of several. Erasing that one would hide the
    // others, so a rebuild is forced instead.
    if (ns->names->shared) {
        ++namesEpoch;
        return;
    }
    BranchNamesLeft(*ns->names, o);
}

// Returns a name without reserving it; the caller enters it through Renamed. With "cube" and
// "cube1" in use, "cube" gives "cube2". An object passed as self may keep the name it has.
CString UniqueObjectName(ObjectItem& parent, CString wanted, const ObjectItem* self) {
    ObjectItem* ns = NamespaceOf(parent);
    NameIndex& ix = Names(*ns);
    // Full names leave the scene root out, and "Scene_Root" as a first part
    // names the root itself: among the root's objects its name is taken.
    const bool underRoot = !ns->parent;
    auto used = [&](const CString& n) {
        if (underRoot && n == ns->name)
            return true;
        ObjectItem* named = ix.objects.Find(n.Wide());
        return named && named != self;
    };
    if (!used(wanted))
        return wanted;
    // Names are only added between two rebuilds of the index, so the first
    // free suffix never goes down: the search goes on from the last one. A
    // rename (self) looks from 1, as its own old name may be the one.
    int32_t& last = ix.suffix[wanted.Wide()];
    // A wanted name seen for the first time has 0 stored, and max raises that to 1. After "cube1"
    // is handed out the next search starts at 1, finds it used and takes "cube2".
    for (int32_t i = self ? 1 : std::max(last, 1);; ++i) {
        CString c = wanted + CString(std::to_wstring(i));
        if (!used(c)) {
            // A rename leaves the stored start alone, as its search began at 1 and may have passed
            // over its own old name.
            if (!self)
                last = i;
            return c;
        }
    }
}

}  // namespace engine

// ------------------------------------------------------------ scene singleton
double currentFrame = 1.0;

// The contents are made at the first call, and ResetScene replaces them inside the same Scene
// object, so a reference to the Scene stays valid.
Scene& TheScene() {
    static Scene s;
    if (!s.root)
        MakeSceneObjects(s);
    return s;
}

std::shared_ptr<ObjectItem> Root() { return TheScene().root; }

void SetCurrentFrame(double frame) {
    // Called for its effect: if the scene were first made later, MakeSceneObjects would set the
    // frame back to 1.
    TheScene();
    if (g_currentParam)
        g_currentParam->value = frame;
    // Setting the same frame again keeps the pending values. The parameter was still written
    // above, in case it had drifted from currentFrame.
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    // Pending values hold only for the frame they were put at.
    for (auto& w : g_pending) {
        auto p = w.lock();
        // A parameter may be listed twice, or its pending value may be gone already; the flag
        // keeps it from being handled again.
        if (!p || !p->hasPending)
            continue;
        p->hasPending = false;
        p->pending.Clear();
        if (p->object && !p->global) {
            ObjectItem& o = *p->object;
            // The slot's bit, for instance 4 for slot 2, stays set if a curve or expression still
            // animates it. Otherwise the pending value was the last reason for it.
            if (!(p->curve || p->expression))
                o.animatedSlots &= ~(1u << p->slot);
            o.kineChangedAt++;
        }
    }
    g_pending.clear();
}

// The parameter must already be owned by a shared_ptr. Duplicates are allowed, as SetCurrentFrame
// checks hasPending.
void RegisterPending(ParameterItem& p) { g_pending.push_back(Shared(&p)); }
bool IsCurrentParam(const ParameterItem& p) { return &p == g_currentParam; }

void ResetScene() {
    // The hook runs first, while the old scene is still whole and its items alive.
    Scene& s = TheScene();
    if (Hooks().sceneReplaced)
        Hooks().sceneReplaced();
    // Walks a copy, so Terminate may change s.operators during the loop.
    auto ops = s.operators;
    for (auto& op : ops)
        Terminate(*op);
    s.operators.clear();
    s.unlisted = 0;
    orphans.clear();
    // The old items are marked dead before they are replaced, so a handle still held somewhere
    // leads to a dead item and not to one that looks current.
    s.root->Kill();
    Bury(s.root);
    s.project->MarkDead();
    for (auto& p : s.project->properties)
        p->Kill();
    // Also sets the current frame back to 1 and empties the list of pending values.
    MakeSceneObjects(s);
    Rebuild();
    // The new scene is the root alone: its lists are made now, so what is
    // built next joins them in place instead of waiting for a rebuild that
    // walks all of it.
    RebuildNow();
}

SceneHooks& Hooks() {
    static SceneHooks h;
    return h;
}

// ------------------------------------------------------------ items
ObjectItem* ObjectItem::Model() const {
    // Starts at the parent, so a model gets the model around it and not itself. The root gets
    // null.
    for (ObjectItem* p = parent; p; p = p->parent)
        if (p->IsModel())
            return p;
    return nullptr;
}

bool ObjectItem::IsA(int32_t cls) const {
    if (cls == classId || cls == kvX3DObjectID)
        return true;
    return false;
}

// Names models alone: an object "hand" below "arm" in the model "Body" is "Body.hand". "arm" is
// left out because names are unique within the model, and the scene root is left out too.
CString ObjectItem::FullName() const {
    if (!parent)
        return name;
    ObjectItem* m = Model();
    if (!m || !m->parent)
        return name;
    return m->FullName() + L"." + name;
}

std::vector<std::shared_ptr<PropertyItem>>& ObjectItem::Properties() const {
    // The visibility property is made at the first request, even through a const object. The flag
    // is set first so that it is made once.
    if (!visibilityMade) {
        visibilityMade = true;
        auto vis = std::make_shared<PropertyItem>(kvPropertyID);
        vis->name = L"visibility";
        vis->type = L"visibility";
        vis->object = const_cast<ObjectItem*>(this);
        // The object may have been killed before its properties are asked for, so the new items
        // take over its state instead of starting alive.
        vis->alive = alive;
        vis->params.reserve(3);
        for (const wchar_t* n : {L"viewvis", L"rendvis", L"selectability"}) {
            vis->params.push_back(MakeParam(vis.get(), n, CValue::kvBool, kvPersistable, CValue(true)));
            vis->params.back()->alive = alive;
        }
        // Goes second, right behind kine, or first if the list is empty.
        m_properties.insert(m_properties.begin() + (m_properties.empty() ? 0 : 1), vis);
    }
    return m_properties;
}

std::shared_ptr<Item> ObjectItem::Owner() const { return parent ? parent->shared_from_this() : nullptr; }

void ObjectItem::Kill() {
    MarkDead();
    // Reads m_properties directly, because Properties() could create a visibility property just to
    // kill it.
    for (auto& p : m_properties)
        p->Kill();
    for (auto& p : params)
        p->Kill();
    if (primitive)
        primitive->Kill();
    for (auto& c : children)
        c->Kill();
}

ParameterItem* PropertyItem::Find(const CString& scriptName) const {
    // A list shorter than the indexed part has lost entries, so indexing starts over. Removing one
    // parameter and adding another leaves the size equal, which is why code that erases from
    // params must call ParamsRemoved itself, as Delete does.
    if (m_indexed > params.size())
        ParamsRemoved();
    // Indexes just the parameters added since the last call, so repeated lookups do not walk the
    // whole list.
    for (; m_indexed < params.size(); ++m_indexed) {
        ParameterItem* p = params[m_indexed].get();
        if (p->alive)
            m_byName.emplace(p->scriptName.Wide(), p);  // the first of a name stays
    }
    auto it = m_byName.find(scriptName.Wide());
    if (it == m_byName.end())
        return nullptr;
    ParameterItem* p = it->second;
    if (p->alive && p->scriptName == scriptName)
        return p;
    // Killed or renamed since it was indexed: look again from scratch.
    ParamsRemoved();
    // The plain search answers this call; the index is filled again by the next one.
    for (auto& q : params)
        if (q->alive && q->scriptName == scriptName)
            return q.get();
    return nullptr;
}

bool PropertyItem::IsA(int32_t cls) const {
    if (cls == classId)
        return true;
    if (cls == kvPropertyID)
        return classId != kvConstraintID && classId != kvUnknownClassID;
    return false;
}

// A property without an object is named alone, without blanks: "Play Control" gives "PlayControl",
// which Resolve accepts.
CString PropertyItem::FullName() const {
    if (object)
        return object->FullName() + L"." + name;
    std::wstring n;
    for (wchar_t c : name.Wide())
        if (c != L' ')
            n += c;
    return n;
}

std::shared_ptr<Item> PropertyItem::Owner() const {
    if (object)
        return object->shared_from_this();
    return ownerItem ? ownerItem->shared_from_this() : nullptr;
}

void PropertyItem::Kill() {
    MarkDead();
    for (auto& p : params)
        p->Kill();
}

// The two states and the constraints are held in members of their own, outside params, so they are
// killed here one by one.
void KinematicsItem::Kill() {
    MarkDead();
    if (local)
        local->Kill();
    if (global)
        global->Kill();
    for (auto& c : constraints)
        c->Kill();
}

CString ParameterItem::FullName() const { return owner ? owner->FullName() + L"." + scriptName : scriptName; }

std::shared_ptr<Item> ParameterItem::Owner() const { return owner ? owner->shared_from_this() : nullptr; }

// The curve, expression and grid belong to the parameter's value, so handles to them die with it.
void ParameterItem::Kill() {
    MarkDead();
    if (curve)
        curve->MarkDead();
    if (expression)
        expression->MarkDead();
    if (grid)
        grid->MarkDead();
}

// Slots are made one at a time when first asked for, and the reference stays valid because the
// vector holds pointers. The index is not checked: it must be from 0 up to, but not including,
// SlotCount().
ParameterItem& KineStateItem::Slot(int32_t i) const {
    if (subParams.empty())
        subParams.resize(static_cast<size_t>(SlotCount()));
    std::shared_ptr<ParameterItem>& made = subParams[static_cast<size_t>(i)];
    if (made)
        return *made;
    auto p = std::make_shared<ParameterItem>();
    p->owner = const_cast<KineStateItem*>(this);
    p->name = kKineSlotNames[i];
    p->scriptName = kKineSlotNames[i];
    p->type = i == kRotOrder ? CValue::kvInt4 : CValue::kvDouble;
    p->object = object;
    p->slot = i;
    p->global = isGlobal;
    // A slot first asked for after the state was killed must start out dead as well, since Kill
    // reaches just the slots that existed then.
    p->alive = alive;
    const bool scl = (i >= kSclX && i <= kSclZ) || (i >= kNSclX && i <= kNSclZ);
    p->defaultValue = i == kRotOrder ? CValue(int32_t(0)) : CValue(scl ? 1.0 : 0.0);
    if (i == kRotOrder) {
        p->minValue = int32_t(0);
        p->maxValue = int32_t(5);
    }
    made = p;
    return *made;
}

// Makes the slots that are still missing, so callers get no null entries. Use Slot or Find when a
// single one is wanted.
const std::vector<std::shared_ptr<ParameterItem>>& KineStateItem::Slots() const {
    for (int32_t i = 0; i < SlotCount(); ++i)
        Slot(i);
    return subParams;
}

// Compares against the name table, so a lookup creates at most the slot that matches.
ParameterItem* KineStateItem::Find(const CString& scriptName) const {
    for (int32_t i = 0; i < SlotCount(); ++i)
        if (scriptName.Wide() == kKineSlotNames[i])
            return &Slot(i);
    return nullptr;
}

CString KineStateItem::FullName() const { return object ? object->FullName() + L".kine." + name : name; }

void KineStateItem::Kill() {
    ParameterItem::Kill();
    for (auto& p : subParams)
        if (p)
            p->Kill();
}

// Resolve understands this form: "ball.geometry" leads back to the primitive.
CString PrimitiveItem::FullName() const { return object ? object->FullName() + L".geometry" : CString(); }
std::shared_ptr<Item> PrimitiveItem::Owner() const { return object ? object->shared_from_this() : nullptr; }

CString ExpressionItem::FullName() const { return param ? param->FullName() + L".Expression" : CString(); }
CString FCurveItem::FullName() const { return param ? param->FullName() + L".FCurve" : CString(); }

// ------------------------------------------------------------ creation
std::shared_ptr<ObjectItem> AddObject(ObjectItem& parent, int32_t classId, const CString& type, const CString& name) {
    if (!parent.alive)
        return nullptr;
    auto o = std::make_shared<ObjectItem>(classId);
    o->type = type;
    o->parent = &parent;
    // The default name is made only for an object given none.
    o->name = engine::UniqueObjectName(
        parent, SanitizeName(name, name.IsEmpty() ? DefaultName(classId, type) : CString()), nullptr);
    for (int i = kSclX; i <= kSclZ; ++i)
        o->kv[i] = 1.0;
    for (int i = kNSclX; i <= kNSclZ; ++i)
        o->kv[i] = 1.0;
    o->kine = std::make_shared<KinematicsItem>();
    o->kine->name = L"kine";
    o->kine->type = L"kine";
    o->kine->object = o.get();
    o->kine->local = MakeState(*o, false);
    o->kine->global = MakeState(*o, true);
    // kine, visibility and a chain element's joint: room made once. The
    // visibility property waits until the list is asked for.
    o->Properties().reserve(3);
    o->Properties().push_back(o->kine);
    // Objects of other classes have no primitive, and ".geometry" does not resolve for them.
    if (classId == kvPrimitiveID || classId == kvNurbsCurveListID) {
        auto prim = std::make_shared<PrimitiveItem>();
        prim->name = L"geometry";
        prim->object = o.get();
        o->primitive = prim;
    }
    if (type == L"cube")
        o->params.push_back(
            MakeParam(o.get(), L"length", CValue::kvDouble, kvAnimatable | kvPersistable | kvKeyable, CValue(8.0)));
    if (type == L"sphere")
        o->params.push_back(
            MakeParam(o.get(), L"radius", CValue::kvDouble, kvAnimatable | kvPersistable | kvKeyable, CValue(4.0)));
    if (classId == kvChainBoneID || classId == kvChainRootID) {
        auto j = std::make_shared<JointItem>();
        j->name = L"joint";
        j->type = L"joint";
        j->object = o.get();
        j->params.push_back(
            MakeParam(j.get(), L"roll", CValue::kvDouble, kvAnimatable | kvPersistable | kvKeyable, CValue(0.0)));
        j->params.push_back(MakeParam(j.get(), L"chntype", CValue::kvInt4, kvPersistable, CValue(int32_t(0))));
        o->Properties().push_back(j);
    }
    // The next call to Properties() now makes the visibility property and places it behind kine.
    o->visibilityMade = false;
    // The object joins the list before the index is updated: should the index be stale, Renamed
    // does nothing and a later rebuild finds the object among the children.
    parent.children.push_back(o);
    Renamed(*o, CString());
    ObjectAdded();
    return o;
}

std::shared_ptr<PropertyItem> AddProperty(ObjectItem& object, const CString& preset, const CString& name) {
    if (!object.alive)
        return nullptr;
    std::shared_ptr<PropertyItem> p;
    CString defName;
    bool registered = false;
    // An empty preset counts as a custom property. The built-in names are tested before the
    // registered types, so a plug-in cannot replace them, and an unknown preset gives null.
    if (preset == L"CustomProperty" || preset == L"Custom_parameter_list" || preset.IsEmpty()) {
        p = std::make_shared<PropertyItem>(kvCustomPropertyID);
        p->type = L"customparamset";
        defName = L"CustomProperty";
    } else if (preset == L"UserDataBlob") {
        p = std::make_shared<BlobItem>();
        p->type = L"UserDataBlob";
        defName = L"UserDataBlob";
    } else if (preset == L"Display Property" || preset == L"Display") {
        p = std::make_shared<PropertyItem>(kvPropertyID);
        p->type = L"display";
        defName = L"Display";
        p->params.push_back(MakeParam(p.get(), L"wirecol", CValue::kvInt4, kvPersistable, CValue(int32_t(0))));
    } else if (Hooks().isPropertyType && Hooks().isPropertyType(preset)) {
        p = std::make_shared<PropertyItem>(kvCustomPropertyID);
        p->type = preset;
        defName = preset;
        registered = true;
    } else {
        return nullptr;
    }
    for (auto& q : p->params)
        q->owner = p.get();
    p->preset = preset;
    p->object = &object;
    // The given name comes first, then the type's default, and "Property" if both are empty. A
    // registered type "My Prop" added without a name becomes "My_Prop", and a second one
    // "My_Prop1".
    p->name = UniquePropertyName(object, SanitizeName(name, SanitizeName(defName, L"Property")), nullptr);
    object.Properties().push_back(p);
    // The define callback runs last, when the property already has its name and its place on the
    // object, so it can add parameters to a finished item.
    if (registered && Hooks().defineProperty)
        Hooks().defineProperty(preset, p->Ref());
    return p;
}

std::shared_ptr<ParameterItem> AddParameter(PropertyItem& prop, const CString& scriptName, CValue::DataType type,
                                            int32_t caps, const CString& name, const CString& description,
                                            const CValue& def, const CValue& min, const CValue& max, const CValue& smin,
                                            const CValue& smax) {
    // A script name already in use is refused, not given a suffix, because scripts address
    // parameters by that exact name.
    if (!prop.alive || scriptName.IsEmpty() || prop.Find(scriptName))
        return nullptr;
    auto p = std::make_shared<ParameterItem>();
    p->owner = &prop;
    p->scriptName = scriptName;
    p->name = name.IsEmpty() ? scriptName : name;
    p->description = description;
    p->type = type;
    p->caps = caps;
    // An empty value stays empty, and one that cannot be converted becomes empty, so an unusable
    // limit counts as no limit.
    auto conv = [type](const CValue& v) {
        if (v.IsEmpty())
            return v;
        CValue c = v;
        if (type != CValue::kvEmpty && !c.ChangeType(type).Succeeded())
            return CValue();
        return c;
    };
    // The limits must be in place before the default is put through PutParamValue below.
    p->minValue = conv(min);
    p->maxValue = conv(max);
    p->suggestedMin = conv(smin);
    p->suggestedMax = conv(smax);
    p->defaultValue = conv(def);
    p->value = p->defaultValue;
    if (!p->value.IsEmpty()) {
        // The default obeys the limits too.
        PutParamValue(*p, p->value, CTime::Now);
        // Reads back what PutParamValue stored, so the default equals the value actually in force.
        p->defaultValue = p->value;
    } else if (type != CValue::kvEmpty && type != CValue::kvRef) {
        // Without a usable default the parameter starts at the zero of its declared type: false,
        // an empty string, 0.0 or 0. Untyped and reference parameters stay empty.
        CValue z;
        switch (type) {
            case CValue::kvBool:
                z = false;
                break;
            case CValue::kvString:
                z = CString();
                break;
            case CValue::kvDouble:
                z = 0.0;
                break;
            case CValue::kvUInt4:
                z = uint32_t(0);
                break;
            default:
                z = int32_t(0);
                break;
        }
        p->value = z;
        p->defaultValue = z;
    }
    prop.params.push_back(p);
    return p;
}

// ------------------------------------------------------------ deletion
namespace {

// Removes the object from its parent's list but leaves o.parent set. The list may hold the last
// owning pointer, so the caller must keep one of its own, as Delete does.
void Detach(ObjectItem& o) {
    if (!o.parent)
        return;
    auto& v = o.parent->children;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const std::shared_ptr<ObjectItem>& c) { return c.get() == &o; }),
            v.end());
}

void PropertiesDeleted(ObjectItem& o) {
    if (!Hooks().propertyDeleted)
        return;
    // Covers the whole branch, as the properties of objects further down go with it. Kinematics
    // are left out because they are part of the object.
    ForEachObject(o, [](ObjectItem& x) {
        for (auto& p : x.MadeProperties())
            if (p->alive && p->classId != kvKinematicsID)
                Hooks().propertyDeleted(p->Ref());
    });
}

}  // namespace

CStatus ReparentKeepingGlobal(ObjectItem& newParent, ObjectItem& child);

bool Delete(const CRef& ref, bool branch) {
    Item* it = detail::Live(ref);
    if (!it)
        return false;
    // Keeps the item alive to the end of the function; the erasures below may drop the last other
    // owner while it is still in use.
    auto hold = it->shared_from_this();
    if (auto* op = dynamic_cast<OperatorItem*>(it)) {
        Terminate(*op);
        Rebuild();
        return true;
    }
    if (auto* o = dynamic_cast<ObjectItem*>(it)) {
        // The scene root has no parent and cannot be deleted; ResetScene replaces it.
        if (!o->parent)
            return false;
        if (!branch) {
            // Works on a copy, because moving a child to the new parent changes o->children.
            auto kids = o->children;
            for (auto& c : kids)
                ReparentKeepingGlobal(*o->parent, *c);
        }
        // The order matters: the hook needs live properties, Deleted needs the parent and living
        // children, and only then is the object taken out and killed.
        PropertiesDeleted(*o);
        Deleted(*o);
        Detach(*o);
        o->Kill();
        Bury(hold);
        TerminateOrphans();
        Rebuild();
        return true;
    }
    // A KinematicsItem is also a PropertyItem, so this test has to come before that one or an
    // object could lose its kinematics.
    if (auto* k = dynamic_cast<KinematicsItem*>(it)) {
        (void)k;
        return false;
    }
    if (auto* c = dynamic_cast<ConstraintItem*>(it)) {
        if (c->object && c->object->kine) {
            auto& v = c->object->kine->constraints;
            v.erase(std::remove_if(v.begin(), v.end(), [&](auto& x) { return x.get() == c; }), v.end());
        }
        c->Kill();
        return true;
    }
    if (auto* p = dynamic_cast<PropertyItem*>(it)) {
        if (!p->object)
            return false;
        // The hook runs before the property is erased or killed, so its callback can still read
        // it.
        if (Hooks().propertyDeleted)
            Hooks().propertyDeleted(p->Ref());
        auto& v = p->object->Properties();
        v.erase(std::remove_if(v.begin(), v.end(), [&](auto& x) { return x.get() == p; }), v.end());
        p->Kill();
        TerminateOrphans();
        Rebuild();
        return true;
    }
    if (auto* p = dynamic_cast<ParameterItem*>(it)) {
        auto* prop = dynamic_cast<PropertyItem*>(p->owner);
        // Parameters of built-in properties, and those directly on an object such as "radius",
        // cannot be deleted.
        if (!prop || prop->classId != kvCustomPropertyID)
            return false;
        auto& v = prop->params;
        v.erase(std::remove_if(v.begin(), v.end(), [&](auto& x) { return x.get() == p; }), v.end());
        // The name index of the property may still point at the erased parameter, so it is
        // dropped.
        prop->ParamsRemoved();
        p->Kill();
        TerminateOrphans();
        Rebuild();
        return true;
    }
    return false;
}

// ------------------------------------------------------------ path resolution
namespace {

// Names are unique in a namespace, so its index finds the object.
ObjectItem* FindInNamespace(ObjectItem& model, const CString& name) {
    const NameIndex& ix = Names(model);
    ObjectItem* named = ix.objects.Find(name.Wide());
    return named && named->alive ? named : nullptr;
}

// OperatorsAt sorts by order, so of several operators with the same name the earliest is returned.
CRef ResolveInOperators(KineStateItem& st, const CString& name) {
    CRefArray ops = OperatorsAt(st.Ref());
    for (auto& r : ops)
        if (r.Item()->name == name)
            return r;
    return CRef();
}

}  // namespace

CRef Resolve(const CString& path) {
    Scene& s = TheScene();
    if (path.IsEmpty())
        return CRef();
    CStringArray parts = path.Split(L".");
    const int32_t n = parts.GetCount();
    // Tested before the objects, so these names as a first part lead to the Play Control even if
    // an object bears one of them.
    if (parts[0] == L"PlayControl" || parts[0] == L"Play Control") {
        if (n == 1)
            return s.playControl->Ref();
        if (n == 2)
            if (ParameterItem* p = s.playControl->Find(parts[1]))
                return p->Ref();
        return CRef();
    }
    if (parts[0] == L"Project" && n >= 2 && (parts[1] == L"PlayControl" || parts[1] == L"Play Control")) {
        // "Project." is 8 characters long, so "Project.PlayControl.Current" is resolved again as
        // "PlayControl.Current".
        return Resolve(path.GetSubString(8));
    }
    ObjectItem* obj = nullptr;
    int32_t i = 1;
    if (parts[0] == L"Scene_Root")
        obj = s.root.get();
    else
        obj = FindInNamespace(*s.root, parts[0]);
    if (!obj)
        return CRef();
    // Goes down one model at a time. In "Body.hand" the model "Body" is entered and "hand" is
    // found in its namespace; "hand" is no model, so the walk ends. If a part names no object, the
    // loop stops and the part is tried as a property or parameter.
    while (i < n && obj->IsModel()) {
        ObjectItem* g = FindInNamespace(*obj, parts[i]);
        if (!g)
            break;
        obj = g;
        ++i;
    }
    if (!obj)
        return CRef();
    if (i == n)
        return obj->Ref();
    // A property, the kinematics, or an object parameter.
    const CString& pn = parts[i];
    if (pn == L"kine") {
        KinematicsItem& k = *obj->kine;
        if (i + 1 == n)
            return k.Ref();
        KineStateItem* st = nullptr;
        if (parts[i + 1] == L"local")
            st = k.local.get();
        else if (parts[i + 1] == L"global")
            st = k.global.get();
        else {
            // A constraint is addressed next to the states, as "cube.kine.Name", and just as the
            // last part of a path.
            for (auto& c : k.constraints)
                if (c->alive && c->name == parts[i + 1] && i + 2 == n)
                    return c->Ref();
            return CRef();
        }
        if (i + 2 == n)
            return st->Ref();
        if (i + 3 != n)
            return CRef();
        if (ParameterItem* p = st->Find(parts[i + 2]))
            return p->Ref();
        // Slot names take precedence; an operator on the state is tried when no slot has the name.
        return ResolveInOperators(*st, parts[i + 2]);
    }
    // The first live property with the name decides: the result is the property, one of its
    // parameters, or nothing. The object's own parameters are then not searched.
    for (auto& p : obj->Properties()) {
        if (!p->alive || p->name != pn)
            continue;
        if (i + 1 == n)
            return p->Ref();
        if (i + 2 != n)
            return CRef();
        if (ParameterItem* q = p->Find(parts[i + 1]))
            return q->Ref();
        return CRef();
    }
    // For paths such as "ball.radius". A parameter named "geometry" would come before the
    // primitive.
    if (i + 1 == n) {
        for (auto& p : obj->params)
            if (p->alive && p->scriptName == pn)
                return p->Ref();
        if (pn == L"geometry" && obj->primitive)
            return obj->primitive->Ref();
    }
    return CRef();
}

CRefArray OperatorsAt(const CRef& target) {
    CRefArray out;
    Item* t = detail::Live(target);
    if (!t)
        return out;
    std::vector<OperatorItem*> ops;
    // An operator with several ports on the target is collected once per port.
    for (PortItem* port = t->portsOn; port; port = port->nextOnTarget)
        if (port->op->alive && port->op->connected)
            ops.push_back(port->op);
    // Sorting puts the entries of one operator side by side, as long as no two operators share an
    // order, so unique can reduce them to one. The result is in ascending order.
    std::sort(ops.begin(), ops.end(), [](const OperatorItem* a, const OperatorItem* b) { return a->order < b->order; });
    ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
    for (OperatorItem* op : ops)
        out.Add(op->Ref());
    return out;
}

}  // namespace scene

// ------------------------------------------------------------ text of references
CString ItemFullName(const CRef& ref) {
    // A dead or empty reference gives an empty name, and Resolve in turn answers an empty path
    // with an empty reference.
    detail::Item* it = detail::Live(ref);
    return it ? it->FullName() : CString();
}

CRef ItemFromFullName(const CString& fullName) { return scene::Resolve(fullName); }

}  // namespace KVO
