// The normalized-motion file in its XML form: the writer, run on a rig map,
// and the reader that fills an empty map into a file map.
//
// The reader walks the document through the library's element interface
// (first element child, next element sibling) so that every element is met
// once whatever the file's length; it counts the elements of every section
// before trusting a count the file announces.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/scene_utilities.h"
#include "core/xml_document.h"
#include "model/model_map.h"
#include "model/norm_motion_content.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;
using xercesc::DOMElement;

namespace {

constexpr double kNow = KVO::CTime::Now;
// Joined to a plane's name when the key record of its anchor's up-vector object is written, so
// that record can't share the plain name of a mapped node.
const wchar_t* const kUpVectorSuffix = L"_Up_Vector_Node_Tag_VRTS";
// A chain shorter than this (scene units) is not divided by.
constexpr double kMinChain = 1e-9;

// With the two overloads taking int64_t and double, a bare int32_t argument would be ambiguous,
// which is why callers write text(int64_t(x)).
CString text(int64_t n) { return CValue(n).GetAsText(); }
CString text(double d) { return CValue(d).GetAsText(); }

// ------------------------------------------------------------ writing

// The distances between consecutive entries of a plane's bones, summed.
double chainLength(const ModelMap& map, const StructurePlane& plane) {
    // Stays 0 for a plane with no bone or a single one, since there is no pair to measure; the
    // callers' kMinChain test then keeps such a plane from being stretched. Bones at (0,0,0),
    // (0,-3,0) and (0,-3,4) give 3 + 4 = 7.
    double chain = 0.0;
    for (int32_t k = 0; k + 1 < plane.bones.GetCount(); ++k) {
        CVector3 d;
        d.Sub(map.nodeMap[static_cast<size_t>(plane.bones[k])].global.GetTranslation(),
              map.nodeMap[static_cast<size_t>(plane.bones[k + 1])].global.GetTranslation());
        chain += d.GetLength();
    }
    return chain;
}

// Also serves as the check before indexing structure->nodes, because the save goes on only when
// nodeMap has exactly numNodes entries.
bool isNodeIndex(const ModelMap& map, int32_t i) { return i >= 0 && i < static_cast<int32_t>(map.nodeMap.size()); }

// Covers the indices that the leg measurements follow without checking: span, anchor and bones.
// mid is not tested because none of those helpers index by it. A plane with no bones passes, and
// its chain length is then 0.
bool planeUsable(const ModelMap& map, const StructurePlane& plane) {
    if (!isNodeIndex(map, plane.span) || !isNodeIndex(map, plane.anchor_index))
        return false;
    for (int32_t k = 0; k < plane.bones.GetCount(); ++k)
        if (!isNodeIndex(map, plane.bones[k]))
            return false;
    return true;
}

// A plane ending in a foot that carries the body: a friction span that is
// the root or hangs from a chain with no ik or free node above it.
bool isStandingFoot(const ModelMap& map, const StructurePlane& plane) {
    // Indexes by span unchecked, so planeUsable must have accepted the plane first; findLegStretch
    // ensures that with its short-circuit.
    const StructureNode& span = map.structure->nodes[static_cast<size_t>(plane.span)];
    if (!span.friction)
        return false;
    if (plane.span == 0)
        return true;
    const int32_t parent = span.parent;
    // A span whose parent is no node of the map has nothing above it that could disqualify it, so
    // it counts as standing.
    if (!isNodeIndex(map, parent))
        return true;
    // The parent's own type is tested here and the ancestors above it through
    // hasNoIkOrFreeAncestor; either one can rule the foot out.
    const int32_t type = map.structure->nodes[static_cast<size_t>(parent)].type;
    return type != kPlaneEndNode && type != kFreeNode && map.hasNoIkOrFreeAncestor(parent);
}

// The names the per-frame elements use, in the library's form once.
struct PoseNames {
    XmlString pose{CString(L"POSE")};
    XmlString node{CString(L"NODE")};
    XmlString time{CString(L"time")};
    XmlString name{CString(L"name")};
    XmlString id{CString(L"id")};
};

// The span's position from the anchor's.
CVector3 spanReach(const ModelMap& map, const StructurePlane& plane) {
    // Span minus anchor, so a foot hanging below its anchor has a negative Y; liftOfStretchedLegs
    // negates that to get a positive drop.
    CVector3 d;
    d.Sub(map.nodeMap[static_cast<size_t>(plane.span)].global.GetTranslation(),
          map.nodeMap[static_cast<size_t>(plane.anchor_index)].global.GetTranslation());
    return d;
}

double spanLength(const ModelMap& map, const StructurePlane& plane) {
    // The mapped length stored with the span node, as opposed to chainLength, which measures the
    // pose sampled at the current frame.
    return map.nodeMap[static_cast<size_t>(plane.span)].length;
}

// The reader looks these elements up by name and refuses the file if one is absent, so a name
// changed here must be changed in XmlReader::read too. frames counts both ends of the range:
// frames 10 to 20 are written as 11.
void writeHeader(XmlDocument& doc, DOMElement* root, const ModelMap& map, int64_t frames) {
    DOMElement* header = doc.addElement(root, L"HEADER");
    header->appendChild(
        doc.document()->createComment(XmlString(CString(L"TAVRO file Saved out from Orivane using TAVRO")).unicode()));
    doc.addTextElement(header, L"VERSION", KVO::Application().GetVersion());
    doc.addTextElement(header, L"AnimationLength", text(frames));
    doc.addTextElement(header, L"legLength", text(map.legLength));
    doc.addTextElement(header, L"hipOffset", text(map.hipOffset));
    doc.addTextElement(header, L"numNodes", text(int64_t(map.structure->numNodes)));
    doc.addTextElement(header, L"numPlanes", text(int64_t(map.structure->numPlanes)));
    doc.addTextElement(header, L"structure_type", map.structure->type);
}

// "NODES" and "PLANES": the structure as the map sees it.
void writeNodesAndPlanes(XmlDocument& doc, DOMElement* root, const ModelMap& map) {
    const ModelStructure& structure = *map.structure;
    DOMElement* nodes = doc.addElement(root, L"NODES");
    // The position in this list is the node's index: span, anchor and bone numbers refer to it,
    // and the reader fills its nodes in the same order.
    for (int32_t i = 0; i < structure.numNodes; ++i) {
        DOMElement* e = doc.addElement(nodes, L"NODE");
        doc.setElementAttribute(e, L"obj_IsValid",
                                CValue(map.nodeMap[static_cast<size_t>(i)].object.IsValid()).GetAsText());
        doc.setElementAttribute(e, L"name", structure.nodes[static_cast<size_t>(i)].name);
        doc.setElementAttribute(e, L"length", text(map.nodeMap[static_cast<size_t>(i)].length));
    }
    DOMElement* planes = doc.addElement(root, L"PLANES");
    for (const StructurePlane& plane : structure.planes) {
        DOMElement* e = doc.addElement(planes, L"PLANE");
        doc.setElementAttribute(e, L"name", plane.name);
        doc.setElementAttribute(e, L"span", text(int64_t(plane.span)));
        doc.setElementAttribute(e, L"mid", text(int64_t(plane.mid)));
        doc.setElementAttribute(e, L"anchor_index", text(int64_t(plane.anchor_index)));
        // The reader compares this number with the child elements of the plane, so it must not
        // exceed the Bone elements added below.
        doc.setElementAttribute(e, L"numbones", text(int64_t(plane.bones.GetCount())));
        for (int32_t k = 0; k < plane.bones.GetCount(); ++k)
            doc.setElementAttribute(doc.addElement(e, L"Bone"), L"boneindex", text(int64_t(plane.bones[k])));
    }
}

// The legs of a rig that reach only part of their mapped length are
// stretched to it, and the body is lifted by the most the standing feet
// would sink through the stretch. Only for a rig that carries "NVTMap".
struct LegStretch {
    // Set when the model has the property; when false, neither the lift pass nor stretchLegs runs
    // and poses are written as sampled.
    bool applies = false;
    std::vector<bool> usable;    // per plane: its nodes are all in the map
    std::vector<bool> standing;  // per plane: a foot that carries the body
    std::vector<bool> carried;   // per node: lifted with the body (not below a standing foot)
    // Left at 0 by findLegStretch; the save fills it from a first pass over all frames, before any
    // pose is written.
    double lift = 0.0;
};

// Classifies planes and nodes from the structure alone, without sampling a pose, so one result
// holds for the whole range. planeMap and structure.planes are indexed together, which relies on
// the size check made by the save.
LegStretch findLegStretch(const ModelMap& map, const KVO::Model& model) {
    const ModelStructure& structure = *map.structure;
    LegStretch legs;
    KVO::Property mapProperty;
    // Only the presence of the property matters; its value is not read.
    legs.applies = findPropertyByName(model, L"NVTMap", mapProperty);
    legs.usable.assign(map.planeMap.size(), false);
    legs.standing.assign(map.planeMap.size(), false);
    // Every node starts as carried and is taken out if it descends from the span of some standing
    // foot. With several standing feet the exclusions add up.
    legs.carried.assign(map.nodeMap.size(), true);
    for (size_t p = 0; p < map.planeMap.size(); ++p) {
        legs.usable[p] = planeUsable(map, structure.planes[p]);
        legs.standing[p] = legs.usable[p] && isStandingFoot(map, structure.planes[p]);
        if (legs.standing[p])
            for (int32_t n = 0; n < structure.numNodes; ++n)
                if (map.isDescendantOf(n, structure.planes[p].span))
                    legs.carried[static_cast<size_t>(n)] = false;
    }
    return legs;
}

// Steps the scene through the saved frames: the frame put as "Current", the
// model refreshed and the map's pose sampled there with its extraction
// objects.
struct FrameSampler {
    // The references are borrowed: the map, model and both guards must outlive the sampler, which
    // holds in the save because they are declared before it.
    ModelMap& map;
    const KVO::Model& model;
    CurrentFrameGuard& current;
    ProgressGuard& progress;
    // The order matters: the model is refreshed only after the new frame is put, and the pose is
    // sampled only after the refresh, otherwise it would show the previous frame. Each call
    // overwrites the pose held by the map, so callers finish with one frame before asking for the
    // next.
    void sampleAt(int32_t t) {
        progress.step();
        current.put(t);
        refreshModel(model);
        map.samplePose(t, true);
    }
};

// The lift: at the frame where a usable foot reaches deepest below its
// anchor, how much further the stretch takes a standing foot down.
double liftOfStretchedLegs(FrameSampler& sampler, const LegStretch& legs, int32_t start, int32_t end) {
    // Runs over the whole range before anything is written, since one lift is applied to all
    // frames; a lift worked out frame by frame would make the body bob. It only measures and
    // leaves the sampled nodes where they are.
    const ModelMap& map = sampler.map;
    double lift = 0.0;
    // Starting at 0 means that a foot level with or above its anchor never sets the lift.
    double deepest = 0.0;
    for (int32_t t = start; t <= end; ++t) {
        sampler.sampleAt(t);
        for (size_t p = 0; p < map.planeMap.size(); ++p) {
            if (!legs.usable[p])
                continue;
            const StructurePlane& plane = map.structure->planes[p];
            const double chain = chainLength(map, plane);
            const double drop = -spanReach(map, plane).GetY();
            const double length = spanLength(map, plane);
            // Stays 0 for a foot that is not standing or is already at 99% of its length or more;
            // if such a foot turns out deepest, the lift becomes 0.
            double stretched = 0.0;
            // Example: mapped length 10, chain 8, drop 6. As 8 < 9.9, stretched = 6 * 9.9 / 8 =
            // 7.425, and the lift is 7.425 - 6 = 1.425.
            if (legs.standing[p] && chain > kMinChain && chain < 0.99 * length)
                stretched = drop * 0.99 * length / chain;
            // The lift belongs to the deepest drop, not to the largest stretch: a deeper foot
            // replaces the value found so far even if its own is smaller. On equal drops the first
            // one met is kept.
            if (drop > deepest) {
                deepest = drop;
                lift = stretched > drop ? stretched - drop : 0.0;
            }
        }
    }
    return lift;
}

// The sampled pose of one frame with the legs that are not standing
// stretched to their mapped length and the carried nodes lifted.
void stretchLegs(ModelMap& map, const LegStretch& legs) {
    // Changes the map's sampled globals in place, so it must run once per sample; a second call
    // would add the lift again.
    for (size_t p = 0; p < map.planeMap.size(); ++p) {
        // Standing feet keep their sampled place, and the lift raises the body over them instead.
        if (!legs.usable[p] || legs.standing[p])
            continue;
        const StructurePlane& plane = map.structure->planes[p];
        const double chain = chainLength(map, plane);
        const double length = spanLength(map, plane);
        if (chain > kMinChain && chain < 0.99 * length) {
            CVector3 to = spanReach(map, plane);
            // Scales the whole anchor-to-span offset, so the direction is kept and only the
            // distance grows. With length 10 and chain 8 the factor is 1.25, and an offset of
            // (0,-6,2) becomes (0,-7.5,2.5). Only the span node moves; the other nodes of the
            // plane keep their positions.
            to.ScaleInPlace(length / chain);
            to.AddInPlace(map.nodeMap[static_cast<size_t>(plane.anchor_index)].global.GetTranslation());
            map.nodeMap[static_cast<size_t>(plane.span)].global.SetTranslation(to);
        }
    }
    // Comes after the stretch so that the spans are placed from unlifted anchors; an anchor and a
    // span that are both carried then rise by the same amount and the stretched distance is kept.
    if (legs.lift != 0.0)
        for (size_t n = 0; n < map.nodeMap.size(); ++n)
            if (legs.carried[n]) {
                CVector3 p = map.nodeMap[n].global.GetTranslation();
                // Only Y changes, and the rotation of the node is untouched.
                p.PutY(p.GetY() + legs.lift);
                map.nodeMap[n].global.SetTranslation(p);
            }
}

// One "POSE" per frame under poses: every node's global pose without its
// alignment.
void writePoses(FrameSampler& sampler, XmlDocument& doc, DOMElement* poses, const LegStretch& legs, int32_t start,
                int32_t end) {
    ModelMap& map = sampler.map;
    // Names and node texts are converted once ahead of the loop, because they repeat for every
    // node of every frame.
    const PoseNames names;
    std::vector<std::unique_ptr<XmlString>> nodeTexts;
    for (size_t i = 0; i < map.nodeMap.size(); ++i) {
        // Two entries per node: the object's name at 2 * i and its index as text at 2 * i + 1. The
        // inner loop below depends on this layout.
        nodeTexts.emplace_back(new XmlString(map.nodeMap[i].object.GetName()));
        nodeTexts.emplace_back(new XmlString(text(int64_t(i))));
    }
    for (int32_t t = start; t <= end; ++t) {
        // Each frame is sampled afresh, even after the lift pass, because removeAlignment and
        // stretchLegs then alter the map's globals for this frame.
        sampler.sampleAt(t);
        map.removeAlignment(true);
        if (legs.applies)
            stretchLegs(map, legs);
        DOMElement* pose = doc.document()->createElement(names.pose.unicode());
        poses->appendChild(pose);
        // The scene frame number, for instance 10 for the first pose of a range starting at 10.
        // The reader does not use it and goes by the order of the poses.
        pose->setAttribute(names.time.unicode(), XmlString(text(int64_t(t))).unicode());
        // Nodes are written in map order. The reader matches them by position and ignores both
        // name and id, so this order must stay the same as in the NODES section.
        for (size_t i = 0; i < map.nodeMap.size(); ++i) {
            DOMElement* e = doc.document()->createElement(names.node.unicode());
            pose->appendChild(e);
            e->setAttribute(names.name.unicode(), nodeTexts[2 * i]->unicode());
            doc.writeTransformationAttribute(e, L"global", map.nodeMap[i].global);
            e->setAttribute(names.id.unicode(), nodeTexts[2 * i + 1]->unicode());
        }
    }
}

// "FCURVE_KEYS": the key times of the mapped rig objects (and the up-vector
// objects of chain anchors) whose local channels are driven by function
// curves; none when the motion comes from a live retarget (the model carries
// "RetargetAdjustPPG").
void writeFCurveKeys(ModelMap& map, XmlDocument& doc, DOMElement* root, const KVO::Model& model, int32_t start,
                     int32_t end) {
    DOMElement* keys = doc.addElement(root, L"FCURVE_KEYS");
    KVO::Property adjust;
    if (findPropertyByName(model, L"RetargetAdjustPPG", adjust)) {
        // The section is written even when it holds nothing, with a count of 0, so that the reader
        // finds the attribute it requires of a section that is present.
        doc.setElementAttribute(keys, L"num_nodes_with_fcurve_keys", text(int64_t(0)));
    } else {
        std::vector<std::pair<KVO::X3DObject, CString>> candidates;
        // Collects the mapped objects first and the up-vector objects after them, and the records
        // appear in the file in that order. Nodes without a valid object are passed over.
        for (size_t i = 0; i < map.nodeMap.size(); ++i)
            if (map.nodeMap[i].object.IsValid())
                candidates.emplace_back(map.nodeMap[i].object, map.structure->nodes[i].name);
        for (const StructurePlane& plane : map.structure->planes) {
            if (!isNodeIndex(map, plane.anchor_index))
                continue;
            // The plane's anchor index is checked above because it may point at no node; here the
            // object must also be a chain bone, since the up-vector reference is reached through
            // the bone's joint.
            const KVO::X3DObject& anchor = map.nodeMap[static_cast<size_t>(plane.anchor_index)].object;
            if (anchor.IsValid() && anchor.IsA(KVO::kvChainBoneID))
                candidates.emplace_back(KVO::ChainBone(anchor.GetRef()).GetJoint().GetUpVectorReference(),
                                        plane.name + kUpVectorSuffix);
        }
        // The count has to be known before the records are written, as it is an attribute of their
        // parent. The first loop therefore decides which candidates qualify and the second writes
        // exactly those, so the count and the number of NODE elements agree.
        int32_t count = 0;
        std::vector<bool> qualifies;
        for (const auto& c : candidates) {
            // countFCurveAnimated raises the shared counter by at most one per object, so
            // comparing it with its earlier value tells whether this candidate qualified.
            const int32_t before = count;
            map.countFCurveAnimated(c.first, count);
            qualifies.push_back(count > before);
        }
        doc.setElementAttribute(keys, L"num_nodes_with_fcurve_keys", text(int64_t(count)));
        for (size_t k = 0; k < candidates.size(); ++k)
            if (qualifies[k])
                map.writeFCurveKeysXml(candidates[k].first, candidates[k].second, doc, keys, start, end);
    }
}

// ------------------------------------------------------------ reading

// The attribute's text in 8-bit form; false when the element lacks it.
bool attributeBytes(const DOMElement* element, const XMLCh* name, std::string& out) {
    // The attribute node is asked for rather than its value, because getAttribute gives an empty
    // string both for a missing attribute and for an empty one.
    const xercesc::DOMAttr* attribute = element->getAttributeNode(name);
    if (!attribute)
        return false;
    // The caller's string is reused for every node of every pose, so it is emptied here and not by
    // the caller.
    out.clear();
    // A character outside ASCII becomes '?', which parseNumbers cannot accept, so such a text is
    // refused instead of being read as something else.
    for (const XMLCh* p = attribute->getValue(); p && *p; ++p)
        out += *p < 128 ? static_cast<char>(*p) : '?';
    return true;
}

// Exactly n comma-separated finite numbers.
bool parseNumbers(const std::string& s, double* out, int32_t n) {
    // from_chars ignores the locale, so the decimal sign is a point on every machine. Spaces
    // around numbers and commas are skipped; \"1, 2\" passes for n = 2, while \"1,2,\" and \"1 2\"
    // fail. When it returns false, out may already hold the leading numbers, so callers must drop
    // it.
    const char* p = s.data();
    const char* end = p + s.size();
    for (int32_t i = 0; i < n; ++i) {
        while (p < end && *p == ' ')
            ++p;
        const std::from_chars_result r = std::from_chars(p, end, out[i]);
        // The finite test is needed because from_chars also accepts the words for infinity and
        // not-a-number; a number too large for a double is caught by the error code.
        if (r.ec != std::errc() || !std::isfinite(out[i]))
            return false;
        p = r.ptr;
        while (p < end && *p == ' ')
            ++p;
        if (i + 1 < n) {
            if (p >= end || *p != ',')
                return false;
            ++p;
        }
    }
    // Refuses anything left after the last number, so eight values do not pass as seven.
    return p == end;
}

bool parseInteger(const CString& s, int32_t& out) {
    // Goes through a double, which holds every int32_t exactly. \"2.5\" fails the floor
    // comparison, as does not-a-number, which is unequal to itself; infinity and 2147483648 fail
    // the range test, which must come before the cast since an out-of-range cast is undefined. out
    // is untouched on failure.
    double v = 0.0;
    if (!KVO::ParseDouble(s.GetAsciiString(), v) || v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseReal(const CString& s, double& out) {
    // out may have been written even when the result is false, so a caller must not use it then.
    return KVO::ParseDouble(s.GetAsciiString(), out) && std::isfinite(out);
}

// Accepts null, as childCount does, so a section absent from the document behaves like an empty
// one. The loops that start here take no step when the checked count is 0.
const DOMElement* firstChild(const DOMElement* e) { return e ? e->getFirstElementChild() : nullptr; }

int64_t childCount(const DOMElement* e) { return e ? static_cast<int64_t>(e->getChildElementCount()) : 0; }

// Reads one document into a content; the first fault found ends the read.
class XmlReader {
public:
    XmlReader(XmlDocument& document, NormMotionContent& content) : m_doc(document), m_content(content) {}

    // Empty when the document was read; else the fault.
    CString read() {
        // Works in three steps: the header's fields, the announced counts against the elements
        // present, then the sections. A fault leaves the content partly filled, so the caller must
        // look at the returned text before using it.
        const DOMElement* header = m_doc.findChildElement(m_doc.root(), L"HEADER");
        if (!header)
            return L"it has no \"HEADER\"";
        // Indexed in step with names: 1, 4 and 5 are the counts, 2 and 3 the two lengths, 6 the
        // structure type. The version at 0 must be present but its value is not looked at.
        CString fields[7];
        const wchar_t* const names[7] = {L"VERSION",  L"AnimationLength", L"legLength",     L"hipOffset",
                                         L"numNodes", L"numPlanes",       L"structure_type"};
        for (int32_t i = 0; i < 7; ++i)
            if (!m_doc.readChildText(header, names[i], fields[i]))
                return CString(L"its header has no \"") + names[i] + L"\"";
        int32_t frames = 0, nodes = 0, planes = 0;
        if (!parseInteger(fields[1], frames) || !parseInteger(fields[4], nodes) || !parseInteger(fields[5], planes) ||
            !parseReal(fields[2], m_content.legLength) || !parseReal(fields[3], m_content.hipOffset))
            return L"a number of its header is not a number";
        if (frames < 0 || nodes < 0 || planes < 0)
            return L"its header holds a negative count";

        const DOMElement* root = m_doc.root();
        const DOMElement* nodeList = m_doc.findChildElement(root, L"NODES");
        const DOMElement* planeList = m_doc.findChildElement(root, L"PLANES");
        const DOMElement* poseList = m_doc.findChildElement(root, L"POSE_VALUES");
        // A missing section counts as 0 elements, so it is a fault only if the header announces
        // some. Extra elements are allowed: a header announcing 3 nodes over a list of 5 gets the
        // first 3. These checks also let the loops below step through siblings without testing for
        // null.
        if (nodes > childCount(nodeList))
            return L"it announces " + text(int64_t(nodes)) + L" nodes and holds " + text(childCount(nodeList));
        if (planes > childCount(planeList))
            return L"it announces " + text(int64_t(planes)) + L" planes and holds " + text(childCount(planeList));
        if (frames > childCount(poseList))
            return L"it announces " + text(int64_t(frames)) + L" frames and holds " + text(childCount(poseList));

        m_content.frames = frames;
        // Made only after the counts are checked, so a header with a huge number cannot cause a
        // huge allocation. readNodes and readPlanes write into this structure and must run after
        // it.
        m_content.structure.reset(new ModelStructure(nodes, planes, fields[6]));
        // Each section is read only while fault is empty, so the first message is the one
        // returned.
        CString fault = readNodes(nodeList, nodes);
        if (fault.IsEmpty())
            fault = readPlanes(planeList, planes);
        if (fault.IsEmpty())
            fault = readPoses(poseList, frames, nodes);
        if (fault.IsEmpty())
            fault = readKeys(m_doc.findChildElement(root, L"FCURVE_KEYS"));
        return fault;
    }

private:
    CString readNodes(const DOMElement* list, int32_t n) {
        // Lengths are kept beside the structure, one per node, as the structure node gets only the
        // name and the validity flag here.
        m_content.lengths.assign(static_cast<size_t>(n), 0.0);
        const DOMElement* e = firstChild(list);
        for (int32_t i = 0; i < n; ++i, e = e->getNextElementSibling()) {
            StructureNode& node = m_content.structure->nodes[static_cast<size_t>(i)];
            CString valid, length;
            if (!m_doc.readAttribute(e, L"obj_IsValid", valid) || !m_doc.readAttribute(e, L"name", node.name) ||
                !m_doc.readAttribute(e, L"length", length))
                return L"node " + text(int64_t(i)) + L" lacks an attribute";
            // Undoes the writer's CValue(bool).GetAsText(), using the same value class to turn the
            // text back into a flag.
            node.obj_IsValid = static_cast<bool>(CValue(valid));
            if (!parseReal(length, m_content.lengths[static_cast<size_t>(i)]))
                return L"the length of node " + text(int64_t(i)) + L" is not a number";
        }
        return CString();
    }

    CString readPlanes(const DOMElement* list, int32_t n) {
        const DOMElement* e = firstChild(list);
        for (int32_t p = 0; p < n; ++p, e = e->getNextElementSibling()) {
            StructurePlane& plane = m_content.structure->planes[static_cast<size_t>(p)];
            CString span, mid, anchor, count;
            if (!m_doc.readAttribute(e, L"name", plane.name) || !m_doc.readAttribute(e, L"span", span) ||
                !m_doc.readAttribute(e, L"mid", mid) || !m_doc.readAttribute(e, L"anchor_index", anchor) ||
                !m_doc.readAttribute(e, L"numbones", count))
                return L"plane " + text(int64_t(p)) + L" lacks an attribute";
            int32_t bones = 0;
            if (!parseInteger(span, plane.span) || !parseInteger(mid, plane.mid) ||
                !parseInteger(anchor, plane.anchor_index) || !parseInteger(count, bones))
                return L"a number of plane " + text(int64_t(p)) + L" is not a whole number";
            // The same guard as for the header's counts, applied per plane: after it, the bone
            // loop cannot run past the last child.
            if (bones < 0 || bones > childCount(e))
                return L"plane " + text(int64_t(p)) + L" announces " + text(int64_t(bones)) + L" bones and holds " +
                       text(childCount(e));
            const DOMElement* b = e->getFirstElementChild();
            for (int32_t k = 0; k < bones; ++k, b = b->getNextElementSibling()) {
                CString index;
                int32_t bone = -1;
                if (!m_doc.readAttribute(b, L"boneindex", index) || !parseInteger(index, bone))
                    return L"a bone of plane " + text(int64_t(p)) + L" has no node index";
                plane.bones.Add(bone);
            }
        }
        return CString();
    }

    CString readPoses(const DOMElement* list, int32_t frames, int32_t nodes) {
        // Each pose must hold its nodes before the table for all of them is
        // made.
        const DOMElement* pose = firstChild(list);
        // A separate pass over all poses, so that a file whose last pose is short is refused
        // before memory for frames times nodes is taken.
        for (int32_t f = 0; f < frames; ++f, pose = pose->getNextElementSibling())
            if (childCount(pose) < nodes)
                return L"the pose of frame " + text(int64_t(f)) + L" holds " + text(childCount(pose)) + L" of its " +
                       text(int64_t(nodes)) + L" nodes";
        m_content.poses.reset(new PoseTable(frames, nodes));
        ProgressGuard progress(frames, L"Parsing Tavro File ...");
        const XmlString global(CString(L"global"));
        std::string bytes;
        double v[7];
        // Back to the first pose, as the checking pass has walked the pointer to the end.
        pose = firstChild(list);
        for (int32_t f = 0; f < frames; ++f, pose = pose->getNextElementSibling()) {
            progress.step();
            const DOMElement* e = pose->getFirstElementChild();
            for (int32_t j = 0; j < nodes; ++j, e = e->getNextElementSibling()) {
                if (!attributeBytes(e, global.unicode(), bytes) || !parseNumbers(bytes, v, 7))
                    return L"the pose of node " + text(int64_t(j)) + L" at frame " + text(int64_t(f)) +
                           L" is not a transformation";
                // f counts from 0 whatever the start frame was: in a file saved from frame 10, the
                // pose of frame 12 lands in row 2.
                CTransformation& t = m_content.poses->at(f, j);
                // The seven values are the rotation axis, its angle, then the translation.
                // \"0,1,0,0.5,2,3,4\" gives a turn of 0.5 about Y and the position (2,3,4).
                t.SetTranslationFromValues(v[4], v[5], v[6]);
                t.SetRotationFromAxisAngle(CVector3(v[0], v[1], v[2]), v[3]);
            }
        }
        return CString();
    }

    CString readKeys(const DOMElement* list) {
        // The key section is optional: without it the read succeeds and the content has no key
        // records.
        if (!list)
            return CString();
        CString countText;
        int32_t count = 0;
        if (!m_doc.readAttribute(list, L"num_nodes_with_fcurve_keys", countText) || !parseInteger(countText, count))
            return L"its key section has no node count";
        if (count < 0 || count > childCount(list))
            return L"its key section announces " + text(int64_t(count)) + L" nodes and holds " + text(childCount(list));
        // Sized once before the loop, so the record references taken below stay valid.
        m_content.keys.resize(static_cast<size_t>(count));
        const DOMElement* e = list->getFirstElementChild();
        for (int32_t r = 0; r < count; ++r, e = e->getNextElementSibling()) {
            FCurveKeyRecord& record = m_content.keys[static_cast<size_t>(r)];
            if (!m_doc.readAttribute(e, L"name", record.name))
                return L"key record " + text(int64_t(r)) + L" has no name";
            for (const DOMElement* curve = e->getFirstElementChild(); curve; curve = curve->getNextElementSibling()) {
                CString channel, keysText;
                int32_t keys = 0;
                if (!m_doc.readAttribute(curve, L"name", channel) ||
                    !m_doc.readAttribute(curve, L"numkeys", keysText) || !parseInteger(keysText, keys))
                    return L"a curve of \"" + record.name + L"\" lacks its name or key count";
                if (keys < 0 || keys > childCount(curve))
                    return L"a curve of \"" + record.name + L"\" announces " + text(int64_t(keys)) +
                           L" keys and holds " + text(childCount(curve));
                // Stays null for a channel name that is not among the six known ones. The keys of
                // such a curve are still checked for a readable time but are not stored, so an
                // unknown channel does not make the file fail.
                KVO::CDoubleArray* times = nullptr;
                for (int32_t c = 0; c < 6; ++c)
                    if (channel == kFCurveKeyChannelNames[c])
                        times = &record.channel(c);
                const DOMElement* key = curve->getFirstElementChild();
                for (int32_t k = 0; k < keys; ++k, key = key->getNextElementSibling()) {
                    CString timeText;
                    double t = 0.0;
                    if (!m_doc.readAttribute(key, L"keytime", timeText) || !parseReal(timeText, t))
                        return L"a key of \"" + record.name + L"\" has no time";
                    if (times)
                        times->Add(t);
                }
            }
        }
        return CString();
    }

    // Both are held by reference and owned by the caller. The elements walked here belong to the
    // document, so it must stay open during the read.
    XmlDocument& m_doc;
    NormMotionContent& m_content;
};

}  // namespace

// ------------------------------------------------------------ writer

void ModelMap::countFCurveAnimated(const KVO::X3DObject& object, int32_t& counter) {
    // An object that takes its motion from another through a constraint is left out, since
    // followConstraintSource then leads to a different object.
    if (!object.IsValid() || followConstraintSource(object) != object)
        return;
    const KVO::KinematicState local = object.GetKinematics().GetLocal();
    for (const wchar_t* channel : kFCurveKeyChannelNames)
        if (local.GetParameter(channel).IsAnimated(KVO::kvFCurveSource)) {
            // Returns at the first animated channel: the counter counts objects and not curves,
            // and writeFCurveKeys relies on a rise of one at most.
            ++counter;
            return;
        }
}

void ModelMap::writeFCurveKeysXml(const KVO::X3DObject& object, const CString& name, XmlDocument& document,
                                  DOMElement* parent, int32_t start, int32_t end) {
    // Adds its NODE unconditionally, so the caller must pass only objects that were counted;
    // otherwise the section would hold more nodes than it announces.
    DOMElement* node = document.addElement(parent, L"NODE");
    document.setElementAttribute(node, L"name", name);
    const KVO::KinematicState local = object.GetKinematics().GetLocal();
    for (const wchar_t* channel : kFCurveKeyChannelNames) {
        // A channel whose source is no function curve gets no CURVE element, so a node may list
        // fewer channels than there are names.
        const KVO::FCurve curve(local.GetParameter(channel).GetSource());
        if (!curve.IsValid())
            continue;
        // Only the key times go into the file, not the values; the count written next is taken
        // from this same array and so matches the KEY elements.
        const KVO::CDoubleArray times = rangeKeyTimes(curve, start, end);
        DOMElement* element = document.addElement(node, L"CURVE");
        document.setElementAttribute(element, L"name", channel);
        document.setElementAttribute(element, L"numkeys", text(int64_t(times.GetCount())));
        for (double t : times)
            document.setElementAttribute(document.addElement(element, L"KEY"), L"keytime", text(t));
    }
}

bool ModelMap::saveNormMotionXml(const CString& path, int32_t start, int32_t end) {
    // A map that already has a skeleton or a pose table is refused, because the save samples live
    // objects frame by frame.
    if (skeleton || poseTable) {
        KVO::Application().LogMessage(L"Normalized motion must originate from a rig.", KVO::kvWarningMsg);
        return false;
    }
    // Computed in 64 bits, as the difference of two int32_t values can overflow: the widest range
    // holds 4294967296 frames. An end one before the start gives 0 and is refused.
    const int64_t frames = static_cast<int64_t>(end) - start + 1;
    if (frames < 1) {
        KVO::Application().LogMessage(L"The end frame of the saved range must not come before its start frame.",
                                      KVO::kvWarningMsg);
        return false;
    }
    // Must come before the frame count is narrowed to int32_t for the progress bar.
    if (frames > kMaxRigMotionFrames) {
        KVO::Application().LogMessage(rangeTooLongMessage(), KVO::kvWarningMsg);
        return false;
    }
    // The functions below use one index for both nodeMap and structure->nodes, and one for
    // planeMap and structure->planes. This check is what makes that valid.
    if (!structure || nodeMap.size() != static_cast<size_t>(structure->numNodes) ||
        planeMap.size() != static_cast<size_t>(structure->numPlanes))
        return false;
    const KVO::Model model = getModel();

    XmlDocument doc(path, false, true);
    DOMElement* root = doc.root();
    if (!root)
        return doc.saveNow();
    ProgressGuard progress(static_cast<int32_t>((frames - 1) * 2), L"Saving Normalized Data ...");

    writeHeader(doc, root, *this, frames);
    writeNodesAndPlanes(doc, root, *this);
    LegStretch legs = findLegStretch(*this, model);
    DOMElement* poses = doc.addElement(root, L"POSE_VALUES");
    // The frames are stepped in a block of their own: "Current" is put back
    // and the model refreshed before the keys are read.
    {
        CurrentFrameGuard current(model);
        FrameSampler sampler{*this, model, current, progress};
        // The lift pass steps through the whole range once on its own, so a rig with the property
        // is sampled twice per frame. It must finish before writePoses, which needs the final
        // lift.
        if (legs.applies)
            legs.lift = liftOfStretchedLegs(sampler, legs, start, end);
        writePoses(sampler, doc, poses, legs, start, end);
    }

    writeFCurveKeys(*this, doc, root, model, start, end);
    // A failure noted by the document while it was being built ends the save here, before saveNow
    // is called.
    if (!doc.isOk())
        return false;
    return doc.saveNow();
}

// ------------------------------------------------------------ reader

bool ModelMap::loadNormMotionXml(const CString& path) {
    // Everything is read into this local content, and the map is first handed over in finish, so a
    // fault in the middle of the document is known before the map is involved.
    NormMotionContent content;
    CString fault;
    {
        XmlDocument doc(path, true, false);
        if (!doc.document())
            return false;  // missing or not parsed: the document reports why
        // The block closes the document before finish runs, which is possible because the content
        // holds no pointer into it.
        fault = XmlReader(doc, content).read();
        if (fault.IsEmpty() && !doc.isOk())
            fault = L"an element or attribute is missing";
    }
    // Called for a faulty read as well: the fault text goes along, and the result of finish is the
    // result of the load.
    return content.finish(*this, path, fault);
}
