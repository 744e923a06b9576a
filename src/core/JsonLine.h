#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Quorl {

// One flat JSON object on one line: keys with string, number or boolean values, nothing
// nested. The exchange recordings are made of such lines (src/driver/README.md).
//
// Writing escapes every byte outside printable ASCII as \u00XX, so a line stays one valid
// JSON line whatever a device sent. Reading accepts exactly such flat objects (any JSON
// escapes, whitespace between tokens) and refuses anything else; it never throws and reads
// nothing beyond the text given. Any thread; no I/O.
class CJsonLine {
public:
    CJsonLine& Add(const char* key, const std::string& text);
    CJsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
    CJsonLine& Add(const char* key, std::int64_t number);
    CJsonLine& Add(const char* key, int number) { return Add(key, static_cast<std::int64_t>(number)); }
    CJsonLine& Add(const char* key, unsigned number) { return Add(key, static_cast<std::int64_t>(number)); }
    // A time in milliseconds, with three decimals.
    CJsonLine& AddMs(const char* key, double milliseconds);
    CJsonLine& AddBool(const char* key, bool value);
    // Bytes as lower-case hex digits, two per byte.
    CJsonLine& AddHex(const char* key, const std::uint8_t* data, std::size_t length);
    // The object, without a line end.
    std::string Text() const { return m_text + "}"; }

    // The fields of a line: strings unescaped, numbers and booleans as written. False for
    // anything but one flat object, or a key that comes twice.
    using Fields = std::map<std::string, std::string>;
    static bool Parse(const std::string& line, Fields& fields);
    // Hex digits back to bytes; false for an odd count or a non-hex character.
    static bool FromHex(const std::string& hex, std::string& bytes);

private:
    void Key(const char* key);
    std::string m_text = "{";
};

}  // namespace Quorl
