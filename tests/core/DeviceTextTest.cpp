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
    // Some literals are split, as in "\x9b" "31m", because a hex escape would otherwise swallow
    // the digits after it. A C1 control encoded in two bytes gives one escape, whereas invalid
    // UTF-8 gives one per byte.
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

TEST(DeviceText, PrintableText_EscapesWhatIsNotSeenButChangesWhatIsShown)
{
    // The number in braces is the code point in hex without padding: e2 80 ae is U+202E. U+200A
    // and U+202F lie directly beside the escaped U+200B and U+202E, so they pin the ends of those
    // ranges.
    const Case cases[] = {
        // Shown raw, "SIM-\u202e1000" would read "SIM-0001" on the screen.
        {"right-to-left override", "SIM-\xe2\x80\xae" "1000", "SIM-\\u{202e}1000"},
        {"override ended by a pop", "A\xe2\x80\xae" "21\xe2\x80\xac" "B", "A\\u{202e}21\\u{202c}B"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"zero-width space and joiner", "SIM\xe2\x80\x8b-\xe2\x80\x8d" "1", "SIM\\u{200b}-\\u{200d}1"},
        {"byte order mark", "\xef\xbb\xbfSN", "\\u{feff}SN"},
        {"soft hyphen", "SN\xc2\xad" "1", "SN\\u{ad}1"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u{2028}b\\u{2029}"},
        {"tag character beyond the first plane", "x\xf3\xa0\x81\x81", "x\\u{e0041}"},
        {"neighbours that are seen stay", "\xe2\x80\x8a\xe2\x80\xaf\xe2\x80\x90",
         "\xe2\x80\x8a\xe2\x80\xaf\xe2\x80\x90"},
        {"an escape typed in stays apart from one made", "\\u{202e}", "\\x5cu{202e}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quorl::PrintableText(c.given), c.shown) << c.what;
}

TEST(DeviceText, FromUtf16Le_KeepsEveryCharacterAndEscapesControls)
{
    struct Utf16Case
    {
        const char* what;
        // Raw bytes, low byte of each unit first; the size passed on is therefore in bytes, not in
        // units.
        std::vector<std::uint8_t> units;
        std::string shown;
    };
    // The pair D83C DFB9 joins to 0x10000 + (0x3C << 10) + 0x3B9 = U+1F3B9. A surrogate without
    // its partner becomes U+FFFD, and the unit after it is still read. An odd last byte is
    // dropped.
    const Utf16Case cases[] = {
        {"ASCII", {'S', 0, 'N', 0, '1', 0}, "SN1"},
        {"a high byte is no longer dropped", {0x41, 0x01, 'x', 0}, "\xc5\x81x"},  // U+0141, not 'A'
        {"CJK", {0x71, 0x67, 0xac, 0x4e}, "\xe6\x9d\xb1\xe4\xba\xac"},
        {"surrogate pair", {0x3c, 0xd8, 0xb9, 0xdf}, "\xf0\x9f\x8e\xb9"},
        {"lone high surrogate", {0x3c, 0xd8, 'a', 0}, "\xef\xbf\xbd" "a"},
        {"lone low surrogate", {0xb9, 0xdf}, "\xef\xbf\xbd"},
        {"controls", {0x1b, 0, '[', 0, 0x07, 0, '\n', 0, '"', 0, 0x9b, 0x00, 0x7f, 0}, "\\x1b[\\x07\\x0a\\x22\\x9b\\x7f"},
        {"invisible characters", {'1', 0, 0x2e, 0x20, '2', 0, 0x0b, 0x20, 0x40, 0xdb, 0x41, 0xdc},
         "1\\u{202e}2\\u{200b}\\u{e0041}"},
        {"odd last byte", {'a', 0, 'b'}, "a"},
        {"nothing", {}, ""},
    };
    for (const Utf16Case& c : cases)
        EXPECT_EQ(Quorl::PrintableTextFromUtf16Le(c.units.data(), c.units.size()), c.shown) << c.what;
}

}  // namespace
