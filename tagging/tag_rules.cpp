/*
 * Decides whether a rig node may be put on a tag, stores the accepted value on the page, and
 * checks a filled page as a whole. An assignment goes through the sharing rules, then an existence
 * check, then the store, and last a search for the mirrored rig node to offer to the left or right
 * partner tag. The page-wide sharing check applies the same pairwise rules in both directions. Tag
 * values live in the page's parameters, which the assignment path changes and the two page checks
 * only read.
 */
#include "tagging/tag_rules.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "core/scene_utilities.h"
#include "model/model_structure.h"
#include "tagging/tag_properties.h"

using namespace KVO;

namespace {

// Tag parameters start after the page's four fixed parameters.
constexpr int32_t kFirstTagParameter = 4;

CString valueText(const Parameter& p) { return CString(p.GetValue()); }

CString tagValue(const CustomProperty& page, const CString& tag) { return CString(page.GetParameterValue(tag)); }

void storeTag(const CustomProperty& page, const CString& tag, const CString& value) {
    // page is const here, so the write goes through a temporary copy of the handle.
    CustomProperty(page).PutParameterValue(tag, CValue(value));
}

// The part of a tag value a mode assigns: field 1 in mode 1, field 2 in mode 2.
CString fieldOfMode(const CString& value, int32_t mode) { return tagValueField(value, mode == 2 ? 2 : 1); }

// The range test lets callers pass a parent, span or anchor index that may be -1 or beyond the
// nodes; such an index simply matches no name.
bool isNamed(const ModelStructure& structure, int32_t node, const CString& name) {
    return node >= 0 && node < structure.numNodes && structure.nodes[static_cast<size_t>(node)].name == name;
}

// The sharing rules of step 5: other is a tag whose assigned field already
// holds node. Returns the refusal text, empty when the two may share.
CString sharingRefusal(const ModelStructure& structure, const CString& tag, int32_t idx, const CString& other,
                       const CString& node) {
    // The rules are directional: tag is being set while other already holds node. The first rule
    // that matches supplies the text, so the base node tests come before those for planes and
    // spines.
    const CString held = L"The rig node " + node + L" is already associated with ";
    if (isNamed(structure, 0, other))
        return held + L"the base node " + other + L".";
    if (idx == 0)
        return L"The base node " + tag + L" requires a rig node that has not been selected.";

    // Negative when other is a decomposition target; the name tests below then do not match it,
    // but the tests on idx can still refuse.
    const int32_t otherIdx = structure.getNodeIndex(other);
    for (const StructurePlane& plane : structure.planes) {
        // With the span at index 5, a tag at index 3 is refused here because 5 > 3, while the tag
        // at index 6 passes on to the next tests.
        if (isNamed(structure, plane.span, other) && plane.span > idx)
            return held + L"the end effector " + other + L".\n" + L"Only the child of " + other +
                   L" can be tagged to the same node.";
        if (isNamed(structure, plane.anchor_index, other))
            return held + L"the ik anchor " + other + L".";
        // The child is recognised by its index, which must directly follow the span's: for a span
        // at 5, a holder at 6 passes and a holder at 3 is refused.
        if (idx == plane.span && otherIdx != idx + 1)
            return held + L"node " + other + L".\n" +
                   L"The end effector requires a unique node for tagging (although it can share a node with its "
                   L"child).";
        if (idx == plane.anchor_index)
            return held + L"node " + other + L".\n" + L"The ik anchor requires a unique node for tagging.";
    }
    // A free node and its parent both need a rig node of their own. Each is tested twice, once as
    // the holder and once as the tag being set.
    for (int32_t k = 0; k < structure.numNodes; ++k) {
        const StructureNode& spine = structure.nodes[static_cast<size_t>(k)];
        if (spine.type != kFreeNode)
            continue;
        if (isNamed(structure, k, other))
            return held + L"the spine node " + other + L".";
        if (isNamed(structure, spine.parent, other))
            return held + L"the spine base " + other + L".";
        if (idx == k)
            return held + L"node " + other + L".\n" + L"The spine node requires a unique node for tagging.";
        if (idx == spine.parent)
            return held + L"node " + other + L".\n" + L"The spine base requires a unique node for tagging.";
    }
    return CString();
}

// A decomposition target: any rig node below the model that no other
// decomposition target holds.
bool validateDecompositionTarget(const CustomProperty& page, const CString& tag, const CString& node,
                                 const ModelStructure& structure, const Model& model) {
    // A name that is not found also clears the stored value, so the page does not keep a dead
    // reference. A refusal for double use further down leaves the old value alone.
    if (!findObjectNamed(model, node).IsValid()) {
        storeTag(page, tag, CString());
        Application().LogMessage(L"The " + node + L" node does not exist.", kvWarningMsg);
        return false;
    }
    for (const CRef& ref : page.GetParameters()) {
        const Parameter p(ref);
        const CString name = p.GetScriptName();
        // Names with a node index are structure tags, and a decomposition target may share its rig
        // node with those.
        if (name == tag || structure.getNodeIndex(name) >= 0)
            continue;
        if (valueText(p) == node) {
            warnUser(L"The " + node + L" node is already assigned to a sub controller.");
            return false;
        }
    }
    storeTag(page, tag, node);
    return true;
}

// Fills the left/right partner of tag with the rig node mirroring target,
// unless the partner's assigned field is already set.
void fillPartner(const CustomProperty& page, const CString& tag, const X3DObject& target, const Model& model,
                 int32_t mode) {
    if (tag.IsEmpty() || (tag[0] != L'l' && tag[0] != L'r'))
        return;
    // The flipped name counts as a partner only if the page has a parameter for it: "lfoot" leads
    // to "rfoot", while a tag "root" gives "loot" and stops at the validity test when there is no
    // such parameter.
    CString partner = tag;
    partner[0] = tag[0] == L'l' ? L'r' : L'l';
    const Parameter partnerParam = page.GetParameter(partner);
    if (!partnerParam.IsValid())
        return;
    const CString partnerValue = valueText(partnerParam);
    // Mode 1 would overwrite the whole value, so the whole value must be empty. Mode 2 only adds
    // the second field, so a control node may already be there.
    if (mode == 2 ? !tagValueField(partnerValue, 2).IsEmpty() : !partnerValue.IsEmpty())
        return;

    int32_t best = 2;  // a partner must share at least three characters
    CString name;
    findMirrorNode(model, target, name, best);
    if (best <= 2)
        return;
    if (mode != 2) {
        storeTag(page, partner, name);
        return;
    }
    // An extraction node cannot stand without a control node, so a partner that has no control yet
    // gets nothing.
    const CString control = tagValueField(partnerValue, 1);
    if (!control.IsEmpty())
        storeTag(page, partner, control + L"|" + name);
}

}  // namespace

namespace {

enum Side { kNoSide, kLeftSide, kRightSide };

// The side a rig node's name marks, and the name with the other side's
// marker in its place (empty without a marker). Marked are the words
// "Left"/"Right" anywhere in the name (also all lower or all upper case),
// and the letters L/R (either case) as a prefix before "_" or ".", between
// two "_", or as a suffix after "_" or "."; and a capital L or R that ends
// the name after a lower-case letter or begins it before a capital one
// ("ArmL", "LArm").
struct SideMark {
    Side side = kNoSide;
    std::wstring swapped;
};

SideMark sideMark(const std::wstring& name) {
    SideMark mark;
    // Records the side and builds the swapped name by replacing length characters at position at.
    // It returns a copy of mark, so the letter rules can return its result directly.
    auto swapAt = [&](size_t at, size_t length, const std::wstring& other, Side side) {
        mark.side = side;
        mark.swapped = name.substr(0, at) + other + name.substr(at + length);
        return mark;
    };

    // The earliest side word.
    static const wchar_t* const kWords[][2] = {{L"Left", L"Right"}, {L"left", L"right"}, {L"LEFT", L"RIGHT"}};
    size_t best = std::wstring::npos;
    // All six words are tried and the lowest position wins, whatever the order of the table.
    // "LeftHand_Right" is therefore a left name, swapped to "RightHand_Right".
    for (const auto& pair : kWords) {
        for (int k = 0; k < 2; ++k) {
            const size_t at = name.find(pair[k]);
            if (at != std::wstring::npos && (best == std::wstring::npos || at < best)) {
                best = at;
                swapAt(at, std::wcslen(pair[k]), pair[1 - k], k == 0 ? kLeftSide : kRightSide);
            }
        }
    }
    // A side word outranks the single letters: "LeftArm_R" stays left, and its last letter is not
    // looked at.
    if (mark.side != kNoSide)
        return mark;

    auto sideLetter = [](wchar_t c) {
        return c == L'L' || c == L'l' ? kLeftSide : c == L'R' || c == L'r' ? kRightSide : kNoSide;
    };
    // Keeps the case of the letter. It is called only with letters that passed a side test, so the
    // default branch stands for 'r'.
    auto other = [](wchar_t c) {
        switch (c) {
            case L'L':
                return std::wstring(1, L'R');
            case L'R':
                return std::wstring(1, L'L');
            case L'l':
                return std::wstring(1, L'r');
            default:
                return std::wstring(1, L'l');
        }
    };
    auto separator = [](wchar_t c) { return c == L'_' || c == L'.'; };
    const size_t n = name.size();
    if (n >= 2 && sideLetter(name[0]) != kNoSide && separator(name[1]))
        return swapAt(0, 1, other(name[0]), sideLetter(name[0]));
    // The bounds keep both neighbours inside the name: "Arm_L_01" becomes "Arm_R_01". The first
    // such letter from the left is used.
    for (size_t i = 1; i + 1 < n; ++i) {
        if (name[i - 1] == L'_' && name[i + 1] == L'_' && sideLetter(name[i]) != kNoSide)
            return swapAt(i, 1, other(name[i]), sideLetter(name[i]));
    }
    if (n >= 2 && sideLetter(name[n - 1]) != kNoSide && separator(name[n - 2]))
        return swapAt(n - 1, 1, other(name[n - 1]), sideLetter(name[n - 1]));
    // Without a separator only capitals count, and the neighbour's case must show a word boundary.
    // "ArmL" and "LArm" are marked, whereas "Lip" is not, because its second letter is lower case.
    const auto capital = [](wchar_t c) { return c == L'L' || c == L'R'; };
    if (n >= 2 && capital(name[n - 1]) && std::iswlower(name[n - 2]))
        return swapAt(n - 1, 1, other(name[n - 1]), sideLetter(name[n - 1]));
    if (n >= 2 && capital(name[0]) && std::iswupper(name[1]))
        return swapAt(0, 1, other(name[0]), sideLetter(name[0]));
    return mark;
}

// Walks the tree depth first and scores each name by the characters it shares with the target's at
// both ends. name and best carry the leading candidate through the recursion.
void findMirrorNodeOfSide(const X3DObject& object, const X3DObject& target, const SideMark& targetMark, CString& name,
                          int32_t& best) {
    const CString mine = object.GetName();
    const CString theirs = target.GetName();
    // This ends the branch, so nothing below the target itself is considered as its mirror.
    if (mine == theirs)
        return;
    const int32_t pre = commonAffixLength(mine, theirs, true);
    const int32_t suf = commonAffixLength(mine, theirs, false);
    const int32_t shorter = static_cast<int32_t>(std::min(mine.Length(), theirs.Length()));
    if (pre > 0 || suf > 0) {
        int32_t score = pre + suf;
        // One name is wholly covered by the match, as "Arm" is by "Arm1" with 3 + 0 = 3. That is
        // an extension of the name and not a mirror, and the branch ends here too.
        if (score == static_cast<int32_t>(mine.Length()) || score == static_cast<int32_t>(theirs.Length()))
            return;
        // "L_Arm" and "R_Arm" share the four-character ending "_Arm"; the shorter length is 5, so
        // the score rises from 4 to 5.
        if (shorter - score == 1)
            ++score;  // names that differ in a single character
        // A node marked for the target's own side is never its partner; the
        // target's name with the side swapped wins a tie with a node found
        // before it.
        const bool sameSide = targetMark.side != kNoSide && sideMark(mine.Wide()).side == targetMark.side;
        // For the target "L_Arm1", both "M_Arm1" and "R_Arm1" score 6; the exact swap wins
        // whichever is met first. "L_Arm2" would score 6 as well but is ruled out by its side.
        const bool swapped = targetMark.side != kNoSide && mine.Wide() == targetMark.swapped;
        // The test for an empty name keeps a score that merely equals the caller's starting
        // threshold from counting as a tie. The ancestor test comes last, so the climb is made
        // only for names that would win.
        if (!sameSide && (score > best || (score == best && swapped && !name.IsEmpty())) &&
            sameDepthCommonAncestor(object, target)) {
            best = score;
            name = mine;
        }
    }
    for (const CRef& child : object.GetChildren()) {
        if (child.IsA(kvX3DObjectID))
            findMirrorNodeOfSide(X3DObject(child), target, targetMark, name, best);
    }
}

}  // namespace

// True means accepted, or that node was empty, in which case nothing is stored here. A refusal for
// sharing leaves the page as it was, while a rig node that cannot be found clears the tag.
bool validateTagAssignment(const CustomProperty& tagPage, const CString& tag, const CString& node,
                           const ModelStructure& structure, const Model& model, const CString& currentValue,
                           int32_t mode) {
    const int32_t idx = structure.getNodeIndex(tag);
    if (node.IsEmpty())
        return true;
    // Decomposition targets have no extraction field, so mode and currentValue play no part for
    // them.
    if (idx < 0)
        return validateDecompositionTarget(tagPage, tag, node, structure, model);

    const CString first = tagValueField(currentValue, 1);
    if (mode == 2 && first.IsEmpty()) {
        warnUser(L"The animation control for the " + tag + L" node must be set before specifying the extraction node.");
        return false;
    }

    const CRefArray params = tagPage.GetParameters();
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        const Parameter p(params[i]);
        const CString other = p.GetScriptName();
        // Only the same field is compared: a control node clashes with control nodes and an
        // extraction node with extraction nodes.
        if (other == tag || fieldOfMode(valueText(p), mode) != node)
            continue;
        const CString refusal = sharingRefusal(structure, tag, idx, other, node);
        if (!refusal.IsEmpty()) {
            warnUser(refusal);
            return false;
        }
    }

    const X3DObject target = findObjectNamed(model, node);
    if (!target.IsValid()) {
        storeTag(tagPage, tag, CString());
        Application().LogMessage(L"The " + node + L" node does not exist", kvWarningMsg);
        return false;
    }
    // With the current value "hip|hipX", mode 2 and node "pelvisX" store "hip|pelvisX". Mode 1 and
    // node "pelvis" store "pelvis" alone, which drops the earlier extraction node.
    storeTag(tagPage, tag, mode == 2 ? first + L"|" + node : node);
    fillPartner(tagPage, tag, target, model, mode);
    return true;
}

// Compares each pair of tags once, the later parameter against the earlier ones, and stops at the
// first conflict with a message.
bool checkTagSharing(const ModelStructure& structure, const CustomProperty& tagPage) {
    const CRefArray params = tagPage.GetParameters();
    for (int32_t i = kFirstTagParameter; i < params.GetCount(); ++i) {
        const Parameter p(params[i]);
        const CString tag = p.GetScriptName();
        const CString value = valueText(p);
        if (value.IsEmpty())
            continue;
        const int32_t idx = structure.getNodeIndex(tag);
        for (int32_t j = kFirstTagParameter; j < i; ++j) {
            const Parameter q(params[j]);
            const CString other = q.GetScriptName();
            const int32_t otherIdx = structure.getNodeIndex(other);
            // A structure tag and a decomposition target may hold the same rig node, so mixed
            // pairs are passed over.
            if ((idx < 0) != (otherIdx < 0))
                continue;
            if (idx < 0) {
                if (valueText(q) == value) {
                    warnUser(L"The " + value + L" node is already assigned to a sub controller.");
                    return false;
                }
                continue;
            }
            // A pair is refused only when neither tag could have been set
            // after the other.
            for (int32_t mode = 1; mode <= 2; ++mode) {
                const CString node = fieldOfMode(value, mode);
                if (node.IsEmpty() || fieldOfMode(valueText(q), mode) != node)
                    continue;
                const CString refusal = sharingRefusal(structure, tag, idx, other, node);
                // The rules depend on which tag came first, and the page does not record that
                // order, so both directions are asked. A span at index 5 and a node at index 3
                // refuse each other both ways, so that pair fails.
                if (!refusal.IsEmpty() && !sharingRefusal(structure, other, otherIdx, tag, node).IsEmpty()) {
                    warnUser(refusal);
                    return false;
                }
            }
        }
    }
    return true;
}

// Runs two passes: first every tagged node's ancestors, then each plane's bones, which must be
// tagged all together or not at all.
bool checkTagHierarchy(const ModelStructure& structure, const CustomProperty& tagPage) {
    auto isEmpty = [&](int32_t node) {
        return tagValue(tagPage, structure.nodes[static_cast<size_t>(node)].name).IsEmpty();
    };
    for (int32_t k = 0; k < structure.numNodes; ++k) {
        if (isEmpty(k))
            continue;
        // Starts false because node k itself is tagged; afterwards it tells whether the ancestor
        // just passed was empty.
        bool belowEmpty = false;
        for (int32_t p = structure.nodes[static_cast<size_t>(k)].parent; p >= 0;
             p = structure.nodes[static_cast<size_t>(p)].parent) {
            const bool empty = isEmpty(p);
            // A single empty chain node between tagged ones is tolerated, two in a row are not. If
            // C is tagged and its parent B is an empty chain node, the walk goes on, but an empty
            // A above B is refused. An empty node of another type is refused at once.
            if (empty && (structure.nodes[static_cast<size_t>(p)].type != kChainNode || belowEmpty)) {
                warnUser(L"Because you tagged the " + structure.nodes[static_cast<size_t>(k)].name +
                         L" then you must also tag the " + structure.nodes[static_cast<size_t>(p)].name +
                         L" because it is higher in the hierarchy.");
                return false;
            }
            belowEmpty = empty;
        }
    }
    for (const StructurePlane& plane : structure.planes) {
        bool anyTagged = false;
        for (int32_t bone : plane.bones) {
            // Bone indices outside the structure are ignored in both loops, so an unused slot
            // neither starts the check nor fails it.
            if (bone >= 0 && bone < structure.numNodes && !isEmpty(bone))
                anyTagged = true;
        }
        if (!anyTagged)
            continue;
        for (int32_t bone : plane.bones) {
            if (bone < 0 || bone >= structure.numNodes || !isEmpty(bone))
                continue;
            warnUser(L"Incomplete tagging of a bone chain. '" + structure.nodes[static_cast<size_t>(bone)].name +
                     L"' must be assigned a rig node.");
            return false;
        }
    }
    return true;
}

// The target's side mark is worked out once here and passed down the walk. On entry best is the
// score to beat and name should be empty; if nothing beats it, both come back unchanged.
void findMirrorNode(const X3DObject& object, const X3DObject& target, CString& name, int32_t& best) {
    findMirrorNodeOfSide(object, target, sideMark(target.GetName().Wide()), name, best);
}

// Climbs from both nodes one parent at a time, so they meet only when they lie equally deep below
// a shared ancestor. Siblings meet at the first step. The climb also stops as soon as either side
// leaves the model of a.
bool sameDepthCommonAncestor(const X3DObject& a, const X3DObject& b) {
    const Model model = a.GetModel();
    X3DObject pa = a;
    X3DObject pb = b;
    do {
        pa = X3DObject(pa.GetParent());
        pb = X3DObject(pb.GetParent());
    } while (pa != pb && pa.GetModel() == model && pb.GetModel() == model);
    return pa == pb;
}

int32_t commonAffixLength(const CString& a, const CString& b, bool fromStart) {
    const size_t n = std::min(a.Length(), b.Length());
    size_t count = 0;
    while (count < n) {
        // Counting from the end reads the last character first, so names of different length line
        // up at their ends: "LeftArm" and "RightArm" share "tArm", which gives 4. Case matters.
        const wchar_t ca = fromStart ? a[count] : a[a.Length() - 1 - count];
        const wchar_t cb = fromStart ? b[count] : b[b.Length() - 1 - count];
        if (ca != cb)
            break;
        ++count;
    }
    return static_cast<int32_t>(count);
}
