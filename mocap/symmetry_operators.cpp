/*
 * Keeps pairs of rig objects mirrored: moving the selected one writes a new position into its
 * partner's local state. Creating a tie stores the partner's name and the node's starting
 * translation on the node, then connects an operator whose output is the partner. On evaluation,
 * the exported callbacks unpack the operator's input ports and call updateSymmetryNode, which
 * finds the moved node, mirrors its old and new places and shifts the partner accordingly. The
 * blobs carry state between evaluations, so an update must read the old translation before storing
 * the new one.
 */
#include "mocap/symmetry_operators.h"

#include <cstring>

#include "core/scene_utilities.h"
#include "mocap/blob_doubles.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

constexpr const wchar_t* kSymmetryOp = L"RetargetSymmetryOp";
constexpr const wchar_t* kSymmetrySpecialOp = L"RetargetSymmetrySpecialOp";
constexpr uint32_t kBlobBytes = 24;

// Packs X, Y and Z at byte offsets 0, 8 and 16; readTranslation relies on the same layout, so
// change both together.
void writeTranslation(const UserDataBlob& blob, const CVector3& t) {
    unsigned char bytes[kBlobBytes];
    putBlobDouble(bytes, t.GetX());
    putBlobDouble(bytes + 8, t.GetY());
    putBlobDouble(bytes + 16, t.GetZ());
    UserDataBlob(blob).PutValue(bytes, kBlobBytes);
}

// The translation stored in a symmetry blob; false when it holds no data.
bool readTranslation(const UserDataBlob& blob, CVector3& out) {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    // A blob shorter than 24 bytes counts as empty, and out is then left untouched.
    if (!blob.IsValid() || !blob.GetValue(data, size).Succeeded() || !data || size < kBlobBytes)
        return false;
    out.Set(getBlobDouble(data), getBlobDouble(data + 8), getBlobDouble(data + 16));
    return true;
}

UserDataBlob findBlob(const SceneItem& item) {
    Property p;
    if (!findPropertyByName(item, kSymmetryBlobName, p))
        return UserDataBlob();
    return UserDataBlob(p.GetRef());
}

// pose expressed in frame, its X translation negated, composed with frame
// again: the mirror image of pose across frame's YZ plane.
CTransformation mirrored(const CTransformation& pose, const CTransformation& frame) {
    // With an unrotated, unscaled frame at x = 2 and a pose at x = 5, the pose sits at 3 in the
    // frame, becomes -3, and returns to the world at x = -1. Only the translation is flipped;
    // rotation and scaling pass through.
    CTransformation inFrame = MapWorldPoseToObjectSpace(frame, pose);
    CVector3 t = inFrame.GetTranslation();
    t.PutX(-t.GetX());
    inFrame.SetTranslation(t);
    CTransformation out;
    out.Mul(inFrame, frame);
    return out;
}

// The selected object whose global state is g and that carries a symmetry
// property and a blob with data.
bool findMovedNode(const KinematicState& g, X3DObject& node, UserDataBlob& blob) {
    const CString wanted = g.GetFullName();
    CRefArray selection = Application().GetSelection().GetArray();
    for (int32_t i = 0; i < selection.GetCount(); ++i) {
        X3DObject o(selection[i]);
        // The operator input names a kinematic state, not its object, so the match is made on the
        // full name with the state's suffix added.
        if (!o.IsValid() || o.GetFullName() + L".kine.global" != wanted)
            continue;
        UserDataBlob b = findBlob(o);
        CVector3 unused;
        Property p;
        if (!readTranslation(b, unused) || !findPropertyByName(o, kSymmetryPropertyName, p))
            continue;
        node = o;
        blob = b;
        return true;
    }
    return false;
}

void deleteSymmetryOperators(const X3DObject& object) {
    const CString path = object.GetFullName() + L".kine.local";
    for (const wchar_t* type : {kSymmetryOp, kSymmetrySpecialOp}) {
        CustomOperator op;
        while (findCustomOperator(path, type, op)) {
            // A failed delete must end the loop, or the same operator would be found again
            // forever.
            if (!deleteObject(op.GetFullName()).Succeeded())
                break;
        }
    }
}

void deleteSymmetryProperty(const X3DObject& object) {
    Property p;
    if (findPropertyByName(object, kSymmetryPropertyName, p))
        deleteObject(p.GetFullName());
}

}  // namespace

// Undoes one direction only: operators driving node and the partner's own property stay. The
// node's blob stays too, and createSymmetryOperator reuses it.
bool removeSymmetryOperator(const X3DObject& node, const X3DObject& partner) {
    deleteSymmetryOperators(partner);
    deleteSymmetryProperty(node);
    return true;
}

void createSymmetryOperator(const X3DObject& tied, const X3DObject& partner, const X3DObject& reference) {
    X3DObject node = tied;
    removeSymmetryOperator(node, partner);
    CustomProperty target = node.AddCustomProperty(kSymmetryPropertyName);
    Parameter p;
    target.AddParameter(L"target", CValue::kvString, 4, CString(), CString(), CValue(partner.GetName()), p);

    UserDataBlob blob = findBlob(node);
    if (!blob.IsValid())
        blob = UserDataBlob(node.AddProperty(L"UserDataBlob", false, kSymmetryBlobName).GetRef());
    // Seeds the "last seen" place, so the first update measures movement from here. Without data
    // in the blob, findMovedNode would pass over this node.
    writeTranslation(blob, node.GetKinematics().GetLocal().GetTransform(CTime::Now).GetTranslation());

    // Siblings need no parent inputs: their callback passes the reference as both parents, which
    // holds only if the reference is the shared parent.
    const bool siblings = node.GetParent3DObject() == partner.GetParent3DObject();
    CustomOperator op(Application().GetFactory().CreateObject(siblings ? kSymmetrySpecialOp : kSymmetryOp));
    if (!op.IsValid())
        return;
    op.PutAlwaysEvaluate(true);
    op.AddOutputPort(partner.GetKinematics().GetLocal().GetRef());
    // The order of the input ports is a contract with the callbacks, which fetch them by index:
    // node 0, node parent 1, partner parent 2, reference 3, or node 0 and reference 1 for
    // siblings.
    op.AddInputPort(node.GetKinematics().GetGlobal().GetRef());
    if (!siblings) {
        op.AddInputPort(node.GetParent3DObject().GetKinematics().GetGlobal().GetRef());
        op.AddInputPort(partner.GetParent3DObject().GetKinematics().GetGlobal().GetRef());
    }
    op.AddInputPort(reference.GetKinematics().GetGlobal().GetRef());
    op.Connect(kvConstructionModeSecondaryShape);
}

void removeSymmetrySetup(const Model& model) {
    CStringArray families;
    families.Add(kv3DObjectFamily);
    CRefArray all = model.FindChildren(CString(), CString(), families, true);
    for (int32_t i = 0; i < all.GetCount(); ++i) {
        X3DObject o(all[i]);
        if (!o.IsValid())
            continue;
        // Each object is cleared both as a driven partner and as a tied node, so ties go whichever
        // way they point.
        deleteSymmetryOperators(o);
        deleteSymmetryProperty(o);
    }
    CValue unused;
    Application().ExecuteCommand(
        L"RemoveAllAnimation",
        CValueArray{CValue(L"B:" + model.GetName()), CValue(1), CValue(3), CValue(2), CValue(128), CValue(false)},
        unused);
}

void updateSymmetryNode(const KinematicState& g, const KinematicState& nodeParent, const KinematicState& partnerParent,
                        const KinematicState& reference, KinematicState& output) {
    Application app;
    Property wizard;
    if (!findPropertyByName(app.GetActiveSceneRoot(), L"MocapToRig", wizard))
        return;
    X3DObject node;
    UserDataBlob nodeBlob;
    // Also stops feedback: when a pair is tied both ways and only one is selected, the operator
    // running the other way returns here.
    if (!findMovedNode(g, node, nodeBlob))
        return;

    const CTransformation r = reference.GetTransform(CTime::Now);
    const CTransformation gNow = g.GetTransform(CTime::Now);
    const CTransformation pn = nodeParent.GetTransform(CTime::Now);
    const CTransformation pp = partnerParent.GetTransform(CTime::Now);
    CVector3 last;
    // Cannot fail here, since findMovedNode has already read this blob.
    readTranslation(nodeBlob, last);

    Property targetProperty;
    findPropertyByName(node, kSymmetryPropertyName, targetProperty);
    const CString partnerName = targetProperty.GetParameterValue(L"target", CTime::Now).GetAsText();
    X3DObject partner = node.GetModel().FindChild(partnerName, CString(), CStringArray(), true);
    UserDataBlob partnerBlob = partner.IsValid() ? findBlob(partner) : UserDataBlob();
    CVector3 unused;
    const bool on = static_cast<bool>(wizard.GetParameterValue(L"C3DSymmetry", CTime::Now));
    // The partner needs a filled blob of its own, which createSymmetryOperator gives only to the
    // tied node; the translation read here is not used.
    if (readTranslation(partnerBlob, unused) && on) {
        CTransformation previous;
        previous.SetTranslation(last);
        CTransformation previousWorld;
        previousWorld.Mul(previous, pn);
        const CTransformation m0 = mirrored(previousWorld, r);

        CTransformation partnerWorld;
        partnerWorld.Mul(output.GetTransform(CTime::Now), pp);
        CVector3 delta;
        // The pair's existing offset, kept through the move. With all frames at the origin, a node
        // going from x = 2 to 5 and a partner at -3: m0 is at -2, delta is -1, m1 is at -5, and
        // the partner lands at -6.
        delta.Sub(partnerWorld.GetTranslation(), m0.GetTranslation());

        CTransformation m1 = mirrored(gNow, r);
        CVector3 t = m1.GetTranslation();
        t.AddInPlace(delta);
        m1.SetTranslation(t);
        const CTransformation local = MapWorldPoseToObjectSpace(pp, m1);
        // Keeps the partner's record current, so selecting it later does not make this move look
        // like its own.
        writeTranslation(partnerBlob, local.GetTranslation());
        output.PutTransform(local, CTime::Now);
        // The partner stays where it was put once the operator stops
        // writing (symmetry off, another node moved): its own position
        // parameters take the mirrored place too.
        const CVector3 put = local.GetTranslation();
        KinematicState own = partner.GetKinematics().GetLocal();
        own.PutParameterValue(L"posx", CValue(put.GetX()));
        own.PutParameterValue(L"posy", CValue(put.GetY()));
        own.PutParameterValue(L"posz", CValue(put.GetZ()));
    }
    // Done even with symmetry off; otherwise switching it on would apply all the movement made
    // meanwhile in one jump.
    writeTranslation(nodeBlob, MapWorldPoseToObjectSpace(pn, gNow).GetTranslation());
}

KVO_PLUGIN_EXPORT CStatus RetargetSymmetryOp_Update(CRef& in) {
    // Exceptions end here, so none crosses the exported boundary into the host.
    try {
        OperatorContext ctx(in);
        KinematicState output(ctx.GetOutputTarget());
        updateSymmetryNode(KinematicState(CRef(ctx.GetInputValue(0))), KinematicState(CRef(ctx.GetInputValue(1))),
                           KinematicState(CRef(ctx.GetInputValue(2))), KinematicState(CRef(ctx.GetInputValue(3))),
                           output);
    } catch (...) {}
    return CStatus::OK;
}

KVO_PLUGIN_EXPORT CStatus RetargetSymmetrySpecialOp_Update(CRef& in) {
    try {
        OperatorContext ctx(in);
        KinematicState output(ctx.GetOutputTarget());
        const KinematicState reference(CRef(ctx.GetInputValue(1)));
        updateSymmetryNode(KinematicState(CRef(ctx.GetInputValue(0))), reference, reference, reference, output);
    } catch (...) {}
    return CStatus::OK;
}
