#pragma once

#include <cstdint>

#include <wx/string.h>

// How the update logic talks to the user; implemented by the window. Called on the GUI thread
// only. Not owned by its callers; must outlive them.
class IProgress
{
public:
    virtual void SetPercent(std::int32_t percent) = 0;           // 0..100: the progress bar
    virtual void ShowMessage(const wxString& text) = 0;          // steps and errors
    virtual void ShowStatus(const wxString& text) = 0;           // the status line
    virtual void ShowImageVersion(const wxString& text) = 0;     // version of the carried OS
    virtual void EnableUpdate(bool enable) = 0;                  // the Update button

protected:
    ~IProgress() = default;
};
