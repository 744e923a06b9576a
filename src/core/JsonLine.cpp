#include "core/JsonLine.h"

#include <cstdio>

namespace Quorl {

namespace {

const char kHexDigits[] = "0123456789abcdef";

void Escape(const std::string& text, std::string& out)
{
    out.push_back('"');
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c > 0x7E) {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Three bytes are the most it needs, since its code comes from four hexadecimal digits and cannot
// exceed 0xFFFF.
void AppendUtf8(unsigned code, std::string& out)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A cursor over one line.
class CReader {
public:
    explicit CReader(const std::string& text) : m_text(text) {}

    // A line feed is not skipped and makes the parse fail, while the carriage return of a CRLF
    // line end is let through.
    void SkipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Consumes the character only when it matches, but leading space is passed over either way.
    bool Take(char c)
    {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Looks without consuming, so that Parse can choose between String and Scalar while String
    // still finds its opening quote.
    bool Next(char c)
    {
        SkipSpace();
        return m_pos < m_text.size() && m_text[m_pos] == c;
    }
    bool AtEnd()
    {
        SkipSpace();
        return m_pos == m_text.size();
    }
    // On false, out may hold the part read so far. Unescaped bytes from 0x20 up are copied as they
    // are, without a UTF-8 check.
    bool String(std::string& out)
    {
        if (!Take('"'))
            return false;
        out.clear();
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': case '\\': case '/': out.push_back(e); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Checked once for all four digits, so the loop below cannot read past the end of
                // the text.
                if (m_pos + 4 > m_text.size())
                    return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int v = HexValue(m_text[m_pos++]);
                    if (v < 0)
                        return false;
                    code = code << 4 | static_cast<unsigned>(v);
                }
                // Below 0x100 a byte, as the writer escapes them; above, the character.
                if (code < 0x100)
                    out.push_back(static_cast<char>(code));
                else
                    AppendUtf8(code, out);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // A number or a boolean, as written.
    bool Scalar(std::string& out)
    {
        SkipSpace();
        const std::size_t start = m_pos;
        // compare throws for a position beyond the end, but m_pos is at most the size, where it
        // just finds no match. In "truex" the word is taken, and the x then fails in Parse, which
        // wants a comma or a brace.
        for (const char* word : {"true", "false"}) {
            const std::string w(word);
            if (m_text.compare(m_pos, w.size(), w) == 0) {
                m_pos += w.size();
                out = w;
                return true;
            }
        }
        // The characters a number may hold; whether they make one is the reader's to check.
        while (m_pos < m_text.size() && std::string("0123456789.eE+-").find(m_text[m_pos]) != std::string::npos)
            ++m_pos;
        // null, a nested object and an array end here, because none of them begins with a
        // character of a number.
        if (m_pos == start)
            return false;
        out = m_text.substr(start, m_pos - start);
        return true;
    }

private:
    // A reference, so the line must outlive the reader.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

}  // namespace

void CJsonLine::Key(const char* key)
{
    // m_text starts as "{", so a size above 1 means that a field is already there and needs a
    // comma behind it.
    if (m_text.size() > 1)
        m_text.push_back(',');
    Escape(key, m_text);
    m_text.push_back(':');
}

CJsonLine& CJsonLine::Add(const char* key, const std::string& text)
{
    Key(key);
    Escape(text, m_text);
    return *this;
}

CJsonLine& CJsonLine::Add(const char* key, std::int64_t number)
{
    Key(key);
    m_text += std::to_string(number);
    return *this;
}

CJsonLine& CJsonLine::AddMs(const char* key, double milliseconds)
{
    Key(key);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", milliseconds);
    m_text += text;
    return *this;
}

CJsonLine& CJsonLine::AddBool(const char* key, bool value)
{
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
}

CJsonLine& CJsonLine::AddHex(const char* key, const std::uint8_t* data, std::size_t length)
{
    Key(key);
    m_text.push_back('"');
    for (std::size_t i = 0; i < length; ++i) {
        m_text.push_back(kHexDigits[data[i] >> 4]);
        m_text.push_back(kHexDigits[data[i] & 0x0F]);
    }
    m_text.push_back('"');
    return *this;
}

// On false, fields may hold the pairs read before the error, so the caller must not use them. The
// kind of value is not kept: "5" in quotes and a bare 5 both give the text 5.
bool CJsonLine::Parse(const std::string& line, Fields& fields)
{
    fields.clear();
    CReader reader(line);
    if (!reader.Take('{'))
        return false;
    if (!reader.Take('}')) {
        // A comma obliges another key to follow, so a trailing one as in {"a":1,} fails in String.
        do {
            std::string key, value;
            if (!reader.String(key) || !reader.Take(':'))
                return false;
            if (!(reader.Next('"') ? reader.String(value) : reader.Scalar(value)))
                return false;
            // emplace does not replace an existing entry; its second result is false when the key
            // was already there.
            if (!fields.emplace(std::move(key), std::move(value)).second)
                return false;
        } while (reader.Take(','));
        if (!reader.Take('}'))
            return false;
    }
    // Anything but space behind the closing brace, such as a second object, makes the line
    // invalid.
    return reader.AtEnd();
}

// An odd count leaves bytes untouched; a wrong character leaves the bytes decoded before it. "1f"
// gives 1 << 4 | 15 = 31, and an empty text gives no bytes and true.
bool CJsonLine::FromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

}  // namespace Quorl
