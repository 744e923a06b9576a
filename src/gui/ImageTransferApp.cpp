#include "gui/ImageTransferApp.h"

#include "gui/ImageTransferFrame.h"
#include "gui/ToolNames.h"

bool CImageTransferApp::OnInit()
{
    // Parses the standard options ("help", "verbose"); the tool starts whatever they say.
    wxApp::OnInit();
    SetVendorName(ToolNames::kVendor);
    SetAppName(ToolNames::AppName());
    frame = new CImageTransferFrame(ToolNames::AppName(), wxDefaultPosition, wxDefaultSize);
    frame->Show(true);
    return true;
}

void CImageTransferApp::UpdateDone()
{
    if (frame != nullptr)
        frame->OnUpdateDone();
}
