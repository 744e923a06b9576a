#pragma once

#include "update/IProgress.h"

namespace Cli {

class CConsoleOutput;

// The console program's IProgress: every text of the update logic goes to the log and to the
// output; it remembers the image's version and whether the update is offered (the window's
// Update button).
// Main thread only.
class CConsoleProgress : public IProgress
{
public:
    // output: not owned; must outlive this object.
    explicit CConsoleProgress(CConsoleOutput& output);

    void SetPercent(std::int32_t percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowImageVersion(const wxString& text) override;
    void EnableUpdate(bool enable) override;

    // The image's origin, logged beside its version.
    void SetImageOrigin(const wxString& origin) { m_imageOrigin = origin; }
    const wxString& GetImageOrigin() const { return m_imageOrigin; }
    // The engine offers an update: the window's Update button would be enabled.
    bool IsUpdateOffered() const { return m_updateOffered; }
    const wxString& GetImageVersion() const { return m_imageVersion; }
    // While quiet, texts go to the log only; the last one is kept for the caller to tell.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    const wxString& GetLastText() const { return m_lastText; }

private:
    void Show(const wxString& text);

    CConsoleOutput& m_output;  // not owned
    wxString m_imageOrigin;
    wxString m_imageVersion;
    std::int32_t m_percent = -1;
    bool m_updateOffered = false;
    bool m_quiet = false;
    wxString m_lastText;
};

}  // namespace Cli
