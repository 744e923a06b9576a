#pragma once
#include <atomic>

#include <wx/event.h>

namespace Fenwix {

// Event handler of the factory, the streams and the USB port: an id stamped on every event
// it posts, a target that receives them, and a chain of pushed handlers in front of the
// target.
//
// Threads: the links and the target change on the GUI thread only; PostEvent may be called
// from any thread, provided the target was set before any other thread posts (it is set at
// construction in this system and never changes afterwards).
class CEventHandlerEx : public wxEvtHandler
{
public:
    explicit CEventHandlerEx(int id);
    ~CEventHandlerEx() override;

    // GUI thread. handler is not owned; null makes the object its own target.
    void SetTarget(wxEvtHandler* handler);
    wxEvtHandler* GetTarget() const { return m_target.load(); }

    // GUI thread. Puts handler at the head of the chain: its next handler becomes the old
    // head and it becomes the target. A window can end a chain but never be linked into one
    // (wxWidgets 3 refuses chain links on windows), so links are set on non-window handlers only.
    void PushHandler(wxEvtHandler* handler);

    // GUI thread. Takes handler out of the chain; false when it is not in it.
    bool RemoveHandler(wxEvtHandler* handler);

    // Any thread; never blocks beyond the framework's queue lock. Stamps the event with the
    // id and queues a clone on the target's pending list; the caller keeps its own event.
    // The event is processed later by the GUI thread's event loop, never inside this call.
    void PostEvent(wxEvent& event);

    int GetId() const { return m_id; }

private:
    wxEvtHandler* Head();

    // Not owned; must outlive this object's posts. Atomic because a transport thread may read
    // it while posting.
    std::atomic<wxEvtHandler*> m_target{nullptr};
    int m_id;
};

}  // namespace Fenwix
