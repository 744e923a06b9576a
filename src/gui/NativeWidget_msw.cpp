#include "gui/NativeWidget.h"

#include <windows.h>

#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace NativeWidget {

void SetAccessibleName(wxWindow& window, const wxString& name)
{
    // Windows' own accessibility (MSAA, UI Automation) names a control by its window text. A
    // static text shows its text, and a static picture takes its text for the name of its
    // picture: only the other controls (the progress bar) take the name as their text.
    if (wxDynamicCast(&window, wxStaticText) != nullptr || wxDynamicCast(&window, wxStaticBitmap) != nullptr)
        return;
    HWND handle = static_cast<HWND>(window.GetHandle());
    if (handle != nullptr)
        SetWindowTextW(handle, name.wc_str());
}

void SetAlertRole(wxWindow& dialog)
{
    // Windows' message boxes announce themselves with the alert event once they appear: screen
    // readers then read the dialog's text at once, not only its title. A call that is still
    // waiting goes with the dialog.
    dialog.CallAfter([&dialog] {
        HWND handle = static_cast<HWND>(dialog.GetHandle());
        if (handle != nullptr)
            NotifyWinEvent(EVENT_SYSTEM_ALERT, handle, OBJID_CLIENT, CHILDID_SELF);
    });
}

void WrapToWidth(wxStaticText& text, int width)
{
    HWND handle = static_cast<HWND>(text.GetHandle());
    if (handle == nullptr)
        return;
    // A left-aligned static control breaks its text between words at its own width; the height
    // it needs there is measured as it draws (its font, the same breaking).
    HDC dc = GetDC(handle);
    // The font is kept while it is selected: the handle belongs to it.
    const wxFont font = text.GetFont();
    HGDIOBJ previous = SelectObject(dc, font.GetHFONT());
    RECT bounds{0, 0, width, 0};
    const wxString label = text.GetLabel();
    DrawTextW(dc, label.wc_str(), -1, &bounds, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(handle, dc);
    text.SetMinSize(wxSize(width, bounds.bottom - bounds.top));
}

void SetBarHeight(wxGauge& gauge, int height)
{
    // The progress bar fills whatever height it is given.
    gauge.SetMinSize(wxSize(gauge.GetMinSize().GetWidth(), height));
}

}  // namespace NativeWidget
