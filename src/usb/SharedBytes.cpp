/*
 * Keeps a reference count, a size and the bytes in one heap block that several holders share. The
 * constructor starts the count at 1, a copy raises it, a move hands it over, and Release lowers it
 * and frees the block with the last holder.
 */
#include "usb/SharedBytes.h"

#include <cstring>
#include <new>
#include <utility>

namespace Fenwix::USB {

namespace {

// Where the bytes start, behind the block's header.
template <typename Block>
std::uint8_t* BytesOf(Block* block)
{
    return reinterpret_cast<std::uint8_t*>(block + 1);
}

}  // namespace

CSharedBytes::CSharedBytes(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return;
    void* storage = ::operator new(sizeof(Block) + size);
    m_block = new (storage) Block{{1}, size};
    std::memcpy(BytesOf(m_block), data, size);
}

CSharedBytes::CSharedBytes(const CSharedBytes& other) noexcept : m_block(other.m_block)
{
    // Relaxed order is enough, because the source holder keeps the block alive while the count
    // rises.
    if (m_block)
        m_block->references.fetch_add(1, std::memory_order_relaxed);
}

CSharedBytes::CSharedBytes(CSharedBytes&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}

CSharedBytes& CSharedBytes::operator=(CSharedBytes other) noexcept
{
    // The by-value parameter already owns a reference; after the swap its destructor releases the
    // old block.
    std::swap(m_block, other.m_block);
    return *this;
}

CSharedBytes::~CSharedBytes()
{
    Release();
}

const std::uint8_t* CSharedBytes::Data() const
{
    return m_block ? BytesOf(m_block) : nullptr;
}

std::size_t CSharedBytes::Size() const
{
    return m_block ? m_block->size : 0;
}

void CSharedBytes::Release() noexcept
{
    // The last holder's release must see every write other holders made before theirs.
    if (m_block && m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The block was built by placement new in raw storage, so it is destroyed and freed in two
        // steps.
        m_block->~Block();
        ::operator delete(m_block);
    }
    m_block = nullptr;
}

}  // namespace Fenwix::USB
