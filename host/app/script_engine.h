// kvohost's script engine: one Duktape heap with the host's script API
// installed (commands as global functions, the Application object, scene
// objects and properties as wrappers, time, keys, pages, answer queues).
//
// Errors inside the binding are C++ exceptions (ScriptError) caught at the
// edge of every native function and turned into a JavaScript error there,
// so Duktape's long jump never crosses a C++ frame that owns resources.
#pragma once

#include <cstdint>
#include <duktape.h>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvo/kvo.h"

namespace kvohost {

// A script error raised by the binding (becomes a JavaScript TypeError when
// type is true, an Error otherwise).
struct ScriptError : std::runtime_error {
    explicit ScriptError(const std::string& what, bool type = false) : std::runtime_error(what), type(type) {}
    bool type;
};

class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Installs the API; args become the global Args.
    void Install(const std::vector<std::string>& args);
    // Compiles and runs a script file's text. Returns 0 when it ran to its
    // end, 1 on an uncaught error (printed to stderr with file and line).
    int Run(const std::string& fileName, const std::string& source);

    duk_context* Context() const { return m_ctx; }

    // Reference wrappers: one JavaScript object per item, so identity holds.
    // A wrapper carries a serial number that is never given out again; the
    // engine resolves it to its item only while it keeps that item, so a
    // wrapper of a forgotten item can never stand for a later one, even one
    // the allocator put at the same address.
    void PushRef(const KVO::CRef& ref);
    // The item behind a wrapper or a full name at idx (invalid otherwise).
    KVO::CRef RefAt(duk_idx_t idx) const;
    bool IsWrapper(duk_idx_t idx) const;
    // Forgets the wrappers of deleted items (after a scene is replaced);
    // scripts holding one see an invalid object from then on.
    void ForgetDeleted();

    // Plain values both ways. what names the argument in error messages.
    KVO::CValue ValueAt(duk_idx_t idx, const std::string& what) const;
    void PushValue(const KVO::CValue& value);

    // Where LogEntries() starts (ClearLog() sets it back to the start).
    size_t logStart = 0;

    static ScriptEngine& Of(duk_context* ctx);

private:
    KVO::CValue ValueAtDepth(duk_idx_t idx, const std::string& what, int depth) const;
    // The serial of the wrapper at idx, 0 when idx holds none.
    uint64_t SerialAt(duk_idx_t idx) const;

    duk_context* m_ctx = nullptr;
    // The items of the wrappers by serial, and the serial of each item kept
    // there. An entry holds its item, so no other item can take its address
    // while the entry exists.
    std::unordered_map<uint64_t, KVO::CRef> m_refs;
    std::unordered_map<const void*, uint64_t> m_serials;
    uint64_t m_nextSerial = 1;  // never reused (a script number holds it exactly)
};

// ---------------------------------------------------------------- helpers
// Every native function goes through Guard: exceptions become script errors.
using NativeImpl = duk_ret_t (*)(duk_context*);
duk_ret_t Guard(duk_context* ctx, NativeImpl impl);
// Declares a native function fn whose body runs under Guard.
#define KVOHOST_NATIVE(fn)                                                            \
    static duk_ret_t fn##Impl(duk_context* ctx);                                      \
    static duk_ret_t fn(duk_context* ctx) { return ::kvohost::Guard(ctx, fn##Impl); } \
    static duk_ret_t fn##Impl(duk_context* ctx)

// Defines native functions on the object at the top of the stack.
struct FunctionEntry {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;  // DUK_VARARGS for any
};
void PutFunctions(duk_context* ctx, const FunctionEntry* entries);
// Defines a getter property on the object at objIdx.
void PutGetter(duk_context* ctx, duk_idx_t objIdx, const char* name, duk_c_function getter);

// Argument readers (throw ScriptError with a clear text on a wrong type).
std::string StringArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what);
double NumberArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what);
// An optional frame: undefined or null give "now".
double FrameArg(duk_context* ctx, duk_idx_t idx, const char* fn);
// An item given as a wrapper or a full name; throws when it does not resolve.
KVO::CRef ItemArg(duk_context* ctx, duk_idx_t idx, const char* fn, const char* what);

KVO::CString Wide(const std::string& utf8);
std::string Utf8(const KVO::CString& s);
void PushString(duk_context* ctx, const KVO::CString& s);

// Installs the object and property prototypes (script_objects.cpp) and the
// global functions (script_api.cpp).
void InstallObjectPrototypes(duk_context* ctx);
void InstallGlobals(duk_context* ctx);

// Stash keys of the prototypes chosen by item class.
extern const char* const kItemProto;
extern const char* const kObjectProto;
extern const char* const kPropertyProto;

}  // namespace kvohost
