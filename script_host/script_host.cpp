// Script VM boot and reboot, the runtime object and the engine's calls into it.
// Main thread during start-up and shutdown; the simulation thread in between (it reboots too).
// Reads cvars game_metadata.deployment, vrmode, remote_hotload, hd, sprites_directory.
#include "script_host/script_host.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>

#include "audio/audio_sync.h"
#include "core_ext/random.h"
#include "devtools/hotload.h"
#include "draw/ffi_draw.h"
#include "draw/texture_atlas.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/log.h"
#include "input/events.h"
#include "render/executor.h"
#include "render/render_context.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"
#include "script_host/simulation.h"
#include "services/ffi.h"
#include "services/ffi_state.h"

extern "C" const uint8_t velmor_framework_bytecode[];

ScriptHost g_script_host;

// Roots every value the host keeps across steps; dropped with the VM.
static mrb_value g_host_roots[4];

// Runs under script_protect both in script_vm_prepare and in the boot, so a raise here closes the
// fresh VM instead of leaving it half set up.
static mrb_value open_vm_body(mrb_state* mrb, void*)
{
    // The random gem's generator gives way to ours before the framework runs, so a framework
    // method of the same name (Array#sample) still replaces it.
    random_gem_remove(mrb);
    random_register(mrb);
    script_compat_register(mrb);
    return mrb_nil_value();
}

// data is the two-element init_args array of the boot: argv0 first, then the command line.
static mrb_value host_init_body(mrb_state* mrb, void* data)
{
    auto* args = static_cast<const char* const*>(data);
    script_host_init(&g_script_host, args[0], args[1]);
    input_intern_event_symbols(mrb);
    return mrb_nil_value();
}

// Test builds add their own natives (event injection) after the engine's; never set in the game.
static void (*g_test_registrar)(mrb_state*) = nullptr;

// Read by register_body at every boot, so a registrar set once applies to each later reboot as
// well.
void script_host_set_test_registrar(void (*registrar)(mrb_state*))
{
    g_test_registrar = registrar;
}

static mrb_value register_body(mrb_state* mrb, void*)
{
    ffi_register(mrb);
    ffi_draw_register(mrb);
    hotload_register_natives(mrb);
    simulation_register_natives(mrb);
    audio_sync_register_natives(mrb);
    // Test natives are defined after every engine native, so they can redefine one, and before
    // name_cache_fill runs last.
    if (g_test_registrar) g_test_registrar(mrb);
    name_cache_fill(mrb);
    return mrb_nil_value();
}

static mrb_value eval_default_tick_body(mrb_state* mrb, void*)
{
    mrb_value out;
    // Replaced by the game's own tick; until then it tells the developer that there is none.
    script_eval(mrb, "def tick args; $qvk.__default_tick__(args) if $qvk.respond_to?(:__default_tick__); end;",
                "(default tick)", &out);
    return mrb_nil_value();
}

// Builds the atlas map from the runtime's description: path => { texture_100: path, texture_100_scale_enum: 100, ... }.
static void build_texture_atlas(mrb_state* mrb, mrb_value description)
{
    // A description that is not a Hash leaves the atlas empty, because the boot cleared it just
    // before.
    if (!mrb_hash_p(description)) return;
    mrb_value pairs = mrb_hash_keys(mrb, description);
    mrb_int n = RARRAY_LEN(pairs);
    for (mrb_int i = 0; i < n; ++i) {
        // Each entry interns symbols and makes lookup values; restoring the arena per entry keeps
        // a large description from growing it without bound.
        int arena = mrb_gc_arena_save(mrb);
        mrb_value key = mrb_ary_ref(mrb, pairs, i);
        mrb_value entry = mrb_hash_get(mrb, description, key);
        if (mrb_string_p(key) && mrb_hash_p(entry)) {
            TextureAtlasEntry atlas{};
            for (int slot = 0; slot < TEXTURE_SCALE_SLOTS; ++slot) {
                char name[40];
                // For a slot whose scale is 100 this gives "texture_100", and the second name
                // below "texture_100_scale_enum".
                SDL_snprintf(name, sizeof name, "texture_%d", kTextureScales[slot]);
                mrb_value path = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
                SDL_snprintf(name, sizeof name, "texture_%d_scale_enum", kTextureScales[slot]);
                mrb_value scale = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
                if (mrb_string_p(path)) atlas.variants[slot].path = mrb_string_value_cstr(mrb, &path);
                // A missing or non-Integer scale falls back to the slot's own scale, so slot 100
                // without the key still gets 100.
                atlas.variants[slot].texture_scale_enum = mrb_integer_p(scale) ? static_cast<int32_t>(mrb_integer(scale))
                                                                       : kTextureScales[slot];
            }
            // The key goes over with its explicit length, not as a C string.
            texture_atlas_insert(RSTRING_PTR(key), static_cast<size_t>(RSTRING_LEN(key)), atlas);
        }
        mrb_gc_arena_restore(mrb, arena);
    }
}

static mrb_value atlas_body(mrb_state* mrb, void* description)
{
    build_texture_atlas(mrb, *static_cast<mrb_value*>(description));
    return mrb_nil_value();
}

static mrb_value runtime_create_body(mrb_state*, void* data)
{
    auto* ctx = static_cast<RenderContext*>(data);
    runtime_create(&g_script_host, ctx->logical_w.load(), ctx->logical_h.load(), ctx->landscape.load(),
                   ctx->poll_app_events);
    return mrb_nil_value();
}

// Holds the last failure's text; boot_into_new_vm empties it at its start, so it reads "" after a
// good boot.
static char g_boot_error[512];

static bool boot_failed(const char* format, const char* detail)
{
    // Callers pass a format ending in %s with a null detail, so the message prints as written; the
    // function always returns false so a caller can return its result directly.
    SDL_snprintf(g_boot_error, sizeof g_boot_error, format, detail ? detail : "");
    log_error("Engine", "%s", g_boot_error);
    return false;
}

const char* script_vm_boot_error()
{
    return g_boot_error;
}

// Runs body protected; on a raise logs it and keeps its text for the boot error.
static bool boot_step(mrb_state* mrb, const char* what, mrb_protect_error_func* body, void* data)
{
    mrb_value exc;
    // True means body returned without raising; otherwise the exception's text, or "(no message)",
    // becomes the boot error.
    if (script_protect(mrb, body, data, &exc)) return true;
    char* text = script_exception_text(mrb, exc);
    SDL_snprintf(g_boot_error, sizeof g_boot_error, "%s failed: %s", what, text ? text : "(no message)");
    SDL_free(text);
    log_error("Engine", "%s", g_boot_error);
    return false;
}

// The framework's bytecode container run as the top-level program (it only defines modules,
// classes, methods and constants); a raise is logged.
static bool load_framework(mrb_state* mrb, const uint8_t* framework)
{
    // The RITE header carries the container's size, big-endian, after the magic and the version.
    const uint8_t* rite = framework;
    // The size sits in bytes 8 to 11, most significant first: bytes 00 00 01 00 give 256.
    size_t rite_size = (size_t(rite[8]) << 24) | (size_t(rite[9]) << 16) | (size_t(rite[10]) << 8) | size_t(rite[11]);
    mrb_value ignored;
    return script_load_bytecode(mrb, rite, rite_size, &ignored);
}

// A VM opened and loaded with the framework before the boot that takes it: start-up prepares it
// on another thread while the window and the renderer are made.
struct PreparedVm {
    // Identifies the container this VM was loaded with; a boot takes the VM only when it asks for
    // the same pointer.
    const uint8_t* framework = nullptr;
    mrb_state* mrb = nullptr;
    // A failed load is kept, not retried: the boot that takes this VM then fails with the
    // framework message.
    bool framework_loaded = false;
};
// Filled by script_vm_prepare and emptied by the next boot, whichever framework that boot uses.
static PreparedVm g_prepared;

void script_vm_prepare(const uint8_t* framework)
{
    // A second call while a VM waits does nothing, even for another framework; the boot then
    // closes the mismatched VM.
    if (g_prepared.mrb) return;
    mrb_state* mrb = mrb_open();
    if (!mrb) return;  // the boot opens one itself and reports the failure
    mrb_value exc;
    // When the random and compat set-up raises, nothing is prepared and the boot redoes this on a
    // new VM, reporting the failure itself.
    if (!script_protect(mrb, open_vm_body, nullptr, &exc)) {
        mrb_close(mrb);
        return;
    }
    g_prepared.framework = framework;
    g_prepared.mrb = mrb;
    g_prepared.framework_loaded = load_framework(mrb, framework);
}

const uint8_t* script_framework_bytecode()
{
    return velmor_framework_bytecode;
}

bool script_vm_boot(RenderContext* ctx, const char* argv0, const char* command_line, const char* game_dir,
                    const char* base_dir)
{
    // Always the container built into the executable; tests call script_vm_boot_with directly.
    return script_vm_boot_with(velmor_framework_bytecode, ctx, argv0, command_line, game_dir, base_dir);
}

static bool boot_into_new_vm(const uint8_t* framework, RenderContext* ctx, const char* argv0,
                             const char* command_line, const char* game_dir, const char* base_dir);

// A VM whose boot failed is closed: nothing may call into a half-made framework or runtime.
bool script_vm_boot_with(const uint8_t* framework, RenderContext* ctx, const char* argv0, const char* command_line,
                         const char* game_dir, const char* base_dir)
{
    if (boot_into_new_vm(framework, ctx, argv0, command_line, game_dir, base_dir)) return true;
    ScriptHost* host = &g_script_host;
    // The listener goes before the VM is closed, so a cvar change cannot call runtime_mirror_cvar
    // into a closed VM; script_host_has_vm is false afterwards.
    cvar_set_listener(nullptr, nullptr);
    if (host->vm) mrb_close(host->vm);
    host->vm = nullptr;
    host->runtime = mrb_nil_value();
    host->ffi_draw = mrb_nil_value();
    return false;
}

static bool boot_into_new_vm(const uint8_t* framework, RenderContext* ctx, const char* argv0,
                             const char* command_line, const char* game_dir, const char* base_dir)
{
    ScriptHost* host = &g_script_host;
    g_boot_error[0] = '\0';
    // A reboot closes the old VM first; runtime and ffi_draw pointed into it, so they go back to
    // nil.
    if (host->vm) {
        mrb_close(host->vm);
        host->vm = nullptr;
    }
    host->runtime = mrb_nil_value();
    host->ffi_draw = mrb_nil_value();
    // Cleared until runtime_create sets it again, so cvars registered during the boot are not
    // mirrored into an old or half-made runtime.
    cvar_set_listener(nullptr, nullptr);

    // A VM prepared ahead over the same framework (start-up) is taken as it is.
    PreparedVm prepared = g_prepared;
    // Emptied before use, so no later boot can take the same VM twice.
    g_prepared = PreparedVm{};
    // A VM prepared over another container is closed, and a fresh one is opened below.
    if (prepared.mrb && prepared.framework != framework) {
        mrb_close(prepared.mrb);
        prepared = PreparedVm{};
    }
    mrb_state* mrb = prepared.mrb;
    if (!mrb) {
        mrb = mrb_open();
        if (!mrb) return boot_failed("Couldn't open the script VM.%s", nullptr);
        if (!boot_step(mrb, "Script VM initialization", open_vm_body, nullptr)) {
            mrb_close(mrb);
            return false;
        }
    }
    host->vm = mrb;
    // The old roots belonged to the closed VM; slots 0 and 1 get the argv strings in
    // script_host_init, and slots 2 and 3 the runtime and ffi_draw in runtime_create.
    for (mrb_value& root : g_host_roots) root = mrb_nil_value();
    bench_startup_mark("vm open");

    SDL_free(host->base_dir);
    SDL_free(host->game_dir);
    // Null directories become empty strings, so both fields always hold an SDL allocation after a
    // boot.
    host->base_dir = SDL_strdup(base_dir ? base_dir : "");
    host->game_dir = SDL_strdup(game_dir ? game_dir : "");

    // A prepared VM reports the outcome of its earlier load; only a freshly opened VM loads here.
    bool framework_loaded = prepared.mrb && prepared.framework_loaded;
    if (!prepared.mrb) framework_loaded = load_framework(mrb, framework);
    if (!framework_loaded) return boot_failed("The framework failed to load; see the log.%s", nullptr);

    bench_startup_mark("framework");
    const char* init_args[2] = {argv0, command_line};
    // The cast only drops const for the void* parameter; host_init_body reads the array back as
    // const char* const*.
    if (!boot_step(mrb, "Script host set-up", host_init_body, const_cast<char**>(init_args))) return false;

    ffi_state_set_boot_args(host->game_dir, host->base_dir, ctx);
    if (!boot_step(mrb, "Native registration", register_body, nullptr)) return false;
    // With no render context, the screenshot directory and grid reset are skipped.
    if (ctx) {
        render_set_screenshot_dir(ctx, host->game_dir);
        // simulation_step reports layout changes only once grid_set is nonzero, so each new
        // runtime starts without layout notices.
        ctx->grid_set.store(0);
    }

    bench_startup_mark("natives");
    if (!boot_step(mrb, "Runtime creation", runtime_create_body, ctx)) return false;
    bench_startup_mark("runtime");
    // The step can succeed while the runtime stays nil, as the message below describes: the
    // constructor's raise stays inside script_call_name.
    if (mrb_nil_p(host->runtime)) {
        return boot_failed("Couldn't create the runtime object (QVKRuntime.new raised; see the log).%s", nullptr);
    }
    if (!boot_step(mrb, "Default tick", eval_default_tick_body, nullptr)) return false;

    texture_atlas_clear();
    // The atlas is filled and published only for HD games; other boots leave it cleared.
    if (cvar_get_int("game_metadata.hd", 0) != 0) {
        char* dir = cvar_copy_string("game_metadata.sprites_directory");
        // The argument string and the returned description are only needed until the atlas is
        // built, so the arena is rolled back afterwards.
        int arena = mrb_gc_arena_save(mrb);
        mrb_value arg = mrb_str_new_cstr(mrb, dir ? dir : "");
        SDL_free(dir);
        mrb_value description = script_call_name(mrb, host->runtime, "get_texture_atlas", 1, &arg);
        mrb_value exc;
        // A malformed description is logged but does not fail the boot.
        if (!script_protect(mrb, atlas_body, &description, &exc)) script_log_exception(mrb, "texture atlas", exc);
        mrb_gc_arena_restore(mrb, arena);
        texture_atlas_publish();
    }
    return true;
}

// Runs inside host_init_body under protection; a missing or wrongly typed constant raises, and the
// boot fails with "Script host set-up failed".
void script_host_init(ScriptHost* host, const char* argv0, const char* command_line)
{
    mrb_state* mrb = host->vm;
    host->sym_sdl_tick = mrb_intern_lit(mrb, "__sdl_tick__");
    std::memset(host->key_states, 0, sizeof host->key_states);
    // Zeroed reported axes match a new runtime's sticks, so report_sticks sends only values that
    // differ from 0.
    std::memset(host->reported_axes, 0, sizeof host->reported_axes);
    host->argv_string = mrb_str_new_cstr(mrb, command_line ? command_line : "");
    host->argv0_string = mrb_str_new_cstr(mrb, argv0 ? argv0 : "");
    // Rooting keeps the two strings alive across steps, since runtime_create passes them on at
    // every runtime creation.
    script_gc_replace(mrb, &g_host_roots[0], host->argv_string);
    script_gc_replace(mrb, &g_host_roots[1], host->argv0_string);

    // Each lookup raises TypeError (caught by the boot's protected call) when the framework is broken.
    struct RClass* object = mrb->object_class;
    host->runtime_class = mrb_class_ptr(mrb_const_get(mrb, mrb_obj_value(object), mrb_intern_lit(mrb, "QVKRuntime")));
    mrb_check_type(mrb, mrb_obj_value(host->runtime_class), MRB_TT_CLASS);
    mrb_value attr_sprite = mrb_const_get(mrb, mrb_obj_value(object), mrb_intern_lit(mrb, "AttrSprite"));
    mrb_check_type(mrb, attr_sprite, MRB_TT_MODULE);
    host->attr_sprite_module = mrb_class_ptr(attr_sprite);
    mrb_value outputs = mrb_const_get(mrb, mrb_obj_value(object), mrb_intern_lit(mrb, "QVKTopLevelOutputs"));
    mrb_check_type(mrb, outputs, MRB_TT_CLASS);
    host->top_level_outputs_class = mrb_class_ptr(outputs);
    mrb_value qvk = mrb_const_get(mrb, mrb_obj_value(object), mrb_intern_lit(mrb, "QVK"));
    mrb_check_type(mrb, qvk, MRB_TT_MODULE);
    mrb_value open_entity = mrb_const_get(mrb, qvk, mrb_intern_lit(mrb, "OpenEntity"));
    mrb_check_type(mrb, open_entity, MRB_TT_CLASS);
    host->open_entity_class = mrb_class_ptr(open_entity);
    mrb_value strict_entity = mrb_const_get(mrb, qvk, mrb_intern_lit(mrb, "StrictEntity"));
    mrb_check_type(mrb, strict_entity, MRB_TT_CLASS);
    host->strict_entity_class = mrb_class_ptr(strict_entity);
}

// Runs inside runtime_create_body under protection, after script_host_init has set runtime_class
// and the argv strings.
void runtime_create(ScriptHost* host, int logical_w, int logical_h, int landscape, int app_events)
{
    mrb_state* mrb = host->vm;
    // The SteamDeck hint takes precedence over SDL's platform name.
    const char* platform = SDL_GetHintBoolean("SteamDeck", SDL_FALSE) ? "Steam Deck" : SDL_GetPlatform();
    // Read once per runtime creation; simulation_encode_outputs uses this value, not the current
    // cvar.
    host->production = cvar_get_int("game_metadata.deployment", 0) != 0 ? 1 : 0;

    mrb_value args[11] = {
        mrb_str_new_cstr(mrb, platform ? platform : ""),
        mrb_bool_value(host->production != 0),
        mrb_int_value(mrb, cvar_get_int("game_metadata.vrmode", 0)),
        mrb_int_value(mrb, logical_w),
        mrb_int_value(mrb, logical_h),
        host->argv_string,
        host->argv0_string,
        mrb_float_value(mrb, -43.0),
        mrb_symbol_value(mrb_intern_cstr(mrb, landscape ? "landscape" : "portrait")),
        mrb_bool_value(cvar_get_int("game_metadata.remote_hotload", 0) != 0),
        mrb_bool_value(app_events != 0),
    };
    // The eleven values above are QVKRuntime.new's positional arguments in order, so adding one
    // means changing both the array and the count.
    mrb_value runtime = script_call_name(mrb, mrb_obj_value(host->runtime_class), "new", 11, args);
    host->runtime = runtime;
    script_gc_replace(mrb, &g_host_roots[2], runtime);
    // With no runtime there is nothing to ask, so ffi_draw stays nil as well.
    host->ffi_draw = mrb_nil_p(runtime) ? mrb_nil_value() : script_call_name(mrb, runtime, "ffi_draw", 0, nullptr);
    script_gc_replace(mrb, &g_host_roots[3], host->ffi_draw);
    // Set last, only once the runtime exists; the host pointer comes back as host_ptr in each
    // callback.
    cvar_set_listener(runtime_mirror_cvar, host);
}

// data is {name, description, type_name}. Nothing is mirrored while $cvars is not a Hash, and a
// name already present is overwritten by the new QVKCvar.
static mrb_value mirror_body(mrb_state* mrb, void* data)
{
    auto* a = static_cast<const void* const*>(data);
    const char* name = static_cast<const char*>(a[0]);
    const char* description = static_cast<const char*>(a[1]);
    const char* type_name = static_cast<const char*>(a[2]);
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    if (!mrb_hash_p(cvars)) return mrb_nil_value();
    mrb_value klass = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "QVKCvar"));
    mrb_check_type(mrb, klass, MRB_TT_CLASS);
    mrb_value argv[3] = {mrb_str_new_cstr(mrb, name), mrb_str_new_cstr(mrb, description ? description : ""),
                         mrb_str_new_cstr(mrb, type_name)};
    mrb_value cvar = mrb_obj_new(mrb, mrb_class_ptr(klass), 3, argv);
    mrb_hash_set(mrb, cvars, mrb_str_new_cstr(mrb, name), cvar);
    return mrb_nil_value();
}

void runtime_mirror_cvar(void* host_ptr, const char* name, const char* description, CvarType type)
{
    auto* host = static_cast<ScriptHost*>(host_ptr);
    const char* type_name = cvar_type_name(type);
    // A type with no name, a missing name or no VM is ignored rather than mirrored.
    if (!host || !host->vm || !type_name || !name) return;
    const void* data[3] = {name, description, type_name};
    // Each mirrored cvar makes several strings; restoring the arena keeps many registrations from
    // filling it.
    int arena = mrb_gc_arena_save(host->vm);
    mrb_value exc;
    if (!script_protect(host->vm, mirror_body, const_cast<void**>(data), &exc)) {
        script_log_exception(host->vm, "cvar mirror", exc);
    }
    mrb_gc_arena_restore(host->vm, arena);
}

void script_host_tick(ScriptHost* host, uint32_t sdl_ms)
{
    // After a failed boot there is no VM, and the tick becomes a no-op.
    if (!host->vm) return;
    mrb_value now = mrb_int_value(host->vm, sdl_ms);
    script_call(host->vm, host->runtime, host->sym_sdl_tick, 1, &now);
}

bool script_host_has_vm()
{
    return g_script_host.vm != nullptr;
}

void script_host_quit()
{
    ScriptHost* host = &g_script_host;
    if (!host->vm) return;
    // Looked up by name at each call, while quit! below uses the symbol from the name cache.
    script_call_name(host->vm, host->runtime, "quit", 0, nullptr);
}

void script_host_quit_bang()
{
    ScriptHost* host = &g_script_host;
    if (!host->vm) return;
    script_call(host->vm, host->runtime, g_names.quit_bang, 0, nullptr);
}
