#pragma once

#include <wx/string.h>

class wxCmdLineParser;

// The command lines of the two programs: the window (hx-os-update) and the console program
// (hx-os-update-cli). Both describe their options to the framework's parser through this class,
// so the options they share are spelled, explained and read in one place. Used on the main
// thread; --help and --version are answered before the framework starts, so without a display.
namespace ToolApp {

enum class Program
{
    Window,
    Console,
};

// What the user asked for.
struct ToolOptions
{
    bool verbose = false;   // the log also goes to stderr
    wxString imageFile;     // install this OS image instead of the carried one; empty: carried
    wxString recordFile;    // record the exchange with the instrument into this file; empty: beside each log
    bool noRecord = false;  // no recording beside each update's log
    // The console program only.
    wxString command;       // "list" or "update"
    wxString serial;        // the instrument to update; empty: the only one connected
    wxString port;          // the USB port it sits on, as list shows it ("1-1.4"); empty: any
    bool yes = false;       // no confirmation question
    bool json = false;      // one JSON object per line on stdout
    bool wait = false;      // wait for an instrument instead of failing
};

class CCommandLine
{
public:
    explicit CCommandLine(Program program);

    // The executable's name: "hx-os-update" or "hx-os-update-cli".
    const char* GetName() const;
    // "hx-os-update 1.0": the first line --version prints.
    wxString GetVersionLine() const;
    // What --help prints.
    wxString GetUsage() const;

    // Adds the program's options to a parser: the framework's own for the window, a parser of
    // the console program's own otherwise. "help" and "verbose" keep the framework's names.
    void Describe(wxCmdLineParser& parser) const;
    // What the parser found, after a successful Parse.
    ToolOptions Read(const wxCmdLineParser& parser) const;

    // Looks for --help (-h) and --version among the arguments before a "--", without a full
    // parse (the window's toolkit adds options of its own later). When one is there, prints
    // the usage or the version to stdout and returns 0, the program's exit status; otherwise
    // returns -1 and prints nothing. Needs neither the framework nor a display.
    int AnswerHelpOrVersion(int argc, char** argv) const;

private:
    Program m_program;
};

// The tool's version, as the build sets it.
const char* ToolVersion();

}  // namespace ToolApp
