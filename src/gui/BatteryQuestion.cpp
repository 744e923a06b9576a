/*
 * Builds the battery warning as a generic message box with its own button labels, and gives it the
 * alert role each time it is about to be shown.
 */
#include "gui/BatteryQuestion.h"

#include "app/Hints.h"
#include "gui/NativeWidget.h"
#include "gui/ToolNames.h"

CBatteryQuestion::CBatteryQuestion(wxWindow* parent)
    : wxGenericMessageDialog(parent, ToolApp::OnBatteryText(), ToolNames::AppName(),
                             wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_WARNING)
{
    SetExtendedMessage("Wait until the computer is connected to mains power? The update then starts by itself.");
    SetYesNoCancelLabels("Wait for Power", "Update Now", "Cancel");
}

bool CBatteryQuestion::Show(bool show)
{
    // The role is set ahead of the base call, so it is in place when the window appears; hiding
    // leaves it alone.
    if (show)
        NativeWidget::SetAlertRole(*this);
    return wxGenericMessageDialog::Show(show);
}
