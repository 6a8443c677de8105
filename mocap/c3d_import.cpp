/*
 * Turns a recording held in a C3DFile into keyed marker cubes in the scene and keeps a raw copy of
 * its positions with them, so the recording can be rebuilt later without the file. Data runs from
 * the loaded file through the measurements and resampled curves to the blob and its counts. The
 * blob has no header: only the marker and frame counts in the property beside it give its layout,
 * so both readers test its size against them first, and a resync rewrites blob and marker count
 * together. Marker order is the shared key: cube i, name i and the i-th record of a frame belong
 * to the same marker.
 */
#include "mocap/c3d_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/principal_axes.h"
#include "core/scene_utilities.h"
#include "mocap/binary_file_reader.h"
#include "mocap/blob_doubles.h"
#include "mocap/c3d_file.h"

using namespace KVO;
using namespace KVO::MATH;

namespace {

constexpr int32_t kMarkerColour = 382;
// Share of the box diagonal used as cube edge: markers spanning 200 units get cubes of 2.6.
constexpr double kCubeShareOfSpan = 0.013;
// Three doubles of 8 bytes: x at offset 0, y at 8, z at 16.
constexpr size_t kRecordBytes = 24;

// Whether a blob of size bytes holds the records of points x frames (exactly
// that many, or at least that many). The counts come from the scene and may
// be anything a 32-bit number holds, so the test divides instead of
// multiplying: no product can wrap round to a size that passes.
bool blobHoldsRecords(uint32_t size, int32_t points, int32_t frames, bool exactly) {
    if (points < 0 || frames < 0)
        return false;
    // With a zero count no record is needed, so only the exact test looks at the size. Leaving
    // here also keeps the division by frames below from dividing by zero.
    if (points == 0 || frames == 0)
        return !exactly || size == 0;
    // Whole records only, rounded down. For 240 bytes this is 10: 5 points x 2 frames pass, since
    // 5 is not above 10 / 2, while 6 x 2 fail.
    const uint64_t records = size / kRecordBytes;
    if (static_cast<uint64_t>(points) > records / static_cast<uint64_t>(frames))
        return false;
    // The product cannot wrap now, because points x frames is at most records and so needed is at
    // most size. The exact test still matters: 3 x 3 records need 216 bytes, which pass in a
    // 240-byte blob only when a longer one is allowed.
    const uint64_t needed = static_cast<uint64_t>(points) * static_cast<uint64_t>(frames) * kRecordBytes;
    return !exactly || needed == size;
}

// Parameters of "c3ddef" are read-only counts for the user (capability 8).
constexpr int32_t kDefCapabilities = 8;

void addDefParameter(CustomProperty& def, const CString& name, CValue::DataType type, const CValue& value,
                     const CValue& minValue = CValue(), const CValue& maxValue = CValue(),
                     const CValue& suggestedMin = CValue(), const CValue& suggestedMax = CValue()) {
    Parameter p;
    def.AddParameter(name, type, kDefCapabilities, CString(), CString(), value, minValue, maxValue, suggestedMin,
                     suggestedMax, p);
}

void writeC3DBlob(Model model, const C3DFile& file) {
    UserDataBlob blob(model.AddProperty(L"UserDataBlob", false, kC3DBlobName).GetRef());
    // Both counts are widened before the multiplication, so the product is not formed in 32 bits.
    // The records keep the frame-major order of points(), which lets one running index serve
    // source and target.
    const size_t count = static_cast<size_t>(file.numFrames()) * static_cast<size_t>(file.numPoints());
    std::vector<unsigned char> bytes(count * kRecordBytes);
    const CVector3* points = file.points();
    for (size_t k = 0; k < count; ++k) {
        unsigned char* r = bytes.data() + k * kRecordBytes;
        putBlobDouble(r, points[k].GetX());
        putBlobDouble(r + 8, points[k].GetY());
        putBlobDouble(r + 16, points[k].GetZ());
    }
    blob.PutValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Cube edge from the diagonal of the markers' box at stored frame `frame`.
double markerCubeSize(const C3DFile& file, int32_t frame) {
    // The box starts from marker 0 and not from the origin, which would stretch it for markers
    // recorded far from zero. This needs at least one marker; the caller has checked that.
    CVector3 lo = file.getPoint(0, frame), hi = lo;
    for (int32_t i = 1; i < file.numPoints(); ++i) {
        const CVector3& p = file.getPoint(i, frame);
        lo.Set(std::min(lo.GetX(), p.GetX()), std::min(lo.GetY(), p.GetY()), std::min(lo.GetZ(), p.GetZ()));
        hi.Set(std::max(hi.GetX(), p.GetX()), std::max(hi.GetY(), p.GetY()), std::max(hi.GetZ(), p.GetZ()));
    }
    CVector3 d;
    d.Sub(hi, lo);
    // The floor of 1.0 keeps the cubes from shrinking to nothing when there is a single marker or
    // they all coincide: the edge is then 0.013.
    return std::max(d.GetLength(), 1.0) * kCubeShareOfSpan;
}

}  // namespace

bool loadC3DFileChecked(const CString& path, int32_t upDirection, C3DFile& file) {
    Application app;
    BinaryFileReader reader(path);
    if (!reader.isOpen()) {
        app.LogMessage(L"Cannot open C3D file for reading.", kvInfoMsg);
        return false;
    }
    const bool read = file.read(reader, upDirection);
    // Closed before the result is looked at, so the file is released on failure as well.
    reader.close();
    if (!read)
        return false;  // the reader has logged why
    if (file.numPoints() < 1 || file.numFrames() < 1) {
        app.LogMessage(L"The C3D file \"" + path + L"\" holds no marker positions: nothing was imported.", kvErrorMsg);
        return false;
    }
    return true;
}

void orientNormalTowardHighestMarker(const CVector3Array& positions, const CVector3& centre, CVector3& normal) {
    if (positions.GetCount() == 0)
        return;
    int32_t top = 0;
    for (int32_t i = 1; i < positions.GetCount(); ++i)
        if (positions[i].GetY() > positions[top].GetY())
            top = i;
    // The sign of the dot product tells which side of the centre the highest marker lies on. With
    // centre (0, 1, 0), top (0, 1.8, 0.1) and normal (0, 0, -1) it is -0.1, so the normal becomes
    // (0, 0, 1). A product of zero leaves the normal as it is.
    CVector3 d;
    d.Sub(positions[top], centre);
    if (normal.Dot(d) < 0)
        normal.NegateInPlace();
}

void measureMarkerCloud(const CVector3Array& positions, CVector3& extent, CVector3& centre, CVector3& normal) {
    double e[3], c[3], a[3];
    fitBoxToPoints(positions, e, c, a);
    extent.Set(e[0], e[1], e[2]);
    centre.Set(c[0], c[1], c[2]);
    normal.Set(a[0], a[1], a[2]);
    orientNormalTowardHighestMarker(positions, centre, normal);
}

CRefArray c3dDataMarkers(const Model& model) {
    CRefArray out;
    CStringArray families;
    families.Add(kv3DObjectFamily);
    CRefArray all = model.FindChildren(CString(), CString(), families, true);
    // Starts at 1 because the search returns the model itself first. The order of this list is the
    // marker order that syncC3DDataWithMarkers writes back, so filtering must not reorder it.
    for (int32_t i = 1; i < all.GetCount(); ++i) {
        X3DObject o(all[i]);
        if (o.IsValid() && o.GetType() != L"crvlist")
            out.Add(all[i]);
    }
    return out;
}

void measureC3DMarkers(const Model& model, CVector3& extent, CVector3& centre, CVector3& normal) {
    CRefArray markers = c3dDataMarkers(model);
    CVector3Array positions;
    positions.Reserve(markers.GetCount());
    for (int32_t i = 0; i < markers.GetCount(); ++i)
        positions.Add(globalNow(X3DObject(markers[i])).GetTranslation());
    measureMarkerCloud(positions, extent, centre, normal);
}

void createC3DDataModel(Model& out, const C3DFile& file, CVector3& extent, CVector3& centre, CVector3& normal,
                        bool pose, int32_t upDirection) {
    // Cleared before the checks, so a caller that passes in a valid model still sees an invalid
    // one after an early return.
    out = Model();
    const int32_t numPoints = file.numPoints();
    const int32_t numFrames = file.numFrames();
    if (numPoints < 1 || numFrames < 1 || !file.points())
        return;

    Application app;
    Property playControl = app.GetActiveProject().GetProperty(L"Play Control");
    const double rate = static_cast<double>(playControl.GetParameterValue(L"Rate", CTime::Now));
    // Scene frames that last as long as the recording, rounded to nearest: 1200 file frames at 120
    // per second in a 30 per second scene give 300. A single frame there gives floor(0.25 + 0.5) =
    // 0, hence the minimum of 1 below.
    int32_t n = static_cast<int32_t>(std::floor(numFrames * rate / file.frameRate() + 0.5));
    if (n < 1)
        n = 1;
    // Taken from the rounded n and not from the ratio of the rates, so the n steps span the whole
    // recording: 101 file frames at 120 in a 30 per second scene give n = 25 and a step of 4.04,
    // not 4.
    const double frameIncrement = static_cast<double>(numFrames) / n;
    playControl.PutParameterValue(L"Out", CValue(file.firstFrame() - 1 + n), CTime::Now);

    CVector3Array first;
    first.Reserve(numPoints);
    for (int32_t i = 0; i < numPoints; ++i)
        first.Add(file.getPoint(i, 0));
    measureMarkerCloud(first, extent, centre, normal);
    // Half the frame count is a valid index even for one frame, where it is 0; 300 frames use
    // frame 150.
    const double size = markerCubeSize(file, numFrames / 2);

    Model root = app.GetActiveSceneRoot();
    root.AddModel(CRefArray(), kC3DDataModelName, out);
    CustomProperty units = out.AddCustomProperty(kC3DParametersName);
    CString unitText;
    if (file.getParameterString("POINT", "UNITS", 0, unitText)) {
        Parameter p;
        units.AddParameter(L"units", CValue::kvString, 6, L"Units", L"Units used in C3D file", CValue(unitText), p);
    }

    // Kept in marker order, because the curves and the recorded names below find their cube by the
    // same index.
    std::vector<X3DObject> cubes(static_cast<size_t>(numPoints));
    for (int32_t i = 0; i < numPoints; ++i) {
        CString label;
        // When the file has no such row, label stays empty and the cube is created with an empty
        // name; what the host then calls it is recorded further down.
        file.getParameterString("POINT", "LABELS", i, label);
        X3DObject cube;
        out.AddGeometry(L"Cube", L"MeshSurface", label, cube);
        cube.PutParameterValue(L"length", CValue(size));
        Property display = cube.AddProperty(L"Display Property", false, L"Display");
        display.PutParameterValue(L"wirecol", CValue(kMarkerColour));
        cubes[static_cast<size_t>(i)] = cube;
    }

    CValueArray times(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        times[k] = CValue(static_cast<double>(k));
    ProgressBar bar = app.GetUIToolkit().GetProgressBar();
    bar.PutMaximum(numPoints);
    bar.PutStep(1);
    bar.PutCaption(L"Importing motion data...");
    bar.PutVisible(true);
    CValueArray xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n)), zs(static_cast<size_t>(n));
    for (int32_t i = 0; i < numPoints; ++i) {
        for (int32_t k = 0; k < n; ++k) {
            // The file time k * frameIncrement is usually fractional and is interpolated. When the
            // scene runs faster than the file, the last keys can pass the final frame and hold it:
            // 10 frames spread over 20 keys step by 0.5, and key 19 asks for 9.5 while the last
            // frame is 9.
            const CVector3 p = file.samplePoint(i, k * frameIncrement);
            xs[k] = CValue(p.GetX());
            ys[k] = CValue(p.GetY());
            zs[k] = CValue(p.GetZ());
        }
        KinematicState local = cubes[static_cast<size_t>(i)].GetKinematics().GetLocal();
        const CValueArray* lists[3] = {&xs, &ys, &zs};
        const wchar_t* channels[3] = {L"posx", L"posy", L"posz"};
        for (int c = 0; c < 3; ++c) {
            FCurve curve = local.GetParameter(channels[c]).AddFCurve(kvStandardFCurve);
            curve.PutInterpolation(2);
            curve.SetKeys(times, *lists[c]);
        }
        bar.Increment();
    }
    bar.PutVisible(false);

    // Stores the file's own frames, not the resampled keys, so that readC3DDataBlob gets the
    // recording back at its full rate.
    writeC3DBlob(out, file);
    CustomProperty def = out.AddCustomProperty(kC3DDefName);
    addDefParameter(def, L"numPoints", CValue::kvInt4, CValue(numPoints), CValue(1), CValue(2147483647), CValue(1),
                    CValue(10));
    addDefParameter(def, L"numFrames", CValue::kvInt4, CValue(numFrames), CValue(1), CValue(2147483647), CValue(1),
                    CValue(10));
    addDefParameter(def, L"frameIncrement", CValue::kvDouble, CValue(frameIncrement), CValue(0.0),
                    CValue(1.7976931348623157e308), CValue(1.0), CValue(10.0));
    addDefParameter(def, L"pose", CValue::kvBool, CValue(pose));
    addDefParameter(def, L"upDir", CValue::kvInt4, CValue(upDirection));
    // The names are read back from the cubes instead of the labels, since the host may have
    // altered them and syncC3DDataWithMarkers compares with names in the scene.
    for (int32_t i = 0; i < numPoints; ++i)
        addDefParameter(def, L"name" + CValue(i).GetAsText(), CValue::kvString,
                        CValue(cubes[static_cast<size_t>(i)].GetName()));
}

void createC3DDataModel(Model& out, const CString& path, CVector3& extent, CVector3& centre, CVector3& normal,
                        bool pose, int32_t upDirection) {
    out = Model();
    C3DFile file;
    if (!loadC3DFileChecked(path, upDirection, file))
        return;
    createC3DDataModel(out, file, extent, centre, normal, pose, upDirection);
}

bool readC3DDataBlob(const Model& model, std::unique_ptr<C3DFile>& out) {
    Property blobProperty, defProperty;
    if (!findPropertyByName(model, kC3DBlobName, blobProperty) || !findPropertyByName(model, kC3DDefName, defProperty))
        return false;
    const int32_t numPoints = static_cast<int32_t>(defProperty.GetParameterValue(L"numPoints", CTime::Now));
    const int32_t numFrames = static_cast<int32_t>(defProperty.GetParameterValue(L"numFrames", CTime::Now));
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    UserDataBlob(blobProperty.GetRef()).GetValue(data, size);
    // Zero counts are refused separately, because blobHoldsRecords accepts them with an empty
    // blob. The size must match exactly here: any other length means that counts and records do
    // not belong together.
    if (numPoints < 1 || numFrames < 1 || !blobHoldsRecords(size, numPoints, numFrames, true))
        return false;
    const size_t count = static_cast<size_t>(numPoints) * static_cast<size_t>(numFrames);
    std::vector<CVector3> points(count);
    for (size_t k = 0; k < count; ++k) {
        const unsigned char* r = data + k * kRecordBytes;
        points[k].Set(getBlobDouble(r), getBlobDouble(r + 8), getBlobDouble(r + 16));
    }
    // The constructor copies the positions, so the local vector may go out of scope.
    out = std::make_unique<C3DFile>(numPoints, numFrames, points.data());
    return true;
}

bool syncC3DDataWithMarkers(const Model& model) {
    Property blobProperty, defProperty;
    if (!findPropertyByName(model, kC3DBlobName, blobProperty) || !findPropertyByName(model, kC3DDefName, defProperty))
        return false;
    const CRefArray markers = c3dDataMarkers(model);
    const int32_t m = markers.GetCount();
    const int32_t frames = static_cast<int32_t>(defProperty.GetParameterValue(L"numFrames", CTime::Now));
    const int32_t recorded = static_cast<int32_t>(defProperty.GetParameterValue(L"numPoints", CTime::Now));
    // Markers can only have been deleted since the record was written; more of them than recorded
    // cannot be matched. Equal counts go on and bring the records into the present marker order.
    if (recorded < m || frames < 0)
        return false;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    UserDataBlob(blobProperty.GetRef()).GetValue(data, size);
    if (!blobHoldsRecords(size, recorded, frames, false))
        return false;

    // Maps a recorded marker index to its new one, with -1 for a deleted marker. Recorded A, B, C,
    // D with B deleted gives 0, -1, 1, 2.
    std::vector<int32_t> newIndex(static_cast<size_t>(recorded), -1);
    std::vector<CString> names(static_cast<size_t>(m));
    int32_t matched = 0;
    for (int32_t k = 0; k < m; ++k) {
        names[static_cast<size_t>(k)] = X3DObject(markers[k]).GetName();
        for (int32_t j = 0; j < recorded; ++j)
            if (defProperty.GetParameterValue(L"name" + CValue(j).GetAsText(), CTime::Now).GetAsText() ==
                names[static_cast<size_t>(k)]) {
                newIndex[static_cast<size_t>(j)] = matched++;
                break;
            }
    }
    // A renamed or added marker finds no recorded name and leaves matched below m. This is the
    // last check; nothing in the scene has been written before it, so a refusal changes nothing.
    if (matched != m)
        return false;

    std::vector<unsigned char> bytes(static_cast<size_t>(frames) * static_cast<size_t>(m) * kRecordBytes);
    for (int32_t j = 0; j < recorded; ++j) {
        const int32_t e = newIndex[static_cast<size_t>(j)];
        if (e < 0)
            continue;
        // The stride shrinks from recorded to m markers per frame. With 4 recorded and 3 kept,
        // frame 2 of old marker 2, now marker 1, moves from record 2 * 4 + 2 = 10 to 2 * 3 + 1 =
        // 7.
        for (int32_t f = 0; f < frames; ++f)
            std::memcpy(bytes.data() + (static_cast<size_t>(f) * m + e) * kRecordBytes,
                        data + (static_cast<size_t>(f) * recorded + j) * kRecordBytes, kRecordBytes);
    }
    defProperty.PutParameterValue(L"numPoints", CValue(m), CTime::Now);
    // Name entries from m upward keep their old text, but the lookup above stops at numPoints and
    // so does not reach them.
    for (int32_t k = 0; k < m; ++k)
        defProperty.PutParameterValue(L"name" + CValue(k).GetAsText(), CValue(names[static_cast<size_t>(k)]),
                                      CTime::Now);
    // The kept records must already be in bytes at this point: data came from the blob being
    // deleted and is not read again.
    deleteObject(blobProperty.GetFullName());
    Model owner = model;
    UserDataBlob blob(owner.AddProperty(L"UserDataBlob", false, kC3DBlobName).GetRef());
    blob.PutValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}
