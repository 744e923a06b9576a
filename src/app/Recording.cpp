/*
 * Ties the driver's exchange recorder to the life of the run and decides when its file is made and
 * kept. Construction installs the recorder and publishes the object through g_active; destruction
 * undoes both. m_besideLogs splits the behaviour: a named file is created by Start and kept by
 * Keep or Finish, whereas beside the logs UpdateStarted attaches a file for an update and Finish
 * detaches it, with the same recorder staying installed in between. The flags and m_keepError
 * carry the outcome to EndText.
 */
#include "app/Recording.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "app/FileNameText.h"
#include "app/LogFolder.h"
#include "app/UpdateLog.h"
#include "driver/ExchangeRecorder.h"
#include "image/BinFile.h"
#include "image/CabFile.h"
#include "update/UpdateEngine.h"

namespace ToolApp {

namespace {

// Not owned: set by the constructor and cleared by the destructor of the object it points to.
CRecording* g_active = nullptr;

// "v2.05, build 1234", as the tool shows it; empty when the image is not one.
std::string ImageVersion(const std::uint8_t* image, std::uint32_t size)
{
    if (image == nullptr)
        return std::string();
    const Quorl::CCabFile cab(image, size);
    // Only entry 0 is looked at. An offset of 0 would make the container's own start pass for the
    // entry's data.
    if (!cab.IsValid() || cab.GetOffset(0) == 0 || !cab.IsPresent(0))
        return std::string();
    const Quorl::CBinFile bin(image + cab.GetOffset(0), cab.GetSize(0));
    if (!bin.IsValid())
        return std::string();
    return CUpdateEngine::FormatVersion(bin.GetVersion(), bin.GetBuild()).ToStdString();
}

// What the header says: the tool and the image's version and size, never the image's file.
Driver::RecordingHeader Header(const wxString& program, const std::uint8_t* image, std::uint32_t imageSize)
{
    Driver::RecordingHeader header;
    header.tool = program.ToStdString();
    header.imageVersion = ImageVersion(image, imageSize);
    // A size passed along with a null image is not written.
    header.imageSize = image != nullptr ? imageSize : 0;
    return header;
}

}  // namespace

std::unique_ptr<CRecording> CRecording::StartBesideLogs(const wxString& program, const std::uint8_t* image,
                                                        std::uint32_t imageSize)
{
    // There is no path yet: UpdateStarted sets it for each update. Plain new is used because the
    // constructor is private and out of make_unique's reach.
    return std::unique_ptr<CRecording>(
        new CRecording(Driver::CExchangeRecorder::CreateHeld(Header(program, image, imageSize)), wxString(), true));
}

std::unique_ptr<CRecording> CRecording::Start(const wxString& path, const wxString& program,
                                              const std::uint8_t* image, std::uint32_t imageSize,
                                              wxString& error)
{
    const Driver::RecordingHeader header = Header(program, image, imageSize);
    std::string reason;
    std::unique_ptr<Driver::CExchangeRecorder> recorder =
        Driver::CExchangeRecorder::Create(std::string(path.mb_str(*wxConvFileName)), header, reason);
    if (!recorder) {
        error = CannotWriteText(path, wxString::FromUTF8(reason.c_str()));
        return nullptr;
    }
    // Made absolute so that the path shown at the end still holds if the current directory changes
    // during the run.
    wxFileName absolute(path);
    absolute.MakeAbsolute();
    const wxString full = absolute.GetFullPath();
    wxLogMessage("Recording the exchange with the instrument into %s", FileNameText(full));
    return std::unique_ptr<CRecording>(new CRecording(std::move(recorder), full, false));
}

wxString CRecording::CannotWriteText(const wxString& path, const wxString& reason)
{
    return wxString::Format("ERROR: The recording cannot be written to %s: %s. Name a new file, or an earlier "
                            "recording, in a folder you can write to.",
                            FileNameText(path), reason);
}

CRecording::CRecording(std::unique_ptr<Driver::CExchangeRecorder> recorder, const wxString& path, bool besideLogs)
    : m_recorder(std::move(recorder)), m_path(path), m_besideLogs(besideLogs)
{
    Driver::CExchangeRecorder::Install(m_recorder.get());
    g_active = this;
}

CRecording::~CRecording()
{
    // Uninstalled in the body because m_recorder is destroyed after it; the driver must not be
    // left with a pointer to a recorder that is gone.
    Driver::CExchangeRecorder::Install(nullptr);
    // A recording made later may have taken the place, and then it stays the active one.
    if (g_active == this)
        g_active = nullptr;
}

CRecording* CRecording::Active()
{
    return g_active;
}

bool CRecording::Keep(wxString& error)
{
    if (m_besideLogs) {
        error.clear();
        return true;
    }
    std::string reason;
    // Once kept, it stays kept and the recorder is not asked again. After a failure the next call
    // tries afresh, so the Keep in Finish can still succeed and clear the earlier error.
    m_kept = m_kept || m_recorder->Keep(reason);
    m_keepError = m_kept ? wxString() : CannotWriteText(m_path, wxString::FromUTF8(reason.c_str()));
    error = m_keepError;
    return m_kept;
}

void CRecording::Finish(const wxString& result)
{
    if (m_besideLogs) {
        // Without an update's file open, as before the first update or on a second Finish, the
        // result is dropped and does not land among the lines held for the next update.
        if (!m_attached)
            return;
        m_recorder->Result(result.ToStdString());
        // Read before Detach and after the result line, so that a failure to write that line
        // counts too; IsIncomplete answers from this copy once the file is detached.
        m_endedShort = m_recorder->Failed();
        m_recorder->Detach();
        m_attached = false;
        return;
    }
    m_recorder->Result(result.ToStdString());
    // Not passed on: Keep also stores the text in m_keepError, which EndText returns.
    wxString error;
    Keep(error);
}

void CRecording::UpdateStarted(const CLogFolder& folder, const wxString& run, const wxString& logName)
{
    if (m_besideLogs) {
        const wxString path = folder.PathOf(run + CUpdateLog::kRecordingSuffix);
        std::string reason;
        m_attached = m_recorder->Attach(std::string(path.mb_str(*wxConvFileName)), reason);
        // Keep is tried only after a successful Attach, so `reason` belongs to the step that
        // failed. If Keep fails, the file is detached again: beside the logs, m_attached is never
        // left true without m_kept.
        m_kept = m_attached && m_recorder->Keep(reason);
        if (m_attached && !m_kept) {
            m_recorder->Detach();
            m_attached = false;
        }
        m_path = m_kept ? path : wxString();
        // Clears what the previous update's file left behind.
        m_endedShort = false;
        m_keepError = m_kept ? wxString()
                             : wxString::Format("WARNING: The update's recording cannot be written (%s: %s). The "
                                                "update goes on without it.",
                                                FileNameText(path), wxString::FromUTF8(reason.c_str()));
        if (m_kept)
            wxLogMessage("The recording of this update is %s, beside this log",
                         FileNameText(run + CUpdateLog::kRecordingSuffix));
        else
            wxLogWarning("%s", m_keepError);
    }
    // The recording names its log by the file's name alone: the folder is in the user's home.
    m_recorder->LogFile(std::string(logName.utf8_str()));
}

bool CRecording::IsIncomplete() const
{
    // While a file is attached, or for a named file, the recorder itself is asked; between updates
    // it no longer speaks for the last file, so the saved flag does.
    return m_besideLogs && !m_attached ? m_endedShort : m_recorder->Failed();
}

wxString CRecording::EndText() const
{
    // Comes first because a failed Keep also leaves m_kept false, and the next test would then say
    // that nothing was recorded, or nothing at all, in place of the reason.
    if (!m_keepError.empty())
        return m_keepError;
    if (!m_kept)
        return m_besideLogs ? wxString()
                            : wxString::Format("Nothing was recorded; %s was left as it was.", FileNameText(m_path));
    if (IsIncomplete())
        return wxString::Format("ERROR: The recording %s could not be written to the end (is the disk full?); "
                                "it holds the run up to that point.",
                                FileNameText(m_path));
    if (m_besideLogs)
        return wxString::Format("The recording of this update is %s", FileNameText(m_path));
    return wxString::Format("The recording of this run is %s", FileNameText(m_path));
}

}  // namespace ToolApp
