#include "gui/InstallQuestion.h"

#include "gui/NativeWidget.h"

CInstallQuestion::CInstallQuestion(wxWindow* parent, const wxString& text, const wxString& caption)
    : wxGenericMessageDialog(parent, text, caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION)
{
    SetExtendedMessage("Keep the instrument connected until the update has ended.");
    SetYesNoLabels("Install", "Do Not Install");
    // Without a Cancel button the framework takes Escape and the close box for Yes.
    SetEscapeId(wxID_NO);
}

bool CInstallQuestion::Show(bool show)
{
    if (show)
        NativeWidget::SetAlertRole(*this);
    return wxGenericMessageDialog::Show(show);
}
