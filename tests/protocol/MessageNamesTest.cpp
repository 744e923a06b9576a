/*
 * Checks that a protocol number and a message id turn into a readable name, with the plain numbers
 * as fallback, and that a frame is named from its header alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/MessageNames.h"

using Quorl::Protocol::FrameName;
using Quorl::Protocol::MessageName;

TEST(MessageNames, KnownMessages_AreNamedByProtocolAndClass_OthersByNumber)
{
    struct Case
    {
        std::uint32_t protocol;
        std::uint32_t message;
        const char* name;
    };
    // The rows pair a last known id with the one after it: 9 and 10, 17 and 18, 7 and 8.
    const Case cases[] = {
        {7, 0, "Ctrl CQryVersion"},  {7, 9, "Ctrl CAckSetSerial"}, {7, 10, "protocol 7 message 10"},
        {2, 4, "IT CReqXfrData"},    {2, 17, "IT CAckMemWrite"},  {2, 18, "protocol 2 message 18"},
        {6, 7, "UI CReqProgress"},   {6, 8, "protocol 6 message 8"}, {0, 0, "protocol 0 message 0"},
        {0xFFFFFFFF, 1, "protocol 4294967295 message 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageName(c.protocol, c.message), c.name);
}

TEST(MessageNames, Frame_IsNamedFromItsHeaderOnly_AndAShortOneIsSaidToBeShort)
{
    // Length 18, protocol 2 (IT), revision 1, message 5 (CAckXfrData), no body, CRC not checked.
    const std::vector<std::uint8_t> frame = {0, 0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 5, 0xAB, 0xCD};
    EXPECT_EQ(FrameName(frame.data(), static_cast<std::uint32_t>(frame.size())), "IT CAckXfrData");
    EXPECT_EQ(FrameName(frame.data(), 16), "IT CAckXfrData");
    // The message id ends with byte 16, so 15 bytes cut it off. A null pointer counts as short
    // even with length 18.
    EXPECT_EQ(FrameName(frame.data(), 15), "short frame");
    EXPECT_EQ(FrameName(nullptr, 18), "short frame");
}
