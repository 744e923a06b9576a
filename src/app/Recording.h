#pragma once

#include <cstdint>
#include <memory>

#include <wx/string.h>

namespace Driver {
class CExchangeRecorder;
}

namespace ToolApp {

// The recording a user asks for with --record FILE: the instrument's side of the run, written
// by the USB driver as it happens (src/driver/README.md, "Recordings"). Started before the USB
// layer so that it sees every device from the start; the update log names the recording and
// the recording names the log. It is written beside FILE and takes the place of an earlier
// recording there only when kept: when the update starts, or when the run ends (Finish). A run
// the user ends before its update starts (no to the question, Ctrl-C) leaves FILE as it was.
// Main thread.
class CRecording
{
public:
    // Creates the file and makes it the driver's recording until this object goes; the
    // header names `program` ("hx-os-update-cli 1.0") and the image (null: none). Null, with
    // the text to show in `error`, when the file cannot be written.
    static std::unique_ptr<CRecording> Start(const wxString& path, const wxString& program,
                                             const std::uint8_t* image, std::uint32_t imageSize, wxString& error);
    // Stops the driver's recording; must go after the USB layer. A recording never kept goes.
    ~CRecording();
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;

    // The recording of the process, or null.
    static CRecording* Active();
    // Makes the recording FILE from now on. False, with the text to show in `error`, when it
    // cannot take FILE's place (the run goes on; the recording goes at the end).
    bool Keep(wxString& error);
    // How the run ended, as the log's result line says it; keeps the recording.
    void Finish(const wxString& result);
    // Whether the recording is FILE (Keep succeeded).
    bool IsKept() const { return m_kept; }
    // The file, as an absolute path.
    const wxString& GetPath() const { return m_path; }
    // What a program says at its end: where the recording is, that it could not be written to
    // the end, or that nothing was recorded.
    wxString EndText() const;

private:
    CRecording(std::unique_ptr<Driver::CExchangeRecorder> recorder, const wxString& path);
    static wxString CannotWriteText(const wxString& path, const wxString& reason);

    std::unique_ptr<Driver::CExchangeRecorder> m_recorder;
    wxString m_path;
    bool m_kept = false;
    wxString m_keepError;  // why it could not be kept; empty while nothing failed
};

}  // namespace ToolApp
