#pragma once

#include <wx/string.h>

namespace ToolApp {

// The README as installed beside the programs (the package: /usr/share/doc/hx-os-update/README.md;
// `cmake --install --prefix DIR`: DIR/share/doc/hx-os-update/README.md), found from the running
// program's own folder, so that the hints name the copy on this computer. Empty when there is
// none (a program run from its build folder). Main thread.
wxString InstalledReadme();

}  // namespace ToolApp
