#include "app/FileNameText.h"

#include <string>

#include "core/DeviceText.h"

namespace ToolApp {

wxString FileNameText(const wxString& path)
{
    return wxString::FromUTF8(Quorl::PrintableText(std::string(path.utf8_str())));
}

}  // namespace ToolApp
