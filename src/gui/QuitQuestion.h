#pragma once

#include <wx/msgdlg.h>  // declares the base of the generic message box
#include <wx/generic/msgdlgg.h>

#include "update/InstrumentOs.h"

// The question the window asks before it lets the user quit a running update: "Update is in
// progress. Are you sure you want to quit?", with what quitting now leaves the instrument with
// below it. No is the default; Enter, Escape and the question's own close box answer No. A
// screen reader meets it as an alert, as it meets the toolkit's own message boxes. Unlike
// those, it runs the framework's modal loop, so EndModal ends it from outside (when the update
// ends, or a signal ends the tool, while it is shown). GUI thread only.
class CQuitQuestion : public wxGenericMessageDialog
{
public:
    // os: what the instrument's OS is now (CUpdateEngine::GetInstrumentOs).
    CQuitQuestion(wxWindow* parent, InstrumentOs os);

    // The framework creates the window on the first ShowModal, just before it shows it: the
    // role is given then.
    bool Show(bool show = true) override;
};
