#pragma once

#include <wx/string.h>

// Where the tool's processes of one user session meet (CSingleInstance), the way of each system.
struct InstancePlace
{
    wxString lockName;    // the lock's name (wxSingleInstanceChecker)
    wxString lockFolder;  // the folder of the lock's file; empty where the lock is no file
    wxString service;     // the name the first process listens on (wxServer)
};

// The user's place, or false when the session has none (on Linux: no runtime folder of the
// user's), and then the tool's starts do not meet.
bool FindInstancePlace(InstancePlace& place);
