#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Sim {

// One line of a recording (src/driver/README.md, "Recordings") that the replay acts on.
struct RecordedStep {
    enum class Kind {
        Device,      // present, arrive, leave
        Control,     // a control request and its answer
        Send,        // a frame the tool sent
        SendResult,  // the failure of the write before
        Receive,     // a frame the instrument answered with, or a failed read
        DataRun,     // IT CReqXfrData messages in a row, each acknowledged with the same frame
        Open,        // a handle opened or refused (its claim of the interface)
        Interrupt,   // an interrupt record the instrument sent
        Other,       // log, result: kept for the count only
    };
    Kind kind = Kind::Other;
    std::size_t line = 0;  // 1-based, in the file
    double ms = 0;         // since the recording began
    std::string event;     // Device: "present", "arrive", "leave"
    std::string result;    // "ok", "stall", "timeout", "device-gone", ...
    std::string mode;      // Open: "transfer", "identify"

    // Device (present, arrive).
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configDescriptor;
    std::string serial;  // leave: when the tool had read it

    // Control.
    std::vector<std::uint8_t> setup;  // 8 bytes
    std::vector<std::uint8_t> data;   // the data stage of an answer; Interrupt: the record

    // Send, Receive: the frame's fields; a Receive's `frame` holds the bytes to hand over.
    std::uint32_t length = 0;
    std::uint32_t protocol = 0;
    std::uint32_t revision = 0;
    std::uint32_t message = 0;
    std::uint16_t crc = 0;
    bool isFrame = false;  // false: bytes that are not one frame (Receive: `frame` as they came)
    std::vector<std::uint8_t> body;
    bool isData = false;   // an IT CReqXfrData: offset and data length instead of the body
    std::uint64_t offset = 0;
    std::uint32_t dataLength = 0;
    std::vector<std::uint8_t> frame;  // DataRun: the acknowledgement each message had

    // DataRun: `count` messages from `offset` on, each carrying `dataLength` bytes but the
    // last (`lastLength`); `crc` is the CRC-16 over their CRCs (DataRunCrc), `lastMs` when
    // the last was sent, `ackMs` the mean time each waited for its acknowledgement.
    std::uint32_t count = 0;
    std::uint32_t lastLength = 0;
    double lastMs = 0;
    double ackMs = 0;

    // The step in words for a report: "Ctrl CQryVersion length=18 crc=0x47D3".
    std::string Describe() const;
    // Whether the tool starts this step (a control request or a frame it sends) and the
    // replay must see it next; the others are the instrument's.
    bool FromHost() const;
    // The requests of the tool this step stands for: a DataRun's count, 1 for any other step
    // FromHost, else 0.
    std::uint32_t Requests() const;
    // Whether the tool's claim of the interface reached the instrument in this Open step, and
    // what the instrument answered: "ok", "busy" (held by another program), "kernel-driver".
    bool Claimed() const;
};

// A recording read into memory: the header's fields and the steps in order.
struct Recording {
    std::map<std::string, std::string> header;
    std::vector<RecordedStep> steps;
    // The line a run that ended abruptly left half written, and that is left out; 0 for none.
    std::size_t cutLine = 0;

    // The largest file and line read: a whole update is about 50 KB, and no line of a
    // recording is longer than a received frame of 49152 bytes in hex.
    static constexpr std::uint64_t kMaxFileSize = 64 * 1024 * 1024;
    static constexpr std::size_t kMaxLine = 256 * 1024;

    // Reads and checks a whole file, line by line. False, with the file's line and what is
    // wrong in `error`, for anything but a regular file of at most kMaxFileSize bytes (a FIFO
    // or a device is refused without waiting for it), a file that is not a recording of a
    // known format version, a line longer than kMaxLine, or a damaged line (but for a last
    // line that ends without its newline, which is left out: cutLine). Every number is
    // checked against its range.
    static bool Load(const std::string& path, Recording& recording, std::string& error);
    // The same from text (one line per step).
    static bool Parse(const std::string& text, Recording& recording, std::string& error);
};

// A frame the host sent, in the terms of a recorded Send (offsets counted per transfer by the
// caller); for matching and for reports.
RecordedStep DescribeSentFrame(const std::uint8_t* frame, std::size_t length, std::uint64_t offset);

// Whether a frame the host sent is the one the recording has next: the same message with the
// same body and CRC; for a data frame, the same length, offset and CRC.
bool SameFrame(const RecordedStep& recorded, const RecordedStep& sent);

// The CRC of a DataRun: CRC-16/CCITT-FALSE over the frame CRCs of its messages, each as two
// bytes, high first; `previous` is 0xFFFF before the first.
std::uint16_t DataRunCrc(std::uint16_t previous, std::uint16_t frameCrc);

}  // namespace Sim
