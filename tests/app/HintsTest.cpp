// The table of hints both programs show beside their errors, and the causes they key it by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/Hints.h"
#include "app/UnusableInstrument.h"
#include "platform/Error.h"

using ToolApp::Hint;
using ToolApp::Program;

namespace {

std::string WindowHint(FailureCause cause)
{
    return Hint(cause, Program::Window).ToStdString();
}

std::string ConsoleHint(FailureCause cause)
{
    return Hint(cause, Program::Console).ToStdString();
}

// Each cause with words of the advice that belongs to it (and to no cause it could be confused
// with), and whether the user is sent to try again.
struct HintCase
{
    FailureCause cause;
    const char* advice;
    bool tryAgain;
};

const HintCase kCases[] = {
    {FailureCause::ImageUnreadable, "Check the file's name", true},
    {FailureCause::ImageDamaged, "download it again", false},
    {FailureCause::ImageTooLarge, "this instrument's OS image", false},
    {FailureCause::NoInstrument, "USB cable that carries data", true},
    {FailureCause::Held, "Only one program at a time", false},
    {FailureCause::NoPermission, "udev rule", false},
    {FailureCause::KernelDriver, "modprobe -r", false},
    {FailureCause::Silent, "answers no request", false},
    {FailureCause::UsbUnavailable, "lists your devices", true},
    {FailureCause::MessageSizeTooSmall, "message size too small", true},
    {FailureCause::StillInOs, "did not start its update program", true},
    {FailureCause::NoTransferProtocol, "cannot receive an OS", true},
    {FailureCause::Refused, "refused a step", true},
    {FailureCause::OutOfTurn, "answered out of turn", true},
    {FailureCause::DamagedMessage, "arrived damaged", true},
    {FailureCause::LinkFailed, "USB connection to the instrument failed", true},
    {FailureCause::NoReply, "stopped answering", true},
    {FailureCause::Unplugged, "left the USB", true},
    {FailureCause::WrongVersion, "another OS version", true},
    {FailureCause::UpdaterAfterRestart, "new OS did not start", true},
    {FailureCause::Interrupted, "stopped before it ended", true},
};

// Names the case in CTest's list by its cause's value, not by the row's bytes.
void PrintTo(const HintCase& c, std::ostream* os)
{
    *os << "cause " << static_cast<int>(c.cause);
}

class HintTable : public testing::TestWithParam<HintCase>
{
};

TEST_P(HintTable, GivesItsAdvice_InEachProgramsWords)
{
    const HintCase& c = GetParam();
    const std::string window = WindowHint(c.cause);
    const std::string console = ConsoleHint(c.cause);
    EXPECT_NE(window.find(c.advice), std::string::npos) << window;
    EXPECT_NE(console.find(c.advice), std::string::npos) << console;
    // Plain sentences of this tool: nothing left of the table's markers, no word of the protocol.
    for (const std::string& text : {window, console}) {
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find("ynth"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '.') << text;
    }
    EXPECT_EQ(window.find("restart this tool") != std::string::npos, c.tryAgain) << window;
    EXPECT_EQ(console.find("run the command again") != std::string::npos,
              c.tryAgain || window.find("finds it by itself") != std::string::npos)
        << console;
    EXPECT_EQ(console.find("restart this tool"), std::string::npos) << console;
    // The window that offers Try Again sends the user to it instead of to a restart.
    const std::string tryAgain = ToolApp::TryAgainHint(c.cause).ToStdString();
    EXPECT_EQ(tryAgain.find("press Try Again") != std::string::npos, c.tryAgain) << tryAgain;
    EXPECT_EQ(tryAgain.find("restart this tool"), std::string::npos) << tryAgain;
}

INSTANTIATE_TEST_SUITE_P(Causes, HintTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HintCase>& info) { return std::to_string(info.index); });

TEST(Hints, EveryCauseHasOne_AndNoneHasNone)
{
    EXPECT_EQ(Hint(FailureCause::None, Program::Window), "");
    EXPECT_EQ(std::size(kCases), static_cast<std::size_t>(FailureCause::Interrupted))
        << "a cause without a row in the test's table";
    for (int value = 1; value <= static_cast<int>(FailureCause::Interrupted); ++value)
        EXPECT_FALSE(Hint(static_cast<FailureCause>(value), Program::Window).empty()) << value;
}

// A failure during the update says what the instrument's OS then was: unchanged before anything
// was erased, written once the new OS was acknowledged; causes that do not depend on it keep
// their one hint.
TEST(Hints, DuringTheUpdate_SayWhatTheInstrumentsOsIs)
{
    const struct {
        InstrumentOs os;
        std::vector<FailureCause> causes;  // those whose hint differs from the incomplete OS's
        const char* when;
        const char* osIs;
        const char* next;  // the console's next step
    } rows[] = {
        {InstrumentOs::Unchanged,
         {FailureCause::Refused, FailureCause::OutOfTurn, FailureCause::NoReply, FailureCause::Unplugged,
          FailureCause::Interrupted},
         "before anything was erased", "unchanged", "run the command again"},
        {InstrumentOs::NewOsWritten, {FailureCause::Unplugged, FailureCause::Interrupted}, "new OS was written",
         "it starts the new OS", "if it starts only its update program, run the command again"},
    };
    for (const auto& row : rows) {
        for (int value = 1; value <= static_cast<int>(FailureCause::Interrupted); ++value) {
            const auto cause = static_cast<FailureCause>(value);
            SCOPED_TRACE(std::string(row.when) + ", cause " + std::to_string(value));
            const std::string hint = Hint(cause, Program::Console, row.os).ToStdString();
            if (std::find(row.causes.begin(), row.causes.end(), cause) == row.causes.end()) {
                EXPECT_EQ(hint, ConsoleHint(cause));
                continue;
            }
            for (const char* words : {row.when, row.osIs, row.next})
                EXPECT_NE(hint.find(words), std::string::npos) << hint;
            EXPECT_EQ(hint.find("incomplete"), std::string::npos) << hint;
            EXPECT_EQ(hint.find("without a working OS"), std::string::npos) << hint;
            EXPECT_NE(Hint(cause, Program::Window, row.os).find("restart this tool"), std::string::npos);
        }
    }
}

// What quitting a running update leaves, in the words of the question and the console's warning:
// only an erased instrument is said to be left without a working OS.
TEST(Hints, QuitConsequence_IsTrueToTheMoment)
{
    EXPECT_EQ(ToolApp::QuitConsequence(InstrumentOs::Incomplete),
              "If you quit now, the instrument is left without a working OS until the next update.");
    const std::string unchanged = ToolApp::QuitConsequence(InstrumentOs::Unchanged).ToStdString();
    EXPECT_NE(unchanged.find("Nothing has been erased yet"), std::string::npos) << unchanged;
    EXPECT_NE(unchanged.find("keeps its OS"), std::string::npos) << unchanged;
    const std::string written = ToolApp::QuitConsequence(InstrumentOs::NewOsWritten).ToStdString();
    EXPECT_NE(written.find("The new OS is written"), std::string::npos) << written;
    for (const std::string& text : {unchanged, written})
        EXPECT_EQ(text.find("without a working OS"), std::string::npos) << text;
}

TEST(Hints, UnusableInstrument_EachResultHasItsCause)
{
    using Fenwix::USB::USBResult;
    const struct {
        USBResult result;
        FailureCause cause;
    } rows[] = {
        {{Fenwix::USB::kUSBAlreadyOpened, Platform::kErrAccessDenied}, FailureCause::Held},
        {{Fenwix::USB::kUSBOpenFailed, EACCES}, FailureCause::NoPermission},
        {{Fenwix::USB::kUSBOpenFailed, Platform::kErrKernelDriverActive}, FailureCause::KernelDriver},
        {{Fenwix::USB::kUSBOpenFailed, Platform::kErrTimeout}, FailureCause::Silent},
        {{Fenwix::USB::kUSBOpenFailed, EIO}, FailureCause::UsbUnavailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result.systemError);
        EXPECT_EQ(ToolApp::UnusableCause(row.result), row.cause);
    }
    EXPECT_EQ(ToolApp::UnusableInstrumentText({Fenwix::USB::kUSBOpenFailed, Platform::kErrTimeout}),
              "ERROR: A Vell Karsto HX was found, but it does not answer: switch it off and on.");
}

}  // namespace
