#pragma once
// What the in-process window tests share: the test process's application object, running the
// event loop for a bounded time, answering the window's modal question, and a main() that starts
// the framework once, with its asserts and logs going to the test's output.

#include <functional>
#include <vector>

#include <wx/modalhook.h>
#include <wx/string.h>

#include "gui/ImageTransferApp.h"

namespace GuiTest {

// The application of a test process: the tool's own, whose OnInit makes no window (each test
// makes its window on the link it needs).
class CTestApp : public CImageTransferApp
{
public:
    bool OnInit() override { return true; }
    // The tool's own start-up: its window on the USB link.
    bool ToolOnInit() { return CImageTransferApp::OnInit(); }
    CImageTransferFrame* Frame() const { return frame; }
    void Attach(CImageTransferFrame* window) { frame = window; }
    // The recording the tool's start-up began beside the logs goes (after the window and its USB
    // layer), so that the updates of later tests are not recorded into the log folder.
    void EndRecording() { recording.reset(); }
};

CTestApp& App();

// Runs the event loop until `done` holds, at most `ms` milliseconds; returns `done`.
bool RunUntil(const std::function<bool()>& done, int ms = 5000);

// Answers the modal question of the window without showing it, and records what was asked.
class CQuestionHook : public wxModalDialogHook
{
public:
    explicit CQuestionHook(int answer);
    ~CQuestionHook() override;

    int asked = 0;
    std::vector<wxString> messages;  // each question's, in the order asked
    wxString message;
    wxString extendedMessage;
    wxString caption;
    long style = 0;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    int m_answer;
};

// main(): starts the framework with a CTestApp (asserts become test failures, logs go to
// stderr), runs every test and cleans up.
int RunAll(int argc, char** argv);

}  // namespace GuiTest
