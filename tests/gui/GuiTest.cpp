/*
 * Runs the window tests inside a live wxWidgets application: RunAll starts the framework around
 * the whole test run, RunUntil lets events be handled while a test waits, and CQuestionHook
 * answers dialogs in place of a user. App casts wxTheApp unchecked, so it relies on RunAll having
 * installed a CTestApp first.
 */
#include "GuiTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace GuiTest {

CTestApp& App()
{
    return static_cast<CTestApp&>(*wxTheApp);
}

bool RunUntil(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        wxYield();
        wxMilliSleep(2);
    }
    // Asked once more, so a condition met by the last wxYield counts even when the deadline has
    // passed.
    return done();
}

CQuestionHook::CQuestionHook(int answer) : m_answer(answer)
{
    Register();
}

CQuestionHook::~CQuestionHook()
{
    Unregister();
}

int CQuestionHook::Enter(wxDialog* dialog)
{
    ++asked;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        message = box->GetMessage();
        messages.push_back(message);
        extendedMessage = box->GetExtendedMessage();
        caption = box->GetCaption();
        style = box->GetMessageDialogStyle();
    }
    // A value other than wxID_NONE keeps the dialog from being shown and becomes the result of its
    // ShowModal.
    return m_answer;
}

namespace {

// Asserts of the framework become test failures instead of modal dialogs.
void AssertToFailure(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wxWidgets assert in " << func << ": " << cond << " " << msg;
}

}  // namespace

int RunAll(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no framework, so it works without a display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new CTestApp);  // the framework owns the application object
    wxSetAssertHandler(AssertToFailure);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the framework did not start (no display?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);  // the log owns its target from here
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

}  // namespace GuiTest
