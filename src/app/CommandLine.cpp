/*
 * Defines the options shared by a windowed and a console program and turns the parsed result into
 * a ToolOptions. The Program given to the constructor picks the name and decides whether the
 * console-only options exist. Describe declares the options on a wxCmdLineParser; Read takes its
 * answers from a parser that was described the same way and has since parsed the arguments.
 * GetUsage runs Describe on a parser of its own, so the help text follows the declared options.
 * AnswerHelpOrVersion scans the raw arguments itself and needs no parsed result.
 */
#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

#include <wx/cmdline.h>

#include "update/Texts.h"

namespace ToolApp {

namespace {

// The options' names; "help" and "verbose" are the framework's own, so that its handling of
// them still applies.
const char* const kHelp = "help";
const char* const kVerbose = "verbose";
const char* const kVersion = "version";
const char* const kImage = "image";
const char* const kRecord = "record";
const char* const kNoRecord = "no-record";
const char* const kSerial = "serial";
const char* const kPort = "port";
const char* const kYes = "yes";
// What apt and other tools call --yes.
const char* const kAssumeYes = "assume-yes";
const char* const kJson = "json";
const char* const kWait = "wait";
const char* const kCommand = "command";

// Adds a line end only where the text lacks one, so the version line gets one and a usage text
// that already ends in one gains no blank line.
void Print(std::FILE* to, const wxString& text)
{
    std::fputs(text.utf8_str(), to);
    if (!text.EndsWith("\n"))
        std::fputc('\n', to);
}

}  // namespace

const char* ToolVersion()
{
    return HX_TOOL_VERSION;
}

CCommandLine::CCommandLine(Program program) : m_program(program) {}

const char* CCommandLine::GetName() const
{
    return m_program == Program::Window ? "hx-os-update" : "hx-os-update-cli";
}

wxString CCommandLine::GetVersionLine() const
{
    return wxString::Format("%s %s", GetName(), ToolVersion());
}

void CCommandLine::Describe(wxCmdLineParser& parser) const
{
    parser.SetLogo(wxString::Format("Installs a new OS into the %s over USB.", Texts::kDisplayName));
    parser.AddSwitch("h", kHelp, "show this help and exit", wxCMD_LINE_OPTION_HELP);
    parser.AddLongSwitch(kVersion, "show the version and exit");
    parser.AddLongSwitch(kVerbose, "also write the update's log to stderr, with every message sent and received");
    parser.AddLongOption(kImage, "install the OS image in this file instead of the one the tool carries");
    parser.AddLongOption(kRecord, "record what the instrument says into this file, for a bug report (never the OS image)");
    parser.AddLongSwitch(kNoRecord, "keep no recording of what the instrument says beside each update's log");
    // The window program declares nothing below this point, so its parser rejects options such as
    // --serial. Read returns at the matching place; keep the two in step, because wxWidgets
    // asserts when Found is asked about an undeclared option.
    if (m_program == Program::Window)
        return;

    parser.AddLongOption(kSerial, "the instrument to update, by its serial number (needed when several are connected)");
    parser.AddLongOption(kPort, "the instrument to update, by the USB port it sits on as list shows it (needed when "
                                "several share a serial number)");
    parser.AddSwitch("y", kYes, "update without asking for confirmation");
    parser.AddLongSwitch(kAssumeYes, "the same as --yes");
    parser.AddLongSwitch(kJson, "write one JSON object per event and a final result object");
    parser.AddLongSwitch(kWait, "wait for an instrument to be connected instead of failing");
    // Optional, so a run without a command still parses; a second positional word is a parse
    // error. The word itself is not checked here.
    parser.AddParam(kCommand, wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
    parser.AddUsageText(
        "\nCommands:\n"
        "  list      show each connected instrument: name, serial number, USB port, what it runs, OS version\n"
        "  update    install the OS image into the connected instrument\n"
        "\nExit status:\n"
        "  0    success\n"
        "  1    usage or image error, or the update was not confirmed\n"
        "  2    no instrument (or none with the serial number or port given)\n"
        "  3    the instrument refused or failed a step\n"
        "  4    contact lost or time-out\n"
        "  5    version mismatch after the restart\n"
        "  6    an instrument is connected but cannot be used (another program has it, no permission,\n"
        "       a driver of the system, it does not answer)\n"
        "  129  ended by SIGHUP (the terminal went away; Windows: the console closed), in order\n"
        "  130  interrupted by Ctrl-C (pressed twice during an update)\n"
        "  143  ended by SIGTERM (Windows: Ctrl-Break, logging off), in order");
}

ToolOptions CCommandLine::Read(const wxCmdLineParser& parser) const
{
    ToolOptions options;
    options.verbose = parser.Found(kVerbose);
    // Found writes through the pointer only when the option was given; otherwise the field keeps
    // its default from ToolOptions.
    parser.Found(kImage, &options.imageFile);
    parser.Found(kRecord, &options.recordFile);
    options.noRecord = parser.Found(kNoRecord);
    if (m_program == Program::Window)
        return options;

    parser.Found(kSerial, &options.serial);
    parser.Found(kPort, &options.port);
    options.yes = parser.Found(kYes) || parser.Found(kAssumeYes);
    options.json = parser.Found(kJson);
    options.wait = parser.Found(kWait);
    // GetParam must not be called for an index that does not exist, so without a command the field
    // keeps its default.
    if (parser.GetParamCount() > 0)
        options.command = parser.GetParam(0);
    return options;
}

wxString CCommandLine::GetUsage() const
{
    wxCmdLineParser parser;
    // The usage names the program by its first argument.
    char name[32];
    // SetCmdLine wants non-const char pointers, hence the copy of the literal. A name over 31
    // characters would be cut; "hx-os-update-cli" has 16.
    std::snprintf(name, sizeof name, "%s", GetName());
    char* argv[] = {name, nullptr};
    parser.SetCmdLine(1, argv);
    Describe(parser);
    return parser.GetUsageString();
}

int CCommandLine::AnswerHelpOrVersion(int argc, char** argv) const
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Words after "--" are operands, so "-- --help" prints nothing and gives -1.
        if (std::strcmp(arg, "--") == 0)
            break;
        // Only whole arguments match, and the first match wins: "--version --help" prints the
        // version alone. These spellings are literals, so a change to kHelp or kVersion has to be
        // repeated here.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            Print(stdout, GetUsage());
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            Print(stdout, GetVersionLine());
            return 0;
        }
    }
    // Not an exit status: it tells the caller that nothing was printed, while 0 means the request
    // has been answered.
    return -1;
}

}  // namespace ToolApp
