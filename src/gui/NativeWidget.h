#pragma once

class wxGauge;
class wxStaticText;
class wxString;
class wxWindow;

// What the window needs of the desktop toolkit's own widgets and wxWidgets does not offer on
// this platform: the names a screen reader announces, and labels that the toolkit itself wraps
// to a width. GUI thread only; neither call blocks. The implementation is chosen by the build
// (NativeWidget_gtk.cpp for wxGTK).
namespace NativeWidget {

// Sets the accessible name of `window`: what a screen reader announces for it instead of (or, for
// a control without text, in the absence of) its content.
void SetAccessibleName(wxWindow& window, const wxString& name);

// Makes `dialog` an alert for screen readers (which announce it with its text as it appears),
// as the toolkit's own message boxes are, instead of a plain window.
void SetAlertRole(wxWindow& dialog);

// Lets the toolkit break `text`'s label between words to fit `width` pixels, and makes the
// control exactly that wide and as tall as the wrapped label. The label itself keeps no line
// breaks, so a screen reader reads it as one sentence. Call again after each change of the label.
void WrapToWidth(wxStaticText& text, int width);

// Draws the bar of `gauge` `height` pixels high whatever the theme asks for (themes draw it a
// few pixels high).
void SetBarHeight(wxGauge& gauge, int height);

}  // namespace NativeWidget
