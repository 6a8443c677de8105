// References and the handle base: validity, classes, names.
#include "scene_internal.h"

namespace KVO {

// Defines the family names and the parts of the reference classes that need the full item type:
// class tests, full names, path resolution and lookup by name.
const wchar_t* const kv3DObjectFamily = L"3D_Objects";
const wchar_t* const kvNullPrimitiveFamily = L"Nulls";
const wchar_t* const kvMeshFamily = L"Mesh_Geometries";
const wchar_t* const kvCurveFamily = L"Curve_Geometries";
const wchar_t* const kvChainElementFamily = L"Chain_Elements";

// m_head is read from m_item because the parameter is empty after the move; this relies on m_item
// being initialised first.
CRef::CRef(std::shared_ptr<detail::Item> item) : m_item(std::move(item)), m_head(m_item.get()) {}

bool CRef::IsADerived(int32_t classId) const { return m_item->IsA(classId); }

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
        // Both names are tried on one element before the next, so the earliest match in the array
        // wins.
        if (it->name == name)
            return r;
        if (auto* p = dynamic_cast<const scene::ParameterItem*>(it))
            if (p->scriptName == name)
                return r;
    }
    return CRef();
}

}  // namespace KVO
