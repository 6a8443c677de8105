// Makes the map file for the CMU motion-capture skeleton onto the project's
// mocap structure "BvhHuman" (examples/data/cmu_bvhhuman.tagt), the way a
// user makes one: the BVH reference model of a CMU take is built in the
// scene, tagged through the tagging commands ("SetStructureFile", one
// "SetTagValue" per structure node, "ApplyTagsToRig") and saved with
// "SaveTagTemplateFile". "RetargetBVH" reads the template's map block.
//
//   ./build/make_cmu_map PLUGIN DATA_FOLDER BVH_FILE OUT.tagt
//
// (PLUGIN: build/libtavro.so; DATA_FOLDER: the project's data/ folder, for
// the structure files; BVH_FILE: a CMU take,
// /usr/share/assimp/models/BVH/01_01.bvh.) In the host the reference model
// comes from the "Mocap to Rig" wizard's Create step, which scripts cannot
// reach yet; so this small host program builds it with the plug-in's own
// function and runs the commands through the loaded plug-in, as a script
// would. A test makes the file again and compares it with the shipped one.
#include <cstdio>

#include "kvo/host.h"
#include "mocap/bvh_reference_model.h"

using namespace KVO;

namespace {

// Structure node -> CMU joint (cube of the reference model). LowerBack, Neck,
// the hip joints and the fingers stay untagged: they have no node of their
// own, and their motion reaches the tagged joints below them.
const wchar_t* const kTags[][2] = {
    {L"Hips", L"Hips"},           {L"Spine", L"Spine"},         {L"Chest", L"Spine1"},
    {L"Neck", L"Neck1"},          {L"Head", L"Head"},           {L"lUpLeg", L"LeftUpLeg"},
    {L"lLeg", L"LeftLeg"},        {L"lFoot", L"LeftFoot"},      {L"lToe", L"LeftToeBase"},
    {L"rUpLeg", L"RightUpLeg"},   {L"rLeg", L"RightLeg"},       {L"rFoot", L"RightFoot"},
    {L"rToe", L"RightToeBase"},   {L"lShoulder", L"LeftShoulder"}, {L"lArm", L"LeftArm"},
    {L"lForeArm", L"LeftForeArm"}, {L"lHand", L"LeftHand"},      {L"rShoulder", L"RightShoulder"},
    {L"rArm", L"RightArm"},       {L"rForeArm", L"RightForeArm"}, {L"rHand", L"RightHand"},
};

}  // namespace

bool run(const wchar_t* command, const CValueArray& args)
{
    CValue result;
    return Application().ExecuteCommand(command, args, result) == CStatus::OK && result.GetType() == CValue::kvBool &&
           static_cast<bool>(result);
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_cmu_map PLUGIN DATA_FOLDER BVH_FILE OUT.tagt\n");
        return 2;
    }
    CString error;
    if (!Host::LoadPlugin(CString::FromUtf8(argv[1]), error)) {
        std::fprintf(stderr, "make_cmu_map: %s\n", error.GetAsciiString().c_str());
        return 1;
    }
    Host::SetInstallationPath(3, CString::FromUtf8(argv[2]));
    Host::NewScene();
    Host::SetFrame(0);
    Model model;
    createMocapReferenceModel(model, CString::FromUtf8(argv[3]));
    const CValue m(model.GetRef());
    bool ok = model.IsValid() && run(L"SetStructureFile", {m, CValue(L"BvhHuman")});
    for (const auto& tag : kTags)
        ok = ok && run(L"SetTagValue", {m, CValue(tag[0]), CValue(tag[1]), CValue(int32_t(1))});
    ok = ok && run(L"ApplyTagsToRig", {m}) && run(L"SaveTagTemplateFile", {m, CValue(CString::FromUtf8(argv[4]))});
    for (const Host::LogEntry& e : Host::Log())
        if (e.severity < 8)
            std::fprintf(stderr, "%s\n", e.text.GetAsciiString().c_str());
    if (!ok) {
        std::fprintf(stderr, "make_cmu_map: the map file could not be made\n");
        return 1;
    }
    std::printf("wrote %s\n", argv[4]);
    return 0;
}
