// Script host: the one record tying the engine to the script VM and the runtime object ($qvk).
// Main thread during boot and shutdown, the simulation thread in between (one user at a time).
#pragma once

#include <mruby.h>

#include <cstdint>

#include "engine/cvar.h"

struct RenderContext;

enum ControllerKeyState : int32_t {
    CONTROLLER_KEY_NONE = 0,
    CONTROLLER_KEY_DOWN = 1,
    CONTROLLER_KEY_HELD = 2,
    CONTROLLER_KEY_UP = 3,
};

constexpr int SCRIPT_HOST_PLAYERS = 4;
constexpr int SCRIPT_HOST_KEYS = 30;
constexpr int SCRIPT_HOST_QUIT_KEY = 5;   // key 5 of players 1 and 2 carries the platform quit request

struct ScriptHost {
    int32_t key_states[SCRIPT_HOST_PLAYERS][SCRIPT_HOST_KEYS];  // ControllerKeyState per player and key
    int32_t stick_axes[SCRIPT_HOST_PLAYERS][4];                 // left x, left y, right x, right y
    int32_t reported_axes[SCRIPT_HOST_PLAYERS][4];              // the stick_axes the runtime was last told (0 at boot)
    mrb_state* vm;                          // NULL when opening failed or before the first boot
    mrb_value runtime;                      // $qvk
    mrb_value ffi_draw;                     // runtime.ffi_draw
    struct RClass* open_entity_class;       // QVK::OpenEntity
    struct RClass* strict_entity_class;     // QVK::StrictEntity
    struct RClass* attr_sprite_module;      // AttrSprite
    struct RClass* top_level_outputs_class; // QVKTopLevelOutputs
    struct RClass* runtime_class;           // QVKRuntime
    mrb_value argv_string;                  // the joined command line
    mrb_value argv0_string;                 // argv[0]
    char* game_dir;                         // owned copies (SDL allocator)
    char* base_dir;
    int32_t production;                     // game_metadata.deployment when the runtime was made
    mrb_sym sym_sdl_tick;                   // __sdl_tick__
};

extern ScriptHost g_script_host;

bool script_vm_boot(RenderContext* ctx, const char* argv0, const char* command_line,
                    const char* game_dir, const char* base_dir);  // boot, or reboot replacing the VM; false: see the error
bool script_vm_boot_with(const uint8_t* framework, RenderContext* ctx, const char* argv0,
                         const char* command_line, const char* game_dir,
                         const char* base_dir);  // the same boot over another framework container (tests)
const char* script_vm_boot_error();        // why the last boot failed ("" after a good one)
void script_vm_prepare(const uint8_t* framework);  // any thread, no boot running: opens a VM and loads the
                                                  // framework for the next boot over it to take
const uint8_t* script_framework_bytecode();       // the framework container stored in the executable
void script_host_init(ScriptHost* host, const char* argv0, const char* command_line);  // bridge set-up
void runtime_create(ScriptHost* host, int logical_w, int logical_h, int landscape, int app_events);  // $qvk and the cvar mirror
void runtime_mirror_cvar(void* host, const char* name, const char* description, CvarType type);  // cvar listener
void script_host_tick(ScriptHost* host, uint32_t sdl_ms);   // runtime.__sdl_tick__(sdl_ms)
bool script_host_has_vm();                 // a VM is open
void script_host_quit();                   // runtime `quit`
void script_host_quit_bang();              // runtime `quit!`
void script_host_set_test_registrar(void (*registrar)(mrb_state*));  // test builds only: extra natives at every boot
