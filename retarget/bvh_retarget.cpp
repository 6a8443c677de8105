// The "RetargetBVH" worker: a BVH recording onto a tagged rig through a map
// file, ending in the live set-up of the mocap transfer.

#include <memory>
#include <string>

#include "core/data_files.h"
#include "core/text_token_reader.h"
#include "mocap/bvh_reader.h"
#include "model/glue_map.h"
#include "model/mocap_skeleton.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_commands.h"
#include "tagging/map_file.h"
#include "tagging/tag_template.h"

using namespace KVO;

namespace {

bool refuse(const wchar_t* message) {
    Application().LogMessage(message, kvWarningMsg);
    return false;
}

}  // namespace

bool retargetBVH(const CString& bvhFile, const CString& mapFile, const Model& target) {
    // A tag template is read from its map block on; any other map file is
    // the word "BVH" and a map block.
    TextTokenReader reader(mapFile);
    reader.skipBlanksAndComments();
    if (!reader.hasData() || reader.atEnd())
        return refuse(L"Could not read mapfile.");
    if (getExtensionUpper(mapFile) == L"TAGT") {
        if (!skipTagTemplateHead(reader))
            return refuse(L"Could not read mapfile.");
    } else {
        CString first;
        reader.readWord(first);
        if (first != L"BVH")
            return refuse(L"To retarget a BVH file the mapfile must be built from the corresponding BVH ref pose");
    }

    CmdLogGuard logging;
    const std::unique_ptr<MapFile> map = MapFile::parse(reader);
    if (!map)
        return false;  // the parser said why

    std::string why;
    const std::unique_ptr<MocapSkeleton> skeleton = loadBvhMotion(bvhFile, &why);
    if (!skeleton) {
        refuse(L"Failed to load the BVH file.");
        Application().LogMessage(bvhFile + L": " + CString::FromUtf8(why), kvInfoMsg);
        return false;
    }
    skeleton->evaluateFrame(0);
    if (!map->applyToMocapSkeleton(*skeleton))
        return refuse(L"Failed the mocap tag process.");

    // Maps borrow their structures and the skeleton: declared after them,
    // they go first.
    const std::unique_ptr<ModelStructure> structure(ModelStructure::loadFromFile(map->getStructureName()));
    if (!structure)
        return refuse(L"Failed to create the structure.");
    ModelMap mocapMap(skeleton.get(), structure.get());
    // Without a joint on the structure's root the recording has nothing to
    // carry the others: a map block made for another skeleton.
    if (!mocapMap.valid || mocapMap.nodeMap.empty() || !mocapMap.nodeMap[0].joint) {
        refuse(L"Failed to create the model map.");
        Application().LogMessage(L"No joint of the recording is tagged to " + structure->nodes[0].name + L".",
                                 kvInfoMsg);
        return false;
    }
    mocapMap.initFromRig();

    const std::unique_ptr<ModelStructure> targetStructure(ModelStructure::createFromGrid(target));
    if (!targetStructure)
        return refuse(L"Failed to create the model map. Possible missing NVTStructure.");
    ModelMap targetMap(target, targetStructure.get());
    if (!targetMap.readMapProperty())
        return refuse(L"Destination model is not setup for retargetting.");
    const std::unique_ptr<GlueMap> glue = readRigGlue(target, &targetMap);
    if (!glue)
        return refuse(L"Failed to read glue data from target model.");
    return targetMap.applyMocap(mocapMap, glue.get());
}
