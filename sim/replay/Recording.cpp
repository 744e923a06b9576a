#include "sim/replay/Recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Checksum.h"
#include "core/JsonLine.h"
#include "protocol/MessageNames.h"

namespace Sim {

namespace {

constexpr const char* kFormatName = "hx-os-update-recording";
// Version 2 added the data line (a run of data messages); version 1 is still read.
constexpr const char* kFormatVersion = "2";
constexpr const char* kOldFormatVersion = "1";
// Four 4-byte fields (length, protocol, revision, message) stand before the body and a 2-byte CRC
// after it. A frame's length field counts these 18 bytes too, so a frame with an empty body has
// length 18.
constexpr std::uint32_t kFrameOverhead = 18;
constexpr std::uint32_t kDataOverhead = kFrameOverhead + 4;  // the data request's length field
constexpr std::uint32_t kProtocolIT = 2;
constexpr std::uint32_t kReqXfrData = 4;
// Longer than any run a recording holds (a month); keeps every delay a small whole number.
constexpr double kMaxMs = 30.0 * 24 * 3600 * 1000;

// The caller makes sure that 4 bytes can be read. The casts come before the shifts because a byte
// is promoted to a signed int, which a shift by 24 could overflow.
std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // `shift` has to be signed: it ends the loop by going from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string Hex4(unsigned value)
{
    // "0x", four digits and the terminator take 7 bytes; the mask keeps a larger value from
    // needing more digits.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Reads the fields of one line, failing with a reason that names the key.
class CFields {
public:
    explicit CFields(const Quorl::CJsonLine::Fields& fields) : m_fields(fields) {}

    bool Has(const char* key) const { return m_fields.count(key) != 0; }
    // A missing key and an empty value both give an empty string; use Has where the difference
    // matters.
    std::string Text(const char* key) const
    {
        const auto it = m_fields.find(key);
        return it == m_fields.end() ? std::string() : it->second;
    }
    // A number as a recording writes it: decimal digits only, at most `max`.
    bool Unsigned(const char* key, std::uint64_t max, std::uint64_t& value, std::string& error) const
    {
        const std::string text = Text(key);
        std::uint64_t parsed = 0;
        // 20 digits is the length of the largest 64-bit value, 18446744073709551615. Leading zeros
        // count towards it.
        bool valid = !text.empty() && text.size() <= 20;
        for (std::size_t i = 0; valid && i < text.size(); ++i) {
            // A character below '0' wraps to a huge unsigned value here, so the one test against 9
            // refuses characters on both sides of the digits.
            const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
            // Tests before multiplying that parsed * 10 + digit stays within max, so nothing
            // overflows unnoticed. With max 65535 and parsed 6553, digit 5 passes (65530 / 10 =
            // 6553) and digit 6 fails (65529 / 10 = 6552). `digit <= max` keeps the subtraction
            // from wrapping.
            valid = digit <= 9 && digit <= max && parsed <= (max - digit) / 10;
            parsed = parsed * 10 + digit;
        }
        if (!valid) {
            error = std::string("\"") + key + "\" is missing or not a number in range";
            return false;
        }
        value = parsed;
        return true;
    }
    // Takes the upper limit from the field's own type: 65535 for a 16-bit field, 4294967295 for a
    // 32-bit one. T must be unsigned, or ~T{0} is not its maximum. The cast back to T is needed
    // because ~ on a 16-bit value yields an int. `value` is untouched on failure.
    template <typename T>
    bool Number(const char* key, T& value, std::string& error) const
    {
        std::uint64_t parsed = 0;
        if (!Unsigned(key, static_cast<T>(~T{0}), parsed, error))
            return false;
        value = static_cast<T>(parsed);
        return true;
    }
    // A CRC-16 as a recording writes it: "0x" and four hex digits.
    bool Crc(const char* key, std::uint16_t& value, std::string& error) const
    {
        const std::string text = Text(key);
        std::string bytes;
        if (text.size() != 6 || text.compare(0, 2, "0x") != 0 || !Quorl::CJsonLine::FromHex(text.substr(2), bytes)) {
            error = std::string("\"") + key + "\" is missing or not a CRC (0xHHHH)";
            return false;
        }
        // The inner casts stop sign extension: as a plain char, a low byte of 0xD3 could be
        // negative and overwrite the high byte with ones. "0x47D3" gives 0x47 << 8 | 0xD3.
        value = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) << 8 | static_cast<std::uint8_t>(bytes[1]));
        return true;
    }
    // A time in milliseconds: decimal digits with at most one point, 0 up to a month.
    bool Time(const char* key, double& value, std::string& error) const
    {
        const std::string text = Text(key);
        const std::size_t point = text.find('.');
        // The second search starts after the first point, so "12.5" passes and "1.2.3" does not;
        // without a point it starts at npos and finds nothing. A point needs a digit on both
        // sides, so ".5" and "5." are refused.
        bool valid = !text.empty() && text.size() <= 24 && text[0] != '.' && text.back() != '.' &&
                     text.find('.', point == std::string::npos ? point : point + 1) == std::string::npos;
        // Leaves strtod only digits and a point: signs, exponents, hex forms, "inf" and "nan" do
        // not get that far.
        for (char c : text)
            valid = valid && (c == '.' || (c >= '0' && c <= '9'));
        value = valid ? std::strtod(text.c_str(), nullptr) : 0;
        if (!valid || !(value <= kMaxMs)) {
            error = std::string("\"") + key + "\" is missing or not a time in range";
            value = 0;
            return false;
        }
        return true;
    }
    // Replaces what `out` held on success and leaves it as it was on failure. The decoded bytes
    // pass through a string because that is what FromHex fills.
    bool Bytes(const char* key, std::vector<std::uint8_t>& out, std::string& error) const
    {
        std::string bytes;
        if (!Quorl::CJsonLine::FromHex(Text(key), bytes)) {
            error = std::string("\"") + key + "\" is not hex";
            return false;
        }
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

private:
    // A reference, not a copy: the parsed fields must outlive this object. CLineReader::Line keeps
    // them in a local for the length of the ReadStep call.
    const Quorl::CJsonLine::Fields& m_fields;
};

// The frame fields of a send or receive line.
bool ReadFrame(const CFields& fields, bool sent, RecordedStep& step, std::string& error)
{
    if (!fields.Number("length", step.length, error))
        return false;
    if (!fields.Has("protocol")) {
        // Bytes that are not a frame. For a sent one the content is not read, and SameFrame
        // compares just the length; a received one needs its raw bytes, as they are what gets
        // handed over.
        step.isFrame = false;
        return sent || fields.Bytes("raw", step.frame, error);
    }
    step.isFrame = true;
    if (!fields.Number("protocol", step.protocol, error) || !fields.Number("revision", step.revision, error) ||
        !fields.Number("message", step.message, error) || !fields.Crc("crc", step.crc, error))
        return false;
    if (fields.Has("offset")) {
        // A single data message is described by offset and length alone, so body and frame stay
        // empty and the length check below does not apply.
        step.isData = true;
        return fields.Number("offset", step.offset, error) && fields.Number("data_length", step.dataLength, error);
    }
    if (!fields.Bytes("body", step.body, error))
        return false;
    // A length of 20, for example, needs a body of exactly 2 bytes. Checking this first keeps the
    // length field written into the frame below true to its real size.
    if (step.body.size() + kFrameOverhead != step.length) {
        error = "\"length\" does not match the body";
        return false;
    }
    // The bytes as the instrument sent them, its CRC as recorded (right or wrong).
    step.frame.clear();
    PutBigEndian32(step.frame, step.length);
    PutBigEndian32(step.frame, step.protocol);
    PutBigEndian32(step.frame, step.revision);
    PutBigEndian32(step.frame, step.message);
    step.frame.insert(step.frame.end(), step.body.begin(), step.body.end());
    step.frame.push_back(static_cast<std::uint8_t>(step.crc >> 8));
    step.frame.push_back(static_cast<std::uint8_t>(step.crc & 0xFF));
    return true;
}

// A data line: IT CReqXfrData messages in a row, each acknowledged with the same frame.
bool ReadDataRun(const CFields& fields, RecordedStep& step, std::string& error)
{
    // The line does not carry these values, since they are the same for each run; they are set
    // here so that Describe and the matching code find a complete step.
    step.kind = RecordedStep::Kind::DataRun;
    step.isFrame = true;
    step.isData = true;
    step.protocol = kProtocolIT;
    step.message = kReqXfrData;
    step.result = "ok";
    // Leaves room for the 22 bytes added to dataLength below, so that step.length cannot wrap
    // around 32 bits.
    constexpr std::uint32_t kMaxData = ~std::uint32_t{0} - kDataOverhead;
    std::uint64_t count = 0, dataLength = 0, lastLength = 0;
    if (!fields.Number("revision", step.revision, error) || !fields.Number("offset", step.offset, error) ||
        !fields.Unsigned("count", ~std::uint32_t{0}, count, error) ||
        !fields.Unsigned("data_length", kMaxData, dataLength, error) ||
        !fields.Unsigned("last_length", kMaxData, lastLength, error) || !fields.Crc("crc", step.crc, error) ||
        !fields.Time("last_ms", step.lastMs, error) || !fields.Time("ack_ms", step.ackMs, error) ||
        !fields.Bytes("ack", step.frame, error))
        return false;
    // With a count of 0 the step would be FromHost and yet stand for no request. Without an
    // acknowledgement there would be no bytes to answer the messages with.
    if (count == 0 || step.frame.empty()) {
        error = "a data line without messages or acknowledgement";
        return false;
    }
    step.count = static_cast<std::uint32_t>(count);
    step.dataLength = static_cast<std::uint32_t>(dataLength);
    step.lastLength = static_cast<std::uint32_t>(lastLength);
    // The length of a full message: a data_length of 1024 gives 1046. The last message may differ,
    // and its size has to be worked out from lastLength.
    step.length = step.dataLength + kDataOverhead;
    return true;
}

// Fills one step according to its "t" field. A valid "ms" is required for every type, even those
// kept as Other. A missing "result" reads as an empty string, which is not "ok", so a control or
// receive line without it is taken as one that brought no data.
bool ReadStep(const CFields& fields, RecordedStep& step, std::string& error)
{
    const std::string type = fields.Text("t");
    if (!fields.Time("ms", step.ms, error))
        return false;
    step.result = fields.Text("result");
    if (type == "device") {
        step.kind = RecordedStep::Kind::Device;
        step.event = fields.Text("event");
        // A departure has no ids or descriptors to check, so it returns before they are required.
        if (step.event == "leave") {
            step.serial = fields.Text("serial");
            return true;
        }
        if (step.event != "present" && step.event != "arrive") {
            error = "unknown device event \"" + step.event + "\"";
            return false;
        }
        if (!fields.Number("vendor_id", step.vendorId, error) || !fields.Number("product_id", step.productId, error) ||
            !fields.Bytes("device", step.deviceDescriptor, error) || !fields.Bytes("config", step.configDescriptor, error))
            return false;
        // A USB device descriptor is always 18 bytes. A configuration descriptor begins with a
        // 9-byte header and usually goes on with its interfaces, so only a minimum is set for it.
        if (step.deviceDescriptor.size() != 18 || step.configDescriptor.size() < 9) {
            error = "the descriptors are too short";
            return false;
        }
        return true;
    }
    if (type == "control") {
        step.kind = RecordedStep::Kind::Control;
        if (!fields.Bytes("setup", step.setup, error) || step.setup.size() != 8) {
            error = "\"setup\" is not 8 bytes of hex";
            return false;
        }
        // Only an answered request has a data stage; after a stall or a timeout `data` stays
        // empty.
        return step.result != "ok" || fields.Bytes("data", step.data, error);
    }
    if (type == "send") {
        step.kind = RecordedStep::Kind::Send;
        // A failed write shows up as a send-result step of its own, so the send itself counts as
        // "ok" whatever the line says.
        step.result = "ok";
        return ReadFrame(fields, true, step, error);
    }
    if (type == "send-result") {
        step.kind = RecordedStep::Kind::SendResult;
        return true;
    }
    if (type == "receive") {
        step.kind = RecordedStep::Kind::Receive;
        // A failed read carries no frame, so none of the frame fields is asked for.
        return step.result != "ok" || ReadFrame(fields, false, step, error);
    }
    if (type == "data")
        return ReadDataRun(fields, step, error);
    if (type == "open") {
        step.kind = RecordedStep::Kind::Open;
        step.mode = fields.Text("mode");
        return true;
    }
    if (type == "interrupt") {
        step.kind = RecordedStep::Kind::Interrupt;
        return fields.Bytes("data", step.data, error);
    }
    // An unknown type is not an error: the step stays in the list, with its line, time and result.
    step.kind = RecordedStep::Kind::Other;
    return true;
}

}  // namespace

bool RecordedStep::FromHost() const
{
    // A request that never reached the instrument (it had left) is no part of the exchange.
    if (kind == Kind::Control)
        return result == "ok" || result == "stall" || result == "timeout";
    return kind == Kind::Send || kind == Kind::DataRun;
}

std::uint32_t RecordedStep::Requests() const
{
    // DataRun is tested first because FromHost is true for it too and would make it count as 1.
    return kind == Kind::DataRun ? count : FromHost() ? 1 : 0;
}

bool RecordedStep::Claimed() const
{
    // Other refusals (no permission, a device that left) come before the claim. A refusal by the
    // lock of another handle of the same tool is also "busy", and taken for a claim.
    return kind == Kind::Open && (result == "ok" || result == "busy" || result == "kernel-driver");
}

// Call it once per message in sending order, passing each result in as the next `previous`;
// another order gives another value. Splitting the CRC by hand fixes the byte order whatever the
// machine's own is.
std::uint16_t DataRunCrc(std::uint16_t previous, std::uint16_t frameCrc)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(frameCrc >> 8), static_cast<std::uint8_t>(frameCrc)};
    return Quorl::Crc16(bytes, sizeof bytes, previous);
}

std::string RecordedStep::Describe() const
{
    if (kind == Kind::Control) {
        std::string hex;
        char digits[4];
        for (std::uint8_t b : setup) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            hex += digits;
        }
        return "control setup=" + hex;
    }
    // Has to come before the general frame case: a run has isFrame set as well and would otherwise
    // be reported as a single message.
    if (kind == Kind::DataRun)
        return "IT CReqXfrData x" + std::to_string(count) + " offset=" + std::to_string(offset) +
               " data_length=" + std::to_string(dataLength) + " last_length=" + std::to_string(lastLength) +
               " crc=" + Hex4(crc);
    // Kinds that carry no frame, such as Open, end here too, with length 0.
    if (!isFrame)
        return "bytes length=" + std::to_string(length);
    std::string text = Quorl::Protocol::MessageName(protocol, message) + " length=" + std::to_string(length);
    if (isData)
        text += " offset=" + std::to_string(offset) + " data_length=" + std::to_string(dataLength);
    return text + " crc=" + Hex4(crc);
}

// Reads the frame's fields without judging them: the CRC is taken as sent, not computed, so a
// wrong one shows up as a difference in SameFrame. `offset` comes from the caller because a data
// message carries only its length.
RecordedStep DescribeSentFrame(const std::uint8_t* frame, std::size_t length, std::uint64_t offset)
{
    RecordedStep step;
    step.kind = RecordedStep::Kind::Send;
    step.length = static_cast<std::uint32_t>(length);
    // The size test must come first, as it guarantees the bytes read after it. Anything whose
    // length field differs from the number of bytes sent, such as two frames in one write, stays a
    // non-frame with only its length set.
    if (length < kFrameOverhead || BigEndian32(frame) != length)
        return step;
    step.isFrame = true;
    step.protocol = BigEndian32(frame + 4);
    step.revision = BigEndian32(frame + 8);
    step.message = BigEndian32(frame + 12);
    step.crc = static_cast<std::uint16_t>(frame[length - 2] << 8 | frame[length - 1]);
    if (step.protocol == kProtocolIT && step.message == kReqXfrData) {
        step.isData = true;
        step.offset = offset;
        // The data request's own length field follows the 16 header bytes. A frame of 18 to 21
        // bytes has no room for it beside the CRC, so 0 is used instead of reading into the CRC or
        // past the end.
        step.dataLength = length >= kFrameOverhead + 4 ? BigEndian32(frame + 16) : 0;
    } else {
        step.body.assign(frame + 16, frame + length - 2);
    }
    return step;
}

// Compares only what both sides can know; result, line and times play no part, since
// DescribeSentFrame does not fill them in.
bool SameFrame(const RecordedStep& recorded, const RecordedStep& sent)
{
    if (recorded.isFrame != sent.isFrame || recorded.length != sent.length)
        return false;
    if (!recorded.isFrame)
        return true;
    if (recorded.protocol != sent.protocol || recorded.revision != sent.revision ||
        recorded.message != sent.message || recorded.crc != sent.crc || recorded.isData != sent.isData)
        return false;
    // The data bytes themselves are not in a recording; the CRC compared above stands in for them.
    if (recorded.isData)
        return recorded.offset == sent.offset && recorded.dataLength == sent.dataLength;
    return recorded.body == sent.body;
}

namespace {

// Takes a recording line by line, as a file or a text gives them.
class CLineReader {
public:
    // Empties the target, so nothing from an earlier reading is mixed with this one. The recording
    // is not owned and must outlive the reader.
    explicit CLineReader(Recording& recording) : m_recording(recording) { m_recording = Recording(); }

    // One line without its end; `last` for a last line that ended without its newline.
    bool Line(const std::string& line, bool last, std::string& error)
    {
        // Empty lines are counted although they are skipped, so that errors and RecordedStep::line
        // give the line in the file.
        ++m_number;
        if (line.empty())
            return true;
        Quorl::CJsonLine::Fields fields;
        std::string why;
        // Kept apart from `why`, because only a line that does not parse can pass as cut off. A
        // last line that is whole JSON but has a bad field is still an error, and so is a damaged
        // header.
        const bool whole = Quorl::CJsonLine::Parse(line, fields);
        if (!whole) {
            why = "not one flat JSON object";
        } else if (m_number == 1) {
            // Accepting the header needs both keys to be present with known values, so an accepted
            // header is never empty. End relies on that.
            if (fields["format"] != kFormatName)
                why = "not a recording of this tool (no \"format\":\"" + std::string(kFormatName) + "\")";
            else if (fields["version"] != kFormatVersion && fields["version"] != kOldFormatVersion)
                why = "format version " + fields["version"] + " is not known (this simulator reads versions " +
                      kOldFormatVersion + " and " + kFormatVersion + ")";
            else
                m_recording.header = fields;
        } else {
            // Filled on the side and added only when complete, so a line that fails leaves no
            // half-read step in the list.
            RecordedStep step;
            step.line = m_number;
            if (ReadStep(CFields(fields), step, why))
                m_recording.steps.push_back(std::move(step));
        }
        if (why.empty())
            return true;
        // A run that ended abruptly (a crash, a power cut) may have left its last line half
        // written: the recording holds everything up to it.
        if (!whole && m_number > 1 && last) {
            m_recording.cutLine = m_number;
            return true;
        }
        error = "line " + std::to_string(m_number) + ": " + why;
        return false;
    }
    // A line longer than any a recording holds, at its start.
    bool TooLong(std::string& error)
    {
        // The line has not been given to Line yet, hence the + 1.
        error = "line " + std::to_string(m_number + 1) + ": longer than " + std::to_string(Recording::kMaxLine) +
                " bytes, more than any line of a recording";
        return false;
    }
    bool End(std::string& error) const
    {
        // Reached without a header only when there was no line with text in it, since any other
        // first problem has already ended the reading.
        if (m_recording.header.empty()) {
            error = "the recording is empty";
            return false;
        }
        return true;
    }

private:
    Recording& m_recording;
    std::size_t m_number = 0;
};

// Closes the descriptor it holds.
struct CFileDescriptor {
    // Accepts -1 from a failed open, which the destructor then leaves alone. Copying is deleted
    // because a second owner would close the same descriptor again.
    explicit CFileDescriptor(int fd) : fd(fd) {}
    ~CFileDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    const int fd;
};

}  // namespace

bool Recording::Parse(const std::string& text, Recording& recording, std::string& error)
{
    CLineReader reader(recording);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Measured before the line is copied out, so an overlong line costs no memory.
        const std::size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (length > kMaxLine)
            return reader.TooLong(error);
        if (!reader.Line(text.substr(start, length), end == std::string::npos, error))
            return false;
        // A newline at the very end finishes the loop without an extra empty line. For "a\nb", "a"
        // is passed as an ordinary line and "b" as the last, unfinished one.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return reader.End(error);
}

bool Recording::Load(const std::string& path, Recording& recording, std::string& error)
{
    // Without waiting: a FIFO would hold the open until a writer came. It is refused below.
    const CFileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (file.fd < 0 || fstat(file.fd, &status) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Checks the descriptor already open and not the path, so the file tested is the file read.
    if (!S_ISREG(status.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // The recording is cleared only here; when opening fails or the file is refused above, the
    // caller's object keeps its contents.
    CLineReader reader(recording);
    // Holds the start of a line across reads. If one read ends in "cd" and the next begins with
    // "e\n", the reader gets "cde".
    std::string line;
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        // Counted as read: a file that grows meanwhile is refused at the same size.
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxFileSize) {
            error = path + ": larger than " + std::to_string(kMaxFileSize) + " bytes, more than any recording";
            return false;
        }
        if (n == 0)
            break;
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(buffer + start, '\n', static_cast<std::size_t>(n) - start);
            // Without a newline, `end` is the end of the bytes read, and the rest goes into `line`
            // to wait for the next read. When a newline was the last byte, the rest is empty and
            // nothing is added.
            const std::size_t end = found ? static_cast<const char*>(found) - buffer : static_cast<std::size_t>(n);
            // Checked before appending, so `line` never grows beyond kMaxLine even if the file has
            // no newline at all.
            if (line.size() + (end - start) > kMaxLine) {
                reader.TooLong(error);
                error = path + ": " + error;
                return false;
            }
            line.append(buffer + start, end - start);
            if (!found)
                break;
            if (!reader.Line(line, false, error)) {
                error = path + ": " + error;
                return false;
            }
            line.clear();
            start = end + 1;
        }
    }
    // Text left over here had no newline, so it is passed as the last line and may be dropped as
    // cut off. End runs only if that went well, which keeps the first error.
    if ((!line.empty() && !reader.Line(line, true, error)) || !reader.End(error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace Sim
