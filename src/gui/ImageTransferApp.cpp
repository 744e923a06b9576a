#include "gui/ImageTransferApp.h"

#include <exception>

#include <wx/msgdlg.h>

#include "gui/ImageTransferFrame.h"
#include "gui/ToolNames.h"

bool CImageTransferApp::OnInit()
{
    // Parses the standard options ("help", "verbose"); the tool starts whatever they say.
    wxApp::OnInit();
    SetVendorName(ToolNames::kVendor);
    SetAppName(ToolNames::AppName());
    try {
        frame = new CImageTransferFrame(ToolNames::AppName(), wxDefaultPosition, wxDefaultSize);
    } catch (const std::exception& e) {
        // Only the USB layer's start can fail here (the system offers no USB access at all).
        wxMessageBox(wxString::Format("ERROR: The USB system cannot be used: %s", e.what()), ToolNames::AppName(),
                     wxOK | wxICON_ERROR);
        return false;
    }
    frame->Show(true);
    return true;
}

void CImageTransferApp::UpdateDone()
{
    if (frame != nullptr)
        frame->OnUpdateDone();
}

void CImageTransferApp::UpdateFailed(UpdateFailure)
{
    if (frame != nullptr)
        frame->OnUpdateFailed();
}
