#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

// One framework initialisation for the whole test process; logs and asserts go to stderr
// instead of a dialog.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxInitializer framework;
    if (!framework.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE() << "wx assert " << file << ":" << line << " " << func << ": " << cond << " " << msg;
    });
    return RUN_ALL_TESTS();
}
