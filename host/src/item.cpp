// References and the handle base: validity, classes, names.
#include "scene_internal.h"

namespace KVO {

const wchar_t* const kv3DObjectFamily = L"3D_Objects";
const wchar_t* const kvNullPrimitiveFamily = L"Nulls";
const wchar_t* const kvMeshFamily = L"Mesh_Geometries";
const wchar_t* const kvCurveFamily = L"Curve_Geometries";
const wchar_t* const kvChainElementFamily = L"Chain_Elements";

bool CRef::IsValid() const { return detail::Live(*this) != nullptr; }

bool CRef::IsA(int32_t classId) const {
    const detail::Item* it = detail::Live(*this);
    // The exact class, the common case of every handle made, needs no
    // virtual call.
    return it && (it->classId == classId || it->IsA(classId));
}

int32_t CRef::GetClassID() const {
    const detail::Item* it = detail::Live(*this);
    return it ? it->classId : kvUnknownClassID;
}

CString CRef::GetAsText() const {
    const detail::Item* it = detail::Live(*this);
    return it ? it->FullName() : CString();
}

CStatus CRef::Set(const CString& path) {
    *this = scene::Resolve(path);
    return IsValid() ? CStatus::OK : CStatus::InvalidArgument;
}

CRef CRefArray::GetItem(const CString& name) const {
    for (const CRef& r : m_v) {
        const detail::Item* it = detail::Live(r);
        if (!it)
            continue;
        if (it->name == name)
            return r;
        if (auto* p = dynamic_cast<const scene::ParameterItem*>(it))
            if (p->scriptName == name)
                return r;
    }
    return CRef();
}

CBase::CBase(const CRef& ref, int32_t classId) : m_ref(ref) {
    if (classId != kvUnknownClassID && !ref.IsA(classId))
        m_ref = CRef();
}

bool CBase::IsValid() const { return m_ref.IsValid(); }

}  // namespace KVO
