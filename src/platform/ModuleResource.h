#pragma once
// Inside platform/: a resource's entry, and the resources the system keeps in the program file
// itself, where the registered table (Resources.cpp) has none of that type and name.
#include <cstddef>
#include <string>

#include "platform/Resources.h"

namespace Platform {

struct ResourceEntry
{
    std::string type;
    std::string name;
    const void* data;
    std::size_t size;
};

// Windows: the program's own resources (compiled by windres from .rc files), found, loaded,
// locked and sized once and kept for the process's lifetime (ModuleResource_win32.cpp).
// Linux: none; the blocks linked into the program register themselves (ModuleResource_elf.cpp).
// Null when there is no such resource. Any thread.
ResourceHandle FindModuleResource(const char* name, const char* type);

}  // namespace Platform
