#include "sim/replay/Recording.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/JsonLine.h"
#include "protocol/MessageNames.h"

namespace Sim {

namespace {

constexpr const char* kFormatName = "hx-os-update-recording";
constexpr const char* kFormatVersion = "1";
constexpr std::uint32_t kFrameOverhead = 18;
constexpr std::uint32_t kProtocolIT = 2;
constexpr std::uint32_t kReqXfrData = 4;
// Longer than any line a recording holds: a received frame of 49152 bytes in hex.
constexpr std::size_t kMaxLine = 256 * 1024;

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Reads the fields of one line, failing with a reason that names the key.
class CFields {
public:
    explicit CFields(const Quorl::CJsonLine::Fields& fields) : m_fields(fields) {}

    bool Has(const char* key) const { return m_fields.count(key) != 0; }
    std::string Text(const char* key) const
    {
        const auto it = m_fields.find(key);
        return it == m_fields.end() ? std::string() : it->second;
    }
    bool Unsigned(const char* key, std::uint64_t max, std::uint64_t& value, std::string& error) const
    {
        const std::string text = Text(key);
        char* end = nullptr;
        const unsigned long long parsed = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || end == nullptr || *end != '\0' || parsed > max) {
            error = std::string("\"") + key + "\" is missing or not a number in range";
            return false;
        }
        value = parsed;
        return true;
    }
    template <typename T>
    bool Number(const char* key, T& value, std::string& error) const
    {
        std::uint64_t parsed = 0;
        if (!Unsigned(key, static_cast<T>(~T{0}), parsed, error))
            return false;
        value = static_cast<T>(parsed);
        return true;
    }
    bool Time(double& value, std::string& error) const
    {
        const std::string text = Text("ms");
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value >= 0)) {
            error = "\"ms\" is missing or not a time";
            return false;
        }
        return true;
    }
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
    const Quorl::CJsonLine::Fields& m_fields;
};

// The frame fields of a send or receive line.
bool ReadFrame(const CFields& fields, bool sent, RecordedStep& step, std::string& error)
{
    if (!fields.Number("length", step.length, error))
        return false;
    if (!fields.Has("protocol")) {
        step.isFrame = false;
        return sent || fields.Bytes("raw", step.frame, error);
    }
    step.isFrame = true;
    if (!fields.Number("protocol", step.protocol, error) || !fields.Number("revision", step.revision, error) ||
        !fields.Number("message", step.message, error) || !fields.Number("crc", step.crc, error))
        return false;
    if (fields.Has("offset")) {
        step.isData = true;
        return fields.Number("offset", step.offset, error) && fields.Number("data_length", step.dataLength, error);
    }
    if (!fields.Bytes("body", step.body, error))
        return false;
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

bool ReadStep(const CFields& fields, RecordedStep& step, std::string& error)
{
    const std::string type = fields.Text("t");
    if (!fields.Time(step.ms, error))
        return false;
    step.result = fields.Text("result");
    if (type == "device") {
        step.kind = RecordedStep::Kind::Device;
        step.event = fields.Text("event");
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
        return step.result != "ok" || fields.Bytes("data", step.data, error);
    }
    if (type == "send") {
        step.kind = RecordedStep::Kind::Send;
        step.result = "ok";
        return ReadFrame(fields, true, step, error);
    }
    if (type == "send-result") {
        step.kind = RecordedStep::Kind::SendResult;
        return true;
    }
    if (type == "receive") {
        step.kind = RecordedStep::Kind::Receive;
        return step.result != "ok" || ReadFrame(fields, false, step, error);
    }
    step.kind = RecordedStep::Kind::Other;
    return true;
}

}  // namespace

bool RecordedStep::FromHost() const
{
    // A request that never reached the instrument (it had left) is no part of the exchange.
    if (kind == Kind::Control)
        return result == "ok" || result == "stall" || result == "timeout";
    return kind == Kind::Send;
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
    if (!isFrame)
        return "bytes length=" + std::to_string(length);
    std::string text = Quorl::Protocol::MessageName(protocol, message) + " length=" + std::to_string(length);
    if (isData)
        text += " offset=" + std::to_string(offset) + " data_length=" + std::to_string(dataLength);
    return text + " crc=" + Hex4(crc);
}

RecordedStep DescribeSentFrame(const std::uint8_t* frame, std::size_t length, std::uint64_t offset)
{
    RecordedStep step;
    step.kind = RecordedStep::Kind::Send;
    step.length = static_cast<std::uint32_t>(length);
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
        step.dataLength = length >= kFrameOverhead + 4 ? BigEndian32(frame + 16) : 0;
    } else {
        step.body.assign(frame + 16, frame + length - 2);
    }
    return step;
}

bool SameFrame(const RecordedStep& recorded, const RecordedStep& sent)
{
    if (recorded.isFrame != sent.isFrame || recorded.length != sent.length)
        return false;
    if (!recorded.isFrame)
        return true;
    if (recorded.protocol != sent.protocol || recorded.revision != sent.revision ||
        recorded.message != sent.message || recorded.crc != sent.crc || recorded.isData != sent.isData)
        return false;
    if (recorded.isData)
        return recorded.offset == sent.offset && recorded.dataLength == sent.dataLength;
    return recorded.body == sent.body;
}

bool Recording::Parse(const std::string& text, Recording& recording, std::string& error)
{
    recording = Recording();
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty())
            continue;
        Quorl::CJsonLine::Fields fields;
        std::string why;
        const bool whole = line.size() <= kMaxLine && Quorl::CJsonLine::Parse(line, fields);
        if (!whole) {
            why = "not one flat JSON object";
        } else if (number == 1) {
            if (fields["format"] != kFormatName)
                why = "not a recording of this tool (no \"format\":\"" + std::string(kFormatName) + "\")";
            else if (fields["version"] != kFormatVersion)
                why = "format version " + fields["version"] + " is not known (this simulator reads version " +
                      kFormatVersion + ")";
            else
                recording.header = fields;
        } else {
            RecordedStep step;
            step.line = number;
            if (ReadStep(CFields(fields), step, why))
                recording.steps.push_back(std::move(step));
        }
        if (!why.empty()) {
            // A run that ended abruptly (a crash, a power cut) may have left its last line half
            // written: the recording holds everything up to it.
            if (!whole && number > 1 && lines.eof()) {
                recording.cutLine = number;
                break;
            }
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    if (recording.header.empty()) {
        error = "the recording is empty";
        return false;
    }
    return true;
}

bool Recording::Load(const std::string& path, Recording& recording, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!Parse(text.str(), recording, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace Sim
