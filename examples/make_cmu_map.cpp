// Makes the map file for the CMU motion-capture skeleton onto the project's
// mocap structure "BvhHuman" (examples/data/cmu_bvhhuman.tagt), the way a
// user makes one: the BVH reference model of a CMU take is built in the
// scene, tagged through the tagging commands ("SetStructureFile", one
// "SetTagValue" per structure node, "ApplyTagsToRig") and saved with
// "SaveTagTemplateFile". "RetargetBVH" reads the template's map block.
//
//   ./build/make_cmu_map PLUGIN DATA_FOLDER BVH_FILE OUT.tagt [SHIPPED.tagt]
//
// (PLUGIN: build/libtavro.so; DATA_FOLDER: the project's data/ folder, for
// the structure files; BVH_FILE: a CMU take,
// /usr/share/assimp/models/BVH/01_01.bvh.) In the host the reference model
// comes from the "Mocap to Rig" wizard's Create step, which scripts cannot
// reach yet; so this small host program builds it with the plug-in's own
// function and runs the commands through the loaded plug-in, as a script
// would. A test makes the file again and compares it with the shipped one
// (SHIPPED.tagt): the same words, numbers equal to rounding, since the last
// digits may differ between compilers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kvo/host.h"
#include "mocap/bvh_reference_model.h"

using namespace KVO;

namespace {

// Structure node -> CMU joint (cube of the reference model). LowerBack, Neck,
// the hip joints and the fingers stay untagged: they have no node of their
// own, and their motion reaches the tagged joints below them.
const wchar_t* const kTags[][2] = {
    {L"Hips", L"Hips"},         {L"Spine", L"Spine"},
    {L"Chest", L"Spine1"},      {L"Neck", L"Neck1"},
    {L"Head", L"Head"},         {L"lUpLeg", L"LeftUpLeg"},
    {L"lLeg", L"LeftLeg"},      {L"lFoot", L"LeftFoot"},
    {L"lToe", L"LeftToeBase"},  {L"rUpLeg", L"RightUpLeg"},
    {L"rLeg", L"RightLeg"},     {L"rFoot", L"RightFoot"},
    {L"rToe", L"RightToeBase"}, {L"lShoulder", L"LeftShoulder"},
    {L"lArm", L"LeftArm"},      {L"lForeArm", L"LeftForeArm"},
    {L"lHand", L"LeftHand"},    {L"rShoulder", L"RightShoulder"},
    {L"rArm", L"RightArm"},     {L"rForeArm", L"RightForeArm"},
    {L"rHand", L"RightHand"},
};

}  // namespace

// True when the two files hold the same words, numbers equal to rounding.
bool sameTemplate(const char* madePath, const char* shippedPath) {
    std::ifstream made(madePath), shipped(shippedPath);
    std::string a, b;
    for (size_t word = 1;; ++word) {
        const bool moreA = static_cast<bool>(made >> a), moreB = static_cast<bool>(shipped >> b);
        if (!moreA || !moreB)
            return moreA == moreB && shipped.eof();
        if (a == b)
            continue;
        char* endA = nullptr;
        char* endB = nullptr;
        const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
        if (*endA || *endB || std::fabs(x - y) > 1e-12 + 1e-10 * std::fmax(std::fabs(x), std::fabs(y))) {
            std::fprintf(stderr, "make_cmu_map: word %zu differs: made \"%s\", shipped \"%s\"\n", word, a.c_str(),
                         b.c_str());
            return false;
        }
    }
}

bool run(const wchar_t* command, const CValueArray& args) {
    CValue result;
    return Application().ExecuteCommand(command, args, result) == CStatus::OK && result.GetType() == CValue::kvBool &&
           static_cast<bool>(result);
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: make_cmu_map PLUGIN DATA_FOLDER BVH_FILE OUT.tagt [SHIPPED.tagt]\n");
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
    if (argc == 6 && !sameTemplate(argv[4], argv[5])) {
        std::fprintf(stderr, "make_cmu_map: %s is out of date: it is made as %s now\n", argv[5], argv[4]);
        return 1;
    }
    return 0;
}
