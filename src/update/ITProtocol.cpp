#include "update/ITProtocol.h"

#include <algorithm>
#include <cmath>

#include <wx/utils.h>

#include "core/Checksum.h"
#include "update/Texts.h"

namespace IT = Quorl::Protocol::IT;
using Fenwix::Protocol::UI::CUIProtocol;

namespace {

// Window percentage to the display's scale: erasing fills 0..30, sending 30..100.
constexpr double kEraseDisplayDivisor = 3.3333333333333335;
constexpr double kDataDisplayDivisor = 1.4285714285714286;
constexpr double kDataDisplayOffset = 30.0;
// Lets the instrument settle after the last erase before the transfer begins.
constexpr long kAfterErasePauseMs = 50;

std::uint32_t ChunkSizeFor(std::uint32_t messageBufferSize)
{
    // A data request with a full chunk fills the transmit buffer exactly.
    if (messageBufferSize <= IT::CReqXfrData::kOverhead)
        return 0;
    return std::min(messageBufferSize - IT::CReqXfrData::kOverhead, CITProtocol::kMaxChunkSize);
}

std::int32_t Percent(double done, double total)
{
    return static_cast<std::int32_t>(done / total * 100.0);
}

}  // namespace

CITProtocol::CITProtocol(Fenwix::Port::CHostPortBase* port, IITFinish* finish, IProgress* progress,
                         std::uint8_t* messageBuffer, std::uint32_t messageBufferSize,
                         bool useDisplay)
    : CITBase(port, IT::CITBase::kRevision),
      m_progress(progress),
      m_finish(finish),
      m_port(port),
      m_chunkSize(ChunkSizeFor(messageBufferSize)),
      m_messageBuffer(messageBuffer),
      m_messageBufferSize(messageBufferSize),
      m_useDisplay(useDisplay)
{
}

CITProtocol::~CITProtocol()
{
    m_port->Unregister(this);
}

template <class Request, class Fill>
void CITProtocol::SendRequest(State awaiting, Fill fill)
{
    Quorl::CMsgBuffer buffer(m_messageBuffer, m_messageBufferSize * 8);
    Request request(this);
    fill(request);
    request.Write(buffer);
    m_state = awaiting;
    Send(buffer);
    StartTimeout(Fenwix::Port::kReplyTimeoutMs);
}

void CITProtocol::Fail(FailureCause why, const wxString& text)
{
    // A failed transfer waits for nothing: a countdown left running would only replace this
    // text with the timeout's.
    StopTimeout();
    m_progress->ShowMessage(text);
    m_state = State::Failed;
    // The owner learns of the first failure only; it may have moved on since it was told.
    if (m_finished)
        return;
    m_cause = why;
    m_finished = true;
    m_finish->ITProtocolFinished(false);
}

void CITProtocol::FailOutOfTurn(const char* what)
{
    Fail(FailureCause::OutOfTurn, Texts::StateBroken(what, static_cast<int>(m_state)));
}

void CITProtocol::Cancel()
{
    if (m_finished)
        return;
    m_finished = true;
    StopTimeout();
    m_state = State::Failed;
}

bool CITProtocol::StartImage(const std::uint8_t* data, std::uint32_t size)
{
    m_success = false;
    m_imageData = data;
    m_imageSize = size;
    m_displayShown = kNoDisplayValue;
    if (m_messageBufferSize < kMinMessageBufferSize)
    {
        Fail(FailureCause::MessageSizeTooSmall,
             wxString::Format(Texts::kMessageSizeTooSmall, m_messageBufferSize,
                              kMinMessageBufferSize));
        return true;
    }
    if (size == 0 || data == nullptr)
    {
        Fail(FailureCause::ImageDamaged, Texts::kImageEmpty);
        return true;
    }
    if (m_useDisplay)
    {
        m_state = State::AwaitDisplay;
        StartDisplay();
    }
    else
    {
        QueryTargetInfo();
    }
    return true;
}

// --- the instrument's display ------------------------------------------------------------

void CITProtocol::StartDisplay()
{
    m_display.reset();
    m_display = std::make_unique<CUIProtocol>(m_port, this);
    m_display->QueryInfo();
    // The display client fails silently when it gets no answer; our own countdown makes sure
    // the transfer does not wait for it forever.
    StartTimeout(Fenwix::Port::kReplyTimeoutMs);
}

void CITProtocol::DropDisplay()
{
    // Withdraws the display client from the port, so late display answers reach nobody.
    m_display.reset();
}

void CITProtocol::OnInfoRecevied(bool, std::uint32_t count,
                                 const Fenwix::Protocol::UI::UIInfoEntry* entries)
{
    StopTimeout();
    m_displayHasText = std::any_of(entries, entries + count,
                                   [](const auto& entry) { return entry[0] == 0; });
    if (m_state != State::AwaitDisplay)
    {
        FailOutOfTurn("OnInfoRecevied");
        return;
    }
    if (m_display->Begin() != CUIProtocol::kSent)
    {
        AfterUIBegin();
        return;
    }
    StartTimeout(Fenwix::Port::kReplyTimeoutMs);
}

void CITProtocol::OnBeginAcked(bool)
{
    StopTimeout();
    AfterUIBegin();
}

void CITProtocol::AfterUIBegin()
{
    if (m_state != State::AwaitDisplay)
    {
        FailOutOfTurn("AfterUIBegin");
        return;
    }
    QueryTargetInfo();
}

void CITProtocol::SetDisplayText(const char* text)
{
    if (m_display)
        m_display->SetText(text);
}

void CITProtocol::SetDisplayProgress(std::int32_t value)
{
    // The display's figure changes about 70 times in a transfer of thousands of chunks; each
    // repeat would cost the link a bulk write without changing what the instrument shows.
    if (!m_display || value == m_displayShown)
        return;
    if (m_display->SetProgress(value) == CUIProtocol::kSent)
        m_displayShown = value;
}

void CITProtocol::AfterUIText()
{
    switch (m_state)
    {
    case State::EraseTextShown:
        m_state = State::FirstErase;
        SetDisplayProgress(0);
        AfterUIProgress();
        break;
    case State::ReceiveTextShown:
        SendXfrBegin();
        break;
    default:
        FailOutOfTurn("AfterUIText");
        break;
    }
}

void CITProtocol::AfterUIProgress()
{
    switch (m_state)
    {
    case State::DataShown:
        SendNextData();
        break;
    case State::FirstErase:
        SendFirstErase();
        break;
    case State::NextErase:
        SendNextErase();
        break;
    default:
        Fail(FailureCause::OutOfTurn, "ERROR: Progress sending failed");
        break;
    }
}

void CITProtocol::EndDisplay()
{
    if (!m_display || m_display->End() != CUIProtocol::kSent)
    {
        Finish();
        return;
    }
    StartTimeout(Fenwix::Port::kReplyTimeoutMs);
}

void CITProtocol::OnEndAcked(bool)
{
    StopTimeout();
    Finish();
}

void CITProtocol::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_finish->ITProtocolFinished(m_success);
}

// --- memory layout and erasing -----------------------------------------------------------

void CITProtocol::QueryTargetInfo()
{
    SendRequest<IT::CQryInfo>(State::AwaitTargetInfo, [](IT::CQryInfo&) {});
}

void CITProtocol::OnRpyInfo(const IT::CRpyInfo& message)
{
    StopTimeout();
    if (m_state != State::AwaitTargetInfo)
    {
        FailOutOfTurn("CRpyInfo message");
        return;
    }
    const IT::CRpyInfo::Table& table = message.tables[0];
    if (table.count == 0)
    {
        Fail(FailureCause::Refused, Texts::kNoTargetMemory);
        return;
    }
    m_targetAddress = table.entries[0][0];
    const std::uint32_t areaSize = table.entries[0][1];
    const std::uint32_t blockSize = table.entries[0][2];
    // Erasing an area too small for the image would leave the instrument without an OS that
    // the transfer then cannot complete: refused before the first erase.
    if (m_imageSize > areaSize)
    {
        Fail(FailureCause::ImageTooLarge, wxString::Format(Texts::kImageTooLarge, m_imageSize, areaSize));
        return;
    }
    if (blockSize == 0)
    {
        Fail(FailureCause::Refused, Texts::kEraseBlockSizeZero);
        return;
    }
    m_eraseBlockCount = static_cast<std::uint32_t>(
        std::ceil(static_cast<double>(m_imageSize) / static_cast<double>(blockSize)));
    m_eraseBlockIndex = 0;
    if (!m_useDisplay)
    {
        SendFirstErase();
        return;
    }
    if (m_displayHasText)
    {
        m_state = State::EraseTextShown;
        SetDisplayText("Erasing...");
        AfterUIText();
    }
    else
    {
        m_state = State::FirstErase;
        SetDisplayProgress(0);
        AfterUIProgress();
    }
}

void CITProtocol::SendErase()
{
    m_askedToErase = true;
    SendRequest<IT::CReqErase>(State::AwaitEraseAck, [this](IT::CReqErase& request) {
        request.memory = 0;
        request.selector = 0;
        request.block = m_eraseBlockIndex;
    });
}

void CITProtocol::SendFirstErase()
{
    m_progress->ShowMessage("Freeing space for update...");
    m_progress->SetPercent(0);
    SendErase();
}

void CITProtocol::SendNextErase()
{
    SendErase();
}

void CITProtocol::OnAckErase(const IT::CAckErase& message)
{
    StopTimeout();
    if (m_state != State::AwaitEraseAck)
    {
        FailOutOfTurn("CAckErase message");
        return;
    }
    if (message.status != 0)
    {
        Fail(FailureCause::Refused,
             wxString::Format(Texts::kEraseRefused, m_eraseBlockIndex, message.status));
        return;
    }
    ++m_eraseBlockIndex;
    if (m_eraseBlockIndex < m_eraseBlockCount)
    {
        const std::int32_t percent = Percent(m_eraseBlockIndex, m_eraseBlockCount);
        m_progress->SetPercent(percent);
        if (m_useDisplay)
        {
            m_state = State::NextErase;
            SetDisplayProgress(static_cast<std::int32_t>(percent / kEraseDisplayDivisor));
            AfterUIProgress();
        }
        else
        {
            SendNextErase();
        }
        return;
    }
    m_progress->SetPercent(100);
    wxMilliSleep(kAfterErasePauseMs);
    if (m_displayHasText)
    {
        m_state = State::ReceiveTextShown;
        SetDisplayText("Receiving...");
        AfterUIText();
    }
    else
    {
        SendXfrBegin();
    }
}

// --- the transfer --------------------------------------------------------------------------

void CITProtocol::SendXfrBegin()
{
    m_progress->ShowMessage("Sending update...");
    m_success = false;
    m_transferChecksum = 0;
    m_bytesRemaining = m_imageSize;
    m_bytesSent = 0;
    SendRequest<IT::CReqXfrBegin>(State::AwaitXfrBeginAck, [this](IT::CReqXfrBegin& request) {
        request.memory = 0;
        request.selector = 0;
        request.address = m_targetAddress;
        request.size = m_imageSize;
    });
}

void CITProtocol::OnAckXfrBegin(const IT::CAckXfrBegin& message)
{
    StopTimeout();
    if (m_state != State::AwaitXfrBeginAck)
    {
        FailOutOfTurn("CAckXfrBegin message");
        return;
    }
    if (message.status != 0)
    {
        Fail(FailureCause::Refused, "ERROR: Unable to initiate data transfer.");
        return;
    }
    m_state = State::AwaitXfrDataAck;
    StartTimeout(Fenwix::Port::kReplyTimeoutMs);
    // The first chunk leaves through the same path as every later one.
    IT::CAckXfrData first(this);
    first.status = 0;
    OnAckXfrData(first);
}

void CITProtocol::OnAckXfrData(const IT::CAckXfrData& message)
{
    StopTimeout();
    if (m_state != State::AwaitXfrDataAck)
    {
        FailOutOfTurn("CAckXfrData message");
        return;
    }
    if (message.status != 0)
    {
        Fail(FailureCause::Refused, wxString::Format(Texts::kDataRefused, m_chunkOffset,
                                                         message.status));
        return;
    }
    const std::int32_t percent = Percent(m_imageSize - m_bytesRemaining, m_imageSize);
    m_progress->SetPercent(percent);
    if (m_useDisplay)
    {
        m_state = State::DataShown;
        SetDisplayProgress(static_cast<std::int32_t>(percent / kDataDisplayDivisor + kDataDisplayOffset));
        AfterUIProgress();
    }
    else
    {
        SendNextData();
    }
}

void CITProtocol::SendNextData()
{
    if (m_bytesRemaining == 0)
    {
        SendRequest<IT::CReqXfrEnd>(State::AwaitXfrEndAck, [this](IT::CReqXfrEnd& request) {
            request.checksum = static_cast<std::uint16_t>(m_transferChecksum & 0xFFFF);
        });
        return;
    }
    const std::uint32_t length = std::min(m_chunkSize, m_bytesRemaining);
    m_chunkOffset = m_bytesSent;
    // The chunk goes from the image straight into the request: the image stays unchanged
    // until the transfer has ended, so it needs no copy of its own.
    const std::uint8_t* chunk = m_imageData + m_bytesSent;
    // Summed while sending: no second pass over the image.
    m_transferChecksum += Quorl::Sum16(chunk, length, 0);
    m_bytesSent += length;
    m_bytesRemaining -= length;
    SendRequest<IT::CReqXfrData>(State::AwaitXfrDataAck, [chunk, length](IT::CReqXfrData& request) {
        request.length = length;
        request.data = chunk;
    });
}

void CITProtocol::OnAckXfrEnd(const IT::CAckXfrEnd& message)
{
    StopTimeout();
    if (m_state != State::AwaitXfrEndAck)
    {
        FailOutOfTurn("CAckXfrEnd message");
        return;
    }
    if (message.status != 0)
    {
        Fail(FailureCause::Refused, wxString::Format(Texts::kEndRefused, message.status));
        return;
    }
    m_state = State::Transferred;
    m_success = true;
    if (m_useDisplay)
        EndDisplay();
    else
        Finish();
}

void CITProtocol::OnAckReset(const IT::CAckReset&)
{
    // Nothing here asks for a reset: the acknowledgement answers nothing we wait for, so the
    // countdown of the request that is waiting keeps running.
}

// --- failures ------------------------------------------------------------------------------

void CITProtocol::OnError(const Quorl::Port::CPortError& error)
{
    if (m_state == State::Transferred)
        return;
    Fail(CauseOf(error),
         wxString::Format("CITProtocol::OnError %d (%s)", static_cast<int>(error.code),
                          Texts::FromPort(GetErrorText(error))));
}

void CITProtocol::OnTimeout()
{
    // A display client that got no answer fails without telling us; the transfer goes on
    // without the display, as it does when the display refuses.
    if (m_state == State::AwaitDisplay)
    {
        DropDisplay();
        QueryTargetInfo();
        return;
    }
    if (m_state == State::Transferred)
    {
        DropDisplay();
        Finish();
        return;
    }
    Fail(FailureCause::NoReply, "ERROR: Timeout: No reply from synth");
}
