/*
 * Finds the installed README by going from the running program's folder along the relative path
 * set by the build.
 */
#include "app/InstalledDocs.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#ifndef HX_DOC_FROM_BIN
#error "HX_DOC_FROM_BIN (the documentation's folder, relative to the programs' folder) must be defined by the build"
#endif

namespace ToolApp {

wxString InstalledReadme()
{
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxFileName readme(program.GetPath() + wxFileName::GetPathSeparator() + HX_DOC_FROM_BIN, "README.md");
    // Resolves dot segments: /usr/bin/../share would become /usr/share.
    readme.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return readme.FileExists() ? readme.GetFullPath() : wxString();
}

}  // namespace ToolApp
