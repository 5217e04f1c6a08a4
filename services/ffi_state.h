// The service natives' process-wide state, rewritten at every script VM boot: the game and base
// directories given to the boot, the render context, the boot's SDL clock (records from an
// earlier VM compare against it and stay quiet) and the names the out-of-script callbacks use.
// Written by the thread that boots the VM while no script runs; read on the VM's thread.
#pragma once

#include <mruby.h>

#include <cstdint>
#include <string>

struct RenderContext;

struct FfiState {
    std::string game_dir;                 // directory the game's files live in on disk
    std::string base_dir;                 // directory of the executable
    std::string engine_mount;             // a released game whose files lie elsewhere: the engine's own directory as mounted, whose entries list_files leaves out (empty: none left out)
    RenderContext* render_context;        // not owned; measuring natives read its tables
    uint32_t vm_boot_ticks;               // SDL_GetTicks() at the start of the last ffi_register
    uint32_t vm_generation;               // counts ffi_register runs: records of an earlier VM carry another value
    struct RClass* cptr_class;            // FFI::CPtr of the current VM
    mrb_sym sym_strip_bang;               // "strip!"  (XML content trimming)
    mrb_sym sym_empty_p;                  // "empty?"
    mrb_sym sym_http_response_header;     // HTTP receiver callbacks
    mrb_sym sym_http_response_data;
    mrb_sym sym_http_done;
};

FfiState* ffi_state();                                         // the one instance
void ffi_state_set_boot_args(const char* game_dir, const char* base_dir,
                             RenderContext* render_context);   // the boot's directories (copied) and render context
void ffi_state_set_engine_mount(const char* engine_mount);    // start-up, once the mounts are made: see FfiState::engine_mount (NULL: none)
bool ffi_record_is_stale(uint32_t created_ticks);              // true when a record predates the current VM
bool ffi_record_from_other_vm(uint32_t generation);            // true when a record's vm_generation is not the current one
