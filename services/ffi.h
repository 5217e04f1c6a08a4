// The engine's master registration of native methods and the service classes of the platform
// services: FFI::File, FFI::Misc, MRB and FFI::CPtr (the script handle of a native pointer).
// Runs on the thread that boots the VM, after the framework bytecode and before the name cache.
#pragma once

#include <mruby.h>

#include <cstddef>
#include <cstdint>

void ffi_register(mrb_state* mrb);                            // once per boot; reads the boot args from FfiState
void ffi_file_register(mrb_state* mrb, struct RClass* ffi);   // class FFI::File and its natives
mrb_value ffi_cptr_new(mrb_state* mrb, void* pointer);        // FFI::CPtr.new holding pointer (not owned)
void* ffi_cptr_get(mrb_state* mrb, mrb_value handle);         // the held pointer; NULL when handle is no FFI::CPtr
void ffi_misc_register(mrb_state* mrb, struct RClass* misc);  // FFI::Misc services: log, cvars, measurement, clipboard, locale, env ...
void ffi_data_register(mrb_state* mrb, struct RClass* misc);  // FFI::Misc#parse_xml(_file), #parse_json(_file)
// A game file read whole as FFI::File#read reads it (the path in the spelling writes take): the bytes
// and a NUL (util_free them), or NULL. Nothing at the path is the usual NULL; when something that
// cannot be read stands there (a named pipe, a directory, a symbolic link), the log says what, that
// call answers nil for it, and what to do; at most 30 times for each counter.
char* ffi_read_game_file(const char* path, size_t* length, const char* call, uint32_t* told);
void ffi_ext_register(mrb_state* mrb, struct RClass* misc);   // FFI::Misc#qvk_dlopen, #get_dlopen_path
struct JsonStrings;
mrb_value json_to_value(mrb_state* mrb, mrb_value parent, const struct cJSON* node, JsonStrings* strings);  // converted node, also attached to parent (Hash or Array) unless nil; strings: the lengths of the tree's strings in text order (json_strings)
int net_get_local_ip_address(char* buffer, size_t size);      // 1: first non-loopback IPv4 address ("" when none); 0 after logging an error
