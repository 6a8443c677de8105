// RetargetOpState: construction, the registry of live states, the
// first-evaluation build and the node drivers.

#include "retarget/retarget_op_state.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "retarget/retarget_adjust_names.h"
#include "retarget/rotation_offset_page.h"

using namespace KVO;
using namespace KVO::MATH;
using namespace adjust_names;

namespace {

// Addresses of the states that exist right now. A blob's stateAddress is
// compared against these numbers before it is ever turned into a pointer.
std::unordered_set<uintptr_t>& liveStates() {
    // A function-local static is built on first use, so a state constructed during static
    // initialisation still finds the set ready.
    static std::unordered_set<uintptr_t> states;
    return states;
}

// Bumped whenever a state is made, destroyed, linked, built or unloaded.
uint64_t g_liveStateGeneration = 1;

// The cast goes through uintptr_t and then widens, so the number can be compared directly with the
// 64-bit value cacheStateAddress returns, whatever the pointer size.
uint64_t addressOf(const RetargetOpState* state) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(state)); }

// FNV-1a over the bytes: tells a refused blob from a repaired one of the
// same size.
uint64_t digest(const unsigned char* data, uint32_t size) {
    uint64_t h = 1469598103934665603ull;
    // With size 0 the loop never touches data, so a null pointer with no bytes is acceptable and
    // yields the start value.
    for (uint32_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

CString decimal(int64_t v) { return CString(std::to_wstring(v)); }

// The adjustment page's hidden counts bound loops of the build and the
// routing: "NumPlanes" must lie within 0 .. the structure's planes and
// "NumSemiFree" within 0 .. its nodes.
struct PageCount {
    const wchar_t* name;
    // Pointer to the ModelStructure member that holds the upper limit. Reading it as s.*c.limit
    // lets one loop check each count against its own field.
    int32_t ModelStructure::*limit;
    const wchar_t* what;
};
const PageCount kPageCounts[] = {{kNumPlanes, &ModelStructure::numPlanes, L"planes"},
                                 {kNumSemiFree, &ModelStructure::numNodes, L"nodes"}};

// An invalid page reads as 0, which lies within both ranges, so a rig without an adjustment page
// passes the checks and simply has no planes or semi-free entries listed.
int32_t readPageCount(const CustomProperty& page, const wchar_t* name, double at) {
    return page.IsValid() ? static_cast<int32_t>(page.GetParameterValue(name, at)) : 0;
}

// Empty when both counts of the page fit the structure, else why not.
CString pageCountsOutOfRange(const CustomProperty& page, const ModelStructure& s) {
    // Both ends of the range are allowed, and the first count that fails decides the message. With
    // 4 structure planes, a plane count of 4 passes, while 5 gives "is 5, outside 0 to 4 (the
    // structure's planes)".
    for (const PageCount& c : kPageCounts) {
        const int32_t v = readPageCount(page, c.name, CTime::Now);
        if (v < 0 || v > s.*c.limit)
            return CString(L"its adjustment page's \"") + c.name + L"\" is " + decimal(v) + L", outside 0 to " +
                   decimal(s.*c.limit) + L" (the structure's " + c.what + L")";
    }
    return CString();
}

}  // namespace

// ------------------------------------------------------------ registry

uint64_t liveStateGeneration() { return g_liveStateGeneration; }

// Only the numeric address is looked up and the pointer is never dereferenced, so this may be
// asked about a state that has already been destroyed.
bool isRegisteredLiveState(const RetargetOpState* state) {
    return state != nullptr && liveStates().count(reinterpret_cast<uintptr_t>(state)) != 0;
}

// Returns the state a blob names, or null. Being registered is not enough: an address can be
// reused by a newer state, and a copied blob can carry the address of a state linked to another
// blob. The loaded flag and cacheIsCurrent reject both cases.
RetargetOpState* findLiveState(const UserDataBlob& blob) {
    if (!blob.IsValid())
        return nullptr;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    blob.GetValue(data, size);
    const uint64_t address = cacheStateAddress(data, size);
    // Zero means that no state is linked; the destructor and unload write it. The registry test
    // has to come before the cast below, because the number in the blob may belong to a state that
    // is gone.
    if (address == 0 || liveStates().count(static_cast<uintptr_t>(address)) == 0)
        return nullptr;
    RetargetOpState* state = reinterpret_cast<RetargetOpState*>(static_cast<uintptr_t>(address));
    if (!state->loaded || !state->cacheIsCurrent(blob))
        return nullptr;
    return state;
}

RetargetOpState* getRetargetOpState(const Model& model) {
    const UserDataBlob blob = findRetargetCacheBlob(model);
    return blob.IsValid() ? findLiveState(blob) : nullptr;
}

// ------------------------------------------------------------ life cycle

RetargetOpState::RetargetOpState() {
    // Registration alone does not make the state findable through a blob: findLiveState also needs
    // loaded, which readCache sets once the cache has been accepted.
    liveStates().insert(reinterpret_cast<uintptr_t>(this));
    ++g_liveStateGeneration;
}

RetargetOpState::~RetargetOpState() {
    // Unregistered before anything is torn down, so no lookup can hand out a state whose members
    // are being released.
    liveStates().erase(reinterpret_cast<uintptr_t>(this));
    ++g_liveStateGeneration;
    // The blob may outlive the state (the operator deleted on its own): it
    // must not keep naming a destroyed state.
    if (cacheBlob.IsValid()) {
        uint32_t size = 0;
        unsigned char* data = cacheBlob.GetWritableData(size);
        // The address is cleared only if it is still this state's own. Another state may have
        // linked the same blob since and written its address there, and that link must survive.
        if (cacheStateAddress(data, size) == addressOf(this))
            putCacheStateAddress(data, size, 0);
    }
    spanPaths.clear();
    glueMap.reset();  // the glue borrows the map, the map the structure
    modelMap.reset();
    structure.reset();
}

// Drops everything linked or built but keeps the state registered, so firstEvaluation can load it
// again. The record of refused bytes is left alone here; refuse sets it after calling this, and a
// successful first evaluation clears it.
void RetargetOpState::unload() {
    ++g_liveStateGeneration;
    // Must happen while cacheBlob still holds its handle, which is reset near the end of this
    // method.
    if (cacheBlob.IsValid()) {
        uint32_t size = 0;
        unsigned char* data = cacheBlob.GetWritableData(size);
        if (cacheStateAddress(data, size) == addressOf(this))
            putCacheStateAddress(data, size, 0);
    }
    loaded = false;
    // Makes the node drivers return early, so none of them works with the maps released below.
    firstFramePending = true;
    matches = CacheMatches();
    poseSamples = CachePoseSamples();
    planeVectors = CachePlaneVectors();
    frameCount = 0;
    rootPath.clear();
    spanPaths.clear();
    clampKeys.clear();
    // Released in the same order as in the destructor, borrower before owner.
    glueMap.reset();
    modelMap.reset();
    structure.reset();
    adjustPage = CustomProperty();
    clampTargetItems.Clear();
    rotationNodeItems.Clear();
    startFrame = 0;
    scaleReference = 1.0;
    speed = 1.0;
    keyRecords.clear();
    keyRecordCount = 0;
    semiFreeRecords.clear();
    m_planeParams.clear();
    m_semiParams.clear();
    m_rotParams.clear();
    m_linkedPages.clear();
    m_spanPlane.clear();
    m_referenceLocal.clear();
    m_recordNode.clear();
    m_chainBone.clear();
    m_offsetsRead.clear();
    m_deferrable.clear();
    m_rotationNodes.clear();
    m_sampledLocal.clear();
    m_placeShift.clear();
    m_offsetMarks.clear();
    m_posed.clear();
    m_shiftOf.clear();
    m_shifts.clear();
    cacheBlob = UserDataBlob();
    m_linkedBytes = nullptr;
    m_linkedSize = 0;
}

// True only for the same blob with its bytes at the same address and of the same length as when
// readCache linked it. The contents are not compared, only the buffer's identity.
bool RetargetOpState::cacheIsCurrent(const UserDataBlob& blob) const {
    if (!loaded || blob != cacheBlob)
        return false;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    blob.GetValue(data, size);
    return data != nullptr && data == m_linkedBytes && size == m_linkedSize;
}

void RetargetOpState::refuse(const UserDataBlob& blob, const CString& message) {
    // An empty message means the called function has already logged the reason, so nothing is
    // reported twice.
    if (!message.IsEmpty())
        Application().LogMessage(message, kvErrorMsg);
    // Unloading comes before the digest because it may zero the state address stored in the blob.
    // A digest taken earlier would describe bytes that no longer exist, and the next evaluation
    // would try and report the same blob again.
    unload();
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    blob.GetValue(data, size);
    m_hasRefused = true;
    m_refusedSize = size;
    m_refusedDigest = digest(data, size);
}

// ------------------------------------------------------------ first evaluation

void RetargetOpState::firstEvaluation(const UserDataBlob& blobIn, double evalTime) {
    // Each check below must pass before build runs. Failures that lie in the data go through
    // refuse, which remembers the bytes; a missing owner just returns, so it is retried. The map
    // and the glue stay in local owners until the end, so an early return releases them.
    if (!blobIn.IsValid())
        return;
    {
        // Bytes refused before are not tried (and reported) again.
        const unsigned char* data = nullptr;
        uint32_t size = 0;
        blobIn.GetValue(data, size);
        // The size is compared first, so the digest is computed only when the lengths agree.
        // Changing a single byte of the blob is enough to have it tried again.
        if (m_hasRefused && size == m_refusedSize && digest(data, size) == m_refusedDigest)
            return;
    }
    UserDataBlob blob = blobIn;
    if (!ensureCacheHeader(blob)) {
        refuse(blob, CString());  // ensureCacheHeader has said why
        return;
    }

    // The owner: the first model whose property of the blob's name is this
    // very blob.
    const CString blobName = blob.GetName();
    Model owner;
    const CRefArray models = Application().GetActiveSceneRoot().GetModels(true);
    for (int32_t i = 0; i < models.GetCount() && !owner.IsValid(); ++i) {
        Model m(models[i]);
        Property p;
        // The name alone does not settle ownership, since several models can carry a property of
        // that name. Comparing references picks the one that holds this blob.
        if (m.IsValid() && findPropertyByName(m, blobName, p) && p.GetRef() == blob.GetRef())
            owner = m;
    }
    if (!owner.IsValid())
        return;  // searched again at the next evaluation

    const CString prefix = CString(L"Live retarget of ") + owner.GetFullName() + L": ";
    std::unique_ptr<ModelStructure> s(ModelStructure::createFromGrid(owner));
    if (!s) {
        refuse(blob, prefix + L"cannot read its structure");
        return;
    }
    // Moved into the member before validation because validateStructure reads the member. On
    // failure refuse calls unload, which releases it again.
    structure = std::move(s);
    if (!validateStructure(owner.GetFullName())) {
        refuse(blob, prefix + L"its structure is damaged");
        return;
    }
    // The map is given a raw pointer to the structure, so the structure must already be in its
    // lasting owner and must outlive the map.
    std::unique_ptr<ModelMap> map(new ModelMap(owner, structure.get()));
    // A map that did not read leaves every length 0: the rig would fold up
    // (feet at the thighs, hands at the shoulders). The reader has logged
    // why; the rig stays at its pose.
    if (!map->readMapProperty()) {
        refuse(blob, prefix + L"cannot read its map (\"NVTMap\")");
        return;
    }
    // build and the passes after it index the map with the structure's node numbers, without
    // comparing sizes again.
    if (map->nodeMap.size() != static_cast<size_t>(structure->numNodes) ||
        map->planeMap.size() != static_cast<size_t>(structure->numPlanes)) {
        refuse(blob, prefix + L"its map does not fit its structure");
        return;
    }
    {
        Property page;
        const CString why = pageCountsOutOfRange(
            findPropertyByName(owner, kPage, page) ? CustomProperty(page.GetRef()) : CustomProperty(), *structure);
        if (!why.IsEmpty()) {
            refuse(blob, prefix + why);
            return;
        }
    }
    std::unique_ptr<GlueMap> glue(GlueMap::readFromRig(owner));
    if (!glue) {
        refuse(blob, prefix + L"cannot read its glue");
        return;
    }
    glue->bindToRig(owner, map.get());
    // Runs last of the checks because it publishes the state: it writes the address into the blob
    // and sets loaded. Nothing after it can refuse, so a rejected rig never leaves a half-built
    // state that lookups could find.
    if (!readCache(blob)) {
        refuse(blob, CString());  // readCache has said why
        return;
    }
    // Forgets any earlier refusal, so these bytes are not skipped if the state is unloaded and
    // evaluated again.
    m_hasRefused = false;
    m_refusedSize = 0;
    m_refusedDigest = 0;
    // release passes ownership to build, which stores both pointers in the owning members straight
    // away.
    build(map.release(), glue.release(), evalTime);
}

bool RetargetOpState::validateStructure(const CString& owner) const {
    if (!structure)
        return false;
    const ModelStructure& s = *structure;
    // At least one node is required, while a structure without planes is valid. The counts must
    // equal the array sizes because later loops run to the counts and index the arrays.
    if (s.numNodes < 1 || s.nodes.size() != static_cast<size_t>(s.numNodes) || s.numPlanes < 0 ||
        s.planes.size() != static_cast<size_t>(s.numPlanes))
        return false;
    // Every per-frame pass visits parents before children and indexes nodes
    // without further checks: both rest on this.
    for (int32_t n = 0; n < s.numNodes; ++n) {
        // -1 marks a root; any other parent must have a lower index than its child. Node 3 may
        // have parent 2, but 3 or 5 is refused. This also rules out cycles.
        const int32_t p = s.nodes[n].parent;
        if (p >= n || p < -1)
            return false;
    }
    for (const StructurePlane& plane : s.planes) {
        // The span must be a real node, since it is used as an index unconditionally. The anchor
        // and mid may be -1 for none.
        if (plane.span < 0 || plane.span >= s.numNodes || plane.anchor_index < -1 || plane.anchor_index >= s.numNodes ||
            plane.mid < -1 || plane.mid >= s.numNodes)
            return false;
        // Unlike the anchor, a bone entry has no "none" value, so -1 is refused as well.
        for (int32_t k = 0; k < plane.bones.GetCount(); ++k)
            if (plane.bones[k] < 0 || plane.bones[k] >= s.numNodes)
                return false;
    }
    return true;
}

// No member is changed until every check has passed, so a false return leaves the state as it was.
bool RetargetOpState::readCache(const UserDataBlob& blob) {
    RetargetCacheView view;
    if (!readRetargetCache(blob, view))
        return false;
    const CString name = CString(L"Retarget cache ") + blob.GetName() + L": ";
    // The path arrays are sized by the frame count, so at least one frame is needed for them to
    // hold anything.
    if (view.frameCount < 1) {
        Application().LogMessage(name + L"it holds no frames", kvErrorMsg);
        return false;
    }
    // Samples and matches are addressed by the structure's indices. A cache made for 60 nodes
    // cannot serve a structure of 62, even though both are valid by themselves.
    if (structure && (view.nodeCount != structure->numNodes || view.planeCount != structure->numPlanes)) {
        Application().LogMessage(name + L"it holds " + decimal(view.nodeCount) + L" nodes and " +
                                     decimal(view.planeCount) + L" planes, the structure " +
                                     decimal(structure->numNodes) + L" and " + decimal(structure->numPlanes),
                                 kvErrorMsg);
        return false;
    }
    frameCount = view.frameCount;
    poseSamples = view.poseSamples;
    planeVectors = view.planeVectors;
    matches = view.matches;
    // An absent start frame becomes 0 and an absent scale reference 1.0, the same values unload
    // sets.
    startFrame = view.hasStartFrame ? view.startFrame : 0;
    keyRecords = std::move(view.keyRecords);
    // Counted from the member, because the view's vector has just been moved from.
    keyRecordCount = static_cast<int32_t>(keyRecords.size());
    scaleReference = view.hasScaleReference ? view.scaleReference : 1.0;

    cacheBlob = blob;
    // The address is written before the pointer and length are recorded, so those describe the
    // buffer as it stands after the write. cacheIsCurrent compares against exactly these two
    // values.
    writeCacheStateAddress(blob, addressOf(this));
    const unsigned char* data = nullptr;
    blob.GetValue(data, m_linkedSize);
    m_linkedBytes = data;
    loaded = true;
    ++g_liveStateGeneration;
    return true;
}

// ------------------------------------------------------------ build

void RetargetOpState::build(ModelMap* map, GlueMap* glue, double evalTime) {
    // Takes ownership of both pointers. The order of the steps below matters: paths and indices
    // come first, the parameter handles need the adjustment page, and markOffsetReads needs the
    // semi-free records. firstFramePending is not cleared here, so the node drivers stay idle
    // until it is.
    modelMap.reset(map);
    glueMap.reset(glue);
    // Set before any parameter is read, because readDouble and readBool sample at this time.
    time = evalTime;
    ++g_liveStateGeneration;

    // The matches must be in the map before listRotationNodes, which skips nodes whose match is
    // negative.
    for (int32_t i = 0; i < structure->numNodes; ++i)
        modelMap->nodeMap[i].match = matches.at(i);
    glueMap->relinkCoincidentMocaps();

    linkAdjustPage();
    allocatePaths();
    indexSpansAndRecords();
    listClampTargets();
    listRotationNodes();
    linkRotationPages();
    buildReferenceRotations();

    resolveParameters();
    readFootFlags(adjustPage, *this);
    buildStrideData();

    buildSemiFreeRecords();
    // Needs the semi-free records from the step above; without them those nodes and their
    // ancestors could be marked as deferrable.
    markOffsetReads();
    for (int32_t p = 0; p < structure->numPlanes; ++p)
        buildClampKeys(p, evalTime);
}

void RetargetOpState::linkAdjustPage() {
    Property page;
    adjustPage =
        findPropertyByName(modelMap->getModel(), kPage, page) ? CustomProperty(page.GetRef()) : CustomProperty();
    m_speedParam = adjustPage.GetParameter(kSpeed);
    speed = 1.0;
    // Only a positive speed is accepted: 0.5 is kept, while 0, a negative value or a missing
    // parameter gives 1.0.
    const double sp = readDouble(m_speedParam, 1.0);
    if (sp > 0.0)
        speed = sp;
    // Both start out equal, so comparing them right after a build shows no change of speed.
    previousSpeed = speed;
}

void RetargetOpState::allocatePaths() {
    // One position per frame for the root and for each plane's span. With 3 planes and 100 frames,
    // spanPaths holds 3 vectors of 100, and clampKeys holds 3 empty lists.
    const size_t P = static_cast<size_t>(structure->numPlanes);
    rootPath.assign(static_cast<size_t>(frameCount), CVector3());
    spanPaths.assign(P, std::vector<CVector3>(static_cast<size_t>(frameCount)));
    clampKeys.assign(P, std::vector<ClampKey>());
}

// Per node: the lowest plane it is the span of and whether it is a bone
// between a plane's anchor and span; per glue record: its node. Also the
// scratch of the evaluation's last sweep.
void RetargetOpState::indexSpansAndRecords() {
    const ModelStructure& s = *structure;
    const int32_t N = s.numNodes;
    m_spanPlane.assign(static_cast<size_t>(N), -1);
    // Counting down lets the lowest plane win. If planes 1 and 4 share a span, 4 is written first
    // and then replaced by 1. Nodes that are no plane's span keep -1.
    for (int32_t p = s.numPlanes - 1; p >= 0; --p)
        m_spanPlane[s.planes[p].span] = p;
    m_chainBone.assign(static_cast<size_t>(N), 0);
    // The first and last entries are left out: of bones 5, 6, 7, 8 only 6 and 7 are marked. Planes
    // without an anchor mark nothing.
    for (const StructurePlane& plane : s.planes)
        if (plane.anchor_index >= 0)
            for (int32_t k = 1; k + 1 < plane.bones.GetCount(); ++k)
                if (plane.bones[k] >= 0 && plane.bones[k] < N)
                    m_chainBone[plane.bones[k]] = 1;
    m_sampledLocal.assign(static_cast<size_t>(N), kLocalLeftToRead);
    // Each plane's bones after the first, and its span, switch from kLocalLeftToRead to
    // kLocalSampled. The first bone keeps its value unless another plane lists it further along.
    for (const StructurePlane& plane : s.planes) {
        for (int32_t k = 1; k < plane.bones.GetCount(); ++k)
            if (plane.bones[k] >= 0 && plane.bones[k] < N && m_sampledLocal[plane.bones[k]] == kLocalLeftToRead)
                m_sampledLocal[plane.bones[k]] = kLocalSampled;
        if (m_sampledLocal[plane.span] == kLocalLeftToRead)
            m_sampledLocal[plane.span] = kLocalSampled;
    }
    // A separate pass after the one above, which has marked every span kLocalSampled. Here the
    // spans of anchored planes get their final value, whatever order the planes come in.
    for (const StructurePlane& plane : s.planes)
        if (plane.anchor_index >= 0)
            m_sampledLocal[plane.span] = kLocalStretched;  // stretchSpan takes it
    m_placeShift.assign(static_cast<size_t>(N), CVector3());
    m_offsetMarks.assign(static_cast<size_t>(N), 0);
    m_posed.assign(static_cast<size_t>(N), 0);
    m_shiftOf.assign(static_cast<size_t>(N), -1);
    m_shifts.assign(static_cast<size_t>(N), QuatPose());
    const int32_t M = static_cast<int32_t>(glueMap->mocaps.size());
    m_recordNode.assign(static_cast<size_t>(M), -1);
    for (int32_t i = 0; i < M; ++i) {
        const int32_t n = glueMap->mocaps[i].node;
        // A node number outside the structure becomes -1, so users of m_recordNode need only test
        // for a negative value.
        m_recordNode[i] = n >= 0 && n < N ? n : -1;
    }
}

// The list alternates label and value, with 0 for the global frame. Values count only records that
// have an object: if the second of three records has none, the first gets 1 and the third gets 2,
// so a value is not an index into mocaps.
void RetargetOpState::listClampTargets() {
    clampTargetItems.Clear();
    clampTargetItems.Add(CValue(CString(L"Global Frame")));
    clampTargetItems.Add(CValue(int32_t(0)));
    int32_t counted = 0;
    for (const GlueMocap& g : glueMap->mocaps)
        if (g.object.IsValid()) {
            clampTargetItems.Add(CValue(g.object.GetName()));
            clampTargetItems.Add(CValue(++counted));
        }
}

void RetargetOpState::listRotationNodes() {
    const ModelStructure& s = *structure;
    const int32_t M = static_cast<int32_t>(glueMap->mocaps.size());
    rotationNodeItems.Clear();
    int32_t listed = 0;
    for (int32_t i = 0; i < M; ++i) {
        const GlueMocap& g = glueMap->mocaps[i];
        const int32_t n = m_recordNode[i];
        // Left out are records without a valid node, nodes with no match in the cache, records
        // without an object, and those that carry only a position.
        if (n < 0 || modelMap->nodeMap[n].match < 0 || !g.object.IsValid() || g.Type == kGluePositionOnly)
            continue;
        // Any plane's bones from the second on are excluded. A plane's first bone can still be
        // listed.
        bool inChain = false;
        for (const StructurePlane& plane : s.planes)
            for (int32_t k = 1; k < plane.bones.GetCount(); ++k)
                inChain = inChain || plane.bones[k] == n;
        if (inChain)
            continue;
        rotationNodeItems.Add(CValue(g.object.GetName()));
        // The value is the position in this list, starting at 0, not the record's index; the node
        // map entry below keeps the record index i. If two records share a node, both are listed
        // and the later one's index stays.
        rotationNodeItems.Add(CValue(listed++));
        modelMap->nodeMap[n].rotationGlueIndex = i;
    }
    // Collected from the node map rather than in the loop above, so each node appears once and in
    // ascending order, which puts parents before children.
    m_rotationNodes.clear();
    for (int32_t n = 0; n < s.numNodes; ++n)
        if (modelMap->nodeMap[n].rotationGlueIndex >= 0)
            m_rotationNodes.push_back(n);
}

void RetargetOpState::linkRotationPages() {
    const int32_t M = static_cast<int32_t>(glueMap->mocaps.size());
    // Sized to the records before the loop, because refreshRotationPage writes into the entry for
    // each one.
    m_rotParams.assign(static_cast<size_t>(M), RotationPageParams());
    m_linkedPages.clear();
    for (int32_t i = 0; i < M; ++i) {
        GlueMocap& g = glueMap->mocaps[i];
        if (g.object.IsValid() && g.Type != kGluePositionOnly) {
            Property rp;
            g.hasRotationOffsetPage = findPropertyByName(g.object, rotation_offset_names::kPage, rp);
            g.rotationOffsetPage = g.hasRotationOffsetPage ? CustomProperty(rp.GetRef()) : CustomProperty();
        }
        // Called for every record, including those skipped above, so that a record without a page
        // ends up with empty parameters and off the linked list.
        refreshRotationPage(i);
    }
}

// Reference rotations for "Reduce": each node's aim-up rotation, taken in
// its parent's.
void RetargetOpState::buildReferenceRotations() {
    const ModelStructure& s = *structure;
    const int32_t N = s.numNodes;
    m_referenceLocal.assign(static_cast<size_t>(N), CQuaternion());
    std::vector<CTransformation> aim(static_cast<size_t>(N));
    // Ascending order guarantees that aim[parent] is ready when a child needs it. A root keeps its
    // rotation as it is. For a parent turned 30 degrees and a child turned 50 about the same axis,
    // the stored local rotation is 20.
    for (int32_t n = 0; n < N; ++n) {
        const NodeMapEntry& e = modelMap->nodeMap[n];
        aim[n].SetRotation(computeAimUpRotation(e.align, e.roll, s.nodes[n].align, s.nodes[n].roll));
        const int32_t parent = s.nodes[n].parent;
        m_referenceLocal[n] = parent >= 0 ? MapWorldPoseToObjectSpace(aim[parent], aim[n]).GetRotationQuaternion()
                                          : aim[n].GetRotationQuaternion();
    }
}

// Fills semiFreeRecords and m_semiParams in step, so the same index in both refers to the same
// node.
void RetargetOpState::buildSemiFreeRecords() {
    const ModelStructure& s = *structure;
    semiFreeRecords.clear();
    m_semiParams.clear();
    // A count outside the structure's was refused by the first evaluation.
    const int32_t semiCount = std::max(0, pageCountWithin(kNumSemiFree, CTime::Now));
    // A count that is out of range comes back as -1 and is raised to 0, so the loop does not run.
    // Each page entry gives a node name, and that name prefixes the node's other parameters.
    // Skipped entries leave no gap: if entry 1 of 0, 1, 2 is skipped, entry 2 becomes record 1.
    for (int32_t i = 0; i < semiCount; ++i) {
        const CString name(adjustPage.GetParameterValue(CString(kSemiNamePrefix) + decimal(i)));
        const int32_t node = name.IsEmpty() ? -1 : s.getNodeIndex(name);
        // Node 0 has no parent to take offsets in.
        if (node < 0 || s.nodes[node].parent < 0)
            continue;
        SemiFreeRecord r;
        r.nodeName = name;
        // The record stores values read now, during the build. The handles stored in sp2 below can
        // be read again at later times.
        r.offsetX = static_cast<double>(adjustPage.GetParameterValue(name + kChainX));
        r.offsetY = static_cast<double>(adjustPage.GetParameterValue(name + kChainY));
        r.offsetZ = static_cast<double>(adjustPage.GetParameterValue(name + kChainZ));
        r.offsetChildren = static_cast<bool>(adjustPage.GetParameterValue(name + kChainOffsetChildren));
        r.anchorTangentLength = static_cast<double>(adjustPage.GetParameterValue(name + kChainAnchorTangentLength));
        r.goalTangentLength = static_cast<double>(adjustPage.GetParameterValue(name + kChainGoalTangentLength));
        r.nodeIndex = node;
        semiFreeRecords.push_back(r);
        SemiFreeParams sp2;
        sp2.x = adjustPage.GetParameter(name + kChainX);
        sp2.y = adjustPage.GetParameter(name + kChainY);
        sp2.z = adjustPage.GetParameter(name + kChainZ);
        sp2.rx = adjustPage.GetParameter(name + kChainRX);
        sp2.ry = adjustPage.GetParameter(name + kChainRY);
        sp2.rz = adjustPage.GetParameter(name + kChainRZ);
        m_semiParams.push_back(sp2);
    }
}

// The nodes whose poses the user offsets read before their last pass: the
// spans, the anchors, the semi-free nodes and every node above one of them.
void RetargetOpState::markOffsetReads() {
    const ModelStructure& s = *structure;
    m_offsetsRead.assign(static_cast<size_t>(s.numNodes), 0);
    for (const StructurePlane& plane : s.planes) {
        m_offsetsRead[plane.span] = 1;
        if (plane.anchor_index >= 0)
            m_offsetsRead[plane.anchor_index] = 1;
    }
    for (const SemiFreeRecord& r : semiFreeRecords)
        m_offsetsRead[r.nodeIndex] = 1;
    // Going from high to low, a mark travels up to the root in one pass, because a parent's index
    // is below its child's. In the chain 0-1-2-3 with 3 marked, 3 marks 2, 2 marks 1, and 1 marks
    // 0.
    for (int32_t n = s.numNodes - 1; n > 0; --n) {
        const int32_t parent = s.nodes[n].parent;
        if (m_offsetsRead[n] && parent >= 0)
            m_offsetsRead[parent] = 1;
    }
    // A node nothing reads before the last sweep, with no chain bone at or
    // above it (the chains are re-placed from their anchors), can wait for
    // that sweep to be posed.
    std::vector<unsigned char> belowChain(static_cast<size_t>(s.numNodes), 0);
    m_deferrable.assign(static_cast<size_t>(s.numNodes), 0);
    // The opposite direction: belowChain is inherited downward, so the parent's value must be
    // settled first. Node 0 is skipped and stays non-deferrable.
    for (int32_t n = 1; n < s.numNodes; ++n) {
        const int32_t parent = s.nodes[n].parent;
        belowChain[n] = m_chainBone[n] || (parent >= 0 && belowChain[parent]);
        m_deferrable[n] = parent >= 0 && !m_offsetsRead[n] && !belowChain[n] && m_spanPlane[n] < 0;
    }
}

void RetargetOpState::resolveParameters() {
    // Handles are looked up by name once here, so later reads skip the name search. A parameter
    // that is not on the page leaves an invalid handle, for which readDouble and readBool return
    // their fallback.
    m_speedParam = adjustPage.GetParameter(kSpeed);
    m_offsetFeetParam = adjustPage.GetParameter(kOffsetFeet);
    m_hipX = adjustPage.GetParameter(kHipX);
    m_hipY = adjustPage.GetParameter(kHipY);
    m_hipZ = adjustPage.GetParameter(kHipZ);
    m_strideParam = adjustPage.GetParameter(kStride);
    m_scaleParam = adjustPage.GetParameter(kScale);
    const ModelStructure& s = *structure;
    m_planeParams.assign(static_cast<size_t>(s.numPlanes), PlaneParams());
    for (int32_t p = 0; p < s.numPlanes; ++p) {
        // A plane's parameters are named after its span node, not its number, so two planes
        // sharing a span share the same parameters.
        const CString& span = s.nodes[s.planes[p].span].name;
        PlaneParams& pp = m_planeParams[p];
        pp.x = adjustPage.GetParameter(span + kPlaneX);
        pp.y = adjustPage.GetParameter(span + kPlaneY);
        pp.z = adjustPage.GetParameter(span + kPlaneZ);
        pp.roll = adjustPage.GetParameter(span + kPlaneRoll);
        pp.stretch = adjustPage.GetParameter(span + kPlaneStretch);
        pp.clamp = adjustPage.GetParameter(span + kPlaneClamp);
        pp.frame = adjustPage.GetParameter(span + kPlaneFrame);
        pp.blendBack = adjustPage.GetParameter(span + kPlaneBlendBack);
        pp.foot = adjustPage.GetParameter(span + kPlaneFoot);
    }
}

void RetargetOpState::refreshRotationPage(int32_t mocap) {
    if (!glueMap || mocap < 0 || mocap >= static_cast<int32_t>(glueMap->mocaps.size()))
        return;
    // Keeps one entry per record if the number of records differs from when the pages were linked.
    if (m_rotParams.size() != glueMap->mocaps.size())
        m_rotParams.resize(glueMap->mocaps.size());
    const GlueMocap& g = glueMap->mocaps[mocap];
    RotationPageParams& rp = m_rotParams[mocap];
    // Cleared before the page test, so a record whose page has gone keeps no handles to it.
    rp = RotationPageParams();
    // Removing first and inserting at the sorted place keeps the list ascending and without
    // duplicates, however often a record is refreshed. Refreshing 4 in {1, 4, 6} gives {1, 6} and
    // then {1, 4, 6}; without a page it stays {1, 6}.
    m_linkedPages.erase(std::remove(m_linkedPages.begin(), m_linkedPages.end(), mocap), m_linkedPages.end());
    if (!g.hasRotationOffsetPage)
        return;
    m_linkedPages.insert(std::upper_bound(m_linkedPages.begin(), m_linkedPages.end(), mocap), mocap);
    rp.x = g.rotationOffsetPage.GetParameter(rotation_offset_names::kX);
    rp.y = g.rotationOffsetPage.GetParameter(rotation_offset_names::kY);
    rp.z = g.rotationOffsetPage.GetParameter(rotation_offset_names::kZ);
    rp.reduce = g.rotationOffsetPage.GetParameter(rotation_offset_names::kReduce);
}

// Returns the count read at time t, or -1 if there is no structure, the name is not in the table
// or the value is out of range. Callers can thus tell an unusable count from a genuine 0.
int32_t RetargetOpState::pageCountWithin(const wchar_t* name, double t) const {
    if (!structure)
        return -1;
    // The name is wrapped in a CString so that the text is compared, not the two pointers.
    for (const PageCount& c : kPageCounts)
        if (CString(name) == c.name) {
            const int32_t v = readPageCount(adjustPage, name, t);
            return v >= 0 && v <= (*structure).*c.limit ? v : -1;
        }
    return -1;
}

void readFootFlags(const CustomProperty& page, RetargetOpState& state) {
    if (!state.structure)
        return;
    ModelStructure& s = *state.structure;
    // The count serves only as a validity check here; it does not limit the loop below.
    const int32_t n = readPageCount(page, kNumPlanes, CTime::Now);
    if (n < 0 || n > s.numPlanes)
        return;  // refused by the first evaluation
    // The per-plane names carry the plane's structure index, and the count
    // holds only the planes with a span object: look at every structure
    // plane, not only the first n.
    for (int32_t i = 0; i < s.numPlanes; ++i) {
        const CString spanName(page.GetParameterValue(CString(kPlaneNamePrefix) + decimal(i)));
        if (spanName.IsEmpty())
            continue;
        const Parameter foot = page.GetParameter(spanName + kPlaneFoot);
        // Without a foot parameter the span node keeps the friction it already had.
        if (!foot.IsValid())
            continue;
        // The per-plane names carry the plane's structure index, which is
        // not i when an earlier plane has no span object: the flag goes to
        // the plane whose span carries that name.
        for (StructurePlane& plane : s.planes)
            if (s.nodes[plane.span].name == spanName) {
                // The flag lives on the span node, not the plane, so the first match is enough:
                // other planes with the same span see the same flag.
                s.nodes[plane.span].friction = static_cast<bool>(foot.GetValue());
                break;
            }
    }
}

// ------------------------------------------------------------ parameter reads

double RetargetOpState::readDouble(const Parameter& p, double fallback) const {
    // Samples at the state's current time. An invalid handle, an empty value, NaN or infinity all
    // give the fallback, so callers receive a finite number as long as their fallback is one.
    if (!p.IsValid())
        return fallback;
    const CValue v = p.GetValue(time);
    if (v.IsEmpty())
        return fallback;
    const double d = static_cast<double>(v);
    return std::isfinite(d) ? d : fallback;
}

bool RetargetOpState::readBool(const Parameter& p, bool fallback) const {
    if (!p.IsValid())
        return fallback;
    const CValue v = p.GetValue(time);
    return v.IsEmpty() ? fallback : static_cast<bool>(v);
}

// ------------------------------------------------------------ node drivers

void RetargetOpState::driveGlobalNode(KinematicState& output, int32_t mocap) const {
    // Until the first frame has been evaluated, or after an unload, the output is left untouched.
    if (firstFramePending || !glueMap)
        return;
    glueMap->solveMocap(output, mocap);
}

void RetargetOpState::driveUpVector(KinematicState& output, int32_t plane) const {
    if (firstFramePending || !glueMap)
        return;
    glueMap->solvePlane(output, plane);
}

void RetargetOpState::driveDecompTarget(const KinematicState& parent, KinematicState& output, int32_t node,
                                        int32_t target) const {
    // The same gate as for the other drivers. The parent is only read; the result goes to output.
    if (firstFramePending || !glueMap)
        return;
    glueMap->solveDecomp(parent, output, node, target);
}

void RetargetOpState::driveSpineElement(const KinematicState& parent, KinematicState& output, int32_t spine,
                                        int32_t joint) {
    if (firstFramePending || !glueMap)
        return;
    // The semi-free record at a spine's index supplies its tangent lengths.
    if (static_cast<uint32_t>(spine) >= semiFreeRecords.size())
        return;
    const SemiFreeRecord& r = semiFreeRecords[static_cast<size_t>(spine)];
    // Joint 0 first solves the spine as a whole with the record's tangent lengths, then takes its
    // own pose below like every other joint. The other joints never solve the spine themselves.
    if (joint == 0)
        glueMap->solveSpine(parent, output, spine, r.anchorTangentLength, r.goalTangentLength);
    glueMap->solveSpineJoint(parent, output, spine, joint);
}
