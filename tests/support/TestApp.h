#pragma once

#include <wx/app.h>

#include "update/IUpdateDone.h"

namespace TestSupport {

// The console application object of a test process; receives the update-done notification
// as the tool's application does.
class CTestApp : public wxAppConsole, public IUpdateDone
{
public:
    void UpdateDone() override { ++m_updateDoneCount; }
    int GetUpdateDoneCount() const { return m_updateDoneCount; }
    void ResetUpdateDoneCount() { m_updateDoneCount = 0; }

private:
    int m_updateDoneCount = 0;
};

// The process's CTestApp (the test main creates it).
CTestApp& TestApp();

}  // namespace TestSupport
