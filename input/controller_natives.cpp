// Script bindings of the controller subsystem: FFI::Misc#close_raw_joystick,
// #add_controller_config and #convert_rawjoystick_to_controller (for the controller set-up
// screen), and QVK::Controller.__stick_angle__ (stick angles made natively so that the four
// cardinal directions are exact). Simulation thread.
#include "input/controller_natives.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/string.h>

#include <cstring>

#include "engine/fileutil.h"
#include "input/controller_keys.h"
#include "input/controllers.h"
#include "script_host/script_host.h"

static mrb_value misc_native_close_raw_joystick(mrb_state* mrb, mrb_value)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    if (id >= INT32_MIN && id <= INT32_MAX) controller_close_raw_joystick(static_cast<SDL_JoystickID>(id));
    return mrb_nil_value();
}

// Adds the mapping for this run, then keeps it for the next ones in the base directory (a failed
// write is not reported: the mapping still holds now).
static mrb_value misc_native_add_controller_config(mrb_state* mrb, mrb_value)
{
    const char* mapping;
    mrb_get_args(mrb, "z", &mapping);
    SDL_GameControllerAddMapping(mapping);
    const char* base = g_script_host.base_dir ? g_script_host.base_dir : ".";
    if (char* line = str_printf_alloc("%s%s", mapping, "\r\n")) {
        native_append_file(base, "user_controller_mappings.txt", line, std::strlen(line));
        SDL_free(line);
    }
    return mrb_nil_value();
}

static mrb_value misc_native_convert_rawjoystick_to_controller(mrb_state* mrb, mrb_value)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    if (id >= INT32_MIN && id <= INT32_MAX) controller_convert_raw_joystick(&g_script_host, static_cast<SDL_JoystickID>(id));
    return mrb_nil_value();
}

static mrb_value controller_native_stick_angle(mrb_state* mrb, mrb_value)
{
    mrb_float x, y;
    mrb_get_args(mrb, "ff", &x, &y);
    return mrb_float_value(mrb, controller_stick_angle(x, y));
}

void controller_register_natives(mrb_state* mrb)
{
    struct RClass* misc = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc");
    mrb_define_method(mrb, misc, "close_raw_joystick",                 misc_native_close_raw_joystick,                 MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "add_controller_config",              misc_native_add_controller_config,              MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "convert_rawjoystick_to_controller",  misc_native_convert_rawjoystick_to_controller,  MRB_ARGS_REQ(1));

    struct RClass* qvk = mrb_define_module(mrb, "QVK");
    struct RClass* controller = mrb_define_class_under(mrb, qvk, "Controller", mrb->object_class);
    mrb_define_class_method(mrb, controller, "__stick_angle__", controller_native_stick_angle, MRB_ARGS_REQ(2));
}
