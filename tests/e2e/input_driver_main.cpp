// The engine with test-only natives for end-to-end input tests: module TestInput pushes platform
// events and drives virtual joysticks from inside the engine process (a game's tick calls them).
// Linked only into this test executable, never into velmorandi.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "program/startup.h"
#include "script_host/script_host.h"

static SDL_Joystick* g_pads[32];   // our own handle per attached virtual joystick

static SDL_Joystick* pad_of(mrb_int jid)
{
    for (SDL_Joystick* js : g_pads) {
        if (js && SDL_JoystickInstanceID(js) == jid) return js;
    }
    return nullptr;
}

// TestInput.push_key(down, sym, scancode, mod, repeat)
static mrb_value test_push_key(mrb_state* mrb, mrb_value)
{
    mrb_bool down;
    mrb_int sym, scancode, mod, repeat;
    mrb_get_args(mrb, "biiii", &down, &sym, &scancode, &mod, &repeat);
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = static_cast<Uint8>(repeat);
    e.key.keysym.sym = static_cast<SDL_Keycode>(sym);
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.mod = static_cast<Uint16>(mod);
    return mrb_bool_value(SDL_PushEvent(&e) == 1);
}

// TestInput.push_keys([[down, sym, scancode, mod], ...]): up to 16 key events queued at once, so that
// the render thread's poll takes them all in one frame (pushed one by one, a poll between two of
// them could hand them to two simulation steps)
static mrb_value test_push_keys(mrb_state* mrb, mrb_value)
{
    mrb_value list;
    mrb_get_args(mrb, "A", &list);
    SDL_Event events[16];
    const mrb_int count = RARRAY_LEN(list);
    if (count > 16) mrb_raise(mrb, E_ARGUMENT_ERROR, "TestInput.push_keys takes at most 16 events");
    for (mrb_int i = 0; i < count; ++i) {
        mrb_value entry = mrb_ary_ref(mrb, list, i);
        if (!mrb_array_p(entry) || RARRAY_LEN(entry) != 4) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "each event is [down, sym, scancode, mod]");
        }
        const bool down = mrb_test(mrb_ary_ref(mrb, entry, 0));
        SDL_Event& e = events[i];
        SDL_zero(e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = static_cast<SDL_Keycode>(mrb_as_int(mrb, mrb_ary_ref(mrb, entry, 1)));
        e.key.keysym.scancode = static_cast<SDL_Scancode>(mrb_as_int(mrb, mrb_ary_ref(mrb, entry, 2)));
        e.key.keysym.mod = static_cast<Uint16>(mrb_as_int(mrb, mrb_ary_ref(mrb, entry, 3)));
    }
    return mrb_bool_value(SDL_PeepEvents(events, static_cast<int>(count), SDL_ADDEVENT, 0, 0) == count);
}

// TestInput.push_text(text)
static mrb_value test_push_text(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_get_args(mrb, "z", &text);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return mrb_bool_value(SDL_PushEvent(&e) == 1);
}

// TestInput.push_mouse(kind, a, b, c, d): kind 0 motion (x, y, xrel, yrel), 1 press / 2 release
// (button, x, y), 3 wheel (x, y, flipped), 4 touch-synthesised motion (x, y)
static mrb_value test_push_mouse(mrb_state* mrb, mrb_value)
{
    mrb_int kind, a, b, c = 0, d = 0;
    mrb_get_args(mrb, "iii|ii", &kind, &a, &b, &c, &d);
    SDL_Event e{};
    switch (kind) {
        case 0:
        case 4:
            e.type = SDL_MOUSEMOTION;
            e.motion.which = kind == 4 ? SDL_TOUCH_MOUSEID : 0;
            e.motion.x = static_cast<Sint32>(a);
            e.motion.y = static_cast<Sint32>(b);
            e.motion.xrel = static_cast<Sint32>(c);
            e.motion.yrel = static_cast<Sint32>(d);
            break;
        case 1:
        case 2:
            e.type = kind == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.button = static_cast<Uint8>(a);
            e.button.state = kind == 1 ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = static_cast<Sint32>(b);
            e.button.y = static_cast<Sint32>(c);
            break;
        default:
            e.type = SDL_MOUSEWHEEL;
            e.wheel.x = static_cast<Sint32>(a);
            e.wheel.y = static_cast<Sint32>(b);
            e.wheel.direction = c ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
            break;
    }
    return mrb_bool_value(SDL_PushEvent(&e) == 1);
}

// TestInput.push_finger(kind, touch_id, finger_id, fx, fy): kind 0 down, 1 up, 2 motion
static mrb_value test_push_finger(mrb_state* mrb, mrb_value)
{
    mrb_int kind, touch_id, finger_id;
    mrb_float fx, fy;
    mrb_get_args(mrb, "iiiff", &kind, &touch_id, &finger_id, &fx, &fy);
    SDL_Event e{};
    e.type = kind == 0 ? SDL_FINGERDOWN : kind == 1 ? SDL_FINGERUP : SDL_FINGERMOTION;
    e.tfinger.touchId = touch_id;
    e.tfinger.fingerId = finger_id;
    e.tfinger.x = static_cast<float>(fx);
    e.tfinger.y = static_cast<float>(fy);
    return mrb_bool_value(SDL_PushEvent(&e) == 1);
}

// TestInput.push_quit
static mrb_value test_push_quit(mrb_state*, mrb_value)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    return mrb_bool_value(SDL_PushEvent(&e) == 1);
}

// TestInput.attach(arcade, name[, naxes, nbuttons, nhats]): a virtual game controller (or, arcade
// true, an unmapped arcade stick: 2 axes, 8 buttons, no hat unless given); returns its instance id,
// or -1
static mrb_value test_attach(mrb_state* mrb, mrb_value)
{
    mrb_bool arcade;
    const char* name;
    mrb_int naxes = -1, nbuttons = -1, nhats = 0;
    mrb_get_args(mrb, "bz|iii", &arcade, &name, &naxes, &nbuttons, &nhats);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = arcade ? SDL_JOYSTICK_TYPE_ARCADE_STICK : SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = static_cast<Uint16>(naxes >= 0 ? naxes : arcade ? 2 : SDL_CONTROLLER_AXIS_MAX);
    desc.nbuttons = static_cast<Uint16>(nbuttons >= 0 ? nbuttons : arcade ? 8 : SDL_CONTROLLER_BUTTON_MAX);
    desc.nhats = static_cast<Uint16>(nhats);
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return mrb_int_value(mrb, -1);
    SDL_Joystick* js = SDL_JoystickOpen(index);
    if (!js) return mrb_int_value(mrb, -1);
    for (SDL_Joystick*& slot : g_pads) {
        if (!slot) {
            slot = js;
            return mrb_int_value(mrb, SDL_JoystickInstanceID(js));
        }
    }
    SDL_JoystickClose(js);
    return mrb_int_value(mrb, -1);
}

// TestInput.set_axis(jid, axis, value), TestInput.set_button(jid, button, pressed)
static mrb_value test_set_axis(mrb_state* mrb, mrb_value)
{
    mrb_int jid, axis, value;
    mrb_get_args(mrb, "iii", &jid, &axis, &value);
    SDL_Joystick* js = pad_of(jid);
    return mrb_bool_value(js && SDL_JoystickSetVirtualAxis(js, static_cast<int>(axis), static_cast<Sint16>(value)) == 0);
}

static mrb_value test_set_button(mrb_state* mrb, mrb_value)
{
    mrb_int jid, button;
    mrb_bool pressed;
    mrb_get_args(mrb, "iib", &jid, &button, &pressed);
    SDL_Joystick* js = pad_of(jid);
    return mrb_bool_value(js && SDL_JoystickSetVirtualButton(js, static_cast<int>(button), pressed ? 1 : 0) == 0);
}

// TestInput.set_hat(jid, hat, value)
static mrb_value test_set_hat(mrb_state* mrb, mrb_value)
{
    mrb_int jid, hat, value;
    mrb_get_args(mrb, "iii", &jid, &hat, &value);
    SDL_Joystick* js = pad_of(jid);
    return mrb_bool_value(js && SDL_JoystickSetVirtualHat(js, static_cast<int>(hat), static_cast<Uint8>(value)) == 0);
}

// TestInput.detach(jid): unplugs a virtual joystick
static mrb_value test_detach(mrb_state* mrb, mrb_value)
{
    mrb_int jid;
    mrb_get_args(mrb, "i", &jid);
    for (SDL_Joystick*& slot : g_pads) {
        if (slot && SDL_JoystickInstanceID(slot) == jid) {
            SDL_JoystickClose(slot);
            slot = nullptr;
        }
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == jid) return mrb_bool_value(SDL_JoystickDetachVirtual(i) == 0);
    }
    return mrb_false_value();
}

static void register_test_input(mrb_state* mrb)
{
    struct RClass* m = mrb_define_module(mrb, "TestInput");
    mrb_define_module_function(mrb, m, "push_key", test_push_key, MRB_ARGS_REQ(5));
    mrb_define_module_function(mrb, m, "push_keys", test_push_keys, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, m, "push_text", test_push_text, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, m, "push_mouse", test_push_mouse, MRB_ARGS_ARG(3, 2));
    mrb_define_module_function(mrb, m, "push_finger", test_push_finger, MRB_ARGS_REQ(5));
    mrb_define_module_function(mrb, m, "push_quit", test_push_quit, MRB_ARGS_NONE());
    mrb_define_module_function(mrb, m, "attach", test_attach, MRB_ARGS_ARG(2, 3));
    mrb_define_module_function(mrb, m, "set_axis", test_set_axis, MRB_ARGS_REQ(3));
    mrb_define_module_function(mrb, m, "set_button", test_set_button, MRB_ARGS_REQ(3));
    mrb_define_module_function(mrb, m, "set_hat", test_set_hat, MRB_ARGS_REQ(3));
    mrb_define_module_function(mrb, m, "detach", test_detach, MRB_ARGS_REQ(1));
}

int main(int argc, char** argv)
{
    // The headless window never has focus; joystick input must still count.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    script_host_set_test_registrar(register_test_input);
    return engine_main(argc, argv);
}
