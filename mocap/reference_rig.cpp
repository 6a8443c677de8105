/*
 * Turns a body structure into a sphere rig sized and placed to match a given box, position and
 * facing. Loading comes first, then a build at the origin, then naming, turning and lifting, and
 * the tagging parameters last. The build works in passes over one array of spheres indexed like
 * the structure's nodes: create and position, parent and connect, add leaf tips, tie mirror pairs.
 * Later passes rely on the earlier ones, since bone lengths need placed spheres and the mirror
 * search climbs finished parent chains.
 */
#include "mocap/reference_rig.h"

#include <memory>
#include <vector>

#include "core/connection_line.h"
#include "core/scene_utilities.h"
#include "mocap/symmetry_operators.h"
#include "model/model_structure.h"
#include "tagging/tag_commands.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

constexpr int32_t kLineColour = 896;
constexpr double kRadiusShareOfSize = 0.01;
constexpr double kRigShareOfSize = 0.9;
constexpr double kShortBoneRadiusFactor = 0.25;

void runCommand(const wchar_t* name, const CValueArray& args) {
    CValue unused;
    Application().ExecuteCommand(name, args, unused);
}

// The largest component: x when it is at least y and z, else y when it is
// at least x and z, else z.
double largestComponent(const CVector3& v) {
    if (v.GetX() >= v.GetY() && v.GetX() >= v.GetZ())
        return v.GetX();
    if (v.GetY() >= v.GetX() && v.GetY() >= v.GetZ())
        return v.GetY();
    return v.GetZ();
}

CVector3 scaled(const CVector3& v, double s) {
    CVector3 out;
    out.Scale(s, v);
    return out;
}

void putTranslation(const X3DObject& object, const CVector3& position) {
    CTransformation xf;
    xf.SetTranslation(position);
    putGlobalNow(object, xf);
}

double distanceBetween(const X3DObject& a, const X3DObject& b) {
    CVector3 d;
    d.Sub(globalNow(a).GetTranslation(), globalNow(b).GetTranslation());
    return d.GetLength();
}

void addStructTag(X3DObject sphere, const CVector3& offset) {
    CustomProperty tag = sphere.AddCustomProperty(kStructTagName);
    Parameter p;
    tag.AddParameter(L"childx", CValue::kvDouble, 4, CString(), CString(), CValue(offset.GetX()), p);
    tag.AddParameter(L"childy", CValue::kvDouble, 4, CString(), CString(), CValue(offset.GetY()), p);
    tag.AddParameter(L"childz", CValue::kvDouble, 4, CString(), CString(), CValue(offset.GetZ()), p);
}

// Visits both orders of a pair, so each side is passed once as the first argument. Parenting must
// be finished, because findCommonAncestor climbs it.
void tieMirrorPairs(const std::vector<X3DObject>& spheres) {
    for (const X3DObject& a : spheres)
        for (const X3DObject& b : spheres)
            if (isMirrorPairByName(a, b))
                createSymmetryOperator(a, b, findCommonAncestor(a, b));
}

}  // namespace

// Equal lengths are required before the tails are compared, and the empty check keeps index 0 and
// start position 1 valid. Bare "l" and "r" also match, since their tails are both empty.
bool isMirrorPairByName(const X3DObject& a, const X3DObject& b) {
    const std::wstring x = a.GetName().Wide();
    const std::wstring y = b.GetName().Wide();
    if (x.empty() || y.empty() || x.size() != y.size())
        return false;
    const bool sides = (x[0] == L'l' && y[0] == L'r') || (x[0] == L'r' && y[0] == L'l');
    return sides && x.compare(1, std::wstring::npos, y, 1, std::wstring::npos) == 0;
}

// Only objects at equal depth can meet below the model. If a is two levels under P and b is one, b
// has already left P when a reaches it, and the result is the model.
X3DObject findCommonAncestor(const X3DObject& a, const X3DObject& b) {
    const X3DObject model(a.GetModel().GetRef());
    X3DObject x = a, y = b;
    // Tested before the loop, which would otherwise climb from the model to its own parent.
    if (x == model)
        return model;
    while (x.IsValid() && y.IsValid()) {
        if (x == y)
            return x;
        x = x.GetParent3DObject();
        y = y.GetParent3DObject();
        if (!x.IsValid() || x == model)
            return model;
    }
    return model;
}

// Node 0 is treated as the root whatever its offsetParent says. All spheres exist before any is
// parented, so an offsetParent may be a higher index than its child's.
void ModelStructure::buildESRModel(Model& model, double size) const {
    Application app;
    Model root = app.GetActiveSceneRoot();
    root.AddModel(CRefArray(), L"ESR", model);
    X3DObject globalSRT = model.AddNull(L"GlobalSRT");
    const double radius = size * kRadiusShareOfSize;

    CVector3 lo, hi;  // the box always holds the origin
    for (const StructureNode& node : nodes) {
        const CVector3& p = node.restPosition;
        lo.Set(std::min(lo.GetX(), p.GetX()), std::min(lo.GetY(), p.GetY()), std::min(lo.GetZ(), p.GetZ()));
        hi.Set(std::max(hi.GetX(), p.GetX()), std::max(hi.GetY(), p.GetY()), std::max(hi.GetZ(), p.GetZ()));
    }
    CVector3 extent;
    extent.Sub(hi, lo);
    const double e = largestComponent(extent);
    // With size 20 and a largest extent of 180, the scale is 20 / 180 * 0.9 = 0.1, so the rig
    // spans 18 and leaves a tenth spare. When every node sits at the origin the extent is 0, and
    // 1.0 avoids the division.
    const double scale = e > 0 ? size / e * kRigShareOfSize : 1.0;

    const int32_t count = static_cast<int32_t>(nodes.size());
    std::vector<X3DObject> spheres(nodes.size());
    for (int32_t i = 0; i < count; ++i) {
        const StructureNode& node = nodes[static_cast<size_t>(i)];
        X3DObject sphere;
        root.AddGeometry(L"Sphere", L"MeshSurface", node.name, sphere);
        sphere.PutParameterValue(L"radius", CValue(radius));
        putTranslation(sphere, scaled(node.restPosition, scale));
        spheres[static_cast<size_t>(i)] = sphere;
        if (i > 0) {
            const CString own = sphere.GetFullName(), first = spheres[0].GetFullName();
            for (const wchar_t* channel : {L".kine.global.rotx", L".kine.global.roty", L".kine.global.rotz"})
                runCommand(L"AddExpr", CValueArray{CValue(own + channel), CValue(first + channel), CValue(true)});
        }
        // A node resting exactly on its offset parent is made unselectable, so picking there does
        // not land on the overlapping child. The test uses unscaled rest positions.
        const int32_t op = node.offsetParent;
        if (op >= 0 && op < count) {
            const CVector3& q = nodes[static_cast<size_t>(op)].restPosition;
            if (q.GetX() == node.restPosition.GetX() && q.GetY() == node.restPosition.GetY() &&
                q.GetZ() == node.restPosition.GetZ())
                runCommand(L"SetValue",
                           CValueArray{CValue(sphere.GetFullName() + L".visibility.selectability"), CValue(false)});
        }
    }
    if (count == 0)
        return;
    globalSRT.AddChild(spheres[0]);

    std::vector<bool> startsBone(nodes.size(), false);
    for (int32_t i = 1; i < count; ++i) {
        const StructureNode& node = nodes[static_cast<size_t>(i)];
        if (node.offsetParent < 0 || node.offsetParent >= count)
            continue;
        // Marks the parent as having a child; whatever stays unmarked after this loop is a leaf
        // and receives a tip.
        startsBone[static_cast<size_t>(node.offsetParent)] = true;
        X3DObject sphere = spheres[static_cast<size_t>(i)];
        X3DObject parent = spheres[static_cast<size_t>(node.offsetParent)];
        parent.AddChild(sphere);
        const double d = distanceBetween(parent, sphere);
        // With radius 0.2, a bone 0.1 long shrinks both its spheres to 0.05 so they do not swallow
        // it. Coincident spheres, within 1e-5, keep their size.
        if (d < radius && d > 1e-5) {
            app.LogMessage(sphere.GetName(), kvInfoMsg);
            sphere.PutParameterValue(L"radius", CValue(radius * kShortBoneRadiusFactor));
            parent.PutParameterValue(L"radius", CValue(radius * kShortBoneRadiusFactor));
        }
        X3DObject line;
        createConnectionLine(line, parent, sphere, parent, kLineColour);
        // The bone starts at the parent, so the child's offset is stored there, unscaled.
        addStructTag(parent, node.offset);
    }

    std::vector<X3DObject> ends;
    for (int32_t j = 1; j < count; ++j) {
        if (startsBone[static_cast<size_t>(j)])
            continue;
        const StructureNode& node = nodes[static_cast<size_t>(j)];
        CVector3 o;
        // A leaf without an offset of its own borrows its parent's, so the tip still has a
        // direction to go.
        if (node.offset.GetLength() != 0)
            o = node.offset;
        else if (node.offsetParent >= 0 && node.offsetParent < count)
            o = nodes[static_cast<size_t>(node.offsetParent)].offset;
        // Flattens a tip that has any horizontal part: (1, -2, 3) becomes (1, 0, 3), while a
        // purely vertical (0, -2, 0) is kept.
        if (o.GetX() != 0 || o.GetZ() != 0)
            o.PutY(0);
        X3DObject sphere = spheres[static_cast<size_t>(j)];
        X3DObject end;
        sphere.AddGeometry(L"Sphere", L"MeshSurface", node.name + L"_end", end);
        CVector3 tip;
        tip.Add(node.restPosition, o);
        // Rest position and offset are summed in structure units and scaled together, which keeps
        // the tip in proportion. The placement is global because the tip is already a child of its
        // leaf.
        putTranslation(end, scaled(tip, scale));
        end.PutParameterValue(
            L"radius", CValue(distanceBetween(sphere, end) >= radius ? radius : radius * kShortBoneRadiusFactor));
        X3DObject line;
        createConnectionLine(line, sphere, end, sphere, kLineColour);
        addStructTag(sphere, o);
        ends.push_back(end);
    }

    tieMirrorPairs(spheres);
    tieMirrorPairs(ends);
}

void buildESRModelFromStructure(Model& model, const ModelStructure& structure, const CVector3& size,
                                const CVector3& position, const CVector3& direction, const CString& name) {
    structure.buildESRModel(model, largestComponent(size));
    model.PutName(name);

    const CVector3 forward(0, 0, 1);
    // GetAngle gives no sign, so the Y of the cross product supplies it: direction (1, 0, 0) gives
    // +90 degrees and (-1, 0, 0) gives -90. The result is a pure heading only when direction lies
    // in the XZ plane.
    double angle = forward.GetAngle(direction);
    CVector3 turn;
    turn.Cross(forward, direction);
    if (turn.GetY() < 0)
        angle = -angle;

    X3DObject globalSRT = model.FindChild(L"GlobalSRT", CString(), CStringArray(), false);
    CRefArray top = globalSRT.GetChildren();
    // The lift is measured from the root sphere, not the model's origin. A root at height 9 with
    // position Y 10 gives dy 1; a root at 12 gives 0, so the rig is never lowered.
    double dy = 0;
    if (top.GetCount() > 0) {
        const double h = globalNow(X3DObject(top[0])).GetTranslation().GetY();
        if (h < position.GetY())
            dy = position.GetY() - h;
    }
    CTransformation xf;
    xf.SetTranslationFromValues(position.GetX(), dy, position.GetZ());
    xf.SetRotationFromXYZAnglesValues(0, angle, 0);
    putGlobalNow(model, xf);
    rebuildTagParameters(model, structure);
}

void buildESRModelFromFile(Model& model, const CString& structureName, const CVector3& size, const CVector3& position,
                           const CVector3& direction, const CString& name) {
    // Cleared first so that a failed load leaves the caller an invalid model even if a valid one
    // was passed in.
    model = Model();
    std::unique_ptr<ModelStructure> structure(ModelStructure::loadFromFile(structureName));
    if (!structure)
        return;
    buildESRModelFromStructure(model, *structure, size, position, direction, name);
}
