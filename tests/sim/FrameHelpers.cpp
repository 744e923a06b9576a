/*
 * Builds and takes apart big-endian frames for the tests: a 16-byte header of length, protocol,
 * revision and message, then the body, then a CRC-16 over the bytes before it.
 */
#include "FrameHelpers.h"

#include "core/Checksum.h"

namespace SimTest {

// The cast keeps the low 8 bits, so Put16 can pass unmasked values: 0x1234 goes out as 0x12, 0x34.
void Put8(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put16(Bytes& out, std::uint32_t value)
{
    Put8(out, value >> 8);
    Put8(out, value);
}

void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value >> 16);
    Put16(out, value);
}

std::uint32_t Get16(const Bytes& in, std::size_t offset)
{
    // at() throws when an answer is too short for the field.
    return static_cast<std::uint32_t>(in.at(offset) << 8 | in.at(offset + 1));
}

std::uint32_t Get32(const Bytes& in, std::size_t offset)
{
    return Get16(in, offset) << 16 | Get16(in, offset + 2);
}

Bytes MakeFrame(std::uint32_t protocol, std::uint32_t revision, std::uint32_t message, const Bytes& body)
{
    Bytes frame;
    // The length counts the whole frame: 16 header bytes, the body and 2 CRC bytes, so an empty
    // body gives 18.
    Put32(frame, static_cast<std::uint32_t>(18 + body.size()));
    Put32(frame, protocol);
    Put32(frame, revision);
    Put32(frame, message);
    frame.insert(frame.end(), body.begin(), body.end());
    Put16(frame, Quorl::Crc16(frame.data(), frame.size(), 0xFFFF));
    return frame;
}

bool FrameIsSound(const Bytes& frame)
{
    // The size test must come first: Get32 would throw on a very short frame, and size() - 2 would
    // wrap.
    return frame.size() >= 18 && Get32(frame, 0) == frame.size() &&
           Get16(frame, frame.size() - 2) == Quorl::Crc16(frame.data(), frame.size() - 2, 0xFFFF);
}

std::uint32_t ProtocolOf(const Bytes& frame)
{
    return Get32(frame, 4);
}

std::uint32_t MessageOf(const Bytes& frame)
{
    return Get32(frame, 12);
}

Bytes BodyOf(const Bytes& frame)
{
    // Needs at least 18 bytes; with exactly 18 the body is empty.
    return Bytes(frame.begin() + 16, frame.end() - 2);
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

}  // namespace SimTest
