/*
 * Reads and writes big-endian bit fields through one cursor, m_pos, counted in bits. The wider
 * calls are built from narrower ones, down to the U8 forms, which handle an aligned byte directly
 * and pass others to ReadBits or WriteBits. Field reads go through ByteAt and writes compare with
 * m_writeLimit, so the cursor itself may run beyond the storage. Writing at the cursor suits
 * fields in ascending order; WriteBitsAt patches a field among bits that are already set. The
 * 7-bit and string functions use only the public calls.
 */
#include "core/MsgBuffer.h"

#include <algorithm>
#include <cstring>

namespace Quorl {
namespace {

// kKeep[k] keeps the top k bits of a byte, those in front of the cursor: for k = 3 it is 0xE0.
constexpr std::uint8_t kKeep[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

constexpr std::uint32_t Mask(unsigned n)
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

}  // namespace

// The sum is made in 64 bits because sizeBits + 7 could wrap in 32. 12 bits give 2 bytes.
CMsgBuffer::CMsgBuffer(std::uint8_t* data, std::uint32_t sizeBits)
    : m_data(data), m_size(sizeBits),
      m_bytes(static_cast<std::uint32_t>((std::uint64_t{sizeBits} + 7) / 8)),
      m_writeLimit(m_bytes)
{
}

CMsgBuffer::CMsgBuffer(const std::uint8_t* data, std::uint32_t sizeBits)
    : CMsgBuffer(const_cast<std::uint8_t*>(data), sizeBits)  // never written: m_writeLimit is 0
{
    m_writeLimit = 0;
}

std::uint32_t CMsgBuffer::SetPos(std::uint32_t pos)
{
    const std::uint32_t previous = m_pos;
    m_pos = pos;
    return previous;
}

// With k = 6 and n = 4 the field straddles two bytes: the first is shifted left by 2, the second
// right by 6, and the mask drops the bits in front. Bytes 03 80 give 12 | 2 = 14.
std::uint8_t CMsgBuffer::ReadBits(unsigned n)
{
    const std::uint32_t i = m_pos >> 3;
    const unsigned k = m_pos & 7u;
    unsigned v;
    if (k + n <= 8)
        v = static_cast<unsigned>(ByteAt(i)) >> (8 - k - n);
    else
        v = (static_cast<unsigned>(ByteAt(i)) << (k + n - 8)) |
            (static_cast<unsigned>(ByteAt(i + 1)) >> (16 - k - n));
    m_pos += n;
    return static_cast<std::uint8_t>(v & Mask(n));
}

std::uint8_t CMsgBuffer::ReadU8()
{
    if ((m_pos & 7u) == 0) {
        const std::uint8_t v = ByteAt(m_pos >> 3);
        m_pos += 8;
        return v;
    }
    return ReadBits(8);
}

std::uint16_t CMsgBuffer::ReadU16()
{
    // The high byte is read in a statement of its own, because the operands of | may be evaluated
    // in either order.
    const unsigned hi = ReadU8();
    return static_cast<std::uint16_t>((hi << 8) | ReadU8());
}

std::uint32_t CMsgBuffer::ReadU32()
{
    const std::uint32_t hi = ReadU16();
    return (hi << 16) | ReadU16();
}

std::uint32_t CMsgBuffer::Peek(std::uint32_t bitIndex, unsigned n) const
{
    // The copy shares the storage but has its own position, which leaves this object's cursor
    // alone.
    CMsgBuffer cursor(*this);
    cursor.m_pos = bitIndex;
    std::uint32_t result = 0;
    while (n > 8) {
        result = (result << 8) | cursor.ReadBits(8);
        n -= 8;
    }
    return (result << n) | cursor.ReadBits(n);
}

void CMsgBuffer::WriteBits(std::uint32_t value, unsigned n)
{
    // Bits above n would otherwise spill into the fields in front of the cursor.
    value &= Mask(n);
    const std::uint32_t i = m_pos >> 3;
    const unsigned k = m_pos & 7u;
    if (k + n <= 8) {
        if (i < m_writeLimit)
            m_data[i] = static_cast<std::uint8_t>((m_data[i] & kKeep[k]) | (value << (8 - k - n)));
    } else {
        if (i < m_writeLimit)
            m_data[i] = static_cast<std::uint8_t>((m_data[i] & kKeep[k]) | (value >> (k + n - 8)));
        if (i + 1 < m_writeLimit)
            m_data[i + 1] = static_cast<std::uint8_t>(value << (16 - k - n));
    }
    m_pos += n;
}

void CMsgBuffer::WriteU8(std::uint32_t value)
{
    if ((m_pos & 7u) == 0) {
        const std::uint32_t i = m_pos >> 3;
        if (i < m_writeLimit)
            m_data[i] = static_cast<std::uint8_t>(value);
        m_pos += 8;
        return;
    }
    WriteBits(value & 0xFFu, 8);
}

void CMsgBuffer::WriteU16(std::uint32_t value)
{
    // No mask is needed, since WriteU8 keeps only the low eight bits.
    WriteU8(value >> 8);
    WriteU8(value);
}

void CMsgBuffer::WriteU32(std::uint32_t value)
{
    WriteU16(value >> 16);
    WriteU16(value);
}

// Works in a 16-bit window over bytes i and i + 1. For bitIndex 6 and n = 4 the shift is 6 and the
// mask 0x3C0, so the low two bits of the first byte and the top two of the second are replaced.
void CMsgBuffer::StoreBits(std::uint32_t bitIndex, std::uint32_t value, unsigned n)
{
    const std::uint32_t i = bitIndex >> 3;
    const unsigned k = bitIndex & 7u;
    const unsigned shift = 16 - k - n;
    const std::uint32_t field = (value & Mask(n)) << shift;
    const std::uint32_t mask = Mask(n) << shift;
    if (i < m_writeLimit)
        m_data[i] = static_cast<std::uint8_t>((m_data[i] & ~(mask >> 8)) | (field >> 8));
    // A low mask byte of zero means that the field ends within byte i, and the next byte is not
    // touched.
    if ((mask & 0xFFu) != 0 && i + 1 < m_writeLimit)
        m_data[i + 1] = static_cast<std::uint8_t>((m_data[i + 1] & ~mask) | field);
}

void CMsgBuffer::WriteBitsAt(std::uint32_t bitIndex, std::uint32_t value, unsigned n)
{
    // Goes from the high bits down in whole bytes and leaves 1 to 8 bits for the last store: 20
    // bits are stored as 8, 8 and 4.
    while (n > 8) {
        n -= 8;
        StoreBits(bitIndex, value >> n, 8);
        bitIndex += 8;
    }
    StoreBits(bitIndex, value, n);
}

void CMsgBuffer::WriteBytes(const std::uint8_t* bytes, std::uint32_t length)
{
    if ((m_pos & 7u) != 0) {
        for (std::uint32_t j = 0; j < length; ++j)
            WriteBits(bytes[j], 8);
        return;
    }
    const std::uint32_t i = m_pos >> 3;
    // The length test keeps a null pointer away from memcpy, as WriteString passes one for a null
    // text. What does not fit is dropped, yet the cursor moves by the full length.
    if (i < m_writeLimit && length != 0)
        std::memcpy(m_data + i, bytes, std::min(length, m_writeLimit - i));
    m_pos += length * 8;
}

const std::uint8_t* CMsgBuffer::ReadBlock(std::uint32_t& length, std::uint32_t reservedBytes)
{
    // Clamped, so that the returned pointer is at most one past the storage even if the cursor is
    // farther on. With 10 bytes, 2 reserved, the cursor at byte 5 and a length of 8, end is 8 and
    // the length becomes 3. The start < end test prevents an unsigned wrap when the cursor is
    // already in the reserved bytes.
    const std::uint32_t start = std::min(m_pos >> 3, m_bytes);
    const std::uint32_t end = m_bytes > reservedBytes ? m_bytes - reservedBytes : 0;
    const std::uint32_t available = start < end ? end - start : 0;
    length = std::min(length, available);
    m_pos += length * 8;
    return m_data + start;
}

void Write7BitU32(CMsgBuffer& buffer, std::uint32_t value)
{
    buffer.WriteU8((value >> 28) & 0x0Fu);
    buffer.WriteU8((value >> 21) & 0x7Fu);
    buffer.WriteU8((value >> 14) & 0x7Fu);
    buffer.WriteU8((value >> 7) & 0x7Fu);
    buffer.WriteU8(value & 0x7Fu);
}

std::uint32_t Read7BitU32(CMsgBuffer& buffer)
{
    // Needs no mask: the shift by 28 pushes all but the low four bits out of the 32-bit value.
    std::uint32_t v = static_cast<std::uint32_t>(buffer.ReadU8()) << 28;
    v |= static_cast<std::uint32_t>(buffer.ReadU8() & 0x7Fu) << 21;
    v |= static_cast<std::uint32_t>(buffer.ReadU8() & 0x7Fu) << 14;
    v |= static_cast<std::uint32_t>(buffer.ReadU8() & 0x7Fu) << 7;
    v |= buffer.ReadU8() & 0x7Fu;
    return v;
}

void Write7BitU16(CMsgBuffer& buffer, std::uint16_t value)
{
    buffer.WriteU8((value >> 14) & 0x03u);
    buffer.WriteU8((value >> 7) & 0x7Fu);
    buffer.WriteU8(value & 0x7Fu);
}

std::uint16_t Read7BitU16(CMsgBuffer& buffer)
{
    // Bits of this byte above the low two land beyond bit 15 and are dropped by the final cast.
    std::uint32_t v = static_cast<std::uint32_t>(buffer.ReadU8()) << 14;
    v |= static_cast<std::uint32_t>(buffer.ReadU8() & 0x7Fu) << 7;
    v |= buffer.ReadU8() & 0x7Fu;
    return static_cast<std::uint16_t>(v);
}

void WriteString(CMsgBuffer& buffer, const char* text)
{
    std::uint32_t n = 0;
    if (text != nullptr)
        while (n < kMaxStringLength && text[n] != '\0')
            ++n;
    buffer.WriteU32(n);
    buffer.WriteBytes(reinterpret_cast<const std::uint8_t*>(text), n);
}

void ReadString(CMsgBuffer& buffer, char* destination, std::uint32_t capacity)
{
    const std::uint32_t n = buffer.ReadU32();
    // The count comes from the message, so the capacity alone bounds what is stored.
    const std::uint32_t kept = capacity == 0 ? 0 : std::min(n, capacity - 1);
    for (std::uint32_t i = 0; i < kept; ++i)
        destination[i] = static_cast<char>(buffer.ReadU8());
    if (capacity != 0)
        destination[kept] = '\0';
    // For n = 10 and a capacity of 8, 7 bytes are kept and 3 skipped. ReadBlock cuts an excessive
    // count, so the cursor is not carried far beyond the storage.
    std::uint32_t skipped = n - kept;
    buffer.ReadBlock(skipped, 0);
}

}  // namespace Quorl
