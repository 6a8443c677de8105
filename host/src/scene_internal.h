// The scene engine's internal items and the small API the rest of libkvo
// (commands, pages, the script engine, scene files) uses to reach it.
//
// Ownership: the scene owns its items through shared pointers (the root owns
// its children, an object its properties, a property its parameters, a
// parameter its curve). Back links are raw pointers, valid while the owner
// is alive; Kill() marks a branch deleted and handles see it as invalid.
//
// Who implements what:
// - scene engine (item.cpp, scene_*.cpp, parameter.cpp, fcurve.cpp,
//   operator.cpp, eval.cpp): everything in base.h, scene.h, parameter.h,
//   fcurve.h, operator.h except Context's own methods; Project's methods;
//   CRef/CRefArray lookups; ItemFullName/ItemFromFullName; Host::NewScene,
//   Host::SetFrame, Host::GetFrame; the family names of base.h; the
//   functions declared below.
// - the application layer: Context's methods (over ContextItem's virtuals
//   below), ProjectItem::GetPPGLayout and everything of ui.h, registries
//   (operator and property types), selection, commands, pages; it fills
//   Hooks().
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "item.h"
#include "kvo/host.h"
#include "kvo/kvo.h"

namespace KVO {
namespace scene {

using detail::Item;

struct ObjectItem;
struct PropertyItem;
struct ParameterItem;
struct FCurveItem;
struct OperatorItem;
struct PortItem;
struct KineStateItem;
struct GridItem;
struct BlobItem;

// ------------------------------------------------------------ evaluation stamps
// Every evaluated value (a kinematic state, an operator run, a blob's
// content) keeps when it was computed. A pass is identified by the resolved
// frame and the graph epoch. Small: evaluation reads one for every state and
// operator it passes.
struct EvalStamp {
    double frame = 0.0;
    uint64_t graph = 0;      // graph epoch of the pass (0: never computed)
    bool computing = false;  // being computed right now (a cycle reads it as it stands)
    bool dirty = false;      // something it depends on changed since it was computed
};

// The stamp of a parameter, blob or geometry, with the operators writing it.
struct DataStamp : EvalStamp {
    // Operators with an output port on it, in connection order, as of the
    // graph rebuild writersBuilt; a list left from an earlier rebuild counts
    // as empty (engine::HasWriters).
    std::vector<OperatorItem*> writers;
    uint64_t writersBuilt = 0;
};

// ------------------------------------------------------------ curves
struct FKey {
    uint64_t id = 0;  // stable identity for FCurveKey handles
    double time = 0.0;
    double value = 0.0;
    int32_t interp = kvCubicKeyInterpolation;
    // Tangent offsets from the key (x in frames). When autoTangents is set
    // they are computed (smooth) at evaluation and the stored ones ignored.
    double ltx = -1.0 / 3.0, lty = 0.0, rtx = 1.0 / 3.0, rty = 0.0;
    bool autoTangents = true;
    int32_t constraints = 0;
};

struct FCurveItem : Item {
    FCurveItem() : Item(kvFCurveID) {}
    ParameterItem* param = nullptr;  // the animated parameter
    int32_t kind = kvStandardFCurve;
    int32_t interpolation = kvCubicInterpolation;  // curve default for keys put with 0
    std::vector<FKey> keys;                        // sorted by time
    uint64_t nextKeyId = 1;

    double Evaluate(double frame) const;  // constant extrapolation, 0 when no keys
    int32_t IndexOfId(uint64_t id) const;
    // IndexOfId starting from where the key was last seen: O(1) while the
    // keys before it stay as they were.
    int32_t IndexOfId(uint64_t id, size_t& hint) const;
    // The key nearest to frame f within tol (the earlier of two as near),
    // -1 when none; a binary search.
    int32_t Nearest(double f, double tol) const;
    void Sort();
    // Call after any key edit: marks the animated parameter changed.
    void Changed();
    CString FullName() const override;
};

struct FCurveKeyItem : Item {
    FCurveKeyItem() : Item(kvFCurveKeyID) {}
    std::shared_ptr<FCurveItem> curve;
    uint64_t id = 0;
    size_t index = 0;  // where the key was last seen in curve->keys
};

// ------------------------------------------------------------ parameters
// Kinematic slots of a local state: the values live in the object's fixed
// array so evaluation never looks anything up by name.
enum KineSlot : int32_t {
    kPosX,
    kPosY,
    kPosZ,
    kRotX,
    kRotY,
    kRotZ,
    kSclX,
    kSclY,
    kSclZ,
    kRotOrder,
    kNPosX,
    kNPosY,
    kNPosZ,
    kNRotX,
    kNRotY,
    kNRotZ,
    kNSclX,
    kNSclY,
    kNSclZ,
    kKineSlotCount
};
// Script names of the slots in order ("posx" ... "nsclz").
extern const wchar_t* const kKineSlotNames[kKineSlotCount];

// An expression. A definition that is another parameter's full path makes
// it a link: the parameter reads that parameter's value at the same frame.
// The link holds the source itself once found, so it survives renames and
// re-parenting (the definition then reads as the source's current path).
struct ExpressionItem : Item {
    ExpressionItem() : Item(kvExpressionID) {}
    ParameterItem* param = nullptr;
    CString definition;
    std::weak_ptr<Item> source;  // the linked parameter once resolved
    CString FullName() const override;
};

struct ParameterItem : Item {
    ParameterItem() : Item(kvParameterID) {}
    explicit ParameterItem(int32_t cls) : Item(cls) {}

    // Kinematic parameters: the object and slot of a local state's
    // parameter, or the component (kPosX..kSclZ) of a global state's. A
    // kinematic state (KineStateItem) has its object here too, and whether
    // it is the global one: what evaluation reads of it, at the front.
    ObjectItem* object = nullptr;
    int32_t slot = -1;
    bool global = false;
    bool isGlobal = false;  // KineStateItem: the global state

    Item* owner = nullptr;  // a PropertyItem or a KineStateItem
    CString scriptName;     // Item::name is the display name
    CString description;
    CValue::DataType type = CValue::kvDouble;
    int32_t caps = kvAnimatable | kvPersistable | kvKeyable;
    CValue value;  // unused for kinematic slots (see slot)
    CValue defaultValue, minValue, maxValue, suggestedMin, suggestedMax;

    std::shared_ptr<FCurveItem> curve;
    std::shared_ptr<ExpressionItem> expression;
    std::shared_ptr<GridItem> grid;  // a grid parameter's data (its value is a ref to it)

    bool hasPending = false;
    double pendingFrame = 0.0;
    CValue pending;
    bool warnedNonFinite = false;  // a non-finite put was refused with a warning
    // Objects whose kinematic links read this (non-kinematic) parameter.
    std::vector<ObjectItem*> linkReaders;

    DataStamp stamp;

    bool IsA(int32_t cls) const override { return cls == kvParameterID || cls == classId; }
    CString FullName() const override;
    std::shared_ptr<Item> Owner() const override;
    void Kill() override;
};

struct GridItem : Item {
    GridItem() : Item(kvGridDataID) {}
    ParameterItem* param = nullptr;
    int32_t columns = 0, rows = 0;
    std::vector<CString> labels;
    std::vector<CValue> cells;  // row-major, rows * columns
};

// ------------------------------------------------------------ properties
struct PropertyItem : Item {
    explicit PropertyItem(int32_t cls = kvPropertyID) : Item(cls) {}
    ObjectItem* object = nullptr;  // null for the project's properties
    Item* ownerItem = nullptr;     // the project for "Play Control"
    CString type;                  // "customparamset", "UserDataBlob", "Display", a plug-in property name ...
    CString preset;                // the preset it was added with
    std::vector<std::shared_ptr<ParameterItem>> params;

    // The first live parameter of that script name, through a name index
    // that takes in parameters appended since the last look-up. Call
    // ParamsRemoved after taking parameters out of params.
    ParameterItem* Find(const CString& scriptName) const;
    void ParamsRemoved() const {
        m_byName.clear();
        m_indexed = 0;
    }
    bool IsA(int32_t cls) const override;
    CString FullName() const override;
    std::shared_ptr<Item> Owner() const override;
    void Kill() override;

private:
    mutable std::unordered_map<std::wstring, ParameterItem*> m_byName;
    mutable size_t m_indexed = 0;  // params[0, m_indexed) are in m_byName
};

struct BlobItem : PropertyItem {
    BlobItem() : PropertyItem(kvUserDataBlobID) {}
    std::vector<unsigned char> bytes;
    DataStamp stamp;  // writers: operators with this blob as an output port
};

struct ConstraintItem : PropertyItem {
    ConstraintItem() : PropertyItem(kvConstraintID) {}
    std::vector<std::weak_ptr<ObjectItem>> constraining;
    bool compensate = false;
};

struct JointItem : PropertyItem {  // "joint": "roll", "chntype"; the up-vector reference
    JointItem() : PropertyItem(kvUnknownClassID) {}
    std::weak_ptr<ObjectItem> upVector;
};

// A kinematic state ("<obj>.kine.local" / ".kine.global"): a parameter whose
// sub-parameters are the slots.
struct KineStateItem : ParameterItem {
    KineStateItem() : ParameterItem(kvKinematicStateID) {}
    // isGlobal (in ParameterItem, beside object): the global state.
    // One parameter per slot (local: all slots; global: posx..sclz), each
    // made when first asked for: evaluation reads the slot values, and most
    // objects never have their slots reached as parameters. Entries not made
    // yet are null, and the list itself is empty until the first is made;
    // Slot and Slots make them.
    mutable std::vector<std::shared_ptr<ParameterItem>> subParams;
    int32_t SlotCount() const { return isGlobal ? kRotOrder : kKineSlotCount; }
    ParameterItem& Slot(int32_t i) const;
    const std::vector<std::shared_ptr<ParameterItem>>& Slots() const;
    ParameterItem* Find(const CString& scriptName) const;
    bool IsA(int32_t cls) const override { return cls == kvKinematicStateID || cls == kvParameterID; }
    CString FullName() const override;
    void Kill() override;
};

struct KinematicsItem : PropertyItem {
    KinematicsItem() : PropertyItem(kvKinematicsID) {}
    std::shared_ptr<KineStateItem> local, global;
    std::vector<std::shared_ptr<ConstraintItem>> constraints;  // in the order added
    void Kill() override;
};

// ------------------------------------------------------------ objects
// The names of a model's namespace (every object below it, not descending
// into nested models) with the object each names, and per wanted name the
// last numeric suffix handed out. Built when first needed, kept up to date
// as objects are added and renamed, rebuilt after a deletion or re-parenting
// (engine::namesEpoch).
//
// The objects are kept by name in an open-addressing table of (hash,
// object) slots that reads each name from its object: it copies no name, and
// growing it moves the slots without touching the objects, so a namespace of
// many thousand objects costs a probe or two per look-up, not a walk over
// nodes spread through the heap.
class NameTable {
public:
    // The object of that name (the first one put in), or null.
    ObjectItem* Find(const std::wstring& name) const;
    // Puts o in under its name; false (and nothing changes) when the name
    // is there already.
    bool Insert(ObjectItem* o);
    // Takes out o's entry under name, if o is the one the table holds.
    void Erase(const std::wstring& name, const ObjectItem* o);
    void Clear();

private:
    struct Slot {
        size_t hash = 0;
        ObjectItem* object = nullptr;  // null: free
    };
    size_t Home(size_t hash) const { return hash & (m_slots.size() - 1); }
    void Grow();
    std::vector<Slot> m_slots;  // a power of two, at most half of them used
    size_t m_used = 0;
};

struct NameIndex {
    uint64_t epoch = 0;
    NameTable objects;
    std::unordered_map<std::wstring, int32_t> suffix;
    // Two objects of the namespace share a name (after a re-parenting): the
    // index holds the first, and one leaving needs a rebuild to find the
    // other.
    bool shared = false;
};

struct OperatorWrite {  // an operator writing a state, in connection order
    OperatorItem* op = nullptr;
    int32_t port = 0;  // index in op->ports
};

struct ObjectItem : Item {
    explicit ObjectItem(int32_t cls) : Item(cls) {}
    // What every evaluated frame reads comes first and together (a few cache
    // lines per object rather than one from each end of it).
    ObjectItem* parent = nullptr;
    uint64_t kineChangedAt = 0;   // data version of the last change to kv or its curves
    uint32_t animatedSlots = 0;   // bit per slot with a curve, expression or pending value
    bool neutralIdentity = true;  // the cached neutral pose is the identity
    bool localStale = false;      // local still to be re-derived from the global
    uint64_t neutralAt = ~0ull;   // kineChangedAt the neutral cache was built from
    // The kineChangedAt and graph epoch localPre (and local, when no global
    // operator overrides it) were last made from, when they hold the slots'
    // local as it is with no operator and nothing animated (~0: not kept).
    uint64_t localKept = ~0ull, localKeptGraph = 0;
    uint64_t globalVersion = 0;  // a new one with each new value of global (equal: bit-identical)
    // What globalBase was composed from: kineChangedAt (~0: not reusable)
    // and the parent's globalVersion.
    uint64_t baseKine = ~0ull, baseParent = 0;
    EvalStamp localStamp, globalStamp;
    std::vector<OperatorWrite> localWriters, globalWriters;
    // Kinematic parameters of this object defined by a link (as of the last
    // rebuild).
    std::vector<ParameterItem*> globalLinks, localLinks;
    MATH::CTransformation global;        // the global as read
    MATH::CTransformation globalBase;    // local x neutral x parent global, before operators, when reusable
    MATH::CTransformation localNeutral;  // cached local x neutral (no animation, no local operators)
    MATH::CTransformation localPre;      // local after the local-state operators
    MATH::CTransformation local;         // the local as read (re-derived when a global operator wrote)
    MATH::CTransformation localBase;     // from the slots at the frame of localStamp
    MATH::CTransformation neutral;       // cached neutral pose

    CString type;  // "#model", "null", "cube", "sphere", "crvlist", "root", "bone", "eff"
    std::vector<std::shared_ptr<ObjectItem>> children;  // creation order
    std::shared_ptr<KinematicsItem> kine;
    std::shared_ptr<Item> primitive;  // a PrimitiveItem (geometry, a port target), when it has one
    // The object's own parameters ("length" of a cube, "radius" of a sphere).
    std::vector<std::shared_ptr<ParameterItem>> params;
    std::vector<MATH::CVector3> points;  // curve list control points
    // Chain: a bone's or root's effector.
    std::weak_ptr<ObjectItem> effector;

    // Kinematic parameter values (slots); rotations in degrees.
    std::array<double, kKineSlotCount> kv{};
    std::vector<OperatorItem*> readers;    // operators with an input port on its states, parameters or geometry
    std::vector<ObjectItem*> linkReaders;  // the objects whose links read this object's parameters
    std::unique_ptr<NameIndex> names;      // models: the names of the namespace (engine::Names)

private:
    mutable std::vector<std::shared_ptr<PropertyItem>> m_properties;

public:
    // Its properties: kine first, then "visibility", then the others in the
    // order they were added. Every object has a visibility property and few
    // ever have it reached, so it is made when the list is first asked for
    // (Properties). MadeProperties is the list as it stands, for the walks
    // that find nothing to do in a visibility property not made yet
    // (killing, evaluation, animation, ending pages).
    std::vector<std::shared_ptr<PropertyItem>>& Properties() const;
    const std::vector<std::shared_ptr<PropertyItem>>& MadeProperties() const { return m_properties; }
    mutable bool visibilityMade = true;  // AddObject clears it for an object that gets one

    bool IsModel() const { return classId == kvModelID; }
    ObjectItem* Model() const;  // the model holding this object (the root for top objects)
    bool IsA(int32_t cls) const override;
    CString FullName() const override;
    std::shared_ptr<Item> Owner() const override;
    void Kill() override;
};

// The geometry of a primitive or curve list: an operator port target.
struct PrimitiveItem : Item {
    PrimitiveItem() : Item(kvUnknownClassID) {}
    ObjectItem* object = nullptr;
    DataStamp stamp;
    CString FullName() const override;
    std::shared_ptr<Item> Owner() const override;
};

// ------------------------------------------------------------ operators
struct PortItem : Item {
    PortItem() : Item(kvPortID) {}
    OperatorItem* op = nullptr;
    bool output = false;
    int32_t index = 0;  // among the operator's ports of the same direction
    int32_t group = 0;
    int32_t instance = 0;
    CRef target;  // a KineStateItem, BlobItem, ParameterItem or primitive
    // The other ports on the same target (Item::portsOn), while the port's
    // operator lives.
    PortItem* prevOnTarget = nullptr;
    PortItem* nextOnTarget = nullptr;
    bool onTarget = false;
    ~PortItem() override { LeaveTarget(); }
    // Joins, and leaves, its target's list of ports.
    void JoinTarget();
    void LeaveTarget();
    std::shared_ptr<Item> TargetItem() const { return target.Item(); }
    std::shared_ptr<Item> Owner() const override;
};

struct PortGroup {
    CString name;
    int32_t minInstances = 1, maxInstances = 1;
    CString filter, pickMessage;
    int32_t flags = 0;
};

// The base of every callback context. The application's Context methods go
// through these virtuals; the defaults keep attributes and user data here.
struct OperatorContextItem;
struct OperatorItem;
struct ContextItem : Item {
private:
    OperatorContextItem* m_asOperator = nullptr;

public:
    // An operator context's run (OperatorContextItem), here at the front
    // beside m_asOperator: every update reads them. Unused by other contexts.
    OperatorItem* op = nullptr;
    double time = 0.0;
    int32_t outputPort = -1;  // port index of the output being written (first output when several)

    ContextItem() : Item(kvContextID) {}
    // The operator context this is, or null: known without a type search.
    OperatorContextItem* AsOperator() const { return m_asOperator; }
    CRef source;
    std::vector<std::pair<CString, CValue>> attributes;
    CValue userData;
    virtual CRef Source() const { return source; }
    virtual CValue GetAttribute(const CString& name) const;
    virtual void PutAttribute(const CString& name, const CValue& v);
    virtual CValue GetUserData() const { return userData; }
    virtual void PutUserData(const CValue& v) { userData = v; }
    // Operator contexts answer the evaluated frame; others the current one.
    virtual double Time() const;

protected:
    explicit ContextItem(OperatorContextItem* self) : Item(kvContextID), m_asOperator(self) {}
};

struct OperatorContextItem final : ContextItem {
    OperatorContextItem() : ContextItem(this) {}
    // op, time and outputPort: in ContextItem.
    CRef Source() const override;
    CValue GetUserData() const override;
    void PutUserData(const CValue& v) override;
    double Time() const override { return time; }
};

struct OperatorItem : Item {
    OperatorItem() : Item(kvCustomOperatorID) {}
    // An output on a kinematic state, with what evaluation reads of the state
    // (its object and whether it is the global one, which never change).
    struct KineOutput {
        int32_t port;
        bool global;
        KineStateItem* state;
        ObjectItem* object;
    };
    // Per input, what tells that its target is up to date in a pass without
    // a call (engine::InputCheckOf).
    struct InputCheck {
        Item* target;
        EvalStamp* first;   // null: ask the engine
        EvalStamp* second;  // also to be up to date, when not null
        bool data;          // first is a DataStamp (a parameter, blob or geometry)
    };
    // What every run reads comes first, together and in the order a run reads
    // it (a few cache lines per operator rather than some from each end).
    EvalStamp stamp;
    bool connected = false;
    bool initDone = false, termDone = false;
    bool scripted = false;
    // What evaluation needs of the ports, kept as they are added (a port's
    // target never changes): the first output's index, the inputs' checks,
    // the first output on a kinematic state (the one an update usually reads
    // and writes) and every one, the first output's target.
    int32_t firstOutput = -1;
    std::vector<InputCheck> inputChecks;
    KineOutput firstKineOutput{-1, false, nullptr, nullptr};
    std::vector<KineOutput> kineOutputs;
    // Evaluation state: the value each output port got from the last run,
    // per port (used for kinematic outputs); sized with the ports.
    std::vector<MATH::CTransformation> outputs;
    std::shared_ptr<OperatorContextItem> context;
    CRef contextRef;                     // a handle on context, the one the callbacks receive
    Host::NativeOperatorType callbacks;  // for registered types
    // While its update runs: the operator whose update it runs inside, if
    // any (engine::running is the innermost).
    OperatorItem* runningBelow = nullptr;
    CRef firstOutputTarget;
    std::vector<PortItem*> inputs;  // the input ports in order

    CString type;  // the registered type name or the scripted operator's name
    CString scriptText, language;
    std::vector<std::shared_ptr<PortItem>> ports;  // in the order added
    std::vector<PortGroup> groups;
    bool alwaysEvaluate = false;
    bool listed = false;  // in Scene::operators (and not terminated)
    uint64_t order = 0;   // its place among the scene's operators, in the order they were made
    int32_t constructionMode = 0;
    CValue userData;                // never saved
    std::vector<CString> failures;  // the messages of exceptions its callbacks threw, each logged once
    // Script engine state for scripted operators (owned by the engine).
    std::shared_ptr<void> scriptState;

    // A scripted operator has class kvOperatorID but is reached through the
    // CustomOperator handle too, so it answers both.
    bool IsA(int32_t cls) const override { return cls == kvOperatorID || cls == kvCustomOperatorID || cls == classId; }
    CString FullName() const override;
    std::shared_ptr<Item> Owner() const override;
    void Kill() override;
};

// ------------------------------------------------------------ the scene
struct ProjectItemX : Item {
    ProjectItemX() : Item(kvProjectID) {}
    std::vector<std::shared_ptr<PropertyItem>> properties;  // "Play Control"
};

struct Scene {
    std::shared_ptr<ObjectItem> root;  // "Scene_Root"
    std::shared_ptr<ProjectItemX> project;
    std::shared_ptr<PropertyItem> playControl;  // "Current", "In", "Out", "Rate"
    // Every live operator, in the order they were made. A terminated one
    // leaves the list in bulk: it is marked unlisted at once and the list
    // drops its unlisted operators when they are half of it, so ending
    // operators one by one costs no shift of the list each.
    std::vector<std::shared_ptr<OperatorItem>> operators;
    size_t unlisted = 0;  // operators in the list that are no longer listed
};

Scene& TheScene();
std::shared_ptr<ObjectItem> Root();
// "Play Control" "Current" (and the resolution of "now").
// The frame of a scene not made yet is 1 too, so reading it needs no scene.
extern double currentFrame;
inline double CurrentFrame() { return currentFrame; }
void SetCurrentFrame(double frame);
inline double ResolveTime(double t) { return t == CTime::Now ? CurrentFrame() : t; }

// Resolves a full name: objects, "<obj>.kine", "<obj>.kine.local",
// "<obj>.kine.global", their parameters ("....kine.global.posx"),
// "<obj>.<prop>", "<obj>.<prop>.<param>", "PlayControl.<param>" (also
// "Play Control.<param>"), "<obj>.<prop>.<param>" of a joint ("<obj>.joint.roll"),
// operators ("<obj>.kine.global.<opname>"). Invalid when nothing matches.
CRef Resolve(const CString& path);

// Deletes an object (branch: with its descendants, else its children move
// to its parent keeping their globals), a property, a custom parameter, an
// operator or a constraint. Operators losing a port target are terminated and
// removed. False when the item cannot be deleted (the scene root, kine).
bool Delete(const CRef& item, bool branch = true);

// The operators with a port on this kinematic state (or any target), in
// connection order.
CRefArray OperatorsAt(const CRef& target);

// Creation (also used by scene files).
std::shared_ptr<ObjectItem> AddObject(ObjectItem& parent, int32_t classId, const CString& type, const CString& name);
std::shared_ptr<PropertyItem> AddProperty(ObjectItem& object, const CString& preset, const CString& name);
std::shared_ptr<ParameterItem> AddParameter(PropertyItem& prop, const CString& scriptName, CValue::DataType type,
                                            int32_t caps, const CString& name, const CString& description,
                                            const CValue& def, const CValue& min, const CValue& max, const CValue& smin,
                                            const CValue& smax);
std::shared_ptr<OperatorItem> NewOperator(const CString& type);  // null when the type is unknown
std::shared_ptr<OperatorItem> NewScriptedOperator(const CString& name, const CString& text, const CString& language);
bool AddPort(OperatorItem& op, const CRef& target, const CString& name, bool output, int32_t group);
bool ConnectOperator(OperatorItem& op, int32_t mode);

// Parameter access (with clamping, pending values, curves) used by the
// commands "GetValue"/"SetValue" as well as by Parameter.
CValue GetParamValue(ParameterItem& p, double time);
CStatus PutParamValue(ParameterItem& p, const CValue& v, double time);
// An expression record on a parameter (replaces any curve).
std::shared_ptr<ExpressionItem> SetExpression(ParameterItem& p, const CString& definition);
// The parameter an expression links to, or null when its definition names
// no live parameter (other than its own); a link not found yet is looked up
// again.
ParameterItem* LinkSource(ExpressionItem& e);
// The live link source of p's expression, or null.
ParameterItem* LinkOf(const ParameterItem& p);
// The definition as it reads now: a link gives its source's current path.
CString ExpressionDefinition(const ExpressionItem& e);
// Removes curves and expressions from the parameters of an object (and below
// when branch).
void RemoveAnimation(ObjectItem& object, bool branch);

// Kinematic states at a time (evaluated).
MATH::CTransformation GetTransform(KineStateItem& state, double time);
// Refuses (InvalidArgument, nothing changes) a transform with a component
// that is not a finite number, or one whose local would not be.
CStatus PutTransform(KineStateItem& state, const MATH::CTransformation& t, double time);

// Tell the engine that something changed outside its API (scene files
// writing fields directly): every cached value is recomputed.
void GraphChanged();
// Terminates every operator (each _Term once) and makes a new empty scene.
void ResetScene();

// ------------------------------------------------------------ hooks
// Set by the application layer; null members are skipped.
struct SceneHooks {
    // Registered operator types (plug-in "<Type>_Init/_Update/_Term" or
    // Host::RegisterNativeOperator); false when unknown.
    std::function<bool(const CString& type, Host::NativeOperatorType& out)> findOperatorType;
    // Registered property types: true when preset names one; define runs its
    // _Define with the new property as the context's source.
    std::function<bool(const CString& preset)> isPropertyType;
    std::function<void(const CString& preset, const CRef& property)> defineProperty;
    // A property about to be deleted (its page closes, _Term runs).
    std::function<void(const CRef& property)> propertyDeleted;
    // Scripted operators: update (ctx is the operator's context), term.
    std::function<CStatus(OperatorItem& op, const CRef& ctx)> scriptedUpdate;
    std::function<void(OperatorItem& op)> scriptedTerm;
    // The scene is about to be replaced (selection, pages).
    std::function<void()> sceneReplaced;
    // Selection state of an item (ProjectItem::IsSelected).
    std::function<bool(const CRef& item)> isSelected;
};
SceneHooks& Hooks();

// The live context behind a reference, or null. Every context, and only a
// context, carries kvContextID: the class number settles it without a
// run-time type search (operator callbacks ask for their context on every
// update).
inline ContextItem* LiveContext(const CRef& r) {
    Item* it = detail::Live(r);
    return it && it->classId == kvContextID ? static_cast<ContextItem*>(it) : nullptr;
}
inline OperatorContextItem* LiveOperatorContext(const CRef& r) {
    ContextItem* c = LiveContext(r);
    return c ? c->AsOperator() : nullptr;
}

}  // namespace scene
}  // namespace KVO
