#pragma once

#include <wx/msgdlg.h>  // declares the base of the generic message box
#include <wx/generic/msgdlgg.h>

// The question the window asks when Update is pressed for an instrument that runs the carried OS
// already, or a newer one: whether to install it all the same. "Do Not Install" is the default;
// Enter, Escape and the question's own close box answer it. A screen reader meets it as an
// alert. It runs the framework's modal loop, so EndModal ends it from outside (a signal that
// ends the tool while it is shown). GUI thread only.
class CInstallQuestion : public wxGenericMessageDialog
{
public:
    // text: what the instrument runs and the question (ToolApp::NotNewerText and
    // ToolApp::InstallAnywayQuestion). wxID_YES answers "Install".
    CInstallQuestion(wxWindow* parent, const wxString& text, const wxString& caption);

    // The framework creates the window on the first ShowModal, just before it shows it: the
    // role is given then.
    bool Show(bool show = true) override;
};
