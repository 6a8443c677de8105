// Callback contexts: the source, attributes and user data a command, menu,
// page or operator callback receives.
#include "app_internal.h"

namespace KVO {
namespace scene {

CValue ContextItem::GetAttribute(const CString& name) const {
    for (const auto& a : attributes)
        if (a.first == name)
            return a.second;
    return CValue();
}

void ContextItem::PutAttribute(const CString& name, const CValue& v) {
    for (auto& a : attributes)
        if (a.first == name) {
            a.second = v;
            return;
        }
    attributes.emplace_back(name, v);
}

double ContextItem::Time() const { return CurrentFrame(); }

}  // namespace scene

namespace {
scene::ContextItem* ContextX(const CRef& r) { return scene::LiveContext(r); }
}  // namespace

CRef Context::GetSource() const {
    auto* c = ContextX(m_ref);
    return c ? c->Source() : CRef();
}

CValue Context::GetAttribute(const CString& name) const {
    auto* c = ContextX(m_ref);
    return c ? c->GetAttribute(name) : CValue();
}

CStatus Context::PutAttribute(const CString& name, const CValue& value) {
    auto* c = ContextX(m_ref);
    if (!c || name.IsEmpty())
        return CStatus::InvalidArgument;
    c->PutAttribute(name, value);
    return CStatus::OK;
}

CValue Context::GetUserData() const {
    auto* c = ContextX(m_ref);
    if (!c)
        return CValue();
    // An operator's update asks on every run: no virtual call for it.
    if (scene::OperatorContextItem* op = c->AsOperator())
        return op->GetUserData();
    return c->GetUserData();
}

CStatus Context::PutUserData(const CValue& value) {
    auto* c = ContextX(m_ref);
    if (!c)
        return CStatus::InvalidArgument;
    c->PutUserData(value);
    return CStatus::OK;
}

}  // namespace KVO
