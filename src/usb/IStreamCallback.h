#pragma once
#include <cstdint>

#include "usb/USBResult.h"

namespace Fenwix::USB {

// What the USB manager tells the stream that opened a slot. Data passed in are valid only
// during the call. Implementations only build an event and post it: they must not wait for
// the GUI thread, which may itself be waiting for the calling transport thread.
// The manager never calls into a stream once ClosePort of its slot has returned.
class IStreamCallback
{
public:
    virtual ~IStreamCallback() = default;
    // Event-listener thread: one 16-byte interrupt record, or a failed request ({9, e}, no data).
    virtual void OnInterruptData(const USBResult& result, const uint8_t* data, int length) = 0;
    // Completion thread: a bulk read ended with bytes.
    virtual void OnBulkData(const USBResult& result, const uint8_t* data, int length) = 0;
    // Completion thread: a write ended.
    virtual void OnWriteDone(const USBResult& result, int bytesWritten, int context, int writeId) = 0;
    // Completion thread (codes 11, 14) or GUI thread (a re-armed read that failed to start).
    virtual void OnStreamError(const USBResult& result) = 0;
    // GUI thread: the slot's device left.
    virtual void OnDisconnected() = 0;
};

}  // namespace Fenwix::USB
