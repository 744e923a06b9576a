#include "update/UpdateEngine.h"

#include <algorithm>

#include <wx/app.h>

#include "image/BinFile.h"
#include "image/CabFile.h"
#include "update/IUpdateDone.h"
#include "update/Texts.h"

namespace Ctrl = Quorl::Protocol::Ctrl;

namespace {

// The port's codes for failed bulk and interrupt reads, which accompany an instrument that
// reboots or is unplugged.
constexpr std::int32_t kBulkReadFailed = 19;
constexpr std::int32_t kInterruptReadFailed = 21;

constexpr std::uint32_t kITProtocolId = 2;
constexpr std::uint32_t kUIProtocolId = 6;
constexpr std::uint32_t kDisplayRevision = 1;

constexpr const char* kParseError = "ERROR: Resource CAB-file parse error.";
constexpr const char* kOsFileBroken = "ERROR: OS BinFile seems broken. Checksum does not match.";

}  // namespace

CUpdateEngine::CUpdateEngine(IProgress* progress, Fenwix::Port::CHostPortBase* port)
    : CCtrlBase(port), m_progress(progress), m_port(port)
{
    // A connection reported during the registration meets Failed and is ignored.
    m_state = EngineState::Failed;
    m_port->Register(this);
    m_state = EngineState::Idle;
}

CUpdateEngine::~CUpdateEngine()
{
    m_port->Unregister(this);
}

wxString CUpdateEngine::FormatVersion(std::uint16_t version, std::uint16_t build)
{
    const wxString buildText = version % 2 != 0 ? wxString::Format(", build %d", build) : wxString();
    return wxString::Format("v%.2f%s", version / 100.0, buildText);
}

void CUpdateEngine::Fail(FailureCause why, const wxString& text)
{
    EndFailed(why, &text);
}

void CUpdateEngine::FailOutOfTurn(const char* what)
{
    Fail(FailureCause::OutOfTurn, Texts::StateBroken(what, static_cast<int>(m_state)));
}

void CUpdateEngine::EndFailed(FailureCause why, const wxString* text)
{
    const bool first = m_state != EngineState::Failed;
    m_state = EngineState::Failed;
    // A reply countdown keeps running (its timeout text follows a lost contact); the quiet
    // time and the reboot wait have nothing left to do.
    if (m_countdown != Countdown::Reply)
        StopTimeout();
    // A transfer still under way must neither carry on nor report behind a failed engine.
    if (m_transfer)
        m_transfer->Cancel();
    if (text != nullptr)
        m_progress->ShowMessage(*text);
    if (!first)
        return;
    // The first failure is the cause; what follows it (a timeout after a lost contact, say)
    // only changes the text.
    m_cause = why;
    // Failed has no way out: nothing is left to press, and the computer may sleep again.
    m_progress->EnableUpdate(false);
    if (auto* app = dynamic_cast<IUpdateDone*>(wxTheApp))
        app->UpdateFailed(KindOf(why));
}

template <class Request, class Fill>
void CUpdateEngine::SendRequest(EngineState awaiting, Fill fill)
{
    Quorl::CMsgBuffer buffer(m_messageBuffer.get(), m_messageBufferSize * 8);
    Request request(this);
    fill(request);
    request.Write(buffer);
    m_state = awaiting;
    m_askedThisConnection = true;
    Send(buffer);
}

void CUpdateEngine::QueryVersionSpec(std::uint32_t imageType, EngineState awaiting)
{
    SendRequest<Ctrl::CQryVersionSpec>(awaiting, [imageType](Ctrl::CQryVersionSpec& request) {
        request.imageType = imageType;
    });
    StartCountdown(Countdown::Reply, Fenwix::Port::kReplyTimeoutMs);
}

void CUpdateEngine::StartCountdown(Countdown kind, std::int32_t milliseconds)
{
    m_countdown = kind;
    StartTimeout(milliseconds);
}

bool CUpdateEngine::Settling() const
{
    return m_countdown == Countdown::Settle && IsRunning();
}

bool CUpdateEngine::LeftOver() const
{
    return !m_askedThisConnection;
}

void CUpdateEngine::QueryVersion()
{
    SendRequest<Ctrl::CQryVersion>(EngineState::AwaitVersion, [](Ctrl::CQryVersion&) {});
    StartCountdown(Countdown::Reply, Fenwix::Port::kReplyTimeoutMs);
}

void CUpdateEngine::QueryProtocol()
{
    SendRequest<Ctrl::CQryProtocol>(EngineState::AwaitProtocol, [](Ctrl::CQryProtocol&) {});
    StartCountdown(Countdown::Reply, Fenwix::Port::kReplyTimeoutMs);
}

void CUpdateEngine::RequestReboot(std::uint32_t mode, EngineState awaiting)
{
    // No reply countdown: the instrument answers by leaving the USB and coming back, however
    // long that takes. The countdown only tells when to add a hint to the waiting text.
    SendRequest<Ctrl::CReqReboot>(awaiting, [mode](Ctrl::CReqReboot& request) {
        request.mode = mode;
    });
    StartCountdown(Countdown::RebootHint, kRebootHintMs);
}

// --- the carried image ---------------------------------------------------------------------

CUpdateEngine::ImageFault CUpdateEngine::CheckImage(const std::uint8_t* data, std::uint32_t size,
                                                    std::uint16_t& version, std::uint16_t& build)
{
    const Quorl::CCabFile cab(data, size);
    if (!cab.IsValid())
        return ImageFault::Container;
    // An absent entry 0 has no bytes to check, like one at offset 0.
    if (cab.GetOffset(0) == 0 || !cab.IsPresent(0))
        return ImageFault::NoOsFile;
    const Quorl::CBinFile bin(data + cab.GetOffset(0), cab.GetSize(0));
    if (!bin.IsValid())
        return ImageFault::OsFile;
    version = bin.GetVersion();
    build = bin.GetBuild();
    return ImageFault::None;
}

bool CUpdateEngine::LoadResourceImage(const std::uint8_t* data, std::uint32_t size)
{
    auto report = [this](const wxString& status, const wxString& message) {
        m_progress->ShowStatus(status);
        m_progress->ShowMessage(message);
        return false;
    };
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    switch (CheckImage(data, size, version, build))
    {
    case ImageFault::Container:
        return report("ERROR: Resource CAB-file does not validate.",
                      "ERROR: Resource CAB-file does note validate.");
    case ImageFault::NoOsFile:
        return report(kParseError, kParseError);
    case ImageFault::OsFile:
        return report(kOsFileBroken, kOsFileBroken);
    case ImageFault::None:
        break;
    }
    m_imageVersion = version;
    m_imageBuild = build;
    m_progress->ShowImageVersion(FormatVersion(m_imageVersion, m_imageBuild));
    return true;
}

// --- starting an update --------------------------------------------------------------------

bool CUpdateEngine::CheckReady()
{
    if (m_state != EngineState::Idle || Settling())
    {
        m_progress->ShowMessage("Cannot process files if not idle.");
        return false;
    }
    if (!m_port->IsConnected())
    {
        m_cause = FailureCause::NoInstrument;
        m_progress->ShowMessage(wxString::Format("ERROR: No %s connected.", Texts::kDisplayName));
        return false;
    }
    if (!SizeBuffer())
    {
        m_cause = FailureCause::MessageSizeTooSmall;
        return false;
    }
    return true;
}

bool CUpdateEngine::SizeBuffer()
{
    // Every frame must fit what the instrument accepts and what the transport carries: an
    // instrument that accepts more than the transport carries gets the largest frames the
    // transport carries. The buffer never grows beyond that, whatever the instrument reports.
    const std::uint32_t size = std::min(m_port->GetPortInfo(), m_port->GetMaxFrameSize());
    // Refused before anything is written: every request of the update must fit the buffer.
    if (size < kMinMessageBufferSize)
    {
        m_progress->ShowMessage(
            wxString::Format(Texts::kMessageSizeTooSmall, size, kMinMessageBufferSize));
        return false;
    }
    if (size != m_messageBufferSize || !m_messageBuffer)
    {
        // No transfer is under way here: a client left from an earlier one must not keep
        // pointing at the buffer that is replaced.
        DropTransfer();
        m_messageBuffer.reset(new std::uint8_t[size]);
        m_messageBufferSize = size;
    }
    return true;
}

bool CUpdateEngine::ProcessFile(const std::uint8_t* data, std::uint32_t size)
{
    m_imageData = data;
    m_imageSize = size;
    if (!CheckReady())
        return false;
    // The whole image is checked here, as at start-up, whoever calls: nothing unchecked is
    // ever sent to the instrument.
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    const ImageFault fault = CheckImage(data, size, version, build);
    if (fault != ImageFault::None)
    {
        const char* text = fault == ImageFault::Container ? "ERROR: CAB-file header is invalid."
                           : fault == ImageFault::NoOsFile ? kParseError
                                                           : kOsFileBroken;
        m_cause = FailureCause::ImageDamaged;
        m_progress->ShowStatus(text);
        m_progress->ShowMessage(text);
        return false;
    }
    // The restart is checked against the image that is sent.
    m_imageVersion = version;
    m_imageBuild = build;
    m_rebootAttempts = 0;
    m_cause = FailureCause::None;
    // After an earlier update the instrument was verified to run its new OS: this update has
    // erased nothing of it yet, and the earlier transfer's client has no more to say.
    DropTransfer();
    m_newOsWritten = false;
    QueryVersion();
    return true;
}

bool CUpdateEngine::AwaitingReply(std::int32_t& waitedMs, std::int32_t& limitMs) const
{
    if (!IsBusy())
        return false;
    const Fenwix::Port::CTimeoutHandler* countdown = nullptr;
    if (m_countdown == Countdown::Reply && IsRunning())
        countdown = this;
    else if (m_state == EngineState::Transferring && m_transfer && m_transfer->IsRunning())
        countdown = m_transfer.get();
    if (countdown == nullptr)
        return false;
    waitedMs = countdown->GetElapsedMs();
    limitMs = countdown->GetTimeoutDuration();
    return true;
}

bool CUpdateEngine::IsBusy() const
{
    return m_state != EngineState::Idle && m_state != EngineState::Failed;
}

InstrumentOs CUpdateEngine::GetInstrumentOs() const
{
    if (m_newOsWritten)
        return InstrumentOs::NewOsWritten;
    const bool erased = m_transfer && m_transfer->HasAskedToErase();
    return InstrumentReportsNoOs() || erased ? InstrumentOs::Incomplete : InstrumentOs::Unchanged;
}

// --- connection ----------------------------------------------------------------------------

wxString CUpdateEngine::InstrumentName(const Fenwix::USB::CUSBDeviceInfo& info) const
{
    return Texts::FromPort(info.GetProduct());
}

void CUpdateEngine::OnConnect()
{
    const Fenwix::USB::CUSBDeviceInfo* info = m_port->GetDeviceInfo();
    if (info == nullptr)
        OnConnected(kNotAvailable, kNotAvailable);
    else
        OnConnected(info->GetOsVersion(), info->GetOsBuild());
}

void CUpdateEngine::OnConnected(std::uint16_t version, std::uint16_t build)
{
    switch (m_state)
    {
    case EngineState::Idle:
        // Answers that a tool stopped in the middle of an exchange left in the instrument
        // arrive first; they are let pass before the first question, so that none of them is
        // taken for its answer.
        m_askedThisConnection = false;
        if (CheckReady())
            StartCountdown(Countdown::Settle, kConnectSettleMs);
        break;
    case EngineState::AwaitUpdateModeConnect:
        // The update program may accept other message sizes than the OS.
        if (SizeBuffer())
            QueryVersion();
        else
            EndFailed(FailureCause::MessageSizeTooSmall, nullptr);
        break;
    case EngineState::AwaitRestartConnect:
        Verify(version, build);
        break;
    default:
        EndFailed(FailureCause::Unplugged, nullptr);
        break;
    }
}

void CUpdateEngine::OnDisconnect()
{
    OnDisconnected();
}

void CUpdateEngine::OnDisconnected()
{
    m_askedThisConnection = false;
    if (Settling())
        StopTimeout();
    // The empty record stands for "no device": it names nobody.
    const Fenwix::USB::CUSBDeviceInfo* info = m_port->GetDeviceInfo();
    if (info == &Fenwix::USB::CUSBDeviceInfo::Empty())
        info = nullptr;
    switch (m_state)
    {
    case EngineState::Idle:
        if (info != nullptr)
            m_progress->ShowMessage(wxString::Format("%s disconnected.", InstrumentName(*info)));
        else
            m_progress->ShowMessage(
                wxString::Format("Please connect your %s to the USB port.", Texts::kDisplayName));
        m_progress->EnableUpdate(false);
        break;
    case EngineState::RebootingToUpdate:
        m_progress->ShowMessage("Rebooting to update mode...");
        m_state = EngineState::AwaitUpdateModeConnect;
        break;
    case EngineState::Restarting:
        m_progress->ShowMessage("Waiting for reboot to complete...");
        m_state = EngineState::AwaitRestartConnect;
        break;
    default:
        // A pending countdown keeps running.
        if (info != nullptr)
            Fail(FailureCause::Unplugged,
                 wxString::Format("ERROR: Lost contact with %s.", InstrumentName(*info)));
        else
            Fail(FailureCause::Unplugged, "ERROR: Lost contact with instrument");
        break;
    }
}

void CUpdateEngine::OnError(const Quorl::Port::CPortError& error)
{
    const bool rebootNoise = error.code == kBulkReadFailed || error.code == kInterruptReadFailed;
    const bool quietState = m_state == EngineState::Idle || m_state == EngineState::Failed ||
                            m_state == EngineState::RebootingToUpdate ||
                            m_state == EngineState::Restarting;
    if (rebootNoise && quietState)
        return;
    Fail(CauseOf(error),
         wxString::Format("CtrlProtocol::OnError %d (%s)", static_cast<int>(error.code),
                          Texts::FromPort(GetErrorText(error))));
}

// --- replies -------------------------------------------------------------------------------

void CUpdateEngine::OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& message)
{
    // Ignored outside the two version-spec states, and then it must not stop the countdown
    // of the request that is really waiting: that wait would have no end.
    if (m_state != EngineState::AwaitOsVersionSpec && m_state != EngineState::AwaitUpdateVersionSpec)
        return;
    StopTimeout();
    const bool available = message.result != Ctrl::CRpyVersionSpec::kNotAvailable;
    if (m_state == EngineState::AwaitOsVersionSpec)
    {
        // Its update program may name the OS in its flash, which is not running and may be
        // incomplete (an update was cut short).
        const Fenwix::USB::CUSBDeviceInfo* info = m_port->GetDeviceInfo();
        m_instrumentInUpdater = info != nullptr && info->GetFirmwareMode() != Ctrl::kImageOS;
        if (available)
        {
            m_instrumentOsVersion = message.GetVersion();
            m_instrumentOsBuild = message.GetBuild();
        }
        else
        {
            m_progress->ShowStatus("Connected, but unable to get OS version and build.");
            m_instrumentOsVersion = kNotAvailable;
            m_instrumentOsBuild = kNotAvailable;
        }
        QueryVersionSpec(Ctrl::kImageUpdater, EngineState::AwaitUpdateVersionSpec);
    }
    else if (m_state == EngineState::AwaitUpdateVersionSpec)
    {
        if (!available)
            m_progress->ShowStatus("Connected, but unable to get boot version and build.");
        m_state = EngineState::Idle;
        if (m_instrumentOsVersion != kNotAvailable && m_instrumentOsBuild != kNotAvailable)
            ShowVersion();
        else
            m_progress->EnableUpdate(true);
    }
}

void CUpdateEngine::ShowVersion()
{
    m_progress->EnableUpdate(true);
    m_progress->ShowStatus(wxString::Format(
        "Your current OS is %s.", FormatVersion(m_instrumentOsVersion, m_instrumentOsBuild)));
}

void CUpdateEngine::OnRpyVersion(const Ctrl::CRpyVersion& message)
{
    if (LeftOver())
        return;
    StopTimeout();
    if (m_state != EngineState::AwaitVersion)
    {
        FailOutOfTurn("CRpyVersion message");
        return;
    }
    if (message.imageType == Ctrl::kImageUpdater)
    {
        QueryProtocol();
        return;
    }
    // At most one reboot per update.
    if (m_rebootAttempts != 0)
    {
        Fail(FailureCause::StillInOs, "ERROR: Synth is still not in update mode after reboot.");
        return;
    }
    RequestReboot(Ctrl::kImageUpdater, EngineState::RebootingToUpdate);
    ++m_rebootAttempts;
}

void CUpdateEngine::OnRpyProtocol(const Ctrl::CRpyProtocol& message)
{
    if (LeftOver())
        return;
    StopTimeout();
    if (m_state != EngineState::AwaitProtocol)
    {
        FailOutOfTurn("CRpyProtocol message");
        return;
    }
    if (!message.IsSupported(kITProtocolId))
    {
        Fail(FailureCause::NoTransferProtocol, "ERROR: Instrument does not support IT-protocol.");
        return;
    }
    m_useDisplay = message.IsSupported(kUIProtocolId) &&
                   message.GetRevision(kUIProtocolId) == kDisplayRevision;
    m_state = EngineState::ProtocolConfirmed;
    StartTransfer();
}

// --- the transfer and the restart ----------------------------------------------------------

void CUpdateEngine::DropTransfer()
{
    m_transfer.reset();
}

void CUpdateEngine::StartTransfer()
{
    m_rebootAttempts = 0;
    // The old client withdraws from the port before the new one takes the slot.
    DropTransfer();
    m_transfer = std::make_unique<CITProtocol>(m_port, this, m_progress, m_messageBuffer.get(),
                                               m_messageBufferSize, m_useDisplay);
    m_port->Register(m_transfer.get());
    m_state = EngineState::Transferring;
    m_transfer->StartImage(m_imageData, m_imageSize);
}

void CUpdateEngine::ITProtocolFinished(bool success)
{
    if (m_state != EngineState::Transferring)
    {
        FailOutOfTurn("ITProtocolFinished");
        return;
    }
    if (!success)
    {
        // The transfer client has shown what went wrong.
        EndFailed(m_transfer ? m_transfer->GetFailureCause() : FailureCause::OutOfTurn, nullptr);
        return;
    }
    m_newOsWritten = true;
    m_progress->ShowMessage("Restarting...");
    RequestReboot(Ctrl::kImageOS, EngineState::Restarting);
}

void CUpdateEngine::Verify(std::uint16_t version, std::uint16_t build)
{
    StopTimeout();
    const Fenwix::USB::CUSBDeviceInfo* info = m_port->GetDeviceInfo();
    const wxString name = info != nullptr ? InstrumentName(*info) : wxString(Texts::kDisplayName);
    // Its update program may report the new OS's numbers from flash without running it.
    if (info != nullptr && info->GetFirmwareMode() != Ctrl::kImageOS)
    {
        Fail(FailureCause::UpdaterAfterRestart, wxString::Format(Texts::kRestartedIntoUpdater, name));
        return;
    }
    if (version == m_imageVersion && build == m_imageBuild)
    {
        m_progress->ShowMessage("Update completed successfully.");
        m_state = EngineState::Idle;
        if (auto* app = dynamic_cast<IUpdateDone*>(wxTheApp))
            app->UpdateDone();
        return;
    }
    Fail(FailureCause::WrongVersion,
         wxString::Format("ERROR: Update seems to have failed. %s has version %u, build %u", name,
                          static_cast<unsigned>(version), static_cast<unsigned>(build)));
}

void CUpdateEngine::OnTimeout()
{
    switch (m_countdown)
    {
    case Countdown::Settle:
        // Still Idle: a disconnection or a failure during the quiet time stops it.
        QueryVersionSpec(Ctrl::kImageOS, EngineState::AwaitOsVersionSpec);
        return;
    case Countdown::RebootHint:
    {
        // Still waiting (whatever ends the wait replaces or stops this countdown), so keep
        // waiting and say what to do.
        const bool intoUpdater = m_state == EngineState::RebootingToUpdate ||
                                 m_state == EngineState::AwaitUpdateModeConnect;
        const char* waiting =
            intoUpdater ? "Rebooting to update mode... " : "Waiting for reboot to complete... ";
        m_progress->ShowMessage(wxString(waiting) + Texts::kNotBackHint);
        return;
    }
    case Countdown::Reply:
        break;
    }
    Fail(FailureCause::NoReply, "ERROR: Timeout: No reply from synth");
}
