// Simulation thread and step: a fixed 60 Hz schedule on the performance counter; each step feeds
// the render thread's events to the scripts, runs the tick through the runtime, encodes the outputs
// into a command buffer for the render thread and publishes logs and tick counters. A render thread
// that falls behind holds the schedule back instead of letting command buffers pile up.
// Simulation thread only (it owns the VM while it runs). Reads cvars game_metadata.hd_letterbox,
// game_metadata.scale_quality, simulation.full_gc_growth, simulation.max_frames_ahead.
#include "script_host/simulation.h"

#include <SDL.h>
#include <atomic>
#include <mruby.h>

#include "audio/audio_sync.h"
#include "devtools/httpd_natives.h"
#include "draw/pass_encoder.h"
#include "draw/render_stream.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/frame_sync.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "engine/process.h"
#include "engine/quit_watchdog.h"
#include "input/controllers.h"
#include "input/events.h"
#include "render/render_context.h"
#include "script_host/heap_watch.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"
#include "script_host/script_host.h"
#include "services/httpc.h"

struct SimulationState {
    RenderContext* ctx;
    FpsMeter fps_meter;
    uint32_t next_fps_log_ms = 1000;
    uint32_t first_stamp_ms = 0;
    bool stamped = false;
    uint32_t step_clock_ms = 0;          // the tick clock of uncapped stepping
    int uncapped_quiet_steps = 0;        // uncapped steps in a row that published no new tick
    HeapWatch heap_watch{};              // full collections when the script heap outgrows itself
};

static SimulationState g_sim;
static std::atomic<SDL_threadID> g_sim_thread_id{0};   // 0 until the thread runs

// Benchmark switch: step as fast as the render thread takes buffers instead of at 60 Hz.
static int32_t g_uncapped = 0;
// Growth factor of the script heap that triggers a full collection after a step (0: never). Between
// its own cycles mruby's collector lets a healthy heap reach four to six times its live objects when
// a game allocates steadily (most with a large heap of Hashes, which it marks slowly); a stalled
// collector grows it without end.
static uint32_t g_full_gc_growth = 8;
// Command buffers the render thread may have left to take before the next step waits for it. Catch-up
// runs every queued buffer's render targets and screenshots, so a render thread slower than 60 of
// them a second would otherwise fall behind without end, each buffer held in memory until it runs.
// Four frames cover a window in the background (50 ms between frames) and a driver's hiccup.
static uint32_t g_max_frames_ahead = 4;

bool simulation_register_cvars()
{
    return cvar_register_bool("simulation.uncapped",
                              "Benchmarks only: step as fast as the renderer takes frames instead of 60 times a second",
                              &g_uncapped, false) &&
           cvar_register_uint_bounded("simulation.full_gc_growth",
                                      "Collect the script heap in full after a step when it holds this many times the "
                                      "objects it held after the last full collection (0: never)",
                                      &g_full_gc_growth, 8, 0, 1000) &&
           cvar_register_uint_bounded("simulation.max_frames_ahead",
                                      "Frames the simulation may run ahead of the renderer: with this many command "
                                      "buffers not yet taken by the renderer the next step waits for it",
                                      &g_max_frames_ahead, 4, 1, 120);
}

bool simulation_uncapped()
{
    return __atomic_load_n(&g_uncapped, __ATOMIC_RELAXED) != 0;
}

// Uncapped stepping still never runs ahead of the renderer: wait until it took the last buffer.
static void wait_for_renderer(RenderContext* ctx)
{
    while (msgqueue_count(ctx->command_queue) > 0 && !g_frame_sync.quit.load()) SDL_Delay(0);
}

// Waits until the render thread has taken enough queued buffers for the queue to hold fewer than
// simulation.max_frames_ahead; true when it had to wait. The render thread runs a frame whenever this
// thread waits (even with no new tick), and the frame that polls a quit or the move to the background
// takes the queued buffers, so those end the wait at once. In the background the steps queue nothing.
static bool wait_while_renderer_behind(RenderContext* ctx)
{
    uint32_t limit = __atomic_load_n(&g_max_frames_ahead, __ATOMIC_RELAXED);
    if (limit < 1) limit = 1;
    if (limit > INT32_MAX) limit = INT32_MAX;
    if (msgqueue_count(ctx->command_queue) < static_cast<int>(limit)) return false;
    if (g_frame_sync.quit.load() || g_frame_sync.in_background.load()) return false;
    return msgqueue_wait_below(ctx->command_queue, static_cast<int>(limit));
}

// Steps the schedule may fall behind before it restarts from now (a quarter second).
static constexpr Uint64 kMaxCatchUpSteps = 15;

// Uncapped steps that publish no tick before the game's first: the runtime's first tick only notes
// the clock, the next loads and boots the game, and the game's tick 0 comes in the one after.
static constexpr int kUncappedLoadingSteps = 2;

static mrb_value int_value(mrb_state* mrb, int64_t v)
{
    return mrb_int_value(mrb, v);
}

static bool truthy(mrb_value v)
{
    return mrb_test(v);
}

static int32_t to_i32(mrb_value v)
{
    if (mrb_integer_p(v)) return static_cast<int32_t>(mrb_integer(v));
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (!(d == d)) return 0;
        if (d >= 2147483647.0) return INT32_MAX;
        if (d <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(d);
    }
    return 0;
}

static int32_t cvar_i32(const char* name)
{
    CvarValue v{};
    if (!cvar_get_value(name, &v)) return 0;
    int32_t value = v.type == CVAR_TYPE_UINT ? static_cast<int32_t>(v.u32) : v.i32;
    cvar_value_free(&v);
    return value;
}

void runtime_notify_window_size(RenderContext* ctx)
{
    ScriptHost* host = &g_script_host;
    mrb_state* mrb = host->vm;
    if (!mrb || !ctx) return;
    int arena = mrb_gc_arena_save(mrb);
    // The scales go over as the ratios they stand for: the grid rounds sizes up from them, and
    // the single-precision ones would make a 1024-pixel canvas 1025.
    mrb_value args[12] = {
        int_value(mrb, ctx->logical_w.load()),
        int_value(mrb, ctx->logical_h.load()),
        int_value(mrb, ctx->window_w.load()),
        int_value(mrb, ctx->window_h.load()),
        int_value(mrb, ctx->allscreen_w_px.load()),
        int_value(mrb, ctx->allscreen_h_px.load()),
        int_value(mrb, ctx->allscreen_offset_x.load()),
        int_value(mrb, ctx->allscreen_offset_y.load()),
        mrb_float_value(mrb, ctx->native_scale_exact.load()),
        int_value(mrb, ctx->texture_scale_enum.load()),
        mrb_float_value(mrb, ctx->render_scale_exact.load()),
        mrb_float_value(mrb, ctx->high_dpi_scale_exact.load()),
    };
    script_call_name(mrb, host->runtime, "windowevent_size_changed", 12, args);
    mrb_gc_arena_restore(mrb, arena);
}

// A reboot replaces the VM with the same start-up values and lets the new runtime learn the layout.
// A boot that fails ends the engine in order with exit code 1 (this thread cannot tear it down).
// r_held: the old runtime's reboot chord still waits for R's release; the new runtime, which starts
// with an empty keyboard, waits for it too, so the operating system's repeats of R do not reboot it.
static bool reboot(RenderContext* ctx, bool r_held)
{
    // The old VM's requests die with it: their clients get an answer instead of a long wait.
    httpd_reboot();
    if (!script_vm_boot(ctx, g_startup_copies.argv0, g_startup_copies.command_line, g_startup_copies.game_dir,
                        g_startup_copies.base_dir)) {
        char message[640];
        SDL_snprintf(message, sizeof message, "Couldn't boot the script VM: %s", script_vm_boot_error());
        startup_report(message);
        engine_set_exit_code(1);
        return false;
    }
    runtime_notify_window_size(ctx);
    ScriptHost* host = &g_script_host;
    if (!host->vm) return true;
    int mouse_x = 0, mouse_y = 0, rel_x = 0, rel_y = 0;
    input_last_mouse(&mouse_x, &mouse_y, &rel_x, &rel_y);
    mrb_value args[5] = {int_value(host->vm, mouse_x), int_value(host->vm, mouse_y), int_value(host->vm, rel_x),
                         int_value(host->vm, rel_y), mrb_bool_value(r_held)};
    script_call_name(host->vm, host->runtime, "__reboot__", 5, args);
    // Controllers stay in their slots across a reboot; the new runtime learns of them as on connection.
    controller_announce_slots(host);
    return true;
}

static void report_controller_keys(ScriptHost* host)
{
    mrb_state* mrb = host->vm;
    for (int p = 0; p < SCRIPT_HOST_PLAYERS; ++p) {
        for (int k = 0; k < SCRIPT_HOST_KEYS; ++k) {
            int32_t& state = host->key_states[p][k];
            mrb_sym method;
            int32_t next;
            switch (state) {
                case CONTROLLER_KEY_DOWN: method = g_names.controller_key_down; next = CONTROLLER_KEY_HELD; break;
                case CONTROLLER_KEY_HELD: method = g_names.controller_key_held; next = CONTROLLER_KEY_HELD; break;
                case CONTROLLER_KEY_UP: method = g_names.controller_key_up; next = CONTROLLER_KEY_NONE; break;
                default: continue;
            }
            // The platform quit request rides in player one's key 5; it is not a controller key.
            if (p == 0 && k == SCRIPT_HOST_QUIT_KEY) continue;
            mrb_value args[2] = {int_value(mrb, p + 1), int_value(mrb, k)};
            script_call(mrb, host->runtime, method, 2, args);
            state = next;
        }
    }
}

// Every EventBatch the render thread queued, oldest first; the platform quit sets player one's quit key.
static void dispatch_events(ScriptHost* host, RenderContext* ctx)
{
    while (MessageBuffer* batch = msgqueue_pop(ctx->event_queue)) {
        uint64_t count = 0;
        if (batch->length >= sizeof count) SDL_memcpy(&count, batch->data, sizeof count);
        uint64_t room = batch->length >= sizeof count ? (batch->length - sizeof count) / sizeof(SDL_Event) : 0;
        if (count > room) count = 0;  // a batch too short for its count carries no events
        for (uint64_t i = 0; i < count; ++i) {
            SDL_Event ev;
            SDL_memcpy(&ev, batch->data + sizeof count + i * sizeof(SDL_Event), sizeof ev);
            if (host->vm) {
                int arena = mrb_gc_arena_save(host->vm);
                input_dispatch_event(host, ctx, &ev);
                mrb_gc_arena_restore(host->vm, arena);
            }
            input_event_release(&ev);
            if (ev.type == SDL_QUIT) host->key_states[0][SCRIPT_HOST_QUIT_KEY] = 1;
        }
        msgbuf_release(batch);
    }
}

static void report_sticks(ScriptHost* host)
{
    static const mrb_sym NameCache::*const kSticks[4][4] = {
        {&NameCache::left_analog_x_player_1, &NameCache::left_analog_y_player_1, &NameCache::right_analog_x_player_1,
         &NameCache::right_analog_y_player_1},
        {&NameCache::left_analog_x_player_2, &NameCache::left_analog_y_player_2, &NameCache::right_analog_x_player_2,
         &NameCache::right_analog_y_player_2},
        {&NameCache::left_analog_x_player_3, &NameCache::left_analog_y_player_3, &NameCache::right_analog_x_player_3,
         &NameCache::right_analog_y_player_3},
        {&NameCache::left_analog_x_player_4, &NameCache::left_analog_y_player_4, &NameCache::right_analog_x_player_4,
         &NameCache::right_analog_y_player_4},
    };
    mrb_state* mrb = host->vm;
    // Only a pad's movement is reported: a value the game sent through the same methods (a
    // simulated stick) stays until the pad itself moves. A new runtime starts from 0, as the
    // reported values do after each boot.
    for (int p = 0; p < SCRIPT_HOST_PLAYERS; ++p) {
        for (int axis = 0; axis < 4; ++axis) {
            const int32_t value = host->stick_axes[p][axis];
            if (value == host->reported_axes[p][axis]) continue;
            host->reported_axes[p][axis] = value;
            mrb_value v = int_value(mrb, value);
            script_call(mrb, host->runtime, g_names.*kSticks[p][axis], 1, &v);
        }
    }
    mrb_value zeros[6];
    for (mrb_value& z : zeros) z = mrb_float_value(mrb, 0.0);
    script_call(mrb, host->runtime, g_names.left_controller_position, 6, zeros);
    script_call(mrb, host->runtime, g_names.right_controller_position, 6, zeros);
    script_call(mrb, host->runtime, g_names.headset_position, 6, zeros);
}

void simulation_encode_outputs(ScriptHost* host, RenderContext* ctx)
{
    PassEncodeContext pc{};
    pc.target.buffer = current_command_buffer;
    pc.target.texture_scale_enum = ctx->texture_scale_enum.load();
    pc.target.scale_quality = cvar_i32("game_metadata.scale_quality");
    pc.target.ffi_draw = host->ffi_draw;
    pc.runtime = host->runtime;
    pc.open_entity_class = host->open_entity_class;
    pc.strict_entity_class = host->strict_entity_class;
    pc.attr_sprite_module = host->attr_sprite_module;
    pc.top_level_outputs_class = host->top_level_outputs_class;
    pc.production = host->production != 0;
    pc.hd_letterbox = cvar_i32("game_metadata.hd_letterbox") != 0;
    pc.orientation_w = ctx->orientation_w.load();
    pc.orientation_h = ctx->orientation_h.load();
    pc.origin_centered = ctx->origin_centered.load() != 0;
    pc.tick_count_copy = ctx->tick_count_copy[1].load();
    encode_passes(host->vm, pc);
}

static void hand_off(RenderContext* ctx)
{
    MessageBuffer* buffer = current_command_buffer;
    current_command_buffer = nullptr;
    if (buffer->failed) {
        msgbuf_release(buffer);
        return;
    }
    uint32_t now = SDL_GetTicks();
    if (!g_sim.stamped) {
        g_sim.stamped = true;
        g_sim.first_stamp_ms = now;
    }
    rstream_set_stamp(buffer, static_cast<int32_t>(now - g_sim.first_stamp_ms));
    msgqueue_push(ctx->command_queue, buffer);
}

// QVKRuntime#__hand_off_frame__: a sped-up step (speedup!, a replay at --speed N) runs several game
// ticks, and only the last one's outputs would reach the renderer. The runtime calls this between
// two of its passes when the pass just run asked for screenshots: that pass's outputs go to the
// render thread as a buffer of their own (which it runs in catch-up, screenshots included) and the
// step goes on in a new buffer. True when the buffer was handed off.
static mrb_value native_hand_off_frame(mrb_state* mrb, mrb_value)
{
    ScriptHost* host = &g_script_host;
    RenderContext* ctx = g_sim.ctx;
    if (!ctx || mrb != host->vm || !current_command_buffer || !simulation_thread_is_current()) {
        return mrb_false_value();
    }
    // The encoder expects each of its calls into the VM to catch its own exception, as it does
    // between two engine calls; inside this method a raise would jump out of the half-written pass
    // batch instead. The arena keeps the encoding's objects until it ends, as in the step.
    struct mrb_jmpbuf* outer = mrb->jmp;
    mrb->jmp = nullptr;
    const int arena = mrb_gc_arena_save(mrb);
    simulation_encode_outputs(host, ctx);
    mrb_gc_arena_restore(mrb, arena);
    mrb->jmp = outer;
    hand_off(ctx);
    // The renderer runs these buffers' screenshots: hold the step back while it is behind, as the
    // step itself is held back before it starts.
    wait_while_renderer_behind(ctx);
    current_command_buffer = msgbuf_acquire();
    if (current_command_buffer) rstream_write_header(current_command_buffer);
    return mrb_true_value();
}

// QVKRuntime#__note_quit_request__: the game asked to quit (request_quit). The quit watchdog counts
// from here, not from the end of the tick, which a tick that goes on looping after the call never
// reaches. Only the simulation thread's request counts: a VM run without the main loop (the script
// tests) has no quit to honour.
static mrb_value native_note_quit_request(mrb_state* mrb, mrb_value)
{
    if (mrb == g_script_host.vm && simulation_thread_is_current()) quit_watchdog_request();
    return mrb_nil_value();
}

void simulation_register_natives(mrb_state* mrb)
{
    struct RClass* runtime = mrb_class_get(mrb, "QVKRuntime");
    mrb_define_method(mrb, runtime, "__hand_off_frame__", native_hand_off_frame, MRB_ARGS_NONE());
    mrb_define_method(mrb, runtime, "__note_quit_request__", native_note_quit_request, MRB_ARGS_NONE());
}

// The entries logged since the last step, shown to the console; the log's writer thread has
// written them already (or soon will), so a tick that hangs still has its lines written.
static void publish_logs(ScriptHost* host)
{
    LogEntry* list = log_take_pending();
    if (!list) return;
    mrb_state* mrb = host->vm;
    for (LogEntry* e = list; e; e = e->next) {
        int arena = mrb_gc_arena_save(mrb);
        mrb_value args[4] = {int_value(mrb, e->level), int_value(mrb, e->ticks),
                             mrb_str_new_cstr(mrb, e->subsystem ? e->subsystem : ""),
                             mrb_str_new_cstr(mrb, e->message ? e->message : "")};
        script_call(mrb, host->runtime, g_names.new_log_entry, 4, args);
        mrb_gc_arena_restore(mrb, arena);
    }
    log_free_entries(list);
}

void simulation_publish_logs_now()
{
    ScriptHost* host = &g_script_host;
    if (host->vm && mrb_type(host->runtime) == MRB_TT_OBJECT) {
        publish_logs(host);
        return;
    }
    // No runtime yet to show them to (loading during boot).
    log_free_entries(log_take_pending());
}

bool simulation_step()
{
    if (g_frame_sync.in_background.load()) return true;
    RenderContext* ctx = g_sim.ctx;
    ScriptHost* host = &g_script_host;
    bench_sim_mark(BENCH_SIM_BEGIN);

    current_command_buffer = msgbuf_acquire();
    if (!current_command_buffer) return false;
    rstream_write_header(current_command_buffer);

    uint32_t sim_fps = fps_meter_update(&g_sim.fps_meter);
    uint32_t render_fps = static_cast<uint32_t>(ctx->render_fps.load());
    if (SDL_TICKS_PASSED(SDL_GetTicks(), g_sim.next_fps_log_ms)) {
        g_sim.next_fps_log_ms += 1000;
        log_spam("Engine", "Simulation fps: %u", sim_fps);
        log_spam("Render", "Render fps: %u", render_fps);
    }

    // Without a VM there is nothing to run: keep the window alive and honour the platform quit.
    if (!host->vm) {
        dispatch_events(host, ctx);
        hand_off(ctx);
        log_free_entries(log_take_pending());
        return host->key_states[0][SCRIPT_HOST_QUIT_KEY] == 0;
    }

    mrb_state* mrb = host->vm;
    int arena = mrb_gc_arena_save(mrb);

    mrb_value rates[2] = {int_value(mrb, sim_fps), int_value(mrb, render_fps)};
    script_call(mrb, host->runtime, g_names.current_fps, 2, rates);

    if (truthy(script_call(mrb, host->runtime, g_names.reboot_requested, 0, nullptr))) {
        const bool r_held =
            truthy(script_call_name(mrb, host->runtime, "__ctrl_r_waiting_for_release__?", 0, nullptr));
        // The old runtime's last word: it logs what the reboot drops with its VM (a recording).
        script_call_name(mrb, host->runtime, "__before_reboot__", 0, nullptr);
        mrb_gc_arena_restore(mrb, arena);
        msgbuf_release(current_command_buffer);
        current_command_buffer = nullptr;
        return reboot(ctx, r_held);
    }

    report_controller_keys(host);
    dispatch_events(host, ctx);
    for (int player = 1; player <= SCRIPT_HOST_PLAYERS; ++player) controller_poll(host, player);
    report_sticks(host);
    httpd_deliver_requests(mrb, host->runtime, ctx->tick_count_copy[1].load());

    // Clear the flag before reading the layout, so a change made meanwhile is reported next step.
    if (ctx->grid_set.load() && ctx->layout_dirty.exchange(0)) runtime_notify_window_size(ctx);

    bench_sim_mark(BENCH_SIM_TICK);
    // Uncapped, the runtime's 16 ms tick gate would still hold the game to 60 ticks a second: give
    // it a clock that moves one tick per step instead.
    uint32_t tick_ms = SDL_GetTicks();
    if (simulation_uncapped()) {
        g_sim.step_clock_ms = g_sim.step_clock_ms ? g_sim.step_clock_ms + 16 : tick_ms;
        tick_ms = g_sim.step_clock_ms;
    }
    quit_watchdog_game_pass(true);
    script_host_tick(host, tick_ms);
    quit_watchdog_game_pass(false);
    bench_sim_mark(BENCH_SIM_GC);
    mrb_incremental_gc(mrb);
    audio_sync(mrb, host->runtime);
    bench_sim_mark(BENCH_SIM_ENCODE);
    // A hand-off inside the tick that found no new buffer leaves none for the rest of the step.
    if (current_command_buffer) simulation_encode_outputs(host, ctx);
    bench_sim_mark(BENCH_SIM_HANDOFF);
    if (current_command_buffer) hand_off(ctx);
    bench_sim_mark(BENCH_SIM_POST);
    httpc_pump();

    bool quit_requested = truthy(script_call(mrb, host->runtime, g_names.quit_requested_p, 0, nullptr));
    bool quit_key = host->key_states[0][SCRIPT_HOST_QUIT_KEY] != 0 || host->key_states[1][SCRIPT_HOST_QUIT_KEY] != 0;
    // The quit stays set and is looked at again each step until the game has run.
    if (quit_key && !truthy(script_call(mrb, host->runtime, g_names.platform_quit_due_p, 0, nullptr))) quit_key = false;

    publish_logs(host);
    mrb_gc_arena_restore(mrb, arena);

    int32_t tick = to_i32(script_call(mrb, host->runtime, g_names.tick_count, 0, nullptr));
    int32_t global_tick = to_i32(script_call(mrb, host->runtime, g_names.global_tick_count, 0, nullptr));
    ctx->tick_count_copy[0].store(tick);
    ctx->tick_count_copy[1].store(global_tick);
    g_frame_sync.global_tick.store(global_tick);
    // Last, once the step's own objects are unrooted: what is live now is the game's.
    heap_watch_step(mrb, &g_sim.heap_watch, __atomic_load_n(&g_full_gc_growth, __ATOMIC_RELAXED));
    bench_sim_done();

    return !quit_key && !quit_requested;
}

void simulation_attach(RenderContext* ctx)
{
    g_sim.ctx = ctx;
}

const HeapWatch* simulation_heap_watch()
{
    return &g_sim.heap_watch;
}

bool simulation_thread_is_current()
{
    SDL_threadID id = g_sim_thread_id.load();
    return id != 0 && id == SDL_ThreadID();
}

int simulation_thread_main(void* render_context)
{
    g_sim_thread_id.store(SDL_ThreadID());
    simulation_attach(static_cast<RenderContext*>(render_context));
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);  // may be refused; that is fine
    // A tick stuck in an endless loop must not starve the thread that ends it after a quit.
    quit_watchdog_share_priority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 step = freq / 60;
    const Uint64 ms = freq / 1000;
    Uint64 next = SDL_GetPerformanceCounter();
    if (g_frame_sync.quit.load()) {
        g_frame_sync.quit.store(1);
        return 0;
    }
    for (;;) {
        if (g_frame_sync.yield_once.load() == 1) {
            g_frame_sync.yield_once.store(0);
            SDL_Delay(1);
        }
        // The time spent waiting for a slow renderer is not made up afterwards: the game ticks as
        // often as the renderer takes its frames.
        if (wait_while_renderer_behind(g_sim.ctx)) next = SDL_GetPerformanceCounter();
        const int32_t tick_before = g_frame_sync.global_tick.load();
        if (!simulation_step()) {
            g_frame_sync.quit.store(1);
            return 0;
        }
        // The renderer only takes a buffer after a step that published a new tick: a step that
        // published none does not wait for it (that would be forever).
        if (simulation_uncapped()) {
            if (g_frame_sync.global_tick.load() != tick_before) {
                g_sim.uncapped_quiet_steps = 0;
                wait_for_renderer(g_sim.ctx);
                next = SDL_GetPerformanceCounter();
                continue;
            }
            // The steps that load the game follow each other at once (the uncapped clock moves one
            // tick per step, so waiting gains nothing); later quiet steps (a game run without
            // ticking) keep the 60 Hz schedule rather than spin.
            if (++g_sim.uncapped_quiet_steps <= kUncappedLoadingSteps) {
                next = SDL_GetPerformanceCounter();
                continue;
            }
        }
        if (g_frame_sync.clock_rebase.load()) {
            next = SDL_GetPerformanceCounter() - ms;
            g_frame_sync.clock_rebase.store(0);
        } else {
            next += step;
            // After a stall (a suspended process, a debugger) restart from now rather than run
            // every missed step back to back; ordinary lateness is still caught up.
            Uint64 now = SDL_GetPerformanceCounter();
            if (now > next && now - next > kMaxCatchUpSteps * step) next = now;
        }
        // Sleep in 1 ms slices while at least 2 ms remain, then spin to the slot. A late step is
        // never skipped: the following steps run back to back until the schedule is caught up.
        for (Uint64 c = SDL_GetPerformanceCounter(); c < next && next - c >= 2 * ms; c = SDL_GetPerformanceCounter()) {
            SDL_Delay(1);
        }
        while (SDL_GetPerformanceCounter() < next) {
        }
        if (g_frame_sync.quit.load()) {
            g_frame_sync.quit.store(1);
            return 0;
        }
    }
}
