#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DeviceText.h"

namespace {

struct Case
{
    const char* what;
    std::string given;
    std::string shown;
};

TEST(DeviceText, PrintableText_EscapesEveryControlAndWhatIsNotUtf8)
{
    const Case cases[] = {
        {"plain serial", "SIM-0001", "SIM-0001"},
        {"empty", "", ""},
        {"colour and title escape", "A\x1b[31m\x1b]0;owned\x07", "A\\x1b[31m\\x1b]0;owned\\x07"},
        {"forged log line", "X\"\nnext", "X\\x22\\x0anext"},
        {"carriage return, tab, NUL", std::string("a\rb\tc\0d", 7), "a\\x0db\\x09c\\x00d"},
        {"backslash, so an escape is never ambiguous", "a\\x1b", "a\\x5cx1b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI as a character", "a\xc2\x9b" "31m", "a\\x9b31m"},
        {"C1 range ends", "\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},
        {"8-bit CSI, not UTF-8", "a\x9b" "31m", "a\\x9b31m"},
        {"letters of other languages stay", "K\xc3\xb6ln \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb9",
         "K\xc3\xb6ln \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb9"},
        {"Latin-1 byte", "K\xf6ln", "K\\xf6ln"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut short at the end", "ab\xe6\x9d", "ab\\xe6\\x9d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quorl::PrintableText(c.given), c.shown) << c.what;
}

TEST(DeviceText, FromUtf16Le_KeepsEveryCharacterAndEscapesControls)
{
    struct Utf16Case
    {
        const char* what;
        std::vector<std::uint8_t> units;
        std::string shown;
    };
    const Utf16Case cases[] = {
        {"ASCII", {'S', 0, 'N', 0, '1', 0}, "SN1"},
        {"a high byte is no longer dropped", {0x41, 0x01, 'x', 0}, "\xc5\x81x"},  // U+0141, not 'A'
        {"CJK", {0x71, 0x67, 0xac, 0x4e}, "\xe6\x9d\xb1\xe4\xba\xac"},
        {"surrogate pair", {0x3c, 0xd8, 0xb9, 0xdf}, "\xf0\x9f\x8e\xb9"},
        {"lone high surrogate", {0x3c, 0xd8, 'a', 0}, "\xef\xbf\xbd" "a"},
        {"lone low surrogate", {0xb9, 0xdf}, "\xef\xbf\xbd"},
        {"controls", {0x1b, 0, '[', 0, 0x07, 0, '\n', 0, '"', 0, 0x9b, 0x00, 0x7f, 0}, "\\x1b[\\x07\\x0a\\x22\\x9b\\x7f"},
        {"odd last byte", {'a', 0, 'b'}, "a"},
        {"nothing", {}, ""},
    };
    for (const Utf16Case& c : cases)
        EXPECT_EQ(Quorl::PrintableTextFromUtf16Le(c.units.data(), c.units.size()), c.shown) << c.what;
}

}  // namespace
