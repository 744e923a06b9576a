#include "platform/ModuleResource.h"

namespace Platform {

// The blocks linked into the program register themselves at start-up (platform_embed_resources),
// so the table holds them all; an ELF program file has no resource table of its own.
ResourceHandle FindModuleResource(const char*, const char*)
{
    return nullptr;
}

}  // namespace Platform
