/*
 * Answers a host's Ctrl requests on the instrument's behalf. Each query handler builds a reply
 * from the instrument's options and current state and hands it to the instrument's Answer(). The
 * boot and reboot handlers build no reply; they only log the request or pass it on.
 */
#include "sim/model/CtrlServer.h"

#include <string>

#include "sim/model/Instrument.h"

namespace Sim {

using namespace Quorl::Protocol::Ctrl;

namespace {
constexpr std::uint32_t kModel = 11;
}

CCtrlServer::CCtrlServer(Quorl::Port::CPortBase* port, CInstrument& instrument)
    : CCtrlBase(port), m_instrument(instrument)
{
}

// The serial number is only logged and acknowledged with result 0; nothing here stores it.
void CCtrlServer::OnReqSetSerial(const CReqSetSerial& message)
{
    m_instrument.Log().Add("event=set-serial serial=" + std::to_string(message.serial));
    CAckSetSerial answer(this);
    answer.result = 0;
    m_instrument.Answer(answer);
}

void CCtrlServer::OnQryVersionSpec(const CQryVersionSpec& message)
{
    // For an unknown image type, or for the OS when HasOs() is false, no field is assigned and the
    // reply goes out as its constructor left it.
    CRpyVersionSpec answer(this);
    if (message.imageType == static_cast<std::uint32_t>(ImageType::UpdateProgram)) {
        answer.result = 0;
        answer.version = m_instrument.GetOptions().updaterVersion;
        answer.build = m_instrument.GetOptions().updaterBuild;
    } else if (message.imageType == static_cast<std::uint32_t>(ImageType::Os) && m_instrument.HasOs()) {
        answer.result = 0;
        answer.version = m_instrument.ReportedOsVersion();
        answer.build = m_instrument.ReportedOsBuild();
    }
    m_instrument.Answer(answer);
}

void CCtrlServer::OnReqBoot(const CReqBoot& message)
{
    // Starting code at an address is beyond this model; the request is only recorded.
    m_instrument.Log().Add("event=boot-address address=" + std::to_string(message.address));
}

// Every mode except the update program's falls back to the OS, so 4 restarts into the update
// program while 0 or 3 restarts into the OS.
void CCtrlServer::OnReqReboot(const CReqReboot& message)
{
    const ImageType mode = message.mode == static_cast<std::uint32_t>(ImageType::UpdateProgram)
                               ? ImageType::UpdateProgram
                               : ImageType::Os;
    m_instrument.RequestReboot(mode);
}

void CCtrlServer::OnQryProtocol(const CQryProtocol&)
{
    CRpyProtocol answer(this);
    answer.supported[kProtocolCtrl] = true;
    answer.revision[kProtocolCtrl] = 0;
    // The OS offers Ctrl alone. The update program adds IT, and UI too unless the noDisplay fault
    // is set, so a host can detect a missing display from this list.
    if (m_instrument.RunningMode() == ImageType::UpdateProgram) {
        answer.supported[kProtocolIT] = true;
        answer.revision[kProtocolIT] = 1;
        if (!m_instrument.GetOptions().faults.noDisplay) {
            answer.supported[kProtocolUI] = true;
            answer.revision[kProtocolUI] = 1;
        }
    }
    m_instrument.Answer(answer);
}

void CCtrlServer::OnQryVersion(const CQryVersion&)
{
    CRpyVersion answer(this);
    // Version and build must come from the same image as imageType, so one flag selects both.
    const bool updater = m_instrument.RunningMode() == ImageType::UpdateProgram;
    answer.model = kModel;
    answer.hardware = 1;
    answer.imageType = static_cast<std::uint32_t>(m_instrument.RunningMode());
    answer.version = updater ? m_instrument.GetOptions().updaterVersion : m_instrument.ReportedOsVersion();
    answer.build = updater ? m_instrument.GetOptions().updaterBuild : m_instrument.ReportedOsBuild();
    m_instrument.Answer(answer);
}

}  // namespace Sim
