// Tag properties: the persistent result of tagging a rig.
//
// - Every rig node that stands for a structure node (or a decomposition
//   target) carries a custom property "NVTTag": "tagname", "override",
//   "alignx".."alignz", "rollx".."rollz", "tpose_transform" (axis x,y,z,
//   angle, translation x,y,z as seven comma-separated numbers) and
//   "extractNode". An extraction node named by a tag carries
//   "NVTExtractionTag" with the six vector parameters only.
// - Tags are always rewritten as a whole: every writer first removes all
//   "NVTTag" and "NVTExtractionTag" below the model.
// - A tag value (the text of a "TagPPG" tag parameter) is empty, a rig node
//   name, or a rig node name, "|" and an extraction node name.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelStructure;

// Field 1 of a tag value: the text before the first "|" (the whole value
// when it has none). Field 2: the second part, only when the value splits
// into exactly two parts at "|"; empty otherwise. Any other field is empty.
KVO::CString tagValueField(const KVO::CString& value, int32_t field);

// Turns the tag parameters of tagPage (index 4 on) into tag properties on
// the rig below model, after removing every earlier tag property. With
// namesAreNodes each parameter tags the object named like the parameter and
// no extraction is written. Always true.
bool writeTagProperties(KVO::Model model, const ModelStructure& structure, const KVO::CustomProperty& tagPage,
                        bool namesAreNodes);

// The structure's align and roll axes of the group node named tag, taken as
// global directions and expressed in node's own axes (for a mirrored node
// the components of the axes whose global scaling is negative are negated:
// the node's axes point the other way). align and roll are left untouched
// when the structure has no group node of that name; callers zero them first.
void computeTagAlignment(const KVO::CString& tag, const ModelStructure& structure, const KVO::X3DObject& node,
                         KVO::MATH::CVector3& align, KVO::MATH::CVector3& roll);

// Removes every "NVTTag" and "NVTExtractionTag" of model and below it, with
// the numbered copies the host names when a second one is added to an
// object ("NVTExtractionTag1", ...).
void removeAllTagProperties(const KVO::Model& model);
// The recursive worker: object itself and all its descendants.
void removeTagPropertiesRecursive(const KVO::X3DObject& object);

// The "tpose_transform" text of a global pose: axis x,y,z, angle, then
// translation x,y,z, each in the host's number text; scaling is not stored.
KVO::CString tagPoseText(const KVO::MATH::CTransformation& global);

// Adds "NVTTag" to object with its parameters in order: "tagname" := tag,
// "override" empty, align and roll, "tpose_transform" from the object's global
// pose now, "extractNode" := extractNode. The new property (invalid when the
// object is not valid).
KVO::CustomProperty addTagProperty(const KVO::X3DObject& object, const KVO::CString& tag,
                                   const KVO::MATH::CVector3& align, const KVO::MATH::CVector3& roll,
                                   const KVO::CString& extractNode);
// Adds "NVTTag" as a map block carries it: "tagname" := tag, "override",
// align and roll, "tpose_transform" := tag (no pose: the map reader then
// takes the node's current pose) and no "extractNode".
KVO::CustomProperty addMapTagProperty(const KVO::X3DObject& object, const KVO::CString& tag,
                                      const KVO::CString& override, const KVO::MATH::CVector3& align,
                                      const KVO::MATH::CVector3& roll);
// Adds "NVTTag" holding "tagname" := tag alone.
KVO::CustomProperty addBareTagProperty(const KVO::X3DObject& object, const KVO::CString& tag);
// Adds "NVTExtractionTag" to object with the six vector parameters.
KVO::CustomProperty addExtractionTagProperty(const KVO::X3DObject& object, const KVO::MATH::CVector3& align,
                                             const KVO::MATH::CVector3& roll);
