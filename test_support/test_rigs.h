// Test rigs in the host: a biped of nulls in the T-pose of the project's
// "Human" structure, named unlike the structure's nodes ("rig_" and the
// node name in lower case), tagged through a "TagPPG"-like page and
// writeTagProperties, so that every "NVTTag" is the one the tagging tool
// would write.
//
// Header only, in the test-support library the tests and the benchmarks
// link ("test_support/test_rigs.h").
//
// - loadBipedStructure: the "Human" structure and its "Biped" base from the
//   project's data folder (data/Addons/Vorantis/Data/Structures).
// - buildBipedRig: model "BipedRig" under the scene root; one null per
//   structure node at the node's rest position (global), parented to the
//   null of its node's offset parent (its joint parent in the group), plus
//   "rig_mover" for the decomposition target "Mover". When the rig tags the
//   decomposition targets, "rig_pelvis" (target "Pelvis", at the hips) sits
//   between "rig_mover" and the hips' null, so that the hips follow the two
//   targets. Options move nodes,
//   turn nodes, leave nodes untagged and add extraction nulls; for the glue
//   they build nodes as chain bones with up-vector nulls and insert joints
//   between a node and its parent (a semi-free chain).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/model_structure.h"
#include "tagging/tag_properties.h"

namespace test_rigs {

// The "Human" structure (owned by the caller); null when the data folder
// cannot be read. The data roots are reset afterwards.
inline ModelStructure* loadBipedStructure() {
    const KVO::CString data = KVO::CString::FromUtf8(TAVRO_SOURCE_DIR "/data");
    initDataRootsFrom(data, data, data);
    ModelStructure* s = ModelStructure::loadFromFile(L"Human");
    resetDataRoots();
    return s;
}

// The rig name of a structure node: "rig_" and the name in lower case.
inline KVO::CString rigName(const KVO::CString& nodeName) { return KVO::CString(L"rig_") + nodeName.Lower(); }

struct BipedRigOptions {
    KVO::CString modelName = L"BipedRig";
    // Global displacement added to a node's rest position (by node name).
    std::map<std::wstring, KVO::MATH::CVector3> moves;
    // Global rotation of a node's null (by node name); identity otherwise.
    std::map<std::wstring, KVO::MATH::CRotation> turns;
    // Nodes whose null is built but not tagged.
    std::vector<std::wstring> untagged;
    // Node name -> a child null "<rig name>_x" that becomes the node's
    // extraction object, at the node's position, turned by the rotation.
    std::map<std::wstring, KVO::MATH::CRotation> extractions;
    // Tag the decomposition targets "Mover" to "rig_mover" and "Pelvis" to
    // "rig_pelvis" (built only then, carrying the hips).
    bool tagMover = true;
    // Write the tags (false: the rig stays untagged).
    bool tag = true;
    // Nodes built as chain bones instead of nulls.
    std::vector<std::wstring> chainBones;
    // Chain-bone node name -> global position of a null "<rig name>_up"
    // under the model, made the bone's up-vector reference.
    std::map<std::wstring, KVO::MATH::CVector3> upVectors;
    // Node name -> number of nulls "<rig name>_joint1", "_joint2", ...
    // inserted between the null of its offset parent and its own, evenly
    // spaced on the straight way between the two (untagged).
    std::map<std::wstring, int32_t> inBetweenJoints;
};

struct BipedRig {
    KVO::Model model;
    std::vector<KVO::X3DObject> nulls;  // one per structure node, same index
    KVO::X3DObject mover;
    KVO::X3DObject pelvis;  // valid when the targets are tagged
    // The rest position plus the move of each node (global).
    std::vector<KVO::MATH::CVector3> positions;
};

inline void putGlobal(const KVO::X3DObject& object, const KVO::MATH::CTransformation& xf) {
    object.GetKinematics().GetGlobal().PutTransform(xf);
}

// Builds the rig in the active scene and tags it with the structure.
inline BipedRig buildBipedRig(const ModelStructure& s, const BipedRigOptions& options = BipedRigOptions()) {
    using namespace KVO;
    BipedRig rig;
    Model root = Application().GetActiveSceneRoot();
    rig.model = root.AddModel(options.modelName);
    rig.nulls.resize(static_cast<size_t>(s.numNodes));
    rig.positions.resize(static_cast<size_t>(s.numNodes));
    rig.mover = rig.model.AddNull(L"rig_mover");
    if (options.tagMover)
        rig.pelvis = rig.mover.AddNull(L"rig_pelvis");
    for (int32_t i = 0; i < s.numNodes; ++i) {
        const StructureNode& node = s.nodes[i];
        const bool underNode = node.offsetParent >= 0 && node.offsetParent < i;
        const bool onPelvis = i == 0 && rig.pelvis.IsValid();
        X3DObject parent =
            underNode ? rig.nulls[node.offsetParent] : X3DObject(onPelvis ? rig.pelvis.GetRef() : rig.model.GetRef());
        MATH::CVector3 p = node.restPosition;
        auto move = options.moves.find(node.name.Wide());
        if (move != options.moves.end())
            p.AddInPlace(move->second);
        if (onPelvis) {
            MATH::CTransformation px;
            px.SetTranslation(p);
            putGlobal(rig.pelvis, px);
        }
        auto between = options.inBetweenJoints.find(node.name.Wide());
        if (between != options.inBetweenJoints.end()) {
            const MATH::CVector3 from = underNode ? rig.positions[node.offsetParent] : MATH::CVector3();
            for (int32_t k = 1; k <= between->second; ++k) {
                X3DObject j = parent.AddNull(rigName(node.name) + L"_joint" + CString(std::to_wstring(k)));
                MATH::CVector3 step;
                step.Sub(p, from);
                step.ScaleInPlace(static_cast<double>(k) / (between->second + 1));
                step.AddInPlace(from);
                MATH::CTransformation jx;
                jx.SetTranslation(step);
                putGlobal(j, jx);
                parent = j;
            }
        }
        bool chainBone = false;
        for (const std::wstring& b : options.chainBones)
            chainBone = chainBone || b == node.name.Wide();
        X3DObject n = chainBone ? parent.AddChainBone(rigName(node.name)) : parent.AddNull(rigName(node.name));
        MATH::CTransformation xf;
        xf.SetTranslation(p);
        auto turn = options.turns.find(node.name.Wide());
        if (turn != options.turns.end())
            xf.SetRotation(turn->second);
        putGlobal(n, xf);
        rig.nulls[i] = n;
        rig.positions[i] = p;
        auto ex = options.extractions.find(node.name.Wide());
        if (ex != options.extractions.end()) {
            X3DObject x = n.AddNull(rigName(node.name) + L"_x");
            MATH::CTransformation xx;
            xx.SetTranslation(p);
            xx.SetRotation(ex->second);
            putGlobal(x, xx);
        }
    }
    for (const auto& up : options.upVectors) {
        const int32_t i = s.getNodeIndex(up.first);
        if (i < 0)
            continue;
        X3DObject u = rig.model.AddNull(rigName(s.nodes[i].name) + L"_up");
        MATH::CTransformation ux;
        ux.SetTranslation(up.second);
        putGlobal(u, ux);
        ChainBone(rig.nulls[i].GetRef()).GetJoint().PutUpVectorReference(u);
    }
    if (!options.tag)
        return rig;

    // A page like "TagPPG": four fixed parameters, then one string per
    // structure node and per decomposition target, holding the tag value.
    CustomProperty page(rig.model.AddProperty(L"CustomProperty", false, L"TestTagPage").GetRef());
    Parameter p;
    for (const wchar_t* fixed : {L"Structure", L"Fixed1", L"Fixed2", L"Fixed3"})
        page.AddParameter(fixed, CValue::kvString, kvPersistable, L"", L"", CValue(CString()), p);
    for (int32_t i = 0; i < s.numNodes; ++i) {
        const std::wstring name = s.nodes[i].name.Wide();
        CString value;
        bool skip = false;
        for (const std::wstring& u : options.untagged)
            skip = skip || u == name;
        if (!skip) {
            value = rigName(s.nodes[i].name);
            if (options.extractions.count(name))
                value = value + L"|" + rigName(s.nodes[i].name) + L"_x";
        }
        page.AddParameter(s.nodes[i].name, CValue::kvString, kvPersistable, L"", L"", CValue(value), p);
    }
    page.AddParameter(L"Mover", CValue::kvString, kvPersistable, L"", L"",
                      CValue(options.tagMover ? CString(L"rig_mover") : CString()), p);
    page.AddParameter(L"Pelvis", CValue::kvString, kvPersistable, L"", L"",
                      CValue(options.tagMover ? CString(L"rig_pelvis") : CString()), p);
    writeTagProperties(rig.model, s, page, false);
    return rig;
}

}  // namespace test_rigs
