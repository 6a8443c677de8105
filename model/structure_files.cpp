// Reading ".structure" and ".base" files into a ModelStructure.
//
// Both files are blocks "NAME { ... }". A group block holds the name of the
// node it hangs from ("world" for none) and one node line per node:
//   name type alignX alignY alignZ rollX rollY rollZ offX offY offZ
//        [limits: minX minY minZ maxX maxY maxZ]        (degrees)
// A structure file starts with the name of its base file and may also hold
// "NAME { decompose SOURCE target ... }" blocks. A pair of words whose second
// word is not "{" is skipped (e.g. "version 2").
#include <memory>

#include "core/data_files.h"
#include "core/quat_pose.h"
#include "core/text_token_reader.h"
#include "model/model_structure.h"

namespace {

constexpr int32_t kWarning = KVO::kvWarningMsg;

void warn(const KVO::CString& text) { KVO::Application().LogMessage(text, kWarning); }

bool isNodeTypeWord(const KVO::CString& word) {
    return word == L"hip" || word == L"child" || word == L"friction" || word == L"ik" || word == L"free" ||
           word == L"anchor";
}

bool isPlaneEndWord(const KVO::CString& word) { return word == L"ik" || word == L"friction"; }

// The reader opens files with the C library, which does not understand "\"
// as a separator; the host's file layer turns a data path into the native form.
KVO::CString nativePath(const KVO::CString& path) { return KVO::CString::FromUtf8(KVO::Files::NativePath(path)); }

// n numbers; false when the data ends before all of them were there.
bool readNumbers(TextTokenReader& in, double* out, int n) {
    for (int k = 0; k < n; ++k) {
        in.skipBlanksAndComments();
        if (in.atEnd())
            return false;
        in.readDouble(out[k]);
    }
    return true;
}

KVO::MATH::CVector3 vec(const double* v) { return KVO::MATH::CVector3(v[0], v[1], v[2]); }

class BlockParser {
public:
    // fileWord is "structure" or "basefile", as the messages name the file.
    BlockParser(TextTokenReader& in, const wchar_t* fileWord, std::vector<Decomposition>* decompositions)
        : m_in(in), m_fileWord(fileWord), m_decompositions(decompositions) {}

    // Reads blocks to the end of the data; false after a logged warning.
    bool readBlocks(std::vector<StructureGroup>& groups) {
        KVO::CString name, second, word;
        for (;;) {
            m_in.readWord(name);
            if (name.IsEmpty())
                return true;
            m_in.readWord(second);
            if (second.IsEmpty())
                return true;
            if (second != L"{")
                continue;
            m_in.readWord(word);
            if (word.IsEmpty())
                return failUnclosed(name);
            if (m_decompositions && word == L"decompose") {
                if (!readDecomposition(name))
                    return false;
                continue;
            }
            StructureGroup group;
            group.name = name;
            group.parent = word;
            if (!readNodeLines(group))
                return false;
            groups.push_back(std::move(group));
        }
    }

private:
    KVO::CString groupError(const KVO::CString& name) const {
        return KVO::CString(L"error while parsing the ") + m_fileWord + L" " + name + L" group";
    }

    // A block still open at the end of the data: the file was cut short.
    bool failUnclosed(const KVO::CString& name) {
        warn(groupError(name) + L": the file ends before the block is closed");
        return false;
    }

    bool readNodeLines(StructureGroup& group) {
        KVO::CString word;
        for (;;) {
            GroupNode node;
            m_in.readWord(node.name);
            if (node.name.IsEmpty())
                return failUnclosed(group.name);
            if (node.name == L"}")
                return true;
            m_in.readWord(node.type);
            if (!isNodeTypeWord(node.type)) {
                if (node.type.IsEmpty())
                    return failUnclosed(group.name);
                warn(groupError(group.name));
                return false;
            }
            double axes[9];
            if (!readNumbers(m_in, axes, 9)) {
                warn(groupError(group.name) + L": the file ends inside the node " + node.name);
                return false;
            }
            node.align = vec(axes);
            node.roll = vec(axes + 3);
            node.offset = vec(axes + 6);
            m_in.readWord(word);
            if (word == L"limits:") {
                double limits[6];
                if (!readNumbers(m_in, limits, 6)) {
                    warn(groupError(group.name) + L": the file ends inside the node " + node.name);
                    return false;
                }
                node.minLimits = vec(limits);
                node.maxLimits = vec(limits + 3);
            } else {
                m_in.unget();
            }
            group.nodes.push_back(node);
        }
    }

    // NAME { decompose SOURCE target ... }: each word fills the next slot;
    // "Unused" (any case) leaves its slot empty.
    bool readDecomposition(const KVO::CString& name) {
        Decomposition d;
        d.name = name;
        m_in.readWord(d.source);
        if (d.source.IsEmpty())
            return failUnclosed(name);
        if (d.source == L"}") {
            warn(groupError(name) + L": the decomposition names no source node");
            return false;
        }
        KVO::CString word;
        for (int32_t slot = 0;; ++slot) {
            m_in.readWord(word);
            if (word.IsEmpty())
                return failUnclosed(name);
            if (word == L"}")
                break;
            if (word.IsEqualNoCase(L"Unused"))
                continue;
            if (slot < kDecompositionSlotCount)
                d.targets[slot] = word;
            if (d.targetList.Find(word) < 0)
                d.targetList.Add(word);
        }
        m_decompositions->push_back(std::move(d));
        return true;
    }

    TextTokenReader& m_in;
    const wchar_t* m_fileWord;
    std::vector<Decomposition>* m_decompositions;  // null for a base file
};

// The left/right partner's name: left <-> right, else l <-> r, on the
// leading characters with case ignored; empty when the name has no side.
KVO::CString partnerName(const KVO::CString& name) {
    auto startsWith = [&name](const wchar_t* prefix, size_t n) {
        return name.Length() >= n && name.GetSubString(0, n).IsEqualNoCase(prefix);
    };
    if (startsWith(L"left", 4))
        return KVO::CString(L"right") + name.GetSubString(4);
    if (startsWith(L"right", 5))
        return KVO::CString(L"left") + name.GetSubString(5);
    if (startsWith(L"l", 1))
        return KVO::CString(L"r") + name.GetSubString(1);
    if (startsWith(L"r", 1))
        return KVO::CString(L"l") + name.GetSubString(1);
    return KVO::CString();
}

KVO::CString ikMessage(const KVO::CString& node) {
    return KVO::CString(L"the ik node ") + node + L" is missing an anchor or midjoint";
}

// Numbers the nodes of all groups, links parents and builds the planes.
// False after a logged warning.
bool fillNodes(ModelStructure& s) {
    int32_t i = 0;
    int32_t planeIndex = 0;
    for (const std::vector<StructureGroup>* list : {&s.baseGroups, &s.groups}) {
        for (const StructureGroup& group : *list) {
            int32_t anchor = -1;
            for (size_t p = 0; p < group.nodes.size(); ++p, ++i) {
                const GroupNode& gn = group.nodes[p];
                StructureNode& node = s.nodes[i];
                int32_t parent = -1;
                if (p > 0) {
                    parent = i - 1;
                } else if (group.parent != L"world") {
                    for (int32_t j = 0; j < i && parent < 0; ++j)
                        if (s.nodes[j].name == group.parent)
                            parent = j;
                    if (parent < 0) {
                        warn(KVO::CString(L"group parent node ") + group.parent + L" must be defined before the " +
                             group.name + L" group");
                        return false;
                    }
                }
                node.name = gn.name;
                node.align = gn.align;
                node.roll = gn.roll;
                node.parent = parent;
                node.offsetParent = parent;
                node.friction = false;
                if (gn.type == L"friction") {
                    node.type = kPlaneEndNode;
                    node.friction = true;
                } else if (gn.type == L"ik") {
                    node.type = kPlaneEndNode;
                } else if (gn.type == L"free") {
                    node.type = kFreeNode;
                } else if (gn.type == L"child") {
                    node.type = kChainNode;
                } else if (gn.type == L"anchor") {
                    node.type = kChainNode;
                    anchor = i;
                } else {
                    node.type = kRootNode;
                }
                if (isPlaneEndWord(gn.type)) {
                    if (anchor < 0) {
                        warn(ikMessage(gn.name));
                        return false;
                    }
                    StructurePlane& plane = s.planes[static_cast<size_t>(planeIndex++)];
                    plane.anchor_index = anchor;
                    plane.mid = anchor + 1;
                    plane.name = s.nodes[anchor + 1].name;  // filled: anchor + 1 <= i
                    plane.span = i;
                    plane.bones.Clear();
                    for (int32_t b = i; b >= anchor; --b)
                        plane.bones.Add(b);
                    node.parent = anchor;  // the end hangs from the anchor; offsetParent keeps i - 1
                }
                node.offset = gn.offset;
                node.minLimits.Scale(kDegreesToRadians, gn.minLimits);
                node.maxLimits.Scale(kDegreesToRadians, gn.maxLimits);
            }
        }
    }
    return true;
}

void pairMirrors(ModelStructure& s) {
    for (int32_t i = 0; i < s.numNodes; ++i) {
        if (s.nodes[i].mirror >= 0)
            continue;
        const KVO::CString partner = partnerName(s.nodes[i].name);
        if (partner.IsEmpty())
            continue;
        for (int32_t j = 0; j < s.numNodes; ++j) {
            if (j == i || !s.nodes[j].name.IsEqualNoCase(partner))
                continue;
            // A partner already paired elsewhere (duplicate names) stays as it
            // is, so that links always come in pairs.
            if (s.nodes[j].mirror < 0) {
                s.nodes[i].mirror = j;
                s.nodes[j].mirror = i;
            }
            break;
        }
    }
}

}  // namespace

bool ModelStructure::parseBaseFile(const KVO::CString& baseName, std::vector<StructureGroup>& groups) {
    initDataRoots();
    KVO::CString path;
    if (!findDataFile(kBaseFile, baseName, path, 0)) {
        warn(KVO::CString(L"cannot find basefile structure file: ") + baseName);
        return false;
    }
    TextTokenReader in(nativePath(path));
    if (in.hasData())
        in.skipBlanksAndComments();
    if (!in.hasData() || in.atEnd()) {
        warn(L"basefile structure input stream is invalid");
        return false;
    }
    BlockParser parser(in, L"basefile", nullptr);
    return parser.readBlocks(groups);
}

ModelStructure* ModelStructure::loadFromFile(const KVO::CString& structureName) {
    initDataRoots();
    KVO::CString path;
    if (!findStructureFile(structureName, path)) {
        warn(KVO::CString(L"cannot find structure file: ") + structureName);
        return nullptr;
    }
    TextTokenReader in(nativePath(path));
    KVO::CString baseName;
    if (in.hasData())
        in.readWord(baseName);
    if (baseName.IsEmpty()) {
        warn(L"structure input stream is invalid");
        return nullptr;
    }

    std::vector<StructureGroup> baseGroups;
    if (!parseBaseFile(baseName, baseGroups))
        return nullptr;
    std::vector<StructureGroup> groups;
    std::vector<Decomposition> decompositions;
    BlockParser parser(in, L"structure", &decompositions);
    if (!parser.readBlocks(groups))
        return nullptr;

    // Count pass: every node line is a node, every plane end a plane.
    int32_t nodeCount = 0;
    int32_t planeCount = 0;
    for (const std::vector<StructureGroup>* list : {&baseGroups, &groups}) {
        for (const StructureGroup& group : *list) {
            for (size_t p = 0; p < group.nodes.size(); ++p) {
                ++nodeCount;
                if (!isPlaneEndWord(group.nodes[p].type))
                    continue;
                if (p < 2) {
                    warn(ikMessage(group.nodes[p].name));
                    return nullptr;
                }
                ++planeCount;
            }
        }
    }

    std::unique_ptr<ModelStructure> s(new ModelStructure(nodeCount, planeCount, baseName));
    s->source = structureName;
    s->baseGroups = std::move(baseGroups);
    s->groups = std::move(groups);
    s->decompositions = std::move(decompositions);
    if (!fillNodes(*s))
        return nullptr;
    s->computeRestPositions();
    pairMirrors(*s);
    return s.release();
}
