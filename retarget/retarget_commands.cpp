// The "Retarget" worker and the steps every worker on a tagged rig shares.

#include "retarget/retarget_commands.h"

#include <limits>

#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"

using namespace KVO;

// The value saved here is the setting that was in force before the call, so guards can nest: an
// inner one puts back "off" and only the outermost restores the original.
CmdLogGuard::CmdLogGuard() : m_previous(setCommandLogging(false)) {}

CmdLogGuard::~CmdLogGuard() { setCommandLogging(m_previous); }

// These are defaulted here because the header only forward-declares ModelStructure and ModelMap,
// and unique_ptr needs the complete types to delete them.
RigMap::RigMap() = default;
RigMap::~RigMap() = default;
RigMap::RigMap(RigMap&&) noexcept = default;
RigMap& RigMap::operator=(RigMap&&) noexcept = default;

bool RigMap::usable() const { return structure && map && map->valid; }

RigMap readRigMap(const Model& model) {
    RigMap rig;
    rig.structure.reset(ModelStructure::createFromGrid(model));
    // The map stays null on this return, which usable() reports as false.
    if (!rig.structure)
        return rig;
    // The map's raw pointer survives a move of the RigMap, since the structure stays at its heap
    // address.
    rig.map = std::make_unique<ModelMap>(model, rig.structure.get());
    rig.map->readMapProperty();
    return rig;
}

std::unique_ptr<GlueMap> readRigGlue(const Model& model, ModelMap* map) {
    std::unique_ptr<GlueMap> glue(GlueMap::readFromRig(model));
    if (glue)
        glue->bindToRig(model, map);
    return glue;
}

bool retargetModelToModel(const Model& source, const Model& target, int32_t start, int32_t end) {
    if (source == target) {
        warnUser(L"Source and target models must be different models.");
        return false;
    }
    if (end < start) {
        warnUser(L"The end frame of the retarget must not come before its start frame.");
        return false;
    }
    // Keeps the end + 1 passed to applyRigMotion from overflowing.
    if (end == std::numeric_limits<int32_t>::max()) {
        warnUser(L"The end frame of the retarget is too large.");
        return false;
    }
    // Widened to 64 bits because a negative start could overflow the subtraction; frames 10 to 20
    // count as 11.
    if (static_cast<int64_t>(end) - start + 1 > ModelMap::kMaxRigMotionFrames) {
        warnUser(ModelMap::rangeTooLongMessage());
        return false;
    }
    RigMap sourceRig = readRigMap(source);
    if (!sourceRig.usable()) {
        warnUser(L"Failed to read model map from source model.");
        return false;
    }
    RigMap targetRig = readRigMap(target);
    if (!targetRig.usable()) {
        warnUser(L"Failed to read model map from target model.");
        return false;
    }
    // Declared after targetRig, so the glue is destroyed before the map it was bound to.
    const std::unique_ptr<GlueMap> glue = readRigGlue(target, targetRig.map.get());
    if (!glue) {
        warnUser(L"Failed to read glue data from target model.");
        return false;
    }
    // The inclusive end becomes one past the last frame: 10 to 20 is passed as 10 and 21.
    return targetRig.map->applyRigMotion(*sourceRig.map, glue.get(), start, end + 1);
}
