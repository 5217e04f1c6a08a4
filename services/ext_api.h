// Native extensions: the loader behind FFI::Misc#qvk_dlopen and #get_dlopen_path, the API table
// and lookup extensions receive, and the engine functions only extensions call (vmx_*).
// Simulation thread (the loader and both entry points run inside a script call).
#pragma once

#include "services/ext_api_list.h"
#include "services/vmx_extension.h"

struct SharedObject {
    void* library;          // SDL_LoadObject handle; never unloaded
    int loaded_from_copy;   // the file was copied out of an archive (and unlinked after loading)
};

void* extension_api_lookup(const char* name);                 // function of that name in the list, or NULL
ExtensionApi* extension_api_fill();                           // the process-wide table, every slot written
SharedObject* dlopenfile(const char* path);                   // path + ".so" from the VFS (in place or copied); NULL
void* dlsymfile(SharedObject* object, const char* name);      // exported symbol or NULL (logs)
SharedObject* load_shared_object(const char* dir, const char* file, bool delete_on_close);  // dlopen by real path; NULL
