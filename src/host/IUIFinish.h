#pragma once

#include <array>
#include <cstdint>

namespace Fenwix::Protocol::UI {

// The three values of one display item as the instrument describes it (CRpyInfo), in
// message order.
using UIInfoEntry = std::array<std::uint32_t, 3>;

// Outcome of the display client's answered requests, reported to its owner on the GUI thread.
// The client's state is already updated when a callback runs, so the owner may issue its next
// request from inside it.
class IUIFinish
{
public:
    // A CAckBegin answered Begin; failed when its result is not 0.
    virtual void OnBeginAcked(bool failed) = 0;
    // A CAckEnd answered End; failed when its result is not 0.
    virtual void OnEndAcked(bool failed) = 0;
    // A CRpyInfo answered QueryInfo. On failure count is 0. entries stays valid as long as
    // the client lives.
    virtual void OnInfoRecevied(bool failed, std::uint32_t count, const UIInfoEntry* entries) = 0;

protected:
    ~IUIFinish() = default;
};

}  // namespace Fenwix::Protocol::UI
