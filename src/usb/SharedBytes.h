#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Fenwix::USB {

// An unchangeable copy of some bytes, shared by every holder and freed by the last one: a
// received frame travels from the completion thread to the GUI thread in an event and in the
// framework's clone of it without being copied again. The bytes and their count live in one
// allocation. Copying a holder only counts one more reference; holders may be copied and
// destroyed on different threads.
class CSharedBytes
{
public:
    CSharedBytes() = default;
    // Copies size bytes of data; holds nothing when data is null or size is 0.
    CSharedBytes(const std::uint8_t* data, std::size_t size);
    CSharedBytes(const CSharedBytes& other) noexcept;
    CSharedBytes(CSharedBytes&& other) noexcept;
    CSharedBytes& operator=(CSharedBytes other) noexcept;
    ~CSharedBytes();

    // Null when nothing is held; valid as long as this holder holds them.
    const std::uint8_t* Data() const;
    std::size_t Size() const;

private:
    struct Block
    {
        std::atomic<std::size_t> references;
        std::size_t size;
    };
    void Release() noexcept;

    Block* m_block = nullptr;  // shared; the bytes follow the header in the same allocation
};

}  // namespace Fenwix::USB
