#pragma once

#include <wx/string.h>

namespace ToolApp {

// A file's name as the programs show and log it: printable as what an instrument says about
// itself is (Quorl::PrintableText), so that a name holding a terminal's escape sequences, a
// line end or an invisible character can neither change the terminal nor forge a line of the
// log, nor look like another name.
wxString FileNameText(const wxString& path);

// `path` with the user's home folder at its start written as "~", as shells and file managers
// show it; any other path as it is. Not escaped: pass the result to FileNameText.
wxString HomeShortened(const wxString& path);

}  // namespace ToolApp
