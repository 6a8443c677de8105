// The live retarget set-up on a model: the adjustment page, the cache blob
// and the operator graph that poses the rig from it, and their removal.

#include "retarget/retarget_operators.h"

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "model/structure_motion_buffer.h"
#include "plot/plot_retarget_page.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_cache_blob.h"
#include "retarget/rotation_offset_page.h"
#include "tagging/tag_commands.h"
#include "tagging/tag_properties.h"

using namespace KVO;

namespace {

const wchar_t* const kAdjustPage = adjust_names::kPage;
constexpr int32_t kIndexCapabilities = kvNotInspectable;  // 8

// An index parameter of a per-node operator on the adjustment page; its
// value finds the operator's glue item again. The operators read it through
// their port, never by name, so when the name is already taken (the end joint
// of a spine is also a glued node, and both name their index after the
// object) the parameter gets a numbered name instead of sharing the other
// operator's index.
Parameter addIndexParameter(CustomProperty& page, const CString& name, int32_t value) {
    // The first attempt uses the plain name, and p stays invalid when the page does not take it.
    // Each retry appends a number, so a second index for an object named Neck becomes Neck_1, then
    // Neck_2, up to Neck_999. If no attempt succeeds, the returned parameter is invalid.
    Parameter p;
    page.AddParameter(name, CValue::kvInt4, kIndexCapabilities, CString(), CString(), CValue(value), p);
    for (int32_t n = 1; !p.IsValid() && n < 1000; ++n)
        page.AddParameter(name + L"_" + CValue(n).GetAsText(), CValue::kvInt4, kIndexCapabilities, CString(), CString(),
                          CValue(value), p);
    return p;
}

KinematicState localState(const X3DObject& object) { return object.GetKinematics().GetLocal(); }
KinematicState globalState(const X3DObject& object) { return object.GetKinematics().GetGlobal(); }

// Creates an operator of a registered type writing output and reading the
// inputs in order, always evaluated, connected.
void createOperator(const wchar_t* type, const CRef& output, std::initializer_list<CRef> inputs) {
    CustomOperator op(Application().GetFactory().CreateObject(type));
    if (!op.IsValid())
        return;
    // RetargetOp leaves its result in its live state and writes nothing to its output port, so
    // evaluation cannot depend on something asking for that output.
    op.PutAlwaysEvaluate(true);
    op.AddOutputPort(output, CString(), -1, -1);
    // The order of the list becomes the port index that the update callbacks read by number: the
    // blob stands at 1 for RetargetOp, at 2 for the global and up-vector operators and at 3 for
    // the chain operators. Reordering a caller's list means changing those enums too.
    for (const CRef& input : inputs)
        op.AddInputPort(input, CString(), -1, -1);
    op.Connect(kvConstructionModeSecondaryShape);
}

bool isMapped(const ModelMap& map, const GlueMocap& mocap) {
    // The range test comes first because the node index is used directly to address nodeMap; a
    // record with a negative or too large index counts as unmapped.
    return mocap.node >= 0 && static_cast<size_t>(mocap.node) < map.nodeMap.size() &&
           map.nodeMap[static_cast<size_t>(mocap.node)].match >= 0;
}

// The first plane record whose structure plane ends in node.
int32_t findUpVectorPlane(const GlueMap& glue, const ModelStructure& structure, int32_t node) {
    for (size_t j = 0; j < glue.planes.size(); ++j) {
        // The result is the position j in glue.planes, not planeIndex. If planes[0] has planeIndex
        // 2 and structure plane 2 has span 14, a search for node 14 returns 0. Records pointing
        // outside the structure are passed over.
        const int32_t p = glue.planes[j].planeIndex;
        if (p < 0 || p >= structure.numPlanes || static_cast<size_t>(p) >= structure.planes.size())
            continue;
        // Without the test on node, a record with node -1 would match a plane whose span is also
        // -1.
        if (node >= 0 && structure.planes[static_cast<size_t>(p)].span == node)
            return static_cast<int32_t>(j);
    }
    return -1;
}

int32_t findSpine(const GlueMap& glue, const X3DObject& object) {
    if (!object.IsValid())
        return -1;
    for (size_t s = 0; s < glue.spines.size(); ++s)
        if (glue.spines[s].anchorObject == object)
            return static_cast<int32_t>(s);
    return -1;
}

bool jointIsExpressionDriven(const GlueSpine& spine, size_t k) {
    // A joint beyond the end of the expressionDriven list, or in a spine without a constraint,
    // counts as not driven by an expression and so gets an operator.
    return spine.constraint && k < spine.constraint->expressionDriven.size() && spine.constraint->expressionDriven[k];
}

void deleteOperatorAt(const CString& statePath, const wchar_t* name) {
    CustomOperator op;
    if (findCustomOperator(statePath, name, op))
        deleteObject(op.GetFullName());
}

void deletePropertyNamed(const SceneItem& item, const wchar_t* name) {
    Property property;
    if (findPropertyByName(item, name, property))
        deleteObject(property.GetFullName());
}

}  // namespace

// Builds in dependency order: page, blob, cache contents, RetargetOp, then the operators of each
// mapped glue record. The indices stored on the page are positions in the glue's lists at this
// moment, so a change to those lists calls for running the set-up again.
bool createRetargetOperators(GlueMap* glue, StructureMotionBuffer* buffer, int32_t startFrame) {
    if (buffer == nullptr || buffer->targetMap == nullptr || buffer->targetMap->structure == nullptr)
        return false;
    ModelMap& map = *buffer->targetMap;
    Model model = map.getModel();
    if (!model.IsValid())
        return false;
    if (glue == nullptr) {
        Application().LogMessage(L"The live retarget needs the model's glue; no operators were created.", kvErrorMsg);
        return false;
    }
    const ModelStructure& structure = *map.structure;

    // Runs only after the arguments are checked, so a refused call leaves an existing set-up in
    // place. Past this point the old set-up is gone, even if a later step returns false.
    removeRetargetSetup(model);

    // The page is made first because removeRetargetSetup takes its presence as the sign that there
    // is something to remove.
    CustomProperty page(model.AddProperty(kAdjustPage, false, CString()).GetRef());
    if (!page.IsValid())
        return false;
    addRetargetAdjustParameters(page, &map, model);

    UserDataBlob blob(model.AddProperty(L"UserDataBlob", false, kRetargetCacheBlobName).GetRef());
    if (!blob.IsValid())
        return false;
    // The cache is filled before any operator is connected, since the first evaluation loads from
    // this blob and refuses an empty one.
    writeRetargetCache(blob, *buffer, startFrame);

    // The model's local state is the output of RetargetOp and the first input of the global and
    // up-vector operators, which ties their evaluation to it. Ping is an input so that raising its
    // value makes the pose be evaluated again.
    const KinematicState modelLocal = localState(model);
    createOperator(L"RetargetOp", modelLocal, {modelLocal, blob, page.GetParameter(adjust_names::kPing)});

    for (size_t i = 0; i < glue->mocaps.size(); ++i) {
        const GlueMocap& mocap = glue->mocaps[i];
        if (!isMapped(map, mocap))
            continue;
        const CString objectName = mocap.object.GetName();

        const int32_t j = findUpVectorPlane(*glue, structure, mocap.tagNode);
        if (j >= 0) {
            const GluePlane& plane = glue->planes[static_cast<size_t>(j)];
            const Parameter index = addIndexParameter(page, plane.object.GetName(), j);
            createOperator(L"RetargetUpVOp", globalState(plane.object), {modelLocal, index, blob});
        }

        const NodeMapEntry& entry = map.nodeMap[static_cast<size_t>(mocap.node)];
        // Decomposition targets replace the global operator: the mapped object itself is then not
        // posed here, and each target gets a local operator below its own parent. The two indices
        // are the target's source node and its position k in the list.
        if (!entry.decompTargets.empty()) {
            for (size_t k = 0; k < entry.decompTargets.size(); ++k) {
                const DecompTarget& target = entry.decompTargets[k];
                const Parameter source = addIndexParameter(page, objectName + L"src_" + target.name, target.node);
                const Parameter slot =
                    addIndexParameter(page, objectName + L"decomp_" + target.name, static_cast<int32_t>(k));
                createOperator(L"RetargetDecompOp", localState(target.object),
                               {globalState(target.object.GetParent3DObject()), source, slot, blob});
            }
        } else {
            // The index i counts unmapped records too. With records 0 and 2 mapped and 1 not, the
            // stored indices are 0 and 2, which is how the driver finds the glue record again.
            const Parameter index = addIndexParameter(page, objectName, static_cast<int32_t>(i));
            createOperator(L"RetargetGlobalOp", globalState(mocap.object), {modelLocal, index, blob});
        }

        const int32_t s = findSpine(*glue, mocap.object);
        if (s >= 0) {
            const GlueSpine& spine = glue->spines[static_cast<size_t>(s)];
            for (size_t k = 0; k < spine.joints.size(); ++k) {
                // Skipping keeps k as the joint's place in the spine: with joint 1 of three driven
                // by an expression, the operators get 0 and 2.
                if (jointIsExpressionDriven(spine, k))
                    continue;
                const X3DObject& joint = spine.joints[k].object;
                const Parameter spineIndex = addIndexParameter(page, joint.GetName() + L"_spine", s);
                const Parameter jointIndex = addIndexParameter(page, joint.GetName(), static_cast<int32_t>(k));
                createOperator(L"RetargetSpineOp", localState(joint),
                               {globalState(joint.GetParent3DObject()), spineIndex, jointIndex, blob});
            }
        }
    }

    // A spine whose joints could not be collected (its base joint deleted or
    // moved out from above its end since tagging) stays undriven; the rest
    // of the rig retargets.
    for (const GlueSpine& spine : glue->spines) {
        if (spine.joints.empty())
            Application().LogMessage(L"The spine " + spine.goal + L" is not driven: its base joint " + spine.base +
                                         L" is missing or not above its end joint " + spine.end +
                                         L". Tag the rig again to drive it.",
                                     kvWarningMsg);
    }

    openRetargetAdjustView(model, true);
    minimizeRotationOffsetViews();
    return true;
}

// Returns false, deleting nothing, when the model is invalid or has no adjustment page; true means
// a set-up was found and taken down.
bool removeRetargetSetup(const Model& model) {
    Property page;
    if (!model.IsValid() || !findPropertyByName(model, kAdjustPage, page))
        return false;
    deleteObject(page.GetFullName());
    deletePropertyNamed(model, kRetargetCacheBlobName);
    deletePropertyNamed(model, L"NVTRefFrames");

    deleteOperatorAt(localState(model).GetFullName(), L"RetargetOp");

    CStringArray families;
    families.Add(kv3DObjectFamily);
    // Searches all descendants rather than the glue's objects, so operators are also found on
    // objects the present glue no longer lists.
    const CRefArray objects = model.FindChildren(CString(), CString(), families, true);
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        const X3DObject object(objects[i]);
        if (!object.IsValid())
            continue;
        // An operator is looked up under the state it writes, so these paths must match the
        // outputs chosen in createRetargetOperators: global for RetargetGlobalOp and
        // RetargetUpVOp, local for the spine and decomposition operators.
        const CString globalPath = globalState(object).GetFullName();
        const CString localPath = localState(object).GetFullName();
        deleteOperatorAt(globalPath, L"RetargetGlobalOp");
        deleteOperatorAt(globalPath, L"RetargetUpVOp");
        deleteOperatorAt(localPath, L"RetargetSpineOp");
        deleteOperatorAt(localPath, L"RetargetDecompOp");
        // Rotation offsets go with the set-up, and as createRetargetOperators begins with this
        // removal, creating the operators again discards them as well.
        deletePropertyNamed(object, rotation_offset_names::kPage);
    }
    return true;
}

void removeSetupRecords(const Model& model, ProgressBar& bar, SetupRemoval what) {
    const bool everything = what == SetupRemoval::Everything;
    // The result is ignored on purpose of the sequence: a model without a live retarget still has
    // its other records removed.
    removeRetargetSetup(model);
    bar.Increment();
    if (everything)
        clearTagData(model);
    bar.Increment();
    removeAllTagProperties(model);
    bar.Increment();
    GlueMap::removeFromRig(model);
    bar.Increment();
    deleteMapProperty(model);
    bar.Increment();
    // Tag data and structure properties are deleted only for SetupRemoval::Everything; other
    // values keep both, while tag properties, glue, map and plot page go in either case.
    if (everything) {
        removeStructureProperties(model);
        bar.Increment();
    }
    removePlotRetargetPage(model);
    bar.Increment();
}

void removeTavroSetup(const Model& model) {
    minimizeRetargetAdjustView();
    minimizeRotationOffsetViews();
    // The earlier setting is kept and put back at the end, so a caller that had already switched
    // logging off finds it still off.
    const bool previous = setCommandLogging(false);

    ProgressBar bar = Application().GetUIToolkit().GetProgressBar();
    // The removal does not ask the bar whether it was cancelled, so no cancel button is offered.
    bar.PutCancelEnabled(false);
    bar.PutVisible(true);
    bar.PutMaximum(6);
    bar.PutStep(1);
    bar.PutCaption(L"Removing TAVRO setup data from model ....");

    removeSetupRecords(model, bar, SetupRemoval::Everything);

    bar.PutVisible(false);
    setCommandLogging(previous);
}
