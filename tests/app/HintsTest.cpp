// The table of hints both programs show beside their errors, and the causes they key it by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <ostream>
#include <string>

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

// A failure during the update before anything was erased: the OS is said to be unchanged, never
// incomplete; causes that do not depend on it keep their one hint.
TEST(Hints, BeforeAnythingWasErased_TheOsIsSaidToBeUnchanged)
{
    const FailureCause during[] = {FailureCause::Refused, FailureCause::OutOfTurn, FailureCause::NoReply,
                                   FailureCause::Unplugged, FailureCause::Interrupted};
    for (int value = 1; value <= static_cast<int>(FailureCause::Interrupted); ++value) {
        const auto cause = static_cast<FailureCause>(value);
        const std::string unchanged = Hint(cause, Program::Console, true).ToStdString();
        if (std::find(std::begin(during), std::end(during), cause) == std::end(during)) {
            EXPECT_EQ(unchanged, ConsoleHint(cause)) << value;
            continue;
        }
        EXPECT_NE(unchanged.find("before anything was erased"), std::string::npos) << unchanged;
        EXPECT_NE(unchanged.find("unchanged"), std::string::npos) << unchanged;
        EXPECT_EQ(unchanged.find("incomplete"), std::string::npos) << unchanged;
        EXPECT_EQ(unchanged.find("without a working OS"), std::string::npos) << unchanged;
        EXPECT_NE(unchanged.find("run the command again"), std::string::npos) << unchanged;
        EXPECT_NE(Hint(cause, Program::Window, true).find("restart this tool"), std::string::npos) << value;
    }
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
