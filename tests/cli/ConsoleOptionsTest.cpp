// The console program's command line and its live line, without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/cmdline.h>

#include "app/CommandLine.h"
#include "cli/HumanOutput.h"

namespace {

using ToolApp::CCommandLine;
using ToolApp::Program;

// What the console program's parser reads from the arguments.
ToolApp::ToolOptions Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "hx-os-update-cli");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const CCommandLine commandLine(Program::Console);
    wxCmdLineParser parser(static_cast<int>(args.size()), argv.data());
    commandLine.Describe(parser);
    EXPECT_EQ(parser.Parse(false), 0);
    return commandLine.Read(parser);
}

TEST(ConsoleOptions, AssumeYes_IsYes)
{
    EXPECT_TRUE(Parse({"--assume-yes", "update"}).yes);
    EXPECT_TRUE(Parse({"--yes", "update"}).yes);
    EXPECT_TRUE(Parse({"-y", "update"}).yes);
    EXPECT_FALSE(Parse({"update"}).yes);
}

TEST(ConsoleOptions, Help_ListsEveryExitStatus)
{
    const std::string usage = CCommandLine(Program::Console).GetUsage().ToStdString();
    const std::string statuses = usage.substr(usage.find("Exit status:"));
    for (const char* status : {"0", "1", "2", "3", "4", "5", "6", "129", "130", "143"})
        EXPECT_NE(statuses.find("\n  " + std::string(status) + " "), std::string::npos) << status << "\n" << statuses;
    EXPECT_NE(usage.find("--assume-yes"), std::string::npos);
}

struct LiveLineCase
{
    const char* text;
    int percent;
    const char* waiting;
    int columns;
    const char* line;
};

TEST(LiveLine, FitsTheTerminalLeavingTheLastColumnFree)
{
    const LiveLineCase cases[] = {
        // Wide enough: the bars of the steps line up in a column.
        {"Sending update...", 50, "", 120,
         "Sending update...                   [###############               ]  50%  0:12"},
        // Narrower: the bar comes closer, then shrinks.
        {"Sending update...", 50, "", 60, "Sending update... [##############              ]  50%  0:12"},
        {"Sending update...", 50, "", 45, "Sending update... [######       ]  50%  0:12"},
        // No room for a bar worth the name: the percentage alone.
        {"Sending update...", 50, "", 40, "Sending update...  50%  0:12"},
        // What is awaited instead of the bar.
        {"Sending update...", 50, "Waiting for the instrument to answer (up to 20 s).", 120,
         "Sending update...  0:12  Waiting for the instrument to answer (up to 20 s)."},
        {"Restarting...", -1, "", 60, "Restarting...  0:12"},
        // Narrower than anything sensible: cut at the width all the same.
        {"Waiting for reboot to complete...", -1, "", 10, "Waiting for reboot "},
    };
    for (const LiveLineCase& c : cases) {
        const wxString line = Cli::CHumanOutput::LiveLine(c.text, c.percent, 12, c.waiting, c.columns);
        EXPECT_EQ(line.ToStdString(), c.line) << c.columns;
        EXPECT_LT(static_cast<int>(line.length()), std::max(c.columns, 20));
    }
}

}  // namespace
