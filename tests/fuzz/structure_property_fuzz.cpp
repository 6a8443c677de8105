// The stored structure "NVTStructure" and map "NVTMap" of a tagged rig,
// damaged by arbitrary bytes and read back.
//
// Each input starts from the properties tagging writes for one of the
// project's structures (the first byte chooses Human or BvhHuman), then
// applies the edits its bytes spell out: counts and other plain values set
// to chosen or raw numbers and texts, grid cells, rows and columns changed,
// whole parameters removed. Then ModelStructure::createFromGrid and
// ModelMap::readMapProperty read what is left. Whatever they accept must
// hold together: the arrays sized by the counts, every node and plane link
// inside the structure, a plane's middle node a joint of its chain, every
// map value finite. A reader that allocates from a count before checking it
// against its grid runs out of memory or time here.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/data_files.h"
#include "core/scene_utilities.h"
#include "kvo/host.h"
#include "kvo/kvo.h"
#include "model/model_map.h"
#include "model/model_structure.h"

namespace {

// The project's data folder, from where this file sits in the tree.
std::string projectData() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/fuzz/")) + "/data";
}

// The input as a stream of edit instructions; past its end every read gives 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    double f64() {
        uint64_t bits = static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::string text() {
        const size_t n = byte() % 24;
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(byte() % 95 + 32);
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const int32_t kInterestingInts[] = {0,  1,  -1, 2,  3,  4,     6,        7,          8,          9,
                                    11, 12, 50, 51, 52, 65535, 10000000, 2000000000, 2147483647, -2147483647 - 1};
const char* const kInterestingTexts[] = {"nan", "inf",  "-inf",  "1e999", "-0", "1,2,3", "1,2", "Unused",
                                         "",    "Hips", "Biped", "4",     "5",  "true",  " 7 ", "0x10"};

KVO::CValue value(Bytes& in, int32_t nodeCount) {
    switch (in.byte() % 8) {
        case 0:
            return KVO::CValue(kInterestingInts[in.byte() % (sizeof kInterestingInts / sizeof kInterestingInts[0])]);
        case 1:
            return KVO::CValue(static_cast<int32_t>(in.u32()));
        case 2:
            return KVO::CValue(in.f64());
        case 3:
            return KVO::CValue(KVO::CString::FromUtf8(
                kInterestingTexts[in.byte() % (sizeof kInterestingTexts / sizeof kInterestingTexts[0])]));
        case 4:
            return KVO::CValue(KVO::CString::FromUtf8(in.text()));
        case 5:
            return KVO::CValue();
        case 6:
            return KVO::CValue(static_cast<int32_t>(in.byte() % 4) - 2 + nodeCount);  // near the node count
        default:
            return KVO::CValue(static_cast<int32_t>(in.byte()) - 8);  // small indices
    }
}

// One edit of one parameter of the property.
void edit(KVO::CustomProperty& cp, Bytes& in, int32_t nodeCount) {
    const KVO::CRefArray params = cp.GetParameters();
    if (params.GetCount() == 0)
        return;
    KVO::Parameter p(params[in.u16() % params.GetCount()]);
    const KVO::CString name = p.GetScriptName();
    KVO::GridData grid = cp.GetGridData(name);
    switch (in.byte() % 8) {
        case 0:
            cp.RemoveParameter(p);
            return;
        case 1:
            if (grid.IsValid())
                grid.PutRowCount(in.u16() % 512);
            else
                p.PutValue(value(in, nodeCount));
            return;
        case 2:
            if (grid.IsValid())
                grid.PutColumnCount(in.byte() % 16);
            else
                p.PutValue(value(in, nodeCount));
            return;
        default:
            if (grid.IsValid()) {
                const int32_t rows = grid.GetRowCount(), cols = grid.GetColumnCount();
                if (rows > 0 && cols > 0)
                    grid.PutCell(in.byte() % cols, in.u16() % rows, value(in, nodeCount));
            } else {
                p.PutValue(value(in, nodeCount));
            }
            return;
    }
}

KVO::CustomProperty propertyOf(const KVO::Model& model, const wchar_t* name) {
    KVO::Property p;
    return findPropertyByName(model, name, p) ? KVO::CustomProperty(p.GetRef()) : KVO::CustomProperty();
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "accepted a damaged record: %s\n", what);
        std::abort();
    }
}

void checkStructure(const ModelStructure& s) {
    require(s.numNodes >= 1 && s.nodes.size() == static_cast<size_t>(s.numNodes), "node count");
    require(s.numPlanes >= 0 && s.planes.size() == static_cast<size_t>(s.numPlanes), "plane count");
    for (const StructureNode& n : s.nodes) {
        require(n.parent >= -1 && n.parent < s.numNodes, "parent");
        require(n.offsetParent >= -1 && n.offsetParent < s.numNodes, "offset parent");
        require(n.mirror >= -1 && n.mirror < s.numNodes, "mirror");
    }
    for (const StructurePlane& p : s.planes) {
        require(p.anchor_index >= 0 && p.anchor_index < p.span && p.span < s.numNodes, "plane span");
        require(p.mid > p.anchor_index && p.mid <= p.span, "plane middle node");
        for (int32_t k = 0; k < p.bones.GetCount(); ++k)
            require(p.bones[k] >= 0 && p.bones[k] < s.numNodes, "plane bone");
    }
}

void checkMap(const ModelMap& map) {
    require(std::isfinite(map.hipOffset) && std::isfinite(map.legLength), "hip offset or leg length");
    for (const NodeMapEntry& e : map.nodeMap) {
        require(std::isfinite(e.length), "length");
        const KVO::MATH::CQuaternion q = e.alignRot.GetRotationQuaternion();
        require(
            std::isfinite(q.GetW()) && std::isfinite(q.GetX()) && std::isfinite(q.GetY()) && std::isfinite(q.GetZ()),
            "alignment");
    }
}

struct Setup {
    KVO::Model model;
    std::unique_ptr<ModelStructure> structures[2];
};

Setup& setup() {
    static Setup s = [] {
        Setup out;
        const KVO::CString data = KVO::CString::FromUtf8(projectData());
        for (int32_t kind = 1; kind <= 3; ++kind)
            KVO::Host::SetInstallationPath(kind, data);
        resetDataRoots();
        out.model = KVO::Application().GetActiveSceneRoot().AddModel(L"Rig");
        out.structures[0].reset(ModelStructure::loadFromFile(L"Human"));
        out.structures[1].reset(ModelStructure::loadFromFile(L"BvhHuman"));
        if (!out.structures[0] || !out.structures[1]) {
            std::fprintf(stderr, "the project's structures do not load from %s\n", projectData().c_str());
            std::abort();
        }
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    Bytes in(data, size);
    const ModelStructure& base = *s.structures[in.byte() % 2];
    KVO::Host::ClearLog();
    base.writeToModel(s.model);
    {
        // A rig map may change the structure it borrows: it gets a copy.
        const std::unique_ptr<ModelStructure> copy(ModelStructure::createFromGrid(s.model));
        if (!copy)
            std::abort();
        ModelMap written(s.model, copy.get());
        written.writeMapProperty();
    }
    KVO::CustomProperty structure = propertyOf(s.model, L"NVTStructure");
    KVO::CustomProperty map = propertyOf(s.model, L"NVTMap");
    for (int32_t edits = 0; edits < 64 && in.more(); ++edits)
        edit(in.byte() % 3 == 0 ? map : structure, in, base.numNodes);

    const std::unique_ptr<ModelStructure> read(ModelStructure::createFromGrid(s.model));
    if (read) {
        checkStructure(*read);
        ModelMap rigMap(s.model, read.get());
        if (rigMap.readMapProperty())
            checkMap(rigMap);
    }
    KVO::Host::ClearLog();
    return 0;
}
