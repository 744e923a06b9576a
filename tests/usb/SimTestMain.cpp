// main() of the test executables that talk to the simulated instrument: the process re-runs
// itself under umockdev's preload first, then gets one console application object and one
// framework initialisation; wxWidgets' logs and asserts go to stderr and fail the test.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "EventLoop.h"
#include "TestApp.h"
#include "sim/SimulatedInstrument.h"

namespace TestSupport {
CTestApp& TestApp()
{
    return dynamic_cast<CTestApp&>(*wxAppConsole::GetInstance());
}
}  // namespace TestSupport

namespace {
void AssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "wx assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    ADD_FAILURE() << "wxWidgets assert: " << cond.utf8_str() << " " << msg.utf8_str();
}
}  // namespace

int main(int argc, char** argv)
{
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    wxAppConsole::SetInstance(new TestSupport::CTestApp);
    wxInitializer framework(argc, argv);
    if (!framework.IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(AssertToStderr);
    const int result = RUN_ALL_TESTS();
    TestSupport::DestroyEventLoop();
    return result;
}
