// The workers of "LoadTavroFile" and "SaveTavroFile": a normalized-motion
// file onto a tagged rig, and a tagged rig's motion into one.
//
// A load reads and checks the whole file, the target's map, the file's
// structure against the target's and the target's glue before the live
// set-up is made; only then is an earlier set-up replaced, so a load that
// fails leaves the target as it was.

#include <limits>
#include <memory>
#include <string>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "core/xml_document.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_commands.h"

using namespace KVO;

namespace {

// Moves normalized motion between files and tagged rigs, checking first and acting last. Both
// workers read the rig's map through readRigMap and stop at the first failed check with a warning
// and false. A load also compares the file's structure with the rig's through
// findStructureMismatch before it applies the motion; a save checks the frame range before it
// writes.
CString number(int64_t n) { return CString(std::to_wstring(n)); }

CString describe(const ModelStructure& s) {
    return L"\"" + s.type + L"\" (" + number(s.numNodes) + L" nodes, " + number(s.numPlanes) + L" planes)";
}

}  // namespace

// An empty string means the structures match; otherwise the text describes the first difference
// found. Type and counts are compared first, because the loops below index both structures with
// the file's counts. The vectors must hold at least that many entries.
CString findStructureMismatch(const ModelStructure& file, const ModelStructure& target) {
    if (file.type != target.type || file.numNodes != target.numNodes || file.numPlanes != target.numPlanes)
        return L"The Tavro file holds the motion of the structure " + describe(file) +
               L"; the model is tagged to the structure " + describe(target) + L".";
    // Names are compared position by position, so order counts: "Hip", "Knee" against "Knee",
    // "Hip" is already reported at node 0.
    for (int32_t i = 0; i < file.numNodes; ++i)
        if (file.nodes[static_cast<size_t>(i)].name != target.nodes[static_cast<size_t>(i)].name)
            return L"Node " + number(i) + L" of the Tavro file is \"" + file.nodes[static_cast<size_t>(i)].name +
                   L"\" and of the model's structure \"" + target.nodes[static_cast<size_t>(i)].name +
                   L"\": the file was saved from another structure.";
    for (int32_t p = 0; p < file.numPlanes; ++p) {
        const StructurePlane& a = file.planes[static_cast<size_t>(p)];
        const StructurePlane& b = target.planes[static_cast<size_t>(p)];
        if (a.span != b.span || a.mid != b.mid || a.anchor_index != b.anchor_index)
            return L"Plane " + number(p) +
                   L" of the Tavro file joins other nodes than the model's structure: the "
                   L"file was saved from another structure.";
    }
    return CString();
}

bool loadTavroFile(const CString& file, const Model& target, int32_t start) {
    if (!fileExists(file)) {
        warnUser(L"Cannot open the Tavro file " + file + L".");
        return false;
    }
    // The structure outlives the map that borrows it.
    std::unique_ptr<ModelStructure> fileStructure;
    ModelMap sourceMap;
    const bool read = isXmlFile(file) ? sourceMap.loadNormMotionXml(file) : sourceMap.loadNormMotionText(file);
    // Ownership is taken before the result is tested, so the structure is also freed when reading
    // failed halfway.
    fileStructure.reset(sourceMap.structure);
    if (!read) {
        warnUser(L"The Tavro file " + file + L" could not be read; nothing was loaded.");
        return false;
    }
    RigMap targetRig = readRigMap(target);
    if (!targetRig.usable()) {
        warnUser(L"Failed to read destmodel map from source model.");
        return false;
    }
    const CString mismatch = findStructureMismatch(*fileStructure, *targetRig.structure);
    if (!mismatch.IsEmpty()) {
        warnUser(mismatch);
        return false;
    }
    // The glue is read against the target's map, so this has to follow the usable() check. It is
    // owned here and only lent to the call below.
    const std::unique_ptr<GlueMap> glue = readRigGlue(target, targetRig.map.get());
    if (!glue) {
        warnUser(L"Failed to read glue data from target model.");
        return false;
    }
    return targetRig.map->applyNormalizedMotion(sourceMap, glue.get(), start);
}

bool saveTavroFile(const Model& model, const CString& file, int32_t start, int32_t end) {
    RigMap rig = readRigMap(model);
    // Tested ahead of usable() so that a missing structure gets its own message.
    if (!rig.structure) {
        warnUser(L"Cannot create structure.");
        return false;
    }
    if (!rig.usable()) {
        warnUser(L"Failed to read the map from the source model.");
        return false;
    }
    // Equal frames are allowed and save a single frame.
    if (end < start) {
        warnUser(L"The end frame of the saved range must not come before its start frame.");
        return false;
    }
    // Both ends count, hence the 1. The sum is done in 64 bits because a range from -2147483647 to
    // 2147483647 has 4294967295 frames, which would overflow int32_t.
    if (static_cast<int64_t>(end) - start + 1 > ModelMap::kMaxRigMotionFrames) {
        warnUser(ModelMap::rangeTooLongMessage());
        return false;
    }
    if (!rig.map->saveNormMotionXml(file, start, end)) {
        warnUser(L"The Tavro file " + file + L" could not be written.");
        return false;
    }
    return true;
}
