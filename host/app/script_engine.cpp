// The Duktape heap, reference wrappers, value conversion and running a
// script file with its errors reported by file and line.
#include "script_engine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kvohost {

using namespace KVO;

// Names in the global stash under which PushRef looks up the prototype for a new wrapper.
const char* const kItemProto = DUK_HIDDEN_SYMBOL("ItemProto");
const char* const kObjectProto = DUK_HIDDEN_SYMBOL("ObjectProto");
const char* const kPropertyProto = DUK_HIDDEN_SYMBOL("PropertyProto");

namespace {

// The property on a wrapper that holds its serial. The wrapper carries a number and no pointer, so
// a stale wrapper leads to a failed lookup in m_refs and not to freed memory.
const char* const kItemKey = DUK_HIDDEN_SYMBOL("item");
// The stash object that maps serials to wrappers. It keeps each wrapper reachable, so the garbage
// collector leaves it alone until ForgetDeleted removes the entry.
const char* const kWrappers = DUK_HIDDEN_SYMBOL("wrappers");
ScriptEngine* g_engine = nullptr;  // one engine per process

// Duktape calls this when it cannot go on, and the handler must not return, hence the abort. The
// message is flushed first because abort need not write out buffers.
void Fatal(void*, const char* msg) {
    std::fprintf(stderr, "kvohost: fatal script engine error: %s\n", msg ? msg : "(no message)");
    std::fflush(stderr);
    std::abort();
}

// Deep arrays in a command argument are refused rather than followed forever.
constexpr int kMaxArrayDepth = 32;

}  // namespace

// ---------------------------------------------------------------- text
CString Wide(const std::string& utf8) { return CString::FromUtf8(utf8); }
// The bytes are treated as UTF-8 throughout, despite the method's name, and Wide is the way back.
std::string Utf8(const CString& s) { return s.GetAsciiString(); }
void PushString(duk_context* ctx, const CString& s) {
    std::string u = Utf8(s);
    duk_push_lstring(ctx, u.data(), u.size());
}

// ---------------------------------------------------------------- guard
duk_ret_t Guard(duk_context* ctx, NativeImpl impl) {
    // Only plain data lives in this frame: duk_error's long jump leaves it.
    char message[1024];
    // An empty message means that no exception was caught, and the test after the try block relies
    // on this.
    message[0] = '\0';
    bool typeError = false;
    duk_ret_t rc = 0;
    try {
        rc = impl(ctx);
    } catch (const ScriptError& e) {
        // Cuts the text to the buffer: a message over 1023 bytes loses its end but stays
        // terminated.
        std::snprintf(message, sizeof message, "%s", e.what());
        typeError = e.type;
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "internal error: %s", e.what());
    } catch (...) {
        std::snprintf(message, sizeof message, "internal error");
    }
    if (message[0] != '\0') {
        // Raised after the catch blocks have ended, because the long jump out of duk_error would
        // skip the cleanup of the caught exception. The "%s" keeps percent signs in the message,
        // say from a file name, from being read as a format.
        return duk_error(ctx, typeError ? DUK_ERR_TYPE_ERROR : DUK_ERR_ERROR, "%s", message);
    }
    return rc;
}

void PutFunctions(duk_context* ctx, const FunctionEntry* entries) {
    // Expects the target object on top of the stack and stops at the entry whose name is null, so
    // each table needs that last entry.
    for (const FunctionEntry* e = entries; e->name; ++e) {
        duk_push_c_function(ctx, e->fn, e->nargs);
        duk_put_prop_string(ctx, -2, e->name);
    }
}

void PutGetter(duk_context* ctx, duk_idx_t objIdx, const char* name, duk_c_function getter) {
    // Made absolute first: a caller's -1 would otherwise point at the name or the getter pushed
    // below.
    objIdx = duk_normalize_index(ctx, objIdx);
    duk_push_string(ctx, name);
    duk_push_c_function(ctx, getter, 0);
    // Takes the name and the getter off the stack. Without a setter the property is read-only for
    // scripts.
    duk_def_prop(ctx, objIdx, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
}

// ---------------------------------------------------------------- arguments
static std::string Describe(const char* fn, const char* what) { return std::string(fn) + ": " + what; }

// Besides strings this accepts a wrapper and uses its text, so a script may pass an object where a
// name is expected. Numbers are not converted.
std::string StringArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what) {
    if (duk_is_string(ctx, idx)) {
        duk_size_t n = 0;
        // Copied with its length, so zero bytes inside the text survive.
        const char* s = duk_get_lstring(ctx, idx, &n);
        return std::string(s, n);
    }
    if (ScriptEngine::Of(ctx).IsWrapper(idx))
        return Utf8(ScriptEngine::Of(ctx).RefAt(idx).GetAsText());
    throw ScriptError(Describe(fn, what) + " must be a string", true);
}

double NumberArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what) {
    if (duk_is_number(ctx, idx))
        return duk_get_number(ctx, idx);
    // Booleans count as 1 and 0, but a string such as "12" is refused. NaN and infinity pass here;
    // FrameArg is the stricter check.
    if (duk_is_boolean(ctx, idx))
        return duk_get_boolean(ctx, idx) ? 1.0 : 0.0;
    throw ScriptError(Describe(fn, what) + " must be a number", true);
}

double FrameArg(duk_context* ctx, duk_idx_t idx, const char* fn) {
    // A missing frame means the current time. Callers that need a real number, such as SetFrame,
    // compare the result with CTime::Now.
    if (duk_is_null_or_undefined(ctx, idx))
        return CTime::Now;
    double f = NumberArg(ctx, idx, fn, "the frame");
    if (!std::isfinite(f))
        throw ScriptError(Describe(fn, "the frame") + " must be a finite number", true);
    return f;
}

CRef ItemArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what) {
    ScriptEngine& e = ScriptEngine::Of(ctx);
    // Tested before RefAt, which gives an empty reference for a number or a plain object. Without
    // this check those would be reported as a deleted item.
    if (!duk_is_string(ctx, idx) && !e.IsWrapper(idx))
        throw ScriptError(Describe(fn, what) + " must be an object or a full name", true);
    CRef r = e.RefAt(idx);
    // A string that fails names nothing. A wrapper that fails once stood for an item, so the
    // message says it was deleted.
    if (!r.IsValid()) {
        if (duk_is_string(ctx, idx))
            throw ScriptError(Describe(fn, what) + ": nothing is named \"" + duk_get_string(ctx, idx) + "\"");
        throw ScriptError(Describe(fn, what) + " was deleted");
    }
    return r;
}

// ---------------------------------------------------------------- engine
ScriptEngine::ScriptEngine() {
    m_ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, Fatal);
    g_engine = this;
}

ScriptEngine::~ScriptEngine() {
    // The heap goes first, while the maps and g_engine are still in place, so that code run by
    // object finalizers during the teardown can still find the engine.
    if (m_ctx)
        duk_destroy_heap(m_ctx);
    m_refs.clear();
    m_serials.clear();
    if (g_engine == this)
        g_engine = nullptr;
}

// Ignores the context and answers with the one engine of the process, so an engine must exist
// before a native function runs.
ScriptEngine& ScriptEngine::Of(duk_context*) { return *g_engine; }

void ScriptEngine::Install(const std::vector<std::string>& args) {
    // Creates the wrapper table first, because PushRef expects to find it in the stash.
    duk_push_global_stash(m_ctx);
    duk_push_object(m_ctx);
    duk_put_prop_string(m_ctx, -2, kWrappers);
    duk_pop(m_ctx);

    InstallObjectPrototypes(m_ctx);
    InstallGlobals(m_ctx);

    // The script's arguments become the global array Args. It is set after the commands and API
    // functions, so it wins over one of the same name.
    duk_push_global_object(m_ctx);
    duk_idx_t arr = duk_push_array(m_ctx);
    for (size_t i = 0; i < args.size(); ++i) {
        duk_push_lstring(m_ctx, args[i].data(), args[i].size());
        duk_put_prop_index(m_ctx, arr, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(m_ctx, -2, "Args");
    duk_pop(m_ctx);
}

namespace {
// The stash key of a wrapper serial.
void SerialKey(uint64_t serial, char (&out)[32]) {
    // A 64-bit number has at most 20 digits, so with the terminator it fits the buffer.
    std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(serial));
}
}  // namespace

// Pushes exactly one value: null for an invalid reference, else the item's wrapper. The same item
// gives the same wrapper each time, so === works in scripts and properties a script adds to a
// wrapper are still there later.
void ScriptEngine::PushRef(const CRef& ref) {
    duk_context* ctx = m_ctx;
    if (!ref.IsValid()) {
        duk_push_null(ctx);
        return;
    }
    const void* item = ref.Item().get();
    char keyText[32];

    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kWrappers);
    auto known = m_serials.find(item);
    if (known != m_serials.end()) {
        SerialKey(known->second, keyText);
        duk_get_prop_string(ctx, -1, keyText);
        // The stack is [stash wrappers wrapper]. The replace moves the wrapper into the stash's
        // slot, and the pop then removes the table, leaving just the wrapper.
        duk_replace(ctx, -3);  // [wrapper wrappers]
        duk_pop(ctx);
        return;
    }

    // Serials count upwards and are not reused, so an old wrapper cannot come to mean a newer
    // item. Zero is not usable as a serial, since SerialAt returns it for "not a wrapper".
    const uint64_t serial = m_nextSerial++;
    SerialKey(serial, keyText);
    duk_push_object(ctx);
    const char* proto = kItemProto;
    // The object test comes before the property test, so an item that satisfies both gets the
    // object prototype. What matches neither keeps the general one.
    if (ref.IsA(kvX3DObjectID) || KVO::X3DObject(ref).IsValid())
        proto = kObjectProto;
    else if (ref.IsA(kvPropertyID) || KVO::Property(ref).IsValid())
        proto = kPropertyProto;
    duk_get_prop_string(ctx, -3, proto);
    duk_set_prototype(ctx, -2);
    // A double holds whole numbers exactly below 2^53, which is the upper limit SerialAt accepts.
    duk_push_number(ctx, static_cast<double>(serial));
    duk_put_prop_string(ctx, -2, kItemKey);
    m_refs[serial] = ref;
    m_serials[item] = serial;

    // Two references are needed: the copy goes into the table, the original is returned to the
    // caller.
    duk_dup(ctx, -1);
    duk_put_prop_string(ctx, -3, keyText);  // [stash wrappers wrapper]
    duk_replace(ctx, -3);
    duk_pop(ctx);
}

// Drops the entries of items that are no longer valid. Call it after an operation that can delete
// many items, such as replacing the scene.
void ScriptEngine::ForgetDeleted() {
    duk_context* ctx = m_ctx;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kWrappers);
    for (auto it = m_refs.begin(); it != m_refs.end();) {
        if (it->second.IsValid()) {
            ++it;
            continue;
        }
        char keyText[32];
        SerialKey(it->first, keyText);
        duk_del_prop_string(ctx, -1, keyText);
        // Without this, a new item that happens to get the same address would be taken for the
        // deleted one and receive its old wrapper.
        m_serials.erase(it->second.Item().get());
        // The wrapper keeps its serial, which now resolves to nothing.
        it = m_refs.erase(it);
    }
    duk_pop_2(ctx);
}

uint64_t ScriptEngine::SerialAt(duk_idx_t idx) const {
    if (!duk_is_object(m_ctx, idx))
        return 0;
    uint64_t serial = 0;
    // Even a missing property pushes undefined, so the pop below is needed on either path.
    if (duk_get_prop_string(m_ctx, idx, kItemKey) && duk_is_number(m_ctx, -1)) {
        const double d = duk_get_number(m_ctx, -1);
        // Accepts whole numbers from 1 up to 2^53: 3 is a serial, while 0, 2.5 and NaN give 0. The
        // range check also makes the cast well defined.
        if (d >= 1 && d < 9007199254740992.0 && d == std::floor(d))
            serial = static_cast<uint64_t>(d);
    }
    duk_pop(m_ctx);
    return serial;
}

bool ScriptEngine::IsWrapper(duk_idx_t idx) const { return SerialAt(idx) != 0; }

CRef ScriptEngine::RefAt(duk_idx_t idx) const {
    if (duk_is_string(m_ctx, idx)) {
        CRef r;
        r.Set(Wide(duk_get_string(m_ctx, idx)));
        return r;
    }
    // A value that is no wrapper has serial 0, which matches no entry, so it gives an empty
    // reference just like a forgotten item. Callers who must tell the two apart ask IsWrapper
    // first.
    auto it = m_refs.find(SerialAt(idx));
    return it == m_refs.end() ? CRef() : it->second;
}

CValue ScriptEngine::ValueAt(duk_idx_t idx, const std::string& what) const {
    // The index is made absolute because converting an array pushes its elements, which would
    // shift a relative index such as -1.
    return ValueAtDepth(duk_normalize_index(m_ctx, idx), what, 0);
}

CValue ScriptEngine::ValueAtDepth(duk_idx_t idx, const std::string& what, int depth) const {
    duk_context* ctx = m_ctx;
    switch (duk_get_type(ctx, idx)) {
        case DUK_TYPE_NONE:
        case DUK_TYPE_UNDEFINED:
        case DUK_TYPE_NULL:
            return CValue();
        case DUK_TYPE_BOOLEAN:
            return CValue(static_cast<bool>(duk_get_boolean(ctx, idx)));
        case DUK_TYPE_NUMBER: {
            // Whole numbers pass as integers, as the host's script engine does.
            double d = duk_get_number(ctx, idx);
            // 3.0 becomes the integer 3, while 2.5 and 3000000000 stay doubles. Negative zero also
            // stays a double, as an integer would lose its sign.
            if (std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
                !(d == 0 && std::signbit(d)))
                return CValue(static_cast<int32_t>(d));
            return CValue(d);
        }
        case DUK_TYPE_STRING: {
            duk_size_t n = 0;
            const char* s = duk_get_lstring(ctx, idx, &n);
            return CValue(Wide(std::string(s, n)));
        }
        case DUK_TYPE_OBJECT: {
            // Wrappers are script objects too, so they must be recognised before the refusal of
            // plain objects below.
            if (IsWrapper(idx))
                return CValue(RefAt(idx));
            if (duk_is_array(ctx, idx)) {
                // The outermost array has depth 0, so 32 levels are accepted and the 33rd is
                // refused. An array that contains itself ends here as well.
                if (depth >= kMaxArrayDepth)
                    throw ScriptError(what + ": arrays nested too deeply", true);
                CValueArray out;
                duk_size_t n = duk_get_length(ctx, idx);
                for (duk_size_t i = 0; i < n; ++i) {
                    duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
                    // A refused element throws from inside the recursion. Each level pops its own
                    // element before passing the exception on, so the value stack is level again
                    // when it leaves.
                    try {
                        out.Add(ValueAtDepth(duk_get_top_index(ctx), what, depth + 1));
                    } catch (...) {
                        duk_pop(ctx);
                        throw;
                    }
                    duk_pop(ctx);
                }
                return CValue(out);
            }
            if (duk_is_function(ctx, idx))
                throw ScriptError(what + ": a function cannot be passed here", true);
            throw ScriptError(what +
                                  ": a plain object cannot be passed here (give a scene object, a full name, "
                                  "a number, a string, a boolean or an array)",
                              true);
        }
        default:
            // Reached by Duktape's remaining types: plain buffers, raw pointers and lightweight
            // functions.
            throw ScriptError(what + ": a value of this type cannot be passed here", true);
    }
}

// Pushes exactly one value for each kind of input, which the callers that store it in an object or
// array depend on.
void ScriptEngine::PushValue(const CValue& v) {
    duk_context* ctx = m_ctx;
    switch (v.GetType()) {
        case CValue::kvEmpty:
            duk_push_undefined(ctx);
            break;
        case CValue::kvBool:
            duk_push_boolean(ctx, static_cast<bool>(v));
            break;
        case CValue::kvInt4:
            duk_push_int(ctx, static_cast<int32_t>(v));
            break;
        case CValue::kvUInt4:
            // Goes through a double because a signed push would turn values above 2147483647
            // negative.
            duk_push_number(ctx, static_cast<double>(static_cast<uint32_t>(v)));
            break;
        case CValue::kvDouble:
            duk_push_number(ctx, static_cast<double>(v));
            break;
        case CValue::kvString:
            PushString(ctx, static_cast<CString>(v));
            break;
        case CValue::kvRef:
            PushRef(static_cast<CRef>(v));
            break;
        // A vector becomes the array [x, y, z]. The way back is not symmetrical: ValueAt turns
        // such an array into a value array, not a vector.
        case CValue::kvVector3: {
            MATH::CVector3 p = static_cast<MATH::CVector3>(v);
            duk_idx_t a = duk_push_array(ctx);
            duk_push_number(ctx, p.GetX());
            duk_put_prop_index(ctx, a, 0);
            duk_push_number(ctx, p.GetY());
            duk_put_prop_index(ctx, a, 1);
            duk_push_number(ctx, p.GetZ());
            duk_put_prop_index(ctx, a, 2);
            break;
        }
        case CValue::kvArray: {
            CValueArray items = static_cast<CValueArray>(v);
            duk_idx_t a = duk_push_array(ctx);
            for (int32_t i = 0; i < items.GetCount(); ++i) {
                PushValue(items[i]);
                duk_put_prop_index(ctx, a, static_cast<duk_uarridx_t>(i));
            }
            break;
        }
        default:
            // Kinds of value with no script counterpart here become null, which a script can tell
            // from the undefined of an empty value.
            duk_push_null(ctx);
            break;
    }
}

// ---------------------------------------------------------------- running
namespace {

// The line of the innermost frame of the script file in an error's stack
// ("    at f (path:12)"), else the error's own lineNumber when its fileName is
// the script; 0 when unknown.
long ErrorLine(duk_context* ctx, duk_idx_t err, const std::string& file) {
    long line = 0;
    if (duk_is_object(ctx, err)) {
        duk_get_prop_string(ctx, err, "stack");
        if (duk_is_string(ctx, -1)) {
            std::string stack = duk_get_string(ctx, -1);
            std::string needle = file + ":";
            // For "at f (a.js:12)" the needle is "a.js:", the next character is '1', and strtol
            // reads 12 and stops at the bracket. An occurrence without a digit after it, such as a
            // file name in the message text, is skipped. The first match wins because the stack
            // lists the innermost call first.
            for (size_t at = stack.find(needle); at != std::string::npos; at = stack.find(needle, at + 1)) {
                size_t p = at + needle.size();
                if (p < stack.size() && stack[p] >= '0' && stack[p] <= '9') {
                    line = std::strtol(stack.c_str() + p, nullptr, 10);
                    break;
                }
            }
        }
        duk_pop(ctx);
        if (line == 0) {
            duk_get_prop_string(ctx, err, "fileName");
            // The line number counts only when it belongs to the script itself; otherwise it could
            // be a line of another source.
            bool ours = duk_is_string(ctx, -1) && file == duk_get_string(ctx, -1);
            duk_pop(ctx);
            duk_get_prop_string(ctx, err, "lineNumber");
            if (ours && duk_is_number(ctx, -1))
                line = static_cast<long>(duk_get_number(ctx, -1));
            duk_pop(ctx);
        }
    }
    return line;
}

void ReportError(duk_context* ctx, const std::string& file, bool compiling) {
    // The error must be on top of the stack. It is still there on return, and the caller pops it.
    duk_idx_t err = duk_get_top_index(ctx);
    long line = ErrorLine(ctx, err, file);
    // Converts a copy, since duk_safe_to_string replaces the value in its slot with the text.
    duk_dup(ctx, err);
    std::string text = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    if (compiling && line == 0) {
        // Compile errors carry the line in their message: "... (line 3)".
        size_t at = text.rfind("(line ");
        // Skips the six characters of "(line ". The search ran from the end, so a similar phrase
        // earlier in the message does not mislead it.
        if (at != std::string::npos)
            line = std::strtol(text.c_str() + at + 6, nullptr, 10);
    }
    // Printed output goes out before the error, so the two appear in the order they happened.
    std::fflush(stdout);
    if (line > 0)
        std::fprintf(stderr, "%s:%ld: %s\n", file.c_str(), line, text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", file.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace

int ScriptEngine::Run(const std::string& fileName, const std::string& source) {
    duk_context* ctx = m_ctx;
    duk_push_lstring(ctx, source.data(), source.size());
    // Pushed after the source, as duk_pcompile expects. This name also appears in stack traces,
    // and ErrorLine searches for it, so both must get the same text.
    duk_push_lstring(ctx, fileName.data(), fileName.size());
    // Replaces the two strings with one value, either the compiled function or the error. Nothing
    // of the script has run at this point, so a syntax error has no side effects.
    if (duk_pcompile(ctx, 0) != 0) {
        ReportError(ctx, fileName, true);
        duk_pop(ctx);
        return 1;
    }
    // Runs the script as a function without arguments. On failure the error takes the function's
    // place, so one pop clears the stack on each path.
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
        ReportError(ctx, fileName, false);
        duk_pop(ctx);
        return 1;
    }
    // The script's own result is discarded; success is reported as 0 and failure as 1.
    duk_pop(ctx);
    return 0;
}

}  // namespace kvohost
