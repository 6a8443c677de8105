// The structure stored on a model as the custom property "NVTStructure".
//
// Layout (version 8): the integers "Version", "numNodes", "numPlanes",
// "numDecomps", the strings "Type" and "Source", then the grids "Nodes",
// "Planes", "Decomps" (only with decompositions), "BaseGroups" with one grid
// "BaseGroup_<name>" per base group, and "Groups" with one "Group_<name>" per
// structure group. Version 7 rows of "Nodes" lack the mirror column.
//
// The decomposition grid carries two columns after the nine slots, "Name"
// and "TargetList" (the target names separated by blanks; file words never
// hold blanks), so that a decomposition reads back exactly as it was
// loaded. Node offsets, rest positions and limits are not stored: they are
// taken again from the stored groups, whose node lines they come from.
#include <cstdint>
#include <memory>

#include "core/quat_pose.h"
#include "core/scene_utilities.h"
#include "model/model_structure.h"

namespace {

const wchar_t* const kPropertyName = L"NVTStructure";
constexpr int32_t kWrittenVersion = 8;
constexpr int32_t kOldestReadableVersion = 7;
// Read-only (2) and persistable (4).
constexpr int32_t kStoredCapabilities = KVO::kvReadOnly | KVO::kvPersistable;

constexpr int32_t kNodeColumns = 12;
constexpr int32_t kNodeColumnsVersion7 = 11;
const wchar_t* const kNodeLabels[kNodeColumns] = {L"Parent",   L"OffsetParent", L"Name",   L"Type",
                                                  L"Friction", L"alignX",       L"alignY", L"alingZ",
                                                  L"rollX",    L"rollY",        L"rollZ",  L"mirror_node_index"};
const wchar_t* const kPlaneLabels[] = {L"AnchorIndex", L"Mid", L"Span", L"Name"};
const wchar_t* const kDecompNameLabel = L"Name";
const wchar_t* const kDecompTargetListLabel = L"TargetList";
const wchar_t* const kGroupListLabels[] = {L"Name", L"Parent"};
const wchar_t* const kGroupLabels[] = {L"Name", L"Type", L"Align", L"Roll", L"Offset", L"Minlimits", L"Maxlimits"};

void logInfo(const KVO::CString& text) { KVO::Application().LogMessage(text, KVO::kvInfoMsg); }
void logWarning(const KVO::CString& text) { KVO::Application().LogMessage(text, KVO::kvWarningMsg); }

KVO::CValue vectorText(const KVO::MATH::CVector3& v) { return KVO::CValue(KVO::CValue(v).GetAsText()); }

void writeGroups(KVO::CustomProperty& cp, const KVO::CString& stem, const std::vector<StructureGroup>& groups) {
    const int32_t count = static_cast<int32_t>(groups.size());
    KVO::GridData list = addLabelledGrid(cp, stem + L"s", kGroupListLabels, 2, count);
    KVO::CValueArray listCells;
    for (const StructureGroup& group : groups) {
        const int32_t rows = static_cast<int32_t>(group.nodes.size());
        KVO::GridData grid = addLabelledGrid(cp, stem + L"_" + group.name, kGroupLabels, 7, rows);
        KVO::CValueArray cells;
        cells.Reserve(rows * 7);
        for (const GroupNode& n : group.nodes) {
            cells.Add(n.name);
            cells.Add(n.type);
            cells.Add(vectorText(n.align));
            cells.Add(vectorText(n.roll));
            cells.Add(vectorText(n.offset));
            cells.Add(vectorText(n.minLimits));
            cells.Add(vectorText(n.maxLimits));
        }
        grid.PutData(cells);
        listCells.Add(group.name);
        listCells.Add(group.parent);
    }
    list.PutData(listCells);
}

bool hasParameter(const KVO::CustomProperty& cp, const KVO::CString& name) { return cp.GetParameter(name).IsValid(); }

KVO::CString cellText(const KVO::CValueArray& row, int32_t c) {
    return c >= 0 && c < row.GetCount() ? KVO::CString(row[c]) : KVO::CString();
}

void readGroups(const KVO::CustomProperty& cp, const KVO::CString& stem, std::vector<StructureGroup>& out) {
    if (!hasParameter(cp, stem + L"s"))
        return;
    const KVO::GridData list = cp.GetGridData(stem + L"s");
    const int32_t count = list.GetRowCount();
    for (int32_t r = 0; r < count; ++r) {
        const KVO::CValueArray listRow = list.GetRowValues(r);
        StructureGroup group;
        group.name = cellText(listRow, 0);
        group.parent = cellText(listRow, 1);
        const KVO::CString gridName = stem + L"_" + group.name;
        if (!hasParameter(cp, gridName))
            continue;  // a group without its own grid is left out
        const KVO::GridData grid = cp.GetGridData(gridName);
        const int32_t rows = grid.GetRowCount();
        for (int32_t k = 0; k < rows; ++k) {
            const KVO::CValueArray row = grid.GetRowValues(k);
            GroupNode node;
            node.name = cellText(row, 0);
            node.type = cellText(row, 1);
            node.align = stringToVector3(cellText(row, 2));
            node.roll = stringToVector3(cellText(row, 3));
            node.offset = stringToVector3(cellText(row, 4));
            node.minLimits = stringToVector3(cellText(row, 5));
            node.maxLimits = stringToVector3(cellText(row, 6));
            group.nodes.push_back(node);
        }
        out.push_back(std::move(group));
    }
}

// Offsets and limits come from the node lines of the groups, which list the
// nodes in index order (base groups first). Only done when the groups still
// describe the nodes one for one.
void takeGeometryFromGroups(ModelStructure& s) {
    std::vector<const GroupNode*> lines;
    for (const std::vector<StructureGroup>* list : {&s.baseGroups, &s.groups})
        for (const StructureGroup& group : *list)
            for (const GroupNode& node : group.nodes)
                lines.push_back(&node);
    if (static_cast<int32_t>(lines.size()) != s.numNodes)
        return;
    for (int32_t i = 0; i < s.numNodes; ++i)
        if (lines[static_cast<size_t>(i)]->name != s.nodes[i].name)
            return;
    for (int32_t i = 0; i < s.numNodes; ++i) {
        const GroupNode& line = *lines[static_cast<size_t>(i)];
        s.nodes[i].offset = line.offset;
        s.nodes[i].minLimits.Scale(kDegreesToRadians, line.minLimits);
        s.nodes[i].maxLimits.Scale(kDegreesToRadians, line.maxLimits);
    }
    s.computeRestPositions();
}

ModelStructure* damaged(const KVO::CString& what) {
    logWarning(KVO::CString(L"The embedded model structure is damaged: ") + what);
    return nullptr;
}

bool indexOrNone(int32_t index, int32_t count) { return index >= -1 && index < count; }

// The rows of "Nodes", stride cells each (the mirror column only from
// version 8 on); the cells were checked to hold them all. Returns what is
// damaged, empty when every link is sound.
KVO::CString readNodeRows(const KVO::CValueArray& nodeCells, int64_t stride, bool withMirror, ModelStructure& s) {
    const int32_t nodeCount = s.numNodes;
    for (int32_t i = 0; i < nodeCount; ++i) {
        const int32_t at = static_cast<int32_t>(i * stride);  // within the cells, checked by the caller
        StructureNode& n = s.nodes[i];
        n.parent = nodeCells[at + 0];
        n.offsetParent = nodeCells[at + 1];
        n.name = KVO::CString(nodeCells[at + 2]);
        const int32_t t = nodeCells[at + 3];
        n.type = (t >= kRootNode && t <= kPlaneEndNode) ? t : kFreeNode;
        n.friction = static_cast<int32_t>(nodeCells[at + 4]) != 0;
        n.align.Set(nodeCells[at + 5], nodeCells[at + 6], nodeCells[at + 7]);
        n.roll.Set(nodeCells[at + 8], nodeCells[at + 9], nodeCells[at + 10]);
        if (withMirror)
            n.mirror = nodeCells[at + 11];
        if (!indexOrNone(n.parent, nodeCount) || !indexOrNone(n.offsetParent, nodeCount) ||
            !indexOrNone(n.mirror, nodeCount))
            return KVO::CString(L"node ") + n.name + L" links to a node that does not exist";
    }
    return KVO::CString();
}

// The rows of "Planes", four cells each, and each plane's bone chain.
// Returns what is damaged, empty when every plane is sound.
KVO::CString readPlaneRows(const KVO::CValueArray& planeCells, ModelStructure& s) {
    const int32_t nodeCount = s.numNodes;
    for (int32_t i = 0; i < s.numPlanes; ++i) {
        StructurePlane& plane = s.planes[static_cast<size_t>(i)];
        plane.anchor_index = planeCells[i * 4 + 0];
        plane.mid = planeCells[i * 4 + 1];
        plane.span = planeCells[i * 4 + 2];
        plane.name = KVO::CString(planeCells[i * 4 + 3]);
        if (plane.anchor_index < 0 || plane.span <= plane.anchor_index || plane.span >= nodeCount || plane.mid < 0 ||
            plane.mid >= nodeCount)
            return KVO::CString(L"plane ") + plane.name + L" spans nodes that do not exist";
        // The chain runs from the span back to the anchor; the middle joint
        // is one of its joints after the anchor.
        if (plane.mid <= plane.anchor_index || plane.mid > plane.span)
            return KVO::CString(L"plane ") + plane.name + L" has a middle node outside its chain";
        for (int32_t b = plane.span; b >= plane.anchor_index; --b)
            plane.bones.Add(b);
    }
    return KVO::CString();
}

// One row of "Decomps": the source and the slot names, then any further
// cells, and the name and target list as loaded when the grid has their
// columns (-1 when it has not).
Decomposition readDecompositionRow(const KVO::CValueArray& row, int32_t columns, int32_t nameColumn,
                                   int32_t listColumn) {
    Decomposition d;
    d.source = cellText(row, 0);
    for (int32_t k = kSlotPX; k <= kSlotRZ; ++k)
        d.targets[k] = cellText(row, k + 1);
    logInfo(KVO::CString(L"ModelStructure::createFromGrid : ") + d.source);
    // An unused slot holds an empty name, which is no target.
    for (int32_t k = kSlotPX; k <= kSlotRZ; ++k)
        if (!d.targets[k].IsEmpty() && d.targetList.Find(d.targets[k]) < 0)
            d.targetList.Add(d.targets[k]);
    for (int32_t c = kSlotRtoPX + 1; c < columns; ++c) {
        if (c == nameColumn || c == listColumn)
            continue;
        const KVO::CString cell = cellText(row, c);
        if (cell == L"Unused" || cell.IsEmpty())
            continue;
        if (c <= kDecompositionSlotCount)
            d.targets[c - 1] = cell;
        if (d.targetList.Find(cell) < 0)
            d.targetList.Add(cell);
    }
    if (nameColumn >= 0)
        d.name = cellText(row, nameColumn);
    if (listColumn >= 0) {
        // The stored list is the list as loaded, words beyond the ninth slot
        // included.
        d.targetList.Clear();
        for (const KVO::CString& word : cellText(row, listColumn).Split(L" "))
            if (!word.IsEmpty() && d.targetList.Find(word) < 0)
                d.targetList.Add(word);
    }
    return d;
}

// The first count rows of "Decomps" (the grid was checked to hold them).
void readDecompositions(const KVO::GridData& grid, int32_t count, std::vector<Decomposition>& out) {
    const int32_t columns = grid.GetColumnCount();
    int32_t nameColumn = -1;
    int32_t listColumn = -1;
    for (int32_t c = 0; c < columns; ++c) {
        const KVO::CString label = grid.GetColumnLabel(c);
        if (c > kDecompositionSlotCount && label == kDecompNameLabel)
            nameColumn = c;
        else if (c > kDecompositionSlotCount && label == kDecompTargetListLabel)
            listColumn = c;
    }
    for (int32_t r = 0; r < count; ++r)
        out.push_back(readDecompositionRow(grid.GetRowValues(r), columns, nameColumn, listColumn));
}

}  // namespace

bool ModelStructure::writeToModel(const KVO::Model& model) const {
    if (!model.IsValid())
        return false;
    KVO::Property old;
    if (findPropertyByName(model, kPropertyName, old))
        deleteObject(old.GetFullName());
    KVO::Model owner(model);  // handles are references: adding through a copy edits the same model
    KVO::CustomProperty cp(owner.AddProperty(L"CustomProperty", false, kPropertyName).GetRef());
    if (!cp.IsValid())
        return false;

    KVO::Parameter p;
    const int32_t decompCount = static_cast<int32_t>(decompositions.size());
    cp.AddParameter(L"Version", KVO::CValue::kvInt4, kStoredCapabilities, L"Version",
                    L"Version of the structure format", KVO::CValue(kWrittenVersion), p);
    cp.AddParameter(L"Type", KVO::CValue::kvString, kStoredCapabilities, L"Type", L"Type of the structure",
                    KVO::CValue(type), p);
    cp.AddParameter(L"Source", KVO::CValue::kvString, kStoredCapabilities, L"Source", L"Source file name",
                    KVO::CValue(source), p);
    cp.AddParameter(L"numNodes", KVO::CValue::kvInt4, kStoredCapabilities, L"", L"", KVO::CValue(numNodes), p);
    cp.AddParameter(L"numPlanes", KVO::CValue::kvInt4, kStoredCapabilities, L"", L"", KVO::CValue(numPlanes), p);
    cp.AddParameter(L"numDecomps", KVO::CValue::kvInt4, kStoredCapabilities, L"", L"", KVO::CValue(decompCount), p);

    KVO::CValueArray cells;
    cells.Reserve(numNodes * kNodeColumns);
    for (int32_t i = 0; i < numNodes; ++i) {
        const StructureNode& n = nodes[i];
        cells.Add(n.parent);
        cells.Add(n.offsetParent);
        cells.Add(n.name);
        cells.Add(n.type);
        cells.Add(int32_t(n.friction ? 1 : 0));
        cells.Add(n.align.GetX());
        cells.Add(n.align.GetY());
        cells.Add(n.align.GetZ());
        cells.Add(n.roll.GetX());
        cells.Add(n.roll.GetY());
        cells.Add(n.roll.GetZ());
        cells.Add(n.mirror);
    }
    addLabelledGrid(cp, L"Nodes", kNodeLabels, kNodeColumns, numNodes).PutData(cells);

    cells.Clear();
    for (int32_t i = 0; i < numPlanes; ++i) {
        const StructurePlane& plane = planes[static_cast<size_t>(i)];
        cells.Add(plane.anchor_index);
        cells.Add(plane.mid);
        cells.Add(plane.span);
        cells.Add(plane.name);
    }
    addLabelledGrid(cp, L"Planes", kPlaneLabels, 4, numPlanes).PutData(cells);

    if (decompCount > 0) {
        const wchar_t* labels[kDecompositionSlotCount + 3];
        labels[0] = L"SrcName";
        for (int32_t k = 0; k < kDecompositionSlotCount; ++k)
            labels[k + 1] = kDecompositionSlotNames[k];
        labels[kDecompositionSlotCount + 1] = kDecompNameLabel;
        labels[kDecompositionSlotCount + 2] = kDecompTargetListLabel;
        cells.Clear();
        for (const Decomposition& d : decompositions) {
            cells.Add(d.source);
            for (const KVO::CString& target : d.targets)
                cells.Add(target);
            cells.Add(d.name);
            KVO::CString list;
            for (const KVO::CString& target : d.targetList)
                list += (list.IsEmpty() ? KVO::CString() : KVO::CString(L" ")) + target;
            cells.Add(list);
        }
        addLabelledGrid(cp, L"Decomps", labels, kDecompositionSlotCount + 3, decompCount).PutData(cells);
    }

    writeGroups(cp, L"BaseGroup", baseGroups);
    writeGroups(cp, L"Group", groups);
    return true;
}

ModelStructure* ModelStructure::createFromGrid(const KVO::Model& model) {
    KVO::Property prop;
    if (!model.IsValid() || !findPropertyByName(model, kPropertyName, prop))
        return nullptr;
    const KVO::CustomProperty cp(prop.GetRef());
    const int32_t version = cp.GetParameterValue(L"Version");
    if (version < kOldestReadableVersion) {
        logInfo(L"The embedded model structure has an outdated version number.  Please reload the tag template.");
        return nullptr;
    }
    const int32_t nodeCount = cp.GetParameterValue(L"numNodes");
    const int32_t planeCount = cp.GetParameterValue(L"numPlanes");
    const int32_t decompCount = cp.GetParameterValue(L"numDecomps");
    if (nodeCount < 0 || planeCount < 0 || decompCount < 0)
        return damaged(L"negative counts");
    if (nodeCount == 0)
        return damaged(L"it holds no nodes");

    // Every stored count is checked against the grid it describes before
    // anything is allocated from it: the counts are only numbers in the
    // scene, the grids are what it holds. Sizes are taken in 64 bits, so
    // that no count times a row length can overflow.
    const int64_t stride = version >= kWrittenVersion ? kNodeColumns : kNodeColumnsVersion7;
    const KVO::CValueArray nodeCells = cp.GetGridData(L"Nodes").GetData();
    if (static_cast<int64_t>(nodeCells.GetCount()) < int64_t{nodeCount} * stride)
        return damaged(L"the Nodes grid is too short");
    const KVO::CValueArray planeCells = cp.GetGridData(L"Planes").GetData();
    if (static_cast<int64_t>(planeCells.GetCount()) < int64_t{planeCount} * 4)
        return damaged(L"the Planes grid is too short");
    const bool hasDecomps = hasParameter(cp, L"Decomps");
    if (hasDecomps && cp.GetGridData(L"Decomps").GetRowCount() < decompCount)
        return damaged(L"the Decomps grid is too short");

    std::unique_ptr<ModelStructure> s(
        new ModelStructure(nodeCount, planeCount, KVO::CString(cp.GetParameterValue(L"Type"))));
    s->source = KVO::CString(cp.GetParameterValue(L"Source"));

    // Nodes: a flat array, row after row.
    KVO::CString fault = readNodeRows(nodeCells, stride, version >= kWrittenVersion, *s);
    if (fault.IsEmpty())
        fault = readPlaneRows(planeCells, *s);
    if (!fault.IsEmpty())
        return damaged(fault);
    if (hasDecomps)
        readDecompositions(cp.GetGridData(L"Decomps"), decompCount, s->decompositions);

    if (hasParameter(cp, L"Source"))
        s->source = KVO::CString(cp.GetParameterValue(L"Source"));

    readGroups(cp, L"BaseGroup", s->baseGroups);
    readGroups(cp, L"Group", s->groups);
    takeGeometryFromGroups(*s);
    return s.release();
}

void removeStructureProperties(const KVO::Model& model) {
    for (const wchar_t* name : {L"NVTStructure", L"NVTStructTag"}) {
        KVO::Property prop;
        if (findPropertyByName(model, name, prop))
            deleteObject(prop.GetFullName());
    }
}

KVO::MATH::CVector3 stringToVector3(const KVO::CString& text) {
    const KVO::CStringArray parts = text.Split(L",");
    if (parts.GetCount() != 3) {
        logInfo(KVO::CString(L"Error converting string to CVector3  : <") + text);
        return KVO::MATH::CVector3();
    }
    return KVO::MATH::CVector3(KVO::CValue(parts[0]), KVO::CValue(parts[1]), KVO::CValue(parts[2]));
}
