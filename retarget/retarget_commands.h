// Workers of the retarget, motion-file and C3D commands. The command shells
// have checked the arguments (models valid, paths and frames present) before
// any of these runs; each reports its own failures and returns the result the
// command passes back as its "ReturnValue".
#pragma once

#include <cstdint>
#include <memory>

#include "kvo/kvo.h"

class GlueMap;
class ModelMap;
class ModelStructure;

// Keeps the host's command logging off for the guard's lifetime: switched
// off on construction, the earlier setting put back on destruction (every
// way out of a worker, an exception included).
class CmdLogGuard {
public:
    CmdLogGuard();
    ~CmdLogGuard();
    CmdLogGuard(const CmdLogGuard&) = delete;
    CmdLogGuard& operator=(const CmdLogGuard&) = delete;

private:
    bool m_previous;
};

// A rig's map rebuilt from its stored records. The map borrows the
// structure; members are destroyed map first.
struct RigMap {
    RigMap();
    ~RigMap();
    RigMap(RigMap&&) noexcept;
    RigMap& operator=(RigMap&&) noexcept;

    std::unique_ptr<ModelStructure> structure;
    std::unique_ptr<ModelMap> map;
    // True when the structure was found and the map's "NVTMap" read.
    bool usable() const;
};

// "NVTStructure" and "NVTMap" of the model into a map (the readers log their
// own failures); check usable().
RigMap readRigMap(const KVO::Model& model);
// "NVTGlue" of the model, bound to the model and map; null when it cannot be
// read (the reader logs why).
std::unique_ptr<GlueMap> readRigGlue(const KVO::Model& model, ModelMap* map);

// "Retarget": the motion of source over [start, end] (both included) onto
// target, ending in a live retarget on target. True when the transfer ran.
bool retargetModelToModel(const KVO::Model& source, const KVO::Model& target, int32_t start, int32_t end);

// "RetargetBVH": a BVH recording onto a tagged rig through a map file (a tag
// template or a BVH map file). True when the transfer ran.
bool retargetBVH(const KVO::CString& bvhFile, const KVO::CString& mapFile, const KVO::Model& target);

// "RetargetC3DData": a C3D recording onto the fitted rig through a pose map.
bool retargetC3DData(const KVO::CString& c3dFile, const KVO::CString& poseMapFile);

// "ImportC3DFile": the markers of a C3D file into the scene (up direction 0 X,
// 1 Y, 2 Z), with a rig built from structureFile when createRig is set.
bool importC3DFile(const KVO::CString& c3dFile, int32_t upDir, bool createRig, const KVO::CString& structureFile);

// "SaveC3DPoseMap": fits rig to the markers of c3dModel and saves the fit.
bool saveC3DPoseMap(const KVO::Model& c3dModel, const KVO::Model& rig, const KVO::CString& poseMapFile);

// "LoadTavroFile": a normalized-motion file onto a tagged rig from frame
// start. The file, the target's map and glue and the agreement of the two
// structures are all checked before the target's live set-up is replaced;
// a failed load says why in a box and leaves the target as it was.
bool loadTavroFile(const KVO::CString& file, const KVO::Model& target, int32_t start);

// "SaveTavroFile": the motion of a tagged rig over [start, end] into a file;
// false, after a box saying why, when nothing was written (an earlier file
// of that name is then left as it was).
bool saveTavroFile(const KVO::Model& model, const KVO::CString& file, int32_t start, int32_t end);

// Why a normalized motion of structure `file` cannot go onto a rig tagged
// to `target` (type, counts, node names, plane joints); empty when it can.
KVO::CString findStructureMismatch(const ModelStructure& file, const ModelStructure& target);
