/*
 * Ties rig nodes to triangles of three markers and keeps that tie as text. A map is either built
 * from a rig (nearest triangles, cleaning, reference pose, aiming, moving the rig) or loaded,
 * after which marker names are matched and the marker indices renumbered. Entry k of rigNodeList,
 * constraints and reference belong together, and the steps that touch the rig search that list
 * anew, so the hierarchy must not change between them.
 */
#include "mocap/c3d_pose_map.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/scene_utilities.h"
#include "core/text_file_writer.h"
#include "core/text_token_reader.h"

using namespace KVO;
using KVO::MATH::CRotation;
using KVO::MATH::CTransformation;
using KVO::MATH::CVector3;

namespace {

// Two markers closer than this (squared, scene units) are one point to the
// triangle search.
constexpr double kSamePointSq = 1e-6;
// Triangle edges shorter than this, or with an angle cosine beyond
// kFlatCosine, make a flat triangle that frames nothing.
constexpr double kShortEdge = 1e-5;
constexpr double kFlatCosine = 0.99;
// Nodes at least this many links apart should not share a marker.
constexpr int32_t kSharingDistance = 4;

CString number(int64_t n) { return CString(std::to_wstring(n)); }

CStringArray objectNames(const std::vector<X3DObject>& objects) {
    CStringArray names;
    for (const X3DObject& o : objects)
        names.Add(o.GetName());
    return names;
}

}  // namespace

// An unfilled slot holds -1 and so fails the test, as does any index when count is 0.
bool C3DPointConstraint::indicesWithin(int32_t count) const {
    return a >= 0 && a < count && b >= 0 && b < count && c >= 0 && c < count;
}

std::vector<X3DObject> rigNodeList(const Model& rig) {
    std::vector<X3DObject> nodes;
    const CRefArray all = rig.FindChildren(CString(), CString(), CStringArray{kv3DObjectFamily}, true);
    for (int32_t i = 0; i < all.GetCount(); ++i) {
        X3DObject o(all[i]);
        if (o.IsValid() && o.GetType() != L"crvlist")
            nodes.push_back(o);
    }
    return nodes;
}

std::vector<X3DObject> poseMapMarkers(const Model& markers) {
    std::vector<X3DObject> list;
    const CRefArray all = markers.FindChildren(CString(), CString(), CStringArray{kv3DObjectFamily}, true);
    // The search lists the marker model itself first; starting at 0 would count it as a marker and
    // shift the marker indices by one.
    for (int32_t i = 1; i < all.GetCount(); ++i) {
        X3DObject o(all[i]);
        if (o.IsValid())
            list.push_back(o);
    }
    return list;
}

// Taking y as z cross x, instead of using v, makes it perpendicular to x within the triangle's
// plane. For pa (0,0,0), pb (2,0,0), pc (1,3,0): v is (1,3,0), z is (0,0,6) and y is (0,12,0),
// which normalize to the unit axes. Points on one line make z and y zero and give no usable
// rotation; cleanPointConstraint looks for such triangles.
CTransformation markerTriangleFrame(const CVector3& pa, const CVector3& pb, const CVector3& pc) {
    CVector3 x, v, y, z;
    x.Sub(pb, pa);
    v.Sub(pc, pa);
    z.Cross(x, v);
    y.Cross(z, x);
    x.NormalizeInPlace();
    y.NormalizeInPlace();
    z.NormalizeInPlace();
    CTransformation frame;
    frame.SetRotationFromXYZAxes(x, y, z);
    frame.SetTranslation(pa);
    return frame;
}

CTransformation constraintFrame(const C3DPointConstraint& k, const CVector3* positions) {
    return markerTriangleFrame(positions[k.a], positions[k.b], positions[k.c]);
}

// One pass fills three slots, and a better marker pushes the slots behind it down by one. When
// markers 0, 1 and 2 lie at distances 5, 3 and 4 and pass the spacing tests, the slots end as 1,
// 2, 0, giving a = 1, b = 2, c = 0: the frame's origin is then the nearest marker.
bool findNearestMarkerTriangle(const CTransformation& global, const CVector3* positions, int32_t count,
                               C3DPointConstraint& constraint, const uint8_t* excluded) {
    struct Slot {
        CVector3 position;
        double distance = std::numeric_limits<double>::max();
        int32_t index = -1;
    };
    Slot first, second, third;
    constraint.a = constraint.b = constraint.c = -1;
    const CVector3 p = global.GetTranslation();
    auto sq = [](const CVector3& u, const CVector3& w) {
        CVector3 d;
        d.Sub(u, w);
        return d.GetLengthSquared();
    };
    for (int32_t i = 0; i < count; ++i) {
        if (excluded && excluded[i])
            continue;
        const CVector3& m = positions[i];
        const double d = std::sqrt(sq(p, m));
        const double sA = sq(m, first.position), sB = sq(m, second.position), sC = sq(m, third.position);
        if (d < first.distance && sB > kSamePointSq && sC > kSamePointSq) {
            third = second;
            second = first;
            first = Slot{m, d, i};
        } else if (d < second.distance && sA > kSamePointSq && sC > kSamePointSq) {
            third = second;
            second = Slot{m, d, i};
        } else if (d < third.distance && sA > kSamePointSq && sB > kSamePointSq) {
            third = Slot{m, d, i};
        }
    }
    constraint.a = first.index;
    constraint.b = second.index;
    constraint.c = third.index;
    if (first.index < 0 || second.index < 0 || third.index < 0)
        return false;
    // Reached only with all three indices filled, since constraintFrame uses them unchecked.
    // Combining offset with the same triangle's frame at another time gives the node's pose there,
    // which is how syncRigToC3DData places nodes.
    constraint.offset = MATH::MapWorldPoseToObjectSpace(constraintFrame(constraint, positions), global);
    return true;
}

// Lists p and its ancestors below the model, then climbs from q until it meets one of them; the
// result is that object's place in the list plus the links climbed. Siblings meet at their parent,
// index 1 after 1 step, so they are 2 apart. Branches that meet only at the model add their
// depths: 3 and 2 links below it give 5.
int32_t countBonesBetween(const X3DObject& p, const X3DObject& q) {
    const Model model = p.GetModel();
    std::vector<X3DObject> chain;
    for (X3DObject o = p; o.IsValid() && o != model; o = o.GetParent3DObject())
        chain.push_back(o);
    int32_t steps = 0;
    for (X3DObject o = q; o.IsValid() && o != model; o = o.GetParent3DObject(), ++steps) {
        for (size_t i = 0; i < chain.size(); ++i)
            if (chain[i] == o)
                return int32_t(i) + steps;
    }
    return int32_t(chain.size()) + steps;
}

// Squared lengths order the same way as lengths, so no root is needed. A tie counts as farther, so
// the node being cleaned gives up a shared marker that is equally near to both.
bool isFartherFromPoint(const X3DObject& p, const X3DObject& q, const CVector3& point) {
    CVector3 dp, dq;
    dp.Sub(globalNow(p).GetTranslation(), point);
    dq.Sub(globalNow(q).GetTranslation(), point);
    return dp.GetLengthSquared() >= dq.GetLengthSquared();
}

// Compares triangle k with the nodes from index 2 on and re-picks whenever a check fails. Each
// re-pick excludes one more marker and no exclusion is lifted, so the loop must end. Called in
// node order by buildConstraints, it sees earlier nodes already cleaned and later ones with their
// first triangle, so the result depends on that order. The constraints must all hold valid indices
// beforehand.
void cleanPointConstraint(const std::vector<X3DObject>& nodes, const X3DObject& node, const CVector3* positions,
                          int32_t count, int32_t k, std::vector<C3DPointConstraint>& constraints) {
    if (k < 2)
        return;
    C3DPointConstraint& ck = constraints[size_t(k)];
    // A failed search leaves -1 in the indices, so the whole constraint, offset included, is
    // copied here to be put back at the end.
    const C3DPointConstraint saved = ck;
    std::vector<uint8_t> excluded(size_t(count), 0);
    const CTransformation global = globalNow(node);

    // Excludes marker m and re-picks: true on success.
    auto repick = [&](int32_t m) {
        excluded[size_t(m)] = 1;
        return findNearestMarkerTriangle(global, positions, count, ck, excluded.data());
    };

    bool failed = false;
    for (size_t j = 0; j < nodes.size() && !failed;) {
        if (int32_t(j) == k || j < 2) {
            ++j;
            continue;
        }
        bool restart = false;
        const C3DPointConstraint& cj = constraints[j];
        if (countBonesBetween(node, nodes[j]) >= kSharingDistance) {
            for (int32_t m : {ck.a, ck.b, ck.c}) {
                const bool shared = m == cj.a || m == cj.b || m == cj.c;
                if (shared && isFartherFromPoint(node, nodes[j], positions[m])) {
                    if (repick(m))
                        restart = true;
                    else
                        failed = true;
                    // ck may hold a new triangle by now while this loop still walks the three old
                    // indices, so the scan stops after one exclusion.
                    break;
                }
            }
        }
        if (!restart && !failed) {
            CVector3 e1, e2;
            e1.Sub(positions[ck.b], positions[ck.a]);
            e2.Sub(positions[ck.c], positions[ck.a]);
            const double l1 = e1.GetLength(), l2 = e2.GetLength();
            // The length tests come first so that the division is not reached with a zero edge,
            // and fabs also catches edges pointing in opposite directions. Edges (1,0,0) and
            // (1,0.1,0) have a cosine of about 0.995 and count as flat; with (1,0.2,0) it is about
            // 0.981, which passes.
            const bool flat = l1 < kShortEdge || l2 < kShortEdge || std::fabs(e1.Dot(e2) / (l1 * l2)) > kFlatCosine;
            if (flat) {
                if (repick(ck.c))
                    restart = true;
                else
                    failed = true;
            }
        }
        // A new triangle has not been compared with the nodes already passed, so the scan starts
        // over.
        j = restart ? 0 : j + 1;
    }
    if (failed) {
        Application().LogMessage(L"Failed to find a clean three point constraint for the " + node.GetName() + L" node.",
                                 kvInfoMsg);
        ck = saved;
    }
}

// A current name takes the first equal file name; only without one does the second scan look for a
// near name that is still free. "LSHO1" thus finds "LSHO", as 4 + 1 equals 5 and the longer name
// contains the shorter. The equal-name scan does not ask whether the file name is taken, so
// refToCur keeps the last current name that claimed it.
KVO::CStringArray matchMarkerNames(const CStringArray& fileNames, const CStringArray& currentNames,
                                   std::vector<int32_t>& curToRef, std::vector<int32_t>& refToCur) {
    curToRef.assign(size_t(currentNames.GetCount()), -1);
    refToCur.assign(size_t(fileNames.GetCount()), -1);
    for (int32_t c = 0; c < currentNames.GetCount(); ++c) {
        const CString& n = currentNames[c];
        int32_t found = -1;
        for (int32_t j = 0; j < fileNames.GetCount() && found < 0; ++j)
            if (fileNames[j] == n)
                found = j;
        for (int32_t j = 0; j < fileNames.GetCount() && found < 0; ++j) {
            if (refToCur[size_t(j)] != -1)
                continue;
            const CString& f = fileNames[j];
            if ((f.Length() + 1 == n.Length() && n.FindString(f) != CString::npos) ||
                (f.Length() == n.Length() + 1 && f.FindString(n) != CString::npos))
                found = j;
        }
        if (found >= 0) {
            curToRef[size_t(c)] = found;
            refToCur[size_t(found)] = c;
        } else {
            Application().LogMessage(L"Failed to match " + n, kvInfoMsg);
        }
    }
    CStringArray missing;
    for (int32_t j = 0; j < fileNames.GetCount(); ++j)
        if (refToCur[size_t(j)] < 0)
            missing.Add(fileNames[j]);
    return missing;
}

// ------------------------------------------------------------ peeks

void readC3DPoseFileStructure(CString& out, const CString& path) {
    out.Clear();
    TextTokenReader reader(path);
    if (!reader.hasData())
        return;
    CString word;
    reader.readWord(word);
    if (word == kPoseMapVersion)
        reader.readWord(out);
}

bool readC3DPoseFileUpDir(const CString& path, int32_t& out) {
    out = 1;
    TextTokenReader reader(path);
    if (!reader.hasData())
        return false;
    CString word;
    reader.readWord(word);
    if (word != kPoseMapVersion)
        return false;
    // This word is the structure name, read only to step over it to the up direction.
    reader.readWord(word);
    reader.readLong(out);
    return true;
}

// A missing, empty or comment-only file counts as current here, yet load refuses all three, so
// true does not promise that the file can be loaded.
bool isC3DPoseFileCurrent(const CString& path) {
    TextTokenReader reader(path);
    if (!reader.hasData())
        return true;
    reader.skipBlanksAndComments();
    if (reader.atEnd())
        return true;
    CString word;
    reader.readWord(word);
    return word == kPoseMapVersion;
}

// ------------------------------------------------------------ built from a rig

C3DPoseMap::C3DPoseMap(const Model& rig, const CVector3* positions, int32_t count) {
    numPoints = count;
    numConstraints = int32_t(rigNodeList(rig).size());
    constraints.assign(size_t(numConstraints), C3DPointConstraint());
    m_ok = buildConstraints(rig, positions, count);
    if (!m_ok)
        return;
    // The pose is stored before aiming because aiming turns nodes in the scene: reference keeps
    // the rig as it stood, while the constraints take the aimed rotations. Moving the rig comes
    // last, since aiming recovers the triangle frames from the poses at which the offsets were
    // measured.
    storeReferencePose(rig);
    aimNodesAtChildren(rig);
    applyReferencePose(rig);
}

bool C3DPoseMap::buildConstraints(const Model& rig, const CVector3* positions, int32_t count) {
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    constraints.resize(nodes.size());
    // Every node gets its first triangle before any is cleaned, because cleaning compares a node
    // with the triangles of those before and after it.
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (!findNearestMarkerTriangle(globalNow(nodes[k]), positions, count, constraints[k], nullptr)) {
            warnUser(L"Cannot tie the " + nodes[k].GetName() + L" node of " + rig.GetName() +
                     L" to three markers: the recording has fewer than three distinct markers (" + number(count) +
                     L" markers).");
            return false;
        }
    }
    for (size_t k = 0; k < nodes.size(); ++k)
        cleanPointConstraint(nodes, nodes[k], positions, count, int32_t(k), constraints);
    return true;
}

void C3DPoseMap::storeReferencePose(const Model& rig) {
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    reference.resize(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k)
        reference[k] = globalNow(nodes[k]);
}

// Turns a node so that its tag's offset (childx, childy, childz) points at its child, then
// rewrites the constraint for the turned pose. Only nodes with exactly two children qualify, and
// when the first is a "crvlist" the second is the target. Nodes without a valid child or an
// "NVTStructTag" keep their constraint as it is.
void C3DPoseMap::aimNodesAtChildren(const Model& rig) {
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    for (size_t k = 0; k < nodes.size() && k < constraints.size(); ++k) {
        const X3DObject& node = nodes[k];
        const CRefArray children = node.GetChildren();
        if (children.GetCount() != 2)
            continue;
        X3DObject child(children[0]);
        if (child.GetType() == L"crvlist")
            child = X3DObject(children[1]);
        Property tag;
        if (!child.IsValid() || !findPropertyByName(node, L"NVTStructTag", tag))
            continue;
        const CVector3 co(double(tag.GetParameterValue(L"childx")), double(tag.GetParameterValue(L"childy")),
                          double(tag.GetParameterValue(L"childz")));

        CTransformation g = globalNow(node);
        const CTransformation gc = globalNow(child);
        C3DPointConstraint& ck = constraints[k];
        // The frame in which g has the pose `offset`.
        CTransformation frame;
        // Undoing offset from g gives the triangle frame back without the marker positions; this
        // works only while g is still unturned.
        frame.Mul(invertRigidTransform(ck.offset), g);

        CVector3 d;
        d.Sub(gc.GetTranslation(), g.GetTranslation());
        CVector3 w = carriedBy(co, g);

        const bool cx0 = co.GetX() == 0, cy0 = co.GetY() == 0, cz0 = co.GetZ() == 0;
        // The first turn works in a plane: drop z for offsets along x or y,
        // y for the rest; offsets along one axis get a second, full turn.
        const bool dropZ = (cy0 && cz0) || (cx0 && !cy0 && cz0);
        // An offset (3,0,0) sets both flags, (0,0,2) drops y and still gets the second turn, and
        // (1,2,0) drops y and gets the flattened turn only.
        const bool secondTurn = dropZ || (cx0 && cy0 && !cz0);
        CVector3 w1 = w, d1 = d;
        if (dropZ) {
            w1.PutZ(0);
            d1.PutZ(0);
        } else {
            w1.PutY(0);
            d1.PutY(0);
        }
        CRotation r = g.GetRotation();
        r.MulInPlace(swing(w1, d1));
        g.SetRotation(r);
        if (secondTurn) {
            // The first turn has changed the offset's world direction, so it is taken again from
            // the updated g.
            w = carriedBy(co, g);
            r.MulInPlace(swing(w, d));
            g.SetRotation(r);
        }
        putGlobalNow(node, g);
        // Moving the node carries its child along, so the child is put back at the pose read
        // before the turn.
        putGlobalNow(child, gc);
        ck.offset = MATH::MapWorldPoseToObjectSpace(frame, g);
        ck.childOffset = MATH::MapWorldPositionToObjectSpace(g, gc.GetTranslation());
    }
}

void C3DPoseMap::applyReferencePose(const Model& rig) {
    const std::vector<X3DObject> nodes = rigNodeList(rig);
    if (reference.size() < 3)
        return;
    // Makes the later poses relative to node 2: if it stands unrotated at (0,10,0), a node at
    // (0,14,0) goes to (0,4,0).
    const CTransformation inverseRoot = invertRigidTransform(reference[2]);
    for (size_t k = 0; k < nodes.size() && k < reference.size(); ++k) {
        CTransformation pose;
        if (k >= 3)
            pose.Mul(reference[k], inverseRoot);
        putGlobalNow(nodes[k], pose);
    }
}

// ------------------------------------------------------------ the file

bool C3DPoseMap::save(const CString& path, const Model& rig, const Model& markers, int32_t upDirection) const {
    Property page;
    if (!findPropertyByName(rig, L"TagPPG", page)) {
        warnUser(L"Cannot save the pose map: " + rig.GetName() + L" has no tagging page.");
        return false;
    }
    TextFileWriter out(path);
    if (!out.isOpen()) {
        warnUser(L"Cannot write the pose map " + path + L".");
        return false;
    }
    const std::vector<X3DObject> list = poseMapMarkers(markers);
    out.writeString(kPoseMapVersion).writeChar('\n');
    out.writeString(CString(page.GetParameterValue(L"StructureFile"))).writeChar(' ').writeLong(upDirection);
    out.writeChar('\n');
    // The marker count comes from the marker model, not from numPoints. load checks the constraint
    // indices against it, so markers must be the model the constraints were built on.
    out.writeLong(int32_t(list.size())).writeLong(numConstraints).writeChar('\n');
    for (const X3DObject& m : list)
        out.writeString(m.GetName()).writeChar('\n');
    for (int32_t k = 0; k < numConstraints && size_t(k) < constraints.size(); ++k) {
        const C3DPointConstraint& c = constraints[size_t(k)];
        out.writeLong(c.a).writeLong(c.b).writeLong(c.c).writeChar('\n');
        out.writeTransform(c.offset).writeVector3(c.childOffset).writeChar('\n');
        // A missing reference is written as a default transform, so a constraint still takes the
        // three lines that load counts on.
        const CTransformation ref = size_t(k) < reference.size() ? reference[size_t(k)] : CTransformation();
        out.writeTransform(ref).writeChar('\n');
    }
    if (!out.close()) {
        warnUser(L"Cannot write the pose map " + path + L".");
        return false;
    }
    return true;
}

namespace {

// Reads a pose map's tokens while keeping the file line the current token
// belongs to in the fixed layout, so that a refusal names it.
class PoseMapParser {
public:
    PoseMapParser(TextTokenReader& reader, const CString& path) : m_reader(reader), m_path(path) {}

    // False when the data ends before the next token.
    bool more() {
        m_reader.skipBlanksAndComments();
        return !m_reader.atEnd();
    }
    bool word(CString& out, int64_t line, const wchar_t* what) {
        if (!more())
            return truncated(line, what);
        m_reader.readWord(out);
        return true;
    }
    bool integer(int32_t& out, int64_t line, const wchar_t* what) {
        if (!more())
            return truncated(line, what);
        m_reader.readLong(out);
        return true;
    }
    bool real(double& out, int64_t line, const wchar_t* what) {
        if (!more())
            return truncated(line, what);
        m_reader.readDouble(out);
        if (!std::isfinite(out))
            return refuse(line, CString(what) + L" is not a finite number");
        return true;
    }
    bool transform(CTransformation& out, int64_t line, const wchar_t* what) {
        // The six numbers are read before out is touched, so a refusal leaves it as it was.
        double v[6];
        for (double& x : v)
            if (!real(x, line, what))
                return false;
        out.SetIdentity();
        out.SetRotationFromXYZAnglesValues(v[0], v[1], v[2]);
        out.SetTranslationFromValues(v[3], v[4], v[5]);
        return true;
    }
    bool refuse(int64_t line, const CString& why) {
        warnUser(L"Cannot read the pose map " + m_path + L", line " + number(line) + L": " + why + L".");
        return false;
    }

private:
    bool truncated(int64_t line, const wchar_t* what) { return refuse(line, CString(L"the file ends before ") + what); }

    TextTokenReader& m_reader;
    CString m_path;
};

}  // namespace

// Reads into locals and fills the members only after the last constraint is accepted. A refused
// file therefore leaves the old contents in place, but ok() is false from the first line on.
bool C3DPoseMap::load(const CString& path) {
    m_ok = false;
    TextTokenReader reader(path);
    PoseMapParser in(reader, path);
    if (!reader.hasData() || !in.more()) {
        warnUser(L"Cannot read the pose map " + path + L": the file is missing or empty.");
        return false;
    }
    CString version;
    reader.readWord(version);
    if (version != kPoseMapVersion)
        return in.refuse(1, L"\"" + version + L"\" is not a " + kPoseMapVersion + L" pose map");
    int32_t points = 0, count = 0;
    CString structure;
    int32_t up = 1;
    if (!in.word(structure, 2, L"the structure name") || !in.integer(up, 2, L"the up direction") ||
        !in.integer(points, 3, L"the marker count") || !in.integer(count, 3, L"the constraint count"))
        return false;
    if (points < 0 || count < 0)
        return in.refuse(3, L"a negative marker or constraint count (" + number(points) + L", " + number(count) + L")");

    CStringArray names;
    for (int32_t i = 0; i < points; ++i) {
        CString name;
        if (!in.word(name, 4 + int64_t(i), L"the marker names"))
            return false;
        names.Add(name);
    }
    std::vector<C3DPointConstraint> read;
    std::vector<CTransformation> refs;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t line = 4 + int64_t(points) + 3 * int64_t(k);
        C3DPointConstraint c;
        CTransformation ref;
        double cx = 0, cy = 0, cz = 0;
        if (!in.integer(c.a, line, L"the constraint's markers") ||
            !in.integer(c.b, line, L"the constraint's markers") || !in.integer(c.c, line, L"the constraint's markers"))
            return false;
        if (!c.indicesWithin(points))
            return in.refuse(line, L"the marker indices " + number(c.a) + L" " + number(c.b) + L" " + number(c.c) +
                                       L" of constraint " + number(k) + L" lie outside the file's " + number(points) +
                                       L" markers");
        if (!in.transform(c.offset, line + 1, L"the constraint's offset") ||
            !in.real(cx, line + 1, L"the child offset") || !in.real(cy, line + 1, L"the child offset") ||
            !in.real(cz, line + 1, L"the child offset") || !in.transform(ref, line + 2, L"the reference pose"))
            return false;
        c.childOffset.Set(cx, cy, cz);
        read.push_back(c);
        refs.push_back(ref);
    }
    numPoints = points;
    numConstraints = count;
    pointNames = names;
    constraints = std::move(read);
    reference = std::move(refs);
    structureName = structure;
    upDir = up;
    // The tables belonged to the previous file's names; a new match must fill them before
    // remapPointIndices runs.
    curToRef.clear();
    refToCur.clear();
    m_ok = true;
    return true;
}

bool C3DPoseMap::matchPoints(const Model& markers) { return matchPointNames(objectNames(poseMapMarkers(markers))); }

// Needs equal counts as well as no file name left over: 41 current markers are refused against a
// map of 40 even when all 40 names are found. Both index tables are overwritten even when the
// match fails.
bool C3DPoseMap::matchPointNames(const CStringArray& currentNames) {
    const CStringArray missing = matchMarkerNames(pointNames, currentNames, curToRef, refToCur);
    if (currentNames.GetCount() != numPoints || missing.GetCount() > 0) {
        CString text;
        if (currentNames.GetCount() != numPoints)
            text = L"The pose map holds " + number(numPoints) + L" markers, the motion data " +
                   number(currentNames.GetCount()) + L".\n";
        for (const CString& name : missing)
            text += L"The reference pose has a node " + name +
                    L" that could not be matched to a point in the motion data.\n";
        warnUser(text + L"Failed to import the motion.");
        return false;
    }
    return true;
}

// Works in place, so it may run only once per loaded file: with refToCur = {2,0,1} the triangle
// 0,1,2 becomes 2,0,1, and a second call would make it 1,2,0. The offsets stay valid because the
// same markers keep their roles in the triangle.
void C3DPoseMap::remapPointIndices() {
    auto remap = [this](int32_t& i) {
        if (i >= 0 && size_t(i) < refToCur.size())
            i = refToCur[size_t(i)];
    };
    for (C3DPointConstraint& c : constraints) {
        remap(c.a);
        remap(c.b);
        remap(c.c);
    }
}
