#include "app/Recording.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "app/FileNameText.h"
#include "driver/ExchangeRecorder.h"
#include "image/BinFile.h"
#include "image/CabFile.h"
#include "update/UpdateEngine.h"

namespace ToolApp {

namespace {

CRecording* g_active = nullptr;

// "v2.05, build 1234", as the tool shows it; empty when the image is not one.
std::string ImageVersion(const std::uint8_t* image, std::uint32_t size)
{
    if (image == nullptr)
        return std::string();
    const Quorl::CCabFile cab(image, size);
    if (!cab.IsValid() || cab.GetOffset(0) == 0 || !cab.IsPresent(0))
        return std::string();
    const Quorl::CBinFile bin(image + cab.GetOffset(0), cab.GetSize(0));
    if (!bin.IsValid())
        return std::string();
    return CUpdateEngine::FormatVersion(bin.GetVersion(), bin.GetBuild()).ToStdString();
}

}  // namespace

std::unique_ptr<CRecording> CRecording::Start(const wxString& path, const wxString& program,
                                              const std::uint8_t* image, std::uint32_t imageSize,
                                              wxString& error)
{
    Driver::RecordingHeader header;
    header.tool = program.ToStdString();
    header.imageVersion = ImageVersion(image, imageSize);
    header.imageSize = image != nullptr ? imageSize : 0;
    std::string reason;
    std::unique_ptr<Driver::CExchangeRecorder> recorder =
        Driver::CExchangeRecorder::Create(std::string(path.fn_str()), header, reason);
    if (!recorder) {
        error = CannotWriteText(path, wxString::FromUTF8(reason.c_str()));
        return nullptr;
    }
    wxFileName absolute(path);
    absolute.MakeAbsolute();
    const wxString full = absolute.GetFullPath();
    wxLogMessage("Recording the exchange with the instrument into %s", FileNameText(full));
    return std::unique_ptr<CRecording>(new CRecording(std::move(recorder), full));
}

wxString CRecording::CannotWriteText(const wxString& path, const wxString& reason)
{
    return wxString::Format("ERROR: The recording cannot be written to %s: %s. Name a new file, or an earlier "
                            "recording, in a folder you can write to.",
                            FileNameText(path), reason);
}

CRecording::CRecording(std::unique_ptr<Driver::CExchangeRecorder> recorder, const wxString& path)
    : m_recorder(std::move(recorder)), m_path(path)
{
    Driver::CExchangeRecorder::Install(m_recorder.get());
    g_active = this;
}

CRecording::~CRecording()
{
    Driver::CExchangeRecorder::Install(nullptr);
    if (g_active == this)
        g_active = nullptr;
}

CRecording* CRecording::Active()
{
    return g_active;
}

bool CRecording::Keep(wxString& error)
{
    std::string reason;
    m_kept = m_kept || m_recorder->Keep(reason);
    m_keepError = m_kept ? wxString() : CannotWriteText(m_path, wxString::FromUTF8(reason.c_str()));
    error = m_keepError;
    return m_kept;
}

void CRecording::Finish(const wxString& result)
{
    m_recorder->Result(result.ToStdString());
    wxString error;
    Keep(error);
}

wxString CRecording::EndText() const
{
    if (!m_keepError.empty())
        return m_keepError;
    if (!m_kept)
        return wxString::Format("Nothing was recorded; %s was left as it was.", FileNameText(m_path));
    if (m_recorder->Failed())
        return wxString::Format("ERROR: The recording %s could not be written to the end (is the disk full?); "
                                "it holds the run up to that point.",
                                FileNameText(m_path));
    return wxString::Format("The recording of this run is %s", FileNameText(m_path));
}

}  // namespace ToolApp
