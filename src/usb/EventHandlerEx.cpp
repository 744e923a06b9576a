/*
 * Posts events to the head of a handler chain, which is m_target or, when that is null, the object
 * itself. Pushing and removing keep the forward and backward links in step, leaving out those of
 * windows.
 */
#include "usb/EventHandlerEx.h"

namespace Fenwix {

namespace {

// The layers below the GUI link wxBase only, where the window class does not exist;
// its class information is looked up by name so that a window target is still recognised.
bool IsWindow(wxEvtHandler* handler)
{
    // Looked up once, on the first call, and kept for all later ones.
    static const wxClassInfo* windowClass = wxClassInfo::FindClass("wxWindow");
    return handler && windowClass && handler->GetClassInfo()->IsKindOf(windowClass);
}

void LinkNext(wxEvtHandler* handler, wxEvtHandler* next)
{
    if (handler && !IsWindow(handler))
        handler->SetNextHandler(next);
}

void LinkPrevious(wxEvtHandler* handler, wxEvtHandler* previous)
{
    if (handler && !IsWindow(handler))
        handler->SetPreviousHandler(previous);
}

}  // namespace

CEventHandlerEx::CEventHandlerEx(int id) : m_id(id) {}

CEventHandlerEx::~CEventHandlerEx() = default;

void CEventHandlerEx::SetTarget(wxEvtHandler* handler)
{
    m_target = handler;
}

wxEvtHandler* CEventHandlerEx::Head()
{
    wxEvtHandler* target = m_target.load();
    return target ? target : this;
}

void CEventHandlerEx::PushHandler(wxEvtHandler* handler)
{
    // With target T, pushing A gives A, T; pushing B then gives B, A, T.
    wxEvtHandler* head = Head();
    LinkNext(handler, head);
    LinkPrevious(head, handler);
    m_target = handler;
}

bool CEventHandlerEx::RemoveHandler(wxEvtHandler* handler)
{
    wxEvtHandler* before = nullptr;
    for (wxEvtHandler* node = Head(); node; before = node, node = node->GetNextHandler()) {
        if (node != handler)
            continue;
        // Read before the handler's own links are cleared below, or the rest of the chain would be
        // lost.
        wxEvtHandler* next = handler->GetNextHandler();
        if (before)
            LinkNext(before, next);
        else
            m_target = next;
        LinkPrevious(next, before);
        LinkNext(handler, nullptr);
        LinkPrevious(handler, nullptr);
        return true;
    }
    return false;
}

void CEventHandlerEx::PostEvent(wxEvent& event)
{
    event.SetId(m_id);
    Head()->AddPendingEvent(event);
}

}  // namespace Fenwix
