/*
 * Connects the simulated instrument to a host program through a test kernel driver. One reader
 * thread fetches the driver's messages, and the handlers answer host requests through Complete, by
 * request id, at once or later. Frames for the host go through QueueFrame into a queue, where
 * Deliver pairs them with waiting reads. Plugging, unplugging and delivery share m_deliverMutex,
 * which is taken before m_mutex; m_mutex guards the queues and flags and is not held across driver
 * calls. The instrument may call in with its own lock held, so it must not be called while either
 * mutex is held.
 */
#include "sim/relay/DriverRelay.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/model/EventLog.h"
#include "sim/model/Instrument.h"
#include "sim/windriver/SimDriverProtocol.h"

namespace Sim {

namespace {

// The maker's request codes (src/driver/IoControl.h).
constexpr std::uint32_t kRegisterEvent = 0x222000;
constexpr std::uint32_t kUnregisterEvent = 0x222004;
constexpr std::uint32_t kReadEventData = 0x22200C;
constexpr std::uint32_t kGetDriverId = 0x222080;
constexpr std::uint32_t kGetManufacturerIndex = 0x2220C0;
constexpr std::uint32_t kGetProductIndex = 0x2220C4;
constexpr std::uint32_t kGetSerialIndex = 0x2220C8;
constexpr std::uint32_t kGetInterfaceIndex = 0x2220CC;
constexpr std::uint32_t kGetInterfaceNumber = 0x2220D0;
constexpr std::uint32_t kControlIn = 0x222100;

// NTSTATUS values the host's requests end with.
constexpr long kStatusSuccess = 0;
// NTSTATUS is a signed 32-bit value, as long is on Windows, so the casts turn these codes into
// negative numbers.
constexpr long kStatusAccessDenied = static_cast<long>(0xC0000022);
constexpr long kStatusInvalidParameter = static_cast<long>(0xC000000D);
constexpr long kStatusBufferTooSmall = static_cast<long>(0xC0000023);
constexpr long kStatusNotSupported = static_cast<long>(0xC00000BB);   // ERROR_NOT_SUPPORTED
constexpr long kStatusIoTimeout = static_cast<long>(0xC00000B5);      // ERROR_SEM_TIMEOUT
constexpr long kStatusPipeBroken = static_cast<long>(0xC000014B);     // ERROR_BROKEN_PIPE

// The text the driver identifies itself with: not the text that makes the tool fall back to
// class defaults, so the tool identifies the device through the requests that follow, as with
// the libusb backend.
constexpr char kDriverId[] = "VKUSB simulated kernel driver 1.0 (wine)";

// A control request the instrument never answers ends after the time the libusb backend
// gives one.
constexpr auto kControlTimeout = std::chrono::milliseconds(1000);
constexpr auto kLeaveDelay = std::chrono::milliseconds(10);  // lets the last write complete first

// What the index requests read from the descriptors: device descriptor fields, and those of
// the first vendor-specific interface.
struct DescriptorFields {
    // Fields that are not found stay zero, and in USB a string index of zero means that there is
    // no string.
    std::uint8_t manufacturer = 0, product = 0, serial = 0, interfaceString = 0, interfaceNumber = 0;
};

// Expects the 18-byte device descriptor first and the configuration's descriptors after it. Input
// shorter than 18 bytes gives all zeros.
DescriptorFields ReadDescriptors(const std::vector<std::uint8_t>& bytes)
{
    DescriptorFields fields;
    if (bytes.size() >= 18) {
        fields.manufacturer = bytes[14];
        fields.product = bytes[15];
        fields.serial = bytes[16];
    }
    // Each descriptor starts with its length and type, so the walk steps by the length: after the
    // device descriptor at 0 comes a 9-byte configuration descriptor at 18, then the next
    // descriptor at 27.
    for (std::size_t at = bytes.size() >= 18 ? 18 : bytes.size(); at + 2 <= bytes.size();) {
        const std::size_t length = bytes[at];
        // A length below 2 could stop the walk from advancing (zero would loop forever), and one
        // past the end would make the field reads below overrun.
        if (length < 2 || at + length > bytes.size())
            break;
        // Type 4 is an interface descriptor and class 0xFF is vendor-specific; the string index at
        // offset 8 needs the full 9 bytes.
        if (bytes[at + 1] == 4 && length >= 9 && bytes[at + 5] == 0xFF) {
            fields.interfaceNumber = bytes[at + 2];
            fields.interfaceString = bytes[at + 8];
            break;
        }
        at += length;
    }
    return fields;
}

}  // namespace

// Throws when the control device cannot be opened or is already taken. The reader thread starts
// last, so no exception here can leave a running thread behind.
CDriverRelay::CDriverRelay(IInstrumentModel& instrument, CEventLog& log, const SimOptions& options)
    : m_instrument(instrument), m_log(log), m_options(options)
{
    // Overlapped mode is needed because the reader keeps a request pending on this handle while
    // other threads send theirs; a synchronous handle would make them wait for it.
    m_control = CreateFileA(HXSIM_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    if (m_control == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the test driver's control device " + std::string(HXSIM_CONTROL_PATH) +
                                 " (error " + std::to_string(GetLastError()) +
                                 "): install it with hx-sim-driver-install");
    // Manual reset: once set, the event stays set, so the reader sees it even if it was not
    // waiting at that moment.
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_timer = std::make_unique<CTimerThread>();
    // Wine's CreateFileA does not wait for the driver's answer to the open: a second simulator
    // learns that the control device is taken at its first request.
    DWORD returned = 0;
    // Nothing is attached yet, so this detach serves only as the first request that shows whether
    // the device is taken.
    if (!Control(HXSIM_IOCTL_DETACH, nullptr, 0, nullptr, 0, &returned)) {
        const DWORD error = GetLastError();
        // The destructor does not run when a constructor throws, so the handles are closed here.
        CloseHandle(m_stop);
        CloseHandle(m_control);
        throw std::runtime_error("the test driver's control device is held by another simulator (error " +
                                 std::to_string(error) + ")");
    }
    m_reader = std::thread([this] { Loop(); });
}

CDriverRelay::~CDriverRelay()
{
    // The timer goes first because its tasks call Plug, Unplug and Complete on this object. The
    // handles are closed only after the join, since the reader uses both until it ends.
    m_timer->Stop();
    Unplug();
    SetEvent(m_stop);
    m_reader.join();
    CloseHandle(m_control);
    CloseHandle(m_stop);
}

// Sends one request and blocks until it has ended. On failure the reason is left in GetLastError
// for the caller.
bool CDriverRelay::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned)
{
    OVERLAPPED record{};
    // Each call has its own event, because several threads may have requests under way on the same
    // handle.
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (record.hEvent == nullptr)
        return false;
    BOOL ok = DeviceIoControl(m_control, code, const_cast<void*>(in), inSize, out, outSize, returned, &record);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(m_control, &record, returned, TRUE);
    // CloseHandle may change the last error, so it is saved before and restored after.
    const DWORD error = GetLastError();
    CloseHandle(record.hEvent);
    SetLastError(error);
    return ok != FALSE;
}

// Ends the host request with this id; the driver expects a header and the data directly behind it
// in one buffer. False means that the driver did not take the completion, which Deliver treats as
// a cancelled read.
bool CDriverRelay::Complete(unsigned id, long status, const void* data, std::size_t length)
{
    std::vector<std::uint8_t> buffer(sizeof(HXSIM_COMPLETION) + length);
    HXSIM_COMPLETION completion{};
    completion.id = id;
    completion.status = status;
    completion.length = static_cast<unsigned>(length);
    std::memcpy(buffer.data(), &completion, sizeof completion);
    // Completions without data pass a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0)
        std::memcpy(buffer.data() + sizeof completion, data, length);
    DWORD returned = 0;
    return Control(HXSIM_IOCTL_COMPLETE, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0, &returned);
}

bool CDriverRelay::Signal()
{
    DWORD returned = 0;
    return Control(HXSIM_IOCTL_SIGNAL, nullptr, 0, nullptr, 0, &returned);
}

// Does nothing when already plugged. If the attach fails, the relay stays unplugged and only logs
// the error.
void CDriverRelay::Plug()
{
    std::lock_guard<std::mutex> deliver(m_deliverMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_plugged)
            return;
    }
    DWORD generation = 0, returned = 0;
    if (!Control(HXSIM_IOCTL_ATTACH, nullptr, 0, &generation, sizeof generation, &returned)) {
        m_log.Add("event=error what=attach message=\"error " + std::to_string(GetLastError()) + "\"");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plugged = true;
    }
    m_log.Add("event=plug address=" + std::to_string(generation) + " devnode=" + HXSIM_CONTROL_PATH);
}

// The flag and queues are cleared before the driver detaches, so a frame that arrives in between
// is dropped by QueueFrame instead of being kept for the next plug.
void CDriverRelay::Unplug()
{
    std::lock_guard<std::mutex> deliver(m_deliverMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged)
            return;
        m_plugged = false;
        // The driver fails the host's pending requests itself.
        m_reads.clear();
        m_frames.clear();
        m_records.clear();
        m_refused.clear();
        m_stallIn = false;
    }
    DWORD returned = 0;
    Control(HXSIM_IOCTL_DETACH, nullptr, 0, nullptr, 0, &returned);
    m_log.Add(std::string("event=unplug devnode=") + HXSIM_CONTROL_PATH);
}

bool CDriverRelay::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

// The record is queued before the signal, so a host woken by the event finds it. Returns false,
// without queuing, when unplugged.
bool CDriverRelay::SendInterrupt(const std::vector<std::uint8_t>& record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged)
            return false;
        m_records.push_back(record);
    }
    m_log.Add("event=interrupt length=" + std::to_string(record.size()));
    Signal();  // fails while the host has registered no event: it asks when it registers one
    return true;
}

void CDriverRelay::LeaveBus(bool returns)
{
    // Called under the model's lock: only queue work.
    const auto rebootTime = m_options.rebootTime;
    // With a rebootTime of 500 ms the device leaves after about 10 ms and returns about 510 ms
    // after the call. FinishReboot comes before Plug so that the host meets the instrument already
    // booted.
    m_timer->RunAfter(kLeaveDelay, [this, returns, rebootTime] {
        Unplug();
        if (returns)
            m_timer->RunAfter(rebootTime, [this] {
                m_instrument.FinishReboot();
                Plug();
            });
    });
}

void CDriverRelay::SendFrame(const std::uint8_t* data, std::size_t length)
{
    // The copy lets the frame outlive the caller's buffer, as it may wait for the latency timer or
    // for a read.
    std::vector<std::uint8_t> frame(data, data + length);
    if (m_options.faults.latency.count() > 0) {
        m_timer->RunAfter(m_options.faults.latency, [this, frame = std::move(frame)]() mutable {
            QueueFrame(std::move(frame));
        });
        return;
    }
    QueueFrame(std::move(frame));
}

void CDriverRelay::QueueFrame(std::vector<std::uint8_t> frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged)
            return;
        m_frames.push_back(std::move(frame));
    }
    // Deliver locks m_mutex itself, and std::mutex is not recursive, so the lock above must be
    // released first.
    Deliver();
}

// The stall is a flag, not a count: it waits for the next read, and two stalls before that read
// fail only one.
void CDriverRelay::StallIn()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stallIn = true;
    }
    Deliver();
}

// Runs whenever a frame, a stall or a read arrives, and goes on until one side runs out. Holding
// m_deliverMutex throughout keeps two threads from completing frames out of order.
void CDriverRelay::Deliver()
{
    std::lock_guard<std::mutex> deliver(m_deliverMutex);
    for (;;) {
        Read read{};
        std::vector<std::uint8_t> frame;
        bool stall = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_reads.empty() || (m_frames.empty() && !m_stallIn))
                return;
            read = m_reads.front();
            m_reads.pop_front();
            // A stall goes ahead of queued frames: with two reads, one frame and a stall waiting,
            // the first read fails with a broken pipe and the second gets the frame.
            if (m_stallIn) {
                stall = true;
                m_stallIn = false;
            } else {
                frame = std::move(m_frames.front());
                m_frames.pop_front();
            }
        }
        if (stall) {
            Complete(read.id, kStatusPipeBroken);
            continue;
        }
        // A frame longer than the read's buffer fails it, as the maker's driver reports a
        // babble; the frame is gone either way.
        const bool fits = frame.size() <= read.capacity;
        const bool taken = fits ? Complete(read.id, kStatusSuccess, frame.data(), frame.size())
                                : Complete(read.id, kStatusBufferTooSmall);
        if (!taken && fits) {
            // The read was cancelled meanwhile: the frame waits for the next one.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Back at the front, the frame keeps its place before those queued later.
            m_frames.push_front(std::move(frame));
        }
    }
}

// Keeps one request for the next message pending and handles each message before asking for
// another, so messages are processed in the driver's order. Ends on m_stop or on a failed request.
void CDriverRelay::Loop()
{
    std::vector<std::uint8_t> buffer(sizeof(HXSIM_MESSAGE) + HXSIM_MAX_DATA);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        OVERLAPPED record{};
        record.hEvent = done;
        ResetEvent(done);
        DWORD got = 0;
        BOOL ok = DeviceIoControl(m_control, HXSIM_IOCTL_NEXT, nullptr, 0, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &got, &record);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            HANDLE waits[2] = {done, m_stop};
            // When both events are set the lower index is reported, so a message that has already
            // arrived is still handled before stopping.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(m_control, &record);
                // The system may write to record and buffer until the cancelled request has really
                // ended, so this wait must come before they go out of scope.
                GetOverlappedResult(m_control, &record, &got, TRUE);
                break;
            }
            ok = GetOverlappedResult(m_control, &record, &got, TRUE);
        }
        if (!ok) {
            m_log.Add("event=error what=control-device message=\"error " + std::to_string(GetLastError()) + "\"");
            break;
        }
        Handle(buffer.data(), got);
    }
    CloseHandle(done);
}

void CDriverRelay::Handle(const std::uint8_t* bytes, std::size_t size)
{
    HXSIM_MESSAGE message{};
    if (size < sizeof message)
        return;
    std::memcpy(&message, bytes, sizeof message);
    const std::uint8_t* data = bytes + sizeof message;
    // The length is compared with the bytes left after the header, so the handlers cannot read
    // beyond what was received.
    if (message.length > size - sizeof message)
        return;
    bool allowed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An open that was refused is remembered by its file, and later requests on that file end
        // with access denied.
        allowed = m_refused.count(message.file) == 0;
    }
    switch (message.kind) {
    case HXSIM_OPEN: {
        // The host claims the interface: the faults of SimOptions first, then the model.
        IInstrumentModel::ClaimAnswer answer =
            m_options.faults.heldByOther ? IInstrumentModel::ClaimAnswer::HeldByOther : m_instrument.Claim();
        const bool accepted = answer == IInstrumentModel::ClaimAnswer::Accept;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!accepted)
                m_refused.insert(message.file);
        }
        m_log.Add(std::string("event=claim interface=0 result=") + (accepted ? "ok" : "busy"));
        break;
    }
    case HXSIM_CLOSE: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.erase(message.file);
        m_reads.clear();  // the driver cancelled them
        break;
    }
    case HXSIM_CANCEL: {
        std::lock_guard<std::mutex> lock(m_mutex);
        // If the id is not found, Deliver may already have taken the read; its completion then
        // fails and the frame is put back.
        for (auto it = m_reads.begin(); it != m_reads.end(); ++it)
            if (it->id == message.id) {
                m_reads.erase(it);
                break;
            }
        break;
    }
    case HXSIM_IOCTL:
        HandleIoControl(message.id, allowed, message.code, data, message.length, message.capacity);
        break;
    case HXSIM_WRITE:
        HandleWrite(message.id, allowed, data, message.length);
        break;
    case HXSIM_READ:
        if (!allowed) {
            Complete(message.id, kStatusAccessDenied);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The read is not completed here: it stays queued until a frame or stall is there for
            // it, which Deliver checks at once.
            m_reads.push_back({message.id, message.capacity});
        }
        Deliver();
        break;
    default:
        break;
    }
}

void CDriverRelay::HandleWrite(unsigned id, bool allowed, const std::uint8_t* data, std::uint32_t length)
{
    if (!allowed) {
        Complete(id, kStatusAccessDenied);
        return;
    }
    // The write completes once the instrument has taken the frame; its answer follows.
    const bool taken = m_instrument.HandleFrame(data, length);
    Complete(id, taken ? kStatusSuccess : kStatusPipeBroken);
}

void CDriverRelay::HandleIoControl(unsigned id, bool allowed, std::uint32_t code, const std::uint8_t* in,
                                   std::uint32_t inSize, std::uint32_t capacity)
{
    if (!allowed) {
        Complete(id, kStatusAccessDenied);
        return;
    }
    // Read anew for each request rather than cached, so the answers follow the instrument's
    // present descriptors.
    const DescriptorFields fields = ReadDescriptors(m_instrument.SysfsDescriptors());
    auto answerByte = [&](std::uint8_t value) {
        Complete(id, capacity >= 1 ? kStatusSuccess : kStatusBufferTooSmall, &value, capacity >= 1 ? 1 : 0);
    };
    switch (code) {
    case kGetDriverId:
        // The terminating zero is not sent, and a short buffer gets a cut text with success: 16
        // bytes of room receive the first 16 of the 40 characters.
        Complete(id, kStatusSuccess, kDriverId, std::min<std::size_t>(capacity, sizeof kDriverId - 1));
        return;
    case kGetManufacturerIndex:
        answerByte(fields.manufacturer);
        return;
    case kGetProductIndex:
        answerByte(fields.product);
        return;
    case kGetSerialIndex:
        answerByte(fields.serial);
        return;
    case kGetInterfaceIndex:
        answerByte(fields.interfaceString);
        return;
    case kGetInterfaceNumber: {
        // The number goes out as two bytes, low byte first, so interface 1 is sent as 1, 0.
        const std::uint8_t number[2] = {fields.interfaceNumber, 0};
        Complete(id, capacity >= 2 ? kStatusSuccess : kStatusBufferTooSmall, number, capacity >= 2 ? 2 : 0);
        return;
    }
    case kRegisterEvent:
    case kUnregisterEvent: {
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            waiting = !m_records.empty();
        }
        Complete(id, kStatusSuccess);
        // Records that came before the event was registered are announced now.
        if (code == kRegisterEvent && waiting)
            Signal();
        return;
    }
    // Hands over the oldest record and removes it, even if the host's buffer is too small for all
    // of it. An empty queue gives success with zero bytes.
    case kReadEventData: {
        std::vector<std::uint8_t> record;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_records.empty()) {
                record = std::move(m_records.front());
                m_records.pop_front();
            }
        }
        // Records are brought to 16 bytes: one of 6 bytes gets 10 zeros appended, a longer one is
        // cut.
        record.resize(record.empty() ? 0 : 16);
        Complete(id, kStatusSuccess, record.data(), std::min<std::size_t>(record.size(), capacity));
        return;
    }
    case kControlIn: {
        // The input is exactly one USB SETUP packet, and FromBytes reads 8 bytes without knowing
        // the size.
        if (inSize != 8) {
            Complete(id, kStatusInvalidParameter);
            return;
        }
        const SetupPacket setup = SetupPacket::FromBytes(in);
        std::vector<std::uint8_t> out;
        const IInstrumentModel::ControlResult result = m_options.faults.silentControl
                                                           ? IInstrumentModel::ControlResult::Unanswered
                                                           : m_instrument.Control(setup, out);
        switch (result) {
        case IInstrumentModel::ControlResult::Answered:
            // The answer is held to what the setup asked for and what the host's buffer takes: 18
            // bytes available, a setup length of 8 and a capacity of 64 give 8.
            out.resize(std::min<std::size_t>({out.size(), setup.length, capacity}));
            Complete(id, kStatusSuccess, out.data(), out.size());
            return;
        case IInstrumentModel::ControlResult::Stalled:
            Complete(id, kStatusNotSupported);
            return;
        case IInstrumentModel::ControlResult::Unanswered:
            m_log.Add("event=fault-silent-control");
            // The request stays open until the timer ends it, while the reader thread goes on with
            // other messages.
            m_timer->RunAfter(kControlTimeout, [this, id] { Complete(id, kStatusIoTimeout); });
            return;
        }
        return;
    }
    default:
        Complete(id, kStatusInvalidParameter);
        return;
    }
}

}  // namespace Sim
