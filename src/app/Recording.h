#pragma once

#include <cstdint>
#include <memory>

#include <wx/string.h>

namespace Driver {
class CExchangeRecorder;
}

namespace ToolApp {

class CLogFolder;

// The recording of the instrument's side of the run, written by the USB driver as it happens
// (src/driver/README.md, "Recordings"). Started before the USB layer so that it sees every
// device from the start; the update log names the recording and the recording names the log.
//
// The one a user asks for with --record FILE is written beside FILE and takes the place of an
// earlier recording there only when kept: when the update starts, or when the run ends
// (Finish). A run the user ends before its update starts (no to the question, Ctrl-C) leaves
// FILE as it was.
//
// Without --record (and without --no-record) each update's recording goes beside its log
// (StartBesideLogs): "<run>.recording.jsonl" in the log folder, made when the log starts
// (UpdateStarted) under the folder's rules, kept at once and pruned with the log. It holds what
// the driver saw since the previous update's recording ended, or since the program started,
// as the log does.
// Main thread.
class CRecording
{
public:
    // Creates the file and makes it the driver's recording until this object goes; the
    // header names `program` ("hx-os-update-cli 1.0") and the image (null: none). Null, with
    // the text to show in `error`, when the file cannot be written.
    static std::unique_ptr<CRecording> Start(const wxString& path, const wxString& program,
                                             const std::uint8_t* image, std::uint32_t imageSize, wxString& error);
    // The recording of each update, beside its log; held in memory until an update's log starts.
    static std::unique_ptr<CRecording> StartBesideLogs(const wxString& program, const std::uint8_t* image,
                                                       std::uint32_t imageSize);
    // Stops the driver's recording; must go after the USB layer. A recording never kept goes.
    ~CRecording();
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;

    // The recording of the process, or null.
    static CRecording* Active();
    // Makes the recording FILE from now on. False, with the text to show in `error`, when it
    // cannot take FILE's place (the run goes on; the recording goes at the end). Beside the
    // logs there is nothing to do: each update's file is kept as it starts.
    bool Keep(wxString& error);
    // How the run ended, as the log's result line says it; keeps the recording. Beside the
    // logs: ends the update's file (the next lines are held for the next update).
    void Finish(const wxString& result);
    // The update's log `logName` of the run `run` was started in `folder` (CUpdateLog): the
    // recording names it, and one beside the logs starts the update's file there. A file that
    // cannot be made is warned about in the log; the update goes on without it.
    void UpdateStarted(const CLogFolder& folder, const wxString& run, const wxString& logName);
    // Whether each update's recording goes beside its log.
    bool IsBesideLogs() const { return m_besideLogs; }
    // Whether the recording is FILE (Keep succeeded); beside the logs, whether the last
    // update's file was made.
    bool IsKept() const { return m_kept; }
    // The file, as an absolute path; beside the logs, the last update's (empty before one).
    const wxString& GetPath() const { return m_path; }
    // Whether the recording (beside the logs: the last update's) could not be written to its end.
    bool IsIncomplete() const;
    // What a program says at its end: where the recording is, that it could not be written to
    // the end, or that nothing was recorded. Beside the logs: about the last update's file, or
    // empty when no update started.
    wxString EndText() const;

private:
    CRecording(std::unique_ptr<Driver::CExchangeRecorder> recorder, const wxString& path, bool besideLogs);
    static wxString CannotWriteText(const wxString& path, const wxString& reason);

    std::unique_ptr<Driver::CExchangeRecorder> m_recorder;
    wxString m_path;
    const bool m_besideLogs;
    bool m_kept = false;
    bool m_attached = false;     // beside the logs: an update's file is being written
    bool m_endedShort = false;   // beside the logs: the last update's file could not be written to its end
    wxString m_keepError;  // why it could not be kept (made); empty while nothing failed
};

}  // namespace ToolApp
