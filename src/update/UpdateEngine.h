#pragma once

#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "host/HostPortBase.h"
#include "host/TimeoutHandler.h"
#include "protocol/ctrl/CtrlBase.h"
#include "update/IITFinish.h"
#include "update/IProgress.h"
#include "update/ITProtocol.h"
#include "update/InstrumentOs.h"
#include "update/UpdateFailure.h"

// Drives the update of the instrument's OS: checks the carried image at start-up, reads the
// attached instrument's version, reboots it into its update program when needed, hands the
// image to a transfer client, restarts the instrument into its OS and compares the version
// it comes back with. Client of the Ctrl protocol, registered with the port for its whole
// life. Never blocks; every step reacts to a reply, a port notification, the end of the
// transfer or the reply countdown. Errors are texts through IProgress and a final Failed
// state. GUI thread only.
class CUpdateEngine : public Quorl::Protocol::Ctrl::CCtrlBase,
                      public IITFinish,
                      public Fenwix::Port::CTimeoutHandler
{
public:
    enum class EngineState : std::int32_t
    {
        Idle = 0,
        Failed = 1,
        AwaitUpdateVersionSpec = 5,
        AwaitOsVersionSpec = 6,
        AwaitVersion = 7,
        AwaitUpdateModeConnect = 8,
        RebootingToUpdate = 9,
        AwaitProtocol = 10,
        ProtocolConfirmed = 11,
        Transferring = 12,
        Restarting = 15,
        AwaitRestartConnect = 16,
    };

    // Every request of an update must fit the transmit buffer; the largest are the transfer's
    // (CReqXfrBegin, 30 bytes), above the engine's own (19 bytes).
    static constexpr std::uint32_t kMinMessageBufferSize = CITProtocol::kMinMessageBufferSize;
    // Version and build when the instrument did not tell.
    static constexpr std::uint16_t kNotAvailable = 0xFFFF;
    // Quiet time after an instrument is attached, before the first question: what arrives
    // meanwhile is left over from an earlier exchange and is ignored.
    static constexpr std::int32_t kConnectSettleMs = 100;
    // How long a rebooting instrument may stay away before the status line says what to do.
    static constexpr std::int32_t kRebootHintMs = 60000;

    // progress, port: not owned; they must outlive the engine. Registers with the port.
    CUpdateEngine(IProgress* progress, Fenwix::Port::CHostPortBase* port);
    ~CUpdateEngine() override;

    // Checks the carried image (data not owned; lives as long as the process) and shows its
    // version. False, with the reason shown, when the image is unusable.
    bool LoadResourceImage(const std::uint8_t* data, std::uint32_t size);
    // Starts an update with the image; false, with the reason shown, when it cannot start
    // (the image is checked as by LoadResourceImage, and the restart is verified against it).
    bool ProcessFile(const std::uint8_t* data, std::uint32_t size);
    // True unless Idle or Failed.
    bool IsBusy() const;

    EngineState GetState() const { return m_state; }
    // While an update runs and a reply of the instrument is awaited: how long it has been
    // awaited and how long it may take in all, in milliseconds. False otherwise (a reboot is
    // waited for without a time limit).
    bool AwaitingReply(std::int32_t& waitedMs, std::int32_t& limitMs) const;
    // Why the engine is Failed, or why the last ProcessFile refused to start (the state then
    // stays as it was); None otherwise. A started update clears it.
    UpdateFailure GetFailure() const { return KindOf(m_cause); }
    // The same, as finely as the user's next step differs.
    FailureCause GetFailureCause() const { return m_cause; }
    // Whether the instrument connected last has no working OS (it could not tell its OS version,
    // or it runs its update program), so that an update installs one. False before the first
    // instrument answers.
    bool InstrumentReportsNoOs() const
    {
        return m_instrumentInUpdater || m_instrumentOsVersion == kNotAvailable ||
               m_instrumentOsBuild == kNotAvailable;
    }
    // What the instrument's OS is now, as far as this update goes: unchanged while it ran one
    // and the transfer of this update has not asked it to erase; written once that transfer was
    // acknowledged whole; incomplete otherwise. What it was when the engine failed stays; an
    // update that starts after a verified one begins from the OS the instrument runs.
    InstrumentOs GetInstrumentOs() const;
    // The current transfer client, null until the first transfer.
    const CITProtocol* GetTransfer() const { return m_transfer.get(); }

    // The version and build of the image last checked and found usable; 0 before.
    std::uint16_t GetImageVersion() const { return m_imageVersion; }
    std::uint16_t GetImageBuild() const { return m_imageBuild; }

    // "v3.12" for an even version, "v3.13, build 45" for an odd one.
    static wxString FormatVersion(std::uint16_t version, std::uint16_t build);

    void OnConnect() override;
    void OnDisconnect() override;
    void OnError(const Quorl::Port::CPortError& error) override;

    void OnReqSetSerial(const Quorl::Protocol::Ctrl::CReqSetSerial&) override {}
    void OnQryVersionSpec(const Quorl::Protocol::Ctrl::CQryVersionSpec&) override {}
    void OnReqBoot(const Quorl::Protocol::Ctrl::CReqBoot&) override {}
    void OnReqReboot(const Quorl::Protocol::Ctrl::CReqReboot&) override {}
    void OnQryProtocol(const Quorl::Protocol::Ctrl::CQryProtocol&) override {}
    void OnQryVersion(const Quorl::Protocol::Ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const Quorl::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Quorl::Protocol::Ctrl::CRpyVersionSpec& message) override;
    void OnRpyProtocol(const Quorl::Protocol::Ctrl::CRpyProtocol& message) override;
    void OnRpyVersion(const Quorl::Protocol::Ctrl::CRpyVersion& message) override;

    virtual void OnConnected(std::uint16_t version, std::uint16_t build);
    virtual void OnDisconnected();

    void ITProtocolFinished(bool success) override;
    void OnTimeout() override;

private:
    // What the one countdown of the engine is counting.
    enum class Countdown
    {
        Reply,       // the reply to a request: its end is a failure
        Settle,      // the quiet time after a connection: its end sends the first question
        RebootHint,  // a reboot: its end adds a hint to the waiting text
    };

    // What is wrong with an image: its container table, its OS file (entry 0) missing, or
    // the OS file's checks. None, with the OS file's version and build, for a usable image.
    enum class ImageFault
    {
        None,
        Container,
        NoOsFile,
        OsFile,
    };
    static ImageFault CheckImage(const std::uint8_t* data, std::uint32_t size, std::uint16_t& version,
                                 std::uint16_t& build);
    bool CheckReady();
    // Sizes the transmit buffer to the attached instrument's message size; false, with the
    // reason shown, when the update's requests cannot fit.
    bool SizeBuffer();
    void StartCountdown(Countdown kind, std::int32_t milliseconds);
    bool Settling() const;
    // A reply that comes before the first request of the connection answers none of ours: it
    // was left in the instrument by an earlier exchange.
    bool LeftOver() const;
    void QueryVersionSpec(std::uint32_t imageType, EngineState awaiting);
    void QueryVersion();
    void QueryProtocol();
    void RequestReboot(std::uint32_t mode, EngineState awaiting);
    void ShowVersion();
    void StartTransfer();
    // Lets go of the transfer client, which withdraws from the port.
    void DropTransfer();
    void Verify(std::uint16_t version, std::uint16_t build);
    void Fail(FailureCause why, const wxString& text);
    // A reply or a transfer's end that arrived in the wrong state.
    void FailOutOfTurn(const char* what);
    // Enters Failed: shows the text when there is one, disables the Update button and tells
    // the application (once, with the first cause).
    void EndFailed(FailureCause why, const wxString* text);
    // The name under which texts refer to the attached instrument, when the port has one.
    wxString InstrumentName(const Fenwix::USB::CUSBDeviceInfo& info) const;
    // Writes the request into the transmit buffer, enters `awaiting` and sends it.
    template <class Request, class Fill>
    void SendRequest(EngineState awaiting, Fill fill);

    bool m_useDisplay = false;
    bool m_instrumentInUpdater = false;
    bool m_newOsWritten = false;  // a transfer of this update was acknowledged whole
    std::uint16_t m_instrumentOsVersion = 0;
    std::uint16_t m_instrumentOsBuild = 0;
    EngineState m_state = EngineState::Failed;
    FailureCause m_cause = FailureCause::None;
    Countdown m_countdown = Countdown::Reply;
    bool m_askedThisConnection = false;  // a request went out since the instrument attached
    IProgress* m_progress;                      // not owned
    Fenwix::Port::CHostPortBase* m_port;        // not owned; must outlive the engine
    std::unique_ptr<CITProtocol> m_transfer;    // owned; null until the first transfer
    std::int32_t m_rebootAttempts = 0;
    std::uint32_t m_imageSize = 0;
    const std::uint8_t* m_imageData = nullptr;  // not owned: the carried image
    std::uint16_t m_imageBuild = 0;
    std::uint16_t m_imageVersion = 0;
    std::uint32_t m_messageBufferSize = 0;
    std::unique_ptr<std::uint8_t[]> m_messageBuffer;  // transmit buffer, lent to the transfer
};
