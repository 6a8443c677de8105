// kvohost: the headless host program. Loads the plug-in, runs a JavaScript
// file against the scene and prints the log on the terminal.
//
//   kvohost [options] SCRIPT.js [ARGS...]
//
// Exit status: 0 when the script ran to its end, 1 on an uncaught script
// error, 2 on bad usage (no script, unknown option, unreadable script, a
// plug-in that cannot be loaded). It never reads standard input.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kvo/host.h"
#include "script_engine.h"

#ifndef KVOHOST_DEFAULT_PLUGIN
// A value defined on the compiler's command line wins over this fallback. main adds the value to
// the plug-in list only when it is not empty and no --plugin was given.
#define KVOHOST_DEFAULT_PLUGIN ""
#endif
#ifndef KVOHOST_DEFAULT_DATA
// main passes this through Usable, so an empty value or the file-system root gives way to the
// "data" folder beside the executable.
#define KVOHOST_DEFAULT_DATA ""
#endif
#ifndef KVOHOST_VERSION
#define KVOHOST_VERSION "0"
#endif

using namespace KVO;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitScriptError = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: kvohost [options] SCRIPT.js [ARGS...]\n"
    "\n"
    "Runs a JavaScript file against a headless scene with the plug-in loaded.\n"
    "Script arguments are in the global Args. Log messages are printed as\n"
    "[error], [warning] and [info] lines; message boxes as [box] lines.\n"
    "\n"
    "options:\n"
    "  --plugin PATH           load this plug-in library (repeatable) instead of\n"
    "                          the one kvohost was built with\n"
    "  --no-plugin             load no plug-in\n"
    "  --user-path DIR         installation path 1, the user folder (default:\n"
    "                          $HOME/.kvohost/user; env KVOHOST_USER_PATH)\n"
    "  --workgroup-path DIR    installation path 2 (env KVOHOST_WORKGROUP_PATH)\n"
    "  --addon-path DIR        installation path 3, the plug-in's data folder\n"
    "                          (default: the project's data folder; env KVOHOST_ADDON_PATH)\n"
    "  --factory-path DIR      installation path 4, the application folder\n"
    "                          (default: kvohost's folder; env KVOHOST_FACTORY_PATH)\n"
    "  --factory-doc-path DIR  the \"FactoryPath\" setting\n"
    "  --doc-lang LANG         the \"DocLangPref\" setting\n"
    "  --quiet, -q             do not print information messages\n"
    "  --pretty                write scene files indented, for reading (default:\n"
    "                          compact)\n"
    "  --help, -h              print this help and exit\n"
    "  --version               print the version and exit\n"
    "\n"
    "script API (globals):\n"
    "  commands      every registered command, the plug-in's and the host's, as a\n"
    "                function of its arguments returning its \"ReturnValue\":\n"
    "                Retarget(\"Walker\", \"Hero\", 1, 100), GetValue(path[, frame]),\n"
    "                SetValue(path, value); null/undefined pass an empty argument\n"
    "  Application   .ExecuteCommand(name, args), .LogMessage(text, severity),\n"
    "                .ActiveSceneRoot, .Selection, .GetInstallationPath(kind)\n"
    "  scene         NewScene(), OpenScene(path), SaveScene(path), SetFrame(f),\n"
    "                GetFrame(), GetObject(fullName), AddKey(path, frame, value),\n"
    "                Keys(path)\n"
    "  objects       .Name .FullName .Type .IsModel .Parent .Model .Children\n"
    "                .FindChild(name) .FindChildren() .Delete() .AddModel(name)\n"
    "                .AddNull(name) .AddCube(name, length) .AddSphere(name, radius)\n"
    "                .GetLocal([frame]) .GetGlobal([frame]) -> {pos, rot, scl, quat}\n"
    "                .SetLocal(t) .SetGlobal(t) .Properties .GetProperty(name)\n"
    "                .AddProperty(preset, name)\n"
    "  properties    .Name .FullName .Parameters .GetValue(param[, frame])\n"
    "                .SetValue(param, value)\n"
    "  pages, menus  ShowPage(prop), PageLayout(prop), SetAsUser(path, value),\n"
    "                PressButton(prop, button), ClosePage(prop), RunMenuItem(label),\n"
    "                Views()\n"
    "  the user      AnswerPick(name or null), AnswerFileDialog(path or \"\"),\n"
    "                AnswerMsgBox(button), AnswerInspect(ok), MessageBoxes()\n"
    "  log           print(...), LogEntries(), CommandJournal(), ClearLog()\n"
    "\n"
    "expressions:\n"
    "  AddExpr(path, definition) and SetExpr(path, definition) put an expression on\n"
    "  a parameter. A definition that is another parameter's full path is a link:\n"
    "  AddExpr(\"Rig.B.kine.global.rotx\", \"Rig.A.kine.global.rotx\") makes B's\n"
    "  global X rotation read A's at the same frame whenever it is evaluated. The\n"
    "  link keeps its source through renames and re-parenting, is saved and\n"
    "  reopened with the scene, and ends with RemoveAllAnimation of expressions\n"
    "  (fourth argument 2 or 3). Any other definition is kept as a record.\n";

// Filled by Parse and read by main. An empty string means "not given", which is how main knows to
// go on to the environment variable and then the default.
struct Options {
    std::vector<std::string> plugins;
    bool noPlugin = false;
    // Set by the first --plugin; it keeps main from adding the built-in plug-in to the ones named
    // on the command line.
    bool pluginGiven = false;
    // Element 0 stays unused, so that the installation kind is the index without an offset.
    std::string paths[5];  // by installation kind 1..4
    std::string factoryDocPath;
    std::string docLang;
    bool quiet = false;
    bool pretty = false;
    std::string script;
    std::vector<std::string> args;
};

// Hands back the exit status so that Parse can report and leave in one statement, as in return
// Usage("...").
int Usage(const std::string& message) {
    std::fprintf(stderr, "kvohost: %s\n%s", message.c_str(), "Try 'kvohost --help' for more information.\n");
    return kExitUsage;
}

// An unset variable and one set to nothing give the same empty string, and main treats both as not
// given. The null test is needed because a std::string must not be built from a null pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    std::string partial;
    // Runs one past the last character so that the final component is made without a trailing
    // slash. "/a/b" gives an empty prefix at 0, which is skipped, then "/a" at 2 and "/a/b" at 4.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            partial = path.substr(0, i);
            if (!partial.empty())
                ::mkdir(partial.c_str(), 0755);
        }
    }
    // The mkdir results are ignored, since a folder that already exists makes mkdir fail too. This
    // check alone decides, and it also rejects a path that names a plain file.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives an empty string when the link cannot be read or the program lies directly in the
// file-system root; main then falls back through Usable.
std::string ExecutableFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    // readlink does not end its result with a zero byte, so the string is built from the returned
    // length.
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : p.substr(0, slash);
}

// A path that is never empty and never the file-system root.
std::string Usable(const std::string& path, const std::string& fallback) {
    std::string p = path;
    // Stops at one character, so "/data//" becomes "/data" while "///" becomes "/" and is caught
    // by the test below.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty() || p == "/")
        return fallback;
    return p;
}

// Parses the command line; returns -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options& o) {
    // Ties an option name to its installation kind, which is also the index into Options::paths.
    struct PathOption {
        const char* name;
        int kind;
    };
    static const PathOption pathOptions[] = {
        {"--user-path", 1}, {"--workgroup-path", 2}, {"--addon-path", 3}, {"--factory-path", 4}};
    // Options are read only up to the script name. The index outlives the loop because the script
    // and its arguments are picked up from where it stops.
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Ends the options explicitly, so that a script whose name begins with a dash can still be
        // given.
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-')
            break;  // the script
        std::string value;
        bool hasInline = false;
        size_t eq = a.find('=');
        // Only long options are split, at the first "=": "--user-path=/x=y" becomes the name
        // "--user-path" and the value "/x=y".
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasInline = true;
        }
        // Yields the inline value, or else consumes the next argument by advancing the loop's own
        // index, so the loop does not read that value as an option. It takes the next argument
        // even when it starts with a dash, and fails only when there is none.
        auto take = [&](std::string& out) -> bool {
            if (hasInline) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        // The status 0 is not negative, so main exits at once; arguments after this one are not
        // examined.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (a == "--version") {
            std::printf("kvohost %s\n", KVOHOST_VERSION);
            return kExitOk;
        }
        if (a == "--quiet" || a == "-q") {
            o.quiet = true;
            continue;
        }
        if (a == "--pretty") {
            o.pretty = true;
            continue;
        }
        // Wins over --plugin in either order, because main clears the finished list.
        if (a == "--no-plugin") {
            o.noPlugin = true;
            continue;
        }
        if (a == "--plugin") {
            std::string p;
            if (!take(p) || p.empty())
                return Usage("--plugin needs a library path");
            // Kept in command-line order, which is the order main loads them in.
            o.plugins.push_back(p);
            o.pluginGiven = true;
            continue;
        }
        // The flag is needed because a continue inside the inner loop would only move on to the
        // next table entry, not to the next argument.
        bool matched = false;
        for (const PathOption& po : pathOptions) {
            if (a != po.name)
                continue;
            matched = true;
            if (!take(o.paths[po.kind]) || o.paths[po.kind].empty())
                return Usage(std::string(po.name) + " needs a folder");
        }
        if (matched)
            continue;
        // Unlike the folder options above, this one and --doc-lang accept an empty value; main
        // then leaves the setting alone.
        if (a == "--factory-doc-path") {
            if (!take(o.factoryDocPath))
                return Usage("--factory-doc-path needs a folder");
            continue;
        }
        if (a == "--doc-lang") {
            if (!take(o.docLang))
                return Usage("--doc-lang needs a language");
            continue;
        }
        return Usage("unknown option '" + a + "'");
    }
    // Covers an empty command line, options without a script, and a "--" with nothing after it.
    if (i >= argc)
        return Usage("no script given");
    o.script = argv[i++];
    // Everything behind the script name belongs to the script, so its own dashed arguments are
    // passed on unparsed.
    for (; i < argc; ++i)
        o.args.push_back(argv[i]);
    return -1;
}

// ---------------------------------------------------------------- terminal
bool g_quiet = false;
// Set once in main from isatty on stderr, so that redirected output gets no control sequences.
bool g_progressOnTerminal = false;
// True while a bar occupies the current terminal line. Whatever prints a line must clear the bar
// first, or the text would run into it.
bool g_progressDrawn = false;

void ClearProgressLine() {
    if (!g_progressDrawn)
        return;
    // Returns to the first column and erases to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_progressDrawn = false;
}

// Log listener that main registers with the host. Errors and warnings are printed even in quiet
// mode; only the remaining severities are dropped.
void PrintLog(const Host::LogEntry& e) {
    const char* tag = "info";
    if (e.severity == kvErrorMsg || e.severity == kvFatalMsg)
        tag = "error";
    else if (e.severity == kvWarningMsg)
        tag = "warning";
    else if (g_quiet)
        return;
    // Comes after the quiet test, so a suppressed message does not wipe the bar.
    ClearProgressLine();
    std::string line = std::string("[") + tag + "] " + e.text.GetAsciiString() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushing after each line keeps stdout in step with the bar, which goes to stderr.
    std::fflush(stdout);
}

// Message boxes ignore quiet mode.
void PrintBox(const Host::MessageBoxRecord& m) {
    ClearProgressLine();
    std::string line = "[box] " + m.caption.GetAsciiString() + ": " + m.text.GetAsciiString() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// One line on stderr: "caption [#####.....] value/maximum".
void DrawProgress(const Host::ProgressState& p) {
    if (!g_progressOnTerminal)
        return;
    if (!p.visible) {
        ClearProgressLine();
        return;
    }
    constexpr int kBarWidth = 30;
    int filled = 0;
    // Guards the division; a maximum of zero or less draws an empty bar.
    if (p.maximum > 0) {
        // Clamping keeps the filled count within 0 to 30, so the count of dots below cannot go
        // negative and turn into a huge size. The wide type keeps the multiplication from
        // overflowing. A value of 25 out of 100 gives 750 / 100, so 7 cells.
        long long v = p.value < 0 ? 0 : (p.value > p.maximum ? p.maximum : p.value);
        filled = static_cast<int>(v * kBarWidth / p.maximum);
    }
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    // Pushes out pending stdout text first, so it does not land in the middle of the bar.
    std::fflush(stdout);
    std::fprintf(stderr, "\r\033[K%s [%s] %d/%d", p.caption.GetAsciiString().c_str(), bar.c_str(), p.value, p.maximum);
    std::fflush(stderr);
    g_progressDrawn = true;
}

// Reads the script; an empty error when it looks like JavaScript text.
bool ReadScript(const std::string& path, std::string& text, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot open script '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Checked before opening, because a folder may open without an error and a named pipe could
    // block.
    if (!S_ISREG(st.st_mode)) {
        error = "script '" + path + "' is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read script '" + path + "'";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    // A zero byte does not occur in ordinary script text, so it marks a binary file passed by
    // mistake.
    if (text.find('\0') != std::string::npos) {
        error = "script '" + path + "' is not a JavaScript text file (it holds binary data)";
        return false;
    }
    // The mark has to go before the "#!" test, which looks at the very first characters. A first
    // line "#!/usr/bin/env kvohost" then becomes a comment.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);  // byte-order mark
    if (text.compare(0, 2, "#!") == 0)
        text.insert(0, "//");  // keep line numbers
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Any status of zero or more ends the program here; -1 means a script was named. The script is
    // read next, so an unreadable one is reported before any folder is created or plug-in loaded.
    int early = Parse(argc, argv, o);
    if (early >= 0)
        return early;

    std::string source, readError;
    if (!ReadScript(o.script, source, readError)) {
        std::fprintf(stderr, "kvohost: %s\n", readError.c_str());
        return kExitUsage;
    }

    g_quiet = o.quiet;
    Host::SetSceneFilesIndented(o.pretty);
    g_progressOnTerminal = ::isatty(STDERR_FILENO) != 0;
    // The listeners go in before the plug-ins are loaded, so that messages logged during loading
    // are printed.
    Host::SetLogListener(PrintLog);
    Host::SetMessageBoxListener(PrintBox);
    Host::SetProgressListener(DrawProgress);

    // Installation paths: options, then environment, then defaults.
    const char* envNames[5] = {nullptr, "KVOHOST_USER_PATH", "KVOHOST_WORKGROUP_PATH", "KVOHOST_ADDON_PATH",
                               "KVOHOST_FACTORY_PATH"};
    // With HOME unset or "/", the user folder defaults to "/tmp/.kvohost/user".
    std::string home = Usable(Env("HOME"), "/tmp");
    std::string exeDir = Usable(ExecutableFolder(), "/tmp");
    std::string defaults[5] = {"", home + "/.kvohost/user", home + "/.kvohost/workgroup",
                               Usable(KVOHOST_DEFAULT_DATA, exeDir + "/data"), exeDir};
    for (int kind = 1; kind <= 4; ++kind) {
        std::string p = o.paths[kind].empty() ? Env(envNames[kind]) : o.paths[kind];
        // With an empty fallback, Usable returns nothing only for a path made up of slashes. Such
        // a path is refused here instead of being quietly replaced by the default below.
        if (!p.empty() && Usable(p, std::string()).empty()) {
            std::fprintf(stderr, "kvohost: installation path %d must not be the file-system root\n", kind);
            return kExitUsage;
        }
        p = Usable(p, defaults[kind]);
        // Only the user folder is created; the other three are passed to the host without checking
        // that they exist.
        if (kind == kvUserPath && !MakeFolders(p)) {
            std::fprintf(stderr, "kvohost: cannot create the user folder '%s'\n", p.c_str());
            return kExitUsage;
        }
        Host::SetInstallationPath(kind, CString::FromUtf8(p));
    }
    if (!o.factoryDocPath.empty())
        Host::SetPreference(L"FactoryPath", CValue(CString::FromUtf8(o.factoryDocPath)));
    if (!o.docLang.empty())
        Host::SetPreference(L"DocLangPref", CValue(CString::FromUtf8(o.docLang)));

    // Plug-ins.
    std::vector<std::string> plugins = o.plugins;
    if (!o.pluginGiven && std::strlen(KVOHOST_DEFAULT_PLUGIN) > 0)
        plugins.push_back(KVOHOST_DEFAULT_PLUGIN);
    if (o.noPlugin)
        plugins.clear();
    // The first failure ends the run, so the script never starts with only some of its plug-ins.
    for (const std::string& p : plugins) {
        CString error;
        if (!Host::LoadPlugin(CString::FromUtf8(p), error)) {
            // The loader usually logs why (printed above); say it here otherwise.
            const auto& log = Host::Log();
            // When the newest log entry carries the same text as the error, the listener has
            // already been given it, so only the path is added.
            bool logged = !log.empty() && log.back().text == error;
            if (logged)
                std::fprintf(stderr, "kvohost: cannot load the plug-in '%s'\n", p.c_str());
            else
                std::fprintf(stderr, "kvohost: cannot load the plug-in '%s': %s\n", p.c_str(),
                             error.GetAsciiString().c_str());
            return kExitUsage;
        }
    }

    int status = kExitOk;
    {
        // The inner block destroys the engine before the scene is closed below; the status is
        // declared outside so that it survives.
        kvohost::ScriptEngine engine;
        engine.Install(o.args);
        // Taken just before the run, so entries logged during path setup and plug-in loading lie
        // before this position.
        engine.logStart = Host::Log().size();
        status = engine.Run(o.script, source);
    }
    // Removes a bar the script left behind, so the shell prompt starts on a clean line.
    ClearProgressLine();
    // Closing the scene while the plug-ins are loaded lets every operator's
    // _Term run.
    Host::NewScene();
    std::fflush(stdout);
    return status;
}
