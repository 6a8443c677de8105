// Normalized-motion files between the test bipeds: what the writer puts in
// a file and the readers take back, a text-form file written token by token
// as the format describes it, the refusal of damaged files with the target
// left exactly as it was, and saves that cannot write.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/scene_utilities.h"
#include "core/xml_document.h"
#include "model/norm_motion_content.h"
#include "retarget/retarget_commands.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_rigs.h"

using namespace KVO;

namespace {

// The stream buffer is copied in one go and in binary mode, so blanks and line ends survive and
// two files can be compared byte for byte. A file that does not open gives an empty string, not an
// error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening the stream truncates an earlier file of the same name, which lets a test reuse one path.
// The stream closes on return, so a load right after this call sees the full content.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A folder counts as existing too, so a test that must tell a file from a folder has to look at
// the mode itself.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Replaces the first occurrence alone. When the pattern is absent the text comes back unchanged,
// so a damage case built on it would load normally and fail the test instead of passing unnoticed.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Seventeen significant digits are enough for a double to be read back to the identical value, so
// text made with this loses nothing. The longest result, such as a negative number with a
// three-digit exponent, fits well within the 40 bytes.
std::string fmt(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Warnings and errors of the log (a message box is logged as a warning).
std::string complaints() {
    // The text covers what was logged since the last ClearLog, so clear the log before the call
    // whose messages are to be judged. Info entries are left out.
    std::string out;
    for (const Host::LogEntry& e : Host::Log())
        if (e.severity == kvWarningMsg || e.severity == kvErrorMsg)
            out += e.text.GetAsciiString() + "\n";
    return out;
}

// Everything a load could change on a rig: every property and parameter of
// every object under it (blob bytes included) and every object's global
// pose at a few frames.
std::string snapshot(const Model& model) {
    // The result is one text meant for an equality check: a changed value, a new property or a
    // different object order makes two snapshots differ.
    std::ostringstream out;
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray objects = model.FindChildren(L"", L"", families, true);
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        const X3DObject object(objects[i]);
        out << object.GetFullName().GetAsciiString() << "\n";
        const CRefArray properties = object.GetProperties();
        for (int32_t p = 0; p < properties.GetCount(); ++p) {
            const Property property(properties[p]);
            out << "  " << property.GetName().GetAsciiString();
            if (property.IsA(kvUserDataBlobID)) {
                const unsigned char* data = nullptr;
                uint32_t size = 0;
                UserDataBlob(property.GetRef()).GetValue(data, size);
                // The size and a hash stand in for the blob's bytes, which keeps a mismatch
                // printed by the test readable.
                out << " blob " << size << " "
                    << std::hash<std::string>()(std::string(data ? reinterpret_cast<const char*>(data) : "", size));
            }
            const CRefArray parameters = property.GetParameters();
            for (int32_t k = 0; k < parameters.GetCount(); ++k) {
                const Parameter parameter(parameters[k]);
                out << " " << parameter.GetScriptName().GetAsciiString() << "="
                    << parameter.GetValue().GetAsText().GetAsciiString();
            }
            out << "\n";
        }
    }
    // These are the five frames the source walk is keyed at. Sampling the global transforms also
    // catches a change in what drives the objects, which the property listing might not show.
    for (int32_t f = 1; f <= 5; ++f)
        for (int32_t i = 0; i < objects.GetCount(); ++i) {
            const MATH::CTransformation g = X3DObject(objects[i]).GetKinematics().GetGlobal().GetTransform(CTime(f));
            const MATH::CVector3 t = g.GetTranslation();
            const MATH::CQuaternion q = g.GetRotationQuaternion();
            out << f << " " << fmt(t.GetX()) << " " << fmt(t.GetY()) << " " << fmt(t.GetZ()) << " " << fmt(q.GetW())
                << " " << fmt(q.GetX()) << " " << fmt(q.GetY()) << " " << fmt(q.GetZ()) << "\n";
        }
    return out.str();
}

// Returns the largest deviation found over two rigs, taking distances and rotation differences
// into one maximum. Objects are paired by their position in the search result, so both rigs must
// list their objects in the same order.
double poseDifference(const Model& a, const Model& b, int32_t first, int32_t last) {
    CStringArray families;
    families.Add(kv3DObjectFamily);
    const CRefArray x = a.FindChildren(L"", L"", families, true), y = b.FindChildren(L"", L"", families, true);
    // Rigs with different object counts start at 1e9, so no sensible tolerance lets them pass even
    // if the paired objects agree.
    double worst = x.GetCount() == y.GetCount() ? 0.0 : 1e9;
    for (int32_t f = first; f <= last; ++f)
        for (int32_t i = 0; i < x.GetCount() && i < y.GetCount(); ++i) {
            const MATH::CTransformation p = X3DObject(x[i]).GetKinematics().GetGlobal().GetTransform(CTime(f));
            const MATH::CTransformation q = X3DObject(y[i]).GetKinematics().GetGlobal().GetTransform(CTime(f));
            MATH::CVector3 d;
            d.Sub(p.GetTranslation(), q.GetTranslation());
            worst = std::max(worst, d.GetLength());
            const MATH::CQuaternion r = p.GetRotationQuaternion(), s = q.GetRotationQuaternion();
            // For unit quaternions the dot product is the cosine of half the angle between the
            // rotations, so 90 degrees apart gives 1 - 0.707 = 0.293. The absolute value is needed
            // because q and -q are the same rotation. Small angles count for little: 1e-4
            // corresponds to about 1.6 degrees.
            const double dot = r.GetW() * s.GetW() + r.GetX() * s.GetX() + r.GetY() * s.GetY() + r.GetZ() * s.GetZ();
            worst = std::max(worst, 1.0 - std::fabs(dot));
        }
    return worst;
}

}  // namespace

class TavroFileTest : public ::testing::Test {
protected:
    // The session is reset before the types are registered, and the types are registered before
    // any rig is built. Each rig gets a structure of its own; the third one is for the reference
    // rig that one test builds.
    void SetUp() override {
        Host::ResetSession();
        retarget_rigs::registerRetargetTypes();
        sourceStructure.reset(test_rigs::loadBipedStructure());
        targetStructure.reset(test_rigs::loadBipedStructure());
        otherStructure.reset(test_rigs::loadBipedStructure());
        ASSERT_TRUE(sourceStructure && targetStructure && otherStructure);
        source = retarget_rigs::buildSource(*sourceStructure);
        target = retarget_rigs::buildTarget(*targetStructure);
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = std::string(TAVRO_BINARY_DIR) + "/tavro_file_test_" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0755);
    }
    void TearDown() override {
        Host::NewScene();
        std::filesystem::remove_all(dir);
    }

    std::string path(const char* name) const { return dir + "/" + name; }
    static CString wide(const std::string& s) { return CString::FromUtf8(s); }

    std::unique_ptr<ModelStructure> sourceStructure, targetStructure, otherStructure;
    test_rigs::BipedRig source, target;
    std::string dir;
};

// Saving frames 2 to 4 of a walk keyed at 1 to 5 makes the range start differ from both 0 and 1,
// so a mix-up between scene frames and file frames shows in the pose and key checks.
TEST_F(TavroFileTest, TheReaderGivesBackWhatTheWriterSaved) {
    const std::string file = path("walk.tavro");
    ASSERT_TRUE(saveTavroFile(source.model, wide(file), 2, 4));

    RigMap rig = readRigMap(source.model);
    ASSERT_TRUE(rig.usable());
    // The loaded map holds its structure as a raw pointer, and this unique_ptr takes over deleting
    // it. Declared before the map, it is destroyed after it, so the map's pointer stays valid for
    // the map's whole life.
    std::unique_ptr<ModelStructure> owned;
    ModelMap loaded;
    ASSERT_TRUE(loaded.loadNormMotionXml(wide(file)));
    owned.reset(loaded.structure);

    EXPECT_EQ(loaded.AnimationLength, 3);
    // The lengths are compared exactly, not within a tolerance, so the writer has to print enough
    // digits to restore each double.
    EXPECT_EQ(loaded.legLength, rig.map->legLength);
    EXPECT_EQ(loaded.hipOffset, rig.map->hipOffset);
    ASSERT_EQ(owned->numNodes, rig.structure->numNodes);
    ASSERT_EQ(owned->numPlanes, rig.structure->numPlanes);
    EXPECT_EQ(owned->type, rig.structure->type);
    for (int32_t i = 0; i < owned->numNodes; ++i) {
        EXPECT_EQ(owned->nodes[i].name, rig.structure->nodes[i].name);
        // A file cannot carry scene objects. What comes back is a flag on the structure node,
        // which must agree with whether the rig had an object mapped to that node.
        EXPECT_EQ(owned->nodes[i].obj_IsValid, rig.map->nodeMap[i].object.IsValid());
        EXPECT_EQ(loaded.nodeMap[i].length, rig.map->nodeMap[i].length);
    }
    for (int32_t p = 0; p < owned->numPlanes; ++p) {
        EXPECT_EQ(owned->planes[p].span, rig.structure->planes[p].span);
        EXPECT_EQ(owned->planes[p].anchor_index, rig.structure->planes[p].anchor_index);
        EXPECT_EQ(owned->planes[p].bones.GetCount(), rig.structure->planes[p].bones.GetCount());
    }
    // Every frame's pose as the rig map samples it.
    for (int32_t f = 0; f < 3; ++f) {
        CurrentFrameGuard current;
        // Row 0 of the pose table is scene frame 2, so row f is compared with frame 2 + f. The
        // current frame is set and the model refreshed before sampling, and the alignment is
        // removed last, because the saved poses are the ones without it.
        current.put(2 + f);
        refreshModel(source.model);
        rig.map->samplePose(2 + f, true);
        rig.map->removeAlignment(true);
        for (int32_t i = 0; i < owned->numNodes; ++i) {
            MATH::CVector3 d;
            d.Sub(loaded.poseTable->at(f, i).GetTranslation(), rig.map->nodeMap[i].global.GetTranslation());
            EXPECT_LT(d.GetLength(), 1e-9) << "node " << i << " frame " << f;
        }
    }
    // The hips are keyed at frames 1 to 5: over 2 .. 4 their "posx" keys
    // are 0, 1 and 2 frames into the range.
    ASSERT_EQ(loaded.fcurveKeyCount, 1);
    EXPECT_EQ(loaded.fcurveKeys[0].name, CString(L"Hips"));
    ASSERT_EQ(loaded.fcurveKeys[0].posx.GetCount(), 3);
    EXPECT_EQ(loaded.fcurveKeys[0].posx[0], 0.0);
    EXPECT_EQ(loaded.fcurveKeys[0].posx[2], 2.0);

    // A second save writes the same bytes.
    ASSERT_TRUE(saveTavroFile(source.model, wide(path("again.tavro")), 2, 4));
    // Equal bytes mean that the output depends on the rig and the range alone, and that neither
    // the first save nor the sampling above changed the source.
    EXPECT_EQ(readBytes(file), readBytes(path("again.tavro")));
}

// Building the file from the rig map, without the writer, checks the text reader against the
// format itself. A mistake shared by a writer and a reader could not hide here.
TEST_F(TavroFileTest, AHandWrittenTextFormFileReadsAndRetargets) {
    // The source's walk written token by token as the text form lays it
    // out: header, node records, plane records, poses as XYZ Euler angles
    // and translation, then key records (one without channels).
    RigMap rig = readRigMap(source.model);
    ASSERT_TRUE(rig.usable());
    const ModelStructure& s = *rig.structure;
    std::ostringstream text;
    // The comment after the version word is part of the test: the reader has to skip it up to the
    // line end. The counts that follow tell how many node, plane and pose records to expect.
    text << "NormMotion5.0 # written by the test\n5 " << fmt(rig.map->legLength) << " " << fmt(rig.map->hipOffset)
         << " " << s.numNodes << " " << s.numPlanes << " " << s.type.GetAsciiString() << "\n";
    for (int32_t i = 0; i < s.numNodes; ++i)
        text << (rig.map->nodeMap[i].object.IsValid() ? "v " : "n ") << s.nodes[i].name.GetAsciiString() << " "
             << fmt(rig.map->nodeMap[i].length) << "\n";
    for (const StructurePlane& p : s.planes) {
        // The bone count comes directly before the bone indices, as the reader has no other way to
        // tell where a plane record ends.
        text << p.name.GetAsciiString() << " " << p.span << " " << p.mid << " " << p.anchor_index << " "
             << p.bones.GetCount();
        for (int32_t b : p.bones)
            text << " " << b;
        text << "\n";
    }
    for (int32_t f = 1; f <= 5; ++f) {
        CurrentFrameGuard current;
        current.put(f);
        refreshModel(source.model);
        rig.map->samplePose(f, true);
        rig.map->removeAlignment(true);
        for (int32_t i = 0; i < s.numNodes; ++i) {
            // The pose rows carry no frame or node label. Their order, frames outside and nodes
            // inside, is what assigns them, so these two loops must not be swapped.
            double e[3];
            toEulerXYZ(rig.map->nodeMap[i].global, e);
            const MATH::CVector3 t = rig.map->nodeMap[i].global.GetTranslation();
            text << fmt(e[0]) << " " << fmt(e[1]) << " " << fmt(e[2]) << " " << fmt(t.GetX()) << " " << fmt(t.GetY())
                 << " " << fmt(t.GetZ()) << "\n";
        }
    }
    // Two records follow. In the first, "posx 3" announces the three keys 0, 1 and 4, and "rotz 1"
    // the single key 2. The second is a bare name, which still counts as a record and must leave
    // its channels empty.
    text << "2\nHips posx 3 0 1 4 rotz 1 2\nlFoot\n";
    const std::string file = path("hand.tavro");
    writeBytes(file, text.str());

    std::unique_ptr<ModelStructure> owned;
    ModelMap loaded;
    ASSERT_TRUE(loaded.loadNormMotionText(wide(file))) << complaints();
    owned.reset(loaded.structure);
    EXPECT_EQ(loaded.AnimationLength, 5);
    ASSERT_EQ(loaded.fcurveKeyCount, 2);
    EXPECT_EQ(loaded.fcurveKeys[0].posx.GetCount(), 3);
    EXPECT_EQ(loaded.fcurveKeys[0].rotz.GetCount(), 1);
    EXPECT_EQ(loaded.fcurveKeys[1].name, CString(L"lFoot"));
    EXPECT_EQ(loaded.fcurveKeys[1].posx.GetCount(), 0);

    // Onto the target, it retargets as the rig-to-rig retarget does.
    test_rigs::BipedRig reference = retarget_rigs::buildTarget(*otherStructure, L"ReferenceRig");
    ASSERT_TRUE(retargetModelToModel(source.model, reference.model, 1, 5));
    ASSERT_TRUE(loadTavroFile(wide(file), target.model, 1)) << complaints();
    // A state must be attached to the target, which shows that the load leaves a live retarget on
    // the rig and not just a set of poses.
    ASSERT_NE(getRetargetOpState(target.model), nullptr);
    EXPECT_LT(poseDifference(reference.model, target.model, 1, 5), 1e-4);
    // The walk moved the hips.
    const X3DObject hips = target.nulls[static_cast<size_t>(s.getNodeIndex(L"Hips"))];
    MATH::CVector3 d;
    d.Sub(hips.GetKinematics().GetGlobal().GetTransform(CTime(5)).GetTranslation(),
          hips.GetKinematics().GetGlobal().GetTransform(CTime(1)).GetTranslation());
    EXPECT_GT(d.GetLength(), 1.0);
}

// One target serves all cases, and each refusal is compared with the same snapshot, so even a
// small change that one case leaves behind would show up.
TEST_F(TavroFileTest, DamagedFilesAreRefusedAndLeaveTheTargetAsItWas) {
    const std::string good = path("good.tavro");
    ASSERT_TRUE(saveTavroFile(source.model, wide(good), 1, 5));
    const std::string xml = readBytes(good);
    // The target already carries a live retarget the refusals must keep.
    ASSERT_TRUE(loadTavroFile(wide(good), target.model, 1));
    const std::string before = snapshot(target.model);

    // A minimal text form: 2 frames, leg length 84, hip offset 6, 2 nodes, 0 planes, the type, two
    // node records and one pose. Two frames of two nodes need 4 poses, or 24 numbers, and only 6
    // are there.
    const std::string text = "NormMotion5.0 2 84 6 2 0 Biped v Hips 98 v Spine 8 0 0 0 1 2 3";
    // Most XML cases put characters in front of a number, so a count of 20 would become 920. In
    // the text cases, 2147483647 frames times as many nodes times 6 numbers is about 2.8e19,
    // beyond 64 bits, so the size check must not wrap around. With no nodes, poses take no space
    // and any frame count would seem to fit. The trailing blanks add bytes but no numbers, so that
    // file ends while poses are being read.
    const struct {
        const char* name;
        std::string bytes;
        const char* says;  // part of the complaint
    } cases[] = {
        {"empty", "", "Can't parse the Tavro file."},
        {"not XML", "this is not a motion file\n", "Can't parse the Tavro file."},
        {"truncated XML", xml.substr(0, xml.size() / 2), "could not be read"},
        {"XML without its last poses", replaced(xml, "<AnimationLength>5<", "<AnimationLength>9<"),
         "announces 9 frames"},
        {"oversized node count", replaced(xml, "<numNodes>", "<numNodes>9"), "announces 9"},
        {"oversized bone count", replaced(xml, "numbones=\"", "numbones=\"99999"), "bones"},
        {"negative count", replaced(xml, "<numPlanes>", "<numPlanes>-"), "negative"},
        {"node index outside the structure", replaced(xml, "span=\"", "span=\"7777"), "outside"},
        {"pose that is not a transformation", replaced(xml, "global=\"", "global=\"x"), "not a transformation"},
        {"other structure type", replaced(xml, "<structure_type>Biped", "<structure_type>Quadruped"), "structure"},
        {"other node names", replaced(xml, "name=\"Spine\"", "name=\"Tail\""), "another structure"},
        {"truncated text", text, "too short"},
        {"oversized text frame count", replaced(text, "NormMotion5.0 2", "NormMotion5.0 2000000000"), "too short"},
        {"text frame and node counts whose poses no number could count",
         replaced(text, "NormMotion5.0 2 84 6 2 0", "NormMotion5.0 2147483647 84 6 2147483647 0"), "too short"},
        {"text frames of no nodes", "NormMotion5.0 2147483647 84 6 0 0 Biped 0", "frames of no nodes"},
        {"text ending inside its poses", text + std::string(200, ' '), "ends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("damaged.tavro");
        writeBytes(file, c.bytes);
        // Without this, a complaint left by the previous case could satisfy the search for this
        // one, since several cases expect the same words.
        Host::ClearLog();
        EXPECT_FALSE(loadTavroFile(wide(file), target.model, 1));
        EXPECT_NE(complaints().find(c.says), std::string::npos) << complaints();
        EXPECT_EQ(snapshot(target.model), before);
    }
    Host::ClearLog();
    // A file that is not there gets its own message, distinct from the one for an empty file,
    // which opens but cannot be parsed.
    EXPECT_FALSE(loadTavroFile(wide(path("missing.tavro")), target.model, 1));
    EXPECT_NE(complaints().find("Cannot open the Tavro file"), std::string::npos);
    EXPECT_EQ(snapshot(target.model), before);
}

TEST_F(TavroFileTest, ASaveThatCannotWriteLeavesNoFile) {
    Host::ClearLog();
    // The save must not create the missing parent folders either, which is why the topmost one is
    // looked for afterwards.
    EXPECT_FALSE(saveTavroFile(source.model, wide(path("no/such/folder/walk.tavro")), 1, 5));
    EXPECT_NE(complaints().find("could not be written"), std::string::npos) << complaints();
    EXPECT_FALSE(exists(path("no")));

    // A folder in the file's place: nothing replaces it, and no temporary
    // file is left beside it.
    const std::string folder = path("taken.tavro");
    ::mkdir(folder.c_str(), 0755);
    EXPECT_FALSE(saveTavroFile(source.model, wide(folder), 1, 5));
    // The mode is read directly because exists() would also be true if a file had taken the
    // folder's place.
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // This name has to follow the one the save gives its temporary file; if that naming changes,
    // change it here as well.
    EXPECT_FALSE(exists(folder + "." + std::to_string(::getpid()) + ".part"));

    // Refused before writing: an earlier file of the name stays as it was.
    const std::string kept = path("kept.tavro");
    writeBytes(kept, "earlier");
    Host::ClearLog();
    // An end before the start is an empty range and is refused.
    EXPECT_FALSE(saveTavroFile(source.model, wide(kept), 5, 1));
    // The range counts both ends, so 1 to 1 + kMaxRigMotionFrames is exactly one frame more than
    // the limit.
    EXPECT_FALSE(saveTavroFile(target.model, wide(kept), 1, 1 + static_cast<int32_t>(ModelMap::kMaxRigMotionFrames)));
    EXPECT_EQ(readBytes(kept), "earlier");

    // A model that is not tagged.
    Model plain = Application().GetActiveSceneRoot().AddModel(L"Plain");
    Host::ClearLog();
    EXPECT_FALSE(saveTavroFile(plain, wide(path("plain.tavro")), 1, 5));
    EXPECT_NE(complaints().find("Cannot create structure."), std::string::npos);
    EXPECT_FALSE(exists(path("plain.tavro")));
}
