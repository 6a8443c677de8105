// C3DPoseMap: ties every node of the fitted rig "C3DRig" to a triangle of
// three markers of "C3DData", so that the node can be placed at every frame
// from the markers alone, and keeps that tie in a ".c3dpose" file for later
// recordings of the same marker set.
//
// - Rig nodes are the valid, non-"crvlist" objects of the rig's recursive
//   3D-object search, the rig model itself first (rigNodeList): node 0 is the
//   model, node 1 its null "GlobalSRT", node 2 the structure's root.
// - Markers for the file and for matching are the valid objects of the
//   marker model's search after the model itself (poseMapMarkers).
// - A triangle frame (markerTriangleFrame) has its origin on marker a, X
//   toward b, Z normal to the triangle abc, Y = Z x X. A constraint's
//   `offset` is the node's global pose in that frame.
//
// Built from a rig (the constructor): nearest-triangle constraints for every
// node, cleaned so that nodes far apart in the hierarchy do not share
// markers and no triangle is flat; the rig's globals kept as the reference
// pose; nodes with one bone aimed at their child; the rig then put into the
// reference pose relative to its root. A node for which no three usable
// markers exist is refused by name, and the map is then not usable (ok()
// false): nothing else is built.
//
// The ".c3dpose" file (text; numbers as the host value's text and a blank;
// line feeds):
//   1  "Version3"
//   2  structure name, up direction (0 X, 1 Y, 2 Z)
//   3  marker count, constraint count
//   then one marker name per line,
//   then three lines per constraint: a b c; offset (XYZ angles in radians,
//   translation) and childOffset; the reference transform.
// load refuses, with a message naming the file and line, a file that is
// missing or empty, of another version, cut short, holding negative counts,
// numbers that are not finite, or marker indices outside its marker count.
// Arrays grow as the file is read, so a count the file cannot hold never
// allocates more than the file's own size.
#pragma once

#include <cstdint>
#include <vector>

#include "kvo/kvo.h"

class C3DFile;

constexpr const wchar_t* kPoseMapVersion = L"Version3";

struct C3DPointConstraint {
    int32_t a = -1;                     // marker index of the triangle's origin
    int32_t b = -1;                     // marker toward the triangle's X
    int32_t c = -1;                     // the third marker
    KVO::MATH::CTransformation offset;  // the node's global pose in the triangle frame
    KVO::MATH::CVector3 childOffset;    // the aimed child's position in the node's frame; zero when not aimed

    // True when a, b and c all lie in 0 .. count - 1.
    bool indicesWithin(int32_t count) const;
};

// Rig nodes of a rig model (see the top of this header).
std::vector<KVO::X3DObject> rigNodeList(const KVO::Model& rig);
// Markers of a marker model for pose maps: valid objects after the model.
std::vector<KVO::X3DObject> poseMapMarkers(const KVO::Model& markers);

// The frame of the triangle pa, pb, pc (origin pa, X toward pb, Z normal).
KVO::MATH::CTransformation markerTriangleFrame(const KVO::MATH::CVector3& pa, const KVO::MATH::CVector3& pb,
                                               const KVO::MATH::CVector3& pc);
// The triangle frame of a constraint on positions (indices checked by the caller).
KVO::MATH::CTransformation constraintFrame(const C3DPointConstraint& constraint, const KVO::MATH::CVector3* positions);

// The three nearest markers to G's position that are more than 1e-3 apart
// from each other (markers flagged in excluded, a byte per marker or null,
// are passed over); fills a, b, c and offset. False, with offset untouched
// and the indices of the slots not filled left -1, when fewer than three
// usable markers exist.
bool findNearestMarkerTriangle(const KVO::MATH::CTransformation& global, const KVO::MATH::CVector3* positions,
                               int32_t count, C3DPointConstraint& constraint, const uint8_t* excluded);

// Parent links on the hierarchy path between p and q (objects of one model).
int32_t countBonesBetween(const KVO::X3DObject& p, const KVO::X3DObject& q);
// True when p's global position is at least as far from point as q's.
bool isFartherFromPoint(const KVO::X3DObject& p, const KVO::X3DObject& q, const KVO::MATH::CVector3& point);

// Re-picks constraint k (k >= 2) until it shares no marker with a node four
// or more links away that is nearer that marker, and its triangle is not
// flat. When no clean triangle exists the earlier constraint is kept and the
// node is named in the log.
void cleanPointConstraint(const std::vector<KVO::X3DObject>& nodes, const KVO::X3DObject& node,
                          const KVO::MATH::CVector3* positions, int32_t count, int32_t k,
                          std::vector<C3DPointConstraint>& constraints);

// Matches the current marker names to a file's names: first an equal name,
// else an unmatched file name one character shorter contained in it or one
// character longer containing it. curToRef / refToCur are resized and filled
// (-1 none); each current name without a file name is logged. Returns the
// file names nobody matched, in file order.
KVO::CStringArray matchMarkerNames(const KVO::CStringArray& fileNames, const KVO::CStringArray& currentNames,
                                   std::vector<int32_t>& curToRef, std::vector<int32_t>& refToCur);

// Peeks at a file: the structure name when the first token is "Version3",
// else empty (a missing file too).
void readC3DPoseFileStructure(KVO::CString& out, const KVO::CString& path);
// out := 1, then the up direction when the file is a "Version3" pose map
// (true); false for a missing file or another first token.
bool readC3DPoseFileUpDir(const KVO::CString& path, int32_t& out);
// False only when the file has content whose first token is not "Version3".
bool isC3DPoseFileCurrent(const KVO::CString& path);

class C3DPoseMap {
public:
    // Empty: what load fills.
    C3DPoseMap() = default;
    // Builds the constraints from the rig as it stands over the markers at
    // positions (count markers), stores the reference pose, aims the nodes
    // and puts the rig into the reference pose (see the top of this header).
    C3DPoseMap(const KVO::Model& rig, const KVO::MATH::CVector3* positions, int32_t count);
    C3DPoseMap(const C3DPoseMap&) = delete;
    C3DPoseMap& operator=(const C3DPoseMap&) = delete;

    // False when the map could not be built (a node without three markers)
    // or loaded.
    bool ok() const { return m_ok; }

    // Pass 1: nearest triangles for every node (false, naming the first node
    // that has none); pass 2: cleaning.
    bool buildConstraints(const KVO::Model& rig, const KVO::MATH::CVector3* positions, int32_t count);
    void storeReferencePose(const KVO::Model& rig);
    void aimNodesAtChildren(const KVO::Model& rig);
    // Nodes 0 to 2 at the identity, every later node at its reference
    // transform relative to node 2's.
    void applyReferencePose(const KVO::Model& rig);

    // Writes the file; false when it cannot be written or the rig has no
    // "TagPPG".
    bool save(const KVO::CString& path, const KVO::Model& rig, const KVO::Model& markers, int32_t upDir) const;
    // Reads a file (see the top of this header); false with a message.
    bool load(const KVO::CString& path);
    // Matches the markers of the model to the file's names.
    bool matchPoints(const KVO::Model& markers);
    // The same against a list of names (the labels of a recording).
    bool matchPointNames(const KVO::CStringArray& currentNames);
    // Marker indices from file numbering to current numbering (after a
    // successful match).
    void remapPointIndices();

    std::vector<C3DPointConstraint> constraints;  // in rig-node order
    KVO::CStringArray pointNames;                 // from a file
    std::vector<int32_t> curToRef;
    std::vector<int32_t> refToCur;
    int32_t numPoints = 0;
    std::vector<KVO::MATH::CTransformation> reference;
    int32_t numConstraints = 0;
    KVO::CString structureName;  // from a file
    int32_t upDir = 1;           // from a file

private:
    bool m_ok = true;
};
