#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text that a device reports about itself (its USB string descriptors, a vendor request's
// answer) is data, not control: it reaches terminals, log lines, JSON and the --serial option.
// Made printable once, where it is read, it is safe wherever it goes, and what the tool shows
// is also what the user types to name the device.
namespace Quorl {

// `text` as valid UTF-8 that holds no control character: every C0 control (below 0x20), DEL,
// C1 control (U+0080..U+009F), quote and backslash becomes "\xHH" (its code, two hexadecimal
// digits), and so does every byte that is not part of valid UTF-8. Every invisible character
// (IsInvisible) becomes "\u{hhhh}" (its code in hexadecimal): it could make the text look like
// another one (U+202E turns the rest of a line around). Everything else stays as it is, other
// languages' letters included.
std::string PrintableText(std::string_view text);

// Whether the character is one that is not seen yet changes what is shown: a format character
// (Unicode category Cf: the bidirectional overrides and isolates, zero-width spaces and joiners,
// the soft hyphen, tag characters...) or the line and paragraph separators (U+2028, U+2029).
bool IsInvisible(char32_t c);

// The UTF-16LE code units of a string descriptor's text (the bytes after its two-byte head) as
// PrintableText: characters beyond the Latin ones kept, a surrogate without its partner
// shown as U+FFFD, an odd last byte ignored.
std::string PrintableTextFromUtf16Le(const std::uint8_t* units, std::size_t bytes);

}  // namespace Quorl
