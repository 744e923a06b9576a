/*
 * Passes the update's outcome to the registered listener, or drops it without one.
 */
#include "cli/ConsoleApp.h"

namespace Cli {

void CConsoleApp::UpdateDone()
{
    if (m_listener != nullptr)
        m_listener->UpdateDone();
}

void CConsoleApp::UpdateFailed(UpdateFailure why)
{
    if (m_listener != nullptr)
        m_listener->UpdateFailed(why);
}

}  // namespace Cli
