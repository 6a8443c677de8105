/*
 * Fits a rig to the marker motion stored on a marker model and keys the result. Both entry points
 * check recording and structure through prepareFit, bring the rig into its reference pose with a
 * C3DPoseMap, built new or loaded, and hand over to tagMapAndFit. There syncRigToC3DData fills a
 * table with a global pose per rig node and scene frame, and solveC3DFitFrames refines that table
 * in place and keys it. Table rows, constraints and rigNodeList share one index, so the rig's
 * hierarchy must stay unchanged during a fit.
 */
#include "mocap/c3d_rig_fit.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/scene_utilities.h"
#include "mocap/c3d_file.h"
#include "mocap/c3d_import.h"
#include "model/glue_map.h"
#include "model/model_map.h"
#include "model/model_structure.h"
#include "tagging/tag_properties.h"

using namespace KVO;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Radians to degrees as the fitted rig's rotation keys are written.
constexpr double kDegreesPerRadian = 57.29577951308;
// Child offsets shorter than this aim at nothing.
constexpr double kAimLength = 1e-4;
// A plane normal shorter than this is missing (a straight limb).
constexpr double kPresentNormal = 0.5;

// r followed by the turn of direction w onto direction d.
CRotation followedBySwing(const CRotation& r, const CVector3& w, const CVector3& d) {
    CRotation out;
    out.Mul(r, swing(w, d));
    return out;
}

CString number(int64_t n) { return CString(std::to_wstring(n)); }

// The rig-node index of every node's scene parent (-1 when the parent is not
// a rig node).
std::vector<int32_t> rigParents(const std::vector<X3DObject>& nodes) {
    std::vector<int32_t> parents(nodes.size(), -1);
    for (size_t k = 0; k < nodes.size(); ++k)
        parents[k] = findRigObjectIndex(nodes, nodes[k].GetParent3DObject());
    return parents;
}

// The recording stored on a marker model; false with a message when a record
// is missing or the blob does not hold the counts.
struct StoredRecording {
    Property def;
    double increment = 1.0;
    int32_t upDir = 1;
    std::unique_ptr<C3DFile> file;
};

bool readStoredRecording(const Model& markers, StoredRecording& out) {
    if (!findPropertyByName(markers, kC3DDefName, out.def) || !readC3DDataBlob(markers, out.file)) {
        warnUser(L"The marker model " + markers.GetName() +
                 L" holds no readable recording (\"c3dudb\" holding the counts of \"c3ddef\").");
        return false;
    }
    out.increment = out.def.GetParameterValue(L"frameIncrement");
    out.upDir = out.def.GetParameterValue(L"upDir");
    return true;
}

// The rig's structure from its tagging page's "StructureFile"; null with a
// message when the rig has no page or the structure does not load.
std::unique_ptr<ModelStructure> loadRigStructure(const Model& rig, CustomProperty& page) {
    Property found;
    if (!findPropertyByName(rig, L"TagPPG", found)) {
        warnUser(L"The rig " + rig.GetName() + L" has no tagging page: nothing is fitted.");
        return nullptr;
    }
    page = CustomProperty(found.GetRef());
    std::unique_ptr<ModelStructure> structure(
        ModelStructure::loadFromFile(CString(page.GetParameterValue(L"StructureFile"))));
    if (!structure)
        warnUser(L"The structure of the rig " + rig.GetName() + L" does not load: nothing is fitted.");
    return structure;
}

// The recording, the rig's structure and its page, checked before a fit
// changes anything: null (with a message) when one is missing or the
// recording has no scene frame.
std::unique_ptr<ModelStructure> prepareFit(const Model& markers, const Model& rig, StoredRecording& rec,
                                           CustomProperty& page) {
    if (!readStoredRecording(markers, rec))
        return nullptr;
    std::unique_ptr<ModelStructure> structure = loadRigStructure(rig, page);
    // structure is tested first so that a failure loadRigStructure has already reported brings no
    // second message. Resetting it is how this check tells the caller to stop.
    if (structure && c3dSceneFrameCount(rec.file->numFrames(), rec.increment) < 1) {
        warnUser(L"The recording on " + markers.GetName() + L" has no scene frame to fit.");
        structure.reset();
    }
    return structure;
}

// Tags the rig, maps it, fits and keys it over the recording.
void tagMapAndFit(const Model& rig, ModelStructure& structure, const CustomProperty& page,
                  std::vector<C3DPointConstraint>& constraints, const StoredRecording& rec, const X3DObject& root,
                  const CTransformation& rootGlobal, const C3DPoseMap* toSave, const CString& path,
                  const Model& markers, bool& saved) {
    // Tags, map and pose map are written while the rig stands in its reference pose; only then
    // does the root go back to where it stood before. Saving must also precede the solve, because
    // swingPlaneChains overwrites childOffset values that go into the file. A failed save is only
    // noted in saved, and the fit goes on.
    writeTagProperties(rig, structure, page, true);
    ModelMap map(rig, &structure);
    map.initFromRig();
    map.writeMapProperty();
    structure.writeToModel(rig);
    saved = !toSave || toSave->save(path, rig, markers, rec.upDir);
    putGlobalNow(root, rootGlobal);
    C3DFitTable table = syncRigToC3DData(rig, constraints, *rec.file, rec.increment);
    solveC3DFitFrames(map, table, constraints);
}

// Follows the first child twice, from the model down to the object that pose maps treat as node 2,
// and returns an empty object when either level has no children.
X3DObject rigRootNode(const Model& rig) {
    const CRefArray top = rig.GetChildren();
    if (top.GetCount() == 0)
        return X3DObject();
    const CRefArray below = X3DObject(top[0]).GetChildren();
    return below.GetCount() ? X3DObject(below[0]) : X3DObject();
}

}  // namespace

int32_t c3dSceneFrameCount(int32_t numFrames, double increment) {
    // Written as a negation so that a NaN increment is refused too. The quotient below is rounded
    // to the nearest count: 101 recorded frames at increment 2 give floor(50.5 + 0.5) = 51, and
    // 100 at increment 3 give 33. The limits are applied to the double, because converting a value
    // beyond the int32_t range is undefined.
    if (!(increment > 0))
        return 0;
    const double n = std::floor(double(numFrames) / increment + 0.5);
    return n < 0 ? 0 : (n > 2147483647.0 ? 2147483647 : int32_t(n));
}

// The position in nodeMap doubles as the structure's node index; keyFittedNodes uses it to find a
// node's joint limits.
int32_t findNodeMapIndex(const ModelMap& map, const X3DObject& object) {
    for (size_t i = 0; i < map.nodeMap.size(); ++i)
        if (map.nodeMap[i].object.IsValid() && map.nodeMap[i].object == object)
            return int32_t(i);
    return -1;
}

int32_t findRigObjectIndex(const std::vector<X3DObject>& nodes, const X3DObject& object) {
    if (!object.IsValid())
        return -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == object)
            return int32_t(i);
    return -1;
}

// ------------------------------------------------------------ entry points

bool fitRigToC3DData(const Model& markers, const Model& rig, const CString& path) {
    if (path.IsEmpty()) {
        warnUser(L"No pose map file was given: nothing is fitted.");
        return false;
    }
    StoredRecording rec;
    CustomProperty page;
    std::unique_ptr<ModelStructure> structure = prepareFit(markers, rig, rec, page);
    if (!structure)
        return false;
    if (!bool(rec.def.GetParameterValue(L"pose"))) {
        warnUser(L"The markers of " + markers.GetName() +
                 L" were imported to apply a pose map: import the file again to save a new one.");
        return false;
    }
    // Cleared before the pose map is built, so one import allows one attempt: if the map is
    // refused below, the file has to be imported again.
    rec.def.PutParameterValue(L"pose", CValue(false));
    clearModelAnimation(rig);
    const X3DObject root = rigRootNode(rig);
    // Read after the animation is cleared but before the C3DPoseMap constructor moves the rig, as
    // that move loses the root's placement over the markers.
    const CTransformation rootGlobal = globalNow(root);

    C3DPoseMap poseMap(rig, rec.file->points(), rec.file->numPoints());
    if (!poseMap.ok())
        return false;
    bool saved = false;
    tagMapAndFit(rig, *structure, page, poseMap.constraints, rec, root, rootGlobal, &poseMap, path, markers, saved);
    return saved;
}

// Loading, name matching and the count check all come before clearModelAnimation, so a refusal
// leaves the rig as it was. No file is written on this path, so the result is true once the fit
// has run.
bool fitRigToC3DDataFromPoseMap(const Model& markers, const Model& rig, const CString& path) {
    StoredRecording rec;
    CustomProperty page;
    std::unique_ptr<ModelStructure> structure = prepareFit(markers, rig, rec, page);
    if (!structure)
        return false;
    C3DPoseMap poseMap;
    if (!poseMap.load(path) || !poseMap.matchPoints(markers))
        return false;
    const int32_t nodes = int32_t(rigNodeList(rig).size());
    // Constraints meet rig nodes, and markers meet recorded points, by index alone, so both counts
    // must agree exactly. matchPoints has compared the map with the marker model's objects, not
    // with the recording's own point count.
    if (poseMap.numConstraints != nodes || poseMap.numPoints != rec.file->numPoints()) {
        warnUser(L"The pose map " + path + L" ties " + number(poseMap.numConstraints) + L" rig nodes to " +
                 number(poseMap.numPoints) + L" markers; the rig " + rig.GetName() + L" has " + number(nodes) +
                 L" nodes and the recording " + number(rec.file->numPoints()) + L" markers.");
        return false;
    }
    // Must follow the match, which fills refToCur, and come before the sampling, which uses the
    // current numbering.
    poseMap.remapPointIndices();
    clearModelAnimation(rig);
    const X3DObject root = rigRootNode(rig);
    const CTransformation rootGlobal = globalNow(root);
    poseMap.applyReferencePose(rig);
    bool saved = true;
    tagMapAndFit(rig, *structure, page, poseMap.constraints, rec, root, rootGlobal, nullptr, path, markers, saved);
    return true;
}

// ------------------------------------------------------------ the table

C3DFitTable syncRigToC3DData(const Model& rig, const std::vector<C3DPointConstraint>& constraints, const C3DFile& file,
                             double increment) {
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    const std::vector<int32_t> parents = rigParents(nodes);
    const int32_t n = c3dSceneFrameCount(file.numFrames(), increment);
    const int32_t count = int32_t(std::min(nodes.size(), constraints.size()));
    C3DFitTable table(count, n);

    ProgressBar bar = Application().GetUIToolkit().GetProgressBar();
    const int32_t objects = rig.FindChildren(CString(), CString(), CStringArray{kv3DObjectFamily}, true).GetCount();
    bar.PutMaximum(objects);
    bar.PutStep(1);
    bar.PutCaption(L"Synchronizing Rig To C3D Data ...");
    bar.PutVisible(true);

    std::vector<bool> aimed(size_t(count), false);
    for (int32_t k = 0; k < count; ++k)
        aimed[size_t(k)] = nodes[size_t(k)].GetChildren().GetCount() == 2;

    // Places node k from its three markers alone. t counts recorded frames, so at increment 2
    // scene frame 10 samples the recording at 20.
    auto placed = [&](int32_t k, double t) {
        const C3DPointConstraint& c = constraints[size_t(k)];
        const CTransformation frame =
            markerTriangleFrame(file.samplePoint(c.a, t), file.samplePoint(c.b, t), file.samplePoint(c.c, t));
        return MATH::MapObjectPoseToWorldSpace(frame, c.offset);
    };
    for (int32_t k = 0; k < count; ++k) {
        const C3DPointConstraint& c = constraints[size_t(k)];
        const int32_t parent = parents[size_t(k)];
        for (int32_t f = 0; f < n; ++f) {
            const double t = f * increment;
            CTransformation g = placed(k, t);
            // An aimed node keeps its placed position but is turned so that childOffset points at
            // the next node in the list, which stands for its child. That node is placed afresh
            // here because its own row is not filled yet.
            if (aimed[size_t(k)] && k + 1 < count) {
                if (c.childOffset.GetLength() >= kAimLength) {
                    const CTransformation g2 = placed(k + 1, t);
                    CVector3 d;
                    d.Sub(g2.GetTranslation(), g.GetTranslation());
                    g.SetRotation(followedBySwing(g.GetRotation(), carriedBy(c.childOffset, g), d));
                } else if (parent >= 0 && parent < k) {
                    // With no offset to aim, the node takes its parent's rotation; the test parent
                    // < k ensures that the parent's row has already been written.
                    g.SetRotation(table.at(parent, f).GetRotation());
                }
            }
            table.at(k, f) = g;
        }
        bar.Increment();
    }
    // The maximum counts all 3D objects, including those rigNodeList leaves out, so the bar is
    // stepped on to its end.
    for (int32_t k = count; k < objects; ++k)
        bar.Increment();
    bar.PutVisible(false);
    return table;
}

// ------------------------------------------------------------ the solve

void fillDirectionGaps(std::vector<CVector3>& normals, int32_t n, int32_t planeCount,
                       const std::vector<PlaneSolveRecord>& records, const C3DFitTable& table) {
    // Scans a plane's row once, with gap holding the first frame of the current missing run, or
    // -1. A run is filled when the next present normal turns up, or after the loop if none does. A
    // row without a single present normal is left unchanged, and twistTowardPlanes then passes
    // over its frames.
    for (int32_t p = 0; p < planeCount; ++p) {
        CVector3* row = normals.data() + size_t(p) * size_t(n);
        const int32_t anchor = records[size_t(p)].anchor;
        int32_t gap = -1;
        for (int32_t f = 0; f < n; ++f) {
            const bool present = row[f].GetLength() >= kPresentNormal;
            if (!present) {
                if (gap < 0)
                    gap = f;
                continue;
            }
            if (gap < 0)
                continue;
            const CVector3 v = row[f];
            if (gap == 0) {
                if (anchor >= 0) {
                    // A run from frame 0 has no normal before it, so the first present one is held
                    // fixed in the anchor's own frame and carried back with the anchor's earlier
                    // poses. Without an anchor row these frames stay missing.
                    const CVector3 l = MATH::MapWorldOrientationToObjectSpace(table.at(anchor, f), v);
                    for (int32_t k = 0; k < f; ++k)
                        row[k] = carriedBy(l, table.at(anchor, k));
                }
            } else {
                const CVector3 before = row[gap - 1];
                for (int32_t k = gap; k < f; ++k) {
                    // With frames 3, 4 and 5 missing, gap is 3 and f is 6, so t runs 1/4, 2/4, 3/4
                    // between the normals of frames 2 and 6. Blending two different directions
                    // shortens the vector, so it is normalized again.
                    const double t = double(k - gap + 1) / double(f - gap + 1);
                    CVector3 a, b;
                    a.Scale(1 - t, before);
                    b.Scale(t, v);
                    row[k].Add(a, b);
                    row[k].NormalizeInPlace();
                }
            }
            gap = -1;
        }
        // A run that reaches the end repeats the last present normal. Testing for > 0 leaves out a
        // row missing from frame 0 on, where row[gap - 1] would lie before the row.
        if (gap > 0)
            for (int32_t k = gap; k < n; ++k)
                row[k] = row[gap - 1];
    }
}

namespace {

// The dominant component of v with its sign, the others zero; zero when no
// component dominates.
CVector3 dominantComponent(const CVector3& v) {
    // The mix of >= and > settles ties: (3,3,1) gives (3,0,0) and (3,1,3) gives (0,0,3), while
    // (1,3,3) and (2,2,2) give zero.
    const double x = std::fabs(v.GetX()), y = std::fabs(v.GetY()), z = std::fabs(v.GetZ());
    if (x >= y && x > z)
        return {v.GetX(), 0, 0};
    if (y >= x && y > z)
        return {0, v.GetY(), 0};
    if (z >= x && z > y)
        return {0, 0, v.GetZ()};
    return {};
}

// Of +X, +Y, +Z, -X, -Y, -Z carried by xf, the one nearest normal (the
// first of equals).
CVector3 nearestAxis(const CTransformation& xf, const CVector3& normal) {
    static const CVector3 axes[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    CVector3 best = axes[0];
    // Lies below the dot product of any two unit vectors, so the first axis is accepted at once. A
    // zero normal ties all six axes and leaves +X.
    double bestDot = -2;
    for (const CVector3& a : axes) {
        const double d = carriedBy(a, xf).Dot(normal);
        if (d > bestDot) {
            bestDot = d;
            best = a;
        }
    }
    return best;
}

// The joint turned about its bone so that its axis lies in the plane normal's
// direction: the axis is turned onto the normal's part across the bone.
void twistToward(CTransformation& joint, const CVector3& axis, const CVector3& bone, const CVector3& normal) {
    // The normal's share along the bone is removed first: for a bone along (1,0,0) and a normal
    // (0.6,0.8,0), m is (0,0.8,0). A turn between two directions across the bone leaves the bone
    // where it points, so the aim from swingPlaneChains is kept as long as axis is not the bone's
    // own.
    const CVector3 a = carriedBy(axis, joint);
    CVector3 u = carriedBy(bone, joint);
    u.NormalizeInPlace();
    CVector3 along, m;
    along.Scale(normal.Dot(u), u);
    m.Sub(normal, along);
    joint.SetRotation(followedBySwing(joint.GetRotation(), a, m));
}

void keyChannel(const Parameter& parameter, const CValueArray& times, const CValueArray& values) {
    Parameter p = parameter;
    FCurve curve = p.AddFCurve(kvStandardFCurve);
    curve.PutInterpolation(kvLinearInterpolation);
    curve.SetKeys(times, values);
}

// The steps of solveC3DFitFrames, in order, on the fit table's count rig
// nodes over its n frames and the map's first `planes` planes.

// 1. Plane records: the table rows of each plane's anchor parent, anchor,
// span and mid joint.
std::vector<PlaneSolveRecord> findPlaneRecords(const ModelMap& map, const std::vector<X3DObject>& nodes, int32_t count,
                                               int32_t planes) {
    const ModelStructure& s = *map.structure;
    std::vector<PlaneSolveRecord> records(static_cast<size_t>(planes));
    // An index outside the map gives an empty object, which the search below passes over, so the
    // record's field keeps its initial value.
    auto mapped = [&](int32_t node) {
        return node >= 0 && size_t(node) < map.nodeMap.size() ? map.nodeMap[size_t(node)].object : X3DObject();
    };
    for (int32_t p = 0; p < planes; ++p) {
        const StructurePlane& plane = s.planes[size_t(p)];
        const int32_t anchorParent = plane.anchor_index >= 0 ? s.nodes[size_t(plane.anchor_index)].parent : -1;
        const X3DObject objects[4] = {mapped(anchorParent), mapped(plane.anchor_index), mapped(plane.span),
                                      mapped(plane.mid)};
        int32_t* fields[4] = {&records[size_t(p)].anchorParent, &records[size_t(p)].anchor, &records[size_t(p)].span,
                              &records[size_t(p)].mid};
        for (int32_t k = 0; k < count; ++k)
            for (int i = 0; i < 4; ++i)
                if (objects[i].IsValid() && nodes[size_t(k)] == objects[i]) {
                    *fields[i] = k;
                    // A rig node fills one field at most; if two roles name the same object, the
                    // first in the order anchor parent, anchor, span, mid gets the row.
                    break;
                }
    }
    return records;
}

// 2. Plane normals per frame, plane after plane (n entries each).
std::vector<CVector3> planeNormalsPerFrame(ModelMap& map, const C3DFitTable& table,
                                           const std::vector<PlaneSolveRecord>& records, int32_t planes, int32_t n) {
    const ModelStructure& s = *map.structure;
    std::vector<CVector3> normals(size_t(planes) * size_t(n));
    // The frame's poses are put into the map's node entries for all planes before the one
    // computePlaneNormals call that covers them. Results are stored at p * n + f, so with n = 100
    // plane 2 at frame 5 is entry 205. Afterwards these entries in nodeMap still hold the last
    // frame's poses.
    for (int32_t f = 0; f < n; ++f) {
        for (int32_t p = 0; p < planes; ++p) {
            const StructurePlane& plane = s.planes[size_t(p)];
            const PlaneSolveRecord& r = records[size_t(p)];
            if (r.anchor >= 0)
                map.nodeMap[size_t(plane.anchor_index)].global = table.at(r.anchor, f);
            if (r.mid >= 0)
                map.nodeMap[size_t(plane.mid)].global = table.at(r.mid, f);
            if (r.span >= 0)
                map.nodeMap[size_t(plane.span)].global = table.at(r.span, f);
        }
        map.computePlaneNormals();
        for (int32_t p = 0; p < planes; ++p)
            normals[size_t(p) * size_t(n) + size_t(f)] = map.planeMap[size_t(p)].normal;
    }
    return normals;
}

// 3. Swing: anchor toward the mid joint, mid toward the span.
void swingPlaneChains(C3DFitTable& table, std::vector<C3DPointConstraint>& constraints,
                      const std::vector<PlaneSolveRecord>& records, int32_t count, int32_t n) {
    for (const PlaneSolveRecord& r : records) {
        if (!r.complete() || r.anchor >= count || r.mid >= count)
            continue;
        C3DPointConstraint& ca = constraints[size_t(r.anchor)];
        C3DPointConstraint& cm = constraints[size_t(r.mid)];
        // Reduces the offset to one axis, such as (0.2,5,-0.1) to (0,5,0), and stores it back,
        // because twistTowardPlanes later takes this childOffset as the bone.
        ca.childOffset = dominantComponent(ca.childOffset);
        const CVector3 midReduced = dominantComponent(cm.childOffset);
        // A mid offset without a dominant component takes the anchor's.
        cm.childOffset = midReduced.GetLengthSquared() > 0 ? midReduced : ca.childOffset;
        for (int32_t f = 0; f < n; ++f) {
            CTransformation& anchor = table.at(r.anchor, f);
            CTransformation& mid = table.at(r.mid, f);
            const CTransformation& parent = table.at(r.anchorParent, f);
            CVector3 d;
            d.Sub(mid.GetTranslation(), anchor.GetTranslation());
            // The anchor starts from its parent's rotation instead of its own row, and the mid
            // joint from the anchor's new rotation, so the anchor must be turned first. Only
            // rotations are set, so the joints stay where the markers placed them.
            anchor.SetRotation(followedBySwing(parent.GetRotation(), carriedBy(ca.childOffset, parent), d));
            d.Sub(table.at(r.span, f).GetTranslation(), mid.GetTranslation());
            mid.SetRotation(followedBySwing(anchor.GetRotation(), carriedBy(cm.childOffset, anchor), d));
        }
    }
}

// 5. Twist toward the limb plane, about the axes nearest the first frame's
// normal.
void twistTowardPlanes(C3DFitTable& table, const std::vector<C3DPointConstraint>& constraints,
                       std::vector<PlaneSolveRecord>& records, const std::vector<CVector3>& normals, int32_t count,
                       int32_t n) {
    for (size_t p = 0; p < records.size(); ++p) {
        PlaneSolveRecord& r = records[p];
        if (!r.complete() || r.anchor >= count || r.mid >= count || n < 1)
            continue;
        const CVector3* row = normals.data() + p * size_t(n);
        // The axes are chosen at frame 0 and kept for the whole recording; choosing again per
        // frame could switch axes and make the joint jump.
        r.anchorAxis = nearestAxis(table.at(r.anchor, 0), row[0]);
        r.midAxis = nearestAxis(table.at(r.mid, 0), row[0]);
        for (int32_t f = 0; f < n; ++f) {
            // A normal still missing here gives no direction to twist to, so the joint keeps its
            // swung rotation.
            if (row[f].GetLength() < kPresentNormal)
                continue;
            twistToward(table.at(r.anchor, f), r.anchorAxis, constraints[size_t(r.anchor)].childOffset, row[f]);
            twistToward(table.at(r.mid, f), r.midAxis, constraints[size_t(r.mid)].childOffset, row[f]);
        }
    }
}

// Euler angles e of a local pose held to the node's joint limits; when they
// were outside, the pose g (the global of table row k at frame f) and its
// children's globals follow the clamped local.
void clampToLimits(C3DFitTable& table, const StructureNode& limits, const std::vector<int32_t>& children, int32_t k,
                   int32_t f, const CTransformation& parentPose, CTransformation& local, double e[3]) {
    bool clamped = false;
    for (int i = 0; i < 3; ++i) {
        // The limits are compared with e directly, so they are in radians too, and an axis whose
        // lo exceeds its hi is not limited. With lo -0.5 and hi 1.0, an angle of 1.4 becomes 1.0.
        const double lo = limits.minLimits[i], hi = limits.maxLimits[i];
        if (lo <= hi && (e[i] < lo || e[i] > hi)) {
            e[i] = e[i] < lo ? lo : hi;
            clamped = true;
        }
    }
    if (!clamped)
        return;
    CTransformation& g = table.at(k, f);
    local.SetRotationFromXYZAnglesValues(e[0], e[1], e[2]);
    const CTransformation moved = MATH::MapObjectPoseToWorldSpace(parentPose, local);
    for (int32_t j : children) {
        CTransformation& child = table.at(j, f);
        // The child is expressed in the old pose g and carried to the new one, which keeps its
        // local pose. That is why g is replaced only after this loop. Rows further down keep their
        // globals and are measured against their moved parents when their turn comes.
        child = MATH::MapObjectPoseToWorldSpace(moved, MATH::MapWorldPoseToObjectSpace(g, child));
    }
    g = moved;
}

// 6. Limits and keys, parents first: each node's local channels keyed at
// every frame, the rotations unwrapped from frame to frame.
void keyFittedNodes(const ModelMap& map, C3DFitTable& table, const std::vector<X3DObject>& nodes,
                    const std::vector<int32_t>& parents, int32_t count, int32_t n) {
    const ModelStructure& s = *map.structure;
    CValueArray times(static_cast<size_t>(n));
    for (int32_t f = 0; f < n; ++f)
        times[f] = CValue(double(f));
    CValueArray values[6];
    for (CValueArray& v : values)
        v.Resize(n);
    static const wchar_t* const kChannels[6] = {L"posx", L"posy", L"posz", L"rotx", L"roty", L"rotz"};
    // Clamping a node rewrites its children's rows, so a parent has to be handled before its
    // children; the search for children accordingly looks only at later rows.
    for (int32_t k = 0; k < count; ++k) {
        const X3DObject& node = nodes[size_t(k)];
        const int32_t parent = parents[size_t(k)];
        const int32_t structureNode = findNodeMapIndex(map, node);
        const StructureNode* limits = structureNode >= 0 ? &s.nodes[size_t(structureNode)] : nullptr;
        std::vector<int32_t> children;
        if (limits)
            for (int32_t j = k + 1; j < count; ++j)
                if (parents[size_t(j)] == k)
                    children.push_back(j);
        double previous[3] = {0, 0, 0};
        for (int32_t f = 0; f < n; ++f) {
            const CTransformation parentPose = parent >= 0 ? table.at(parent, f) : CTransformation();
            CTransformation local = MATH::MapWorldPoseToObjectSpace(parentPose, table.at(k, f));
            double e[3];
            toEulerXYZ(local, e);
            // Limits are applied to the raw Euler angles, because unwrapping may take an angle out
            // of the range the limits describe. previous keeps the unwrapped values, so each frame
            // continues from the angle actually keyed before it.
            if (limits)
                clampToLimits(table, *limits, children, k, f, parentPose, local, e);
            if (f > 0)
                for (int i = 0; i < 3; ++i)
                    e[i] = unwrapAngle(e[i], previous[i]);
            for (int i = 0; i < 3; ++i)
                previous[i] = e[i];
            const CVector3 t = local.GetTranslation();
            for (int i = 0; i < 3; ++i) {
                // Entries 0 to 2 are positions and 3 to 5 rotations, in the order of kChannels.
                // The next node reuses the arrays and overwrites all n values.
                values[i][f] = CValue(t[i]);
                values[3 + i][f] = CValue(e[i] * kDegreesPerRadian);
            }
        }
        // A node without a rig parent (the rig model, under the scene root)
        // is keyed with its global pose; its local channels carry it, as the
        // host's global channels are not animated.
        const KinematicState state = node.GetKinematics().GetLocal();
        // A node that has a rig parent and no local translation in the scene gets rotation keys
        // only, starting at channel 3.
        const bool keyPosition =
            parent < 0 || node.GetKinematics().GetLocal().GetTransform().GetTranslation().GetLength() > 0;
        for (int c = keyPosition ? 0 : 3; c < 6; ++c)
            keyChannel(state.GetParameter(kChannels[c]), times, values[c]);
    }
}

// 7. Limb lengths: the longest the markers ever stretch the limb.
void stretchLimbLengths(ModelMap& map, const C3DFitTable& table, const std::vector<PlaneSolveRecord>& records,
                        int32_t n) {
    for (size_t p = 0; p < records.size(); ++p) {
        const PlaneSolveRecord& r = records[p];
        if (!r.complete())
            continue;
        // A frame's limb length is anchor to mid plus mid to span. If the longest is 3.0 + 2.5 =
        // 5.5 and the span entry holds 5.0, it becomes 5.5; a longer stored length is kept, so the
        // value does not shrink.
        double longest = 0;
        for (int32_t f = 0; f < n; ++f) {
            CVector3 a, b;
            a.Sub(table.at(r.anchor, f).GetTranslation(), table.at(r.mid, f).GetTranslation());
            b.Sub(table.at(r.mid, f).GetTranslation(), table.at(r.span, f).GetTranslation());
            longest = std::max(longest, a.GetLength() + b.GetLength());
        }
        NodeMapEntry& span = map.nodeMap[size_t(map.structure->planes[p].span)];
        if (longest > span.length)
            span.length = longest;
    }
}

}  // namespace

void solveC3DFitFrames(ModelMap& map, C3DFitTable& table, std::vector<C3DPointConstraint>& constraints) {
    const Model rig = map.getModel();
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    const std::vector<int32_t> parents = rigParents(nodes);
    const int32_t count = table.nodes();
    const int32_t n = table.frames();
    const ModelStructure& s = *map.structure;
    const int32_t planes = int32_t(std::min(size_t(s.numPlanes), map.planeMap.size()));

    // The steps build on each other. Normals are computed from the placed poses before the swing,
    // gap filling carries them with the swung anchors, and the twist needs both the filled normals
    // and the reduced childOffset values. Lengths are measured after keying, because clamping can
    // move children in the table.
    std::vector<PlaneSolveRecord> records = findPlaneRecords(map, nodes, count, planes);
    std::vector<CVector3> normals = planeNormalsPerFrame(map, table, records, planes, n);
    swingPlaneChains(table, constraints, records, count, n);
    // 4. Straight limbs take their neighbours' normals.
    fillDirectionGaps(normals, n, planes, records, table);
    twistTowardPlanes(table, constraints, records, normals, count, n);
    keyFittedNodes(map, table, nodes, parents, count, n);
    stretchLimbLengths(map, table, records, n);

    // 8. The map and the glue.
    map.computeLegLength();
    // Written again because tagMapAndFit stored the map before the limb lengths were stretched.
    // The glue is created from this updated map.
    map.writeMapProperty();
    std::unique_ptr<GlueMap> glue(GlueMap::createFromRig(rig, &map));
    if (glue)
        glue->writeToRig(rig);
}
