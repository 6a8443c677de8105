// Scene files: the whole scene as one JSON document, written compact (or
// indented by one blank per level, Host::SetSceneFilesIndented); the reader
// takes both.
//
// Layout (keys in this order; numbers verbatim, doubles in a form that
// reads back to the same bits):
//   { "format": "kvohost scene", "version": 1,
//     "playControl": [param...],
//     "root": object,
//     "operators": [operator...],       in evaluation (connection) order
//     "selection": [{"item": full name, "branch": bool}...] }
//   object:    name, class (class number), type, kine {posx..nsclz, rotorder},
//              animation [{state "local"/"global", param, curve | expression}],
//              params [param] (the object's own: "length", "radius"),
//              points [[x,y,z]...] (curve lists), properties [property],
//              constraints [constraint], effector (full name), children [object]
//   property:  name, class, type, preset, params [param],
//              blob (base64 bytes), upVector (full name, joints)
//   constraint: name, type, preset, constraining [full names], compensate, params
//   param:     script, name, description, type, caps, value, default, min,
//              max, smin, smax, and curve | expression | grid
//   curve:     kind, interpolation, keys [{t, v, interp, ltx, lty, rtx, rty,
//              auto, constraints}]
//   grid:      columns, rows, labels [text], cells [value] (row-major)
//   operator:  name, type, scripted, language, script, alwaysEvaluate,
//              connected, mode, groups [{name, min, max, filter, pickMessage,
//              flags}], ports [{name, output, group, instance, target, kind}]
//              (kind: "kine", "param", "blob" or "geometry", what the target
//              is; files from before it was written lack it)
//   value:     null (empty), true/false, an integer (int32), a number with a
//              fraction or exponent (double), text, an array of values,
//              {"uint": n}, {"vec3": [x, y, z]}, {"ref": full name}
//
// Opening reads and checks the whole file into plain records first; only a
// file that checks out replaces the scene (operators of the old scene get
// their _Term, the new ones start again from _Init). A file that is not a
// scene, is truncated or holds a wrong field leaves the scene as it was.
// Things the file names that this session lacks (an operator type no
// plug-in registered, a port target that is gone) are left out with a
// warning.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_internal.h"
#include "kvo/files.h"
#include "scene_engine.h"

namespace KVO {
namespace scene {
namespace {

using Json = nlohmann::ordered_json;

// SceneJson writes this text and ReadScene compares it letter for letter, so a change here makes
// files saved earlier open as "not a scene file".
const char* const kFormat = "kvohost scene";
// The version written, and the newest one ReadScene accepts. Files from 1 up to this number are
// read by the same code, so a raised version must still cope with fields that older files lack, as
// ReadOperator does for the port "kind".
constexpr int kVersion = 1;

// How deep a file may nest: objects in objects, and values (arrays) in a
// parameter. Anything the format can hold stays within kMaxJsonDepth
// levels of JSON (two per object level, the values, the records around
// them); a file nested deeper is refused before it is parsed.
constexpr int kMaxObjectDepth = 512;
// ReadValue counts a parameter's own value as depth 0 and refuses depth 65, so an array chain may
// go 64 levels below the outermost value.
constexpr int kMaxValueDepth = 64;
// Works out to 2 * 513 + 64 + 16 = 1106 levels. Two per object level, because a child adds the
// "children" array and its own braces. Raising either limit above raises this one with it.
constexpr int kMaxJsonDepth = 2 * (kMaxObjectDepth + 1) + kMaxValueDepth + 16;

// Shared by the whole process and looked at only when SaveScene turns the tree into text, so a
// change counts from the next save on.
bool g_indented = false;

std::string U8(const CString& s) { return s.GetAsciiString(); }
CString W(const std::string& s) { return CString::FromUtf8(s); }

// ---------------------------------------------------------------- base64
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits; one or two bytes left over
// are padded with "=" to a full group. The single byte 77 gives the digits 19 and 16, hence
// "TQ==".
std::string Base64(const std::vector<unsigned char>& in) {
    std::string out;
    // The exact output length, rounding up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the size is unsigned and the
    // subtraction would wrap for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // The loop leaves i at the first byte not yet encoded. When the length is a multiple of three,
    // i equals the size, neither branch is taken and no padding is added.
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(in[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The strict inverse of Base64: whole groups of four, no blanks or line breaks, padding only at
// the very end. An empty text is valid and gives no bytes. On false, out may already hold the
// bytes decoded before the fault, so a caller must not use it.
bool Unbase64(const std::string& in, std::vector<unsigned char>& out) {
    out.clear();
    if (in.size() % 4 != 0)
        return false;
    out.reserve(in.size() / 4 * 3);
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            // "=" counts as padding only in the last two places of the last group. Anywhere else
            // it falls through to val, which answers -1 and so refuses the text.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad)
                    return false;  // data after padding
                v[k] = val(c);
                if (v[k] < 0)
                    return false;
            }
        }
        // Padding places count as zero bits. For "TQ==" the digits 19 and 16 give n = 0x4D0000,
        // whose top byte is the 77 that was encoded.
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<unsigned char>(n >> 16));
        // One "=" means the group stood for two bytes and two mean one byte; without these tests
        // the padding would add zero bytes to the end of the blob.
        if (pad < 2)
            out.push_back(static_cast<unsigned char>((n >> 8) & 255));
        if (pad < 1)
            out.push_back(static_cast<unsigned char>(n & 255));
    }
    return true;
}

// ---------------------------------------------------------------- writing
Json ValueJson(const CValue& v) {
    // The JSON kind carries the type: an int32 5 is written as 5, a double 5 as 5.0, and an
    // unsigned 5 as {"uint": 5}. ReadValue tells them apart by that alone, so a new case here
    // needs its counterpart there.
    switch (v.GetType()) {
        case CValue::kvBool:
            return Json(static_cast<bool>(v));
        case CValue::kvInt4:
            return Json(static_cast<int32_t>(v));
        case CValue::kvUInt4:
            return Json{{"uint", static_cast<uint32_t>(v)}};
        case CValue::kvDouble:
            return Json(static_cast<double>(v));
        case CValue::kvString:
            return Json(U8(static_cast<CString>(v)));
        case CValue::kvRef:
            // A reference is stored as the full name of its item. The reader keeps the name and
            // looks it up only after the objects have been built.
            return Json{{"ref", U8(static_cast<CRef>(v).GetAsText())}};
        case CValue::kvVector3: {
            MATH::CVector3 p = static_cast<MATH::CVector3>(v);
            return Json{{"vec3", Json::array({p.GetX(), p.GetY(), p.GetZ()})}};
        }
        case CValue::kvArray: {
            Json a = Json::array();
            for (const CValue& e : static_cast<CValueArray>(v))
                a.push_back(ValueJson(e));
            return a;
        }
        default:
            return Json();  // empty (and pointers, which mean nothing in a file)
    }
}

Json CurveJson(const FCurveItem& c) {
    Json keys = Json::array();
    // Keys go out in the order the curve holds them, and ReadCurve refuses times that do not rise.
    // Key ids are not written; FillCurve hands out new ones on opening.
    for (const FKey& k : c.keys)
        keys.push_back(Json{{"t", k.time},
                            {"v", k.value},
                            {"interp", k.interp},
                            {"ltx", k.ltx},
                            {"lty", k.lty},
                            {"rtx", k.rtx},
                            {"rty", k.rty},
                            {"auto", k.autoTangents},
                            {"constraints", k.constraints}});
    Json j{{"kind", c.kind}, {"interpolation", c.interpolation}};
    j["keys"] = std::move(keys);
    return j;
}

// The animation source of a parameter, added to j.
void PutSource(Json& j, const ParameterItem& p) {
    // At most one source is written, and a live curve wins over an expression. With neither, j is
    // left untouched, which ObjectJson relies on to tell whether a kinematic parameter is
    // animated.
    if (p.curve && p.curve->alive)
        j["curve"] = CurveJson(*p.curve);
    else if (p.expression && p.expression->alive)
        j["expression"] = U8(ExpressionDefinition(*p.expression));
}

Json ParamJson(const ParameterItem& p) {
    // A parameter with a grid writes null as its value, since its content is in the grid's cells;
    // ApplyParam empties the value in the same way on opening.
    Json j{{"script", U8(p.scriptName)},
           {"name", U8(p.name)},
           {"description", U8(p.description)},
           {"type", static_cast<int32_t>(p.type)},
           {"caps", p.caps},
           {"value", p.grid ? Json() : ValueJson(p.value)},
           {"default", ValueJson(p.defaultValue)},
           {"min", ValueJson(p.minValue)},
           {"max", ValueJson(p.maxValue)},
           {"smin", ValueJson(p.suggestedMin)},
           {"smax", ValueJson(p.suggestedMax)}};
    PutSource(j, p);
    if (p.grid) {
        Json labels = Json::array(), cells = Json::array();
        for (const CString& l : p.grid->labels)
            labels.push_back(U8(l));
        for (const CValue& c : p.grid->cells)
            cells.push_back(ValueJson(c));
        Json g{{"columns", p.grid->columns}, {"rows", p.grid->rows}};
        g["labels"] = std::move(labels);
        g["cells"] = std::move(cells);
        j["grid"] = std::move(g);
    }
    return j;
}

// Deleted parameters are skipped. With none left the result is still an empty array, which matters
// because the reader insists on the field being there.
Json ParamsJson(const std::vector<std::shared_ptr<ParameterItem>>& params) {
    Json a = Json::array();
    for (const auto& p : params)
        if (p->alive)
            a.push_back(ParamJson(*p));
    return a;
}

// An expired or deleted object gives an empty text instead of dropping the field. BuildObject
// takes an empty effector or up vector to mean that there is none.
std::string NameOf(const std::weak_ptr<ObjectItem>& w) {
    auto o = w.lock();
    return o && o->alive ? U8(o->FullName()) : std::string();
}

// Writes an object and, by calling itself for the live children, its whole branch. The nesting in
// the file is the hierarchy, so no parent name is stored.
Json ObjectJson(const ObjectItem& o) {
    Json j{{"name", U8(o.name)}, {"class", o.classId}, {"type", U8(o.type)}};
    Json kine = Json::object();
    // Slots are stored under their names, not their positions, so the file does not depend on the
    // order of the slots in memory. The reader requires each of these names.
    for (int i = 0; i < kKineSlotCount; ++i)
        kine[U8(kKineSlotNames[i])] = o.kv[static_cast<size_t>(i)];
    j["kine"] = std::move(kine);

    Json anim = Json::array();
    for (const KineStateItem* st : {o.kine->local.get(), o.kine->global.get()}) {
        if (!st)
            continue;
        for (const auto& sp : st->subParams) {
            if (!sp)
                continue;  // never reached as a parameter: no animation
            Json a{{"state", st->isGlobal ? "global" : "local"}, {"param", U8(sp->scriptName)}};
            PutSource(a, *sp);
            // The record starts with two fields, "state" and "param". A third is there only if
            // PutSource found a curve or an expression, so unanimated parameters are left out of
            // the list.
            if (a.size() > 2)
                anim.push_back(std::move(a));
        }
    }
    j["animation"] = std::move(anim);
    j["params"] = ParamsJson(o.params);
    Json points = Json::array();
    for (const MATH::CVector3& p : o.points)
        points.push_back(Json::array({p.GetX(), p.GetY(), p.GetZ()}));
    j["points"] = std::move(points);

    Json props = Json::array();
    for (const auto& p : o.Properties()) {
        // Kinematics and constraints are saved in fields of their own ("kine", "animation",
        // "constraints"). Written here as well, they would be refused on opening, because
        // KnownPropertyClass does not list their classes.
        if (!p->alive || p->classId == kvKinematicsID || p->classId == kvConstraintID)
            continue;
        Json pj{{"name", U8(p->name)},
                {"class", p->classId},
                {"type", U8(p->type)},
                {"preset", U8(p->preset)},
                {"params", ParamsJson(p->params)}};
        // The bytes go by the item's actual type, and the reader accepts "blob" only on the
        // user-data blob class, the one for which MakeProperty creates a BlobItem.
        if (auto* b = dynamic_cast<const BlobItem*>(p.get()))
            pj["blob"] = Base64(b->bytes);
        if (auto* jt = dynamic_cast<const JointItem*>(p.get()))
            pj["upVector"] = NameOf(jt->upVector);
        props.push_back(std::move(pj));
    }
    j["properties"] = std::move(props);

    Json cns = Json::array();
    for (const auto& c : o.kine->constraints) {
        if (!c->alive)
            continue;
        Json by = Json::array();
        for (const auto& w : c->constraining)
            by.push_back(NameOf(w));
        Json cj{{"name", U8(c->name)}, {"type", U8(c->type)}, {"preset", U8(c->preset)}};
        cj["constraining"] = std::move(by);
        cj["compensate"] = c->compensate;
        cj["params"] = ParamsJson(c->params);
        cns.push_back(std::move(cj));
    }
    j["constraints"] = std::move(cns);
    j["effector"] = NameOf(o.effector);

    Json kids = Json::array();
    for (const auto& c : o.children)
        if (c->alive)
            kids.push_back(ObjectJson(*c));
    j["children"] = std::move(kids);
    return j;
}

// What a port target is, as the file names it; null for an item no port
// takes.
const char* PortKind(const Item* t) {
    // Used both when saving and when opening, so the stored text and the kind of the item found
    // again can be compared directly. A new kind of port target has to be added here and in
    // KindText.
    if (!t)
        return nullptr;
    if (t->classId == kvKinematicStateID)
        return "kine";
    if (t->classId == kvUserDataBlobID)
        return "blob";
    if (dynamic_cast<const PrimitiveItem*>(t))
        return "geometry";
    if (dynamic_cast<const ParameterItem*>(t))
        return "param";
    return nullptr;
}

// Wording for the warnings of BuildOperator only. A text it does not know, which a file may
// contain, ends in the last line and is not an error.
const wchar_t* KindText(const std::string& kind) {
    if (kind == "kine")
        return L"a kinematic state";
    if (kind == "blob")
        return L"a user-data blob";
    if (kind == "geometry")
        return L"geometry";
    if (kind == "param")
        return L"a parameter";
    return L"no port target";
}

Json OperatorJson(const OperatorItem& op) {
    Json groups = Json::array();
    for (const PortGroup& g : op.groups)
        groups.push_back(Json{{"name", U8(g.name)},
                              {"min", g.minInstances},
                              {"max", g.maxInstances},
                              {"filter", U8(g.filter)},
                              {"pickMessage", U8(g.pickMessage)},
                              {"flags", g.flags}});
    Json ports = Json::array();
    for (const auto& p : op.ports) {
        // A target that is gone has no kind and is written as "". On opening, an empty kind means
        // that only the general test applies, namely whether the item is one a port takes.
        const char* kind = PortKind(detail::Live(p->target));
        ports.push_back(Json{{"name", U8(p->name)},
                             {"output", p->output},
                             {"group", p->group},
                             {"instance", p->instance},
                             {"target", U8(p->target.GetAsText())},
                             {"kind", kind ? kind : ""}});
    }
    Json j{{"name", U8(op.name)},         {"type", U8(op.type)},         {"scripted", op.scripted},
           {"language", U8(op.language)}, {"script", U8(op.scriptText)}, {"alwaysEvaluate", op.alwaysEvaluate},
           {"connected", op.connected},   {"mode", op.constructionMode}};
    j["groups"] = std::move(groups);
    j["ports"] = std::move(ports);
    return j;
}

Json SceneJson() {
    Scene& s = TheScene();
    Json j{{"format", kFormat}, {"version", kVersion}};
    j["playControl"] = ParamsJson(s.playControl->params);
    j["root"] = ObjectJson(*s.root);
    Json ops = Json::array();
    // Keeps the order of the scene's operator list, which BuildScene follows when it makes and
    // connects them again. Operators that are dead or have had their _Term are not saved.
    for (const auto& op : s.operators)
        if (op->alive && !op->termDone)
            ops.push_back(OperatorJson(*op));
    j["operators"] = std::move(ops);
    Json sel = Json::array();
    for (const app::SelectionEntry& e : app::Selection())
        if (e.item.IsValid())
            sel.push_back(Json{{"item", U8(e.item.GetAsText())}, {"branch", e.branch}});
    j["selection"] = std::move(sel);
    return j;
}

// ---------------------------------------------------------------- reading
// The plain records a file is read into before the scene is touched.
struct Bad {
    // Thrown by the readers and caught in OpenScene, before the scene is touched. It does not
    // derive from std::exception, so it needs a handler of its own there.
    std::string text;
    bool notScene = false;  // not a scene at all, rather than a scene with a fault
};

struct CurveRec {
    int32_t kind = kvStandardFCurve, interpolation = kvCubicInterpolation;
    std::vector<FKey> keys;
};
struct GridRec {
    int32_t columns = 0, rows = 0;
    std::vector<CString> labels;
    std::vector<CValue> cells;
};
struct ParamRec {
    CString script, name, description;
    int32_t type = CValue::kvDouble, caps = 0;
    CValue value, def, min, max, smin, smax;
    // Needed beside isRef because a reference with an empty name is still a reference; the text
    // alone could not tell it from a plain value.
    CString refValue;  // a reference value, resolved once every object exists
    bool isRef = false;
    std::optional<CurveRec> curve;
    std::optional<CString> expression;
    std::optional<GridRec> grid;
};
struct AnimRec {
    bool global = false;
    // An index into kKineSlotNames, found by SlotOf. ReadObject lets no negative slot through, so
    // BuildObject may use it as an index and as a shift count.
    int32_t slot = 0;
    std::optional<CurveRec> curve;
    std::optional<CString> expression;
};
struct PropRec {
    CString name, type, preset;
    int32_t cls = kvCustomPropertyID;
    std::vector<ParamRec> params;
    bool hasBlob = false;
    std::vector<unsigned char> blob;
    CString upVector;
};
struct CnsRec {
    CString name, type, preset;
    std::vector<CString> constraining;
    bool compensate = false;
    std::vector<ParamRec> params;
};
struct ObjRec {
    CString name, type;
    int32_t cls = kvNullID;
    std::array<double, kKineSlotCount> kv{};
    std::vector<AnimRec> anim;
    std::vector<ParamRec> params;
    std::vector<MATH::CVector3> points;
    std::vector<PropRec> props;
    std::vector<CnsRec> constraints;
    CString effector;
    // A vector of the type being defined, which the standard library allows since C++17. Each
    // record owns its whole branch.
    std::vector<ObjRec> children;
};
struct PortRec {
    CString name, target;
    std::string kind;  // empty when the file does not say
    bool output = false;
    int32_t group = 0, instance = 0;
};
struct OpRec {
    CString name, type, language, script;
    bool scripted = false, always = false, connected = false;
    int32_t mode = 0;
    std::vector<PortGroup> groups;
    std::vector<PortRec> ports;
};
struct SceneRec {
    std::vector<ParamRec> playControl;
    ObjRec root;
    std::vector<OpRec> ops;
    std::vector<std::pair<CString, bool>> selection;
};

// Field access with the path of the field in every complaint. The path is
// put together only for a complaint: a reader knows its parent and which
// field or element of it it is.
struct Reader {
    // A Reader is a view that owns nothing: it refers to the JSON node and points to the Reader it
    // came from. Both must outlive it, so Readers are passed down the call chain and not stored in
    // records.
    const Json& j;
    const Reader* parent = nullptr;
    const char* key = nullptr;  // the field of parent (the name of the top reader), or
    size_t index = 0;           // the element of parent when key is null

    // Builds the path from the top down by asking the parent first. The name of the third child of
    // the root comes out as scene.root.children[2].name.
    std::string Path() const {
        if (!parent)
            return key ? key : "";
        if (key)
            return parent->Path() + "." + key;
        return parent->Path() + "[" + std::to_string(index) + "]";
    }
    [[noreturn]] void Fail(const std::string& what) const { throw Bad{Path() + ": " + what}; }
    // A field that is missing is an error, while one that is present with null is returned like
    // any other and left to the caller. Optional fields must be tested with Has first.
    const Json& At(const char* k) const {
        if (!j.is_object())
            Fail("expected an object");
        auto it = j.find(k);
        if (it == j.end())
            Fail(std::string("\"") + k + "\" is missing");
        return *it;
    }
    bool Has(const char* k) const { return j.is_object() && j.contains(k); }
    Reader Sub(const char* k) const { return Reader{At(k), this, k}; }
    Reader Element(const Json& e, size_t i) const { return Reader{e, this, nullptr, i}; }
    std::string Str(const char* k) const {
        const Json& v = At(k);
        // Fails through a Reader made for the field itself, so the message names the field and not
        // merely the record around it.
        if (!v.is_string())
            Reader{v, this, k}.Fail("expected text");
        return v.get<std::string>();
    }
    CString WStr(const char* k) const { return W(Str(k)); }
    bool Bool(const char* k) const {
        const Json& v = At(k);
        if (!v.is_boolean())
            Reader{v, this, k}.Fail("expected true or false");
        return v.get<bool>();
    }
    // This value as an int32.
    int32_t AsInt() const {
        // Goes by how the number is written: 3 passes, 3.0 does not, since JSON numbers with a
        // fraction are kept as doubles.
        if (!j.is_number_integer())
            Fail("expected an integer");
        // Must come before the conversion to int64_t. 18446744073709551615 would turn into -1
        // there and slip through the range test below.
        if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
            Fail("integer out of range");
        const int64_t n = j.get<int64_t>();
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            Fail("integer out of range");
        return static_cast<int32_t>(n);
    }
    int32_t Int(const char* k) const { return Reader{At(k), this, k}.AsInt(); }
    // This value as a finite double.
    double AsNumber() const {
        if (!j.is_number())
            Fail("expected a number");
        // Whole numbers are accepted too, so a hand-written 1 will do where the writer puts 1.0.
        const double d = j.get<double>();
        if (!std::isfinite(d))
            Fail("expected a finite number");
        return d;
    }
    double Num(const char* k) const { return Reader{At(k), this, k}.AsNumber(); }
    // Calls fn(Reader) for each element of the array at key.
    template <class F>
    void Each(const char* k, F fn) const {
        // The array's Reader lives here as the parent of the elements. fn may use its Reader, and
        // those made from it, only until it returns.
        const Reader a{At(k), this, k};
        if (!a.j.is_array())
            a.Fail("expected an array");
        for (size_t i = 0; i < a.j.size(); ++i)
            fn(a.Element(a.j[i], i));
    }
};

CValue ReadValue(const Reader& r, int depth = 0) {
    const Json& v = r.j;
    // Tested before anything else, because arrays call this function again with depth + 1 and the
    // limit is what bounds the recursion.
    if (depth > kMaxValueDepth)
        r.Fail("values nested too deeply");
    if (v.is_null())
        return CValue();
    if (v.is_boolean())
        return CValue(v.get<bool>());
    // An integer is an int32 or an error; it is never widened. 3000000000 is refused as a plain
    // number and has to be written as {"uint": 3000000000} or 3000000000.0.
    if (v.is_number_integer())
        return CValue(r.AsInt());
    if (v.is_number_float())
        return CValue(r.AsNumber());
    if (v.is_string())
        return CValue(W(v.get<std::string>()));
    if (v.is_array()) {
        CValueArray a;
        for (size_t i = 0; i < v.size(); ++i)
            a.Add(ReadValue(r.Element(v[i], i), depth + 1));
        return CValue(a);
    }
    // The wrapped forms have exactly one field. An object with a second field beside "uint" or
    // "vec3" is refused and not half read.
    if (v.is_object() && v.size() == 1) {
        if (v.contains("uint")) {
            const Json& u = v["uint"];
            if (!u.is_number_integer() || u.get<int64_t>() < 0 || u.get<uint64_t>() > 0xFFFFFFFFull)
                Reader{u, &r, "uint"}.Fail("expected an unsigned 32-bit integer");
            return CValue(static_cast<uint32_t>(u.get<uint64_t>()));
        }
        if (v.contains("vec3")) {
            const Reader a = r.Sub("vec3");
            if (!a.j.is_array() || a.j.size() != 3)
                a.Fail("expected three numbers");
            return CValue(MATH::CVector3(a.Element(a.j[0], 0).AsNumber(), a.Element(a.j[1], 1).AsNumber(),
                                         a.Element(a.j[2], 2).AsNumber()));
        }
    }
    // Fail never returns, so the function needs no return statement here.
    r.Fail("not a value");
}

CurveRec ReadCurve(const Reader& r) {
    CurveRec c;
    c.kind = r.Int("kind");
    c.interpolation = r.Int("interpolation");
    if (c.interpolation < kvConstantInterpolation || c.interpolation > kvCubicInterpolation)
        r.Fail("\"interpolation\" must be 1, 2 or 3");
    // Starts below any finite time so that the first key passes. The test in the loop then asks
    // for strictly rising times: 1, 5, 5 fails at the third key.
    double last = -std::numeric_limits<double>::infinity();
    r.Each("keys", [&](const Reader& k) {
        FKey key;
        key.time = k.Num("t");
        key.value = k.Num("v");
        key.interp = k.Int("interp");
        key.ltx = k.Num("ltx");
        key.lty = k.Num("lty");
        key.rtx = k.Num("rtx");
        key.rty = k.Num("rty");
        key.autoTangents = k.Bool("auto");
        key.constraints = k.Int("constraints");
        if (key.interp < kvDefaultKeyInterpolation || key.interp > kvCubicKeyInterpolation)
            k.Fail("\"interp\" must be 0 to 3");
        if (!(key.time > last))
            k.Fail("keys must be sorted by time, without duplicates");
        last = key.time;
        c.keys.push_back(key);
    });
    return c;
}

ParamRec ReadParam(const Reader& r) {
    ParamRec p;
    p.script = r.WStr("script");
    // The script name is what ApplyParams matches parameters by, so a parameter without one could
    // not be assigned to anything.
    if (p.script.IsEmpty())
        r.Fail("\"script\" is empty");
    p.name = r.WStr("name");
    p.description = r.WStr("description");
    p.type = r.Int("type");
    // ApplyParam casts this number straight to the enum, so an unknown type has to be stopped
    // here, while the scene is still untouched.
    switch (p.type) {
        case CValue::kvEmpty:
        case CValue::kvBool:
        case CValue::kvInt4:
        case CValue::kvUInt4:
        case CValue::kvDouble:
        case CValue::kvString:
        case CValue::kvRef:
        case CValue::kvVector3:
        case CValue::kvArray:
            break;
        default:
            r.Fail("unknown parameter type " + std::to_string(p.type));
    }
    p.caps = r.Int("caps");
    const Json& value = r.At("value");
    // Caught before ReadValue, which has no case for "ref" and would refuse it. Only the name is
    // kept, since the item it names does not exist until the scene is built.
    if (value.is_object() && value.size() == 1 && value.contains("ref")) {
        if (!value["ref"].is_string())
            r.Fail("\"value.ref\" must be text");
        p.isRef = true;
        p.refValue = W(value["ref"].get<std::string>());
    } else {
        p.value = ReadValue(r.Sub("value"));
    }
    // ValueJson would write a reference held as a default or limit as {"ref": ...}. That becomes
    // an empty value here instead of making the whole file fail.
    auto plain = [&](const char* key) {
        const Reader v = r.Sub(key);
        if (v.j.is_object() && v.j.contains("ref"))
            return CValue();  // limits are never references
        return ReadValue(v);
    };
    p.def = plain("default");
    p.min = plain("min");
    p.max = plain("max");
    p.smin = plain("smin");
    p.smax = plain("smax");
    // Unlike an entry of "animation", a parameter may come without a source. If a file gives both
    // a curve and an expression, ApplySource takes the curve.
    if (r.Has("curve"))
        p.curve = ReadCurve(r.Sub("curve"));
    if (r.Has("expression"))
        p.expression = r.WStr("expression");
    if (r.Has("grid")) {
        Reader g = r.Sub("grid");
        GridRec rec;
        rec.columns = g.Int("columns");
        rec.rows = g.Int("rows");
        // Has to come before the size test below, where a negative count cast to size_t would
        // become a huge number.
        if (rec.columns < 0 || rec.rows < 0)
            g.Fail("negative size");
        g.Each("labels", [&](const Reader& l) {
            if (!l.j.is_string())
                l.Fail("expected text");
            rec.labels.push_back(W(l.j.get<std::string>()));
        });
        g.Each("cells", [&](const Reader& c) { rec.cells.push_back(ReadValue(c)); });
        // Multiplied as size_t, because the product of two valid int32 counts need not fit an
        // int32: 65536 x 65536 is 4294967296.
        if (rec.cells.size() != size_t(rec.columns) * size_t(rec.rows))
            g.Fail("\"cells\" must hold columns x rows values");
        p.grid = std::move(rec);
    }
    return p;
}

std::vector<ParamRec> ReadParams(const Reader& r, const char* key) {
    std::vector<ParamRec> out;
    r.Each(key, [&](const Reader& p) { out.push_back(ReadParam(p)); });
    return out;
}

// Turns a slot name back into its index, or gives -1 for an unknown name, which the caller has to
// test before using it as an index.
int32_t SlotOf(const CString& name) {
    for (int32_t i = 0; i < kKineSlotCount; ++i)
        if (name == kKineSlotNames[i])
            return i;
    return -1;
}

// ObjectJson writes whatever class an object has without asking here. A new class of scene object
// must therefore be added to this list, or scenes that contain one will save but not open.
bool KnownObjectClass(int32_t cls) {
    switch (cls) {
        case kvModelID:
        case kvNullID:
        case kvPrimitiveID:
        case kvNurbsCurveListID:
        case kvChainRootID:
        case kvChainBoneID:
        case kvChainEffectorID:
        case kvX3DObjectID:
            return true;
        default:
            return false;
    }
}

bool KnownPropertyClass(int32_t cls) {
    return cls == kvPropertyID || cls == kvCustomPropertyID || cls == kvUserDataBlobID || cls == kvUnknownClassID;
}

ObjRec ReadObject(const Reader& r, int depth) {
    // The root has depth 0, so children may go down to depth 512 and a child at 513 is refused.
    // This bounds the recursion here and, since BuildObject walks the same records, there as well.
    if (depth > kMaxObjectDepth)
        r.Fail("objects nested too deeply");
    ObjRec o;
    o.name = r.WStr("name");
    o.cls = r.Int("class");
    if (!KnownObjectClass(o.cls))
        r.Fail("unknown object class " + std::to_string(o.cls));
    o.type = r.WStr("type");
    Reader kine = r.Sub("kine");
    for (int32_t i = 0; i < kKineSlotCount; ++i)
        o.kv[size_t(i)] = kine.Num(U8(kKineSlotNames[i]).c_str());
    // The rotation order shares an array of doubles with the other slots, so nothing but this test
    // keeps it a whole number: 2.5 is refused just like 6.
    if (o.kv[kRotOrder] != std::floor(o.kv[kRotOrder]) || o.kv[kRotOrder] < 0 || o.kv[kRotOrder] > 5)
        kine.Fail("\"rotorder\" must be 0 to 5");
    r.Each("animation", [&](const Reader& a) {
        AnimRec rec;
        std::string state = a.Str("state");
        if (state != "local" && state != "global")
            a.Fail("\"state\" must be \"local\" or \"global\"");
        rec.global = state == "global";
        rec.slot = SlotOf(a.WStr("param"));
        // For the global state only the slots before kRotOrder are accepted. A wrong name fails
        // the file here, before SlotOf's -1 could reach BuildObject.
        if (rec.slot < 0 || (rec.global && rec.slot >= kRotOrder))
            a.Fail("unknown kinematic parameter");
        if (a.Has("curve"))
            rec.curve = ReadCurve(a.Sub("curve"));
        else if (a.Has("expression"))
            rec.expression = a.WStr("expression");
        else
            a.Fail("expected \"curve\" or \"expression\"");
        o.anim.push_back(std::move(rec));
    });
    o.params = ReadParams(r, "params");
    r.Each("points", [&](const Reader& p) {
        if (!p.j.is_array() || p.j.size() != 3)
            p.Fail("expected three numbers");
        o.points.emplace_back(p.Element(p.j[0], 0).AsNumber(), p.Element(p.j[1], 1).AsNumber(),
                              p.Element(p.j[2], 2).AsNumber());
    });
    r.Each("properties", [&](const Reader& p) {
        PropRec rec;
        rec.name = p.WStr("name");
        rec.cls = p.Int("class");
        if (!KnownPropertyClass(rec.cls))
            p.Fail("unknown property class " + std::to_string(rec.cls));
        rec.type = p.WStr("type");
        rec.preset = p.WStr("preset");
        rec.params = ReadParams(p, "params");
        if (p.Has("blob")) {
            // BuildObject hands bytes to a BlobItem only. Bytes on another class would be lost
            // without a word, so the file is refused instead.
            if (rec.cls != kvUserDataBlobID)
                p.Fail("only a user-data blob holds bytes");
            rec.hasBlob = true;
            if (!Unbase64(p.Str("blob"), rec.blob))
                p.Fail("\"blob\" is not valid base64");
        }
        if (p.Has("upVector"))
            rec.upVector = p.WStr("upVector");
        o.props.push_back(std::move(rec));
    });
    r.Each("constraints", [&](const Reader& c) {
        CnsRec rec;
        rec.name = c.WStr("name");
        rec.type = c.WStr("type");
        rec.preset = c.WStr("preset");
        c.Each("constraining", [&](const Reader& n) {
            if (!n.j.is_string())
                n.Fail("expected a full name");
            rec.constraining.push_back(W(n.j.get<std::string>()));
        });
        rec.compensate = c.Bool("compensate");
        rec.params = ReadParams(c, "params");
        o.constraints.push_back(std::move(rec));
    });
    o.effector = r.WStr("effector");
    // Children keep their order in the file. Passing depth + 1 is what makes the limit at the top
    // of this function work.
    r.Each("children", [&](const Reader& c) { o.children.push_back(ReadObject(c, depth + 1)); });
    return o;
}

OpRec ReadOperator(const Reader& r) {
    OpRec op;
    op.name = r.WStr("name");
    op.type = r.WStr("type");
    // BuildOperator creates the operator from its type, so an empty one counts as a fault in the
    // file and not as an operator type that is merely unregistered.
    if (op.type.IsEmpty())
        r.Fail("\"type\" is empty");
    op.scripted = r.Bool("scripted");
    op.language = r.WStr("language");
    op.script = r.WStr("script");
    op.always = r.Bool("alwaysEvaluate");
    op.connected = r.Bool("connected");
    op.mode = r.Int("mode");
    r.Each("groups", [&](const Reader& g) {
        PortGroup pg;
        pg.name = g.WStr("name");
        pg.minInstances = g.Int("min");
        pg.maxInstances = g.Int("max");
        pg.filter = g.WStr("filter");
        pg.pickMessage = g.WStr("pickMessage");
        pg.flags = g.Int("flags");
        op.groups.push_back(pg);
    });
    r.Each("ports", [&](const Reader& p) {
        PortRec pr;
        pr.name = p.WStr("name");
        pr.output = p.Bool("output");
        pr.group = p.Int("group");
        pr.instance = p.Int("instance");
        pr.target = p.WStr("target");
        if (p.Has("kind"))
            pr.kind = p.Str("kind");
        op.ports.push_back(pr);
    });
    return op;
}

SceneRec ReadScene(const Json& j) {
    // The name given here is the first part of every path in the complaints, as in
    // "scene.root.kine.posx".
    Reader r{j, nullptr, "scene"};
    // Comes first and sets notScene, so that some other JSON document is reported as not being a
    // scene at all rather than as a scene with a field missing.
    if (!j.is_object() || !j.contains("format") || !j["format"].is_string() ||
        j["format"].get<std::string>() != kFormat)
        throw Bad{"it has no \"format\": \"" + std::string(kFormat) + "\"", true};
    // Checked before any other content, so a file of a newer layout is refused for its version and
    // not for the first field this reader does not understand.
    int32_t version = r.Int("version");
    if (version > kVersion)
        throw Bad{"the scene file has version " + std::to_string(version) + "; this host reads version " +
                  std::to_string(kVersion) + " and older"};
    if (version < 1)
        throw Bad{"the scene file has an invalid version " + std::to_string(version)};
    SceneRec s;
    s.playControl = ReadParams(r, "playControl");
    s.root = ReadObject(r.Sub("root"), 0);
    // BuildScene fills the root that is there after ResetScene and never creates one from this
    // class, so any other class could not be honoured.
    if (s.root.cls != kvModelID)
        r.Fail("the root must be a model");
    r.Each("operators", [&](const Reader& o) { s.ops.push_back(ReadOperator(o)); });
    r.Each("selection", [&](const Reader& e) { s.selection.emplace_back(e.WStr("item"), e.Bool("branch")); });
    return s;
}

// ---------------------------------------------------------------- building
struct Deferred {
    // Links that can name items built later are collected here and resolved by BuildScene once all
    // objects exist. The raw pointers stay good because the scene owns the items and nothing is
    // removed in between.
    std::vector<std::pair<ParameterItem*, CString>> refValues;
    std::vector<std::pair<ObjectItem*, CString>> effectors;
    std::vector<std::pair<JointItem*, CString>> upVectors;
    std::vector<std::pair<ConstraintItem*, std::vector<CString>>> constraining;
};

template <class T>
std::shared_ptr<T> SharedOf(T* p) {
    // p must already be owned by a shared_ptr; shared_from_this throws on an item that is not.
    return std::static_pointer_cast<T>(p->shared_from_this());
}

std::shared_ptr<ObjectItem> Find(const CString& fullName) {
    // Gives null when the name leads to nothing alive or to something other than an object. The
    // callers then skip the link, so a lost name does not stop the opening.
    auto* o = detail::LiveAs<ObjectItem>(Resolve(fullName));
    return o ? SharedOf(o) : nullptr;
}

// The records are used up as the scene is built: their keys, cells and
// bytes move into it.
void FillCurve(FCurveItem& c, CurveRec& rec) {
    c.kind = rec.kind;
    c.interpolation = rec.interpolation;
    // Takes the keys out of the record, which is empty afterwards and cannot be applied a second
    // time.
    c.keys = std::move(rec.keys);
    // The file has no key ids, so the keys are numbered from the curve's own counter; keys added
    // later go on from there without clashing.
    for (FKey& k : c.keys)
        k.id = c.nextKeyId++;
    c.Changed();
}

void ApplySource(ParameterItem& p, std::optional<CurveRec>& curve, const std::optional<CString>& expression) {
    if (curve) {
        // The curve is made through the parameter, which ties the two together, and only then
        // filled from the record. If no curve comes back, the parameter is left without a source.
        FCurve f = Parameter(p.Ref()).AddFCurve(static_cast<kvFCurveType>(curve->kind));
        if (auto* c = detail::LiveAs<FCurveItem>(f.GetRef()))
            FillCurve(*c, *curve);
    } else if (expression) {
        SetExpression(p, *expression);
    }
}

void ApplyParam(ParameterItem& p, ParamRec& r, Deferred& later) {
    // Overwrites the whole definition and not just the value, so a parameter that was created with
    // its owner ends up as the file describes it.
    p.scriptName = r.script;
    p.name = r.name;
    p.description = r.description;
    p.type = static_cast<CValue::DataType>(r.type);
    p.caps = r.caps;
    p.defaultValue = r.def;
    p.minValue = r.min;
    p.maxValue = r.max;
    p.suggestedMin = r.smin;
    p.suggestedMax = r.smax;
    p.value = r.value;
    // Until BuildScene resolves the name, the value stays as read, which for a reference is empty.
    if (r.isRef)
        later.refValues.emplace_back(&p, r.refValue);
    if (r.grid) {
        auto g = std::make_shared<GridItem>();
        g->name = r.script;
        // A plain back pointer: the parameter owns the grid, so a shared pointer here would make a
        // cycle that never frees either.
        g->param = &p;
        g->columns = r.grid->columns;
        g->rows = r.grid->rows;
        g->labels = std::move(r.grid->labels);
        g->cells = std::move(r.grid->cells);
        p.grid = g;
        p.value = CValue();
    }
    ApplySource(p, r.curve, r.expression);
}

// Updates the parameters a created item already has and adds the others (a
// property finds them through its name index).
void ApplyParams(std::vector<std::shared_ptr<ParameterItem>>& params, Item* owner, std::vector<ParamRec>& recs,
                 Deferred& later, const PropertyItem* prop = nullptr) {
    for (ParamRec& r : recs) {
        ParameterItem* p = nullptr;
        // Looked up anew for each record, so parameters added in this loop are found too. A script
        // name that comes twice updates the same parameter again instead of adding a second one.
        if (prop) {
            p = prop->Find(r.script);
        } else {
            for (auto& q : params)
                if (q->alive && q->scriptName == r.script)
                    p = q.get();
        }
        if (!p) {
            auto q = std::make_shared<ParameterItem>();
            q->owner = owner;
            q->scriptName = r.script;
            // The vector may move its pointers as it grows, but the parameter itself stays where
            // it is on the heap. That keeps p, and the address ApplyParam puts into later, valid.
            params.push_back(q);
            p = q.get();
        }
        ApplyParam(*p, r, later);
    }
}

std::shared_ptr<PropertyItem> MakeProperty(const PropRec& r) {
    // The C++ type chosen here decides what BuildObject can restore afterwards, as it finds blobs
    // and joints by dynamic_cast. A joint has no class number of its own and is known by its type
    // text.
    switch (r.cls) {
        case kvUserDataBlobID:
            return std::make_shared<BlobItem>();
        case kvUnknownClassID:
            if (r.type == L"joint")
                return std::make_shared<JointItem>();
            return std::make_shared<PropertyItem>(kvUnknownClassID);
        default:
            return std::make_shared<PropertyItem>(r.cls);
    }
}

void BuildObject(ObjectItem& o, ObjRec& r, Deferred& later) {
    for (int32_t i = 0; i < kKineSlotCount; ++i)
        o.kv[size_t(i)] = r.kv[size_t(i)];
    // The slots above were written straight into kv, so the change counter is moved by hand here.
    o.kineChangedAt++;
    for (AnimRec& a : r.anim) {
        KineStateItem* st = a.global ? o.kine->global.get() : o.kine->local.get();
        if (!st)
            continue;
        if (ParameterItem* p = st->Find(kKineSlotNames[a.slot])) {
            ApplySource(*p, a.curve, a.expression);
            // One bit per slot, for the local state only: slot 3 sets 1 << 3 = 8. It is set after
            // ApplySource and only if a source is really there, so the mask does not claim an
            // animation that could not be made.
            if (!a.global && (p->curve || p->expression))
                o.animatedSlots |= 1u << a.slot;
        }
    }
    ApplyParams(o.params, &o, r.params, later);
    o.points = r.points;

    for (PropRec& pr : r.props) {
        std::shared_ptr<PropertyItem> p;
        // An object just made may already have some of its properties. Name, type and class must
        // all agree for one to be reused; otherwise the file's property would appear beside it as
        // a duplicate. If several agree, the last is taken.
        for (auto& q : o.Properties())
            if (q->alive && q->name == pr.name && q->type == pr.type && q->classId == pr.cls)
                p = q;
        if (!p) {
            p = MakeProperty(pr);
            p->name = pr.name;
            p->object = &o;
            o.Properties().push_back(p);
        }
        p->type = pr.type;
        p->preset = pr.preset;
        ApplyParams(p->params, p.get(), pr.params, later, p.get());
        if (pr.hasBlob)
            if (auto* b = dynamic_cast<BlobItem*>(p.get()))
                b->bytes = std::move(pr.blob);
        if (auto* j = dynamic_cast<JointItem*>(p.get()))
            if (!pr.upVector.IsEmpty())
                later.upVectors.emplace_back(j, pr.upVector);
    }
    // Constraints are made anew without looking for existing ones. The objects they follow may
    // come later in the file, so only their names are kept for now.
    for (CnsRec& cr : r.constraints) {
        auto c = std::make_shared<ConstraintItem>();
        c->name = cr.name;
        c->type = cr.type;
        c->preset = cr.preset;
        c->object = &o;
        c->compensate = cr.compensate;
        ApplyParams(c->params, c.get(), cr.params, later, c.get());
        // From here on the object's list holds the constraint, which is what keeps the plain
        // pointer stored on the next line valid after c goes out of scope.
        o.kine->constraints.push_back(c);
        later.constraining.emplace_back(c.get(), cr.constraining);
    }
    if (!r.effector.IsEmpty())
        later.effectors.emplace_back(&o, r.effector);

    // Runs after the object's own data is filled in. If a child cannot be created, its whole
    // branch is passed over, since there is nothing to hang it on.
    for (ObjRec& cr : r.children) {
        auto child = AddObject(o, cr.cls, cr.type, cr.name);
        if (!child)
            continue;
        // AddObject may settle on a name other than the one asked for. The warning matters because
        // links and ports in the file still use the name the object was saved under.
        if (child->name != cr.name) {
            app::Log(L"Scene file: the object \"" + cr.name + L"\" was renamed \"" + child->name + L"\"", kvWarningMsg);
        }
        BuildObject(*child, cr, later);
    }
}

void BuildOperator(const OpRec& r) {
    std::shared_ptr<OperatorItem> op =
        r.scripted ? NewScriptedOperator(r.type, r.script, r.language) : NewOperator(r.type);
    if (!op) {
        app::Log(L"Scene file: the operator type \"" + r.type + L"\" is not registered; the operator \"" + r.name +
                     L"\" is left out",
                 kvWarningMsg);
        return;
    }
    if (!r.name.IsEmpty())
        op->name = r.name;
    op->groups = r.groups;
    // The operator already exists when a port turns out wrong, so it is terminated and not just
    // dropped. A partly wired operator is never kept: the first bad port ends the function.
    auto leaveOut = [&](const CString& why) {
        app::Log(L"Scene file: " + why + L"; the operator is left out", kvWarningMsg);
        engine::Terminate(*op);
    };
    for (const PortRec& p : r.ports) {
        const CString port = L"the port \"" + p.name + L"\" of the operator \"" + r.name + L"\"";
        CRef target = Resolve(p.target);
        // Wired to what the file says it was wired to, and to something a
        // port takes at all.
        const char* kind = PortKind(detail::Live(target));
        // The name may lead to another item than at saving. If the file says "param" and the name
        // now resolves to a kinematic state, the operator is left out. Where the file gives no
        // kind, any item a port takes will do.
        if (target.IsValid() && (!kind || (!p.kind.empty() && p.kind != kind)))
            return leaveOut(port + L" is wired to \"" + p.target + L"\", " +
                            (kind ? KindText(kind) : L"which no port takes") +
                            (p.kind.empty() ? CString() : CString(L", where it takes ") + KindText(p.kind)));
        if (!target.IsValid() || !AddPort(*op, target, p.name, p.output, p.group))
            return leaveOut(port + L" has no target \"" + p.target + L"\"");
        // AddPort is not told the instance, so it is set on the port just appended at the end of
        // the list.
        op->ports.back()->instance = p.instance;
    }
    op->alwaysEvaluate = r.always;
    // Comes last, when ports and flags are complete. An operator saved unconnected is made again
    // with its ports but stays unconnected.
    if (r.connected)
        ConnectOperator(*op, r.mode);
}

void BuildScene(SceneRec& rec) {
    // The old scene ends here. Nothing is rolled back from this point on, which is why everything
    // that can refuse the file has to happen in ReadScene; what goes wrong below leaves out single
    // items.
    ResetScene();
    Scene& s = TheScene();
    Deferred later;
    BuildObject(*s.root, rec.root, later);

    // All objects exist now, so the order in which the file lists them no longer matters. Names
    // that lead nowhere leave their link unset.
    for (auto& e : later.effectors)
        if (auto t = Find(e.second))
            e.first->effector = t;
    for (auto& u : later.upVectors)
        if (auto t = Find(u.second))
            u.first->upVector = t;
    for (auto& c : later.constraining)
        for (const CString& n : c.second)
            if (auto t = Find(n))
                c.first->constraining.push_back(t);
    for (auto& rv : later.refValues)
        rv.first->value = CValue(Resolve(rv.second));

    // Operators come after the objects and links because their ports are resolved by name at once,
    // and they are made in the file's order, which sets the order of evaluation.
    for (const OpRec& op : rec.ops)
        BuildOperator(op);

    // The current frame is put aside while the other play control values are stored, and set
    // through SetCurrentFrame after the loop instead of being written into its parameter.
    double current = CurrentFrame();
    bool haveCurrent = false;
    for (const ParamRec& pr : rec.playControl) {
        ParameterItem* p = s.playControl->Find(pr.script);
        // Play control parameters that this host does not have are ignored. For the others only
        // the value is taken; limits and descriptions stay the host's own.
        if (!p)
            continue;
        if (pr.script == L"Current") {
            current = static_cast<double>(pr.value);
            haveCurrent = true;
            continue;
        }
        p->value = pr.value;
    }
    // The build wrote many fields directly, so the change of the graph is announced before the
    // frame is set and before the caller fires its event.
    GraphChanged();
    if (haveCurrent && std::isfinite(current))
        SetCurrentFrame(current);

    // Done last, as an entry may name anything built above. Entries that no longer resolve are
    // dropped without a warning.
    for (const auto& e : rec.selection) {
        CRef item = Resolve(e.first);
        if (item.IsValid())
            app::Select(item, e.second, true);
    }
}

// True when the JSON text nests arrays and objects more than limit levels
// deep (text in strings does not count). Told before parsing, so that no
// parser or tree ever goes that deep.
bool NestsDeeperThan(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the character after a backslash, so an escaped quote does not end the string:
            // in "a\"[" the bracket is still text and does not count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" answers true at the third bracket, without looking at the
            // rest of the text.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            // May go below zero on a stray closing bracket. That does no harm to the answer, as
            // the parser refuses such a text at that very bracket.
            --depth;
        }
    }
    return false;
}

bool ReadFile(const CString& path, std::string& text, CString& error) {
    std::FILE* f = Files::Open(path, "rb");
    if (!f) {
        error = L"cannot open the scene file \"" + path + L"\": " + W(std::strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. It has to be asked before the file is closed.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad)
        error = L"cannot read the scene file \"" + path + L"\"";
    return !bad;
}

}  // namespace
}  // namespace scene

// ---------------------------------------------------------------- Host
namespace Host {

void SetSceneFilesIndented(bool on) { scene::g_indented = on; }
bool SceneFilesIndented() { return scene::g_indented; }

CStatus SaveScene(const CString& path, CString& error) {
    error.Clear();
    if (path.IsEmpty()) {
        error = L"no scene file name given";
        return CStatus::InvalidArgument;
    }
    std::string text;
    try {
        // An indent of -1 gives one compact line. Text that is not valid UTF-8 gets replacement
        // characters; the library's default would throw and the scene could not be saved at all.
        text = scene::SceneJson().dump(scene::g_indented ? 1 : -1, ' ', false,
                                       nlohmann::ordered_json::error_handler_t::replace);
        text += '\n';
    } catch (const std::exception& e) {
        error = L"cannot write the scene: " + CString::FromUtf8(e.what());
        return CStatus::Fail;
    }
    // Written beside the target and renamed over it, so a failed write never
    // leaves half a file where a good one was.
    std::string target = Files::NativePath(path);
    std::string temp = target + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = L"cannot write the scene file \"" + path + L"\": " + CString::FromUtf8(std::strerror(errno));
        return CStatus::Fail;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail to reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        error = L"cannot write the scene file \"" + path + L"\": " + CString::FromUtf8(std::strerror(errno));
        // Clears away the temporary file; the scene file that was there before has not been
        // touched.
        std::remove(temp.c_str());
        return CStatus::Fail;
    }
    return CStatus::OK;
}

CStatus OpenScene(const CString& path, CString& error) {
    error.Clear();
    std::string text;
    if (!scene::ReadFile(path, text, error))
        return CStatus::Fail;
    // Must come before the parse: the readers' own depth limits apply only once the whole tree has
    // been built.
    if (scene::NestsDeeperThan(text, scene::kMaxJsonDepth)) {
        error = L"\"" + path + L"\" is not a scene file: it nests more than " +
                CString(std::to_wstring(scene::kMaxJsonDepth)) + L" levels deep";
        return CStatus::Fail;
    }
    scene::SceneRec rec;
    // Everything in this block works on j and rec alone, so each return below leaves the open
    // scene as it was. The parse_error handler has to stand before the one for std::exception,
    // from which it derives.
    try {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
        rec = scene::ReadScene(j);
    } catch (const nlohmann::json::parse_error& e) {
        std::string what = e.what();
        // Cuts the library's message after its leading "[...] " tag, so the user reads only the
        // description of the fault.
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos)
            what.erase(0, bracket + 2);  // the library's error id
        // If the parser stopped at or beyond the last byte, the text ran out in the middle of a
        // value, and the message says so instead of pointing at a position.
        bool truncated = e.byte >= text.size();
        error = L"\"" + path + L"\" is not a scene file: " +
                (truncated ? CString(L"it ends too early (truncated?); ") : CString()) + CString::FromUtf8(what);
        return CStatus::Fail;
    } catch (const scene::Bad& b) {
        error = L"\"" + path + (b.notScene ? L"\" is not a scene file: " : L"\" is not a valid scene file: ") +
                CString::FromUtf8(b.text);
        return CStatus::Fail;
    } catch (const std::exception& e) {
        error = L"\"" + path + L"\" is not a valid scene file: " + CString::FromUtf8(e.what());
        return CStatus::Fail;
    }
    // The point of no return. rec is used up here, and the event follows only when the new scene
    // is complete, so its handlers see the finished scene.
    scene::BuildScene(rec);
    FireSceneEvent(kvOnEndSceneOpen);
    return CStatus::OK;
}

}  // namespace Host
}  // namespace KVO
