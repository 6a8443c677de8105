// Commands run by name: declaration through _Init, argument padding, the
// return value, the journal, and the failures of unknown or faulty commands.
#include <gtest/gtest.h>
#include <stdexcept>

#include "kvo/host.h"
#include "kvo/kvo.h"

using namespace KVO;

namespace {

// PadInit adds one here on each run. SetUp zeroes it after registering the commands, so only runs
// caused by a test's own calls are counted.
int g_inits = 0;

CStatus PadInit(CRef& in) {
    ++g_inits;
    Command cmd(Context(in).GetSource());
    cmd.EnableReturnValue(true);
    cmd.GetArguments().Add(L"a");
    cmd.GetArguments().Add(L"b");
    cmd.GetArguments().Add(L"c", CValue(int32_t(7)));
    return CStatus::OK;
}

// Hands the received argument array back as the return value, so a test sees exactly what the
// command got after padding.
CStatus PadExecute(CRef& in) {
    Context ctx(in);
    ctx.PutAttribute(L"ReturnValue", ctx.GetAttribute(L"Arguments"));
    return CStatus::OK;
}

CStatus SilentExecute(CRef&) { return CStatus::OK; }
// The exception has to end as a failed status inside ExecuteCommand; if it escaped, the test
// calling this command would fail on it.
CStatus ThrowingExecute(CRef&) { throw std::runtime_error("boom"); }

// Registers the three test commands after ResetSession, so that they belong to the fresh session.
// The pairs are {init, execute}; a null init means that the command declares no arguments.
class AppCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Host::ResetSession();
        Host::RegisterNativeCommand(L"Pad", {PadInit, PadExecute});
        Host::RegisterNativeCommand(L"Silent", {nullptr, SilentExecute});
        Host::RegisterNativeCommand(L"Throws", {nullptr, ThrowingExecute});
        g_inits = 0;
    }
    Application app;
};

// Searches the whole log, so a caller that wants to tie an error to one call must clear the log
// before that call.
bool LoggedError() {
    for (const auto& e : Host::Log())
        if (e.severity == kvErrorMsg)
            return true;
    return false;
}

}  // namespace

TEST_F(AppCommands, PadsMissingArgumentsWithDeclaredDefaults) {
    // Given {1}, the command sees {1, empty, 7}: a keeps the caller's value, b was declared
    // without a default and arrives empty, c takes its declared 7. In the last case the caller's 3
    // wins over that 7.
    struct Case {
        CValueArray given;
        CValueArray expected;
    } cases[] = {
        {{}, {CValue(), CValue(), CValue(int32_t(7))}},
        {{CValue(int32_t(1))}, {CValue(int32_t(1)), CValue(), CValue(int32_t(7))}},
        {{CValue(int32_t(1)), CValue(L"x"), CValue(int32_t(3))},
         {CValue(int32_t(1)), CValue(L"x"), CValue(int32_t(3))}},
    };
    for (const Case& c : cases) {
        CValue out;
        ASSERT_TRUE(app.ExecuteCommand(L"Pad", c.given, out).Succeeded());
        CValueArray got = out;
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(g_inits, 1) << "_Init runs once per command";
    EXPECT_EQ(Host::CommandArguments(L"Pad"), (CStringArray{L"a", L"b", L"c"}));
}

TEST_F(AppCommands, JournalKeepsEveryCallAsGiven) {
    CValue out;
    app.ExecuteCommand(L"Silent", {CValue(int32_t(5))}, out);
    EXPECT_TRUE(out.IsEmpty()) << "no ReturnValue put: the output stays empty";
    // The status is ignored on purpose: a call that fails still has to appear in the journal,
    // between the two around it.
    app.ExecuteCommand(L"NoSuchCommand", {}, out);
    app.ExecuteCommand(L"DeselectAll", {}, out);
    const auto& j = Host::Journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].name, L"Silent");
    EXPECT_EQ(j[0].args, (CValueArray{CValue(int32_t(5))}));
    EXPECT_EQ(j[1].name, L"NoSuchCommand");
    EXPECT_EQ(j[2].name, L"DeselectAll");
}

TEST_F(AppCommands, UnknownAndThrowingCommandsFailWithAnError) {
    for (const wchar_t* name : {L"NoSuchCommand", L"Throws"}) {
        Host::ClearLog();
        CValue out;
        EXPECT_FALSE(app.ExecuteCommand(name, {}, out).Succeeded()) << CString(name).GetAsciiString();
        EXPECT_TRUE(LoggedError()) << CString(name).GetAsciiString();
    }
}

TEST_F(AppCommands, CommandNamesListHostCommandsThenRegistered) {
    CStringArray names = Host::CommandNames();
    // A lower bound, because the list also holds the commands that SetUp registered.
    ASSERT_GE(names.GetCount(), 16);
    EXPECT_EQ(names[0], L"DeleteObj");
    EXPECT_GE(names.Find(L"ShowFileForEdit"), 0);
    // Find gives positions, so a larger one for Pad means that registered commands come after the
    // host's own.
    EXPECT_GT(names.Find(L"Pad"), names.Find(L"ShowFileForEdit"));
}
