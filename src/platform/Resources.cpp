/*
 * Keeps one process-wide list of pointers to entries that registration objects own: their
 * constructors append, their destructors remove. A lookup hands out the entry's address as the
 * handle, and the load, lock and size steps read through it without taking the lock.
 */
#include "platform/Resources.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ModuleResource.h"

namespace Platform {

namespace {

struct Table
{
    std::mutex lock;
    std::vector<const ResourceEntry*> entries;  // not owned: each belongs to its registration
};

// Registrations run from static constructors of other objects, so the table is built on first use.
Table& TheTable()
{
    // A static registration's constructor completes this table before it completes itself, so at
    // exit the table is destroyed after that registration, whose destructor still needs it.
    static Table table;
    return table;
}

}  // namespace

ResourceHandle FindResource(const char* name, const char* type)
{
    if (name == nullptr || type == nullptr)
        return nullptr;
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = std::find_if(table.entries.rbegin(), table.entries.rend(),
                              [&](const ResourceEntry* e) { return e->type == type && e->name == name; });
    // The lock is still held during the fallback, so FindModuleResource must not call back into
    // this table: std::mutex is not recursive.
    return found == table.entries.rend() ? FindModuleResource(name, type) : *found;
}

ResourceHandle FindResource(int id, const char* type)
{
    return FindResource(("#" + std::to_string(id)).c_str(), type);
}

LoadedResource LoadResource(ResourceHandle resource)
{
    return resource != nullptr && resource->data != nullptr ? resource : nullptr;
}

const void* LockResource(LoadedResource loaded)
{
    return loaded != nullptr ? loaded->data : nullptr;
}

std::uint32_t SizeofResource(ResourceHandle resource)
{
    return resource != nullptr ? static_cast<std::uint32_t>(resource->size) : 0;
}

CResourceRegistration::CResourceRegistration(const char* type, const char* name, const void* data,
                                             std::size_t size)
    : entry(std::make_unique<const ResourceEntry>(ResourceEntry{type, name, data, size}))
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.entries.push_back(entry.get());
}

CResourceRegistration::~CResourceRegistration()
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Matches by entry address, so another registration with the same type and name stays and can
    // be found again.
    table.entries.erase(std::remove(table.entries.begin(), table.entries.end(), entry.get()),
                        table.entries.end());
}

}  // namespace Platform
