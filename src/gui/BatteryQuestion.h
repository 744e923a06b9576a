#pragma once

#include <wx/msgdlg.h>  // declares the base of the generic message box
#include <wx/generic/msgdlgg.h>

// The question the window asks when Update is pressed while the computer runs on its battery:
// what a battery running out would leave the instrument with, and whether to wait for mains
// power ("Wait for Power", the default: wxID_YES), update now ("Update Now": wxID_NO) or neither
// ("Cancel", Escape and the close box: wxID_CANCEL). An alert for a screen reader; EndModal
// ends it from outside, as the quit question. GUI thread only.
class CBatteryQuestion : public wxGenericMessageDialog
{
public:
    explicit CBatteryQuestion(wxWindow* parent);

    // The framework creates the window on the first ShowModal: the role is given then.
    bool Show(bool show = true) override;
};
