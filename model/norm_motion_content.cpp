// The checks and the hand-over shared by the two normalized-motion readers.
#include "model/norm_motion_content.h"

#include <cmath>
#include <string>

namespace {

KVO::CString number(int64_t n) { return KVO::CString(std::to_wstring(n)); }

bool isFinite(const KVO::MATH::CTransformation& t) {
    const KVO::MATH::CVector3 p = t.GetTranslation();
    const KVO::MATH::CQuaternion q = t.GetRotationQuaternion();
    return std::isfinite(p.GetX()) && std::isfinite(p.GetY()) && std::isfinite(p.GetZ()) && std::isfinite(q.GetW()) &&
           std::isfinite(q.GetX()) && std::isfinite(q.GetY()) && std::isfinite(q.GetZ());
}

}  // namespace

// The text reader relies on this to find the end of a key record: the first word that is no
// channel name belongs to the next record.
bool isChannelName(const KVO::CString& word) {
    for (const wchar_t* name : kFCurveKeyChannelNames)
        if (word == name)
            return true;
    return false;
}

void logNormMotionFault(const KVO::CString& path, const KVO::CString& fault) {
    KVO::Application().LogMessage(KVO::CString(L"Cannot read the Tavro file ") + path + L": " + fault + L".",
                                  KVO::kvWarningMsg);
}

// The checks run in a fixed order and the first failure is returned. The null check leads because
// the later ones read the structure.
KVO::CString NormMotionContent::findFault() const {
    if (!structure)
        return L"it holds no structure";
    const int32_t n = structure->numNodes;
    if (!std::isfinite(legLength) || !std::isfinite(hipOffset))
        return L"its leg length or hip offset is not a number";
    for (size_t i = 0; i < lengths.size(); ++i)
        if (!std::isfinite(lengths[i]))
            return L"the length of node " + number(static_cast<int64_t>(i)) + L" is not a number";
    // With n = 3 this accepts 0 to 2, so the default index -1 is refused.
    auto isNode = [n](int32_t i) { return i >= 0 && i < n; };
    for (int32_t p = 0; p < structure->numPlanes; ++p) {
        const StructurePlane& plane = structure->planes[static_cast<size_t>(p)];
        bool ok = isNode(plane.span) && isNode(plane.mid) && isNode(plane.anchor_index);
        // An empty bone list passes; the loop stops at the first bad index.
        for (int32_t b = 0; ok && b < plane.bones.GetCount(); ++b)
            ok = isNode(plane.bones[b]);
        if (!ok)
            return L"plane " + number(p) + L" names a node outside its " + number(n) + L" nodes";
    }
    // A missing pose table is not a fault.
    if (poses)
        for (const KVO::MATH::CTransformation& t : poses->data())
            if (!isFinite(t))
                return L"a pose holds a number that is not finite";
    for (const FCurveKeyRecord& record : keys)
        for (int32_t c = 0; c < 6; ++c)
            for (double t : record.channel(c))
                if (!std::isfinite(t))
                    return L"a key time of \"" + record.name + L"\" is not a number";
    return KVO::CString();
}

void NormMotionContent::installInto(ModelMap& map) {
    // The map receives a raw pointer and this content no longer holds a structure, so findFault
    // has to run before this.
    map.structure = structure.release();
    map.allocateEntries();
    // Stops at the shorter list: surplus lengths are dropped, and entries without one keep what
    // allocateEntries left.
    for (size_t i = 0; i < map.nodeMap.size() && i < lengths.size(); ++i)
        map.nodeMap[i].length = lengths[i];
    map.AnimationLength = frames;
    map.legLength = legLength;
    map.hipOffset = hipOffset;
    map.poseTable = std::move(poses);
    map.fcurveKeys = std::move(keys);
    // Counted from the map's vector, since keys has just been moved from.
    map.fcurveKeyCount = static_cast<int32_t>(map.fcurveKeys.size());
}

// A fault from the reader wins and skips findFault, as the content may then be only partly filled.
// The map is touched only after both are clear.
bool NormMotionContent::finish(ModelMap& map, const KVO::CString& path, KVO::CString fault) {
    if (fault.IsEmpty())
        fault = findFault();
    if (!fault.IsEmpty()) {
        logNormMotionFault(path, fault);
        return false;
    }
    installInto(map);
    return true;
}
