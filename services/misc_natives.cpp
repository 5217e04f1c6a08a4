// FFI::Misc services: log entries and cvars from script, text and sprite measurement against the
// render context's font and texture tables, the clipboard, the preferred locale, UUIDs, the
// environment, the machine's IPv4 address, and the answers other platforms fill in that are
// constant here. Simulation thread (main thread during boot); the measuring natives share the
// render thread's tables under RenderContext::cache_lock. No cvars of its own.
#include "services/ffi.h"

#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/process.h"
#include "platform/net.h"
#include "platform/random.h"
#include "render/draw_primitives.h"
#include "render/font.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/texture_cache.h"
#include "script_host/mruby_compat.h"
#include "services/ffi_state.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstring>
#include <mutex>

namespace {

// ---- log and cvars -----------------------------------------------------------------------------

// The text is taken as it is (counted, NULs and all): the log reads no more of it than one entry
// holds, however long it is.
mrb_value misc_native_log(mrb_state* mrb, mrb_value)
{
    const char* subsystem;
    mrb_int level;
    const char* text;
    mrb_int length = 0;
    mrb_get_args(mrb, "z!is!", &subsystem, &level, &text, &length);
    log_write_text(subsystem ? subsystem : "Game", static_cast<uint32_t>(level), text, static_cast<size_t>(length));
    return mrb_nil_value();
}

// A text longer than one log entry holds, cut as the log cuts it, with its note: what the framework
// also writes to logs/puts.log and logs/all.log, so that no part of the engine copies or writes the
// rest. A text within the bound comes back as it is.
mrb_value misc_native_cut_log_text(mrb_state* mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    const size_t length = static_cast<size_t>(RSTRING_LEN(text));
    const size_t keep = log_entry_keep(RSTRING_PTR(text), length);
    if (keep == length) return text;
    char note[LOG_ENTRY_NOTE_BYTES];
    const size_t note_length = log_entry_note(note, sizeof note, length - keep);
    mrb_value cut = mrb_str_new(mrb, RSTRING_PTR(text), static_cast<mrb_int>(keep));
    return mrb_str_cat(mrb, cut, note, note_length);
}

mrb_value misc_native_cvar_register(mrb_state* mrb, mrb_value)
{
    const char *name, *description, *type_name, *default_text;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
    CvarType type = cvar_type_from_name(type_name);
    if (!type) {
        log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, type, description, nullptr, default_text));
}

// Builds a String from native bytes that must be freed even when the allocation raises.
struct NativeText {
    const char* text;
    size_t length;
};

mrb_value native_text_body(mrb_state* mrb, void* user)
{
    const NativeText* t = static_cast<const NativeText*>(user);
    return mrb_str_new(mrb, t->text, static_cast<mrb_int>(t->length));
}

mrb_value string_then_free(mrb_state* mrb, char* text, void (*release)(void*))
{
    NativeText native = {text, SDL_strlen(text)};
    mrb_value result;
    bool ok = script_protect(mrb, native_text_body, &native, &result);
    release(text);
    if (!ok) mrb_exc_raise(mrb, result);
    return result;
}

void release_sdl(void* text)
{
    SDL_free(text);
}

void release_cvar_text(void* text)
{
    CvarValue v{};
    v.type = CVAR_TYPE_STRING;
    v.text = static_cast<char*>(text);
    cvar_value_free(&v);
}

mrb_value misc_native_cvar_get(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    CvarValue v{};
    if (!cvar_get_value(name, &v)) return mrb_nil_value();
    switch (v.type) {
        case CVAR_TYPE_STRING:
            if (!v.text) return mrb_str_new_lit(mrb, "");
            return string_then_free(mrb, v.text, release_cvar_text);
        case CVAR_TYPE_INT: return mrb_int_value(mrb, v.i32);
        case CVAR_TYPE_UINT: return mrb_int_value(mrb, static_cast<mrb_int>(v.u32));
        case CVAR_TYPE_FLOAT: return mrb_float_value(mrb, v.f32);
        case CVAR_TYPE_BOOL: return mrb_bool_value(v.i32 != 0);
    }
    cvar_value_free(&v);
    return mrb_nil_value();
}

mrb_value misc_native_cvar_set(mrb_state* mrb, mrb_value)
{
    const char *name, *text;
    mrb_get_args(mrb, "zz", &name, &text);
    CvarType type = static_cast<CvarType>(0);
    cvar_lookup(name, &type, nullptr);
    if (!type) return mrb_false_value();  // an unregistered name is refused, never made pending from script
    return mrb_bool_value(cvar_set(name, text));
}

mrb_value misc_native_cvar_islocked(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_is_locked(name) != 0);
}

// The status the process ends with once the engine has shut down in order (0 unless set).
mrb_value misc_native_set_exit_status(mrb_state* mrb, mrb_value)
{
    mrb_int status;
    mrb_get_args(mrb, "i", &status);
    if (status < 0 || status > 255) mrb_raisef(mrb, E_ARGUMENT_ERROR, "exit status %i is not in 0..255", status);
    engine_set_exit_code(static_cast<int>(status));
    return mrb_nil_value();
}

// ---- measurement ---------------------------------------------------------------------------------

// The text of a String as a label draws it: its bytes up to the first NUL byte, which ends a label's
// text (the record keeps every byte, the drawer stops there). Never raises for a NUL.
const char* text_as_drawn(mrb_state* mrb, mrb_value* string)
{
    const char* bytes = RSTRING_PTR(*string);
    if (std::memchr(bytes, 0, static_cast<size_t>(RSTRING_LEN(*string)))) return bytes;
    return mrb_string_value_cstr(mrb, string);  // terminated; no NUL inside, so no error
}

// [w, h] of a label of this text: at size_px when it is positive, else at the pixel size the label
// takes from its size enum (2 x size_enum, dropping any fraction, + 22), both in single precision
// as the label record carries them.
mrb_value misc_native_calcstringbox(mrb_state* mrb, mrb_value)
{
    mrb_value text, font_path = mrb_nil_value();
    mrb_float size_enum;
    mrb_float size_px = -1.0;
    mrb_get_args(mrb, "Sf|S!f", &text, &size_enum, &font_path, &size_px);
    const char* measured = text_as_drawn(mrb, &text);
    const char* font_name = mrb_nil_p(font_path) ? nullptr : text_as_drawn(mrb, &font_path);
    float w = 0.0f, h = 0.0f;
    const Font* font = font_get(ffi_state()->render_context, font_name);
    if (font) {
        const float pixels = render_label_pixel_size(static_cast<float>(size_enum), static_cast<float>(size_px));
        text_measure_fine(font, measured, pixels, &w, &h);
    }
    mrb_value box[2] = {mrb_float_value(mrb, w), mrb_float_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

mrb_value misc_native_calcspritebox(mrb_state* mrb, mrb_value)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    // Sprites take a Symbol path by its name (a render target's, a pixel array's or a file's).
    const char* path;
    if (mrb_symbol_p(arg)) {
        mrb_int length = 0;
        path = mrb_sym_name_len(mrb, mrb_symbol(arg), &length);
    } else {
        path = mrb_string_value_cstr(mrb, &arg);
    }
    int w = -1, h = -1;
    if (!texture_drawn_size(ffi_state()->render_context, path, &w, &h) || w == -1) return mrb_nil_value();
    mrb_value box[2] = {mrb_int_value(mrb, w), mrb_int_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

// ---- clipboard, locale, environment ----------------------------------------------------------------

mrb_value misc_native_getclipboard(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    char* text = SDL_GetClipboardText();
    if (!text) return mrb_str_new_lit(mrb, "");
    return string_then_free(mrb, text, release_sdl);
}

mrb_value misc_native_setclipboard(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_get_args(mrb, "z", &text);
    return mrb_bool_value(SDL_SetClipboardText(text) == 0);
}

mrb_value misc_native_get_locale(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    SDL_Locale* locales = SDL_GetPreferredLocales();
    if (!locales) return mrb_nil_value();
    char language[64] = "";
    if (locales[0].language) SDL_strlcpy(language, locales[0].language, sizeof language);
    SDL_free(locales);
    return mrb_str_new_cstr(mrb, language);
}

mrb_value misc_native_create_uuid(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    unsigned char b[16];
    if (!platform_random_bytes(b, sizeof b)) mrb_raise(mrb, E_RUNTIME_ERROR, "the system random source is unavailable");
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);   // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);   // variant bits 10
    char text[37];
    SDL_snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                 b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return mrb_str_new(mrb, text, 36);
}

mrb_value misc_native_setenv(mrb_state* mrb, mrb_value)
{
    const char *name, *value;
    mrb_value overwrite_arg;
    mrb_get_args(mrb, "zzo", &name, &value, &overwrite_arg);
    int overwrite = mrb_true_p(overwrite_arg) ? 1 : 0;
    int result = SDL_setenv(name, value, overwrite);
    SDL_Log("SDL_setenv(%s, %s, %d) = %d", name, value, overwrite, result);
    return mrb_nil_value();
}

mrb_value misc_native_getenv(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    const char* value = SDL_getenv(name);
    return value ? mrb_str_new_cstr(mrb, value) : mrb_nil_value();
}

mrb_value misc_native_get_local_ip_address(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    char address[64] = {};
    if (!net_get_local_ip_address(address, sizeof address)) return mrb_nil_value();
    return mrb_str_new_cstr(mrb, address);
}

// ---- constant answers on this platform ---------------------------------------------------------------

mrb_value misc_native_nil(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_nil_value();
}

mrb_value misc_native_nil_1(mrb_state* mrb, mrb_value)
{
    mrb_value ignored;
    mrb_get_args(mrb, "o", &ignored);
    return mrb_nil_value();
}

mrb_value misc_native_say(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_get_args(mrb, "z", &text);
    return mrb_nil_value();
}

mrb_value misc_native_device_size(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_ary_new(mrb);
}

mrb_value misc_native_touch_enabled(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_false_value();
}

mrb_value misc_native_standard_user_defaults(mrb_state* mrb, mrb_value)
{
    mrb_value ignored;
    mrb_get_args(mrb, "o", &ignored);
    return mrb_hash_new(mrb);
}

struct MiscNative {
    const char* name;
    mrb_func_t function;
    mrb_aspec arguments;
};

// Misc natives in the order the class lists them; the controller, XML/JSON, HTTP, development
// server and extension natives of the same class come from their own registrars.
const MiscNative MISC_NATIVES[] = {
    {"get_thermal_state",             misc_native_nil,                     MRB_ARGS_NONE()},
    {"calcstringbox",                 misc_native_calcstringbox,           MRB_ARGS_ARG(2, 2)},
    {"calcspritebox",                 misc_native_calcspritebox,           MRB_ARGS_REQ(1)},
    {"getclipboard",                  misc_native_getclipboard,            MRB_ARGS_NONE()},
    {"setclipboard",                  misc_native_setclipboard,            MRB_ARGS_REQ(1)},
    {"get_local_ip_address",          misc_native_get_local_ip_address,    MRB_ARGS_NONE()},
    {"device_size",                   misc_native_device_size,             MRB_ARGS_NONE()},
    {"log",                           misc_native_log,                     MRB_ARGS_REQ(3)},
    {"cut_log_text",                  misc_native_cut_log_text,            MRB_ARGS_REQ(1)},
    {"cvar_register",                 misc_native_cvar_register,           MRB_ARGS_REQ(4)},
    {"cvar_get",                      misc_native_cvar_get,                MRB_ARGS_REQ(1)},
    {"cvar_set",                      misc_native_cvar_set,                MRB_ARGS_REQ(2)},
    {"cvar_islocked",                 misc_native_cvar_islocked,           MRB_ARGS_REQ(1)},
    {"set_exit_status",               misc_native_set_exit_status,         MRB_ARGS_REQ(1)},
    {"touch_enabled?",                misc_native_touch_enabled,           MRB_ARGS_NONE()},
    {"get_locale",                    misc_native_get_locale,              MRB_ARGS_NONE()},
    {"android_get_sharedPreferences", misc_native_nil_1,                   MRB_ARGS_REQ(1)},
    {"ios_get_standardUserDefaults",  misc_native_standard_user_defaults,  MRB_ARGS_REQ(1)},
    {"request_quit_fatal",            misc_native_nil_1,                   MRB_ARGS_REQ(1)},
    {"create_uuid",                   misc_native_create_uuid,             MRB_ARGS_NONE()},
    {"say",                           misc_native_say,                     MRB_ARGS_REQ(1)},
    {"setenv",                        misc_native_setenv,                  MRB_ARGS_REQ(3)},
    {"getenv",                        misc_native_getenv,                  MRB_ARGS_REQ(1)},
};

}  // namespace

int net_get_local_ip_address(char* buffer, size_t size)
{
    if (!platform_local_ipv4(buffer, size)) {
        log_error("Engine", "Failed to retrieve IP Address: the interface list (getifaddrs) is unavailable.");
        return 0;
    }
    return 1;
}

void ffi_misc_register(mrb_state* mrb, struct RClass* misc)
{
    for (const MiscNative& n : MISC_NATIVES) mrb_define_method(mrb, misc, n.name, n.function, n.arguments);
    mrb_define_const(mrb, misc, "LOG_ENTRY_MAX_BYTES", mrb_int_value(mrb, static_cast<mrb_int>(LOG_ENTRY_MAX_BYTES)));
}
