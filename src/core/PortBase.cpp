/*
 * Keeps the table that maps a protocol id to the object handling it and passes connection events
 * to the table's entries in id order. Free entries point at the shared placeholder from
 * construction on, so the loops can call through any slot without a null test. Registering and
 * withdrawing only overwrite an entry.
 */
#include "core/PortBase.h"

#include "core/ProtocolBase.h"
#include "core/ProtocolDummy.h"

namespace Quorl::Port {

CPortBase::CPortBase()
{
    for (CProtocolBase*& slot : m_protocols)
        slot = &CProtocolDummy::Instance();
}

void CPortBase::Register(CProtocolBase* protocol)
{
    const std::uint32_t id = protocol->GetProtocolId();
    // The id is used directly as the array index, so 14 is the highest that may be stored.
    if (id < kProtocolSlots)
        m_protocols[id] = protocol;
}

void CPortBase::Unregister(CProtocolBase* protocol)
{
    const std::uint32_t id = protocol->GetProtocolId();
    if (id < kProtocolSlots)
        m_protocols[id] = &CProtocolDummy::Instance();
}

bool CPortBase::IsRegistered(const CProtocolBase* protocol) const
{
    // Compares addresses, not ids, so the placeholder itself is found as long as one slot is free.
    for (const CProtocolBase* slot : m_protocols)
        if (slot == protocol)
            return true;
    return false;
}

// The slots are read afresh for each call: a protocol may withdraw itself from its handler.
void CPortBase::NotifyConnect()
{
    for (std::uint32_t id = 0; id < kProtocolSlots; ++id)
        m_protocols[id]->OnConnect();
}

void CPortBase::NotifyDisconnect()
{
    for (std::uint32_t id = 0; id < kProtocolSlots; ++id)
        m_protocols[id]->OnDisconnect();
}

void CPortBase::NotifyError(const CPortError& error)
{
    for (std::uint32_t id = 0; id < kProtocolSlots; ++id)
        m_protocols[id]->OnError(error);
}

std::string CPortBase::GetErrorText(const CPortError& error) const
{
    switch (error.code) {
    case kPortFailure: return "Port failure";
    case kMessageCrcError: return "Message CRC error";
    case kBufferSizeError: return "Buffer size error";
    case kUnknownProtocol: return "Unknown protocol";
    case kUnregisteredProtocol: return "Unregistered protocol";
    case kSendFailed: return "Send failed";
    case kUnknownMessage: return "Unknown message";
    // Code 0 and the concrete port's own codes end up here.
    default: return GetPortErrorText(error);
    }
}

}  // namespace Quorl::Port
