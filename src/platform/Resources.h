#pragma once
// Resources linked into the executable: the stand-in for the module resources of the original
// platform (find, load, lock, size); on Windows the program's own resources, through the
// system's calls of the same names. Each resource is a named block of read-only bytes of a given
// type; the build puts the blocks into the program (platform_embed_resources in resources.cmake),
// and a registration object makes each one known to the table at start-up.
//
// Threads: every operation may be called from any thread; the table is guarded by a lock and no
// operation blocks beyond it. Nothing here throws or reports an error number: a failed step returns
// null (or 0), and the caller names the step that failed.

#include <cstddef>
#include <cstdint>
#include <memory>

// Where the system's headers came first, their macro of this name would rename what follows
// (see MessageWindow.h).
#undef FindResource

namespace Platform {

struct ResourceEntry;
// A found resource. Valid while its registration lives: for the blocks linked into the program,
// as long as the process.
using ResourceHandle = const ResourceEntry*;
// A loaded resource, ready to be locked; the same lifetime as the handle it came from.
using LoadedResource = const ResourceEntry*;

// The resource of `type` (for example "BIN") named `name`. Numeric ids are named "#<id>".
// Registered blocks come first; on Windows the program's own resources (from its .rc files)
// follow, whose names and types the system compares without regard to case.
// Returns null when no such resource is registered. Of several registrations of the same type and
// name the latest one that still lives is found.
ResourceHandle FindResource(const char* name, const char* type);
// The resource of `type` with the numeric id `id` (the name "#<id>").
ResourceHandle FindResource(int id, const char* type);
// Returns null for a null handle and for a resource registered without bytes.
LoadedResource LoadResource(ResourceHandle resource);
// The first byte of a loaded resource; null for a null argument. The bytes are read-only and are
// neither copied nor owned by the caller.
const void* LockResource(LoadedResource loaded);
// Size in bytes; 0 for a null handle.
std::uint32_t SizeofResource(ResourceHandle resource);

// Makes a block of bytes known to the table for as long as the object lives. Does not own the
// bytes, which must outlive it. Construct and destroy on any thread; handles found through the
// registration must not be used after its destruction.
class CResourceRegistration
{
public:
    CResourceRegistration(const char* type, const char* name, const void* data, std::size_t size);
    ~CResourceRegistration();
    CResourceRegistration(const CResourceRegistration&) = delete;
    CResourceRegistration& operator=(const CResourceRegistration&) = delete;

private:
    std::unique_ptr<const ResourceEntry> entry;
};

}  // namespace Platform
