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
// The operator whose update is running (innermost), or null.
OperatorItem* Running();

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

// Rebuilds the writer lists of every object and bumps the graph epoch.
void Rebuild();
// Graph rebuilds made; the writer lists of parameters, blobs and geometry
// are those of the last one.
extern uint64_t rebuilds;
// The operators writing a parameter, blob or geometry as of the last rebuild.
inline bool HasWriters(const EvalStamp& s) { return s.writersBuilt == rebuilds && !s.writers.empty(); }

// Brings a port target up to date at frame f (kinematic states, parameters,
// blobs, primitives).
void EnsureTarget(Item* target, double f);

// Terminates an operator (its _Term once), disconnects and kills it.
void Terminate(OperatorItem& op);
// Terminates every operator with a port target no longer alive.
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
CString UniqueObjectName(ObjectItem& parent, const CString& wanted, const ObjectItem* self);

}  // namespace engine
}  // namespace scene
}  // namespace KVO
