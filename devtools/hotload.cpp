// Native hot reload: QVKRuntime#reload_requested_ruby_files_synchronously loads every file the
// runtime queued (sources compiled and run at top level, ".rbc" files read as bytecode), then
// tells the runtime the list is done; a queued file that cannot be read raises. It is entered again
// from inside a file it loads when that file requires another one. Simulation thread only (main
// thread while a test drives the VM).
#include "devtools/hotload.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/dump.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <cstring>

#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "script_host/mruby_compat.h"
#include "services/mrb_natives.h"

namespace {

constexpr size_t HOTLOAD_MESSAGES_MAX = 3000;

bool has_rbc_extension(const char* path, size_t length)
{
    return length >= 4 && SDL_strcasecmp(path + length - 4, ".rbc") == 0;
}

struct NativeBytes {
    const char* data;
    size_t length;
    mrb_irep* irep;  // load_bytecode's result
};

mrb_value copy_bytes_body(mrb_state* mrb, void* userdata)
{
    const NativeBytes* bytes = static_cast<const NativeBytes*>(userdata);
    return mrb_str_new(mrb, bytes->data, static_cast<mrb_int>(bytes->length));
}

mrb_value read_irep_body(mrb_state* mrb, void* userdata)
{
    NativeBytes* bytes = static_cast<NativeBytes*>(userdata);
    bytes->irep = mrb_read_irep_buf(mrb, bytes->data, bytes->length);
    return mrb_nil_value();
}

// Runs one source file. The text is copied into a script String under the protected call and the
// native buffer freed before anything can raise: the code's exception (or a failed allocation)
// unwinds straight through here to the requiring script.
void load_source(mrb_state* mrb, const char* path, char* text, size_t length)
{
    NativeBytes bytes = {text, length, nullptr};
    mrb_value source;
    const bool copied = script_protect(mrb, copy_bytes_body, &bytes, &source);
    SDL_free(text);
    if (!copied) mrb_exc_raise(mrb, source);
    char messages[HOTLOAD_MESSAGES_MAX];
    if (!mrb_run_source(mrb, RSTRING_PTR(source), static_cast<size_t>(RSTRING_LEN(source)), path, messages,
                        sizeof messages)) {
        SDL_Log("* Failed to load/reload %s\n%s", text_shown(path).c_str(), messages);  // (freed before the raise)
        mrb_raise(mrb, E_RUNTIME_ERROR, messages);
    }
}

void load_bytecode(mrb_state* mrb, char* data, size_t length)
{
    NativeBytes bytes = {data, length, nullptr};
    mrb_value exception;
    const bool read = script_protect(mrb, read_irep_body, &bytes, &exception);
    SDL_free(data);
    if (!read) {
        if (bytes.irep) mrb_irep_decref(mrb, bytes.irep);
        mrb_exc_raise(mrb, exception);
    }
    mrb_irep* irep = bytes.irep;
    if (!irep) return;  // unreadable bytecode with no error of the interpreter's own is skipped
    struct RProc* proc = mrb_proc_new(mrb, irep);
    mrb_irep_decref(mrb, irep);
    script_run_top_level(mrb, proc);
}

mrb_value hotload_native_reload_synchronously(mrb_state* mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mrb_value list = mrb_funcall(mrb, self, "get_ruby_reload_list", 0);
    if (!mrb_array_p(list)) return mrb_nil_value();
    mrb_int count = RARRAY_LEN(list);
    while (RARRAY_LEN(list) > 0) {
        int arena = mrb_gc_arena_save(mrb);
        mrb_value path = mrb_obj_as_string(mrb, mrb_ary_shift(mrb, list));
        const char* path_text = mrb_string_value_cstr(mrb, &path);
        size_t length = 0;
        VfsReadError why;
        char* data = vfs_read_all(path_text, &length, &why);
        // The runtime looked before it queued the file; one taken away or replaced since (by a named
        // pipe, a directory) is not loaded, and the require or reload that asked for it fails.
        if (!data) {
            mrb_funcall(mrb, self, "__record_reload_failed__", 1, path);
            mrb_raisef(mrb, E_RUNTIME_ERROR, "Couldn't read %s: %s. Nothing of it was loaded.", path_text, why.text);
        }
        if (has_rbc_extension(path_text, static_cast<size_t>(RSTRING_LEN(path)))) load_bytecode(mrb, data, length);
        else load_source(mrb, path_text, data, length);
        mrb_gc_arena_restore(mrb, arena);
    }
    // A parse kept by a check whose file was not loaded here is not kept any longer.
    mrb_checked_source_drop(mrb);
    if (count > 0) mrb_funcall(mrb, self, "reload_complete", 0);
    return mrb_nil_value();
}

}  // namespace

void hotload_register_natives(mrb_state* mrb)
{
    struct RClass* runtime = mrb_class_get(mrb, "QVKRuntime");
    mrb_define_method(mrb, runtime, "reload_requested_ruby_files_synchronously", hotload_native_reload_synchronously,
                      MRB_ARGS_NONE());
}
