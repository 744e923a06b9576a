#include "gui/SingleInstance.h"

#include <wx/app.h>
#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include "gui/InstancePlace.h"

namespace {

// The one request: bring the window to the front.
const char* const kRaiseTopic = "raise";
// A first process that holds the lock may not listen yet: it is starting up.
constexpr int kRaiseAttempts = 15;
constexpr int kRaiseRetryMs = 200;

}  // namespace

class CSingleInstance::CServer : public wxServer
{
public:
    explicit CServer(std::function<void()> raise) : m_raise(std::move(raise)) {}

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override
    {
        if (topic != kRaiseTopic)
            return nullptr;
        // Raised from the event loop, once the answer to the caller is on its way.
        wxTheApp->CallAfter(m_raise);
        return new wxConnection;  // the framework deletes it when the caller disconnects
    }

private:
    std::function<void()> m_raise;
};

CSingleInstance::CSingleInstance()
{
    InstancePlace place;
    if (!FindInstancePlace(place))
        return;
    m_checker = std::make_unique<wxSingleInstanceChecker>();
    if (!m_checker->Create(place.lockName, place.lockFolder)) {
        m_checker.reset();
        return;
    }
    m_service = place.service;
}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::IsAnotherRunning() const
{
    return m_checker && m_checker->IsAnotherRunning();
}

bool CSingleInstance::RaiseOther()
{
    for (int attempt = 0; attempt < kRaiseAttempts; ++attempt) {
        if (attempt > 0)
            wxMilliSleep(kRaiseRetryMs);
        wxClient client;
        std::unique_ptr<wxConnectionBase> connection(client.MakeConnection("localhost", m_service, kRaiseTopic));
        if (connection) {
            connection->Disconnect();
            return true;
        }
    }
    return false;
}

bool CSingleInstance::Listen(std::function<void()> raise)
{
    if (!m_checker || m_checker->IsAnotherRunning())
        return false;
    auto server = std::make_unique<CServer>(std::move(raise));
    if (!server->Create(m_service))
        return false;
    m_server = std::move(server);
    return true;
}
