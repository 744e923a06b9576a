#include "platform/ThreadName.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace Platform {

void SetCurrentThreadName(const char* name)
{
    // SetThreadDescription exists from Windows 10 1607 on: looked up, so that older systems
    // (and wine versions without it) run the tool all the same, with unnamed threads.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    if (set == nullptr || name == nullptr)
        return;
    // Kept as short as on Linux, so that both systems show the same names.
    constexpr std::size_t kMaxLength = 15;
    const std::string kept(name, strnlen(name, kMaxLength));
    std::wstring wide(kept.begin(), kept.end());
    set(GetCurrentThread(), wide.c_str());
}

}  // namespace Platform
