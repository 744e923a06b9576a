#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace Platform {

void SetCurrentThreadName(const char* name)
{
    // The system keeps 15 characters and refuses longer names outright.
    constexpr std::size_t kMaxLength = 15;
    const std::string kept(name, strnlen(name, kMaxLength));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace Platform
