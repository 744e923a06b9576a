#include "app/FileNameText.h"

#include <string>

#include <wx/filename.h>
#include <wx/utils.h>

#include "core/DeviceText.h"

namespace ToolApp {

wxString FileNameText(const wxString& path)
{
    // The system's own separator is shown as it is (a backslash on Windows, where the escaping
    // would double every one): only what lies between separators is escaped.
    const wxUniChar separator = wxFileName::GetPathSeparator();
    wxString text;
    wxString part;
    for (const wxUniChar c : path) {
        if (c != separator) {
            part += c;
            continue;
        }
        text += wxString::FromUTF8(Quorl::PrintableText(std::string(part.utf8_str()))) + separator;
        part.clear();
    }
    return text + wxString::FromUTF8(Quorl::PrintableText(std::string(part.utf8_str())));
}

wxString HomeShortened(const wxString& path)
{
    wxString home = wxGetHomeDir();
    const wxString separators = wxFileName::GetPathSeparators();
    while (home.length() > 1 && separators.Find(home.Last()) != wxNOT_FOUND)
        home.RemoveLast();
    // Only a whole folder name: /home/ann is not the start of /home/anna/...
    if (home.length() <= 1 || !path.StartsWith(home) || path.length() == home.length() ||
        separators.Find(path[home.length()]) == wxNOT_FOUND)
        return path;
    return "~" + path.Mid(home.length());
}

}  // namespace ToolApp
