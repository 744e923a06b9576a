#include "gui/InstancePlace.h"

#include <wx/utils.h>

bool FindInstancePlace(InstancePlace& place)
{
    // A mutex and a DDE service: both are the session's, and the user's name keeps the
    // users of one session (fast user switching aside) apart.
    place.lockName = "hx-os-update-" + wxGetUserId();
    place.lockFolder.clear();
    place.service = "hx-os-update-" + wxGetUserId();
    return true;
}
