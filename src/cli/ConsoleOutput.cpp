/*
 * Chooses the form of the console program's output and holds what both forms share: the wording of
 * an instrument's firmware, the result's word and the reading of a yes/no answer.
 */
#include "cli/ConsoleOutput.h"

#include <cstdio>

#include <unistd.h>

#include "app/InstalledOs.h"
#include "cli/ExitCode.h"
#include "cli/HumanOutput.h"
#include "cli/JsonOutput.h"
#include "update/UpdateEngine.h"

namespace Cli {

std::unique_ptr<CConsoleOutput> CConsoleOutput::Create(bool json)
{
    if (json)
        return std::make_unique<CJsonOutput>();
    // Standard output alone decides on the terminal form; redirecting stderr does not change it.
    return std::make_unique<CHumanOutput>(isatty(STDOUT_FILENO) == 1);
}

wxString CConsoleOutput::RunsText(std::uint16_t firmwareMode)
{
    switch (firmwareMode) {
    case 0:
        return "OS";
    case kUpdateProgramMode:
        return "update program";
    default:
        return wxString::Format("firmware of type %u", static_cast<unsigned>(firmwareMode));
    }
}

wxString CConsoleOutput::OsVersionText(const Fenwix::USB::CUSBDeviceInfo& info)
{
    return ToolApp::InstalledOsText(info);
}

const char* CConsoleOutput::ResultNameFor(int exitCode) const
{
    // A name given to SetResultName wins over the exit status's own word.
    return m_resultName != nullptr ? m_resultName : ResultName(exitCode);
}

CConsoleOutput::Answer CConsoleOutput::ReadAnswer()
{
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr)
        return Answer::None;  // end of input, or Ctrl-C
    // Trims both ends, the newline included, so " YES" counts as yes, while an empty line is a No
    // rather than None.
    const wxString word = wxString(answer).Trim().Trim(false).Lower();
    return word == "y" || word == "yes" ? Answer::Yes : Answer::No;
}

}  // namespace Cli
