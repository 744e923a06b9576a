/*
 * Packs and unpacks the UI messages that carry display data: its description, a line of text and a
 * progress figure. Fields have no tags, so Write and Read must keep the same order and widths.
 */
#include "protocol/ui/UIMessages.h"

#include <algorithm>

namespace Quorl::Protocol::UI {

std::uint32_t CRpyInfo::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU32(result);
    buffer.WriteU8(count & 0xFFu);
    // Keeps the loop inside items, which has room for kMaxItems entries.
    const std::uint32_t n = std::min(count, kMaxItems);
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t v : items[i])
            buffer.WriteU8(v & 0xFFu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CRpyInfo::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    result = buffer.ReadU32();
    // Limited before the loop uses it as an array bound: a count byte of 10 is stored as 8, and 24
    // item bytes are read.
    count = std::min<std::uint32_t>(buffer.ReadU8(), kMaxItems);
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t& v : items[i])
            v = buffer.ReadU8();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

void CReqText::SetText(const char* value)
{
    // Stays 0 for a null value, which leaves an empty text. At the limit of 33 characters the
    // terminator lands in text[33], the last element.
    std::uint32_t n = 0;
    if (value != nullptr)
        for (; n < kMaxText && value[n] != '\0'; ++n)
            text[n] = value[n];
    text[n] = '\0';
}

std::uint32_t CReqText::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU8(item & 0xFFu);
    buffer.WriteU8(second & 0xFFu);
    buffer.WriteU8(third & 0xFFu);
    WriteString(buffer, text);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqText::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    item = buffer.ReadU8();
    second = buffer.ReadU8();
    third = buffer.ReadU8();
    // The limit includes the terminator here, unlike in SetText.
    ReadString(buffer, text, kMaxText);
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqProgress::Write(CMsgBuffer& buffer)
{
    BeginWrite(buffer, kId, nullptr);
    buffer.WriteU8(item & 0xFFu);
    buffer.WriteU8(flag & 0xFFu);
    buffer.WriteU8(third & 0xFFu);
    // Values above 255 wrap: 300 would travel as 44.
    buffer.WriteU8(value & 0xFFu);
    EndWrite(buffer);
    return buffer.GetPos() / 8;
}

std::uint32_t CReqProgress::Read(CMsgBuffer& buffer)
{
    BeginRead(buffer, kId, nullptr);
    item = buffer.ReadU8();
    flag = buffer.ReadU8();
    third = buffer.ReadU8();
    value = buffer.ReadU8();
    EndRead(buffer);
    return buffer.GetPos() / 8;
}

}  // namespace Quorl::Protocol::UI
