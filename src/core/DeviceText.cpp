/*
 * Turns text read from a device into printable UTF-8. The two public converters differ only in how
 * they decode: UTF-8 goes through DecodeUtf8, UTF-16LE is paired up in place. Both then hand one
 * character at a time to AppendPrintable, which picks the byte escape, the code escape or plain
 * UTF-8. Converting a result again changes it, since the backslashes of its escapes are escaped in
 * turn.
 */
#include "core/DeviceText.h"

#include <cstdio>

namespace Quorl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes the low eight bits of code only. That is enough for its callers, which pass a single raw
// byte or a character that Escaped accepts, at most 0x9F.
void AppendEscaped(std::string& out, unsigned code)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

// The backslash is included so that a device's literal "\x41" cannot be mistaken for an escape
// written here: it comes out as "\x5cx41".
bool Escaped(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\\';
}

// The format characters (Unicode category Cf, Unicode 15) and the line and paragraph
// separators, in ranges of codes.
struct CodeRange
{
    char32_t first;
    char32_t last;
};
// Must stay in ascending order without overlaps, because IsInvisible stops at the first range that
// begins above the character.
constexpr CodeRange kInvisible[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

void AppendCodeEscaped(std::string& out, char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
    out += text;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at the start of `text` and its character; 0 when the
// first byte starts none (a stray continuation byte, an overlong form, a surrogate, a code
// beyond U+10FFFF, a sequence cut short).
std::size_t DecodeUtf8(std::string_view text, char32_t& c)
{
    // Through unsigned char, so that a byte of 0x80 or more does not become negative. The text
    // must not be empty, as byte(0) is read without a check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned first = byte(0);
    std::size_t length = 0;
    char32_t least = 0;
    if (first < 0x80) {
        c = first;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of characters below
    // 0x80.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, least = 0x80, c = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, least = 0x800, c = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, least = 0x10000, c = first & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Catches what the first byte alone cannot show: E0 80 80 gives 0, below the least of 0x800;
    // ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

void AppendPrintable(std::string& out, char32_t c)
{
    if (Escaped(c))
        AppendEscaped(out, static_cast<unsigned>(c));
    else if (IsInvisible(c))
        AppendCodeEscaped(out, c);
    else
        AppendUtf8(out, c);
}

}  // namespace

bool IsInvisible(char32_t c)
{
    for (const CodeRange& range : kInvisible) {
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
}

std::string PrintableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text, c);
        // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 becomes
        // "\xe2\x82A", and the valid letter survives.
        if (length == 0) {
            AppendEscaped(out, static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        AppendPrintable(out, c);
        text.remove_prefix(length);
    }
    return out;
}

std::string PrintableTextFromUtf16Le(const std::uint8_t* units, std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        char32_t c = static_cast<char32_t>(units[i] | (units[i + 1] << 8));
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes) {
            const char32_t low = static_cast<char32_t>(units[i + 2] | (units[i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of i then passes over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A surrogate still here has no partner. AppendUtf8 does not check for one and would
        // encode it as invalid UTF-8.
        AppendPrintable(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
    return out;
}

}  // namespace Quorl
