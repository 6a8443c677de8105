// The tag properties "NVTTag" and "NVTExtractionTag": writing them from the
// tagging tool page, the align and roll vectors stored on each, and their
// removal.
//
// The six vector components are stored as doubles holding the
// single-precision value of each component: the host's parameter type 4 is
// an unsigned integer, which cannot hold an axis component.
#include "tagging/tag_properties.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "core/scene_utilities.h"
#include "model/model_structure.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

const wchar_t* const kTagProperty = L"NVTTag";
const wchar_t* const kExtractionTagProperty = L"NVTExtractionTag";
// Read-only for the user (2) and persistable (4).
constexpr int32_t kTagCapabilities = KVO::kvReadOnly | KVO::kvPersistable;
constexpr double kFloatLimit = std::numeric_limits<float>::max();
// Parameters 0 to 3 of "TagPPG" are the page's own.
constexpr int32_t kFirstTagParameter = 4;

void addString(KVO::CustomProperty& cp, const wchar_t* name, const CString& value) {
    KVO::Parameter p;
    cp.AddParameter(name, CValue::kvString, kTagCapabilities, L"", L"", CValue(value), p);
}

void addComponent(KVO::CustomProperty& cp, const wchar_t* name, double value) {
    KVO::Parameter p;
    cp.AddParameter(name, CValue::kvDouble, kTagCapabilities, L"", L"",
                    CValue(static_cast<double>(static_cast<float>(value))), CValue(-kFloatLimit), CValue(kFloatLimit),
                    CValue(-kFloatLimit), CValue(kFloatLimit), p);
}

void addVectors(KVO::CustomProperty& cp, const CVector3& align, const CVector3& roll) {
    addComponent(cp, L"alignx", align.GetX());
    addComponent(cp, L"aligny", align.GetY());
    addComponent(cp, L"alignz", align.GetZ());
    addComponent(cp, L"rollx", roll.GetX());
    addComponent(cp, L"rolly", roll.GetY());
    addComponent(cp, L"rollz", roll.GetZ());
}

KVO::CustomProperty addCustomProperty(const KVO::X3DObject& object, const wchar_t* name) {
    if (!object.IsValid())
        return KVO::CustomProperty();
    KVO::X3DObject owner(object);
    return KVO::CustomProperty(owner.AddProperty(L"CustomProperty", false, name).GetRef());
}

// "NVTTag" with every parameter up to "tpose_transform", in order.
KVO::CustomProperty addTagHead(const KVO::X3DObject& object, const CString& tag, const CString& override,
                               const CVector3& align, const CVector3& roll, const CString& poseText) {
    KVO::CustomProperty cp = addCustomProperty(object, kTagProperty);
    if (!cp.IsValid())
        return cp;
    addString(cp, L"tagname", tag);
    addString(cp, L"override", override);
    addVectors(cp, align, roll);
    addString(cp, L"tpose_transform", poseText);
    return cp;
}

}  // namespace

CString tagValueField(const CString& value, int32_t field) {
    const KVO::CStringArray parts = value.Split(L"|");
    if (field == 1)
        return parts.GetCount() > 0 ? parts[0] : CString();
    if (field == 2)
        return parts.GetCount() == 2 ? parts[1] : CString();
    return CString();
}

CString tagPoseText(const CTransformation& global) {
    double angle = 0.0;
    const CVector3 axis = global.GetRotation().GetAxisAngle(angle);
    return CValue(axis).GetAsText() + L"," + CValue(angle).GetAsText() + L"," +
           CValue(global.GetTranslation()).GetAsText();
}

KVO::CustomProperty addTagProperty(const KVO::X3DObject& object, const CString& tag, const CVector3& align,
                                   const CVector3& roll, const CString& extractNode) {
    if (!object.IsValid())
        return KVO::CustomProperty();
    KVO::CustomProperty cp = addTagHead(object, tag, CString(), align, roll, tagPoseText(globalNow(object)));
    if (cp.IsValid())
        addString(cp, L"extractNode", extractNode);
    return cp;
}

KVO::CustomProperty addMapTagProperty(const KVO::X3DObject& object, const CString& tag, const CString& override,
                                      const CVector3& align, const CVector3& roll) {
    return addTagHead(object, tag, override, align, roll, tag);
}

KVO::CustomProperty addBareTagProperty(const KVO::X3DObject& object, const CString& tag) {
    KVO::CustomProperty cp = addCustomProperty(object, kTagProperty);
    if (cp.IsValid())
        addString(cp, L"tagname", tag);
    return cp;
}

KVO::CustomProperty addExtractionTagProperty(const KVO::X3DObject& object, const CVector3& align,
                                             const CVector3& roll) {
    KVO::CustomProperty cp = addCustomProperty(object, kExtractionTagProperty);
    if (cp.IsValid())
        addVectors(cp, align, roll);
    return cp;
}

void computeTagAlignment(const CString& tag, const ModelStructure& structure, const KVO::X3DObject& node,
                         CVector3& align, CVector3& roll) {
    const GroupNode* groupNode = structure.findGroupNode(tag);
    if (!groupNode)
        return;
    const CTransformation global = globalNow(node);
    const KVO::MATH::CMatrix3 m = invertRigidTransform(global).GetRotationMatrix3();
    align.MulByMatrix3(groupNode->align, m);
    roll.MulByMatrix3(groupNode->roll, m);
    // A mirrored node gets mirrored axes: the vectors are expressed in the
    // node's own axes, and only the axes whose scaling is negative point
    // the other way.
    const CVector3 scaling = global.GetScaling();
    for (int k = 0; k < 3; ++k) {
        if (!(scaling[k] >= 0)) {
            align[k] = -align[k];
            roll[k] = -roll[k];
        }
    }
}

namespace {

// A tag property's name: the name itself, or the name with the number the
// host appends when the object already carries a property of that name
// (earlier passes that added a second "NVTExtractionTag" left "...1").
bool isTagPropertyName(const CString& name, const wchar_t* base) {
    const std::wstring& n = name.Wide();
    const size_t length = std::wcslen(base);
    if (n.compare(0, length, base) != 0 || n.size() < length)
        return false;
    return std::all_of(n.begin() + static_cast<std::ptrdiff_t>(length), n.end(),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

void removeOwnTagProperties(const KVO::X3DObject& object) {
    std::vector<CString> doomed;
    for (const KVO::CRef& ref : object.GetProperties()) {
        const KVO::Property property(ref);
        const CString name = property.GetName();
        if (isTagPropertyName(name, kTagProperty) || isTagPropertyName(name, kExtractionTagProperty))
            doomed.push_back(property.GetFullName());
    }
    for (const CString& fullName : doomed)
        deleteObject(fullName);
}

}  // namespace

void removeTagPropertiesRecursive(const KVO::X3DObject& object) {
    // The object the walk starts from counts too: a tag can name the model
    // itself.
    if (object.IsA(KVO::kvX3DObjectID))
        removeOwnTagProperties(object);
    for (const KVO::CRef& ref : object.GetChildren())
        removeTagPropertiesRecursive(KVO::X3DObject(ref));
}

void removeAllTagProperties(const KVO::Model& model) { removeTagPropertiesRecursive(model); }

bool writeTagProperties(KVO::Model model, const ModelStructure& structure, const KVO::CustomProperty& tagPage,
                        bool namesAreNodes) {
    const KVO::CRefArray params = tagPage.GetParameters();
    const int32_t count = params.GetCount();
    removeTagPropertiesRecursive(model);

    for (int32_t k = kFirstTagParameter; k < count; ++k) {
        const KVO::Parameter param(params[k]);
        const CString tag = param.GetScriptName();
        CString nodeName, extractName;
        if (namesAreNodes) {
            nodeName = tag;
        } else {
            const CString value(param.GetValue());
            nodeName = tagValueField(value, 1);
            extractName = tagValueField(value, 2);
        }
        const KVO::X3DObject node = findObjectNamed(model, nodeName);
        if (!node.IsValid())
            continue;

        KVO::Property earlier;
        if (findPropertyByName(node, kTagProperty, earlier)) {
            // A second tag of the same node becomes its override; "cog"
            // never does.
            if (tag != L"cog")
                earlier.PutParameterValue(L"override", CValue(tag));
            continue;
        }

        CVector3 align, roll;
        computeTagAlignment(tag, structure, node, align, roll);
        const KVO::X3DObject extraction =
            extractName.IsEmpty() || extractName == nodeName ? KVO::X3DObject() : findObjectNamed(model, extractName);
        addTagProperty(node, tag, align, roll, extraction.IsValid() ? extractName : CString());
        // An extraction node named by two tags keeps the first tag's
        // vectors: the tags are read back from the one "NVTExtractionTag".
        KVO::Property earlierExtraction;
        if (extraction.IsValid() && !findPropertyByName(extraction, kExtractionTagProperty, earlierExtraction)) {
            computeTagAlignment(tag, structure, extraction, align, roll);
            addExtractionTagProperty(extraction, align, roll);
        }
    }
    return true;
}
