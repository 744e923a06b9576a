/*
 * Plays a recorded instrument back on an emulated USB bus of its own. The replay drives the
 * emulation through two callbacks, one that plugs or unplugs the device and one that sends
 * interrupt records, and the emulation is in turn the replay's host. Both write to one event log,
 * which Events and WaitForEvent read. Because the two parts refer to each other, the order of
 * construction and teardown matters.
 */
#include "sim/ReplayedInstrument.h"

#include "sim/model/EventLog.h"
#include "sim/replay/ReplayInstrument.h"
#include "sim/usb/UsbBus.h"
#include "sim/usb/UsbEmulation.h"

namespace Sim {

namespace {

SimOptions ReplayOptions(const Recording& recording)
{
    SimOptions options;
    options.bulkPacketSize = CReplayInstrument::BulkPacketSize(recording);
    options.plugged = false;
    return options;
}

}  // namespace

CReplayedInstrument::CReplayedInstrument(Recording recording, double speed,
                                         std::function<void(const std::string&)> onEvent)
    : m_log(std::make_unique<CEventLog>())
{
    if (onEvent)
        m_log->SetListener(std::move(onEvent));
    // Must run before the recording is moved into the replay, since it reads the packet size from
    // it.
    const SimOptions options = ReplayOptions(recording);
    m_replay = std::make_unique<CReplayInstrument>(
        std::move(recording), speed, *m_log,
        [this](bool plug) {
            if (plug)
                m_usb->Plug();
            else
                m_usb->Unplug();
        },
        [this](const std::vector<std::uint8_t>& record) { return m_usb->SendInterrupt(record); });
    m_usb = std::make_unique<CUsbEmulation>(*m_replay, *m_log, options, std::make_shared<CUsbBus>());
    m_replay->SetHost(m_usb.get());
    // Comes last because the callbacks use m_usb, which is still null while the replay is being
    // built.
    m_replay->Start();
}

CReplayedInstrument::~CReplayedInstrument()
{
    m_replay->Finish();
    // Nothing plugs or answers any more; the emulation goes before the replay it serves.
    m_replay->Stop();
    m_replay->SetHost(nullptr);
    m_usb.reset();
}

std::vector<std::string> CReplayedInstrument::Events() const { return m_log->Lines(); }

int CReplayedInstrument::WaitForEvent(const std::string& prefix, std::chrono::milliseconds timeout,
                                      std::size_t from) const
{
    return m_log->WaitFor(prefix, timeout, from);
}

std::vector<std::pair<std::string, std::string>> CReplayedInstrument::GetEnvironment() const
{
    return {{"UMOCKDEV_DIR", m_usb->Bus()->RootDir()}, {"LD_PRELOAD", "libumockdev-preload.so.0"}};
}

}  // namespace Sim
