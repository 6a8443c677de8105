// Private to the scene engine: the evaluation machinery shared by its source
// files (objects, parameters, curves, operators, evaluation).
#pragma once

#include "scene_internal.h"

namespace KVO {
namespace scene {
namespace engine {

// Graph epoch: bumped by a change in the evaluation graph (hierarchy, ports,
// animation added or removed); every cached value is then stale.
extern uint64_t graphEpoch;
// Above zero while an operator update runs: writes then neither propagate
// nor re-enter evaluation.
extern int evalDepth;
// The operator whose update is running (the innermost), or null; each
// running operator links to the one it runs inside (runningBelow).
extern OperatorItem* running;
inline OperatorItem* Running() { return running; }

// A change from outside evaluation marks what depends on it dirty.
void DirtyLocal(ObjectItem& o);
void DirtyGlobal(ObjectItem& o);
void DirtyOp(OperatorItem& op);
void DirtyTarget(Item* target);  // a parameter, blob or primitive

// The kinematic values (slots, their curves or pending values) of an object
// changed.
void KineChanged(ObjectItem& o);
// A non-kinematic parameter's value or curve keys changed.
void ParamChanged(ParameterItem& p);

// Keeps a deleted item in memory while evaluation may still hold it.
void Bury(std::shared_ptr<Item> item);
// Drops what Bury kept once no evaluation runs.
void Collect();

// The evaluation graph changed: bumps the graph epoch; the writer lists of
// every object are rebuilt once, when evaluation next needs them (Settle).
void Rebuild();
// True while a rebuild waits: every cached value is stale (the epoch moved)
// and the writer lists may name deleted operators, so nothing reads them.
extern bool rebuildPending;
// Rebuilds the writer lists when a rebuild waits and no evaluation runs.
void RebuildNow();
inline void Settle() {
    if (rebuildPending)
        RebuildNow();
}
// An operator was connected: it joins the lists at once when it is the
// scene's last operator, else a rebuild waits.
void Connected(OperatorItem& op);
// An object was added: it has no writers yet, so only the epoch moves.
void ObjectAdded();
// Graph rebuilds made; the writer lists of parameters, blobs and geometry
// are those of the last one.
extern uint64_t rebuilds;
// The operators writing a parameter, blob or geometry as of the last rebuild.
inline bool HasWriters(const DataStamp& s) { return s.writersBuilt == rebuilds && !s.writers.empty(); }

// Brings a port target up to date at frame f (kinematic states, parameters,
// blobs, primitives).
void EnsureTarget(Item* target, double f);
// The stamps that, being up to date, tell that EnsureTarget(target) has
// nothing to do.
OperatorItem::InputCheck InputCheckOf(Item* target);

// Terminates an operator (its _Term once), disconnects and kills it.
void Terminate(OperatorItem& op);
// Operators made so far (OperatorItem::order).
extern uint64_t operatorsMade;
// Operators with a port on an item that died since the last
// TerminateOrphans (PortTargetDied notes them).
extern std::vector<std::shared_ptr<OperatorItem>> orphans;
// Terminates every operator with a port target no longer alive, in the
// order the operators were made.
void TerminateOrphans();

// Local transform of a set of slot values (rotations in degrees).
MATH::CTransformation SlotsLocal(const double* kv);
MATH::CTransformation SlotsNeutral(const double* kv);
// Writes a local transform into pos/rot/scl values (degrees, in rotation order).
void TransformToSlots(const MATH::CTransformation& t, int32_t rotOrder, double* out9);

// Object helpers.
void ForEachObject(ObjectItem& from, const std::function<void(ObjectItem&)>& fn);
CString SanitizeName(const CString& name, const CString& fallback);
bool SameName(const CString& a, const CString& b);
// wanted, or wanted with the first numeric suffix that makes it free among
// the objects sharing a namespace with a child of parent (self, when it is
// already there, does not count; "Scene_Root" is taken under the root).
CString UniqueObjectName(ObjectItem& parent, CString wanted, const ObjectItem* self);
// The namespace a child of parent is named in: the nearest model at or
// above it (the root for top objects).
ObjectItem* NamespaceOf(ObjectItem& parent);
// The up-to-date name index of a namespace (a model).
NameIndex& Names(ObjectItem& ns);
// Bumped when objects leave a namespace (deletion, re-parenting): every name
// index is then rebuilt when next used.
extern uint64_t namesEpoch;
// An object of ns took a new name (added: old empty).
void Renamed(ObjectItem& o, const CString& oldName);
// An object and its branch are about to leave their namespace for good
// (deletion): their names are free again.
void Deleted(ObjectItem& o);

}  // namespace engine
}  // namespace scene
}  // namespace KVO
