#pragma once
// Counts every operator new of this program (the global operators are replaced in
// AllocationCount.cpp), by the kind of thread that allocates, and separately those made on
// the GUI thread inside a SendScope. C allocations (malloc in libusb, GLib, umockdev) are not
// seen.
#include <cstdint>

namespace AllocationCount {

enum class Thread { Gui, Transport, Other, kCount };

// Allocations so far by threads of that kind: the GUI (main) thread; the transport's own
// threads (named usb-*); every other one (the simulated instrument, its USB emulation).
std::uint64_t Of(Thread kind);
// Allocations so far on the GUI thread inside a SendScope.
std::uint64_t InSend();

// Marks the calling thread's allocations as made inside a send while it lives.
class SendScope
{
public:
    SendScope();
    ~SendScope();
    SendScope(const SendScope&) = delete;
    SendScope& operator=(const SendScope&) = delete;
};

}  // namespace AllocationCount
