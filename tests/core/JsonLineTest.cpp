/*
 * Checks that the JSON line writer and its parser agree: a line built through the chained Add
 * calls must parse back to the same values, held as text, while Parse and FromHex report input
 * outside their narrow format by returning false.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/JsonLine.h"

using Quorl::CJsonLine;

TEST(JsonLine, HostileTextStaysOneLineOfPrintableAsciiAndReadsBackByteForByte)
{
    // The count of 14 takes in the literal's own terminating NUL after its 13 characters, so the
    // text holds two NULs before the closing brace and shows up any handling as a C string.
    const std::string hostile = std::string("a\"b\\c\nd\x01\x7f\xff\xc3\xa9 ", 14) + std::string(1, '\0') + "}";
    CJsonLine line;
    line.Add("text", hostile).Add("n", -12).AddBool("yes", true).AddHex("hex", reinterpret_cast<const std::uint8_t*>("\x00\xAB"), 2);
    const std::string text = line.Text();
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound.
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    CJsonLine::Fields fields;
    ASSERT_TRUE(CJsonLine::Parse(text, fields)) << text;
    EXPECT_EQ(fields["text"], hostile);
    EXPECT_EQ(fields["n"], "-12");
    EXPECT_EQ(fields["yes"], "true");
    EXPECT_EQ(fields["hex"], "00ab");
}

TEST(JsonLine, ParseTakesOnlyOneFlatObject)
{
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {R"({})", true},
        {R"( { "a" : 1 , "b":"x\u00e9\/" } )", true},
        {R"({"a":1.5e3,"b":false})", true},
        {R"({"a":{"b":1}})", false},
        {R"({"a":[1]})", false},
        {R"({"a":1} x)", false},
        {R"({"a":1,"a":2})", false},
        {R"({"a":"unterminated})", false},
        {R"({"a":"bad \q escape"})", false},
        {R"({"a":"\u12"})", false},
        {R"({"a":})", false},
        {R"({"a":1,})", false},
        {"{\"a\":\"raw\nline\"}", false},
        {R"(["a"])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        CJsonLine::Fields fields;
        EXPECT_EQ(CJsonLine::Parse(c.line, fields), c.ok) << c.line;
    }
}

TEST(JsonLine, FromHexRefusesOddCountsAndOtherCharacters)
{
    std::string bytes;
    // Upper and lower case digits may be mixed, even within one byte.
    EXPECT_TRUE(CJsonLine::FromHex("00aBfF", bytes));
    EXPECT_EQ(bytes, std::string("\x00\xab\xff", 3));
    EXPECT_FALSE(CJsonLine::FromHex("abc", bytes));
    EXPECT_FALSE(CJsonLine::FromHex("0g", bytes));
}
