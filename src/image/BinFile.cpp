/*
 * Decodes the big-endian header once, in the constructor, and judges it only when IsValid is
 * called, so the getters return unchecked values until then. IsValid runs its tests in an order
 * the helpers depend on: the size test comes before IsBlank, and the section count test before the
 * loops over m_header.sections.
 */
#include "image/BinFile.h"

#include "core/MsgBuffer.h"

namespace Quorl {
namespace {

// The checksum field itself, at bytes 6 and 7, lies outside this range, so it does not enter its
// own sum.
constexpr std::uint32_t kCoveredStart = 8;  // the header checksum covers bytes 8..723
constexpr std::uint8_t kFormat = 1;

void ReadBytes(CMsgBuffer& buffer, std::uint8_t* to, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        to[i] = buffer.ReadU8();
}

}  // namespace

CBinFile::CBinFile(const std::uint8_t* data, std::uint32_t size)
    : m_data(data), m_size(size)
{
    if (size < kHeaderSize)
        return;
    CMsgBuffer buffer(data, kHeaderSize * 8);
    m_header.version = buffer.ReadU16();
    m_header.format = buffer.ReadU8();
    m_header.reserved1 = buffer.ReadU8();
    m_header.build = buffer.ReadU16();
    m_header.headerChecksum = buffer.ReadU16();
    ReadBytes(buffer, m_header.reserved2, sizeof m_header.reserved2);
    m_header.sectionCount = buffer.ReadU8();
    // All 16 records are read whatever sectionCount says; 20 + 16 * 44 = 724 bytes uses up the
    // header exactly.
    for (CBinSection& section : m_header.sections) {
        ReadBytes(buffer, section.name, sizeof section.name);
        section.offset = buffer.ReadU32();
        section.size = buffer.ReadU32();
        section.loadAddress = buffer.ReadU32();
        section.checksum = buffer.ReadU32();
        section.storedSize = buffer.ReadU32();
        section.storedChecksum = buffer.ReadU32();
        ReadBytes(buffer, section.reserved, sizeof section.reserved);
    }
}

CBinSection CBinFile::GetSection(unsigned index) const
{
    return index < kMaxSections ? m_header.sections[index] : CBinSection();
}

bool CBinFile::IsBlank() const
{
    // Reads m_data directly, so the caller must know that at least 8 bytes exist.
    for (std::uint32_t i = 0; i < kCoveredStart; ++i) {
        if (m_data[i] != 0xFF)
            return false;
    }
    return true;
}

bool CBinFile::HasOneCodeSection() const
{
    unsigned codeSections = 0;
    // Needs sectionCount to be at most 16, or the index would leave the array.
    for (unsigned i = 0; i < m_header.sectionCount; ++i) {
        if (m_header.sections[i].IsCode())
            ++codeSections;
    }
    return codeSections == 1;
}

bool CBinFile::IsSectionValid(const CBinSection& section) const
{
    for (std::uint8_t c : section.name) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    const std::uint32_t length = section.IsCompressed() ? section.storedSize : section.size;
    const std::uint16_t expected =
        static_cast<std::uint16_t>(section.IsCompressed() ? section.storedChecksum : section.checksum);
    // 64-bit sum: offset + length can pass 4 GiB in a hostile header.
    if (static_cast<std::uint64_t>(section.offset) + length > m_size)
        return false;
    // Reached only when the range fits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010
    // above, where a 32-bit sum would wrap to 0x10 and pass.
    return static_cast<std::uint16_t>(~Sum16(m_data + section.offset, length, 0)) == expected;
}

bool CBinFile::IsValid() const
{
    if (m_size < kHeaderSize || IsBlank())
        return false;
    const std::uint16_t headerSum = Sum16(m_data + kCoveredStart, kHeaderSize - kCoveredStart, 0);
    // The complement is computed as an int, so the cast must drop its upper bits: 0x1234 gives
    // 0xFFFFEDCB, then 0xEDCB.
    if (static_cast<std::uint16_t>(~headerSum) != m_header.headerChecksum)
        return false;
    if (m_header.format != kFormat || m_header.sectionCount > kMaxSections || !HasOneCodeSection())
        return false;
    for (unsigned i = 0; i < m_header.sectionCount; ++i) {
        if (!IsSectionValid(m_header.sections[i]))
            return false;
    }
    return true;
}

}  // namespace Quorl
