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
// the recording names the log. Main thread.
class CRecording
{
public:
    // Creates the file and makes it the driver's recording until this object goes; the
    // header names `program` ("hx-os-update-cli 1.0") and the image (null: none). Null, with
    // the text to show in `error`, when the file cannot be written.
    static std::unique_ptr<CRecording> Start(const wxString& path, const wxString& program,
                                             const std::uint8_t* image, std::uint32_t imageSize, wxString& error);
    // Stops the driver's recording; must go after the USB layer.
    ~CRecording();
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;

    // How the run ended, as the log's result line says it.
    void Finish(const wxString& result);
    // The file, as an absolute path.
    const wxString& GetPath() const { return m_path; }
    // What a program says at its end: where the recording is, or that it could not be
    // written to the end.
    wxString EndText() const;

private:
    CRecording(std::unique_ptr<Driver::CExchangeRecorder> recorder, const wxString& path);

    std::unique_ptr<Driver::CExchangeRecorder> m_recorder;
    wxString m_path;
};

}  // namespace ToolApp
