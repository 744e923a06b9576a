/*
 * Records the traffic with the instrument as JSON lines, into a file or, while there is none, into
 * a bounded queue in memory. Each event builds its line and hands it on under m_mutex.
 * Acknowledged data messages are folded together: Sent parks one in m_pending, Received moves it
 * into m_run when the acknowledgement comes, and any other line flushes both first, which keeps
 * the lines in order. Methods ending in Locked expect the caller to hold m_mutex.
 */
#include "driver/ExchangeRecorder.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/Checksum.h"
#include "core/DeviceText.h"
#include "core/JsonLine.h"
#include "platform/Error.h"
#include "platform/ReplacingFile.h"
#include "protocol/MessageNames.h"

namespace Driver {
namespace {

// The frame's layout (src/core/README.md): 16-byte header, body, CRC-16.
constexpr std::uint32_t kFrameHeader = 16;
// Header plus CRC: the length of a frame with an empty body.
constexpr std::uint32_t kFrameOverhead = 18;
constexpr std::uint32_t kProtocolIT = 2;
constexpr std::uint32_t kReqXfrBegin = 2;
constexpr std::uint32_t kReqXfrData = 4;
constexpr std::uint32_t kAckXfrData = 5;
constexpr std::uint32_t kDataOverhead = kFrameOverhead + 4;  // and the data request's length field
// A run of data messages is written at the latest this long after its first, so that a crash
// loses little of it.
constexpr double kRunSpanMs = 1000;

// The casts come before the shifts because p[0] would otherwise become a signed int, and a byte of
// 0x80 or more shifted by 24 would reach the sign bit. The caller makes sure that four bytes are
// there.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::string Hex4(unsigned value) {
  char text[8];
  // The mask limits the text to six characters, which fit the buffer with their terminator; 0x1A
  // gives "0x001A".
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

}  // namespace

std::atomic<CExchangeRecorder*> CExchangeRecorder::s_active{nullptr};

std::unique_ptr<CExchangeRecorder> CExchangeRecorder::Create(const std::string& path,
                                                             const RecordingHeader& header,
                                                             std::string& error) {
  // An earlier recording is replaced only once the run is worth keeping (Keep): a run the
  // user declines leaves it as it was. Anything else at path is never touched.
  std::unique_ptr<Platform::CReplacingFile> file =
      Platform::CReplacingFile::Create(path, std::string("{\"format\":\"") + kFormatName + "\"", error);
  if (!file) return nullptr;
  std::unique_ptr<CExchangeRecorder> recorder(new CExchangeRecorder(std::move(file), header));
  {
    // The block ends the lock before Failed is called: Failed takes the same mutex, which is not
    // recursive, and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(recorder->m_mutex);
    recorder->WriteLocked(recorder->HeaderLocked());
  }
  if (recorder->Failed()) {
    error = std::strerror(errno);
    return nullptr;
  }
  return recorder;
}

// No header goes into the queue. The oldest lines are dropped first, so it would be the first to
// go; Attach puts it in front of the kept lines instead.
std::unique_ptr<CExchangeRecorder> CExchangeRecorder::CreateHeld(const RecordingHeader& header) {
  return std::unique_ptr<CExchangeRecorder>(new CExchangeRecorder(nullptr, header));
}

CExchangeRecorder::CExchangeRecorder(std::unique_ptr<Platform::CReplacingFile> file, const RecordingHeader& header)
    : m_header(header), m_file(std::move(file)) {}

CExchangeRecorder::~CExchangeRecorder() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A run or a waiting data message exists only in memory until a flush and would be lost with the
  // object.
  FlushLocked();
}

std::string CExchangeRecorder::HeaderLocked() const {
  char started[32];
  std::tm utc{};
  gmtime_r(&m_started, &utc);
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  Quorl::CJsonLine line;
  // The format key has to stay first: Create and Attach hand CReplacingFile a text beginning with
  // this key and value, by which an earlier recording is recognised.
  line.Add("format", kFormatName)
      .Add("version", kFormatVersion)
      .Add("tool", m_header.tool)
      .Add("started", started)
      .Add("image_version", m_header.imageVersion)
      .Add("image_size", static_cast<std::int64_t>(m_header.imageSize));
  return line.Text();
}

bool CExchangeRecorder::Keep(std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A recorder made by CreateHeld has no file until Attach succeeds.
  if (!m_file) {
    error = "nothing was recorded into a file";
    return false;
  }
  return m_file->Replace(error);
}

// Turns a held recording into a file. The file is created before the lock is taken, so recording
// threads do not wait for that. Header and kept lines go out in one write, and the queue is
// emptied only when it succeeds, so a failed attempt can be repeated with the lines still there.
bool CExchangeRecorder::Attach(const std::string& path, std::string& error) {
  std::unique_ptr<Platform::CReplacingFile> file =
      Platform::CReplacingFile::Create(path, std::string("{\"format\":\"") + kFormatName + "\"", error);
  if (!file) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The run under way is written at once rather than held.
  FlushLocked();
  std::string text = HeaderLocked() + "\n";
  for (const std::string& line : m_held) text += line;
  if (!file->Write(text.data(), text.size())) {
    error = std::strerror(errno);
    return false;
  }
  m_held.clear();
  m_heldBytes = 0;
  m_file = std::move(file);
  // WriteLocked drops every line while this is set, so a failure of the previous file must not
  // carry over.
  m_failed = false;
  return true;
}

// Ends the recording in the file and goes back to holding lines. The flush comes first so that the
// run under way still reaches the old file.
void CExchangeRecorder::Detach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  FlushLocked();
  m_file.reset();
  m_failed = false;
  // Elapsed reads this without the mutex, hence an atomic tick count. The wall-clock start is
  // renewed with it, so that the next header's "started" and the "ms" of later lines count from
  // the same moment.
  m_start.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  m_started = std::time(nullptr);
}

void CExchangeRecorder::Install(CExchangeRecorder* recorder) {
  // Release order lets a thread that loads the pointer with acquire order see the recorder fully
  // constructed. The pointer does not own it.
  s_active.store(recorder, std::memory_order_release);
}

bool CExchangeRecorder::Failed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failed;
}

// Gives the word for "result". Several codes share a word and the rest fall to "error", so callers
// add the number beside it on failure. Platform constants and errno values are labels of one
// switch: two with equal values would not compile.
const char* CExchangeRecorder::ResultName(int error) {
  switch (error) {
    case Platform::kErrSuccess:
      return "ok";
    case Platform::kErrTimeout:
      return "timeout";
    case EPIPE:
    case Platform::kErrNotSupported:  // a stalled control request
      return "stall";
    case Platform::kErrDeviceGone:
      return "device-gone";
    case Platform::kErrOperationAborted:
      return "aborted";
    case Platform::kErrAccessDenied:
      return "busy";
    case EACCES:
      return "no-permission";
    case Platform::kErrKernelDriverActive:
      return "kernel-driver";
    case EOVERFLOW:
      return "overflow";
    case Platform::kErrNotFound:
      return "not-found";
    default:
      return "error";
  }
}

double CExchangeRecorder::Elapsed() const {
  const std::chrono::steady_clock::duration start(m_start.load(std::memory_order_relaxed));
  // The steady clock keeps the times rising even if the system's date is set during a recording.
  const std::chrono::duration<double, std::milli> since =
      std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(start);
  return since.count();
}

// Taking the time as an argument lets a run's line carry the time of its first message rather than
// that of the flush.
Quorl::CJsonLine CExchangeRecorder::Begin(const char* type, double ms) const {
  Quorl::CJsonLine line;
  line.Add("t", type).AddMs("ms", ms);
  return line;
}

Quorl::CJsonLine CExchangeRecorder::Begin(const char* type) const { return Begin(type, Elapsed()); }

// Flushes first because the run and the waiting message are older than this line. It takes m_mutex
// itself, so callers must have released it.
void CExchangeRecorder::Write(const Quorl::CJsonLine& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  FlushLocked();
  WriteLocked(line.Text());
}

void CExchangeRecorder::FlushLocked() {
  // The run goes out before the waiting message, which was sent after it. "ack_ms" is the mean
  // wait: acknowledgements after 2, 3 and 4 ms give 3. The count test also keeps that division
  // from being by zero.
  if (m_run.count != 0) {
    Quorl::CJsonLine line = Begin("data", m_run.firstMs);
    line.Add("path", m_run.path)
        .Add("revision", m_run.revision)
        .Add("offset", static_cast<std::int64_t>(m_run.offset))
        .Add("count", m_run.count)
        .Add("data_length", m_run.dataLength)
        .Add("last_length", m_run.lastLength)
        .Add("crc", Hex4(m_run.crc))
        .AddMs("last_ms", m_run.lastMs)
        .AddMs("ack_ms", m_run.ackWaitMs / m_run.count)
        .AddHex("ack", m_run.ack.data(), m_run.ack.size());
    WriteLocked(line.Text());
    m_run = DataRun();
  }
  // This message was not acknowledged, so it appears as the ordinary send line that Sent prepared.
  if (m_pending) {
    WriteLocked(m_pending->line);
    m_pending.reset();
  }
}

// Folds the waiting data message into the run, or starts a new run with it. m_pending must be set.
void CExchangeRecorder::TakeAckLocked(const std::uint8_t* frame, std::uint32_t length, double ms) {
  const PendingData& sent = *m_pending;
  const std::vector<std::uint8_t> ack(frame, frame + length);
  // The offset must continue without a gap: after 3 messages of 1024 bytes from offset 0, the next
  // must start at 3072. Only the previous message's length is compared, so a shorter one may still
  // join, but then nothing can follow it. The 64-bit factor keeps long runs from wrapping.
  const bool follows = m_run.count != 0 && sent.path == m_run.path && sent.frame.revision == m_run.revision &&
                       m_run.lastLength == m_run.dataLength &&
                       sent.frame.offset == m_run.offset + std::uint64_t{m_run.count} * m_run.dataLength &&
                       ack == m_run.ack && sent.ms - m_run.firstMs < kRunSpanMs;
  if (!follows) {
    // FlushLocked would write the waiting message as a line of its own, so it is taken out
    // meanwhile. Moving the pointer does not move the object, and the reference "sent" stays
    // valid.
    std::unique_ptr<PendingData> keep = std::move(m_pending);
    FlushLocked();
    m_pending = std::move(keep);
    m_run.path = sent.path;
    m_run.revision = sent.frame.revision;
    m_run.offset = sent.frame.offset;
    m_run.dataLength = sent.frame.dataLength;
    m_run.firstMs = sent.ms;
    m_run.ack = ack;
  }
  // Chains the frames' CRCs into one value, high byte first: CRCs 0x1234 and 0xABCD feed in 12 34
  // AB CD. The result thus depends on each message and on their order, although the data itself is
  // not recorded.
  const std::uint8_t crc[2] = {static_cast<std::uint8_t>(sent.frame.crc >> 8),
                               static_cast<std::uint8_t>(sent.frame.crc)};
  ++m_run.count;
  m_run.lastLength = sent.frame.dataLength;
  m_run.crc = Quorl::Crc16(crc, sizeof crc, m_run.crc);
  m_run.lastMs = sent.ms;
  m_run.ackWaitMs += ms - sent.ms;
  // "sent" refers into this object, so the reset has to follow its last use.
  m_pending.reset();
}

void CExchangeRecorder::WriteLocked(const std::string& line) {
  std::string text = line + "\n";
  if (!m_file) {
    // The size is counted before the move, which may leave text empty.
    m_heldBytes += text.size();
    m_held.push_back(std::move(text));
    // Drops the oldest lines until the rest fits. A single line larger than kHeldBytes drops out
    // as well and leaves the queue empty.
    while (m_heldBytes > kHeldBytes && !m_held.empty()) {
      m_heldBytes -= m_held.front().size();
      m_held.pop_front();
    }
    return;
  }
  // After one failed write nothing more is added, so the file ends there instead of going on with
  // a gap.
  if (m_failed) return;
  m_failed = !m_file->Write(text.data(), text.size());
}

// Builds the key of m_devices. Clearing interface and class gives all interfaces of a device the
// same key: "usb:001:1.4:007:00:generic" becomes "usb:001:1.4:007:00:".
std::string CExchangeRecorder::Position(const DevicePath& path) {
  DevicePath position = path;
  position.interfaceNumber = 0;
  position.className.clear();
  return position.Format();
}

void CExchangeRecorder::Device(const char* event, const RecordedDevice& device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Overwrites an entry left at this position, so an earlier device's serial number cannot be
    // reported for the new one. The text stays empty until Control sees the string being read.
    m_devices[Position(device.position)] = Known{device.serialIndex, std::string()};
  }
  std::string ports;
  for (std::uint8_t port : device.position.ports) {
    if (!ports.empty()) ports.push_back('.');
    ports += std::to_string(port);
  }
  Quorl::CJsonLine line = Begin("device");
  line.Add("event", event)
      .Add("bus", device.position.bus)
      .Add("ports", ports)
      .Add("address", device.position.address)
      .Add("vendor_id", device.vendorId)
      .Add("product_id", device.productId)
      .AddHex("device", device.deviceDescriptor.data(), device.deviceDescriptor.size())
      .AddHex("config", device.configDescriptor.data(), device.configDescriptor.size());
  Write(line);
}

void CExchangeRecorder::DeviceLeft(const DevicePath& position) {
  std::string serial;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_devices.find(Position(position));
    if (it != m_devices.end()) {
      // Copied before the erase, which destroys the entry. A device that is not in the table, or
      // whose serial number was not read, gets a line without one.
      serial = it->second.serial;
      m_devices.erase(it);
    }
  }
  Quorl::CJsonLine line = Begin("device");
  line.Add("event", "leave").Add("bus", position.bus).Add("address", position.address);
  if (!serial.empty()) line.Add("serial", serial);
  Write(line);
}

void CExchangeRecorder::Open(const std::string& path, OpenMode mode, int result) {
  Quorl::CJsonLine line = Begin("open");
  line.Add("path", path)
      .Add("mode", mode == OpenMode::Transfer ? "transfer" : "identify")
      .Add("result", ResultName(result));
  if (result != Platform::kErrSuccess) line.Add("error", result);
  Write(line);
}

// setup must point to the 8 bytes of the setup packet; data is used only on success.
void CExchangeRecorder::Control(const DevicePath& path, const std::uint8_t* setup, int result,
                                const std::uint8_t* data, std::uint32_t length) {
  Quorl::CJsonLine line = Begin("control");
  line.Add("path", path.Format()).AddHex("setup", setup, 8).Add("result", ResultName(result));
  if (result != Platform::kErrSuccess) {
    line.Add("error", result);
  } else {
    line.AddHex("data", data, length);
    // GET_DESCRIPTOR of a string: its text too, and the serial number for the device's
    // departure line.
    if (setup[0] == 0x80 && setup[1] == 6 && setup[3] == 3 && setup[2] != 0 && length > 2) {
      const std::string text = Quorl::PrintableTextFromUtf16Le(data + 2, length - 2);
      line.Add("text", text);
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_devices.find(Position(path));
      // A device without a serial number has index 0, which cannot match here because index 0 was
      // excluded above.
      if (it != m_devices.end() && it->second.serialIndex == setup[2]) it->second.serial = text;
    }
  }
  Write(line);
}

void CExchangeRecorder::Sent(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length) {
  // Taken before the lock, so that waiting for another thread does not shift the recorded time.
  const double ms = Elapsed();
  Quorl::CJsonLine line = Begin("send", ms);
  line.Add("path", path.Format());
  std::lock_guard<std::mutex> lock(m_mutex);
  // Needs the lock because it reads and advances the path's transfer offset.
  const FrameFields fields = AddFrameLocked(line, true, path, frame, length);
  // A data message a run may take waits for its acknowledgement; one still waiting had none,
  // and ends the run.
  if (m_pending || !fields.isData) FlushLocked();
  if (fields.isData) {
    // The finished line is kept along with the fields, so the message can still be written in full
    // if it never joins a run.
    m_pending = std::make_unique<PendingData>(PendingData{path.Format(), fields, ms, line.Text()});
    return;
  }
  WriteLocked(line.Text());
}

void CExchangeRecorder::SendFailed(const DevicePath& path, int result) {
  Quorl::CJsonLine line = Begin("send-result");
  line.Add("path", path.Format()).Add("result", ResultName(result)).Add("error", result);
  // Write flushes a data message still waiting, so its own line comes before this failure.
  Write(line);
}

void CExchangeRecorder::Received(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length,
                                 int result) {
  const double ms = Elapsed();
  Quorl::CJsonLine line = Begin("receive", ms);
  line.Add("path", path.Format()).Add("result", ResultName(result));
  if (result != Platform::kErrSuccess) line.Add("error", result);
  std::lock_guard<std::mutex> lock(m_mutex);
  const FrameFields fields = AddFrameLocked(line, false, path, frame, length);
  // Only a good acknowledgement frame from the same path completes the waiting message. Its own
  // line is then dropped, since the run keeps the bytes in "ack". A timeout, another message or
  // another path ends the run below.
  if (m_pending && result == Platform::kErrSuccess && fields.isFrame && fields.protocol == kProtocolIT &&
      fields.message == kAckXfrData && m_pending->path == path.Format()) {
    TakeAckLocked(frame, length, ms);
    return;
  }
  FlushLocked();
  WriteLocked(line.Text());
}

CExchangeRecorder::FrameFields CExchangeRecorder::AddFrameLocked(Quorl::CJsonLine& line, bool sent,
                                                                 const DevicePath& path,
                                                                 const std::uint8_t* frame,
                                                                 std::uint32_t length) {
  FrameFields fields;
  line.Add("length", length);
  // The length is tested first: it ensures that the header and CRC bytes exist and that the
  // subtraction for the body cannot wrap.
  if (length >= kFrameOverhead && BigEndian32(frame) == length) {
    fields.isFrame = true;
    fields.protocol = BigEndian32(frame + 4);
    fields.revision = BigEndian32(frame + 8);
    fields.message = BigEndian32(frame + 12);
    // Taken as the frame carries it; nothing is recomputed here.
    fields.crc = static_cast<std::uint16_t>(frame[length - 2] << 8 | frame[length - 1]);
    const std::uint32_t body = length - kFrameOverhead;
    line.Add("protocol", fields.protocol)
        .Add("revision", fields.revision)
        .Add("message", fields.message)
        .Add("name", Quorl::Protocol::MessageName(fields.protocol, fields.message))
        .Add("crc", Hex4(fields.crc));
    const bool data = sent && fields.protocol == kProtocolIT && fields.message == kReqXfrData;
    if (data) {
      // The data stays out: its length, its offset in the transfer and the frame's CRC-16
      // (over header, length and data) stand in for it.
      fields.dataLength = body >= 4 ? BigEndian32(frame + kFrameHeader) : 0;
      // A path not seen before starts at 0. The reference lets the addition below advance the
      // stored offset for the next message.
      std::uint64_t& offset = m_offsets[path.Format()];
      fields.offset = offset;
      // The stated length must fit the frame: 1046 bytes in all leave 1024 for data after the 22
      // of overhead. Otherwise the message is not parked for a run and gets its own line.
      fields.isData = body >= 4 && fields.dataLength == length - kDataOverhead;
      line.Add("offset", static_cast<std::int64_t>(offset)).Add("data_length", fields.dataLength);
      offset += fields.dataLength;
    } else {
      // A new transfer counts its offsets from 0 again, separately for each path.
      if (sent && fields.protocol == kProtocolIT && fields.message == kReqXfrBegin) m_offsets[path.Format()] = 0;
      line.AddHex("body", frame + kFrameHeader, body);
    }
  } else if (!sent && length > 0) {
    // Not one frame (too short, or two answers run together): the bytes as they came.
    line.AddHex("raw", frame, length);
  }
  return fields;
}

void CExchangeRecorder::Interrupt(const DevicePath& path, const std::uint8_t* record,
                                  std::uint32_t length) {
  // Passing through Write, each record ends the run under way, so a transfer with interrupts in
  // between is split over several "data" lines.
  Quorl::CJsonLine line = Begin("interrupt");
  line.Add("path", path.Format()).AddHex("data", record, length);
  Write(line);
}

// Records the name alone, not the file's contents.
void CExchangeRecorder::LogFile(const std::string& fileName) {
  Quorl::CJsonLine line = Begin("log");
  line.Add("file", fileName);
  Write(line);
}

void CExchangeRecorder::Result(const std::string& text) {
  Quorl::CJsonLine line = Begin("result");
  line.Add("text", text);
  Write(line);
}

}  // namespace Driver
