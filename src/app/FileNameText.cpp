#include "app/FileNameText.h"

#include <string>

#include <wx/filename.h>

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

}  // namespace ToolApp
