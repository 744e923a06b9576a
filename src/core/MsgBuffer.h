#pragma once

#include <cstdint>

#include "core/Checksum.h"

namespace Quorl {

// A bit cursor over bytes that somebody else owns. Fields of 1 to 32 bits are read and
// written most significant bit first, so multi-byte fields are big-endian; bit index p is
// bit 7 - (p mod 8) of byte p / 8. A plain value type: it allocates and owns nothing.
//
// Bounds: every received byte is untrusted, so the buffer never touches storage outside
// the first ceil(size / 8) bytes.
//  - A read of bytes at or beyond the size yields zero bits; the cursor still advances as
//    if the bits had been there. A message whose body is shorter than its fields therefore
//    reads its missing fields as 0.
//  - A write of bytes at or beyond the size is dropped; the cursor still advances. A writer
//    that overruns its transmit buffer is a fault of the writer (its position / 8 then
//    exceeds the storage), but no byte outside the storage is changed.
//  - A buffer made over const storage is read-only: every write to it is dropped.
// The checks are one compare per byte on the aligned fast paths.
class CMsgBuffer {
public:
    // Storage of sizeBits / 8 bytes (rounded up), position 0.
    CMsgBuffer(std::uint8_t* data, std::uint32_t sizeBits);
    // Read-only view (received frames, the image resource).
    CMsgBuffer(const std::uint8_t* data, std::uint32_t sizeBits);

    const std::uint8_t* GetData() const { return m_data; }
    std::uint32_t GetSize() const { return m_size; }
    std::uint32_t GetPos() const { return m_pos; }
    // Moves the cursor; returns the previous position.
    std::uint32_t SetPos(std::uint32_t pos);

    // n = 1..8.
    std::uint8_t ReadBits(unsigned n);
    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    // n = 1..32 bits at bitIndex; the cursor does not move.
    std::uint32_t Peek(std::uint32_t bitIndex, unsigned n) const;

    // Low n bits of value (n = 1..8) at the cursor. The bits of the current byte behind the
    // new field are cleared; a field that crosses into the next byte replaces that byte.
    void WriteBits(std::uint32_t value, unsigned n);
    void WriteU8(std::uint32_t value);
    void WriteU16(std::uint32_t value);
    void WriteU32(std::uint32_t value);
    // Low n bits of value (n = 1..32) at bitIndex, every other bit kept; the cursor does not move.
    void WriteBitsAt(std::uint32_t bitIndex, std::uint32_t value, unsigned n);

    // `length` bytes at the cursor, the same as `length` calls of WriteU8.
    void WriteBytes(const std::uint8_t* bytes, std::uint32_t length);
    // A block of bytes read in place (the cursor is at a byte boundary): returns the address
    // of the byte at the cursor and moves
    // the cursor on by length bytes. A length that runs past the storage (less the last
    // `reservedBytes`, e.g. the frame's CRC) is cut to the bytes present. The pointer is only
    // valid while the storage is.
    const std::uint8_t* ReadBlock(std::uint32_t& length, std::uint32_t reservedBytes);

private:
    std::uint8_t ByteAt(std::uint32_t index) const { return index < m_bytes ? m_data[index] : 0; }
    // Stores the low n (1..8) bits of value at bitIndex, every other bit kept.
    void StoreBits(std::uint32_t bitIndex, std::uint32_t value, unsigned n);

    std::uint32_t m_pos = 0;
    std::uint8_t* m_data;
    std::uint32_t m_size;
    std::uint32_t m_bytes;        // readable bytes: ceil(size / 8)
    std::uint32_t m_writeLimit;   // writable bytes: m_bytes, or 0 for const storage
};

// 7-bit-clean forms: every byte below 0x80.
// Write7BitU32: (v>>28)&0x0F, (v>>21)&0x7F, (v>>14)&0x7F, (v>>7)&0x7F, v&0x7F.
void Write7BitU32(CMsgBuffer& buffer, std::uint32_t value);
std::uint32_t Read7BitU32(CMsgBuffer& buffer);
// Write7BitU16: (v>>14)&0x03, (v>>7)&0x7F, v&0x7F.
void Write7BitU16(CMsgBuffer& buffer, std::uint16_t value);
std::uint16_t Read7BitU16(CMsgBuffer& buffer);

// Counted strings. The longest text that travels, in characters.
constexpr std::uint32_t kMaxStringLength = 33;
// WriteU32 of the text's length (without terminator, limited to 33; 0 for null), then
// that many bytes. No terminator is sent.
void WriteString(CMsgBuffer& buffer, const char* text);
// ReadU32 of n, then the first min(n, capacity - 1) bytes into destination and a zero byte
// behind them. The bytes that did not fit are skipped (up to the end of the storage), so
// the cursor ends behind the whole string. A capacity of 0 stores nothing.
void ReadString(CMsgBuffer& buffer, char* destination, std::uint32_t capacity);

}  // namespace Quorl
