// The base of every item the host layer hands out through a CRef: scene
// objects, properties, parameters, curves, operators, ports, contexts,
// commands, menus, layouts, views. Handles share ownership of the item; a
// deleted item stays in memory while handles exist but reports !alive, so
// every call through an old handle sees an invalid reference.
#pragma once

#include <memory>

#include "kvo/value.h"

namespace KVO {
namespace scene {
struct PortItem;
namespace engine {
// An item with operator ports on it died: those operators are noted for
// TerminateOrphans.
void PortTargetDied(detail::Item& target);
}  // namespace engine
}  // namespace scene

namespace detail {

struct Item : ItemHead, std::enable_shared_from_this<Item> {
    explicit Item(int32_t classId) : ItemHead(classId) {}
    virtual ~Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // classId (the most specific class number) and alive: ItemHead.
    CString name;
    // The operator ports with this item as their target, most recent first
    // (a list through the ports themselves; scene::PortItem keeps it).
    scene::PortItem* portsOn = nullptr;

    // True when this item is of class cls or of a class derived from it
    // (a model is a 3D object; a custom operator is an operator; a kinematic
    // state is a parameter; a custom property or blob is a property).
    virtual bool IsA(int32_t cls) const { return cls == classId; }
    // "Model.Object", "Model.Object.kine.local", "Model.Object.Prop.Param".
    virtual CString FullName() const { return name; }
    // The owner: an object's parent, a property's object, a parameter's
    // property; null for roots and free items.
    virtual std::shared_ptr<Item> Owner() const { return nullptr; }
    // Marks the item and everything it owns as deleted.
    virtual void Kill() { MarkDead(); }
    // Marks this item alone as deleted; what has a port on it is then an
    // orphan. Every deletion goes through here.
    void MarkDead() {
        alive = false;
        if (portsOn)
            scene::engine::PortTargetDied(*this);
    }

    CRef Ref() { return CRef(shared_from_this()); }
};

// The item of a reference when it is alive, else null.
inline Item* Live(const CRef& r) {
    Item* it = r.Item().get();
    return (it && it->alive) ? it : nullptr;
}
template <class T>
T* LiveAs(const CRef& r) {
    return dynamic_cast<T*>(Live(r));
}

}  // namespace detail
}  // namespace KVO
