// hx-os-update-cli: the console program. wxBase only, so it runs without a display.
#include <cstdio>

#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "app/CommandLine.h"
#include "app/StandardStreams.h"
#include "app/UpdateLog.h"
#include "cli/ConsoleApp.h"
#include "cli/ConsoleLoop.h"
#include "cli/ConsoleOutput.h"
#include "cli/ExitCode.h"
#include "cli/ListCommand.h"
#include "cli/UpdateCommand.h"

namespace {

// Keeps what the framework's parser would print, so that its complaint is said in the program's
// own form instead.
class CParserComplaint : public wxMessageOutput
{
public:
    CParserComplaint() : m_previous(wxMessageOutput::Set(this)) {}
    ~CParserComplaint() override { wxMessageOutput::Set(m_previous); }
    CParserComplaint(const CParserComplaint&) = delete;
    CParserComplaint& operator=(const CParserComplaint&) = delete;

    void Output(const wxString& text) override { m_text += text; }
    // The first line of the complaint, without its end.
    wxString FirstLine() const { return m_text.BeforeFirst('\n').Trim(); }

private:
    wxMessageOutput* m_previous;  // not owned; given back on destruction
    wxString m_text;
};

// A usage error: one line in the "ERROR: " form and where to read more; never the whole usage,
// which would bury the error.
int UsageError(const wxString& error)
{
    std::fputs((error + "\nTry --help.\n").utf8_str(), stderr);
    return Cli::kUsageOrImage;
}

void PrintUsage(std::FILE* to, const ToolApp::CCommandLine& commandLine)
{
    std::fputs(commandLine.GetUsage().utf8_str(), to);
}

// Asserts of the framework go to stderr, never to a dialog or an abort.
void AssertToStderr(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "ERROR: internal check failed at %s:%d: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(msg.utf8_str()));
}

int RunCommand(const ToolApp::CCommandLine& commandLine, const ToolApp::ToolOptions& options)
{
    // The log first, so that it records the whole run; it goes before the framework does.
    ToolApp::CUpdateLog log(commandLine.GetVersionLine(), options.verbose);
    wxLog::SetVerbose(options.verbose);
    wxLogMessage("%s: %s", commandLine.GetVersionLine(), options.command);

    const std::unique_ptr<Cli::CConsoleOutput> output = Cli::CConsoleOutput::Create(options.json);
    Cli::CConsoleLoop loop;
    if (options.command == "list")
        return Cli::RunList(options, *output, loop);
    return Cli::CUpdateCommand(options, *output, loop).Run();
}

}  // namespace

int main(int argc, char** argv)
{
    ToolApp::PrepareStandardStreams();
    const ToolApp::CCommandLine commandLine(ToolApp::Program::Console);
    const int answered = commandLine.AnswerHelpOrVersion(argc, argv);
    if (answered >= 0)
        return answered;

    wxAppConsole::SetInstance(new Cli::CConsoleApp);  // the framework owns its application object
    wxInitializer framework(argc, argv);
    if (!framework.IsOk()) {
        std::fputs("ERROR: The program cannot start its framework.\n", stderr);
        return Cli::kUsageOrImage;
    }
    wxSetAssertHandler(AssertToStderr);

    wxCmdLineParser parser(argc, argv);
    commandLine.Describe(parser);
    CParserComplaint complaint;
    const int parsed = parser.Parse(false);  // the usage is ours to print
    if (parsed == -1) {
        PrintUsage(stdout, commandLine);
        return Cli::kSuccess;
    }
    if (parsed != 0) {
        wxString error = complaint.FirstLine();
        if (error.empty())
            error = "The command line cannot be read";
        return UsageError("ERROR: " + error + ".");
    }
    const ToolApp::ToolOptions options = commandLine.Read(parser);
    if (options.command != "list" && options.command != "update") {
        return UsageError(options.command.empty()
                              ? wxString("ERROR: Name a command: list or update.")
                              : wxString::Format("ERROR: Unknown command \"%s\"; the commands are list and update.",
                                                 options.command));
    }
    return RunCommand(commandLine, options);
}
