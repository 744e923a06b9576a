#pragma once

#include <vector>

#include <wx/app.h>

#include "update/IUpdateDone.h"

namespace TestSupport {

// The console application object of a test process; receives the update-done notification
// as the tool's application does.
class CTestApp : public wxAppConsole, public IUpdateDone
{
public:
    void UpdateDone() override { ++m_updateDoneCount; }
    void UpdateFailed(UpdateFailure why) override { m_failures.push_back(why); }
    int GetUpdateDoneCount() const { return m_updateDoneCount; }
    // The causes the engine reported with UpdateFailed, in order.
    const std::vector<UpdateFailure>& GetFailures() const { return m_failures; }
    void ResetUpdateDoneCount()
    {
        m_updateDoneCount = 0;
        m_failures.clear();
    }

private:
    int m_updateDoneCount = 0;
    std::vector<UpdateFailure> m_failures;
};

// The process's CTestApp (the test main creates it).
CTestApp& TestApp();

}  // namespace TestSupport
