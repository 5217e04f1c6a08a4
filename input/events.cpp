// Platform events to script. Every event is shown to the runtime whole, as a RawEvent Hash
// (raw_event), then dispatched: filtered, window positions turned into engine coordinates, and one
// CBridge method called with plain Integers, Strings and booleans. Simulation thread only; the
// render context's layout and focus values cross threads as whole atomics.
#include "input/events.h"

#include <mruby.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstring>

#include "engine/frame_sync.h"
#include "input/controllers.h"
#include "input/pointer.h"
#include "render/render_context.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"
#include "script_host/script_host.h"

// Stops the build if the platform's event union changes size, because event records are kept as
// whole SDL_Event values of exactly 56 bytes.
static_assert(sizeof(SDL_Event) == 56, "EventBatch records are 56-byte SDL_Event unions");

// Symbols of RawEvent keys and types; they belong to one VM and are refilled at every boot.
#define EVENT_NAMES(X)                                                                                 \
    X(type_enum) X(type) X(state) X(repeat) X(keysym) X(scancode) X(sym) X(mod) X(text) X(start)       \
    X(length) X(which) X(x) X(y) X(xrel) X(yrel) X(clicks) X(button) X(direction) X(precise_x)        \
    X(precise_y) X(file) X(activated_id) X(activated_global_at) X(key_down) X(key_up)                  \
    X(text_editing) X(text_input) X(mouse_motion) X(mouse_button) X(mouse_wheel) X(joypad_button)      \
    X(controller_button) X(drop_file) X(drop_text) X(render_targets_reset) X(render_device_reset)      \
    X(unknown) X(user_event) X(a11y_activation_event) X(raw_event)

// Holds one mrb_sym per EVENT_NAMES entry, so adding a name to that list adds both the field and
// its interning in input_intern_event_symbols.
struct EventNames {
#define EVENT_NAME_FIELD(name) mrb_sym name;
    EVENT_NAMES(EVENT_NAME_FIELD)
#undef EVENT_NAME_FIELD
};

// File-wide input state; last_x and last_y hold engine coordinates, while last_xrel and last_yrel
// hold the platform's raw relative motion.
struct InputState {
    EventNames names;
    int32_t last_x, last_y, last_xrel, last_yrel;  // last pointer record, for the reboot call
};

// Zero-initialised, so input_last_mouse answers all zeros until the first real mouse motion
// arrives.
static InputState g_input;

// Must run after each VM boot and before any event is built, because a symbol interned in an
// earlier VM means nothing in the new one.
void input_intern_event_symbols(mrb_state* mrb)
{
#define EVENT_NAME_INTERN(name) g_input.names.name = mrb_intern_lit(mrb, #name);
    EVENT_NAMES(EVENT_NAME_INTERN)
#undef EVENT_NAME_INTERN
}

// Only the SDL_MOUSEMOTION dispatch writes these values, and touch-synthesised motion is filtered
// out before that write, so touch never moves them.
void input_last_mouse(int* x, int* y, int* rel_x, int* rel_y)
{
    *x = g_input.last_x;
    *y = g_input.last_y;
    *rel_x = g_input.last_xrel;
    *rel_y = g_input.last_yrel;
}

// ---------------------------------------------------------------------------------------------
// RawEvent

struct RawEventBuild {
    // May be null; the user-event case then never reports an activation.
    RenderContext* ctx;
    // Borrowed for the duration of the protected call only.
    const SDL_Event* event;
};

static void put(mrb_state* mrb, mrb_value hash, mrb_sym key, mrb_value value)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(key), value);
}

// Takes int64_t so unsigned 32-bit fields and signed fields both fit without wrapping.
static void put_i(mrb_state* mrb, mrb_value hash, mrb_sym key, int64_t value)
{
    put(mrb, hash, key, mrb_int_value(mrb, value));
}

// Stops at the first NUL or at room bytes, whichever comes first; a 32-byte buffer with no
// terminator gives a 32-byte string.
static mrb_value text_field(mrb_state* mrb, const char* text, size_t room)
{
    return mrb_str_new(mrb, text, strnlen(text, room));
}

// Runs under the protected call: the Hash stores may raise (out of memory).
static mrb_value build_raw_event(mrb_state* mrb, void* data)
{
    auto* build = static_cast<RawEventBuild*>(data);
    const SDL_Event& e = *build->event;
    const EventNames& n = g_input.names;
    // Every hash gets the numeric type_enum first; the symbolic type key follows in the switch.
    mrb_value h = mrb_hash_new(mrb);
    put_i(mrb, h, n.type_enum, e.type);
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            put(mrb, h, n.type, mrb_symbol_value(e.type == SDL_KEYDOWN ? n.key_down : n.key_up));
            put_i(mrb, h, n.state, e.key.state);
            put_i(mrb, h, n.repeat, e.key.repeat);
            mrb_value keysym = mrb_hash_new(mrb);
            // Each cast matches the field's own width and sign: scancode unsigned, sym signed, mod
            // as 16 bits, so no sign extension changes the number.
            put_i(mrb, keysym, n.scancode, static_cast<uint32_t>(e.key.keysym.scancode));
            put_i(mrb, keysym, n.sym, static_cast<int32_t>(e.key.keysym.sym));
            put_i(mrb, keysym, n.mod, static_cast<uint16_t>(e.key.keysym.mod));
            put(mrb, h, n.keysym, keysym);
            break;
        }
        case SDL_TEXTEDITING:
            put(mrb, h, n.type, mrb_symbol_value(n.text_editing));
            put(mrb, h, n.text, text_field(mrb, e.edit.text, sizeof e.edit.text));
            put_i(mrb, h, n.start, e.edit.start);
            put_i(mrb, h, n.length, e.edit.length);
            break;
        case SDL_TEXTINPUT:
            put(mrb, h, n.type, mrb_symbol_value(n.text_input));
            put(mrb, h, n.text, text_field(mrb, e.text.text, sizeof e.text.text));
            break;
        case SDL_MOUSEMOTION:
            put(mrb, h, n.type, mrb_symbol_value(n.mouse_motion));
            put_i(mrb, h, n.which, e.motion.which);
            put_i(mrb, h, n.x, e.motion.x);
            put_i(mrb, h, n.y, e.motion.y);
            put_i(mrb, h, n.xrel, e.motion.xrel);
            put_i(mrb, h, n.yrel, e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            put(mrb, h, n.type, mrb_symbol_value(n.mouse_button));
            put_i(mrb, h, n.x, e.button.x);
            put_i(mrb, h, n.y, e.button.y);
            put_i(mrb, h, n.clicks, e.button.clicks);
            put_i(mrb, h, n.state, e.button.state);
            put_i(mrb, h, n.which, e.button.which);
            put_i(mrb, h, n.button, e.button.button);
            break;
        case SDL_MOUSEWHEEL:
            put(mrb, h, n.type, mrb_symbol_value(n.mouse_wheel));
            put_i(mrb, h, n.which, e.wheel.which);
            put_i(mrb, h, n.x, e.wheel.x);
            put_i(mrb, h, n.y, e.wheel.y);
            put_i(mrb, h, n.direction, e.wheel.direction);
            // Float copies of the same integer wheel steps as x and y.
            put(mrb, h, n.precise_x, mrb_float_value(mrb, e.wheel.x));
            put(mrb, h, n.precise_y, mrb_float_value(mrb, e.wheel.y));
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            put(mrb, h, n.type, mrb_symbol_value(n.joypad_button));
            put_i(mrb, h, n.which, e.jbutton.which);
            put_i(mrb, h, n.button, e.jbutton.button);
            put_i(mrb, h, n.state, e.jbutton.state);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            put(mrb, h, n.type, mrb_symbol_value(n.controller_button));
            put_i(mrb, h, n.which, e.cbutton.which);
            put_i(mrb, h, n.button, e.cbutton.button);
            put_i(mrb, h, n.state, e.cbutton.state);
            break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
            put(mrb, h, n.type, mrb_symbol_value(e.type == SDL_DROPFILE ? n.drop_file : n.drop_text));
            // A null path becomes an empty string; the text is copied into the hash, since
            // input_event_release frees the platform's buffer afterwards.
            put(mrb, h, n.file, mrb_str_new_cstr(mrb, e.drop.file ? e.drop.file : ""));
            break;
        case SDL_RENDER_TARGETS_RESET:
            put(mrb, h, n.type, mrb_symbol_value(n.render_targets_reset));
            break;
        case SDL_RENDER_DEVICE_RESET:
            put(mrb, h, n.type, mrb_symbol_value(n.render_device_reset));
            break;
        case SDL_USEREVENT: {
            // The type key goes in second place first, then takes its final value.
            put(mrb, h, n.type, mrb_symbol_value(n.user_event));
            // A non-zero value is a pending activation.
            int32_t activation = g_frame_sync.a11y_activation.load();
            const char* id = static_cast<const char*>(e.user.data1);
            // It is reported only when the event's code equals the first registered user event
            // type and data1 is a non-empty string; otherwise type becomes unknown.
            if (activation != 0 && build->ctx && static_cast<Uint32>(e.user.code) == build->ctx->user_event_types[0] &&
                id && *id) {
                put(mrb, h, n.type, mrb_symbol_value(n.a11y_activation_event));
                put(mrb, h, n.activated_id, mrb_str_new_cstr(mrb, id));
                put_i(mrb, h, n.activated_global_at, activation);
                // Clearing consumes the activation, so a later user event sees zero and is
                // reported as unknown.
                g_frame_sync.a11y_activation.store(0);
            } else {
                put(mrb, h, n.type, mrb_symbol_value(n.unknown));
            }
            break;
        }
        default:
            put(mrb, h, n.type, mrb_symbol_value(n.unknown));
            break;
    }
    return h;
}

// Without a VM nothing is built or sent.
void input_send_raw_event(RenderContext* ctx, const SDL_Event* event, ScriptHost* host)
{
    mrb_state* mrb = host->vm;
    if (!mrb) return;
    RawEventBuild build{ctx, event};
    mrb_value hash;
    // When the protected build fails, the runtime gets no raw_event for this event.
    if (!script_protect(mrb, build_raw_event, &build, &hash)) return;
    script_call(mrb, host->runtime, g_input.names.raw_event, 1, &hash);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

static PointerLayout layout_of(RenderContext* ctx)
{
    // A null context gives scale 1 with zero offsets and size; each field is a separate atomic
    // load.
    PointerLayout l{};
    l.render_scale = ctx ? ctx->render_scale.load() : 1.0f;
    l.offset_x = ctx ? ctx->offset_x.load() : 0;
    l.offset_y = ctx ? ctx->offset_y.load() : 0;
    l.output_w = ctx ? ctx->output_w.load() : 0;
    l.output_h = ctx ? ctx->output_h.load() : 0;
    return l;
}

// The initializer_list storage lives until the end of this call, which is as long as script_call
// needs the argument pointer.
static void call(ScriptHost* host, mrb_sym method, std::initializer_list<mrb_value> args)
{
    script_call(host->vm, host->runtime, method, static_cast<mrb_int>(args.size()), args.begin());
}

static mrb_value i(ScriptHost* host, int64_t v)
{
    return mrb_int_value(host->vm, v);
}

static void dispatch_window(ScriptHost* host, RenderContext* ctx, const SDL_WindowEvent& w)
{
    // Events from other windows are ignored, as are all window events when there is no render
    // context.
    if (!ctx || w.windowID != ctx->window_id) return;
    switch (w.event) {
        case SDL_WINDOWEVENT_ENTER:
            // Each focus value is stored before the script call, so the render context already
            // holds the new value when the script runs.
            ctx->mouse_focus.store(1);
            call(host, g_names.window_mouse_focus_changed, {mrb_true_value()});
            break;
        case SDL_WINDOWEVENT_LEAVE:
            ctx->mouse_focus.store(0);
            call(host, g_names.window_mouse_focus_changed, {mrb_false_value()});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            ctx->keyboard_focus.store(1);
            call(host, g_names.window_keyboard_focus_changed, {mrb_true_value()});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            ctx->keyboard_focus.store(0);
            call(host, g_names.window_keyboard_focus_changed, {mrb_false_value()});
            break;
        default:
            break;
    }
}

static void dispatch_finger(ScriptHost* host, RenderContext* ctx, const SDL_TouchFingerEvent& f, Uint32 type)
{
    if (!ctx || f.touchId == -1) return;  // touch synthesised from the mouse
    if (type == SDL_FINGERDOWN) {
        // A finger-down creates the record and its sequential id first; when allocation fails, no
        // script call is made.
        TouchFinger* finger = touch_finger_add(&ctx->touch_list, &ctx->touch_next_id, f.touchId, f.fingerId);
        if (!finger) return;
        int x, y;
        pointer_finger_to_engine(layout_of(ctx), f.x, f.y, &x, &y);
        call(host, g_names.finger_down, {i(host, finger->id), i(host, x), i(host, y)});
        return;
    }
    // An up or motion event for a finger with no record is dropped, for example after a failed add
    // or a finger already down before tracking began.
    TouchFinger* finger = touch_finger_find(ctx->touch_list, f.touchId, f.fingerId);
    if (!finger) return;
    if (type == SDL_FINGERUP) {
        // The id is copied before removal because touch_finger_remove frees the record.
        int32_t id = finger->id;
        touch_finger_remove(&ctx->touch_list, finger);
        call(host, g_names.finger_up, {i(host, id)});
        return;
    }
    int x, y;
    pointer_finger_to_engine(layout_of(ctx), f.x, f.y, &x, &y);
    call(host, g_names.finger_move, {i(host, finger->id), i(host, x), i(host, y)});
}

void input_dispatch_event(ScriptHost* host, RenderContext* ctx, const SDL_Event* event)
{
    // Without a VM, events are dropped entirely, including device add and remove.
    if (!host->vm) return;
    // The raw event goes first and unfiltered, so scripts also see the touch-synthesised mouse
    // events that are skipped below.
    input_send_raw_event(ctx, event, host);
    const SDL_Event& e = *event;
    switch (e.type) {
        case SDL_WINDOWEVENT:
            dispatch_window(host, ctx, e.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // Each key event makes two calls, keycode then scancode, both carrying the same
            // modifier value.
            bool down = e.type == SDL_KEYDOWN;
            mrb_value mod = i(host, static_cast<uint16_t>(e.key.keysym.mod));
            call(host, down ? g_names.key_down_raw : g_names.key_up_raw,
                 {i(host, static_cast<int32_t>(e.key.keysym.sym)), mod});
            call(host, down ? g_names.scancode_down_raw : g_names.scancode_up_raw,
                 {i(host, static_cast<uint32_t>(e.key.keysym.scancode)), mod});
            break;
        }
        case SDL_TEXTINPUT:
            call(host, g_names.textinput, {text_field(host->vm, e.text.text, sizeof e.text.text)});
            break;
        case SDL_MOUSEMOTION: {
            // Mouse motion synthesised from touch is skipped; the finger events carry that input
            // instead.
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            int x, y;
            // Worked example at scale 2 with offsets 0: window position (100, 50) becomes engine
            // (50, 26), since y counts from 1.
            pointer_mouse_to_engine(layout_of(ctx), e.motion.x, e.motion.y, &x, &y);
            g_input.last_x = x;
            g_input.last_y = y;
            g_input.last_xrel = e.motion.xrel;
            g_input.last_yrel = e.motion.yrel;
            call(host, g_names.mouse_move_relative, {i(host, x), i(host, y), i(host, e.motion.xrel), i(host, e.motion.yrel)});
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            call(host, e.type == SDL_MOUSEBUTTONDOWN ? g_names.mouse_button_pressed : g_names.mouse_button_up,
                 {i(host, e.button.button)});
            break;
        case SDL_MOUSEWHEEL:
            if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
            call(host, g_names.mouse_wheel,
                 {i(host, e.wheel.x), i(host, e.wheel.y), mrb_bool_value(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)});
            break;
        case SDL_JOYAXISMOTION:
            // For raw joystick events, which is the joystick's instance id, not a device index.
            call(host, g_names.rawjoystick_axis, {i(host, e.jaxis.which), i(host, e.jaxis.axis), i(host, e.jaxis.value)});
            break;
        case SDL_JOYHATMOTION:
            call(host, g_names.rawjoystick_hat, {i(host, e.jhat.which), i(host, e.jhat.hat), i(host, e.jhat.value)});
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            call(host, g_names.rawjoystick_button,
                 {i(host, e.jbutton.which), i(host, e.jbutton.button), mrb_bool_value(e.jbutton.state == SDL_PRESSED)});
            break;
        case SDL_JOYDEVICEADDED:
            // Device arrival and removal go to the controller layer, which decides slots and raw
            // joysticks.
            joystick_device_added(host, e.jdevice.which);
            break;
        case SDL_JOYDEVICEREMOVED:
            joystick_device_removed(host, e.jdevice.which);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            controller_device_added(host, e.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            controller_device_removed(host, e.cdevice.which);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            dispatch_finger(host, ctx, e.tfinger, e.type);
            break;
        default:
            break;
    }
}

// Setting the pointer to null after freeing makes a second call on the same event do nothing.
void input_event_release(SDL_Event* event)
{
    // The platform hands the dropped path or text over with the event; nothing reads it after
    // the RawEvent was made.
    if ((event->type == SDL_DROPFILE || event->type == SDL_DROPTEXT) && event->drop.file) {
        SDL_free(event->drop.file);
        event->drop.file = nullptr;
    }
}
