// 3D objects, models, kinematics, constraints and chain elements.
//
// Scene conventions:
// - One scene root, a model named "Scene_Root" whose parent is invalid.
// - Names: characters other than letters, digits and "_" become "_"; an
//   empty name becomes the type's default; a name already used inside the
//   same model gets a numeric suffix. Read the final name back.
// - Full names are "Model.Object" (nested models chain, the scene root is
//   left out); kinematic states are "<object>.kine.local" / ".kine.global".
// - FindChildren lists the object itself first, then every descendant
//   depth-first in creation order; FindChild returns the first match in that
//   order.
// - An object's local transform comes from its parameters posx..posz,
//   rotx..rotz (degrees), sclx..sclz and rotorder; its neutral pose
//   (nposx..nsclz) sits between: global = local x neutral x parent global.
//   Putting a global sets the local so that the global results; children
//   keep their locals and move along. Re-parenting keeps the global.
#pragma once

#include "kvo/math.h"
#include "kvo/parameter.h"

namespace KVO {

class Kinematics;
class KinematicState;
class Model;
class X3DObject;
class Mixer;

class KinematicState : public Parameter {
public:
    KinematicState() = default;
    explicit KinematicState(const CRef& ref) : Parameter(ref, kvKinematicStateID) {}
    // Taking over a temporary reference (GetOutputTarget's, say) costs no
    // reference count.
    explicit KinematicState(CRef&& ref) : Parameter(std::move(ref), kvKinematicStateID) {}

    MATH::CTransformation GetTransform(double time = CTime::Now) const;
    CStatus PutTransform(const MATH::CTransformation& t, double time = CTime::Now);
};

class Constraint : public SceneItem {
public:
    Constraint() = default;
    explicit Constraint(const CRef& ref) : SceneItem(ref, kvConstraintID) {}
    // The objects that drive the constrained object.
    CRefArray GetConstraining() const;
    CRefArray GetConstrained() const;
};

class Kinematics : public Property {
public:
    Kinematics() = default;
    explicit Kinematics(const CRef& ref) : Property(ref, kvKinematicsID) {}

    KinematicState GetLocal() const;
    KinematicState GetGlobal() const;
    CRefArray GetConstraints() const;
    // Records a constraint ("Position Cns", "Orientation Cns", ...). The host
    // layer keeps constraints as records; it does not solve them.
    Constraint AddConstraint(const CString& preset, const CRefArray& constraining, bool compensate = false);
};

class X3DObject : public SceneItem {
public:
    X3DObject() = default;
    explicit X3DObject(const CRef& ref) : SceneItem(ref, kvX3DObjectID) {}

    Kinematics GetKinematics() const;
    CRefArray GetChildren() const;
    X3DObject GetParent3DObject() const;
    // name and type empty match anything; families empty matches any family.
    X3DObject FindChild(const CString& name = CString(), const CString& type = CString(),
                        const CStringArray& families = CStringArray(), bool recursive = true) const;
    CRefArray FindChildren(const CString& name = CString(), const CString& type = CString(),
                           const CStringArray& families = CStringArray(), bool recursive = true) const;
    CRefArray GetModels(bool recursive = true) const;

    CStatus AddModel(const CRefArray& objects, const CString& name, Model& out);
    Model AddModel(const CString& name = CString());
    CStatus AddNull(const CString& name, X3DObject& out);
    X3DObject AddNull(const CString& name = CString());
    // preset "Cube" (parameter "length") or "Sphere" ("radius"); no meshes.
    CStatus AddPrimitive(const CString& preset, const CString& name, X3DObject& out);
    X3DObject AddPrimitive(const CString& preset, const CString& name = CString());
    // preset "Cube" or "Sphere", geometry type ("MeshSurface") ignored.
    CStatus AddGeometry(const CString& preset, const CString& geometryType, const CString& name, X3DObject& out);
    // A NURBS curve list (type "crvlist") holding its control points only.
    CStatus AddNurbsCurve(const MATH::CVector4Array& points, const CDoubleArray& knots, bool closed, int32_t degree,
                          int32_t parameterization, int32_t nurbsFormat, const CString& name, X3DObject& out);
    // Chain elements (names, classes and joint parameters only; no IK).
    X3DObject AddChainRoot(const CString& name = CString());
    X3DObject AddChainBone(const CString& name = CString());
    X3DObject AddChainEffector(const CString& name = CString());
    // Re-parents child under this object, keeping its global transform.
    CStatus AddChild(const X3DObject& child);

    // The geometry of a curve or primitive (an operator port target).
    CRef GetActivePrimitive() const;
    // Control points of a curve list (x, y, z per point).
    MATH::CVector3Array GetCurvePoints(double time = CTime::Now) const;
    CStatus PutCurvePoints(const MATH::CVector3Array& points);

protected:
    X3DObject(const CRef& ref, int32_t classId) : SceneItem(ref, classId) {}
};

class Mixer : public CBase {
public:
    Mixer() = default;
    explicit Mixer(const CRef& ref) : CBase(ref, kvMixerID) {}
};

class Model : public X3DObject {
public:
    Model() = default;
    explicit Model(const CRef& ref) : X3DObject(ref, kvModelID) {}
    // A model has no mixer until animation is put on its tracks; the host
    // layer has none, so the mixer is always invalid.
    Mixer GetMixer() const;
};

class Joint : public ProjectItem {
public:
    Joint() = default;
    explicit Joint(const CRef& ref) : ProjectItem(ref, kvUnknownClassID) {}
    X3DObject GetUpVectorReference() const;
    CStatus PutUpVectorReference(const X3DObject& object);
};

class ChainEffector : public X3DObject {
public:
    ChainEffector() = default;
    explicit ChainEffector(const CRef& ref) : X3DObject(ref, kvChainEffectorID) {}
};

class ChainElement : public X3DObject {
public:
    ChainElement() = default;
    explicit ChainElement(const CRef& ref) : X3DObject(ref, kvChainBoneID) {}
    // The effector of the chain this element belongs to.
    ChainEffector GetEffector() const;
    Joint GetJoint() const;

protected:
    ChainElement(const CRef& ref, int32_t classId) : X3DObject(ref, classId) {}
};

class ChainBone : public ChainElement {
public:
    ChainBone() = default;
    explicit ChainBone(const CRef& ref) : ChainElement(ref, kvChainBoneID) {}
};

class Expression : public ProjectItem {
public:
    Expression() = default;
    explicit Expression(const CRef& ref) : ProjectItem(ref, kvExpressionID) {}
    // The definition; for a link (a definition naming another parameter) the
    // source parameter's full name as it is now.
    CString GetDefinition() const;
};

}  // namespace KVO
