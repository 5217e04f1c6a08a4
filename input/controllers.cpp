// Game controllers: the four player slots, device events, the per-step poll and raw joysticks.
// Simulation thread owns all of it while it runs; the main thread closes everything at shutdown.
// Reads the cvar controller.config_ui (-1 no raw joysticks, 0 raw for unmapped ones, 1 raw for all).
#include "input/controllers.h"

#include <mruby.h>
#include <mruby/string.h>

#include "engine/cvar.h"
#include "engine/log.h"
#include "input/controller_keys.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

// When every raw entry is taken, a new joystick is logged and not opened.
constexpr int kMaxRawJoysticks = 16;

// A null entry is free. A slot index plus one is the player number returned by controller_slot_of.
struct ControllerState {
    SDL_GameController* slots[SCRIPT_HOST_PLAYERS];  // index 0 = player one
    SDL_Joystick* raw[kMaxRawJoysticks];              // joysticks opened for the set-up screen
};

static ControllerState g_controllers;

static const char* const kPlayerWords[SCRIPT_HOST_PLAYERS] = {"one", "two", "three", "four"};

// An empty slot gives -1.
static SDL_JoystickID slot_instance(int slot)
{
    SDL_GameController* gc = g_controllers.slots[slot];
    return gc ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc)) : -1;
}

// Returns the 1-based player number and 0 when no slot holds the id, so the result also works as a
// truth value. For example, a pad in slots[1] gives 2.
int controller_slot_of(SDL_JoystickID id)
{
    for (int i = 0; i < SCRIPT_HOST_PLAYERS; ++i) {
        if (g_controllers.slots[i] && slot_instance(i) == id) return i + 1;
    }
    return 0;
}

// Returns the index into raw, or -1 when the id is not open there.
static int raw_index_of(SDL_JoystickID id)
{
    for (int i = 0; i < kMaxRawJoysticks; ++i) {
        if (g_controllers.raw[i] && SDL_JoystickInstanceID(g_controllers.raw[i]) == id) return i;
    }
    return -1;
}

// Slot 0 calls controller_one_connected. The arena is restored so the name string made here does
// not pile up in the GC arena across events. Without a VM nothing is called.
static void call_connected(ScriptHost* host, int slot, const char* name)
{
    if (!host->vm) return;
    char method[40];
    SDL_snprintf(method, sizeof method, "controller_%s_connected", kPlayerWords[slot]);
    int arena = mrb_gc_arena_save(host->vm);
    mrb_value arg = mrb_str_new_cstr(host->vm, name ? name : "");
    script_call_name(host->vm, host->runtime, method, 1, &arg);
    mrb_gc_arena_restore(host->vm, arena);
}

// This call creates no script objects, so unlike call_connected it saves no arena.
static void call_disconnected(ScriptHost* host, int slot)
{
    if (!host->vm) return;
    char method[40];
    SDL_snprintf(method, sizeof method, "controller_%s_disconnected", kPlayerWords[slot]);
    script_call_name(host->vm, host->runtime, method, 0, nullptr);
}

// 32 hex characters plus the terminator.
static void format_guid(SDL_Joystick* js, char guid[33])
{
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(js), guid, 33);
}

void controller_assign(ScriptHost* host, int device_index)
{
    // A pad the platform announces more than once (at start-up and as an event) is opened once.
    SDL_JoystickID wanted = SDL_JoystickGetDeviceInstanceID(device_index);
    // A negative id means the index gave no instance, so the duplicate check is skipped.
    if (wanted >= 0 && controller_slot_of(wanted)) return;
    SDL_GameController* gc = SDL_GameControllerOpen(device_index);
    if (!gc) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return;
    }
    SDL_Joystick* js = SDL_GameControllerGetJoystick(gc);
    char guid[33];
    format_guid(js, guid);
    const char* name = SDL_GameControllerName(gc);
    // The mapping string is allocated by SDL and freed once it is logged.
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUID(js));
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", static_cast<int>(SDL_JoystickInstanceID(js)));
    log_info("Engine", "  Device name: %s", name ? name : "");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(gc));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", static_cast<unsigned>(SDL_GameControllerGetVendor(gc)));
    log_info("Engine", "  USB Product: 0x%X", static_cast<unsigned>(SDL_GameControllerGetProduct(gc)));
    log_info("Engine", "  USB Product version: 0x%X", static_cast<unsigned>(SDL_GameControllerGetProductVersion(gc)));
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "");
    SDL_free(mapping);
    // Slots are filled in player order. The connected callback runs before the slot is stored, so
    // controller_slot_of inside that callback does not yet find this pad.
    for (int slot = 0; slot < SCRIPT_HOST_PLAYERS; ++slot) {
        if (g_controllers.slots[slot]) continue;
        call_connected(host, slot, name);
        g_controllers.slots[slot] = gc;
        log_info("Engine", "  Assigned to: player %d", slot + 1);
        return;
    }
    // With all slots taken, the pad is closed again.
    log_info("Engine", "No available controller slots, ignoring.");
    SDL_GameControllerClose(gc);
}

// Assigns only when config_ui is 0 or below. With 1, joystick_device_added opens the pad as a raw
// joystick instead.
void controller_device_added(ScriptHost* host, int device_index)
{
    const char* name = SDL_GameControllerNameForIndex(device_index);
    log_info("Engine", "Game controller connect: idx=%d (%s)", device_index, name ? name : "");
    if (cvar_get_int("controller.config_ui", 0) <= 0) controller_assign(host, device_index);
}

void controller_device_removed(ScriptHost* host, SDL_JoystickID id)
{
    SDL_GameController* gc = SDL_GameControllerFromInstanceID(id);
    int player = controller_slot_of(id);
    if (!gc && !player) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(id), "[unknown]");
        return;
    }
    // A pad in a slot is taken from the slot. Otherwise the pad SDL still knows by this id is
    // closed without any script call.
    if (player) gc = g_controllers.slots[player - 1];
    const char* name = SDL_GameControllerName(gc);
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(id), name ? name : "");
    if (player) {
        log_info("Engine", "This was player %s's controller.", kPlayerWords[player - 1]);
        // The script hears the disconnect while the slot still holds the pad; the slot is cleared
        // right after.
        call_disconnected(host, player - 1);
        g_controllers.slots[player - 1] = nullptr;
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    SDL_GameControllerClose(gc);
}

// Mode below 0 opens nothing raw. Mode 0 opens only devices that SDL cannot map as game
// controllers. Mode 1 opens every device, mapped or not.
void joystick_device_added(ScriptHost* host, int device_index)
{
    int32_t mode = cvar_get_int("controller.config_ui", 0);
    if (mode < 0) {
        log_info("Engine",
                 "New non-controller joystick connected, but cvar_controller_config_ui is set to not configure them. Ignoring.");
        return;
    }
    if (mode == 0 && SDL_IsGameController(device_index)) return;  // the controller-added event takes it
    SDL_JoystickID wanted = SDL_JoystickGetDeviceInstanceID(device_index);
    // Skips an id that is already open raw or already holds a player slot.
    if (wanted >= 0 && (raw_index_of(wanted) >= 0 || controller_slot_of(wanted))) return;
    const char* index_name = SDL_JoystickNameForIndex(device_index);
    unsigned vendor = SDL_JoystickGetDeviceVendor(device_index);
    unsigned product = SDL_JoystickGetDeviceProduct(device_index);
    bool ignore = vendor == 0x046D && product == 0xC626;  // a 3D mouse that reports itself as a joystick
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             device_index, index_name ? index_name : "", vendor, product, ignore ? "true" : "false");
    if (ignore) return;
    int free_raw = -1;
    for (int i = 0; i < kMaxRawJoysticks && free_raw < 0; ++i) {
        if (!g_controllers.raw[i]) free_raw = i;
    }
    if (free_raw < 0) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, index_name ? index_name : "",
                  "too many raw joysticks are open");
        return;
    }
    SDL_Joystick* js = SDL_JoystickOpen(device_index);
    if (!js) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, index_name ? index_name : "",
                  SDL_GetError());
        return;
    }
    const char* name = SDL_JoystickName(js);
    SDL_JoystickID jid = SDL_JoystickInstanceID(js);
    // A joystick without an instance id is closed again and never stored.
    if (jid == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", device_index, name ? name : "",
                  SDL_GetError());
        SDL_JoystickClose(js);
        return;
    }
    char guid[33];
    format_guid(js, guid);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", name ? name : "", device_index,
             static_cast<unsigned>(jid), guid);
    // The joystick is stored before the script is told, so a close through FFI::Misc during the
    // callback finds it. Without a VM it stays open but unannounced.
    g_controllers.raw[free_raw] = js;
    if (!host->vm) return;
    int arena = mrb_gc_arena_save(host->vm);
    mrb_value args[3] = {mrb_int_value(host->vm, jid), mrb_str_new_cstr(host->vm, name ? name : ""),
                         mrb_str_new_cstr(host->vm, guid)};
    script_call_name(host->vm, host->runtime, "rawjoystick_connected", 3, args);
    mrb_gc_arena_restore(host->vm, arena);
}

// Only logs and notifies the script with the instance id.
void joystick_device_removed(ScriptHost* host, SDL_JoystickID id)
{
    log_info("Engine", "Joystick jid %u disconnected.", static_cast<unsigned>(id));
    if (!host->vm) return;
    mrb_value arg = mrb_int_value(host->vm, id);
    script_call_name(host->vm, host->runtime, "rawjoystick_disconnected", 1, &arg);
}

void controller_poll(ScriptHost* host, int player)
{
    // The player number is 1-based; anything outside 1..SCRIPT_HOST_PLAYERS does nothing.
    if (player < 1 || player > SCRIPT_HOST_PLAYERS) return;
    int32_t* axes = host->stick_axes[player - 1];
    // The axes are zeroed first, so an empty slot reports centred sticks.
    axes[0] = axes[1] = axes[2] = axes[3] = 0;
    uint8_t pressed[CONTROLLER_RAW_KEY_COUNT] = {};
    // An empty slot presses nothing, so every key a removed pad held is released.
    if (SDL_GameController* gc = g_controllers.slots[player - 1]) {
        ControllerReading r{};
        // Bit b is SDL button number b, which matches ControllerButtonBit from A at bit 0 up to
        // DPAD_RIGHT at bit 14.
        for (int b = 0; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) {
            if (SDL_GameControllerGetButton(gc, static_cast<SDL_GameControllerButton>(b))) r.buttons |= 1u << b;
        }
        r.left_x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
        r.left_y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
        r.right_x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX);
        r.right_y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY);
        r.trigger_left = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        r.trigger_right = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        axes[0] = r.left_x;
        axes[1] = r.left_y;
        axes[2] = r.right_x;
        axes[3] = r.right_y;
        controller_pressed_keys(r, pressed);
    }
    // The row is updated even when the slot is empty.
    controller_update_row(host->key_states[player - 1], pressed);
}

// Calls connected again for each filled slot in player order; empty slots get no call.
void controller_announce_slots(ScriptHost* host)
{
    for (int slot = 0; slot < SCRIPT_HOST_PLAYERS; ++slot) {
        if (g_controllers.slots[slot]) call_connected(host, slot, SDL_GameControllerName(g_controllers.slots[slot]));
    }
}

// Returns false when the id is not open as a raw joystick.
bool controller_close_raw_joystick(SDL_JoystickID id)
{
    int i = raw_index_of(id);
    if (i < 0) return false;
    SDL_JoystickClose(g_controllers.raw[i]);
    g_controllers.raw[i] = nullptr;
    return true;
}

// The raw joystick is closed first, so a false result can still leave it closed: no device index
// for the id, a device that is not a game controller, or no free slot. Returns true only when the
// id ends up in a player slot.
bool controller_convert_raw_joystick(ScriptHost* host, SDL_JoystickID id)
{
    if (!controller_close_raw_joystick(id)) return false;
    int n = SDL_NumJoysticks();
    for (int index = 0; index < n; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) != id) continue;
        if (!SDL_IsGameController(index)) return false;
        controller_assign(host, index);
        return controller_slot_of(id) != 0;
    }
    return false;
}

// Entries are nulled after closing, so later lookups see empty slots.
void controller_close_all()
{
    for (SDL_GameController*& gc : g_controllers.slots) {
        if (gc) SDL_GameControllerClose(gc);
        gc = nullptr;
    }
    for (SDL_Joystick*& js : g_controllers.raw) {
        if (js) SDL_JoystickClose(js);
        js = nullptr;
    }
}
