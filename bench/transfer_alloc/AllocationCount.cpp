/*
 * Replaces the global new and delete operators with malloc and free, and adds one to a counter for
 * the calling thread's kind before each allocation. The kind is worked out once per thread and
 * then kept in a thread-local. The totals only grow, so a caller measures a stretch of work by
 * reading them before and after it.
 */
#include "AllocationCount.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace AllocationCount {
namespace {

std::atomic<std::uint64_t> g_counts[static_cast<int>(Thread::kCount)];
std::atomic<std::uint64_t> g_inSend{0};
// A depth and not a flag, so that scopes can nest: when an inner one ends, 2 becomes 1 and
// counting goes on.
thread_local int t_sendDepth = 0;
thread_local int t_kind = -1;  // not yet known

// Known on the thread's first allocation; the transport threads name themselves first thing.
Thread KindOfThisThread()
{
    // Nothing in this branch may use operator new, which would call back into Count before t_kind
    // is set.
    if (t_kind < 0) {
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        if (syscall(SYS_gettid) == getpid())
            t_kind = static_cast<int>(Thread::Gui);
        else if (std::strncmp(name, "usb-", 4) == 0)
            t_kind = static_cast<int>(Thread::Transport);
        else
            t_kind = static_cast<int>(Thread::Other);
    }
    return static_cast<Thread>(t_kind);
}

void Count()
{
    g_counts[static_cast<int>(KindOfThisThread())].fetch_add(1, std::memory_order_relaxed);
    if (t_sendDepth > 0)
        g_inSend.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size)
{
    Count();
    // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

std::uint64_t Of(Thread kind)
{
    return g_counts[static_cast<int>(kind)].load(std::memory_order_relaxed);
}

std::uint64_t InSend()
{
    return g_inSend.load(std::memory_order_relaxed);
}

SendScope::SendScope()
{
    ++t_sendDepth;
}

SendScope::~SendScope()
{
    --t_sendDepth;
}

}  // namespace AllocationCount

void* operator new(std::size_t size) { return AllocationCount::Allocate(size); }
void* operator new[](std::size_t size) { return AllocationCount::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Does not go through Allocate, which throws; here a failed malloc is returned as null.
    AllocationCount::Count();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
