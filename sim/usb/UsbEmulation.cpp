/*
 * Answers the usbfs ioctls of client processes for a simulated instrument, through umockdev. A
 * submitted URB either ends at once or waits in a queue for a frame, an interrupt record, a
 * discard or an unplug; it then moves to m_reapable, where the client's reap collects it. A FIFO
 * in place of the device node makes poll report that something can be reaped. Ioctls, model calls
 * and timer tasks share the queues under m_mutex, which is released before the model is called,
 * because the model calls SendFrame and StallIn under its own lock.
 */
#include "sim/usb/UsbEmulation.h"

// clang-format off
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
// clang-format on
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/model/Descriptors.h"
#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"

namespace Sim {

namespace {

constexpr std::size_t kFifoChunk = 4096;  // one pipe slot (a page)
// A control URB's buffer begins with these SETUP bytes, and its data stage follows them.
constexpr std::size_t kSetupSize = 8;
constexpr auto kLeaveDelay = std::chrono::milliseconds(10);  // lets the last write complete first
// The root hub's folder; a device at port N is its child "1-N".
constexpr const char* kRootHubPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1";

// A device string as a sysfs attribute of the testbed's description, which takes one line of
// plain text: anything else becomes '?'. Clients read the strings from the descriptors.
std::string AttributeText(const std::string& text)
{
    std::string out = text;
    // A line break would end the attribute and a backslash would start an escape. Bytes from 0x80
    // up are caught either way: as negative values where char is signed, as values above 0x7E
    // where it is not.
    std::replace_if(out.begin(), out.end(), [](char c) { return c < 0x20 || c > 0x7E || c == '\\'; }, '?');
    return out;
}
// What the host reads into: a frame of this size fills the read, shorter ones need ending.
constexpr std::size_t kHostReadSize = 49152;
// What GETDRIVER names while the kernel driver of the fault holds the interface.
constexpr const char* kKernelDriverName = "sim-kernel-driver";

std::string EndpointName(unsigned endpoint)
{
    char name[8];
    // The mask keeps the text at four characters, so it fits the buffer: 0x81 gives "0x81".
    std::snprintf(name, sizeof name, "0x%02x", endpoint & 0xFF);
    return name;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High digit first: the bytes 12 01 become "1201".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// The readiness FIFO starts full. Taking one page-sized chunk out frees one pipe slot, which
// is what poll reports as POLLOUT; putting it back makes the pipe full again.
void FillPipe(int fd)
{
    static const char zeros[kFifoChunk] = {};
    // Ends when the full pipe refuses a write, so the descriptor must be non-blocking; a blocking
    // one would hang here.
    while (write(fd, zeros, sizeof zeros) > 0) {
    }
}

void SignalReady(int fd)
{
    // Must alternate with SignalIdle, which SetReadyLocked sees to: after two reads in a row, one
    // write would no longer fill the pipe.
    char scratch[kFifoChunk];
    (void)!read(fd, scratch, sizeof scratch);
}

void SignalIdle(int fd)
{
    // A pipe write of one page is done whole or not at all, so a full pipe is left as it was.
    static const char zeros[kFifoChunk] = {};
    (void)!write(fd, zeros, sizeof zeros);
}

}  // namespace

// The port is taken once and kept for this object's life, while the address changes with each
// plug.
CUsbEmulation::CUsbEmulation(IInstrumentModel& instrument, CEventLog& log, const SimOptions& options,
                             std::shared_ptr<CUsbBus> bus)
    : m_instrument(instrument),
      m_log(log),
      m_options(options),
      m_bus(std::move(bus)),
      m_port(m_bus->TakePort()),
      m_timer(std::make_unique<CTimerThread>())
{
    m_handler = umockdev_ioctl_base_new();
    // OnIoctl reaches this object only through the gate. As the signal connection owns the gate, a
    // callback that arrives during destruction still finds a valid mutex and a null target.
    m_gate = new Gate;  // deleted with the signal connection, when the handler goes
    m_gate->target = this;
    g_signal_connect_data(m_handler, "handle-ioctl", G_CALLBACK(&CUsbEmulation::OnIoctl), m_gate,
                          [](gpointer gate, GClosure*) { delete static_cast<Gate*>(gate); }, GConnectFlags(0));
    // Port 2 gives a path ending in "/usb1/1-2".
    m_sysfsPath = std::string(kRootHubPath) + "/1-" + std::to_string(m_port);
}

CUsbEmulation::~CUsbEmulation()
{
    // A reboot's task may be running and queue its next step through m_timer: stopped
    // before it goes.
    m_timer->Stop();
    m_timer.reset();
    // After the timer has stopped, so that no queued reboot can plug the device in again.
    Unplug();
    // No request reaches us once the gate is closed; one being served ends first. Without our
    // own lock: the worker may be waiting for it.
    {
        std::lock_guard<std::mutex> gate(m_gate->mutex);
        m_gate->target = nullptr;
    }
    m_bus.reset();  // the last device on the bus takes the testbed, and umockdev's worker, with it
    // Unplug has moved the waiting URBs to m_reapable, and those that no client collected are
    // still there. With the gate closed, no request uses the queues any more, so they are emptied
    // without the lock.
    for (std::deque<Urb>* queue : {&m_bulkIn, &m_interrupt, &m_silentControl, &m_stuck, &m_reapable})
        for (Urb& urb : *queue)
            Release(urb);
    g_object_unref(m_handler);
    // The FIFOs of earlier plugs were kept open after their unplug, so that clients still polling
    // an old node went on seeing it ready.
    for (auto& generation : m_generations)
        if (generation->fifo >= 0)
            close(generation->fifo);
}

// The gate's lock is held for the whole request. Requests are therefore served one at a time, and
// the destructor waits for the current one by taking the same lock.
int CUsbEmulation::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* gate)
{
    Gate& open = *static_cast<Gate*>(gate);
    std::lock_guard<std::mutex> lock(open.mutex);
    return open.target && open.target->HandleIoctl(client) ? TRUE : FALSE;
}

// Gives up the references that Submit took. The pointers are cleared, so a second call on the same
// URB does nothing.
void CUsbEmulation::Release(Urb& urb)
{
    if (urb.urb)
        g_object_unref(urb.urb);
    if (urb.client)
        g_object_unref(urb.client);
    urb.urb = nullptr;
    urb.client = nullptr;
}

void CUsbEmulation::Plug()
{
    std::string devnode;
    // Asked before m_mutex is taken: the model answers under its own lock and calls SendFrame with
    // that lock held, so asking under ours could deadlock.
    std::vector<std::uint8_t> descriptors = m_instrument.SysfsDescriptors();
    unsigned address;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_plugged)
            return;
        address = m_bus->TakeAddress();  // a new one at every plug
        char node[64];
        // Address 5 becomes /dev/bus/usb/001/005.
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", address);
        devnode = node;
        auto generation = std::make_unique<Generation>();
        generation->devnode = devnode;
        generation->address = address;
        // Entries are added but not removed before the destructor, because URBs keep plain
        // pointers to their generation. Each is allocated by itself, so its address survives
        // growth of the container.
        m_generations.push_back(std::move(generation));
        m_plugged = true;
        // A device that comes on the bus starts afresh.
        m_receive.clear();
        m_outHalted = m_inHalted = m_interruptHalted = false;
        // The fault's kernel driver is bound again at each plug, even if a client detached it
        // before.
        m_kernelDriverBound = m_options.faults.kernelDriver != SimFaults::KernelDriver::None;
        m_claims = 0;
        m_refusedBy = nullptr;
    }
    GError* error = nullptr;
    UMockdevTestbed* testbed = m_bus->Testbed();
    // Attached before the device is added, so that a client reacting to the new device already
    // finds its ioctls answered. A failure is logged and the plug goes on.
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), m_handler, &error)) {
        m_log.Add(std::string("event=error what=attach-ioctl message=\"") + (error ? error->message : "") + "\"");
        g_clear_error(&error);
    }
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", m_instrument.VendorId());
    std::snprintf(pid, sizeof pid, "%04x", m_instrument.ProductId());
    // In umockdev's format P is the sysfs path without "/sys", N the node without "/dev/", E a
    // uevent property, A a text attribute and H one in hex. The doubled backslash leaves an
    // escaped line end inside the attribute, while the plain one ends the description's line. For
    // address 5, DEVNUM is "005" and the devnum attribute "5". A bulk packet size below 512 is
    // shown as full speed (12), otherwise as high speed (480).
    const std::string device = std::string("P: ") + (m_sysfsPath.c_str() + 4) + "\n" +
        "N: " + devnode.substr(5) + "\n"
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
        "E: DEVNAME=" + devnode + "\n"
        "E: BUSNUM=001\nE: DEVNUM=" + devnode.substr(devnode.size() - 3) + "\n"
        "E: PRODUCT=" + std::to_string(m_instrument.VendorId()) + "/b/100\n"
        "A: busnum=1\\n\nA: devnum=" + std::to_string(address) + "\\n\n"
        "A: devpath=" + std::to_string(m_port) + "\\n\nA: speed=" + std::string(m_options.bulkPacketSize < 512 ? "12" : "480") +
        "\\n\nA: version= 2.00\\n\nA: maxchild=0\\n\n"
        "A: idVendor=" + vid + "\\n\nA: idProduct=" + pid + "\\n\nA: bcdDevice=0100\\n\n"
        "A: bDeviceClass=00\\n\nA: bNumConfigurations=1\\n\nA: bConfigurationValue=1\\n\nA: bNumInterfaces= 1\\n\n"
        "A: manufacturer=" + Usb::kManufacturer + "\\n\nA: product=" + AttributeText(m_options.product) + "\\n\n"
        "A: serial=" + AttributeText(m_instrument.SerialNumber()) + "\\n\n"
        "H: descriptors=" + Hex(descriptors) + "\n";
    if (!umockdev_testbed_add_from_string(testbed, device.c_str(), &error)) {
        m_log.Add(std::string("event=error what=add-device message=\"") + (error ? error->message : "") + "\"");
        g_clear_error(&error);
    }
    // Swap the plain node for the readiness FIFO before any client has had time to open it
    // (clients react to "add" only after their own settling delay).
    const std::string path = m_bus->RootDir() + devnode;
    unlink(path.c_str());
    int fifo = -1;
    // Opened for reading and writing, so that the open needs no partner and both signals can use
    // one descriptor. FillPipe depends on O_NONBLOCK. If either call fails, fifo stays -1 and
    // readiness is not signalled.
    if (mkfifo(path.c_str(), 0666) == 0)
        fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_options.faults.noPermission)
        chmod(path.c_str(), 0);  // after our own open: we keep our end
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Generation& generation = *m_generations.back();
        generation.fifo = fifo;
        // Filled under the lock, as another thread may signal readiness once fifo is set. A full
        // pipe means nothing to reap yet.
        if (fifo >= 0)
            FillPipe(fifo);
    }
    m_log.Add("event=plug address=" + std::to_string(address) + " devnode=" + devnode);
}

// Works in two parts: the state and the queues change under the lock, then the testbed is updated
// without it. A second call finds m_plugged false and does nothing.
void CUsbEmulation::Unplug()
{
    std::string devnode;
    unsigned address = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged)
            return;
        m_plugged = false;
        Generation& generation = *m_generations.back();
        // Set before the queues are emptied, so that SetReadyLocked keeps this node ready from
        // here on.
        generation.gone = true;
        devnode = generation.devnode;
        address = generation.address;
        // Pending transfers end as on a real disconnect.
        auto shutdown = [this](std::deque<Urb>& queue) {
            while (!queue.empty()) {
                Urb urb = std::move(queue.front());
                queue.pop_front();
                urb.status = -ESHUTDOWN;
                urb.actualLength = 0;
                urb.inData = false;
                MakeReapableLocked(std::move(urb));
            }
        };
        // Reap still hands these URBs to their clients, which the reap-after-disconnect capability
        // promises.
        shutdown(m_bulkIn);
        shutdown(m_interrupt);
        shutdown(m_silentControl);
        shutdown(m_stuck);
        // The device is gone: its held requests fail as the kernel's would.
        for (HeldClear& clear : m_heldClears) {
            umockdev_ioctl_client_complete(clear.client, -1, ENODEV);
            g_object_unref(clear.client);
        }
        m_heldClears.clear();
        // Answers nobody has read are dropped, but their buffers are kept for SendFrame to use
        // again.
        for (Frame& frame : m_frames)
            m_spare.push_back(std::move(frame.bytes));
        m_frames.clear();
        m_receive.clear();
        // Wakes clients that had no URB waiting; their next reap then fails with ENODEV.
        SetReadyLocked(generation, true);
    }
    UMockdevTestbed* testbed = m_bus->Testbed();
    // Sent while the testbed still has the device. The address goes back last, so that no other
    // device can get this node name before the node is gone.
    umockdev_testbed_uevent(testbed, m_sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, m_sysfsPath.c_str());
    umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
    m_bus->GiveBackAddress(address);
    m_log.Add("event=unplug devnode=" + devnode);
}

// Gives the record to the oldest waiting read of a connected client. When there is none it returns
// false and keeps nothing, so a caller that needs the record delivered has to try again.
bool CUsbEmulation::SendInterrupt(const std::vector<std::uint8_t>& record)
{
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_interrupt.empty() && !sent) {
            Urb urb = std::move(m_interrupt.front());
            m_interrupt.pop_front();
            if (!umockdev_ioctl_client_get_connected(urb.client)) {
                Release(urb);  // its process closed the device without reaping
                continue;
            }
            urb.frame = record;
            urb.inData = true;
            urb.status = 0;
            // This is the record's full size; Reap cuts it down if the client's buffer is smaller.
            urb.actualLength = static_cast<int>(record.size());
            MakeReapableLocked(std::move(urb));
            sent = true;
        }
    }
    if (sent)
        m_log.Add("event=interrupt length=" + std::to_string(record.size()));
    return sent;
}

// Makes the next `count` interrupt reads fail, beginning with one that is already waiting. With
// count 3 and a read waiting, that read fails now and the next two fail as they are submitted.
void CUsbEmulation::FailInterrupts(unsigned count, bool stall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interruptFailures = count;
    m_interruptStall = stall;
    while (!m_interrupt.empty()) {
        Urb urb = std::move(m_interrupt.front());
        m_interrupt.pop_front();
        if (!umockdev_ioctl_client_get_connected(urb.client)) {
            Release(urb);
            continue;
        }
        // With a count of 0 and no halt the read is not failed, and it goes back to the front to
        // keep its turn.
        if (!FailInterruptLocked(urb)) {
            m_interrupt.push_front(std::move(urb));
            return;
        }
        MakeReapableLocked(std::move(urb));
        return;
    }
}

// Shared by Submit and FailInterrupts; false leaves the URB untouched and still pending. A stall
// also halts the endpoint, so later reads fail with EPIPE without using up the count until
// ClearHalt. A count of 2 with stall therefore gives a second stall after the first one is
// cleared.
bool CUsbEmulation::FailInterruptLocked(Urb& urb)
{
    if (m_interruptHalted) {
        urb.status = -EPIPE;
    } else if (m_interruptFailures > 0) {
        --m_interruptFailures;
        urb.status = m_interruptStall ? -EPIPE : -EPROTO;
        m_interruptHalted = m_interruptStall;
        m_log.Add(std::string("event=interrupt-fault kind=") + (m_interruptStall ? "stall" : "error"));
    } else {
        return false;
    }
    urb.actualLength = 0;
    urb.inData = false;
    return true;
}

bool CUsbEmulation::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

std::string CUsbEmulation::DevNode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged ? m_generations.back()->devnode : std::string();
}

std::string CUsbEmulation::SysfsPath() const
{
    // Needs no lock, as the path is set in the constructor and belongs to the port, not to one
    // plug.
    return m_sysfsPath;
}

void CUsbEmulation::LeaveBus(bool returns)
{
    // Called under the model's lock: only queue work.
    const auto rebootTime = m_options.rebootTime;
    m_timer->RunAfter(kLeaveDelay, [this, returns, rebootTime] {
        Unplug();
        if (returns)
            m_timer->RunAfter(rebootTime, [this] {
                // Before Plug, so that the descriptors and ids Plug reads are those of the
                // restarted instrument.
                m_instrument.FinishReboot();
                Plug();
            });
    });
}

// Copies the frame, so the caller's buffer is free again on return. A frame sent while the device
// is off the bus is dropped.
void CUsbEmulation::SendFrame(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return;
    Frame frame;
    // A used buffer keeps its capacity, which saves an allocation for most frames of similar size.
    if (!m_spare.empty()) {
        frame.bytes = std::move(m_spare.back());
        m_spare.pop_back();
    }
    frame.bytes.assign(data, data + length);
    // With a latency fault the frame waits in m_frames until this time, even if a read is already
    // pending.
    frame.due = CTimerThread::Clock::now() + m_options.faults.latency;
    m_frames.push_back(std::move(frame));
    DeliverLocked();
}

void CUsbEmulation::StallIn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return;
    // Later reads fail in Submit until the host clears the halt. Frames already queued stay in
    // m_frames and go to the reads that follow the clear.
    m_inHalted = true;
    while (!m_bulkIn.empty()) {
        Urb urb = std::move(m_bulkIn.front());
        m_bulkIn.pop_front();
        // Packet mode may have gathered part of a frame in this read; that part is lost with the
        // stall.
        urb.frame.clear();
        urb.status = -EPIPE;
        urb.actualLength = 0;
        urb.inData = false;
        MakeReapableLocked(std::move(urb));
    }
}

// At most one delivery task is queued at a time. It is enough, because the task looks at the queue
// again and schedules the next one itself.
void CUsbEmulation::ScheduleDeliveryLocked(CTimerThread::Clock::time_point due)
{
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    m_timer->RunAt(due, [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before delivering, or a later frame that is not yet due could not get a task of
        // its own.
        m_deliveryScheduled = false;
        DeliverLocked();
    });
}

CUsbEmulation::Frame* CUsbEmulation::NextDueFrameLocked()
{
    // Both a frame and a read are needed. Nothing is scheduled without a read, since Submit tries
    // the delivery again when one arrives.
    if (m_frames.empty() || m_bulkIn.empty())
        return nullptr;
    Frame& frame = m_frames.front();
    if (frame.due > CTimerThread::Clock::now()) {
        ScheduleDeliveryLocked(frame.due);
        return nullptr;
    }
    return &frame;
}

void CUsbEmulation::DeliverLocked()
{
    if (m_options.packetMode) {
        DeliverPacketsLocked();
        return;
    }
    // Without packet mode one frame answers exactly one read, whatever its size.
    while (Frame* due = NextDueFrameLocked()) {
        Frame& frame = *due;
        Urb urb = std::move(m_bulkIn.front());
        m_bulkIn.pop_front();
        if (!umockdev_ioctl_client_get_connected(urb.client)) {
            Release(urb);  // its process closed the device without reaping
            continue;
        }
        // Moves the bytes into the URB without copying; the URB's old buffer, now in the frame, is
        // saved before the frame is popped.
        std::swap(urb.frame, frame.bytes);
        m_spare.push_back(std::move(frame.bytes));
        m_frames.pop_front();
        urb.inData = true;
        urb.status = 0;
        urb.actualLength = static_cast<int>(urb.frame.size());
        MakeReapableLocked(std::move(urb));
    }
}

// Builds reads from single packets. With 512-byte packets and a 4096-byte read, a frame of 1000
// goes as 512 and 488, and the short packet ends the read. A frame of 1024 goes as 512 and 512 and
// then an empty packet, which ends the read at 1024.
void CUsbEmulation::DeliverPacketsLocked()
{
    const std::size_t packetSize = m_options.bulkPacketSize;
    while (Frame* due = NextDueFrameLocked()) {
        Frame& frame = *due;
        Urb& urb = m_bulkIn.front();
        if (!umockdev_ioctl_client_get_connected(urb.client)) {
            Release(urb);  // its process closed the device without reaping
            m_bulkIn.pop_front();
            continue;
        }
        // One packet per turn: the frame's next one, or the zero-length packet that closes it.
        bool complete = true;
        const std::size_t left = frame.bytes.size() - frame.sent;
        if (left > 0) {
            const std::size_t packet = std::min(packetSize, left);
            // With room for 600 bytes and 512 already in, a second full packet does not fit: the
            // read ends with an overflow and the first 512 bytes.
            if (urb.frame.size() + packet > urb.capacity) {
                urb.status = -EOVERFLOW;  // more than the host asked for: the packet is lost
            } else {
                urb.frame.insert(urb.frame.end(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.sent),
                                 frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.sent + packet));
                // A short packet or a full buffer ends the read; otherwise it stays open for the
                // next packet.
                complete = packet < packetSize || urb.frame.size() == urb.capacity;
            }
            frame.sent += packet;
        }
        // Needed when the last packet is a full one, as the host could not tell that the frame is
        // over. A frame of kHostReadSize fills the read and needs none.
        const bool closedByZeroPacket = frame.bytes.size() % packetSize == 0 &&
                                        frame.bytes.size() < kHostReadSize &&
                                        !m_options.faults.noZeroLengthPacket;
        // The frame goes once its bytes are sent and either no empty packet is due or this turn
        // was that packet. Until then it stays at the front, even with no bytes left.
        if (frame.sent == frame.bytes.size() && (left == 0 || !closedByZeroPacket)) {
            m_spare.push_back(std::move(frame.bytes));
            m_frames.pop_front();
        }
        // The read stays first in m_bulkIn and goes on collecting. Under the noZeroLengthPacket
        // fault a 1024-byte frame leaves a larger read open here until more data comes.
        if (!complete)
            continue;
        Urb done = std::move(urb);
        m_bulkIn.pop_front();
        done.inData = true;
        done.actualLength = static_cast<int>(done.frame.size());
        MakeReapableLocked(std::move(done));
    }
}

// Cuts one host write into packets and returns the instrument's finished reads. m_receive carries
// an unfinished read over to the next write: with 512-byte packets and a 4096-byte buffer, a write
// of 1024 without a zero packet finishes nothing, and the next write is appended to it.
std::vector<std::vector<std::uint8_t>> CUsbEmulation::ReceivePacketsLocked(const std::uint8_t* data,
                                                                           std::size_t length, bool zeroPacket,
                                                                           std::size_t bufferSize)
{
    const std::size_t packetSize = m_options.bulkPacketSize;
    std::vector<std::vector<std::uint8_t>> done;
    for (std::size_t offset = 0; offset < length; offset += packetSize) {
        const std::size_t packet = std::min(packetSize, length - offset);
        m_receive.insert(m_receive.end(), data + offset, data + offset + packet);
        if (packet < packetSize || m_receive.size() >= bufferSize) {
            done.push_back(std::move(m_receive));
            // A moved-from vector has no promised content, so it is emptied before the next packet
            // is added.
            m_receive.clear();
        }
    }
    // The zero-length packet usbfs adds after a transfer that ends on a packet boundary (a
    // zero-length transfer is one by itself).
    if (length == 0 || (zeroPacket && length % packetSize == 0)) {
        // If the last full packet already filled the buffer, this adds an empty read, which
        // Receive logs and passes over.
        done.push_back(std::move(m_receive));
        m_receive.clear();
    }
    return done;
}

// Returns false when the model refuses a frame, which Submit turns into a stall of the OUT
// endpoint.
bool CUsbEmulation::Receive(const std::uint8_t* data, std::size_t length, bool zeroPacket)
{
    if (!m_options.packetMode)
        return m_instrument.HandleFrame(data, length);
    const std::size_t bufferSize = m_instrument.MessageSize();  // before our lock: the model calls us under its own
    std::vector<std::vector<std::uint8_t>> receives;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receives = ReceivePacketsLocked(data, length, zeroPacket, bufferSize);
    }
    // Runs without the lock, as the model may call SendFrame from inside HandleFrame. The first
    // refusal ends the loop, and the reads after it are not handed over.
    for (const auto& received : receives) {
        if (received.empty()) {
            m_log.Add("event=empty-receive");
            continue;
        }
        if (!m_instrument.HandleFrame(received.data(), received.size()))
            return false;
    }
    return true;
}

// The single way into m_reapable, which keeps each generation's count and its FIFO in step with
// the queue. The status, length and data must be final by now, since Reap passes them on.
void CUsbEmulation::MakeReapableLocked(Urb urb)
{
    Generation* generation = urb.generation;
    m_reapable.push_back(std::move(urb));
    ++generation->reapable;
    SetReadyLocked(*generation, true);
}

void CUsbEmulation::SetReadyLocked(Generation& generation, bool ready)
{
    if (generation.gone)
        ready = true;  // a gone device stays readable: its clients must see the end
    // Acts only on a change, because each signal moves one page in or out of the pipe.
    if (generation.ready == ready || generation.fifo < 0)
        return;
    generation.ready = ready;
    if (ready)
        SignalReady(generation.fifo);
    else
        SignalIdle(generation.fifo);
}

// Call with m_mutex held, as Plug adds to m_generations. Returns null for a node that was never
// plugged here.
CUsbEmulation::Generation* CUsbEmulation::GenerationOf(UMockdevIoctlClient* client)
{
    const char* devnode = umockdev_ioctl_client_get_devnode(client);
    // Newest first: after the addresses wrap round, a node name belongs to its latest plug.
    for (auto it = m_generations.rbegin(); devnode && it != m_generations.rend(); ++it)
        if ((*it)->devnode == devnode)
            return it->get();
    return nullptr;
}

// The client's ioctl blocks until it is completed, so each path has to complete it once, either
// here or later, as with a held clear-halt. Unknown requests get ENOTTY.
bool CUsbEmulation::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    bool gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Generation* generation = GenerationOf(client);
        gone = !generation || generation->gone;
    }
    switch (request) {
    // These requests are not given `gone`: Submit looks it up itself, and Reap still serves URBs
    // of a device that has left.
    case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return true;
    case USBDEVFS_GET_CAPABILITIES: {
        // Follows the pointer in the argument to the client's memory; null means it could not be
        // reached.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        if (!caps) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        // Scatter-gather and no packet size limit: one transfer stays one frame.
        const guint32 value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                              USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        HandleDriverIoctl(client, request, arg, gone);
        return true;
    case USBDEVFS_CLEAR_HALT:
        ClearHalt(client, arg, gone);
        return true;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        // Accepted without any effect while the device is present.
        umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
        return true;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

// Returns 0 or an errno value for the client. The checks run in order: the interface number, the
// held-by-other fault, the model's answer and last the kernel driver. Only a claim that passes
// them all is counted.
int CUsbEmulation::ClaimLocked(unsigned int interface, bool detachDriver, IInstrumentModel::ClaimAnswer answer)
{
    const std::string prefix = "event=claim interface=" + std::to_string(interface) + " result=";
    if (interface != Usb::kInterface)
        return EINVAL;
    if (m_options.faults.heldByOther) {
        m_log.Add(prefix + "busy");
        return EBUSY;
    }
    if (answer != IInstrumentModel::ClaimAnswer::Accept) {
        const bool held = answer == IInstrumentModel::ClaimAnswer::HeldByOther;
        // Remembered so that a following GETDRIVER can name who refused the claim; the next claim
        // the model accepts clears it.
        m_refusedBy = held ? "usbfs" : kKernelDriverName;
        m_log.Add(prefix + (held ? "busy" : "kernel-driver"));
        return EBUSY;
    }
    m_refusedBy = nullptr;
    if (m_kernelDriverBound) {
        // A plain claim does not remove a kernel driver, and a stuck one stays even when removal
        // is asked for.
        if (!detachDriver || m_options.faults.kernelDriver == SimFaults::KernelDriver::Stuck) {
            m_log.Add(prefix + "kernel-driver");
            return EBUSY;
        }
        m_kernelDriverBound = false;
        m_log.Add(std::string("event=kernel-driver action=detach name=") + kKernelDriverName);
    }
    ++m_claims;
    m_log.Add(prefix + "ok");
    return 0;
}

void CUsbEmulation::HandleDriverIoctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg,
                                      bool gone)
{
    if (gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // The requests carry different structures, and this is how much of the client's memory is
    // resolved for each.
    std::size_t size = sizeof(unsigned int);
    if (request == USBDEVFS_DISCONNECT_CLAIM)
        size = sizeof(usbdevfs_disconnect_claim);
    else if (request == USBDEVFS_GETDRIVER)
        size = sizeof(usbdevfs_getdriver);
    else if (request == USBDEVFS_IOCTL)
        size = sizeof(usbdevfs_ioctl);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // Asked before the lock is taken: the model is never called with it held.
    const bool claiming = request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM;
    const IInstrumentModel::ClaimAnswer answer =
        claiming ? m_instrument.Claim() : IInstrumentModel::ClaimAnswer::Accept;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // What the kernel would name as the interface's driver: a kernel driver, or usbfs
        // while a program has claimed it.
        const char* driver = m_kernelDriverBound                          ? kKernelDriverName
                             : m_options.faults.heldByOther || m_claims ? "usbfs"
                                                                         : m_refusedBy;
        switch (request) {
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned int interface = 0;
            std::memcpy(&interface, data->data, sizeof interface);
            error = ClaimLocked(interface, false, answer);
            break;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            usbdevfs_disconnect_claim claim{};
            std::memcpy(&claim, data->data, sizeof claim);
            // The name comes from the client and may fill the whole field; strcmp needs an end.
            claim.driver[sizeof claim.driver - 1] = '\0';
            // While the kernel driver is bound, "only if usbfs" does not match, so the claim may
            // not detach it and fails with EBUSY. "Except usbfs" does allow the detach.
            const bool named = driver && std::strcmp(claim.driver, driver) == 0;
            bool detach = true;
            if ((claim.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named)
                detach = false;
            if ((claim.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named)
                detach = false;
            error = ClaimLocked(claim.interface, detach, answer);
            break;
        }
        case USBDEVFS_RELEASEINTERFACE:
            if (m_claims > 0)
                --m_claims;
            // A released interface ends the client's waiting transfers on it, and the client can
            // then reap them as cancelled.
            KillClientUrbsLocked(client);
            m_log.Add("event=release");
            break;
        case USBDEVFS_GETDRIVER: {
            auto* answer = reinterpret_cast<usbdevfs_getdriver*>(data->data);
            if (driver)
                std::snprintf(answer->driver, sizeof answer->driver, "%s", driver);
            else
                error = ENODATA;  // no driver bound
            break;
        }
        case USBDEVFS_IOCTL: {
            usbdevfs_ioctl command{};
            std::memcpy(&command, data->data, sizeof command);
            const bool detachable = m_options.faults.kernelDriver == SimFaults::KernelDriver::Detachable;
            // Without a bound driver there is nothing to detach (ENODATA); a driver that cannot be
            // detached gives EBUSY.
            if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (!m_kernelDriverBound) {
                    error = ENODATA;
                } else if (!detachable) {
                    error = EBUSY;
                } else {
                    m_kernelDriverBound = false;
                    m_log.Add(std::string("event=kernel-driver action=detach name=") + kKernelDriverName);
                }
            } else if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                // The kernel driver takes the interface back once nobody has claimed it.
                if (detachable && !m_kernelDriverBound && m_claims == 0) {
                    m_kernelDriverBound = true;
                    m_log.Add(std::string("event=kernel-driver action=attach name=") + kKernelDriverName);
                }
            } else {
                error = ENOTTY;
            }
            break;
        }
        default:
            error = ENOTTY;
            break;
        }
    }
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

void CUsbEmulation::ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool gone)
{
    if (gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    unsigned int endpoint = 0;
    std::memcpy(&endpoint, data->data, sizeof endpoint);
    g_object_unref(data);
    // The client stays blocked in its ioctl until AnswerHeldClearHalts or Unplug completes it. The
    // extra reference keeps the client object alive until then.
    if (m_options.faults.holdClearHalt) {
        std::lock_guard<std::mutex> lock(m_mutex);
        g_object_ref(client);
        m_heldClears.push_back({client, endpoint});
        m_log.Add("event=clear-halt-held endpoint=" + EndpointName(endpoint));
        return;
    }
    FinishClearHalt(client, endpoint);
}

void CUsbEmulation::AnswerHeldClearHalts()
{
    std::deque<HeldClear> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out in one step, so that Unplug cannot complete the same requests again. They are
        // finished after unlocking, because FinishClearHalt takes the lock itself.
        held.swap(m_heldClears);
    }
    for (HeldClear& clear : held) {
        FinishClearHalt(clear.client, clear.endpoint);
        g_object_unref(clear.client);
    }
}

// Lets later URBs on the endpoint through again; those that already failed are not retried. An
// endpoint the instrument does not have gives ENOENT.
void CUsbEmulation::FinishClearHalt(UMockdevIoctlClient* client, unsigned int endpoint)
{
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint == Usb::kBulkOut)
            m_outHalted = false;
        else if (endpoint == Usb::kBulkIn)
            m_inHalted = false;
        else if (endpoint == Usb::kInterruptIn)
            m_interruptHalted = false;
        else
            error = ENOENT;
    }
    if (!error)
        m_log.Add("event=clear-halt endpoint=" + EndpointName(endpoint));
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// Success here means only that the URB was accepted; how the transfer ended is in its status,
// which the client sees on reaping. On an error the references are dropped and nothing is queued.
void CUsbEmulation::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urbData) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    Generation* generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = GenerationOf(client);
        if (!generation || generation->gone) {
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
    }
    // Checked before the cast below, which would turn a negative length into a huge one.
    if (urb->buffer_length < 0) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    Urb record;
    // The URB outlives this ioctl, so it holds its own reference to the client; Release gives both
    // references back.
    record.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    record.urb = urbData;  // our reference from resolve
    record.generation = generation;
    const std::size_t length = static_cast<std::size_t>(urb->buffer_length);

    // The model never sees the request under this fault, and the URB waits for a discard or an
    // unplug.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && m_options.faults.silentControl) {
        m_log.Add("event=fault-silent-control");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silentControl.push_back(std::move(record));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        // A buffer shorter than the SETUP packet cannot be a control transfer and is refused.
        UMockdevIoctlData* buffer = length >= kSetupSize
            ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), length, nullptr)
            : nullptr;
        if (!buffer) {
            Release(record);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        const SetupPacket setup = SetupPacket::FromBytes(buffer->data);
        std::vector<std::uint8_t> answer;
        const IInstrumentModel::ControlResult result = m_instrument.Control(setup, answer);
        if (result == IInstrumentModel::ControlResult::Unanswered) {
            // Pending until the host discards it, as with a hung firmware.
            g_object_unref(buffer);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_silentControl.push_back(std::move(record));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        const bool accepted = result == IInstrumentModel::ControlResult::Answered;
        const std::size_t room = length - kSetupSize;
        // The answer is cut to the room behind the SETUP packet: a 26-byte buffer has room for 18,
        // so an answer of 20 is returned as 18. The length reported leaves out the eight SETUP
        // bytes.
        const std::size_t n = std::min(answer.size(), room);
        // Bit 7 of the request type marks a transfer from the device to the host; the other
        // direction has nothing to copy back.
        if (accepted && (setup.requestType & 0x80) && n > 0)
            std::memcpy(buffer->data + kSetupSize, answer.data(), n);
        g_object_unref(buffer);
        record.status = accepted ? 0 : -EPIPE;
        record.actualLength = accepted && (setup.requestType & 0x80) ? static_cast<int>(n) : 0;
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == Usb::kBulkOut) {
        bool halted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            halted = m_outHalted;
        }
        bool taken = false;
        // A halted endpoint refuses the write without asking the model, until the host clears the
        // halt.
        if (!halted) {
            UMockdevIoctlData* buffer = length > 0
                ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), length, nullptr)
                : nullptr;
            const bool zeroPacket = (urb->flags & USBDEVFS_URB_ZERO_PACKET) != 0;
            // Called without the lock, since the model may answer from inside this call. Such an
            // answer can become reapable before the write that caused it.
            taken = Receive(buffer ? buffer->data : nullptr, buffer ? length : 0, zeroPacket);
            if (buffer)
                g_object_unref(buffer);
            if (!taken) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_outHalted = true;
            }
        }
        record.status = taken ? 0 : -EPIPE;
        record.actualLength = taken ? static_cast<int>(length) : 0;
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == Usb::kBulkIn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // On a halted endpoint the read fails at once instead of waiting for data.
        if (m_inHalted) {
            record.status = -EPIPE;
            MakeReapableLocked(std::move(record));
        } else {
            // The limit for filling this read in packet mode. Delivery is tried straight away, as
            // a frame may have been waiting for a read.
            record.capacity = length;
            m_bulkIn.push_back(std::move(record));
            DeliverLocked();
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == Usb::kInterruptIn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A read that comes during a halt or a requested failure ends here and does not wait for a
        // record.
        if (FailInterruptLocked(record))
            MakeReapableLocked(std::move(record));
        else
            m_interrupt.push_back(std::move(record));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    } else {
        Release(record);
        umockdev_ioctl_client_complete(client, -1, ENOENT);  // no such endpoint
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        MakeReapableLocked(std::move(record));
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves both reap requests, and neither waits: with nothing finished, the client gets EAGAIN and
// is expected to poll the node.
void CUsbEmulation::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb urb;
    bool found = false;
    bool gone = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Generation* generation = GenerationOf(client);
        gone = !generation || generation->gone;
        // The queue is shared by all clients, so this takes the oldest finished URB that belongs
        // to the caller.
        for (auto it = m_reapable.begin(); it != m_reapable.end(); ++it) {
            if (it->client == client) {
                urb = std::move(*it);
                m_reapable.erase(it);
                found = true;
                break;
            }
        }
        if (found) {
            // The last finished URB of this plug is taken, so the node goes idle, unless the
            // device is gone.
            if (--urb.generation->reapable == 0)
                SetReadyLocked(*urb.generation, false);
        } else if (generation && generation->reapable == 0) {
            SetReadyLocked(*generation, false);
        }
    }
    if (!found) {
        // A process that ended without reaping leaves finished URBs that keep the node ready, and
        // a live client would poll and reap in vain. An empty reap is the time to clear them out.
        PurgeVanished();
        umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
        return;
    }
    auto* record = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    if (urb.inData && !urb.frame.empty()) {
        // Only now, inside this request, can the client's buffer be reached; resolving just
        // the frame's length copies no more than the frame.
        const std::size_t room = record->buffer_length > 0 ? static_cast<std::size_t>(record->buffer_length) : 0;
        // A 600-byte frame and a 512-byte buffer give 512 bytes and an overflow status.
        const std::size_t n = std::min(room, urb.frame.size());
        UMockdevIoctlData* buffer =
            n > 0 ? umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer), n, nullptr) : nullptr;
        if (buffer) {
            std::memcpy(buffer->data, urb.frame.data(), n);
            g_object_unref(buffer);
        }
        urb.actualLength = static_cast<int>(n);
        if (urb.frame.size() > room)
            urb.status = -EOVERFLOW;
        record = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    }
    record->status = urb.status;
    record->actual_length = urb.actualLength;
    // The argument points to a pointer, which receives the address of the client's own URB so that
    // the client knows which one has ended.
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (pointer) {
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
        g_object_unref(pointer);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The buffer goes back for later frames; one that never held data is not worth keeping.
        if (urb.frame.capacity() > 0)
            m_spare.push_back(std::move(urb.frame));
    }
    Release(urb);
    umockdev_ioctl_client_complete(client, pointer ? 0 : -1, pointer ? 0 : EFAULT);
}

// Drops URBs whose client has closed the device, from all the queues, without reporting them to
// anyone.
void CUsbEmulation::PurgeVanished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::deque<Urb>* queue : {&m_bulkIn, &m_interrupt, &m_silentControl, &m_stuck, &m_reapable}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (umockdev_ioctl_client_get_connected(it->client)) {
                ++it;
                continue;
            }
            // Only finished URBs are counted in `reapable`, so the other queues leave the count
            // alone.
            if (queue == &m_reapable && --it->generation->reapable == 0)
                SetReadyLocked(*it->generation, false);
            Release(*it);
            it = queue->erase(it);
        }
    }
}

// Ends the client's bulk and interrupt transfers, and those stuck after a discard, with ENOENT,
// the status of a cancelled URB. m_silentControl is left out, as control transfers belong to no
// interface.
void CUsbEmulation::KillClientUrbsLocked(UMockdevIoctlClient* client)
{
    for (std::deque<Urb>* queue : {&m_bulkIn, &m_interrupt, &m_stuck}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            Urb urb = std::move(*it);
            it = queue->erase(it);
            urb.status = -ENOENT;
            urb.actualLength = 0;
            urb.inData = false;
            MakeReapableLocked(std::move(urb));
        }
    }
}

// The client names the URB by its address in its own memory. The client is compared too, because
// two processes may use the same address.
void CUsbEmulation::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    gulong address = 0;
    if (arg->data_len >= static_cast<int>(sizeof(gulong)))
        std::memcpy(&address, arg->data, sizeof address);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::deque<Urb>* queue : {&m_bulkIn, &m_interrupt, &m_silentControl}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (it->client == client && it->urb->client_addr == address) {
                Urb urb = std::move(*it);
                queue->erase(it);
                // The discard reports success, but the URB does not become reapable until the
                // interface is released or the device leaves.
                if (m_options.faults.stuckCancel) {
                    m_stuck.push_back(std::move(urb));
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return;
                }
                urb.status = -ENOENT;
                urb.actualLength = 0;
                urb.inData = false;
                // A cancelled URB is still collected by a reap, like a finished one.
                MakeReapableLocked(std::move(urb));
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
    }
    // The URB is unknown or has already ended; in the second case the client can simply reap it.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace Sim
