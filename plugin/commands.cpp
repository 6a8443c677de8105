/*
 * Describes each plug-in command as one row of a constant table and runs them all through the same
 * two functions. At set-up the row supplies the argument names the host is given; at run time it
 * drives the argument tests, the conversion of the host's values and the choice of worker. A
 * worker's result, or a stand-by value after an exception, goes back to the host through the
 * context. Nothing is kept between runs: the table is constant, and the argument view lives for
 * one call. Names tie it together, since the exported callbacks look up their row by the text of
 * their own name.
 */
#include "plugin/commands.h"

#include <array>
#include <exception>
#include <string>

#include "plot/retarget_plotter.h"
#include "retarget/retarget_adjust_page.h"
#include "retarget/retarget_commands.h"
#include "retarget/retarget_op_state.h"
#include "retarget/retarget_operators.h"
#include "tagging/tag_commands.h"
#include "tagging/tag_template.h"

using namespace KVO;

namespace {

// How an argument's value is read.
enum class Arg : uint8_t { Model, Text, Integer, Flag };

// What a command puts into "ReturnValue": the worker's boolean, a frame
// number (the integer 0 when there is no range), or nothing at all.
enum class Result : uint8_t { Bool, Frame, None };

// The order of the tests: each argument in turn (presence, then for a model
// its validity), or every presence first and the validity of the models
// after.
enum class Order : uint8_t { EachArgument, PresenceFirst };

// One declared argument. Its position in the row is also its position in the host's argument
// array, so reordering the entries of a row means renumbering the indices its worker uses.
struct ArgumentRow {
    const wchar_t* name = nullptr;
    Arg kind = Arg::Text;
    const wchar_t* missing = nullptr;  // warning when absent; null: optional
    const wchar_t* invalid = nullptr;  // warning when a model argument is not a model
    int32_t fallback = 0;              // an optional integer or flag when absent
    int32_t requiredWith = -1;         // >= 0: required only when that argument is present
};

// These small builders fill the fields by position and set only those that make sense for their
// kind. Those with a `missing` text create required arguments; the optional ones leave it null,
// which is what isMissing tests.
constexpr ArgumentRow model(const wchar_t* name, const wchar_t* missing, const wchar_t* invalid) {
    return {name, Arg::Model, missing, invalid, 0, -1};
}
constexpr ArgumentRow text(const wchar_t* name, const wchar_t* missing) {
    return {name, Arg::Text, missing, nullptr, 0, -1};
}
constexpr ArgumentRow integer(const wchar_t* name, const wchar_t* missing) {
    return {name, Arg::Integer, missing, nullptr, 0, -1};
}
constexpr ArgumentRow flag(const wchar_t* name, const wchar_t* missing) {
    return {name, Arg::Flag, missing, nullptr, 0, -1};
}
constexpr ArgumentRow optionalInteger(const wchar_t* name, int32_t fallback) {
    return {name, Arg::Integer, nullptr, nullptr, fallback, -1};
}
constexpr ArgumentRow optionalFlag(const wchar_t* name, bool fallback) {
    return {name, Arg::Flag, nullptr, nullptr, fallback ? 1 : 0, -1};
}
// `other` is the index of the controlling argument in the same row, counted from 0. ImportC3DFile
// passes 2, which is its third argument, create_esr_Optional.
constexpr ArgumentRow textRequiredWith(const wchar_t* name, int32_t other, const wchar_t* missing) {
    return {name, Arg::Text, missing, nullptr, 0, other};
}

// Sets the size of every row's argument array. PlotRetargetMotion fills all 7 places, so it has no
// nameless entry to end on, and loops over a row need this bound as well as the name test. A
// command with an eighth argument does not compile until this is raised.
constexpr size_t kMaxArguments = 7;
struct CommandRow;

// The argument values of one run, read as the table says.
class CommandArgs {
public:
    // Keeps references, not copies: the row and the value array must both outlive this object. In
    // executeCommand the row is in the constant table and the array is a local declared before it.
    CommandArgs(const CommandRow& row, const CValueArray& values) : m_row(row), m_values(values) {}

    // An index past the end of the host's array and an empty value both count as absent. The count
    // is tested first so that the array is not indexed out of range. initCommand declares each
    // argument with an empty value, which is what this recognises as not given.
    bool present(size_t i) const {
        return i < static_cast<size_t>(m_values.GetCount()) && !m_values[int32_t(i)].IsEmpty();
    }
    // An absent argument gives a default Model. A present value that is no model still converts,
    // and the result is then judged by IsValid in isInvalid, before a worker sees it.
    Model model(size_t i) const { return present(i) ? Model(static_cast<CRef>(m_values[int32_t(i)])) : Model(); }
    CString text(size_t i) const { return present(i) ? CString(m_values[int32_t(i)]) : CString(); }
    // The bodies of integer and flag stand below CommandRow because they read m_row.args, and the
    // type is only forward-declared at this point.
    int32_t integer(size_t i) const;
    bool flag(size_t i) const;

private:
    const CommandRow& m_row;
    const CValueArray& m_values;
};

using Worker = CValue (*)(const CommandArgs& args, CRef& context);

// The table initialises this by position, so a new field belongs at the end with a default, as
// noLoggingFlag does; inserted elsewhere, it would shift the values in every row.
struct CommandRow {
    const wchar_t* name;
    std::array<ArgumentRow, kMaxArguments> args;  // unused entries have no name
    Result result;
    Order order;
    Worker run;
    // Instead of a return value the command carries the host's no-logging
    // flag.
    bool noLoggingFlag = false;
};

// Uses the row's fallback when the argument is absent: ImportC3DFile run without "updir" gets 2,
// and LoadTavroFile without "start" gets 0. A required argument never reaches its fallback in a
// worker, because firstFailure stops the run first.
int32_t CommandArgs::integer(size_t i) const {
    return present(i) ? static_cast<int32_t>(m_values[int32_t(i)]) : m_row.args[i].fallback;
}
// The fallback is stored as an integer, so optionalFlag's false arrives here as 0 and true as 1.
bool CommandArgs::flag(size_t i) const {
    return present(i) ? static_cast<bool>(m_values[int32_t(i)]) : m_row.args[i].fallback != 0;
}

// Serves both extract commands, which differ only in `wantStart`. For a range of 10 to 50 it gives
// 10 when true and 50 when false. A result of 0 is ambiguous to the script: it may be a real frame
// 0 or the absence of a range.
CValue frameResult(const Model& model, bool wantStart) {
    int32_t start = 0;
    int32_t end = 0;
    if (!getRetargetFrameRange(model, start, end))
        return CValue(int32_t(0));
    return CValue(wantStart ? start : end);
}

// clang-format off
const CommandRow kCommands[] = {
    {L"Retarget",
     {model(L"sourcemodel", L"Retarget command missing source model.", L"Retarget command invalid source model."),
      model(L"targetmodel", L"Retarget command missing destination model.", L"Retarget command invalid destination model."),
      integer(L"strarttime", L"Retarget command missing start frame."),
      integer(L"endtime", L"Retarget command missing end frame.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(retargetModelToModel(a.model(0), a.model(1), a.integer(2), a.integer(3))); }},
    {L"RetargetBVH",
     {model(L"targetmodel", L"RetargetBVH command missing destination model.", L"RetargetBVH command invalid destination model."),
      text(L"bvhfile", L"RetargetBVH command missing bvhfile."),
      text(L"mapfile", L"RetargetBVH command missing mapfile.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(retargetBVH(a.text(1), a.text(2), a.model(0))); }},
    {L"RetargetC3DData",
     {text(L"c3dfile", L"RetargetC3DData command missing the c3d file."),
      text(L"mapfile", L"RetargetC3DData command missing the map  file.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(retargetC3DData(a.text(0), a.text(1))); }},
    {L"ImportC3DFile",
     {text(L"c3dfile", L"ImportC3DFile command missing the c3d file."),
      optionalInteger(L"updir", 2),
      optionalFlag(L"create_esr_Optional", false),
      textRequiredWith(L"esr_structuretemplate_Optional", 2, L"ImportC3DFile command missing the structure file for ESR model.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(importC3DFile(a.text(0), a.integer(1), a.flag(2), a.text(3))); }},
    {L"SaveC3DPoseMap",
     {model(L"c3dmodel", L"SaveC3DPoseMap command missing the c3dmodel", L"SaveC3DPoseMap command invalid c3dmodel"),
      model(L"ESR_rig", L"SaveC3DPoseMap command missing the ESR rig", L"SaveC3DPoseMap command invalid ESR rig"),
      text(L"Map_file", L"SaveC3DPoseMap command missing the Map file")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(saveC3DPoseMap(a.model(0), a.model(1), a.text(2))); }},
    {L"SetTagValue",
     {model(L"model", L"SetTagValue command missing model.", L"SetTagValue command invalid model."),
      text(L"tagname", L"SetTagValue command missing tagname."),
      text(L"tagvalue", L"SetTagValue command missing tagvalue."),
      integer(L"tagtype", L"SetTagValue command missing tagtype.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(setTagValue(a.model(0), a.text(1), a.text(2), a.integer(3))); }},
    {L"SaveTagTemplateFile",
     {model(L"model", L"SaveTagTemplateFile command missing model.", L"SaveTagTemplateFile command invalid model."),
      text(L"tag_template_filename", L"SaveTagTemplateFile command missing template file.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(saveTagTemplate(a.model(0), a.text(1))); }},
    {L"LoadTagTemplateFile",
     {model(L"targetmodel", L"LoadTagTemplateFile command missing model.", L"LoadTagTemplateFile command invalid model."),
      text(L"template", L"LoadTagTemplateFile command missing template file.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(loadTagTemplate(a.model(0), a.text(1))); }},
    {L"InheritRetargetSetup",
     {model(L"targetmodel", L"InheritRetargetSetup command missing destination model.", L"InheritRetargetSetup command invalid destination model."),
      text(L"template", L"InheritRetargetSetup command missing template file.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(loadTagTemplate(a.model(0), a.text(1))); }},
    {L"ApplyTagsToRig",
     {model(L"targetmodel", L"ApplyTagsToRig command missing model.", L"ApplyTagsToRig command invalid model.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(applyTagsToRig(a.model(0))); }},
    {L"CleanTagsFromRig",
     {model(L"targetmodel", L"CleanTagsFromRig command missing model.", L"CleanTagsFromRig command invalid model.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(cleanTagsFromRig(a.model(0))); }},
    {L"SetStructureFile",
     {model(L"targetmodel", L"SetStructureFile command missing model.", L"SetStructureFile command invalid model."),
      text(L"structurefile", L"SetStructureFile command missing structure file.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(setStructureFile(a.model(0), a.text(1))); }},
    {L"RetargetExtractStartFrame",
     {model(L"model", L"RetargetExtractStartFrame command missing source model.", L"RetargetExtractStartFrame command invalid source model.")},
     Result::Frame, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return frameResult(a.model(0), true); }},
    {L"RetargetExtractEndFrame",
     {model(L"model", L"RetargetExtractEndFrame command missing source model.", L"RetargetExtractEndFrame command invalid source model.")},
     Result::Frame, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return frameResult(a.model(0), false); }},
    {L"LoadTavroFile",
     {model(L"targetmodel", L"LoadTavroFile command missing destination model.", L"LoadTavroFile command invalid destination model."),
      text(L"tavrofile", L"LoadTavroFile command missing tavrofile."),
      optionalInteger(L"start", 0)},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(loadTavroFile(a.text(1), a.model(0), a.integer(2))); }},
    {L"SaveTavroFile",
     {model(L"model", L"SaveTavroFile command missing source model.", L"SaveTavroFile command invalid source model."),
      text(L"tavrofile", L"SaveTavroFile command missing tavrofile."),
      integer(L"start", L"SaveTavroFile command missing start frame."),
      integer(L"end", L"SaveTavroFile command missing end frame.")},
     Result::Bool, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { return CValue(saveTavroFile(a.model(0), a.text(1), a.integer(2), a.integer(3))); }},
    {L"RemoveAllTavroPropsAndOps",
     {model(L"model", L"RemoveAllTavroPropsAndOps command missing target model.", L"RemoveAllTavroPropsAndOps command invalid target model.")},
     Result::None, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { removeTavroSetup(a.model(0)); return CValue(); },
     true},
    {L"PlotRetargetMotion",
     {model(L"model", L"PlotRetargetMotion command missing target model.", L"PlotRetargetMotion command invalid target model."),
      flag(L"preserve", L"PlotRetargetMotion command missing preserve."),
      flag(L"inflection", L"PlotRetargetMotion command missing inflection."),
      flag(L"interval", L"PlotRetargetMotion command missing interval."),
      integer(L"step", L"PlotRetargetMotion command missing step."),
      integer(L"start", L"PlotRetargetMotion command missing start."),
      integer(L"end", L"PlotRetargetMotion command missing end.")},
     Result::None, Order::EachArgument,
     [](const CommandArgs& a, CRef&) {
         // The indices follow the row above: 0 is the model, 1 to 3 the flags, 4 to 6 the step,
         // start and end. The three flags and three integers have matching types, so swapping two
         // of them would compile without complaint.
         RetargetPlotter plotter(a.model(0), a.flag(1), a.flag(2), a.flag(3), a.integer(4), a.integer(5), a.integer(6));
         plotter.plot();
         return CValue();
     }},
    {L"RemoveTAVROOperators",
     {model(L"model", L"RemoveTAVROOperators command missing target model.", L"RemoveTAVROOperators command invalid target model.")},
     Result::None, Order::EachArgument,
     [](const CommandArgs& a, CRef&) { removeRetargetSetup(a.model(0)); return CValue(); }},
    {L"SaveTAVROAdjustmentPresetFile",
     {model(L"model", L"SaveTAVROAdjustmentPresetFile command missing target model.", L"SaveTAVROAdjustmentPresetFile command invalid target model."),
      text(L"filename", L"SaveTAVROAdjustmentPresetFile command missing file path.")},
     Result::Bool, Order::PresenceFirst,
     [](const CommandArgs& a, CRef&) { return CValue(saveAdjustmentPreset(a.model(0), a.text(1))); }},
    {L"LoadTAVROAdjustmentPresetFile",
     {model(L"model", L"LoadTAVROAdjustmentPresetFile command missing target model.", L"LoadTAVROAdjustmentPresetFile command invalid target model."),
      text(L"filename", L"LoadTAVROAdjustmentPresetFile command missing file path.")},
     Result::Bool, Order::PresenceFirst,
     [](const CommandArgs& a, CRef& context) {
         // This is the one worker that uses the context it is handed; the time read from it is
         // passed on to the preset loader. The other rows leave the parameter unnamed but must
         // keep it to fit the Worker signature.
         const double time = OperatorContext(context).GetTime();
         return CValue(loadAdjustmentPreset(a.model(0), a.text(1), time));
     }},
};
// clang-format on

constexpr int32_t kCommandCount = static_cast<int32_t>(sizeof(kCommands) / sizeof(kCommands[0]));

// Linear search with exact, case-sensitive comparison. The returned pointer refers to the constant
// table and stays valid for the life of the plug-in, so callers neither copy nor free it.
const CommandRow* findCommand(const wchar_t* name) {
    for (const CommandRow& row : kCommands) {
        // The std::wstring makes this compare characters; comparing the two pointers directly
        // would compare addresses.
        if (std::wstring(row.name) == name)
            return &row;
    }
    return nullptr;
}

// A null `missing` text marks an optional argument, which can never fail here. Otherwise absence
// is a failure, unless the requirement hangs on another argument that is absent too.
bool isMissing(const CommandRow& row, const CommandArgs& args, size_t i) {
    const ArgumentRow& arg = row.args[i];
    if (arg.missing == nullptr || args.present(i))
        return false;
    // Only the presence of the other argument counts, not its value. For ImportC3DFile, leaving
    // out create_esr_Optional makes the template name optional; giving the flag, whether true or
    // false, makes it required.
    return arg.requiredWith < 0 || args.present(static_cast<size_t>(arg.requiredWith));
}

// Only models are checked for validity. Texts and numbers, such as file names or frame ranges, go
// to the worker unchecked. The presence test keeps an absent model from being reported as an
// invalid one.
bool isInvalid(const CommandRow& row, const CommandArgs& args, size_t i) {
    return row.args[i].kind == Arg::Model && args.present(i) && !args.model(i).IsValid();
}

// The warning of the first failing test, null when every test passes.
const wchar_t* firstFailure(const CommandRow& row, const CommandArgs& args) {
    // Stops at the first nameless entry, so the arguments of a row must be filled without gaps:
    // anything after a gap would go untested.
    for (size_t i = 0; i < kMaxArguments && row.args[i].name; ++i) {
        if (isMissing(row, args, i))
            return row.args[i].missing;
        if (row.order == Order::EachArgument && isInvalid(row, args, i))
            return row.args[i].invalid;
    }
    // The second pass changes which warning wins. If SaveTAVROAdjustmentPresetFile gets an invalid
    // model and no file name, the first pass reports the missing file path; under EachArgument the
    // same input would report the invalid model.
    if (row.order == Order::PresenceFirst) {
        for (size_t i = 0; i < kMaxArguments && row.args[i].name; ++i) {
            if (isInvalid(row, args, i))
                return row.args[i].invalid;
        }
    }
    return nullptr;
}

// Nothing may be thrown across a host callback: a worker that throws is
// reported as failed.
CValue runWorker(const CommandRow& row, const CommandArgs& args, CRef& context) {
    // The std::exception handler comes first because it can add the exception's own text to the
    // log; the catch-all covers thrown objects of other types, for which only the command name is
    // known.
    try {
        return row.run(args, context);
    } catch (const std::exception& e) {
        Application().LogMessage(CString(row.name) + L" failed: " + CString::FromUtf8(e.what()), kvErrorMsg);
    } catch (...) {
        Application().LogMessage(CString(row.name) + L" failed.", kvErrorMsg);
    }
    // Reached only after an exception. The value keeps the type the command normally returns:
    // integer 0 for the frame commands, false for the boolean ones. For Result::None it is
    // discarded by executeCommand.
    return row.result == Result::Frame ? CValue(int32_t(0)) : CValue(false);
}

}  // namespace

int32_t commandCount() { return kCommandCount; }

// Valid for 0 up to commandCount() - 1; a negative index gives null as well. Registration walks
// this range, so the order of the rows is the order the host sees.
const wchar_t* commandName(int32_t index) {
    return index >= 0 && index < kCommandCount ? kCommands[index].name : nullptr;
}

// Here the context's source is the command being set up. An unknown name returns Fail, which
// happens when a callback is exported for a name that has no row in the table.
CStatus initCommand(const wchar_t* name, CRef& context) {
    const CommandRow* row = findCommand(name);
    if (row == nullptr)
        return CStatus::Fail;
    Command command(Context(context).GetSource());
    // A command gets either the no-logging flag or a return value, never both. The choice rests on
    // noLoggingFlag alone and does not look at row->result, so the two fields have to be kept in
    // step by hand.
    if (row->noLoggingFlag) {
        command.SetFlag(kvNoLogging, true);
    } else {
        command.EnableReturnValue(true);
    }
    ArgumentArray arguments = command.GetArguments();
    // The order of these Add calls fixes the positions that CommandArgs later reads by index.
    // Unused entries are skipped, since their name is null.
    for (const ArgumentRow& arg : row->args) {
        if (arg.name)
            arguments.Add(arg.name, CValue());
    }
    return CStatus::OK;
}

// Runs in a fixed sequence: find the row, read the values, test them, call the worker, store the
// result. The worker may rely on its required arguments being present and its model arguments
// being valid.
CStatus executeCommand(const wchar_t* name, CRef& context) {
    const CommandRow* row = findCommand(name);
    // Unlike initCommand, an unknown name is passed over here with OK, without a log entry or a
    // return value.
    if (row == nullptr)
        return CStatus::OK;
    Context ctx(context);
    // Must stay a named local: CommandArgs only refers to it, so a temporary passed in its place
    // would be gone before the tests run.
    const CValueArray values = static_cast<CValueArray>(ctx.GetAttribute(L"Arguments"));
    const CommandArgs args(*row, values);

    // Only the first failing test is logged, and the worker is not called.
    if (const wchar_t* warning = firstFailure(*row, args)) {
        Application().LogMessage(warning, kvWarningMsg);
        // A failed test stores the boolean false even for the frame commands, whereas a worker
        // that finds no range or throws leaves the integer 0 there.
        if (row->result != Result::None)
            ctx.PutAttribute(L"ReturnValue", CValue(false));
        return CStatus::OK;
    }
    const CValue result = runWorker(*row, args, context);
    if (row->result != Result::None)
        ctx.PutAttribute(L"ReturnValue", result);
    return CStatus::OK;
}

// The exported callbacks the host finds by name: <command>_Init and
// <command>_Execute for every row of the table.
#define TAVRO_COMMAND_CALLBACKS(command)                                                                             \
    KVO_PLUGIN_EXPORT KVO::CStatus command##_Init(KVO::CRef& context) { return initCommand(L"" #command, context); } \
    KVO_PLUGIN_EXPORT KVO::CStatus command##_Execute(KVO::CRef& context) {                                           \
        return executeCommand(L"" #command, context);                                                                \
    }

// The token becomes both the function names and the lookup text: Retarget yields Retarget_Init and
// Retarget_Execute, each passing L"Retarget". It must therefore match the row's name letter for
// letter. A new command needs a row in the table and a line here; with only the row, it would be
// registered without its callbacks.
TAVRO_COMMAND_CALLBACKS(Retarget)
TAVRO_COMMAND_CALLBACKS(RetargetBVH)
TAVRO_COMMAND_CALLBACKS(RetargetC3DData)
TAVRO_COMMAND_CALLBACKS(ImportC3DFile)
TAVRO_COMMAND_CALLBACKS(SaveC3DPoseMap)
TAVRO_COMMAND_CALLBACKS(SetTagValue)
TAVRO_COMMAND_CALLBACKS(SaveTagTemplateFile)
TAVRO_COMMAND_CALLBACKS(LoadTagTemplateFile)
TAVRO_COMMAND_CALLBACKS(InheritRetargetSetup)
TAVRO_COMMAND_CALLBACKS(ApplyTagsToRig)
TAVRO_COMMAND_CALLBACKS(CleanTagsFromRig)
TAVRO_COMMAND_CALLBACKS(SetStructureFile)
TAVRO_COMMAND_CALLBACKS(RetargetExtractStartFrame)
TAVRO_COMMAND_CALLBACKS(RetargetExtractEndFrame)
TAVRO_COMMAND_CALLBACKS(LoadTavroFile)
TAVRO_COMMAND_CALLBACKS(SaveTavroFile)
TAVRO_COMMAND_CALLBACKS(RemoveAllTavroPropsAndOps)
TAVRO_COMMAND_CALLBACKS(PlotRetargetMotion)
TAVRO_COMMAND_CALLBACKS(RemoveTAVROOperators)
TAVRO_COMMAND_CALLBACKS(SaveTAVROAdjustmentPresetFile)
TAVRO_COMMAND_CALLBACKS(LoadTAVROAdjustmentPresetFile)
