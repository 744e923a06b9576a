#pragma once

#include <wx/string.h>

// The names the tool shows: the maker, the instrument, and what is made of them.
namespace ToolNames {

constexpr const char* kVendor = "Tamsel";
// The instrument's display name; texts about an attached instrument use its own product name.
constexpr const char* kInstrument = "Vell Karsto HX";

// "Vell Karsto HX OS Update": the application's name and the window's title.
inline wxString AppName()
{
    return wxString::Format("%s OS Update", kInstrument);
}

}  // namespace ToolNames
