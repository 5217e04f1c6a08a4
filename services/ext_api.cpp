// The extension API table and its lookup. This file sees no library header on purpose: every
// entry is declared here only as an external symbol whose address goes into the table, so the
// list stays one flat table of names whatever each function's type is. Filled before every
// table entry-point call; read by the extension on the simulation thread.
#include "services/ext_api.h"

#include <cstring>

#define VMX_DECLARE(name, symbol) extern "C" void symbol();
VMX_API_LIST(VMX_DECLARE)
#undef VMX_DECLARE

namespace {

struct ApiEntry {
    const char* name;
    void (*function)();
};

#define VMX_ENTRY(name, symbol) {#name, &symbol},
const ApiEntry API_ENTRIES[] = {VMX_API_LIST(VMX_ENTRY)};
#undef VMX_ENTRY

static_assert(sizeof API_ENTRIES / sizeof API_ENTRIES[0] == VMX_API_SLOT_COUNT,
              "the extension API list must hold exactly its fixed number of slots");

ExtensionApi g_api;

}  // namespace

static_assert(sizeof(ExtensionApi) == VMX_API_SLOT_COUNT * 8, "extensions index the table by 8-byte slots");

void* extension_api_lookup(const char* name)
{
    if (!name) return nullptr;
    for (const ApiEntry& e : API_ENTRIES) {
        if (std::strcmp(e.name, name) == 0) return reinterpret_cast<void*>(e.function);
    }
    return nullptr;
}

ExtensionApi* extension_api_fill()
{
    for (int i = 0; i < VMX_API_SLOT_COUNT; i++) g_api.slots[i] = reinterpret_cast<void*>(API_ENTRIES[i].function);
    return &g_api;
}
