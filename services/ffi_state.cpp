// The service natives' process-wide state. The boot fills the directories before ffi_register;
// ffi_register stamps the boot clock and the interned names. Never torn down.
// Written by the booting thread while no script runs; read on the VM's thread.
#include "services/ffi_state.h"

namespace {

FfiState g_ffi;

}  // namespace

FfiState* ffi_state()
{
    return &g_ffi;
}

void ffi_state_set_boot_args(const char* game_dir, const char* base_dir, RenderContext* render_context)
{
    g_ffi.game_dir = game_dir ? game_dir : "";
    g_ffi.base_dir = base_dir ? base_dir : "";
    g_ffi.render_context = render_context;
}

void ffi_state_set_engine_mount(const char* engine_mount)
{
    g_ffi.engine_mount = engine_mount ? engine_mount : "";
}

bool ffi_record_is_stale(uint32_t created_ticks)
{
    return created_ticks < g_ffi.vm_boot_ticks;
}

bool ffi_record_from_other_vm(uint32_t generation)
{
    return generation != g_ffi.vm_generation;
}
