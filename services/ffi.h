// The engine's master registration of native methods and the service classes of the platform
// services: FFI::File, FFI::Misc, MRB and FFI::CPtr (the script handle of a native pointer).
// Runs on the thread that boots the VM, after the framework bytecode and before the name cache.
#pragma once

#include <mruby.h>

#include <cstddef>

void ffi_register(mrb_state* mrb);                            // once per boot; reads the boot args from FfiState
void ffi_file_register(mrb_state* mrb, struct RClass* ffi);   // class FFI::File and its natives
mrb_value ffi_cptr_new(mrb_state* mrb, void* pointer);        // FFI::CPtr.new holding pointer (not owned)
void* ffi_cptr_get(mrb_state* mrb, mrb_value handle);         // the held pointer; NULL when handle is no FFI::CPtr
void ffi_misc_register(mrb_state* mrb, struct RClass* misc);  // FFI::Misc services: log, cvars, measurement, clipboard, locale, env ...
void ffi_data_register(mrb_state* mrb, struct RClass* misc);  // FFI::Misc#parse_xml(_file), #parse_json(_file)
void ffi_ext_register(mrb_state* mrb, struct RClass* misc);   // FFI::Misc#qvk_dlopen, #get_dlopen_path
struct JsonStrings;
mrb_value json_to_value(mrb_state* mrb, mrb_value parent, const struct cJSON* node, JsonStrings* strings);  // converted node, also attached to parent (Hash or Array) unless nil; strings: the lengths of the tree's strings in text order (json_strings)
int net_get_local_ip_address(char* buffer, size_t size);      // 1: first non-loopback IPv4 address ("" when none); 0 after logging an error
