#pragma once

#include <functional>
#include <memory>

#include <wx/string.h>

class wxSingleInstanceChecker;
class wxServer;

// One window of the tool per user session: a second start brings the first one's window to the
// front instead of opening a window of its own, which would find the instrument held by the
// first. The first process holds the session's lock (wxSingleInstanceChecker) and listens for
// the request to raise its window (the framework's IPC: a UNIX socket in the user's runtime
// folder, DDE on Windows; where these are is InstancePlace). GUI thread only.
class CSingleInstance
{
public:
    // Takes the session's lock unless another process of the tool holds it. Without a place
    // for the lock (no runtime folder) every start is the first.
    CSingleInstance();
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Another process of the tool holds the lock.
    bool IsAnotherRunning() const;
    // Asks that process to bring its window to the front; false when it did not answer within
    // a few seconds (it may still be starting up, or be stuck).
    bool RaiseOther();
    // From now on a later start calls `raise` (on the GUI thread, from the event loop). False,
    // with nothing listening, when the request cannot be received.
    bool Listen(std::function<void()> raise);

private:
    class CServer;
    wxString m_service;  // where the first process listens; empty without a place
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    std::unique_ptr<CServer> m_server;
};
