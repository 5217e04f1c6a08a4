/* Velmorandi native extension interface. An extension is a shared object under
   native/linux-amd64/<name>.so in the game, built with -shared -fPIC, that includes this header and
   mruby's headers for their types only: it must not link mruby (the engine's copy is the one that
   runs the game). It exports one or both entry points below; the engine calls the first, then the
   second, each time a script loads it.

     void vmx_register_c_extensions(vmx_api_lookup_fn lookup, mrb_state* vm, struct RClass* ffi);
     void vmx_register_c_extensions_with_api(mrb_state* vm, const ExtensionApi* api);

   lookup("mrb_define_method") answers the engine's function of that name (NULL for names the engine
   does not offer); api->slots[VMX_SLOT_mrb_define_method] holds the same address. Cast either to the
   function's type as mruby's headers declare it. */
#ifndef VELMORANDI_VMX_EXTENSION_H
#define VELMORANDI_VMX_EXTENSION_H

#include "services/ext_api_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*vmx_api_lookup_fn)(const char* name);

typedef struct ExtensionApi {
    void* slots[VMX_API_SLOT_COUNT];
} ExtensionApi;

#define VMX_SLOT_ENUM(name, symbol) VMX_SLOT_##name,
enum { VMX_API_LIST(VMX_SLOT_ENUM) VMX_SLOT_END };
#undef VMX_SLOT_ENUM

/* A native record handed to scripts; vmx_free_foreign_object frees pointer when kind is 1 and owned. */
typedef struct ForeignObject {
    int kind;
    void* pointer;
    int owned;
} ForeignObject;

#ifdef __cplusplus
}
#endif

#endif
