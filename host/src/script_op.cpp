// Scripted operators: JScript text run by Duktape, one script heap per
// operator instance (so the script's globals belong to that instance and a
// scripted update may pull the evaluation of another scripted operator).
//
// The script is loaded once, before the first update: its top level runs
// then (globals such as "var pos1 = KVOMath.CreateVector3();" are made once
// and reused by every update). Then, on every evaluation:
//
//   <Name>_Update(ctx, port1, port2, ...)
//
// receives the ports in the order they were added (outputs and inputs
// alike). Optional "<Name>_Init(ctx)" runs before the first update and
// "<Name>_Term(ctx)" when the operator is terminated.
//
// The object model:
//   ctx.Time                 the evaluated frame
//   ctx.Name                 the operator's name
//   ctx.UserData             a plain object kept with the instance
//   port.Name, port.IsOutput, port.Index (in the order added)
//   port.Value               by target kind:
//     kinematic state        an object with .Transform (get: the evaluated
//                            transform; for an output the value before this
//                            operator; set: writes the output)
//     geometry (curve)       an object with .Geometry.Points.PositionArray:
//                            get gives a new flat array x0,y0,z0,x1,...; set
//                            writes the points (same number of points)
//     parameter              the value (set writes an output parameter)
//   transform (KVOTransform) GetTranslation(v) / SetTranslation(v),
//                            GetScaling(v) / SetScaling(v),
//                            GetRotationXYZAngles(v) / SetRotationFromXYZAngles(v)
//                            (radians, XYZ), GetRotationQuaternion() ->
//                            {w,x,y,z} / SetRotationFromQuaternion(q);
//                            a getter with a vector fills and returns it,
//                            without one returns a new vector
//   vector (KVOVector3)      .x .y .z, Set(x,y,z), Length()
//   KVOMath.CreateVector3(x, y, z), KVOMath.CreateTransform(),
//   KVOMath.MapWorldPositionToObjectSpace(transform, v) and
//   KVOMath.MapObjectPositionToWorldSpace(transform, v): map v in place and
//   return it (row vectors: world = object x transform);
//   KVOMath.MapWorldPoseToObjectSpace(frame, pose),
//   KVOMath.MapObjectPoseToWorldSpace(frame, pose),
//   KVOMath.MulTransforms(a, b) (a first, then b): new transforms.
//
// Port values are only valid during the update that received them.
//
// A script that fails to load or whose update throws is reported once in
// the log (an error naming the operator, the script line and the message)
// and in Host::LastScriptError(); the operator then stops running and keeps
// the values it had.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <duktape.h>
#include <memory>
#include <string>
#include <vector>

#include "app_internal.h"
#include "scene_internal.h"

namespace KVO {
namespace scene {
namespace {

// Load evaluates this after the native functions are on KVOMath, because the last lines add
// CreateVector3 and CreateTransform to that existing object. "+x || 0" turns a missing or NaN
// argument into 0, so CreateVector3(5) gives 5,0,0. A transform is three plain arrays, with the
// quaternion stored w first; TransformAt and StoreTransform rely on these names and lengths.
const char* const kPrelude =
    "function KVOVector3(x, y, z) { this.x = +x || 0; this.y = +y || 0; this.z = +z || 0; }\n"
    "KVOVector3.prototype.Set = function (x, y, z) { this.x = +x; this.y = +y; this.z = +z; return this; };\n"
    "KVOVector3.prototype.Length = function () {\n"
    "  return Math.sqrt(this.x * this.x + this.y * this.y + this.z * this.z); };\n"
    "KVOVector3.prototype.toString = function () { return this.x + ',' + this.y + ',' + this.z; };\n"
    "function KVOTransform() { this._pos = [0, 0, 0]; this._quat = [1, 0, 0, 0]; this._scl = [1, 1, 1]; }\n"
    "(function () {\n"
    "  function out(v) { return v || new KVOVector3(); }\n"
    "  var P = KVOTransform.prototype;\n"
    "  P.GetTranslation = function (v) { v = out(v); v.x = this._pos[0]; v.y = this._pos[1]; v.z = this._pos[2]; "
    "return v; };\n"
    "  P.SetTranslation = function (v) { this._pos = [+v.x, +v.y, +v.z]; };\n"
    "  P.GetScaling = function (v) { v = out(v); v.x = this._scl[0]; v.y = this._scl[1]; v.z = this._scl[2]; return v; "
    "};\n"
    "  P.SetScaling = function (v) { this._scl = [+v.x, +v.y, +v.z]; };\n"
    "  P.GetRotationQuaternion = function () {\n"
    "    return { w: this._quat[0], x: this._quat[1], y: this._quat[2], z: this._quat[3] }; };\n"
    "  P.SetRotationFromQuaternion = function (q) { KVOMath._PutQuaternion(this, +q.w, +q.x, +q.y, +q.z); };\n"
    "  P.GetRotationXYZAngles = function (v) { return KVOMath._GetXYZ(this, out(v)); };\n"
    "  P.SetRotationFromXYZAngles = function (v) { KVOMath._PutXYZ(this, +v.x, +v.y, +v.z); };\n"
    "})();\n"
    "KVOMath.CreateVector3 = function (x, y, z) { return new KVOVector3(x, y, z); };\n"
    "KVOMath.CreateTransform = function () { return new KVOTransform(); };\n";

// Hidden symbols cannot be written as ordinary property names in a script, so a script does not
// meet or overwrite these keys by accident. The first two tag each port object; the rest name
// entries in the heap's global stash.
const char* const kPortKey = DUK_HIDDEN_SYMBOL("port");
const char* const kGenKey = DUK_HIDDEN_SYMBOL("gen");
const char* const kUserData = DUK_HIDDEN_SYMBOL("userData");
const char* const kPortProto = DUK_HIDDEN_SYMBOL("portProto");
const char* const kKineValueProto = DUK_HIDDEN_SYMBOL("kineValueProto");
const char* const kGeometryValueProto = DUK_HIDDEN_SYMBOL("geometryValueProto");
const char* const kGeometryProto = DUK_HIDDEN_SYMBOL("geometryProto");
const char* const kPointsProto = DUK_HIDDEN_SYMBOL("pointsProto");

// One operator instance's script heap and the update it is running.
struct ScriptState {
    duk_context* ctx = nullptr;
    // Not owned. The operator holds this state through its scriptState, so the pointer goes the
    // other way only.
    OperatorItem* op = nullptr;
    double time = 0.0;
    // Starts at 0 and Call raises it before it tags anything, so live tags are 1 or more. Kept as
    // a double because it is compared with a number read back from a script object.
    double generation = 0;  // bumped per update; port objects carry theirs
    // True only while Call is inside the script. ThisPort needs it to accept a port, and
    // ScriptedUpdate and ScriptedTerm use it to notice that they were entered from within a run.
    bool running = false;
    // Once set it stays set for the life of this state: updates return Fail and Term is not
    // called.
    bool failed = false;
    // Looked up once, after the top level has run; an Init or Term function defined later by the
    // script is not noticed.
    bool hasInit = false, hasTerm = false;
    std::string updateName, initName, termName;
    ~ScriptState() {
        if (ctx)
            duk_destroy_heap(ctx);
    }
};

// Duktape does not allow a fatal error handler to return, since the heap is unusable by then, so
// the process ends here.
void FatalHandler(void*, const char* msg) {
    std::fprintf(stderr, "scripted operator: fatal script engine error: %s\n", msg ? msg : "");
    std::abort();
}

// Load passes the ScriptState as the heap's user data, and this reads it back. That lets a native
// find its operator, time and generation from the context alone, and it means the state must not
// move while the heap exists.
ScriptState& StateOf(duk_context* ctx) {
    duk_memory_functions f;
    duk_get_memory_functions(ctx, &f);
    return *static_cast<ScriptState*>(f.udata);
}

// Errors inside natives are C++ exceptions turned into script errors at
// the edge; only plain data lives in this frame when duk_error jumps.
struct Thrown {
    // Becomes the script error's message. Guarded takes an empty message to mean success, so the
    // text must not be empty.
    std::string text;
    // True raises a TypeError in the script (wrong kind of argument), false a plain Error (wrong
    // moment, port or target).
    bool type;
};
using Impl = duk_ret_t (*)(duk_context*);
duk_ret_t Guarded(duk_context* ctx, Impl impl) {
    // A fixed buffer rather than a std::string, because a jump out of this frame would skip the
    // string's destructor. Longer texts are cut to 511 characters.
    char message[512];
    message[0] = '\0';
    bool type = false;
    duk_ret_t rc = 0;
    try {
        rc = impl(ctx);
    } catch (const Thrown& t) {
        std::snprintf(message, sizeof message, "%s", t.text.c_str());
        type = t.type;
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "internal error: %s", e.what());
    }
    // Raised only after the catch blocks are left, so the caught exception has already been
    // destroyed when control jumps into Duktape.
    if (message[0])
        return duk_error(ctx, type ? DUK_ERR_TYPE_ERROR : DUK_ERR_ERROR, "%s", message);
    return rc;
}
// Declares fnImpl, defines fn as the wrapper that Duktape calls, then opens the definition of
// fnImpl. The braces after SCRIPT_NATIVE(...) are therefore the Impl body, where throwing Thrown
// is allowed, and fn is the name to register.
#define SCRIPT_NATIVE(fn)                                             \
    duk_ret_t fn##Impl(duk_context* ctx);                             \
    duk_ret_t fn(duk_context* ctx) { return Guarded(ctx, fn##Impl); } \
    duk_ret_t fn##Impl(duk_context* ctx)

// ---------------------------------------------------------------- transforms
bool ReadArray(duk_context* ctx, duk_idx_t obj, const char* key, int n, double* out) {
    // Returns false for a missing property, a wrong length or an element that is not a number; out
    // may then be partly filled. The value stack is left as it was found in each case, so callers
    // can throw straight away.
    duk_get_prop_string(ctx, obj, key);
    bool ok = duk_is_array(ctx, -1) && duk_get_length(ctx, -1) == static_cast<duk_size_t>(n);
    for (int i = 0; ok && i < n; ++i) {
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        ok = duk_is_number(ctx, -1);
        if (ok)
            out[i] = duk_get_number(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return ok;
}

// Rebuilds a host transform from the script object's three arrays. It checks shape and not
// prototype, so any object with _pos, _quat and _scl of 3, 4 and 3 numbers is accepted. fn is the
// name the script author sees in the error.
MATH::CTransformation TransformAt(duk_context* ctx, duk_idx_t idx, const char* fn) {
    double p[3], q[4], s[3];
    if (!duk_is_object(ctx, idx) || !ReadArray(ctx, idx, "_pos", 3, p) || !ReadArray(ctx, idx, "_quat", 4, q) ||
        !ReadArray(ctx, idx, "_scl", 3, s))
        throw Thrown{std::string(fn) + ": expected a transform", true};
    MATH::CTransformation t;
    t.SetTranslationFromValues(p[0], p[1], p[2]);
    t.SetRotationFromQuaternion(MATH::CQuaternion(q[0], q[1], q[2], q[3]));
    t.SetScalingFromValues(s[0], s[1], s[2]);
    return t;
}

void PutArray(duk_context* ctx, duk_idx_t obj, const char* key, std::initializer_list<double> values) {
    // Pushing the array shifts negative stack indexes, so obj must be an absolute index;
    // StoreTransform normalizes it before calling.
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (double v : values) {
        duk_push_number(ctx, v);
        duk_put_prop_index(ctx, a, i++);
    }
    duk_put_prop_string(ctx, obj, key);
}

// Writes t into the transform object at idx.
void StoreTransform(duk_context* ctx, duk_idx_t idx, const MATH::CTransformation& t) {
    // With -1, PutArray would address its own new array instead of the transform object.
    idx = duk_normalize_index(ctx, idx);
    MATH::CVector3 p = t.GetTranslation(), s = t.GetScaling();
    MATH::CQuaternion q = t.GetRotationQuaternion();
    PutArray(ctx, idx, "_pos", {p.GetX(), p.GetY(), p.GetZ()});
    // The order w, x, y, z must match TransformAt and the prelude's GetRotationQuaternion.
    PutArray(ctx, idx, "_quat", {q.GetW(), q.GetX(), q.GetY(), q.GetZ()});
    PutArray(ctx, idx, "_scl", {s.GetX(), s.GetY(), s.GetZ()});
}

// A new KVOTransform holding t (built from the prototype, no script runs).
void PushTransform(duk_context* ctx, const MATH::CTransformation& t) {
    duk_push_object(ctx);
    duk_get_global_string(ctx, "KVOTransform");
    // The stack is now object, constructor, prototype, so -3 is the new object, and setting the
    // prototype pops the top value. If the script has replaced KVOTransform with something that is
    // no function, the object keeps its default prototype but still receives its three arrays.
    if (duk_is_function(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "prototype");
        if (duk_is_object(ctx, -1))
            duk_set_prototype(ctx, -3);
        else
            duk_pop(ctx);
    }
    duk_pop(ctx);
    StoreTransform(ctx, -1, t);
}

// Only real numbers pass: a vector with x = "1" is refused, not converted. Each value is popped
// before the check can throw, which keeps the stack balanced.
MATH::CVector3 VectorAt(duk_context* ctx, duk_idx_t idx, const char* fn) {
    if (!duk_is_object(ctx, idx))
        throw Thrown{std::string(fn) + ": expected a vector", true};
    double v[3];
    const char* keys[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        duk_get_prop_string(ctx, idx, keys[i]);
        bool ok = duk_is_number(ctx, -1);
        v[i] = ok ? duk_get_number(ctx, -1) : 0.0;
        duk_pop(ctx);
        if (!ok)
            throw Thrown{std::string(fn) + ": expected a vector with numbers x, y, z", true};
    }
    return MATH::CVector3(v[0], v[1], v[2]);
}

void StoreVector(duk_context* ctx, duk_idx_t idx, const MATH::CVector3& v) {
    // The pushes below would shift a negative index.
    idx = duk_normalize_index(ctx, idx);
    duk_push_number(ctx, v.GetX());
    duk_put_prop_string(ctx, idx, "x");
    duk_push_number(ctx, v.GetY());
    duk_put_prop_string(ctx, idx, "y");
    duk_push_number(ctx, v.GetZ());
    duk_put_prop_string(ctx, idx, "z");
}

SCRIPT_NATIVE(MapWorldPositionToObjectSpace) {
    MATH::CTransformation t = TransformAt(ctx, 0, "MapWorldPositionToObjectSpace");
    MATH::CVector3 v = VectorAt(ctx, 1, "MapWorldPositionToObjectSpace");
    // The result goes into the caller's own vector and that same object is returned, so "var w =
    // MapWorldPositionToObjectSpace(t, v)" leaves w and v as one object. A script that still needs
    // the old position has to copy it first.
    StoreVector(ctx, 1, MATH::MapWorldPositionToObjectSpace(t, v));
    duk_dup(ctx, 1);
    return 1;
}
SCRIPT_NATIVE(MapObjectPositionToWorldSpace) {
    MATH::CTransformation t = TransformAt(ctx, 0, "MapObjectPositionToWorldSpace");
    MATH::CVector3 v = VectorAt(ctx, 1, "MapObjectPositionToWorldSpace");
    StoreVector(ctx, 1, MATH::MapObjectPositionToWorldSpace(t, v));
    duk_dup(ctx, 1);
    return 1;
}
SCRIPT_NATIVE(MapWorldPoseToObjectSpace) {
    MATH::CTransformation f = TransformAt(ctx, 0, "MapWorldPoseToObjectSpace");
    MATH::CTransformation p = TransformAt(ctx, 1, "MapWorldPoseToObjectSpace");
    // Unlike the position functions, this leaves both arguments unchanged and returns a separate
    // transform.
    PushTransform(ctx, MATH::MapWorldPoseToObjectSpace(f, p));
    return 1;
}
SCRIPT_NATIVE(MapObjectPoseToWorldSpace) {
    MATH::CTransformation f = TransformAt(ctx, 0, "MapObjectPoseToWorldSpace");
    MATH::CTransformation p = TransformAt(ctx, 1, "MapObjectPoseToWorldSpace");
    PushTransform(ctx, MATH::MapObjectPoseToWorldSpace(f, p));
    return 1;
}
SCRIPT_NATIVE(MulTransforms) {
    MATH::CTransformation a = TransformAt(ctx, 0, "MulTransforms");
    MATH::CTransformation b = TransformAt(ctx, 1, "MulTransforms");
    MATH::CTransformation r;
    r.Mul(a, b);
    PushTransform(ctx, r);
    return 1;
}
SCRIPT_NATIVE(PutQuaternion) {
    MATH::CTransformation t = TransformAt(ctx, 0, "SetRotationFromQuaternion");
    // Arguments 1 to 4 are w, x, y, z, in the order the prelude passes them. Going through a full
    // CTransformation keeps translation and scaling, and the stored quaternion is the one the host
    // type gives back.
    MATH::CQuaternion q(duk_to_number(ctx, 1), duk_to_number(ctx, 2), duk_to_number(ctx, 3), duk_to_number(ctx, 4));
    t.SetRotationFromQuaternion(q);
    StoreTransform(ctx, 0, t);
    return 0;
}
SCRIPT_NATIVE(GetXYZ) {
    MATH::CTransformation t = TransformAt(ctx, 0, "GetRotationXYZAngles");
    // The prelude passes out(v), so argument 1 is the caller's vector, or a new one if none was
    // given.
    StoreVector(ctx, 1, t.GetRotationXYZAngles());
    duk_dup(ctx, 1);
    return 1;
}
SCRIPT_NATIVE(PutXYZ) {
    MATH::CTransformation t = TransformAt(ctx, 0, "SetRotationFromXYZAngles");
    // Angles are in radians. The object keeps only a quaternion, so the angles read back later are
    // computed from it and may be a different triple for the same rotation.
    t.SetRotationFromXYZAnglesValues(duk_to_number(ctx, 1), duk_to_number(ctx, 2), duk_to_number(ctx, 3));
    StoreTransform(ctx, 0, t);
    return 0;
}

// ---------------------------------------------------------------- ports
// The port the object at `this` stands for, checked against the update
// running now.
PortItem& ThisPort(duk_context* ctx, const char* what) {
    ScriptState& s = StateOf(ctx);
    // With `this` pushed, the tags are read at -1 and then -2, because the first result moves
    // `this` down by one. Afterwards -2 holds the port index and -1 the generation.
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, kPortKey);
    duk_get_prop_string(ctx, -2, kGenKey);
    bool ok = duk_is_number(ctx, -2) && duk_is_number(ctx, -1);
    double index = ok ? duk_get_number(ctx, -2) : -1;
    double gen = ok ? duk_get_number(ctx, -1) : -1;
    // Popped before the checks, so both throws below leave a balanced stack.
    duk_pop_3(ctx);
    // A port object kept in a global from generation 4 fails here in generation 5, and also
    // between runs, when running is false. An object without tags has gen -1, which no generation
    // equals.
    if (!s.running || gen != s.generation)
        throw Thrown{std::string(what) + ": a port value is only valid during the update that received it", false};
    // The index is checked against the present list, so a list that has become shorter gives an
    // error and not an access past its end.
    if (!s.op || index < 0 || index >= static_cast<double>(s.op->ports.size()))
        throw Thrown{std::string(what) + ": no such port", false};
    return *s.op->ports[static_cast<size_t>(index)];
}

// Marks the object at the top of the stack as standing for port index.
void Tag(duk_context* ctx, size_t index) {
    duk_push_number(ctx, static_cast<double>(index));
    duk_put_prop_string(ctx, -2, kPortKey);
    // Objects reached through a port (its Value, Geometry, Points) are tagged with the current
    // generation too, so they expire together with the port.
    duk_push_number(ctx, StateOf(ctx).generation);
    duk_put_prop_string(ctx, -2, kGenKey);
}

void PushWithProto(duk_context* ctx, const char* proto, size_t index) {
    duk_push_object(ctx);
    duk_push_global_stash(ctx);
    // The stack is object, stash, prototype. Setting the prototype on -3 pops it and the next pop
    // drops the stash, which leaves the object on top where Tag expects it.
    duk_get_prop_string(ctx, -1, proto);
    duk_set_prototype(ctx, -3);
    duk_pop(ctx);
    Tag(ctx, index);
}

// Tags hold an index while ThisPort returns a reference, so nested objects need the way back.
// Comparing addresses keeps ports with equal names apart.
size_t IndexOf(const PortItem& port) {
    const auto& ports = port.op->ports;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].get() == &port)
            return i;
    return 0;
}

void PushPlainValue(duk_context* ctx, const CValue& v) {
    // All numeric types become script numbers, which are doubles. A type not listed here reads as
    // undefined in the script.
    switch (v.GetType()) {
        case CValue::kvBool:
            duk_push_boolean(ctx, static_cast<bool>(v));
            break;
        case CValue::kvInt4:
        case CValue::kvUInt4:
        case CValue::kvDouble:
            duk_push_number(ctx, static_cast<double>(v));
            break;
        case CValue::kvString: {
            std::string s = static_cast<CString>(v).GetAsciiString();
            duk_push_lstring(ctx, s.data(), s.size());
            break;
        }
        default:
            duk_push_undefined(ctx);
            break;
    }
}

SCRIPT_NATIVE(PortValueGet) {
    PortItem& port = ThisPort(ctx, "Value");
    Item* target = detail::Live(port.target);
    ScriptState& s = StateOf(ctx);
    // Tested before ParameterItem because the order decides: PortValueSet too treats a parameter
    // that is also a kinematic state as the latter. For states and geometry only a tagged wrapper
    // is made here; the data is read when .Transform or .PositionArray is accessed. A null target
    // falls through to undefined.
    if (dynamic_cast<KineStateItem*>(target)) {
        PushWithProto(ctx, kKineValueProto, IndexOf(port));
    } else if (dynamic_cast<PrimitiveItem*>(target)) {
        PushWithProto(ctx, kGeometryValueProto, IndexOf(port));
    } else if (auto* p = dynamic_cast<ParameterItem*>(target)) {
        PushPlainValue(ctx, GetParamValue(*p, s.time));
    } else {
        duk_push_undefined(ctx);
    }
    return 1;
}
SCRIPT_NATIVE(PortValueSet) {
    PortItem& port = ThisPort(ctx, "Value");
    if (!port.output)
        throw Thrown{"Value: an input port cannot be written", false};
    auto* p = dynamic_cast<ParameterItem*>(detail::Live(port.target));
    // A null p covers both a target of another kind and one that is no longer there.
    if (!p || dynamic_cast<KineStateItem*>(p))
        throw Thrown{"Value: only a parameter output takes a value; write .Transform or .Geometry instead", false};
    CValue v;
    // The script value's own type decides and nothing is converted: "3" is stored as a string, 3
    // as a double, and null, undefined or an object is refused.
    if (duk_is_boolean(ctx, 0))
        v = CValue(static_cast<bool>(duk_get_boolean(ctx, 0)));
    else if (duk_is_number(ctx, 0))
        v = CValue(duk_get_number(ctx, 0));
    else if (duk_is_string(ctx, 0))
        v = CValue(CString::FromUtf8(duk_get_string(ctx, 0)));
    else
        throw Thrown{"Value: expected a boolean, a number or a string", true};
    PutParamValue(*p, v, StateOf(ctx).time);
    return 0;
}

SCRIPT_NATIVE(TransformGet) {
    PortItem& port = ThisPort(ctx, "Transform");
    auto* st = dynamic_cast<KineStateItem*>(detail::Live(port.target));
    if (!st)
        throw Thrown{"Transform: the port's target was deleted", false};
    // The script gets a copy taken at the evaluated time. Calling SetTranslation on it changes
    // only that copy; the script must assign it back to .Transform to write the output.
    PushTransform(ctx, KinematicState(st->Ref()).GetTransform(StateOf(ctx).time));
    return 1;
}
SCRIPT_NATIVE(TransformSet) {
    PortItem& port = ThisPort(ctx, "Transform");
    if (!port.output)
        throw Thrown{"Transform: an input port cannot be written", false};
    auto* st = dynamic_cast<KineStateItem*>(detail::Live(port.target));
    if (!st)
        throw Thrown{"Transform: the port's target was deleted", false};
    MATH::CTransformation t = TransformAt(ctx, 0, "Transform");
    // A refusal by PutTransform surfaces as a script error, which ends the update and stops the
    // operator, instead of passing unnoticed.
    if (!KinematicState(st->Ref()).PutTransform(t, StateOf(ctx).time).Succeeded())
        throw Thrown{"Transform: refused a transform that is not made of finite numbers", true};
    return 0;
}

SCRIPT_NATIVE(GeometryGet) {
    // ThisPort is called again at each step of Value.Geometry.Points, so a stored intermediate
    // object is refused as soon as it is stale. Whether the geometry still exists is checked
    // later, by GeometryObject.
    PortItem& port = ThisPort(ctx, "Geometry");
    PushWithProto(ctx, kGeometryProto, IndexOf(port));
    return 1;
}
SCRIPT_NATIVE(PointsGet) {
    PortItem& port = ThisPort(ctx, "Points");
    PushWithProto(ctx, kPointsProto, IndexOf(port));
    return 1;
}

ObjectItem& GeometryObject(PortItem& port, const char* what) {
    auto* g = dynamic_cast<PrimitiveItem*>(detail::Live(port.target));
    // The primitive and its owning object are checked separately, because the points belong to the
    // object.
    if (!g || !g->object || !g->object->alive)
        throw Thrown{std::string(what) + ": the port's geometry was deleted", false};
    return *g->object;
}

SCRIPT_NATIVE(PositionArrayGet) {
    ObjectItem& o = GeometryObject(ThisPort(ctx, "PositionArray"), "PositionArray");
    // Point k lands at elements 3k, 3k+1 and 3k+2, so two points give six numbers. The array is a
    // copy: changing an element has no effect on the curve until the whole array is assigned back.
    // Each read builds a new one, so a script loop should keep it in a variable.
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const MATH::CVector3& p : o.points) {
        duk_push_number(ctx, p.GetX());
        duk_put_prop_index(ctx, a, i++);
        duk_push_number(ctx, p.GetY());
        duk_put_prop_index(ctx, a, i++);
        duk_push_number(ctx, p.GetZ());
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}
SCRIPT_NATIVE(PositionArraySet) {
    PortItem& port = ThisPort(ctx, "PositionArray");
    if (!port.output)
        throw Thrown{"PositionArray: an input port cannot be written", false};
    ObjectItem& o = GeometryObject(port, "PositionArray");
    if (!duk_is_array(ctx, 0))
        throw Thrown{"PositionArray: expected an array of numbers", true};
    const duk_size_t n = duk_get_length(ctx, 0);
    // Four points need exactly 12 numbers; a script cannot add or remove points this way.
    if (n != 3 * o.points.size())
        throw Thrown{"PositionArray: expected " + std::to_string(3 * o.points.size()) +
                         " numbers (x, y, z per point), got " + std::to_string(n),
                     true};
    // Everything is read and checked first, so a bad element throws before any point has been
    // changed.
    std::vector<double> values(n);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
        // NaN and the infinities are numbers to the script, so they need their own test.
        bool ok = duk_is_number(ctx, -1) && std::isfinite(duk_get_number(ctx, -1));
        values[i] = ok ? duk_get_number(ctx, -1) : 0.0;
        duk_pop(ctx);
        if (!ok)
            throw Thrown{"PositionArray: element " + std::to_string(i) + " is not a finite number", true};
    }
    // The operator's own output: written in place, without starting evaluation.
    for (size_t k = 0; k < o.points.size(); ++k)
        o.points[k].Set(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
    return 0;
}

SCRIPT_NATIVE(PointsCount) {
    ObjectItem& o = GeometryObject(ThisPort(ctx, "Count"), "Count");
    // Counts points, not array elements: it is a third of PositionArray.length.
    duk_push_number(ctx, static_cast<double>(o.points.size()));
    return 1;
}

// Defines one accessor property on the object at the top of the stack. A null set makes it
// read-only: an assignment is then ignored, or throws in strict script code.
void Accessor(duk_context* ctx, const char* name, duk_c_function get, duk_c_function set) {
    duk_push_string(ctx, name);
    duk_push_c_function(ctx, get, 0);
    duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER;
    if (set) {
        duk_push_c_function(ctx, set, 1);
        flags |= DUK_DEFPROP_HAVE_SETTER;
    }
    // The target object lies below the key and the functions: at -4 under key, getter and setter,
    // at -3 without a setter. The call pops them, leaving the object on top for the next property.
    duk_def_prop(ctx, set ? -4 : -3, flags);
}

// Builds a prototype once per heap and keeps it in the stash, where PushWithProto finds it under
// the same key. Per-update objects then need only their two tags.
void MakeProto(duk_context* ctx, const char* key,
               const std::vector<std::pair<const char*, std::pair<duk_c_function, duk_c_function>>>& props) {
    duk_push_global_stash(ctx);
    duk_push_object(ctx);
    for (const auto& p : props)
        Accessor(ctx, p.first, p.second.first, p.second.second);
    duk_put_prop_string(ctx, -2, key);
    duk_pop(ctx);
}

// ---------------------------------------------------------------- loading
std::string ErrorText(duk_context* ctx, const std::string& file) {
    // "file:line: message" from the error at the top of the stack: the line
    // of the innermost frame in the script (errors raised by the host's own
    // functions carry the script line in their stack only), else the line a
    // compile error names.
    duk_dup(ctx, -1);
    std::string text = duk_safe_to_string(ctx, -1);  // converts in place: on the copy
    // The original must remain on the stack as an error object, since its stack property is read
    // next.
    duk_pop(ctx);
    long line = 0;
    // A script may throw any value; for something like throw "x" there is no stack, and the text
    // alone is used.
    if (duk_is_error(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "stack");
        std::string stack = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
        duk_pop(ctx);
        std::string needle = file + ":";
        // The innermost frame comes first in the stack text, so the first match followed by a
        // digit wins. With file Follow.js, "Follow.js:12" gives 12, while frames of native
        // functions do not contain the needle and are passed over.
        for (size_t at = stack.find(needle); at != std::string::npos && line == 0; at = stack.find(needle, at + 1)) {
            size_t p = at + needle.size();
            if (p < stack.size() && stack[p] >= '0' && stack[p] <= '9')
                line = std::strtol(stack.c_str() + p, nullptr, 10);
        }
    }
    if (line == 0) {
        size_t at = text.rfind("(line ");
        if (at != std::string::npos)
            line = std::strtol(text.c_str() + at + 6, nullptr, 10);
    }
    return line > 0 ? file + ":" + std::to_string(line) + ": " + text : file + ": " + text;
}

// Only publishes the text. Marking the operator as failed, which keeps a broken script from
// reporting on each evaluation, is left to the callers.
void Report(OperatorItem& op, const std::string& what) {
    CString text = op.FullName() + L": " + CString::FromUtf8(what);
    app::SetLastScriptError(text);
    app::Log(text, kvErrorMsg);
}

bool HasFunction(duk_context* ctx, const std::string& name) {
    // A missing global reads as undefined and so counts as no function. A function held in a
    // global variable counts as well as a declared one.
    duk_get_global_string(ctx, name.c_str());
    bool f = duk_is_function(ctx, -1);
    duk_pop(ctx);
    return f;
}

void PushContextObject(ScriptState& s) {
    duk_context* ctx = s.ctx;
    // A new object for each call, so properties a script adds to ctx itself are lost afterwards.
    // UserData is the same stashed object each time, and what is put there lasts as long as the
    // heap.
    duk_push_object(ctx);
    duk_push_number(ctx, s.time);
    duk_put_prop_string(ctx, -2, "Time");
    std::string name = s.op->name.GetAsciiString();
    duk_push_lstring(ctx, name.data(), name.size());
    duk_put_prop_string(ctx, -2, "Name");
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kUserData);
    // Removes the stash from under the UserData value, so that the context object is again
    // directly below it for the put.
    duk_remove(ctx, -2);
    duk_put_prop_string(ctx, -2, "UserData");
}

// Creates the heap, installs KVOMath and runs the script's top level.
std::shared_ptr<ScriptState> Load(OperatorItem& op) {
    // A state is returned even on failure, with failed set, so that the caller can store it and
    // will not try to load again.
    auto s = std::make_shared<ScriptState>();
    s->op = &op;
    // An operator type Follow needs Follow_Update and may have Follow_Init and Follow_Term.
    std::string base = op.type.GetAsciiString();
    s->updateName = base + "_Update";
    s->initName = base + "_Init";
    s->termName = base + "_Term";
    // Null allocation functions select Duktape's defaults. The state goes in as user data for
    // StateOf, so it has to exist before the heap does.
    s->ctx = duk_create_heap(nullptr, nullptr, nullptr, s.get(), FatalHandler);
    if (!s->ctx) {
        Report(op, "cannot create a script engine");
        s->failed = true;
        return s;
    }
    duk_context* ctx = s->ctx;
    if (!op.language.IsEqualNoCase(L"JScript") && !op.language.IsEqualNoCase(L"JavaScript")) {
        Report(op, "the script language \"" + op.language.GetAsciiString() + "\" is not supported (JScript only)");
        s->failed = true;
        return s;
    }

    duk_push_global_object(ctx);
    duk_push_object(ctx);
    // The last number is the argument count. Duktape fills missing arguments with undefined and
    // drops extra ones, so the natives can use fixed stack indexes. The names with an underscore
    // are helpers for the prelude; _PutQuaternion takes 5, the transform plus w, x, y, z.
    const duk_function_list_entry math[] = {{"MapWorldPositionToObjectSpace", MapWorldPositionToObjectSpace, 2},
                                            {"MapObjectPositionToWorldSpace", MapObjectPositionToWorldSpace, 2},
                                            {"MapWorldPoseToObjectSpace", MapWorldPoseToObjectSpace, 2},
                                            {"MapObjectPoseToWorldSpace", MapObjectPoseToWorldSpace, 2},
                                            {"MulTransforms", MulTransforms, 2},
                                            {"_PutQuaternion", PutQuaternion, 5},
                                            {"_GetXYZ", GetXYZ, 2},
                                            {"_PutXYZ", PutXYZ, 4},
                                            {nullptr, nullptr, 0}};
    duk_put_function_list(ctx, -1, math);
    duk_put_prop_string(ctx, -2, "KVOMath");
    duk_pop(ctx);

    // These prototypes form the chain a script walks: Value leads to Transform, or to Geometry,
    // then Points, then PositionArray and Count. Intermediate steps have no setter.
    MakeProto(ctx, kPortProto, {{"Value", {PortValueGet, PortValueSet}}});
    MakeProto(ctx, kKineValueProto, {{"Transform", {TransformGet, TransformSet}}});
    MakeProto(ctx, kGeometryValueProto, {{"Geometry", {GeometryGet, nullptr}}});
    MakeProto(ctx, kGeometryProto, {{"Points", {PointsGet, nullptr}}});
    MakeProto(ctx, kPointsProto,
              {{"PositionArray", {PositionArrayGet, PositionArraySet}}, {"Count", {PointsCount, nullptr}}});
    duk_push_global_stash(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, kUserData);
    duk_pop(ctx);

    if (duk_peval_string(ctx, kPrelude) != 0) {
        Report(op, "internal script error: " + std::string(duk_safe_to_string(ctx, -1)));
        s->failed = true;
        return s;
    }
    duk_pop(ctx);

    std::string file = base + ".js";
    std::string text = op.scriptText.GetAsciiString();
    duk_push_lstring(ctx, text.data(), text.size());
    // The file name given here appears in the script's stack traces, and ErrorText searches for
    // it. Call rebuilds the same name from the operator type, so the two must stay alike.
    duk_push_string(ctx, file.c_str());
    // The script is compiled as global code, so its top-level functions and variables become
    // globals that later calls can find. Whichever step fails leaves its error on top of the
    // stack, where ErrorText reads it.
    if (duk_pcompile(ctx, 0) != 0 || duk_pcall(ctx, 0) != 0) {
        Report(op, ErrorText(ctx, file));
        duk_pop(ctx);
        s->failed = true;
        return s;
    }
    duk_pop(ctx);
    // Checked only after the top level has run, since that is what defines the globals.
    if (!HasFunction(ctx, s->updateName)) {
        Report(op, "the script defines no function " + s->updateName);
        s->failed = true;
        return s;
    }
    s->hasInit = HasFunction(ctx, s->initName);
    s->hasTerm = HasFunction(ctx, s->termName);
    return s;
}

// Calls fn(ctx[, ports...]); false (reported) when it throws.
bool Call(ScriptState& s, const std::string& fn, bool withPorts) {
    duk_context* ctx = s.ctx;
    // Raised before any port object is made, so the new tags carry the new number and those of
    // earlier calls stop matching.
    s.generation += 1;
    s.running = true;
    duk_get_global_string(ctx, fn.c_str());
    PushContextObject(s);
    // Counts the context object; three ports make it 4. It must equal the number of values pushed
    // above the function.
    duk_idx_t nargs = 1;
    if (withPorts) {
        for (size_t i = 0; i < s.op->ports.size(); ++i) {
            PortItem& port = *s.op->ports[i];
            PushWithProto(ctx, kPortProto, i);
            std::string name = port.name.GetAsciiString();
            duk_push_lstring(ctx, name.data(), name.size());
            // Name, IsOutput and Index are plain properties for the script to read. The host goes
            // by the hidden tags, so a script that overwrites Index does not redirect the port.
            duk_put_prop_string(ctx, -2, "Name");
            duk_push_boolean(ctx, port.output);
            duk_put_prop_string(ctx, -2, "IsOutput");
            duk_push_number(ctx, static_cast<double>(i));
            duk_put_prop_string(ctx, -2, "Index");
            ++nargs;
        }
    }
    // Function and arguments are replaced by one value, the result or the error, so a single pop
    // below suits both outcomes. A thrown script error returns here as well, which ensures that
    // running is cleared.
    bool ok = duk_pcall(ctx, nargs) == DUK_EXEC_SUCCESS;
    s.running = false;
    if (!ok)
        Report(*s.op, ErrorText(ctx, s.op->type.GetAsciiString() + ".js"));
    duk_pop(ctx);
    return ok;
}

// Null before the first update and again after ScriptedTerm has dropped the state.
ScriptState* StateFor(OperatorItem& op) { return static_cast<ScriptState*>(op.scriptState.get()); }

CStatus ScriptedUpdate(OperatorItem& op, const CRef& ctxRef) {
    if (!op.scriptState) {
        auto s = Load(op);
        // Stored before Init runs and also when Load failed, so the next update finds this state
        // and does not load the script again.
        op.scriptState = s;
        if (!s->failed && s->hasInit) {
            // Init gets the current frame; the evaluation context's time is read only further
            // down, for the update itself.
            s->time = CurrentFrame();
            if (!Call(*s, s->initName, false))
                s->failed = true;
        }
    }
    ScriptState* s = StateFor(op);
    if (!s || s->failed)
        return CStatus::Fail;
    // Must come before the time is changed and before Call: a nested Call would raise the
    // generation and make the outer update's port objects invalid.
    if (s->running)
        return CStatus::OK;  // re-entered through a cycle: values as they stand
    auto* c = dynamic_cast<OperatorContextItem*>(detail::Live(ctxRef));
    // The evaluated time can differ from the current frame, so the context wins and the frame is
    // only the fallback.
    s->time = c ? c->time : CurrentFrame();
    if (!Call(*s, s->updateName, true)) {
        s->failed = true;
        return CStatus::Fail;
    }
    return CStatus::OK;
}

void ScriptedTerm(OperatorItem& op) {
    ScriptState* s = StateFor(op);
    // Term runs only for a script that loaded and has not failed, and not from within its own run.
    if (s && !s->failed && s->hasTerm && !s->running) {
        s->time = CurrentFrame();
        // The result does not matter, as the heap is dropped next in either case; an error has
        // already been reported by Call.
        Call(*s, s->termName, false);
    }
    // Dropping the state destroys the heap, which must not happen while a script in it is still
    // executing. A later update would load the script afresh, with new globals and an empty
    // UserData.
    if (s && !s->running)
        op.scriptState.reset();
}

// Installed when libkvo loads.
struct Installer {
    // Runs during static initialization. A hook that is already set is kept, so this engine only
    // fills empty places.
    Installer() {
        if (!Hooks().scriptedUpdate)
            Hooks().scriptedUpdate = ScriptedUpdate;
        if (!Hooks().scriptedTerm)
            Hooks().scriptedTerm = ScriptedTerm;
    }
} g_installer;

}  // namespace

}  // namespace scene
}  // namespace KVO
