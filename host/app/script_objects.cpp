// Scene objects and properties as script objects.
//
// Every item reaches a script as one wrapper object (the same object each
// time, so == compares items). Its prototype depends on the item's class:
//   any item:   .Name .FullName .Type .Parent .IsValid, toString() = full name
//   3D object:  .IsModel .Model .Children .Properties, FindChild(name),
//               FindChildren(), Delete(), AddModel/AddNull(name),
//               AddCube(name, length), AddSphere(name, radius),
//               AddCurve(name, [[x,y,z]...]), GetCurvePoints(frame),
//               GetLocal/GetGlobal(frame) -> {pos, rot (degrees, XYZ), scl,
//               quat [w,x,y,z]}, SetLocal/SetGlobal(t, frame) with any of
//               pos, rot, scl, quat; GetProperty(name), AddProperty(preset, name)
//   property:   .Parameters (script names), GetValue(param, frame),
//               SetValue(param, value, frame)
// A deleted item's getters give empty values; methods that would create
// something under it fail with a script error.
#include <cmath>

#include "script_engine.h"

namespace kvohost {

using namespace KVO;

namespace {

// Degrees per radian, about 57.2958. Angles are multiplied by it on the way out to a script and
// divided by it on the way in, so a script's 90 reaches the transform as about 1.5708.
constexpr double kDegPerRad = 180.0 / 3.14159265358979323846;

ScriptEngine& Eng(duk_context* ctx) { return ScriptEngine::Of(ctx); }

// Resolves the script's "this" to its item, the first step of the native methods here. The item is
// looked up again on each call and not cached, so a wrapper whose item the engine has forgotten
// gives an invalid reference. RefAt must run before the pop, because index -1 is "this" only while
// it is still on the stack.
CRef ThisRef(duk_context* ctx) {
    duk_push_this(ctx);
    CRef r = Eng(ctx).RefAt(-1);
    duk_pop(ctx);
    return r;
}

// The live 3D object behind this, or a script error naming fn.
X3DObject ThisObject(duk_context* ctx, const char* fn) {
    X3DObject o(ThisRef(ctx));
    if (!o.IsValid())
        throw ScriptError(std::string(fn) + ": the object was deleted");
    return o;
}

// Leaves one new array on the stack. The index n advances only for valid references, so the array
// has no holes: of four references with the second invalid, the other three land at 0, 1 and 2.
void PushRefArray(duk_context* ctx, const CRefArray& refs) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const CRef& r : refs) {
        if (!r.IsValid())
            continue;
        // PushRef puts the item's one wrapper on top and duk_put_prop_index takes it off again, so
        // the stack does not grow with the number of items. The array is addressed through a,
        // since a relative index would shift with each push.
        Eng(ctx).PushRef(r);
        duk_put_prop_index(ctx, a, n++);
    }
}

void PushNumbers(duk_context* ctx, std::initializer_list<double> values) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (double v : values) {
        duk_push_number(ctx, v);
        duk_put_prop_index(ctx, a, i++);
    }
}

// Leaves one object on the stack. After each PushNumbers the new array is at -1 and the object at
// -2, which is why the puts use -2. The rotation is given twice, as angles and as a quaternion; a
// script that edits one of them and passes the object back should know that ApplyTransform lets
// "rot" win.
void PushTransform(duk_context* ctx, const MATH::CTransformation& t) {
    duk_push_object(ctx);
    MATH::CVector3 p = t.GetTranslation();
    PushNumbers(ctx, {p.GetX(), p.GetY(), p.GetZ()});
    duk_put_prop_string(ctx, -2, "pos");
    MATH::CVector3 r = t.GetRotationXYZAngles();
    PushNumbers(ctx, {r.GetX() * kDegPerRad, r.GetY() * kDegPerRad, r.GetZ() * kDegPerRad});
    duk_put_prop_string(ctx, -2, "rot");
    MATH::CVector3 s = t.GetScaling();
    PushNumbers(ctx, {s.GetX(), s.GetY(), s.GetZ()});
    duk_put_prop_string(ctx, -2, "scl");
    MATH::CQuaternion q = t.GetRotationQuaternion();
    // W comes first, the same order in which ApplyTransform hands the four numbers to the
    // CQuaternion constructor. The two must stay in step for a transform to survive being read and
    // written back.
    PushNumbers(ctx, {q.GetW(), q.GetX(), q.GetY(), q.GetZ()});
    duk_put_prop_string(ctx, -2, "quat");
}

// Reads t[key] as n finite numbers; false when t has no such key.
bool ReadNumbers(duk_context* ctx, duk_idx_t t, const char* key, int n, double* out, const char* fn) {
    duk_get_prop_string(ctx, t, key);
    if (duk_is_null_or_undefined(ctx, -1)) {
        duk_pop(ctx);
        return false;
    }
    // The length must match exactly: for "pos", both [1, 2] and [1, 2, 3, 4] are refused.
    bool ok = duk_is_array(ctx, -1) && duk_get_length(ctx, -1) == static_cast<duk_size_t>(n);
    for (int i = 0; ok && i < n; ++i) {
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        // No conversion takes place, so the string "5" is refused, and so are NaN and the
        // infinities, which would otherwise spread through the transform. The loop stops at the
        // first bad element, when out may already hold the earlier ones; callers must not use it
        // after a throw.
        ok = duk_is_number(ctx, -1) && std::isfinite(duk_get_number(ctx, -1));
        if (ok)
            out[i] = duk_get_number(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (!ok)
        throw ScriptError(std::string(fn) + ": \"" + key + "\" must be an array of " + std::to_string(n) + " numbers",
                          true);
    return true;
}

// Applies {pos, rot (degrees, XYZ), scl, quat [w,x,y,z]} of the object at
// idx onto base.
MATH::CTransformation ApplyTransform(duk_context* ctx, duk_idx_t idx, MATH::CTransformation base, const char* fn) {
    if (!duk_is_object(ctx, idx) || duk_is_array(ctx, idx) || duk_is_function(ctx, idx))
        throw ScriptError(std::string(fn) + ": the transform must be an object with pos, rot, scl or quat", true);
    double v[4];
    if (ReadNumbers(ctx, idx, "pos", 3, v, fn))
        base.SetTranslationFromValues(v[0], v[1], v[2]);
    // "quat" is applied before "rot" and both set the whole rotation, so when both are given the
    // angles decide. Swapping the two steps would make edits to "rot" on an object obtained from
    // GetLocal have no effect.
    if (ReadNumbers(ctx, idx, "quat", 4, v, fn))
        base.SetRotationFromQuaternion(MATH::CQuaternion(v[0], v[1], v[2], v[3]));
    if (ReadNumbers(ctx, idx, "rot", 3, v, fn))
        base.SetRotationFromXYZAnglesValues(v[0] / kDegPerRad, v[1] / kDegPerRad, v[2] / kDegPerRad);
    if (ReadNumbers(ctx, idx, "scl", 3, v, fn))
        base.SetScalingFromValues(v[0], v[1], v[2]);
    return base;
}

// Undefined and null both count as no name and give an empty string; other values go through
// StringArg, which throws on a wrong type.
std::string OptionalName(duk_context* ctx, duk_idx_t idx, const char* fn) {
    if (duk_is_null_or_undefined(ctx, idx))
        return std::string();
    return StringArg(ctx, idx, fn, "the name");
}

}  // namespace

// ---------------------------------------------------------------- any item
KVOHOST_NATIVE(ItemName) {
    PushString(ctx, KVObject(ThisRef(ctx)).GetName());
    return 1;
}
KVOHOST_NATIVE(ItemFullName) {
    PushString(ctx, ThisRef(ctx).GetAsText());
    return 1;
}
KVOHOST_NATIVE(ItemType) {
    PushString(ctx, KVObject(ThisRef(ctx)).GetType());
    return 1;
}
KVOHOST_NATIVE(ItemParent) {
    Eng(ctx).PushRef(KVObject(ThisRef(ctx)).GetParent());
    return 1;
}
// Needs no special case for a forgotten item: RefAt then returns an invalid reference, and the
// script sees false.
KVOHOST_NATIVE(ItemIsValid) {
    duk_push_boolean(ctx, ThisRef(ctx).IsValid());
    return 1;
}

// ---------------------------------------------------------------- 3D objects
KVOHOST_NATIVE(ObjIsModel) {
    duk_push_boolean(ctx, ThisRef(ctx).IsA(kvModelID));
    return 1;
}
KVOHOST_NATIVE(ObjModel) {
    Eng(ctx).PushRef(ProjectItem(ThisRef(ctx)).GetModel());
    return 1;
}
KVOHOST_NATIVE(ObjChildren) {
    PushRefArray(ctx, X3DObject(ThisRef(ctx)).GetChildren());
    return 1;
}
KVOHOST_NATIVE(ObjProperties) {
    PushRefArray(ctx, SceneItem(ThisRef(ctx)).GetProperties());
    return 1;
}
KVOHOST_NATIVE(ObjFindChild) {
    std::string name = OptionalName(ctx, 0, "FindChild");
    X3DObject found = X3DObject(ThisRef(ctx)).FindChild(Wide(name));
    Eng(ctx).PushRef(found);
    return 1;
}
KVOHOST_NATIVE(ObjFindChildren) {
    PushRefArray(ctx, X3DObject(ThisRef(ctx)).FindChildren());
    return 1;
}
// Deletes through the DeleteObj command and returns whether it succeeded. For an item that is
// already invalid it returns 0, meaning no result, so the script gets undefined and not false.
KVOHOST_NATIVE(ObjDelete) {
    CRef self = ThisRef(ctx);
    if (!self.IsValid())
        return 0;
    CValueArray args;
    args.Add(CValue(self));
    CValue out;
    CStatus st = Application().ExecuteCommand(L"DeleteObj", args, out);
    duk_push_boolean(ctx, st.Succeeded());
    return 1;
}

// Shared body of AddModel, AddNull, AddCube and AddSphere, chosen by kind 0 to 3; any other kind
// would make a sphere. The parent is checked first, so a deleted one fails before anything is
// created.
static duk_ret_t AddObject(duk_context* ctx, const char* fn, int kind) {
    X3DObject parent = ThisObject(ctx, fn);
    CString name = Wide(OptionalName(ctx, 0, fn));
    X3DObject made;
    const wchar_t* sizeParam = nullptr;
    switch (kind) {
        case 0:
            made = parent.AddModel(name);
            break;
        case 1:
            made = parent.AddNull(name);
            break;
        case 2:
            made = parent.AddPrimitive(L"Cube", name);
            sizeParam = L"length";
            break;
        default:
            made = parent.AddPrimitive(L"Sphere", name);
            sizeParam = L"radius";
            break;
    }
    if (!made.IsValid())
        throw ScriptError(std::string(fn) + ": the object could not be created under " + Utf8(parent.GetFullName()));
    // sizeParam is tested first for a reason: AddModel and AddNull are registered with one
    // argument, so index 1 holds no argument for them. AddCube and AddSphere are registered with
    // two, and Duktape fills a missing one with undefined, so AddCube("box") keeps the primitive's
    // own size.
    if (sizeParam && !duk_is_null_or_undefined(ctx, 1)) {
        double size = NumberArg(ctx, 1, fn, "the size");
        // The size is looked for on the object itself and, if it is not there, on its active
        // primitive.
        Parameter p = made.GetParameter(sizeParam);
        if (!p.IsValid())
            p = ProjectItem(made.GetActivePrimitive()).GetParameter(sizeParam);
        p.PutValue(CValue(size));
    }
    Eng(ctx).PushRef(made);
    return 1;
}
// AddCurve(name, [[x,y,z], ...]): a linear curve list through the points.
KVOHOST_NATIVE(ObjAddCurve) {
    X3DObject parent = ThisObject(ctx, "AddCurve");
    CString name = Wide(OptionalName(ctx, 0, "AddCurve"));
    if (!duk_is_array(ctx, 1))
        throw ScriptError("AddCurve: the points must be an array of [x, y, z]", true);
    MATH::CVector4Array points;
    duk_size_t n = duk_get_length(ctx, 1);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 1, static_cast<duk_uarridx_t>(i));
        // ReadNumbers reads a named key, so the point is wrapped in a temporary object under "p"
        // to reuse its checks. The element itself stays below the holder on the stack.
        duk_idx_t holder = duk_push_object(ctx);
        duk_dup(ctx, -2);
        duk_put_prop_string(ctx, holder, "p");
        double v[3] = {0, 0, 0};
        bool ok = true;
        // The exception is caught so that the message can name the point by its zero-based index;
        // the text from ReadNumbers would speak only of "p".
        try {
            ReadNumbers(ctx, holder, "p", 3, v, "AddCurve");
        } catch (...) {
            ok = false;
        }
        // Removes the holder and the array element. This happens before the throw and on the good
        // path alike, so long point lists do not pile up on the stack.
        duk_pop_2(ctx);
        if (!ok)
            throw ScriptError("AddCurve: point " + std::to_string(i) + " must be [x, y, z]", true);
        // The fourth component is the weight; 1.0 for every point means none pulls harder than
        // another.
        points.Add(MATH::CVector4(v[0], v[1], v[2], 1.0));
    }
    // One knot per point, evenly spaced from 0: three points give 0, 1, 2, so each segment spans
    // one unit of the curve's parameter.
    CDoubleArray knots;
    for (duk_size_t i = 0; i < n; ++i)
        knots.Add(static_cast<double>(i));
    X3DObject made;
    parent.AddNurbsCurve(points, knots, false, 1, 1, 0, name, made);
    if (!made.IsValid())
        throw ScriptError("AddCurve: the curve could not be created under " + Utf8(parent.GetFullName()));
    Eng(ctx).PushRef(made);
    return 1;
}
// GetCurvePoints(frame) -> [[x,y,z], ...] (evaluated: operators writing the
// curve run first).
KVOHOST_NATIVE(ObjGetCurvePoints) {
    X3DObject o = ThisObject(ctx, "GetCurvePoints");
    MATH::CVector3Array pts = o.GetCurvePoints(FrameArg(ctx, 0, "GetCurvePoints"));
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const MATH::CVector3& p : pts) {
        PushNumbers(ctx, {p.GetX(), p.GetY(), p.GetZ()});
        duk_put_prop_index(ctx, a, i++);
    }
    return 1;
}
KVOHOST_NATIVE(ObjAddModel) { return AddObject(ctx, "AddModel", 0); }
KVOHOST_NATIVE(ObjAddNull) { return AddObject(ctx, "AddNull", 1); }
KVOHOST_NATIVE(ObjAddCube) { return AddObject(ctx, "AddCube", 2); }
KVOHOST_NATIVE(ObjAddSphere) { return AddObject(ctx, "AddSphere", 3); }

// Picks the global or local kinematic state, so GetXf and SetXf share one body for both spaces.
static KinematicState State(const X3DObject& o, bool global) {
    Kinematics k = o.GetKinematics();
    return global ? k.GetGlobal() : k.GetLocal();
}
static duk_ret_t GetXf(duk_context* ctx, const char* fn, bool global) {
    X3DObject o = ThisObject(ctx, fn);
    PushTransform(ctx, State(o, global).GetTransform(FrameArg(ctx, 0, fn)));
    return 1;
}
// A read, change and write at one frame: the current transform there is the base, the script's
// keys are laid over it, and the whole result is put back. With {scl: [2, 2, 2]} and frame 10, the
// position and rotation written are those read at frame 10. Returns whether the write succeeded.
static duk_ret_t SetXf(duk_context* ctx, const char* fn, bool global) {
    X3DObject o = ThisObject(ctx, fn);
    double frame = FrameArg(ctx, 1, fn);
    KinematicState ks = State(o, global);
    MATH::CTransformation t = ApplyTransform(ctx, 0, ks.GetTransform(frame), fn);
    duk_push_boolean(ctx, ks.PutTransform(t, frame).Succeeded());
    return 1;
}
KVOHOST_NATIVE(ObjGetLocal) { return GetXf(ctx, "GetLocal", false); }
KVOHOST_NATIVE(ObjGetGlobal) { return GetXf(ctx, "GetGlobal", true); }
KVOHOST_NATIVE(ObjSetLocal) { return SetXf(ctx, "SetLocal", false); }
KVOHOST_NATIVE(ObjSetGlobal) { return SetXf(ctx, "SetGlobal", true); }

// Takes the first property whose name matches exactly. When none does, found is still an empty
// reference and that is what goes to PushRef; a missing property is not reported as a script error
// here.
KVOHOST_NATIVE(ObjGetProperty) {
    CString name = Wide(StringArg(ctx, 0, "GetProperty", "the property name"));
    CRef found;
    for (const CRef& r : SceneItem(ThisRef(ctx)).GetProperties())
        if (KVObject(r).GetName() == name) {
            found = r;
            break;
        }
    Eng(ctx).PushRef(found);
    return 1;
}
// Unlike GetProperty this throws on failure, because a script that asked for a new property would
// otherwise carry on without one. The preset is required, the name optional.
KVOHOST_NATIVE(ObjAddProperty) {
    X3DObject o = ThisObject(ctx, "AddProperty");
    CString preset = Wide(StringArg(ctx, 0, "AddProperty", "the preset"));
    CString name = Wide(OptionalName(ctx, 1, "AddProperty"));
    Property p = o.AddProperty(preset, false, name);
    if (!p.IsValid())
        throw ScriptError("AddProperty: no property could be made from the preset \"" + Utf8(preset) + "\"");
    Eng(ctx).PushRef(p);
    return 1;
}

// ---------------------------------------------------------------- properties
KVOHOST_NATIVE(PropParameters) {
    duk_idx_t a = duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const CRef& r : ProjectItem(ThisRef(ctx)).GetParameters()) {
        PushString(ctx, Parameter(r).GetScriptName());
        duk_put_prop_index(ctx, a, n++);
    }
    return 1;
}
KVOHOST_NATIVE(PropGetValue) {
    CString name = Wide(StringArg(ctx, 0, "GetValue", "the parameter name"));
    Eng(ctx).PushValue(ProjectItem(ThisRef(ctx)).GetParameterValue(name, FrameArg(ctx, 1, "GetValue")));
    return 1;
}
// All three arguments are read and converted before the parameter is touched, so a bad value or
// frame throws with the old value still in place. A refused write is reported as false, not as an
// error.
KVOHOST_NATIVE(PropSetValue) {
    CString name = Wide(StringArg(ctx, 0, "SetValue", "the parameter name"));
    CValue v = Eng(ctx).ValueAt(1, "SetValue: the value");
    double frame = FrameArg(ctx, 2, "SetValue");
    duk_push_boolean(ctx, ProjectItem(ThisRef(ctx)).PutParameterValue(name, v, frame).Succeeded());
    return 1;
}

// Gives the same text as FullName, so joining a wrapper to a string shows the item's full name.
KVOHOST_NATIVE(ItemToString) {
    PushString(ctx, ThisRef(ctx).GetAsText());
    return 1;
}

// Builds the three prototypes and keeps them in the global stash, which scripts cannot reach,
// under the keys by which they are chosen for an item's class. The item prototype stays on the
// stack throughout, since the other two inherit from it. At each store the stash is at -3, so an
// unbalanced push or pop in between would put the prototype on the wrong object.
void InstallObjectPrototypes(duk_context* ctx) {
    duk_push_global_stash(ctx);

    duk_push_object(ctx);  // item prototype
    PutGetter(ctx, -1, "Name", ItemName);
    PutGetter(ctx, -1, "FullName", ItemFullName);
    PutGetter(ctx, -1, "Type", ItemType);
    PutGetter(ctx, -1, "Parent", ItemParent);
    PutGetter(ctx, -1, "IsValid", ItemIsValid);
    // The table ends with a null name because PutFunctions gets a bare pointer and no count. It
    // defines the functions on the object at the top of the stack, so it must run before the
    // duplicate is pushed and stored.
    static const FunctionEntry itemFns[] = {{"toString", ItemToString, 0}, {nullptr, nullptr, 0}};
    PutFunctions(ctx, itemFns);
    // Storing takes the top value off the stack, so a duplicate is stored and the original remains
    // as the parent for the next two prototypes.
    duk_dup(ctx, -1);
    duk_put_prop_string(ctx, -3, kItemProto);

    duk_push_object(ctx);  // 3D object prototype
    // Copies the item prototype to the top and makes it the parent of the new object;
    // duk_set_prototype removes the copy. Name, FullName and toString are thus found on 3D objects
    // without being defined again.
    duk_dup(ctx, -2);
    duk_set_prototype(ctx, -2);
    PutGetter(ctx, -1, "IsModel", ObjIsModel);
    PutGetter(ctx, -1, "Model", ObjModel);
    PutGetter(ctx, -1, "Children", ObjChildren);
    PutGetter(ctx, -1, "Properties", ObjProperties);
    // The last number is the argument count Duktape enforces: missing arguments become undefined
    // and extra ones are dropped. A function that starts to read a further index needs its count
    // raised here as well.
    static const FunctionEntry objFns[] = {{"FindChild", ObjFindChild, 1},
                                           {"FindChildren", ObjFindChildren, 0},
                                           {"Delete", ObjDelete, 0},
                                           {"AddModel", ObjAddModel, 1},
                                           {"AddNull", ObjAddNull, 1},
                                           {"AddCube", ObjAddCube, 2},
                                           {"AddSphere", ObjAddSphere, 2},
                                           {"GetLocal", ObjGetLocal, 1},
                                           {"GetGlobal", ObjGetGlobal, 1},
                                           {"SetLocal", ObjSetLocal, 2},
                                           {"SetGlobal", ObjSetGlobal, 2},
                                           {"GetProperty", ObjGetProperty, 1},
                                           {"AddProperty", ObjAddProperty, 2},
                                           {"AddCurve", ObjAddCurve, 2},
                                           {"GetCurvePoints", ObjGetCurvePoints, 1},
                                           {nullptr, nullptr, 0}};
    PutFunctions(ctx, objFns);
    duk_put_prop_string(ctx, -3, kObjectProto);

    duk_push_object(ctx);  // property prototype
    duk_dup(ctx, -2);
    duk_set_prototype(ctx, -2);
    PutGetter(ctx, -1, "Parameters", PropParameters);
    static const FunctionEntry propFns[] = {
        {"GetValue", PropGetValue, 2}, {"SetValue", PropSetValue, 3}, {nullptr, nullptr, 0}};
    PutFunctions(ctx, propFns);
    duk_put_prop_string(ctx, -3, kPropertyProto);

    // Removes the item prototype and the stash, leaving the stack as it was on entry.
    duk_pop_2(ctx);
}

}  // namespace kvohost
