// C3D recordings in the scene: the marker model "C3DData".
//
// createC3DDataModel reads a C3D file (C3DFile, Y turned up) and builds
// "C3DData" under the scene root:
// - one cube per marker, named by the file's "POINT" "LABELS" rows (in
//   marker order; the host may suffix a name already taken), "length" from
//   the marker span at the middle frame, "Display" "wirecol" 382, local
//   "posx", "posy", "posz" keyed linearly at every scene frame 0 .. n - 1,
//   each key the recording sampled at that scene frame's time;
// - "C3D_Parameters" with "units" (row 0 of "POINT" "UNITS", when present);
// - the blob "c3dudb": numFrames x numPoints records of three little-endian
//   doubles x, y, z, frame-major, at the file's own rate (no header);
// - "c3ddef": "numPoints", "numFrames", "frameIncrement" (file frames per
//   scene frame), "pose", "upDir", then "name" + i per marker.
// It sets "Play Control" "Out" to the first frame - 1 + n and hands back the
// extent, centre and facing direction of the markers at the first stored
// frame. A file that cannot be opened or read, or that holds no marker or no
// frame, builds nothing: the out model is invalid, the vectors untouched,
// and the reason is logged.
//
// Markers of "C3DData" are the 3D objects of the model's recursive search
// after the model itself, valid and not of type "crvlist" (c3dDataMarkers).
#pragma once

#include <cstdint>
#include <memory>

#include "kvo/kvo.h"

class C3DFile;

constexpr const wchar_t* kC3DDataModelName = L"C3DData";
constexpr const wchar_t* kC3DBlobName = L"c3dudb";
constexpr const wchar_t* kC3DDefName = L"c3ddef";
constexpr const wchar_t* kC3DParametersName = L"C3D_Parameters";

// Reads path into file with the up direction; false (reason logged) when the
// file cannot be opened, is refused by the reader, or holds no marker or no
// frame. Nothing in the scene changes.
bool loadC3DFileChecked(const KVO::CString& path, int32_t upDirection, C3DFile& file);

// Builds "C3DData" from a file already read (see the top of this header).
void createC3DDataModel(KVO::Model& out, const C3DFile& file, KVO::MATH::CVector3& extent, KVO::MATH::CVector3& centre,
                        KVO::MATH::CVector3& normal, bool pose, int32_t upDirection);
// Reads path and builds "C3DData"; out is invalid when the file does not load.
void createC3DDataModel(KVO::Model& out, const KVO::CString& path, KVO::MATH::CVector3& extent,
                        KVO::MATH::CVector3& centre, KVO::MATH::CVector3& normal, bool pose, int32_t upDirection);

// Extent, centre and facing direction of a marker cloud: the box fitted to
// the positions (fitBoxToPoints), its thinnest horizontal direction turned
// toward the highest marker.
void measureMarkerCloud(const KVO::MATH::CVector3Array& positions, KVO::MATH::CVector3& extent,
                        KVO::MATH::CVector3& centre, KVO::MATH::CVector3& normal);
// The same for the markers' current global positions.
void measureC3DMarkers(const KVO::Model& model, KVO::MATH::CVector3& extent, KVO::MATH::CVector3& centre,
                       KVO::MATH::CVector3& normal);
// Negates normal when it points away from the highest position (the first
// of equal heights); unchanged for no positions.
void orientNormalTowardHighestMarker(const KVO::MATH::CVector3Array& positions, const KVO::MATH::CVector3& centre,
                                     KVO::MATH::CVector3& normal);

// Brings "c3ddef" and "c3dudb" in line with the markers that remain after
// the user deleted some: the kept markers' records in marker order,
// "numPoints" and "name" + k rewritten ("numFrames" and the rest kept).
// False, changing nothing, when either record is missing, the blob is
// shorter than its counts, more markers exist than "numPoints", or a
// marker's name is not among the recorded names.
bool syncC3DDataWithMarkers(const KVO::Model& model);

// The markers of a "C3DData" model, in search order.
KVO::CRefArray c3dDataMarkers(const KVO::Model& model);

// The recording stored on a marker model ("c3ddef" "numPoints" and
// "numFrames", the "c3dudb" records) rebuilt as a C3DFile; false when either
// record is missing or the blob's size does not match the counts.
bool readC3DDataBlob(const KVO::Model& model, std::unique_ptr<C3DFile>& out);
