#pragma once

#include <cstdint>
#include <memory>

#include "host/HostPortBase.h"
#include "host/IUIFinish.h"
#include "host/TimeoutHandler.h"
#include "host/UIProtocol.h"
#include "protocol/it/ITBase.h"
#include "update/IITFinish.h"
#include "update/IProgress.h"
#include "update/UpdateFailure.h"

// The host's image-transfer client (IT protocol): optionally takes over the instrument's
// display, asks where the image goes and the erase block size, erases the blocks the image
// needs, sends the image in chunks closed by a 16-bit byte sum, and reports success to its
// owner through IITFinish. One answer is awaited at a time, each guarded by the reply
// countdown. Failures are shown through IProgress, leave the client Failed and are reported
// through IITFinish with false; GetFailure() then says what kind of failure it was. The owner
// hears of the end of a transfer once.
//
// The owner registers the client with the port after construction; the destructor withdraws
// it. The transmit buffer is the owner's and is only borrowed. GUI thread only.
class CITProtocol : public Quorl::Protocol::IT::CITBase,
                    public Fenwix::Protocol::UI::IUIFinish,
                    public Fenwix::Port::CTimeoutHandler
{
public:
    enum class State : std::int32_t
    {
        Created = 0,
        Transferred = 1,
        Failed = 2,
        AwaitDisplay = 3,
        DataShown = 4,
        EraseTextShown = 5,
        FirstErase = 6,
        NextErase = 7,
        ReceiveTextShown = 8,
        AwaitTargetInfo = 9,
        AwaitEraseAck = 11,
        AwaitXfrBeginAck = 12,
        AwaitXfrDataAck = 14,
        AwaitXfrEndAck = 15,
    };

    static constexpr std::uint32_t kMaxChunkSize = 65536;
    // The largest request besides a data request: CReqXfrBegin, 16 + 12 + 2 bytes.
    static constexpr std::uint32_t kMinMessageBufferSize = 30;

    // port, finish, progress and messageBuffer: not owned; they must outlive the client.
    CITProtocol(Fenwix::Port::CHostPortBase* port, IITFinish* finish, IProgress* progress,
                std::uint8_t* messageBuffer, std::uint32_t messageBufferSize, bool useDisplay);
    ~CITProtocol() override;

    // Starts the transfer of `size` bytes at `data` (not owned; valid until the transfer has
    // ended). Always returns true; a transfer that cannot start shows why and is Failed.
    bool StartImage(const std::uint8_t* data, std::uint32_t size);

    // Ends a transfer that is still under way, without a text and without a report: the owner
    // has failed for a reason of its own. Stops the countdown; the client stays Failed.
    void Cancel();

    State GetState() const { return m_state; }
    // What kind of failure ended the transfer, and its cause; None while it runs or after
    // success.
    UpdateFailure GetFailure() const { return KindOf(m_cause); }
    FailureCause GetFailureCause() const { return m_cause; }
    std::uint32_t GetChunkSize() const { return m_chunkSize; }
    // Whether the instrument has been asked to erase: from then on its OS may be incomplete.
    bool HasAskedToErase() const { return m_askedToErase; }

    void OnError(const Quorl::Port::CPortError& error) override;
    void OnTimeout() override;

    void OnBeginAcked(bool failed) override;
    void OnEndAcked(bool failed) override;
    void OnInfoRecevied(bool failed, std::uint32_t count,
                        const Fenwix::Protocol::UI::UIInfoEntry* entries) override;

    void OnReqChecksum(const Quorl::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Quorl::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Quorl::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Quorl::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Quorl::Protocol::IT::CReqErase&) override {}
    void OnReqXfrEnd(const Quorl::Protocol::IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const Quorl::Protocol::IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const Quorl::Protocol::IT::CReqXfrBegin&) override {}
    void OnQryInfo(const Quorl::Protocol::IT::CQryInfo&) override {}
    void OnRpyChecksum(const Quorl::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Quorl::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Quorl::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Quorl::Protocol::IT::CAckReset& message) override;
    void OnAckErase(const Quorl::Protocol::IT::CAckErase& message) override;
    void OnAckXfrEnd(const Quorl::Protocol::IT::CAckXfrEnd& message) override;
    void OnAckXfrData(const Quorl::Protocol::IT::CAckXfrData& message) override;
    void OnAckXfrBegin(const Quorl::Protocol::IT::CAckXfrBegin& message) override;
    void OnRpyInfo(const Quorl::Protocol::IT::CRpyInfo& message) override;

private:
    void StartDisplay();
    void DropDisplay();
    void AfterUIBegin();
    void AfterUIText();
    void AfterUIProgress();
    void SetDisplayText(const char* text);
    // Sends the display's progress value when it differs from the last one sent.
    void SetDisplayProgress(std::int32_t value);
    void QueryTargetInfo();
    void SendFirstErase();
    void SendNextErase();
    void SendErase();
    void SendXfrBegin();
    void SendNextData();
    void EndDisplay();
    void Finish();
    void Fail(FailureCause why, const wxString& text);
    // A message or display callback that arrived in the wrong state.
    void FailOutOfTurn(const char* what);
    // Writes the request into the transmit buffer, enters `awaiting`, sends and arms the
    // countdown.
    template <class Request, class Fill>
    void SendRequest(State awaiting, Fill fill);

    std::uint32_t m_eraseBlockCount = 0;
    std::uint32_t m_eraseBlockIndex = 0;
    bool m_askedToErase = false;
    std::uint32_t m_targetAddress = 0;
    std::uint32_t m_transferChecksum = 0;
    std::uint32_t m_bytesRemaining = 0;
    std::uint32_t m_bytesSent = 0;
    std::uint32_t m_chunkOffset = 0;            // image offset of the chunk last sent
    const std::uint8_t* m_imageData = nullptr;  // not owned
    std::uint32_t m_imageSize = 0;
    IProgress* m_progress;                      // not owned
    IITFinish* m_finish;                        // not owned
    Fenwix::Port::CHostPortBase* m_port;        // not owned; must outlive the client
    State m_state = State::Created;
    std::unique_ptr<Fenwix::Protocol::UI::CUIProtocol> m_display;  // owned; null until used
    std::uint32_t m_chunkSize;
    std::uint8_t* m_messageBuffer;              // not owned: the engine's transmit buffer
    std::uint32_t m_messageBufferSize;
    bool m_useDisplay;
    static constexpr std::int32_t kNoDisplayValue = -1;
    std::int32_t m_displayShown = kNoDisplayValue;  // last progress value sent to the display
    bool m_displayHasText = false;
    bool m_success = false;
    bool m_finished = false;                    // the owner has been told how it ended
    FailureCause m_cause = FailureCause::None;
};
