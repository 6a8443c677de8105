// The object model of the host SDK stand-in: every scene item is reached
// through a handle class built from a CRef. A handle built from a reference
// of an incompatible class is invalid (a Model built from a null's reference
// is not a valid model). A handle to a deleted item becomes invalid, and every
// call on an invalid handle returns an empty or identity value.
#pragma once

#include "kvo/value.h"

namespace KVO {

class Model;
class Parameter;
class Property;
class CustomProperty;
class PPGLayout;

// Family names for FindChildren / FindChild.
extern const wchar_t* const kv3DObjectFamily;
extern const wchar_t* const kvNullPrimitiveFamily;
extern const wchar_t* const kvMeshFamily;
extern const wchar_t* const kvCurveFamily;
extern const wchar_t* const kvChainElementFamily;

// Animation source kinds for GetAnimatedParameters / IsAnimated.
enum kvSourceType : int32_t {
    kvAnySource = 0,
    kvFCurveSource = 1,
    kvExpressionSource = 2,
};

class CBase {
public:
    CBase() = default;
    // A reference of an incompatible class gives an invalid handle.
    explicit CBase(const CRef& ref, int32_t classId)
        : m_ref(classId == kvUnknownClassID || ref.IsA(classId) ? ref : CRef()) {}
    explicit CBase(CRef&& ref, int32_t classId) : m_ref(std::move(ref)) {
        if (classId != kvUnknownClassID && !m_ref.IsA(classId))
            m_ref = CRef();
    }
    virtual ~CBase() = default;

    bool IsValid() const { return m_ref.IsValid(); }
    bool IsA(int32_t classId) const { return m_ref.IsA(classId); }
    int32_t GetClassID() const { return m_ref.GetClassID(); }
    const CRef& GetRef() const { return m_ref; }
    operator CRef() const { return m_ref; }
    bool operator==(const CBase& o) const { return m_ref == o.m_ref; }
    bool operator!=(const CBase& o) const { return m_ref != o.m_ref; }

protected:
    CRef m_ref;
};

class KVObject : public CBase {
public:
    KVObject() = default;
    explicit KVObject(const CRef& ref) : CBase(ref, kvUnknownClassID) {}

    CString GetName() const;
    CStatus PutName(const CString& name);
    CString GetFullName() const;
    // Type text: "#model" for a model, "null", "cube", "sphere", "crvlist",
    // "bone", "root", "eff", "customparamset", "UserDataBlob", the operator's
    // type name, ...
    CString GetType() const;
    CString GetClassIDName() const;
    CRef GetParent() const;

protected:
    KVObject(const CRef& ref, int32_t classId) : CBase(ref, classId) {}
    KVObject(CRef&& ref, int32_t classId) : CBase(std::move(ref), classId) {}
};

class ProjectItem : public KVObject {
public:
    ProjectItem() = default;
    explicit ProjectItem(const CRef& ref) : KVObject(ref, kvUnknownClassID) {}

    CRefArray GetParameters() const;
    Parameter GetParameter(const CString& scriptName) const;
    CValue GetParameterValue(const CString& scriptName, double time = CTime::Now) const;
    CStatus PutParameterValue(const CString& scriptName, const CValue& value, double time = CTime::Now);
    // The parameters under this item driven by a source of the given kind.
    CRefArray GetAnimatedParameters(kvSourceType source = kvAnySource, bool local = true) const;
    Model GetModel() const;
    bool IsSelected() const;
    PPGLayout GetPPGLayout() const;
    CRefArray GetOwners() const;

protected:
    ProjectItem(const CRef& ref, int32_t classId) : KVObject(ref, classId) {}
    ProjectItem(CRef&& ref, int32_t classId) : KVObject(std::move(ref), classId) {}
};

class SceneItem : public ProjectItem {
public:
    SceneItem() = default;
    explicit SceneItem(const CRef& ref) : ProjectItem(ref, kvUnknownClassID) {}

    CRefArray GetProperties() const;
    CRefArray GetLocalProperties() const { return GetProperties(); }
    // preset: "CustomProperty", "UserDataBlob", "Display Property", or the
    // name of a property registered by a plug-in (its _Define runs). An empty
    // name gives the preset's default name; a taken name gets a suffix.
    Property AddProperty(const CString& preset, bool branch = false, const CString& name = CString());
    CustomProperty AddCustomProperty(const CString& name, bool branch = false);

protected:
    SceneItem(const CRef& ref, int32_t classId) : ProjectItem(ref, classId) {}
};

class Property : public SceneItem {
public:
    Property() = default;
    explicit Property(const CRef& ref) : SceneItem(ref, kvPropertyID) {}

protected:
    Property(const CRef& ref, int32_t classId) : SceneItem(ref, classId) {}
};

}  // namespace KVO
