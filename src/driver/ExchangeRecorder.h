#pragma once
// The recording of an instrument's side of a run (--record FILE, or beside each update's log):
// every device the driver
// looks at, every control request and its answer, every frame sent and received, the results
// other than success, one JSON line each, in order, with the time since the recording began.
// The format is in README.md ("Recordings"); instrument-sim --replay plays it back.
//
// Never recorded: the data of IT CReqXfrData frames (their length, offset in the transfer and
// the frame's CRC-16 stand in for it), so a recording never holds the OS image; paths of the
// computer's folders and its name. Data messages that follow each other, each acknowledged
// with the same frame, share one line (a run), so that a whole update stays small at any
// message size.
//
// Threads: every operation may run on any thread, the driver's event thread included; one
// lock keeps the lines whole and in order. Each line is written and flushed as it comes
// (a write(2) of the line, no fsync), so a recording cut short by a crash of the tool is
// complete up to its last line; a power cut of the computer also loses what the system had not
// yet put on its disk. A run of data messages is written when anything else is recorded, when
// it has lasted a second, or when the recorder goes; a crash loses the run under way. A replay
// leaves out a last line that was left half written. A failed write ends the recording
// (Failed() says so); the run itself goes on.
//
// A recorder made with CreateHeld has no file of its own: it holds its lines in memory (the
// newest kHeldBytes) until a file is attached (Attach: the header and the held lines go into
// it), and again after Detach, so that each file holds what happened since the one before
// it ended, or since the recorder began.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <ctime>

#include "driver/DevicePath.h"
#include "driver/InstrumentDriver.h"

namespace Quorl {
class CJsonLine;
}

namespace Platform {
class CReplacingFile;
}

namespace Driver {

// What the header line says besides the format.
struct RecordingHeader {
  std::string tool;          // "hx-os-update-cli 1.0"
  std::string imageVersion;  // "v2.05, build 1234"; empty when the image cannot be read
  std::uint64_t imageSize = 0;
};

// A device as the driver found it: its place on the bus and its descriptors as read.
struct RecordedDevice {
  DevicePath position;  // bus, port chain, address (no interface)
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t serialIndex = 0;
  std::vector<std::uint8_t> deviceDescriptor;  // 18 bytes
  std::vector<std::uint8_t> configDescriptor;  // the active configuration, wTotalLength bytes
};

class CExchangeRecorder {
 public:
  static constexpr const char* kFormatName = "hx-os-update-recording";
  // 2: data runs (version 1 had a send and a receive line for each data message).
  static constexpr int kFormatVersion = 2;

  // Starts the recording for path and writes its header: into a new file (mode 0600) beside
  // path, which takes the place of an earlier recording there only at Keep. Null, with the
  // reason in error, when it cannot be written or path names anything else (another file, a
  // symbolic link, a FIFO, a device), which is then never opened for writing.
  static std::unique_ptr<CExchangeRecorder> Create(const std::string& path, const RecordingHeader& header,
                                                   std::string& error);
  // A recording without a file yet: its lines are held until Attach.
  static std::unique_ptr<CExchangeRecorder> CreateHeld(const RecordingHeader& header);
  // Without Keep, the recording goes, and an earlier one stays as it was.
  ~CExchangeRecorder();
  CExchangeRecorder(const CExchangeRecorder&) = delete;
  CExchangeRecorder& operator=(const CExchangeRecorder&) = delete;

  // The recorder the driver writes to, or null. Installed before the driver starts and taken
  // away (null) after it has gone; not owned.
  static void Install(CExchangeRecorder* recorder);
  static CExchangeRecorder* Active() { return s_active.load(std::memory_order_acquire); }

  // event: "present" (there when the driver started), "arrive".
  void Device(const char* event, const RecordedDevice& device);
  // A device at this bus position left; names its serial number when it was read.
  void DeviceLeft(const DevicePath& position);
  void Open(const std::string& path, OpenMode mode, int result);
  // One control transfer to the device: its SETUP packet, result and data stage.
  void Control(const DevicePath& path, const std::uint8_t* setup, int result, const std::uint8_t* data,
               std::uint32_t length);
  // A frame sent, as the write starts; and the write's result when it fails.
  void Sent(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length);
  void SendFailed(const DevicePath& path, int result);
  // A read that ended: the frame received, or the read's failure.
  void Received(const DevicePath& path, const std::uint8_t* frame, std::uint32_t length, int result);
  void Interrupt(const DevicePath& path, const std::uint8_t* record, std::uint32_t length);
  // The update log's file name (never its folder), once it is known.
  void LogFile(const std::string& fileName);
  // How the run ended, as the update log's result line says it.
  void Result(const std::string& text);

  bool Failed() const;
  // Makes the recording the file at path from now on (it goes on being written); false, with
  // the reason in error, when it cannot take that place (or there is no file).
  bool Keep(std::string& error);
  // A held recorder: writes the header and the held lines into a new file for path (as Create
  // does, beside it until Keep) and goes on writing there. False, with the reason in error,
  // when the file cannot be made or written; the lines are then held on.
  bool Attach(const std::string& path, std::string& error);
  // Ends the attached file (a file never kept goes); the lines are held again, and the times
  // of the next file count from now.
  void Detach();

  // The name of a result in a recording: "ok", "timeout", "stall", "device-gone", ...
  static const char* ResultName(int error);

 private:
  // What AddFrameLocked found in a frame.
  struct FrameFields {
    bool isFrame = false;
    std::uint32_t protocol = 0;
    std::uint32_t revision = 0;
    std::uint32_t message = 0;
    std::uint16_t crc = 0;
    bool isData = false;  // a data message whose length field matches its frame
    std::uint64_t offset = 0;
    std::uint32_t dataLength = 0;
  };
  // Data messages in a row, each acknowledged with the same frame (README.md, "Recordings").
  struct DataRun {
    std::string path;
    std::uint32_t revision = 0;
    std::uint64_t offset = 0;  // of the first message
    std::uint32_t count = 0;
    std::uint32_t dataLength = 0;  // of each but the last
    std::uint32_t lastLength = 0;
    std::uint16_t crc = 0xFFFF;    // CRC-16 over the messages' CRCs, high byte first
    double firstMs = 0;            // the first message sent
    double lastMs = 0;             // the last message sent
    double ackWaitMs = 0;          // summed over the messages
    std::vector<std::uint8_t> ack;
  };
  // The data message sent last, until its acknowledgement comes.
  struct PendingData {
    std::string path;
    FrameFields frame;
    double ms = 0;
    std::string line;  // its own send line, written when no run takes it
  };

  // At most this much of the held lines is kept: the newest.
  static constexpr std::size_t kHeldBytes = 2 * 1024 * 1024;

  CExchangeRecorder(std::unique_ptr<Platform::CReplacingFile> file, const RecordingHeader& header);
  // The header line, with the time the recording began.
  std::string HeaderLocked() const;
  double Elapsed() const;
  // Starts a line of this type with the time since the recording began.
  Quorl::CJsonLine Begin(const char* type, double ms) const;
  Quorl::CJsonLine Begin(const char* type) const;
  // Writes what waits (FlushLocked) and the line.
  void Write(const Quorl::CJsonLine& line);
  void WriteLocked(const std::string& text);
  // Writes the run and the data message that waits for its acknowledgement, as they are.
  void FlushLocked();
  // The acknowledgement of the pending data message: the run takes both.
  void TakeAckLocked(const std::uint8_t* frame, std::uint32_t length, double ms);
  // The frame's fields: protocol, revision, message, name, CRC and body (a data frame's
  // length and offset instead of its data; bytes that are not one frame as they came).
  FrameFields AddFrameLocked(Quorl::CJsonLine& line, bool sent, const DevicePath& path, const std::uint8_t* frame,
                             std::uint32_t length);
  static std::string Position(const DevicePath& path);

  static std::atomic<CExchangeRecorder*> s_active;

  mutable std::mutex m_mutex;
  const RecordingHeader m_header;
  // When the recording (its current file) began: read by every thread, set again by Detach.
  std::atomic<std::chrono::steady_clock::rep> m_start{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::time_t m_started = std::time(nullptr);      // m_start on the wall clock, for the header
  std::unique_ptr<Platform::CReplacingFile> m_file;  // null: the lines are held
  bool m_failed = false;
  std::deque<std::string> m_held;  // lines (with their ends) while there is no file
  std::size_t m_heldBytes = 0;
  struct Known {
    std::uint8_t serialIndex = 0;
    std::string serial;
  };
  std::map<std::string, Known> m_devices;   // by bus position
  std::map<std::string, std::uint64_t> m_offsets;  // bytes of the running transfer, by path
  DataRun m_run;                       // count 0: none
  std::unique_ptr<PendingData> m_pending;  // null: none
};

}  // namespace Driver
