// Adjustment presets (".adj"): the values of a model's adjustment page and
// of the rotation-offset pages of its rotation nodes in an XML file.
//
//   ROOT
//     HEADER            a comment and VERSION (the host's version); not read
//     ADJUST_PPG_DATA   one element per parameter of the adjustment page
//     ROTATION_OFFSETS  one element per rotation node carrying a page, named
//                       after the rig node, holding one element per
//                       parameter of its rotation-offset page
//
// Every parameter is saved, but a load writes only the adjustment values and
// the rotation offsets: the counts, names and operator indexes on the page
// belong to the rig the page was made for, and a preset saved on another
// rig must never point the operators at other nodes or make the counts
// disagree with the per-plane arrays of the live state.

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/xml_document.h"
#include "kvo/kvo.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_op_state.h"
#include "retarget/rotation_offset_page.h"

using namespace KVO;
using namespace adjust_names;

namespace {

const wchar_t* const kRoot = L"ROOT";
const wchar_t* const kHeader = L"HEADER";
const wchar_t* const kVersion = L"VERSION";
const wchar_t* const kAdjustSection = L"ADJUST_PPG_DATA";
const wchar_t* const kRotationSection = L"ROTATION_OFFSETS";
const wchar_t* const kHeaderComment = L"Ajustment Preset file Saved out from KVO using TAVRO";
const wchar_t* const kNoData = L"No TAVRO Data loaded onto model.";

// The rotation-offset values a preset restores ("IsCog" belongs to the rig).
const wchar_t* const kRotationValues[] = {rotation_offset_names::kX, rotation_offset_names::kY,
                                          rotation_offset_names::kZ, rotation_offset_names::kReduce};

bool findAdjustPage(const Model& model, CustomProperty& page) {
    Property found;
    if (!findPropertyByName(model, kPage, found)) {
        Application().LogMessage(kNoData, kvWarningMsg);
        return false;
    }
    page = CustomProperty(found.GetRef());
    return true;
}

bool refuse(const CString& path, const CString& reason) {
    warnUser(L"The adjustment preset " + path + L" was not loaded: " + reason);
    return false;
}

// ------------------------------------------------------------ the page's own names

// The span names of the page's planes and the names of its semi-free nodes.
struct PageShape {
    std::set<std::wstring> planes;
    std::set<std::wstring> chains;
};

bool startsWithNumber(const std::wstring& name, const std::wstring& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < L'0' || name[i] > L'9')
            return false;
    return true;
}

PageShape shapeOfPage(const CustomProperty& page) {
    PageShape shape;
    const CRefArray params = page.GetParameters();
    for (int32_t i = 0; i < params.GetCount(); ++i) {
        const Parameter p(params[i]);
        const std::wstring name = p.GetScriptName().Wide();
        const std::wstring value = CString(p.GetValue()).Wide();
        if (startsWithNumber(name, kPlaneNamePrefix) && value.size() > 0)
            shape.planes.insert(value);
        if (startsWithNumber(name, kSemiNamePrefix) && value.size() > 0)
            shape.chains.insert(value);
    }
    return shape;
}

// The names a preset may write on this page: the static adjustments and the
// per-plane and per-chain values of the page's own planes and chains.
std::set<std::wstring> adjustableNames(const PageShape& shape) {
    std::set<std::wstring> names = {kInsertionFrame, kSpeed, kScale, kStride, kOffsetFeet, kHipX, kHipY, kHipZ};
    for (const std::wstring& s : shape.planes)
        for (const wchar_t* suffix : kPlaneSuffixes)
            names.insert(s + suffix);
    for (const std::wstring& n : shape.chains)
        for (const wchar_t* suffix : kChainSuffixes)
            names.insert(n + suffix);
    return names;
}

// ------------------------------------------------------------ checked values

struct PlannedValue {
    Parameter parameter;  // on the adjustment page; invalid for a rotation value
    CString name;
    CValue value;
};

struct PlannedRotation {
    X3DObject node;
    int32_t item = 0;  // position in the "Rotations" combo
    std::vector<PlannedValue> values;
};

// The element's text as a value of the parameter's type; false when it does
// not read as one (or is not a finite number).
bool readValue(const XmlDocument& doc, const xercesc::DOMNode* element, CValue::DataType type, CValue& out) {
    CValue v(doc.getElementText(element));
    if (!v.ChangeType(type).Succeeded())
        return false;
    if (type == CValue::kvDouble && !std::isfinite(static_cast<double>(v)))
        return false;
    out = v;
    return true;
}

// The plane and chain names the preset's page was made for, read from its
// numbered name elements.
PageShape shapeOfPreset(const XmlDocument& doc, const xercesc::DOMNode* section) {
    PageShape shape;
    for (int32_t i = 0; i < doc.countChildElements(section); ++i) {
        const xercesc::DOMElement* e = doc.getChildElement(section, i);
        const std::wstring name = doc.getNodeName(e).Wide();
        const std::wstring value = doc.getElementText(e).Wide();
        if (startsWithNumber(name, kPlaneNamePrefix) && value.size() > 0)
            shape.planes.insert(value);
        if (startsWithNumber(name, kSemiNamePrefix) && value.size() > 0)
            shape.chains.insert(value);
    }
    return shape;
}

// Checks the adjustment section and lists the values to write. False, with
// reason set, for a preset made for another structure or a value of the
// wrong type.
bool planAdjustments(const XmlDocument& doc, const xercesc::DOMNode* section, const CustomProperty& page,
                     std::vector<PlannedValue>& out, CString& reason) {
    const PageShape own = shapeOfPage(page);
    const PageShape saved = shapeOfPreset(doc, section);
    // A preset that names its planes and chains must name exactly these.
    if ((!saved.planes.empty() || !saved.chains.empty()) &&
        (saved.planes != own.planes || saved.chains != own.chains)) {
        reason = L"it was saved on a rig of another structure.";
        return false;
    }
    const std::set<std::wstring> allowed = adjustableNames(own);
    for (int32_t i = 0; i < doc.countChildElements(section); ++i) {
        const xercesc::DOMElement* e = doc.getChildElement(section, i);
        const CString name = doc.getNodeName(e);
        if (allowed.count(name.Wide()) == 0)
            continue;
        const Parameter p = page.GetParameter(name);
        if (!p.IsValid())
            continue;  // "offsetChildren" only exists on some chains
        PlannedValue planned{p, name, CValue()};
        if (!readValue(doc, e, p.GetValueType(), planned.value)) {
            reason = L"the value of " + name + L" is not valid.";
            return false;
        }
        out.push_back(planned);
    }
    return true;
}

int32_t rotationItemOf(const CValueArray& items, const CString& label) {
    for (int32_t k = 0; 2 * k < items.GetCount(); ++k)
        if (CString(items[2 * k]) == label)
            return k;
    return -1;
}

// Checks the rotation section and lists the offsets to write. False, with
// reason set, when it names nodes that are no rotation node of the model, or
// holds a value of the wrong type.
bool planRotations(const XmlDocument& doc, const xercesc::DOMNode* section, const Model& model,
                   const RetargetOpState& state, std::vector<PlannedRotation>& out, CString& reason) {
    const CValueArray items = state.getRotationNodeItems();
    CString missing;
    for (int32_t i = 0; i < doc.countChildElements(section); ++i) {
        const xercesc::DOMElement* e = doc.getChildElement(section, i);
        const CString name = doc.getNodeName(e);
        PlannedRotation planned;
        planned.item = rotationItemOf(items, name);
        if (planned.item >= 0)
            planned.node = model.FindChild(name, CString(), CStringArray(), true);
        if (!planned.node.IsValid()) {
            missing += (missing.IsEmpty() ? L"" : L", ") + name;
            continue;
        }
        for (const wchar_t* param : kRotationValues) {
            const xercesc::DOMElement* v = doc.findChildElement(e, param);
            if (v == nullptr)
                continue;
            PlannedValue value{Parameter(), param, CValue()};
            if (!readValue(doc, v, CValue::kvDouble, value.value)) {
                reason = L"the value of " + name + L" " + param + L" is not valid.";
                return false;
            }
            planned.values.push_back(value);
        }
        out.push_back(planned);
    }
    if (!missing.IsEmpty()) {
        reason = L"it names rotation nodes that " + model.GetName() + L" lacks: " + missing + L".";
        return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------ save

bool saveAdjustmentPreset(const Model& model, const CString& path) {
    CustomProperty page;
    if (!findAdjustPage(model, page))
        return false;

    XmlDocument doc(path, false, true);
    xercesc::DOMElement* root = doc.root();
    if (root == nullptr) {
        warnUser(L"The adjustment preset could not be written to " + path + L".");
        return false;
    }
    xercesc::DOMElement* header = doc.addElement(root, kHeader);
    if (header != nullptr) {
        header->appendChild(doc.document()->createComment(XmlString(CString(kHeaderComment)).unicode()));
        doc.addTextElement(header, kVersion, Application().GetVersion());
    }
    doc.writeCustomProperty(root, page, kAdjustSection);

    // Rotation offsets only with a live state: it lists the rotation nodes.
    if (const RetargetOpState* state = liveStateForPage(model)) {
        xercesc::DOMElement* section = doc.addElement(root, kRotationSection);
        const CValueArray items = state->getRotationNodeItems();
        for (int32_t k = 0; 2 * k < items.GetCount(); ++k) {
            const X3DObject node = model.FindChild(CString(items[2 * k]), CString(), CStringArray(), true);
            Property rotation;
            if (node.IsValid() && findPropertyByName(node, rotation_offset_names::kPage, rotation))
                doc.writeCustomProperty(section, rotation, node.GetName());
        }
    }

    const bool complete = doc.errors().GetCount() == 0;
    if (!doc.saveNow() || !complete) {
        CString reasons;
        for (const CString& error : doc.errors())
            reasons += L"\n" + error;
        warnUser(L"The adjustment preset could not be written to " + path + L"." + reasons);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ load

bool loadAdjustmentPreset(const Model& model, const CString& path, double time) {
    CustomProperty page;
    if (!findAdjustPage(model, page))
        return false;
    if (!fileExists(path))
        return refuse(path, L"the file does not exist.");

    XmlDocument doc(path, true, false);
    const xercesc::DOMElement* root = doc.root();
    if (!doc.isOk() || root == nullptr)
        return refuse(path, L"it is not a readable XML file.");
    const xercesc::DOMElement* adjust = doc.findChildElement(root, kAdjustSection);
    const xercesc::DOMElement* rotations = doc.findChildElement(root, kRotationSection);
    if (doc.getNodeName(root) != kRoot || (adjust == nullptr && rotations == nullptr))
        return refuse(path, L"it is not an adjustment preset.");

    RetargetOpState* state = liveStateForPage(model);
    if (state == nullptr) {
        reportNoLiveRetarget(model);
        return false;
    }

    // Everything is checked before anything is written.
    std::vector<PlannedValue> values;
    std::vector<PlannedRotation> offsets;
    CString reason;
    if (adjust != nullptr && !planAdjustments(doc, adjust, page, values, reason))
        return refuse(path, reason);
    if (rotations != nullptr && !planRotations(doc, rotations, model, *state, offsets, reason))
        return refuse(path, reason);

    if (adjust != nullptr) {
        for (PlannedValue& v : values)
            v.parameter.PutValue(v.value);
        const CRefArray params = page.GetParameters();
        for (int32_t i = 0; i < params.GetCount(); ++i)
            onRetargetAdjustParamChanged(*state, Parameter(params[i]), page, time);
    }
    for (const PlannedRotation& r : offsets) {
        CustomProperty rotationPage = ensureRotationOffsetPage(r.node, r.item == 0, isPlaneSpanObject(*state, r.node));
        for (const PlannedValue& v : r.values)
            rotationPage.PutParameterValue(v.name, v.value);
        onRotationOffsetChanged(*state, rotationPage);
    }
    return true;
}
