// The engine's master registration of native methods, run once per VM boot after the framework
// bytecode defined its classes, so every native here replaces a same-named script method.
// Also FFI::CPtr, the script handle of a native pointer owned by native code.
// Thread that boots the VM (main thread at start-up, simulation thread on a development reboot).
#include "services/ffi.h"

#include "core_ext/core_ext.h"
#include "devtools/httpd_natives.h"
#include "devtools/replay_file_natives.h"
#include "draw/outputs_natives.h"
#include "geometry/geometry.h"
#include "input/controller_natives.h"
#include "services/codegen_natives.h"
#include "services/ffi_state.h"
#include "services/httpc_natives.h"
#include "services/mrb_natives.h"

#include <mruby/class.h>
#include <mruby/data.h>

#include <SDL2/SDL.h>

namespace {

// What a handle points to belongs to native code; the handle never frees it.
void cptr_free_nothing(mrb_state*, void*) {}

const mrb_data_type cptr_type = {"CPtr", cptr_free_nothing};

mrb_value cptr_native_initialize(mrb_state* mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mrb_data_init(self, nullptr, &cptr_type);
    return self;
}

}  // namespace

mrb_value ffi_cptr_new(mrb_state* mrb, void* pointer)
{
    mrb_value handle = mrb_obj_new(mrb, ffi_state()->cptr_class, 0, nullptr);
    mrb_data_init(handle, pointer, &cptr_type);
    return handle;
}

void* ffi_cptr_get(mrb_state* mrb, mrb_value handle)
{
    return mrb_data_check_get_ptr(mrb, handle, &cptr_type);
}

void ffi_register(mrb_state* mrb)
{
    FfiState* state = ffi_state();
    state->vm_boot_ticks = SDL_GetTicks();
    // Two boots within one millisecond share a clock value; the generation tells their VMs apart.
    state->vm_generation++;
    state->sym_strip_bang = mrb_intern_lit(mrb, "strip!");
    state->sym_empty_p = mrb_intern_lit(mrb, "empty?");
    state->sym_http_response_header = mrb_intern_lit(mrb, "http_response_header");
    state->sym_http_response_data = mrb_intern_lit(mrb, "http_response_data");
    state->sym_http_done = mrb_intern_lit(mrb, "http_done");

    struct RClass* ffi = mrb_define_module(mrb, "FFI");
    ffi_file_register(mrb, ffi);

    // FFI::Misc natives come from their subsystems' registrars, in this order: misc services,
    // controllers (close_raw_joystick, add_controller_config, convert_rawjoystick_to_controller),
    // XML/JSON, the HTTP client (http_get, http_head, http_post, http_post_body, http_put), native
    // extensions, the development server (http_respond, httpserver_init).
    struct RClass* misc = mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class);
    ffi_misc_register(mrb, misc);
    controller_register_natives(mrb);
    ffi_data_register(mrb, misc);
    httpc_natives_register(mrb);
    ffi_ext_register(mrb, misc);
    httpd_natives_register(mrb);

    // MRB#eval and MRB#parse come from the code-evaluation registrar. Top level, so scripts also
    // reach it as FFI::MRB through constant lookup.
    mrb_define_class(mrb, "MRB", mrb->object_class);
    mrb_natives_register(mrb);

    struct RClass* cptr = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(cptr, MRB_TT_DATA);
    mrb_define_method(mrb, cptr, "initialize", cptr_native_initialize, MRB_ARGS_NONE());
    state->cptr_class = cptr;

    // The other subsystems' registrars, in this order.
    codegen_register(mrb);
    replay_file_register(mrb);
    fn_class_register(mrb);
    object_natives_register(mrb);
    call_site_register(mrb);
    geometry_register(mrb);
    outputs_register_natives(mrb);
    matrix_register(mrb);
    array_fastpath_register(mrb);
    string_split_register(mrb);
    string_charset_register(mrb);
    hash_ext_register(mrb);
    enumerable_fastpath_register(mrb);
    zlib_register(mrb);
    array_value_register(mrb);
}
