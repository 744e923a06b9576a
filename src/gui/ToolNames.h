#pragma once

#include <wx/string.h>

#include "update/Texts.h"

// The names the tool shows: the maker, and the tool's name made of the instrument's display name.
namespace ToolNames {

constexpr const char* kVendor = "Tamsel";
// "Vell Karsto HX OS Update": the application's name and the window's title.
inline wxString AppName()
{
    return wxString::Format("%s OS Update", Texts::kDisplayName);
}

}  // namespace ToolNames
