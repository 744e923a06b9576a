#include "gui/InstancePlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/utils.h>

bool FindInstancePlace(InstancePlace& place)
{
    // The runtime folder is the user's own and private to them (the XDG base directory rules),
    // so no other user can take the lock or the socket, or listen in their place.
    wxString folder;
    if (!wxGetEnv("XDG_RUNTIME_DIR", &folder) || !folder.StartsWith("/"))
        return false;
    struct stat info {};
    if (stat(folder.fn_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return false;
    place.lockName = "hx-os-update.lock";
    place.lockFolder = folder;
    place.service = folder + "/hx-os-update.socket";
    return true;
}
