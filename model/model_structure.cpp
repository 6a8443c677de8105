/*
 * Builds a structure with default nodes and planes, then looks things up in it by name or index.
 * The name searches are linear and stop at the first match, so a duplicate name hides the later
 * ones. Rest positions change here only when computeRestPositions runs, so call it again after
 * changing an offset or offsetParent.
 */
#include "model/model_structure.h"

const wchar_t* const kDecompositionSlotNames[kDecompositionSlotCount] = {L"PX", L"PY",     L"PZ",     L"RX",    L"RY",
                                                                         L"RZ", L"RtoP_X", L"RtoP_Y", L"RtoP_Z"};

GroupNode::GroupNode() : minLimits(1, 1, 1), maxLimits(-1, -1, -1) {}

// The vectors are sized from the clamped members, which works because numNodes and numPlanes are
// declared before them.
ModelStructure::ModelStructure(int32_t nodeCount, int32_t planeCount, const KVO::CString& structureType)
    : numNodes(nodeCount > 0 ? nodeCount : 0),
      numPlanes(planeCount > 0 ? planeCount : 0),
      nodes(static_cast<size_t>(numNodes)),
      planes(static_cast<size_t>(numPlanes)),
      type(structureType) {}

const GroupNode* ModelStructure::findGroupNode(const KVO::CString& nodeName) const {
    for (const std::vector<StructureGroup>* list : {&baseGroups, &groups})
        for (const StructureGroup& group : *list)
            for (const GroupNode& node : group.nodes)
                if (node.name == nodeName)
                    return &node;
    return nullptr;
}

int32_t ModelStructure::getNodeIndex(const KVO::CString& nodeName) const {
    for (int32_t i = 0; i < numNodes; ++i)
        if (nodes[i].name == nodeName)
            return i;
    return -1;
}

bool ModelStructure::getDecomposition(Decomposition& record, int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(decompositions.size()))
        return false;
    record = decompositions[static_cast<size_t>(index)];
    return true;
}

void ModelStructure::computeRestPositions() {
    for (int32_t i = 0; i < numNodes; ++i) {
        StructureNode& node = nodes[i];
        // With offsets (0,10,0) on node 0 and (0,5,0) on its child, the child rests at (0,15,0).
        const int32_t op = node.offsetParent;
        // Parents come first, so the offset parent's rest position is final.
        if (i == 0 || op < 0 || op >= i)
            node.restPosition = node.offset;
        else
            node.restPosition.Add(nodes[op].restPosition, node.offset);
    }
}
