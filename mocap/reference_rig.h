// The reference rig generated from a body structure to fit C3D markers
// ("C3DRig"): one sphere per structure node at the node's rest position,
// parented by offset parent under the null "GlobalSRT", a "_end" sphere at
// the tip of every leaf, connection lines along the bones, "NVTStructTag"
// (the bone's offset in structure units) on every sphere that starts a bone,
// every sphere's global rotation linked to the root sphere's ("AddExpr" with
// the root's parameter path), and symmetry operators between spheres whose
// names differ only in a leading "l" / "r".
//
// ModelStructure::buildESRModel (declared with the structure) builds it at
// the origin under the name "ESR"; buildESRModelFromFile loads the structure,
// names the rig, turns it to face the marker cloud, lifts it to the cloud's
// centre height when it stands lower and gives it a tagging page.
#pragma once

#include "kvo/kvo.h"

class ModelStructure;

constexpr const wchar_t* kC3DRigName = L"C3DRig";
constexpr const wchar_t* kStructTagName = L"NVTStructTag";

// model is invalid when the structure does not load (the loader logs why).
void buildESRModelFromFile(KVO::Model& model, const KVO::CString& structureName, const KVO::MATH::CVector3& size,
                           const KVO::MATH::CVector3& position, const KVO::MATH::CVector3& direction,
                           const KVO::CString& name);
// The same from a structure already loaded (the caller keeps it).
void buildESRModelFromStructure(KVO::Model& model, const ModelStructure& structure, const KVO::MATH::CVector3& size,
                                const KVO::MATH::CVector3& position, const KVO::MATH::CVector3& direction,
                                const KVO::CString& name);

// True when one name begins with a lower-case "l" and the other with "r" and
// the rest of the two names is the same (lHand / rHand; not LHand / RHand).
bool isMirrorPairByName(const KVO::X3DObject& a, const KVO::X3DObject& b);
// Where the parent chains of a and b meet, climbing both in step; their
// model when they meet only there.
KVO::X3DObject findCommonAncestor(const KVO::X3DObject& a, const KVO::X3DObject& b);
