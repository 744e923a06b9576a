// The body of every test main that needs the framework: one console application object and
// one initialisation per process; wxWidgets' logs and asserts go to stderr (an assert is also
// a test failure), never to a dialog.
#include "TestRunner.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "EventLoop.h"
#include "TestApp.h"

namespace TestSupport {

CTestApp& TestApp()
{
    return dynamic_cast<CTestApp&>(*wxAppConsole::GetInstance());
}

namespace {

void AssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg)
{
    std::fprintf(stderr, "wx assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(msg.utf8_str()));
    ADD_FAILURE() << "wxWidgets assert: " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

int RunTests(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxAppConsole::SetInstance(new CTestApp);
    wxInitializer framework(argc, argv);
    if (!framework.IsOk())
    {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(AssertToStderr);
    const int result = RUN_ALL_TESTS();
    DestroyEventLoop();
    return result;
}

}  // namespace TestSupport
