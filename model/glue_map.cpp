// Glue records and the glue stored on a rig model as "NVTGlue".
//
// Layout: the string "Version" holding 4, the read-only integers
// "numMocaps", "numPlanes" and "numSpines", then three grids whose rows are
// the records: "Mocap" (3 columns), "Planes" (7) and "Spines" (22). Only the
// names, types, signs, lengths, default translations and spine vectors are
// stored; everything the binding finds is left out. A plane's default pose
// keeps only its translation.
#include "model/glue_map.h"

#include "core/scene_utilities.h"

using KVO::CString;
using KVO::CValue;
using KVO::MATH::CVector3;

namespace {

const wchar_t* const kPropertyName = L"NVTGlue";
// readFromRig refuses any other number, so raise it whenever the stored columns change meaning or
// order.
constexpr int32_t kVersion = 4;
// Read-only (2) and persistable (4).
constexpr int32_t kCountCapabilities = KVO::kvReadOnly | KVO::kvPersistable;
const wchar_t* const kOutdated = L"GlueMap data is outdated - please re-tag.";
const wchar_t* const kDamaged = L"GlueMap data is damaged - please re-tag.";

constexpr int32_t kMocapColumns = 3;
const wchar_t* const kMocapLabels[kMocapColumns] = {L"rignodename", L"TagObj", L"Type"};
constexpr int32_t kPlaneColumns = 7;
const wchar_t* const kPlaneLabels[kPlaneColumns] = {L"rignodename", L"Mid",  L"Sign", L"UpLength",
                                                    L"defx",        L"defy", L"defz"};
constexpr int32_t kSpineColumns = 22;
// Four names, then six vectors of three cells: 4 + 18 = 22. The order must match the writing loop
// in writeToRig and the column indices in readFromRig.
const wchar_t* const kSpineLabels[kSpineColumns] = {L"anchor", L"base",   L"end",    L"goal",   L"aaxisX", L"aaxisY",
                                                    L"aaxisZ", L"arollX", L"arollY", L"arollZ", L"axisX",  L"axisY",
                                                    L"axisZ",  L"rollX",  L"rollY",  L"rollZ",  L"atanX",  L"atanY",
                                                    L"atanZ",  L"gtanX",  L"gtanY",  L"gtanZ"};

void logInfo(const CString& text) { KVO::Application().LogMessage(text, KVO::kvInfoMsg); }

void addVector(KVO::CValueArray& cells, const CVector3& v) {
    cells.Add(v.GetX());
    cells.Add(v.GetY());
    cells.Add(v.GetZ());
}

// The cells of one stored grid, read row by row with a running index that
// advances by the grid's own column count.
class GridCells {
public:
    GridCells(const KVO::CustomProperty& cp, const CString& name) {
        const KVO::GridData grid = cp.GetGridData(name);
        // The stride comes from the grid and not from the constants, so a grid with extra columns
        // still yields the right cells.
        m_columns = grid.GetColumnCount();
        m_cells = grid.GetData();
    }
    // True when the grid holds `rows` rows of at least `columns` cells.
    bool holds(int32_t rows, int32_t columns) const {
        if (rows < 0)
            return false;
        // With no rows nothing will be read, so a missing or empty grid is accepted.
        if (rows == 0)
            return true;
        // The product is taken in 64 bits because the count comes from the scene: 1,000,000,000
        // rows of 3 columns would overflow 32 bits and could pass as a small number.
        return m_columns >= columns &&
               static_cast<int64_t>(m_cells.GetCount()) >= static_cast<int64_t>(rows) * m_columns;
    }
    // Does no range check; call it only for rows and columns that holds has confirmed. In a
    // 7-column grid, row 2, column 1 is cell 15.
    const CValue& at(int32_t row, int32_t column) const { return m_cells[row * m_columns + column]; }
    // Reads three neighbouring cells, so column + 2 must still lie inside the row.
    CVector3 vector(int32_t row, int32_t column) const {
        return CVector3(static_cast<double>(at(row, column)), static_cast<double>(at(row, column + 1)),
                        static_cast<double>(at(row, column + 2)));
    }

private:
    int32_t m_columns = 0;
    KVO::CValueArray m_cells;
};

}  // namespace

// ------------------------------------------------------------ records

GlueSpine::GlueSpine() = default;
GlueSpine::~GlueSpine() = default;
// Moving passes on the constraint's unique_ptr, which is what lets the spines vector grow although
// a spine cannot be copied.
GlueSpine::GlueSpine(GlueSpine&&) noexcept = default;
GlueSpine& GlueSpine::operator=(GlueSpine&&) noexcept = default;

GlueMap::GlueMap() = default;
GlueMap::~GlueMap() = default;

// ------------------------------------------------------------ stored glue

bool GlueMap::writeToRig(const KVO::Model& model) const {
    if (!model.IsValid())
        return false;
    KVO::Property old;
    // The old property goes first so that the new one can take the same name, by which readFromRig
    // finds it. From here the previous glue is gone, even if adding the new property fails.
    if (findPropertyByName(model, kPropertyName, old))
        deleteObject(old.GetFullName());
    KVO::Model owner(model);
    KVO::CustomProperty cp(owner.AddProperty(L"CustomProperty", false, kPropertyName).GetRef());
    if (!cp.IsValid())
        return false;

    const int32_t numMocaps = static_cast<int32_t>(mocaps.size());
    const int32_t numPlanes = static_cast<int32_t>(planes.size());
    const int32_t numSpines = static_cast<int32_t>(spines.size());
    KVO::Parameter version;
    cp.AddParameter(L"Version", CValue::kvString, KVO::kvPersistable, L"Version", L"Version of the structure format",
                    CValue(CString()), version);
    // The parameter is a string but receives an integer; readFromRig casts the value back to an
    // integer before comparing.
    version.PutValue(CValue(kVersion));
    KVO::Parameter p;
    // The counts are stored apart from the grids, which lets readFromRig check one against the
    // other.
    cp.AddParameter(L"numMocaps", CValue::kvInt4, kCountCapabilities, L"", L"", CValue(numMocaps), p);
    cp.AddParameter(L"numPlanes", CValue::kvInt4, kCountCapabilities, L"", L"", CValue(numPlanes), p);
    cp.AddParameter(L"numSpines", CValue::kvInt4, kCountCapabilities, L"", L"", CValue(numSpines), p);

    KVO::CValueArray cells;
    cells.Reserve(numMocaps * kMocapColumns);
    // Cells are appended row by row in label order, as GridCells::at expects: the second record's
    // Type is cell 1 * 3 + 2 = 5.
    for (const GlueMocap& g : mocaps) {
        cells.Add(g.rignodename);
        cells.Add(g.TagObj);
        cells.Add(g.Type);
    }
    addLabelledGrid(cp, L"Mocap", kMocapLabels, kMocapColumns, numMocaps).PutData(cells);

    // The array is shared by all three grids; without clearing it, the plane rows would start with
    // mocap cells.
    cells.Clear();
    cells.Reserve(numPlanes * kPlaneColumns);
    for (const GluePlane& g : planes) {
        cells.Add(g.rignodename);
        cells.Add(g.Mid);
        cells.Add(g.Sign);
        cells.Add(g.UpLength);
        addVector(cells, g.def.GetTranslation());
    }
    addLabelledGrid(cp, L"Planes", kPlaneLabels, kPlaneColumns, numPlanes).PutData(cells);

    cells.Clear();
    cells.Reserve(numSpines * kSpineColumns);
    for (const GlueSpine& s : spines) {
        cells.Add(s.anchor);
        cells.Add(s.base);
        cells.Add(s.end);
        cells.Add(s.goal);
        // The same six vectors in the same order as the pointer array in readFromRig; swapping two
        // in one place only would silently exchange axes or tangents.
        for (const CVector3* v : {&s.aaxis, &s.aroll, &s.axis, &s.roll, &s.atan, &s.gtan})
            addVector(cells, *v);
    }
    addLabelledGrid(cp, L"Spines", kSpineLabels, kSpineColumns, numSpines).PutData(cells);
    return true;
}

GlueMap* GlueMap::readFromRig(const KVO::Model& model) {
    KVO::Property found;
    // The version is read only when the property was found, as the second test is skipped
    // otherwise.
    if (!findPropertyByName(model, kPropertyName, found) ||
        static_cast<int32_t>(found.GetParameterValue(L"Version")) != kVersion) {
        logInfo(kOutdated);
        return nullptr;
    }
    const KVO::CustomProperty cp(found.GetRef());
    const int32_t numMocaps = static_cast<int32_t>(cp.GetParameterValue(L"numMocaps"));
    const int32_t numPlanes = static_cast<int32_t>(cp.GetParameterValue(L"numPlanes"));
    const int32_t numSpines = static_cast<int32_t>(cp.GetParameterValue(L"numSpines"));
    const GridCells mocapCells(cp, L"Mocap");
    const GridCells planeCells(cp, L"Planes");
    const GridCells spineCells(cp, L"Spines");
    // A count the grid cannot hold would read past its cells: refuse the
    // whole glue rather than drive the rig from part of it.
    if (!mocapCells.holds(numMocaps, kMocapColumns) || !planeCells.holds(numPlanes, kPlaneColumns) ||
        !spineCells.holds(numSpines, kSpineColumns)) {
        logInfo(kDamaged);
        return nullptr;
    }

    // Allocated only after every check has passed, so the null returns above leave nothing to
    // delete.
    GlueMap* glue = new GlueMap;
    // Resizing creates default records whose node indices are -1; they stay unbound until
    // bindToRig resolves the names.
    glue->mocaps.resize(static_cast<size_t>(numMocaps));
    for (int32_t r = 0; r < numMocaps; ++r) {
        GlueMocap& g = glue->mocaps[static_cast<size_t>(r)];
        g.rignodename = CString(mocapCells.at(r, 0));
        g.TagObj = CString(mocapCells.at(r, 1));
        const int32_t type = static_cast<int32_t>(mocapCells.at(r, 2));
        // An unknown type falls back to orientation only, so a stored 7 becomes 2 and the object's
        // position is left alone.
        g.Type = type == kGluePositionOrientation || type == kGluePositionOnly ? type : kGlueOrientationOnly;
    }
    glue->planes.resize(static_cast<size_t>(numPlanes));
    for (int32_t r = 0; r < numPlanes; ++r) {
        GluePlane& g = glue->planes[static_cast<size_t>(r)];
        g.rignodename = CString(planeCells.at(r, 0));
        g.Mid = CString(planeCells.at(r, 1));
        g.Sign = static_cast<int32_t>(planeCells.at(r, 2));
        g.UpLength = static_cast<double>(planeCells.at(r, 3));
        // Only the translation was stored, so the rest of def keeps its default.
        g.def.SetTranslation(planeCells.vector(r, 4));
    }
    glue->spines.resize(static_cast<size_t>(numSpines));
    for (int32_t r = 0; r < numSpines; ++r) {
        GlueSpine& s = glue->spines[static_cast<size_t>(r)];
        s.anchor = CString(spineCells.at(r, 0));
        s.base = CString(spineCells.at(r, 1));
        s.end = CString(spineCells.at(r, 2));
        s.goal = CString(spineCells.at(r, 3));
        CVector3* vectors[6] = {&s.aaxis, &s.aroll, &s.axis, &s.roll, &s.atan, &s.gtan};
        // Vector v starts at column 4 + 3 * v: the first at 4, the last at 19, ending on column
        // 21, the final one of 22.
        for (int32_t v = 0; v < 6; ++v)
            *vectors[v] = spineCells.vector(r, 4 + 3 * v);
    }
    return glue;
}

void GlueMap::removeFromRig(const KVO::Model& model) {
    KVO::Property found;
    // Deletion goes by full name, because several models in a scene can each carry a property with
    // this name.
    if (findPropertyByName(model, kPropertyName, found))
        deleteObject(found.GetFullName());
}
