// Tagging rules: whether one rig node may be assigned to one tag of the
// tagging tool page "TagPPG", the fill of the left/right partner tag, and the
// check that the values of the whole page form a complete tagging.
//
// - A tag is a "TagPPG" parameter from index 4 on, named after a structure
//   node (in structure order; parameter 4 is node 0, the base node) or a
//   decomposition target. Its value is a tag value (tagValueField).
// - Mode 1 assigns the control node (field 1), mode 2 the extraction node
//   (field 2).
// - Every refusal is explained once: through warnUser (log and message box),
//   except the two "does not exist" cases, which are logged as warnings only
//   and empty the tag's value.
// - The partner of a tag whose name begins with a lower-case "l" is the tag
//   named with "r" in its place, and the reverse; any other first character
//   (upper-case L and R included) has no partner. A partner's value is
//   written without running the rules on it.
#pragma once

#include <cstdint>

#include "kvo/kvo.h"

class ModelStructure;

// Checks node (a rig node name) for tag and stores it on acceptance (mode 1:
// node as the whole value; mode 2: field 1 of currentValue, "|", node), then
// fills an empty partner tag with the best mirror node. An empty node is
// accepted at once and changes nothing. On refusal nothing is stored, except
// that a node missing below model empties the tag.
bool validateTagAssignment(const KVO::CustomProperty& tagPage, const KVO::CString& tag, const KVO::CString& node,
                           const ModelStructure& structure, const KVO::Model& model, const KVO::CString& currentValue,
                           int32_t mode);

// True when no two tags of the page share a rig node in a way the sharing
// rules refuse whichever of the two is set last (a value refused while typed
// stays in its field until it is changed). Decomposition targets must not
// share a node with each other. False after one message.
bool checkTagSharing(const ModelStructure& structure, const KVO::CustomProperty& tagPage);

// True when every tagged structure node has its ancestors tagged (an
// untagged chain node is tolerated between two tagged nodes) and every plane
// is either wholly tagged or wholly untagged. Decomposition targets are not
// looked at. False after one message.
bool checkTagHierarchy(const ModelStructure& structure, const KVO::CustomProperty& tagPage);

// Depth-first search from object (object first, then its 3D children in the
// host's order) for the rig node whose name best matches target's by common
// prefix plus suffix, at the same depth below their common ancestor. A
// candidate must score strictly above best; name and best are updated. An
// object named like target, or whose whole name is made of the common parts,
// is skipped together with everything below it.
// When target's name marks a side ("Left"/"Right", L/R before or after a
// "_" or ".", a capital L or R at either end), a candidate marked for the
// same side is never chosen, and the target's name with the other side's
// marker wins a tie with a candidate found before it.
void findMirrorNode(const KVO::X3DObject& object, const KVO::X3DObject& target, KVO::CString& name, int32_t& best);

// True when a and b lie the same number of levels below their nearest common
// ancestor inside a's model.
bool sameDepthCommonAncestor(const KVO::X3DObject& a, const KVO::X3DObject& b);

// The number of equal characters (case-sensitive) at the start (fromStart)
// or the end of a and b, at most the length of the shorter.
int32_t commonAffixLength(const KVO::CString& a, const KVO::CString& b, bool fromStart);
