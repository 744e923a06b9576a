// The system's headers first: the platform's take over the names they share (Resources.h).
#include <windows.h>

#include "platform/ModuleResource.h"

#include <list>
#include <mutex>

namespace Platform {

namespace {

struct ModuleTable
{
    std::mutex lock;
    std::list<ResourceEntry> found;  // stable addresses: the handles point at the entries
};

ModuleTable& TheModuleTable()
{
    static ModuleTable table;
    return table;
}

}  // namespace

ResourceHandle FindModuleResource(const char* name, const char* type)
{
    ModuleTable& table = TheModuleTable();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const ResourceEntry& entry : table.found)
        if (entry.type == type && entry.name == name)
            return &entry;
    // "#101" names the numeric id 101 here as it does for the system.
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, name, type);
    if (resource == nullptr)
        return nullptr;
    // A resource stays loaded and locked for as long as its module: the program's, for good.
    HGLOBAL loaded = ::LoadResource(module, resource);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    const DWORD size = ::SizeofResource(module, resource);
    table.found.push_back(ResourceEntry{type, name, data, size});
    return &table.found.back();
}

}  // namespace Platform
