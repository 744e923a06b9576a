#pragma once

#include <wx/panel.h>

// The class of the window's panel as the layout names it ("myXRCPanel"); the layout loader
// creates it by name, so it is registered with the framework's class information.
class myXRCPanel : public wxPanel
{
public:
    myXRCPanel() = default;

private:
    wxDECLARE_DYNAMIC_CLASS(myXRCPanel);
    wxDECLARE_EVENT_TABLE();
};
