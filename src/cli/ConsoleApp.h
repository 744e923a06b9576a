#pragma once

#include <wx/app.h>

#include "update/IUpdateDone.h"

namespace Cli {

// The console program's application object (wxBase only): the update engine finds it as the
// framework's application and tells it how an update ended; it passes that on to the command
// that runs the update. Main thread only.
class CConsoleApp : public wxAppConsole, public IUpdateDone
{
public:
    // listener: not owned; null while no update runs. Must outlive its registration.
    void SetListener(IUpdateDone* listener) { m_listener = listener; }

    void UpdateDone() override;
    void UpdateFailed(UpdateFailure why) override;

private:
    IUpdateDone* m_listener = nullptr;
};

}  // namespace Cli
