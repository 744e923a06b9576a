#pragma once

#include <cstdint>

#include "core/MsgBase.h"
#include "core/MsgBuffer.h"
#include "core/ProtocolBase.h"

// Building blocks shared by the message sets of Ctrl, IT and UI.
namespace Quorl::Protocol {

// A message without fields: header and trailer only.
template <std::uint32_t Id>
class CEmptyMessage : public Port::CMsgBase {
public:
    static constexpr std::uint32_t kId = Id;
    explicit CEmptyMessage(Port::CProtocolBase* protocol) : CMsgBase(protocol) {}

    std::uint32_t Write(CMsgBuffer& buffer) override
    {
        BeginWrite(buffer, kId, nullptr);
        EndWrite(buffer);
        return buffer.GetPos() / 8;
    }
    std::uint32_t Read(CMsgBuffer& buffer) override
    {
        BeginRead(buffer, kId, nullptr);
        EndRead(buffer);
        return buffer.GetPos() / 8;
    }
};

// One step of a dispatcher: reads message Msg from the frame and hands it to the handler.
// The message lives until the handler returns.
template <class Msg, class Protocol>
void Deliver(Protocol* protocol, CMsgBuffer& buffer, void (Protocol::*handler)(const Msg&))
{
    Msg message(protocol);
    message.Read(buffer);
    (protocol->*handler)(message);
}

}  // namespace Quorl::Protocol
