#include "driver/ExchangeRecorder.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/DeviceText.h"
#include "core/JsonLine.h"
#include "platform/Error.h"
#include "protocol/MessageNames.h"

namespace Driver {
namespace {

// The frame's layout (src/core/README.md): 16-byte header, body, CRC-16.
constexpr std::uint32_t kFrameHeader = 16;
constexpr std::uint32_t kFrameOverhead = 18;
constexpr std::uint32_t kProtocolIT = 2;
constexpr std::uint32_t kReqXfrBegin = 2;
constexpr std::uint32_t kReqXfrData = 4;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

}  // namespace

std::atomic<CExchangeRecorder*> CExchangeRecorder::s_active{nullptr};

std::unique_ptr<CExchangeRecorder> CExchangeRecorder::Create(const std::string& path,
                                                             const RecordingHeader& header,
                                                             std::string& error) {
  std::unique_ptr<CRecordingFile> file = CRecordingFile::Open(
      path, std::string("{\"format\":\"") + kFormatName + "\"", error);
  if (!file) return nullptr;
  std::unique_ptr<CExchangeRecorder> recorder(new CExchangeRecorder(std::move(file)));
  char started[32];
  const std::time_t now = std::time(nullptr);
  const std::tm utc = CRecordingFile::Utc(now);
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  Quorl::CJsonLine line;
  line.Add("format", kFormatName)
      .Add("version", kFormatVersion)
      .Add("tool", header.tool)
      .Add("started", started)
      .Add("image_version", header.imageVersion)
      .Add("image_size", static_cast<std::int64_t>(header.imageSize));
  recorder->Write(line);
  if (recorder->Failed()) {
    error = recorder->m_file->LastError();
    return nullptr;
  }
  return recorder;
}

CExchangeRecorder::CExchangeRecorder(std::unique_ptr<CRecordingFile> file) : m_file(std::move(file)) {}

CExchangeRecorder::~CExchangeRecorder() = default;

void CExchangeRecorder::Install(CExchangeRecorder* recorder) {
  s_active.store(recorder, std::memory_order_release);
}

bool CExchangeRecorder::Failed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failed;
}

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

Quorl::CJsonLine CExchangeRecorder::Begin(const char* type) const {
  const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - m_start;
  Quorl::CJsonLine line;
  line.Add("t", type).AddMs("ms", since.count());
  return line;
}

void CExchangeRecorder::Write(const Quorl::CJsonLine& line) {
  const std::string text = line.Text() + "\n";
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_failed) return;
  if (!m_file->Write(text)) m_failed = true;
}

std::string CExchangeRecorder::Position(const DevicePath& path) {
  DevicePath position = path;
  position.interfaceNumber = 0;
  position.className.clear();
  return position.Format();
}

void CExchangeRecorder::Device(const char* event, const RecordedDevice& device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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
      if (it != m_devices.end() && it->second.serialIndex == setup[2]) it->second.serial = text;
    }
  }
  Write(line);
}

void CExchangeRecorder::Sent(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length) {
  Quorl::CJsonLine line = Begin("send");
  line.Add("path", path.Format());
  AddFrame(line, true, path, frame, length);
  Write(line);
}

void CExchangeRecorder::SendFailed(const DevicePath& path, int result) {
  Quorl::CJsonLine line = Begin("send-result");
  line.Add("path", path.Format()).Add("result", ResultName(result)).Add("error", result);
  Write(line);
}

void CExchangeRecorder::Received(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length,
                                 int result) {
  Quorl::CJsonLine line = Begin("receive");
  line.Add("path", path.Format()).Add("result", ResultName(result));
  if (result != Platform::kErrSuccess) line.Add("error", result);
  AddFrame(line, false, path, frame, length);
  Write(line);
}

void CExchangeRecorder::AddFrame(Quorl::CJsonLine& line, bool sent, const DevicePath& path,
                                 const std::uint8_t* frame, std::uint32_t length) {
  line.Add("length", length);
  if (length >= kFrameOverhead && BigEndian32(frame) == length) {
    const std::uint32_t protocol = BigEndian32(frame + 4);
    const std::uint32_t message = BigEndian32(frame + 12);
    const std::uint32_t body = length - kFrameOverhead;
    line.Add("protocol", protocol)
        .Add("revision", BigEndian32(frame + 8))
        .Add("message", message)
        .Add("name", Quorl::Protocol::MessageName(protocol, message))
        .Add("crc", Hex4(frame[length - 2] << 8 | frame[length - 1]));
    const bool data = sent && protocol == kProtocolIT && message == kReqXfrData;
    if (data) {
      // The data stays out: its length, its offset in the transfer and the frame's CRC-16
      // (over header, length and data) stand in for it.
      const std::uint32_t dataLength = body >= 4 ? BigEndian32(frame + kFrameHeader) : 0;
      std::lock_guard<std::mutex> lock(m_mutex);
      std::uint64_t& offset = m_offsets[path.Format()];
      line.Add("offset", static_cast<std::int64_t>(offset)).Add("data_length", dataLength);
      offset += dataLength;
    } else {
      if (sent && protocol == kProtocolIT && message == kReqXfrBegin) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_offsets[path.Format()] = 0;
      }
      line.AddHex("body", frame + kFrameHeader, body);
    }
  } else if (!sent && length > 0) {
    // Not one frame (too short, or two answers run together): the bytes as they came.
    line.AddHex("raw", frame, length);
  }
}

void CExchangeRecorder::Interrupt(const DevicePath& path, const std::uint8_t* record,
                                  std::uint32_t length) {
  Quorl::CJsonLine line = Begin("interrupt");
  line.Add("path", path.Format()).AddHex("data", record, length);
  Write(line);
}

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
