#include "gui/QuitQuestion.h"

#include "app/Hints.h"
#include "gui/NativeWidget.h"

CQuitQuestion::CQuitQuestion(wxWindow* parent, InstrumentOs os)
    : wxGenericMessageDialog(parent, "Update is in progress. Are you sure you want to quit?", "Vell Update Tool",
                             wxYES_NO | wxNO_DEFAULT | wxICON_WARNING)
{
    SetExtendedMessage(ToolApp::QuitConsequence(os));
    // Without a Cancel button the framework takes Escape and the close box for Yes.
    SetEscapeId(wxID_NO);
}

bool CQuitQuestion::Show(bool show)
{
    if (show)
        NativeWidget::SetAlertRole(*this);
    return wxGenericMessageDialog::Show(show);
}
