#pragma once
#include <cstdint>

#include "usb/ResultEvent.h"
#include "usb/SharedBytes.h"

namespace Fenwix::USB {

// A finished transfer: its result, a copy of the bytes (for reads and interrupt records),
// their count, and for writes the context and write id. The copy is taken when the event is
// built, so the transport may refill its buffer at once; the framework's clone shares it
// instead of copying it again, and neither can change it.
class CIOEvent : public CResultEvent
{
public:
    CIOEvent(wxEventType type, uint8_t slot = 255, CStreamDuplex* source = nullptr);
    CIOEvent(const CIOEvent& other);
    CIOEvent& operator=(const CIOEvent&) = delete;
    ~CIOEvent() override;

    wxEvent* Clone() const override;

    // Lets go of earlier bytes and stores length; copies the bytes only when data is non-null
    // and length is non-zero.
    void SetData(const uint8_t* data, int32_t length);
    const uint8_t* GetData() const { return data.Data(); }

    CSharedBytes data;
    int32_t length = 0;
    int32_t context = 0;
    int32_t writeId = -1;
};

typedef void (wxEvtHandler::*CIOEventFunction)(CIOEvent&);

}  // namespace Fenwix::USB
