/*
 * Formats the wrong-state failure text and decodes 8-bit text for display.
 */
#include "update/Texts.h"

namespace Texts {

wxString StateBroken(const char* what, int state)
{
    return wxString::Format("Unexpected %s. State seems broken (%d).", what, state);
}

wxString FromPort(const std::string& text)
{
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 returns an empty string for invalid UTF-8; empty input needs no fallback.
    if (converted.empty() && !text.empty())
        converted = wxString::From8BitData(text.data(), text.size());
    return converted;
}

}  // namespace Texts
