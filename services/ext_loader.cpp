// Native extension loader: FFI::Misc#qvk_dlopen finds "native/linux-amd64/<name>.so" in the
// virtual file system, loads it in place when it lies in a directory on disk, or else copies it
// out of its archive into "velmorandi-sharedobjs/" in the write directory, loads the copy and
// unlinks it at once (the mapping stays). Then it calls the extension's entry points with the API
// lookup and the API table. Libraries are never unloaded. Simulation thread, inside a script call.
#include "services/ext_api.h"
#include "services/ffi.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "platform/native_fs.h"
#include "platform/shared_object.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/string.h>
#include <physfs.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr size_t PATH_BYTES = 4096;
constexpr int COPY_TRIES = 128;
constexpr const char* COPY_DIR = "velmorandi-sharedobjs";

typedef void (*RegisterWithLookup)(void* (*lookup)(const char*), mrb_state* vm, struct RClass* ffi);
typedef void (*RegisterWithApi)(mrb_state* vm, const ExtensionApi* api);

// Copy names already used this second: the dynamic loader would answer the earlier library for a
// reused path, so a second load in the same second takes the next index.
struct CopyNames {
    unsigned long long seconds;
    int next_index;
};

CopyNames g_copies;

mrb_value misc_native_qvk_dlopen(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    char path[PATH_BYTES];
    SDL_snprintf(path, sizeof path, "native/%s/%s", PLATFORM_NATIVE_DIR, name);
    SharedObject* object = dlopenfile(path);
    if (!object) {
        log_info("Engine", "* INFO - lib was NULL!");
        dlsymfile(object, "vmx_register_c_extensions");
        return mrb_nil_value();
    }
    void* with_lookup = dlsymfile(object, "vmx_register_c_extensions");
    if (with_lookup) {
        struct RClass* ffi = mrb_module_get(mrb, "FFI");
        reinterpret_cast<RegisterWithLookup>(with_lookup)(extension_api_lookup, mrb, ffi);
    }
    void* with_api = dlsymfile(object, "vmx_register_c_extensions_with_api");
    if (with_api) reinterpret_cast<RegisterWithApi>(with_api)(mrb, extension_api_fill());
    std::free(object);   // the handle was needed for the lookups only; the library stays loaded
    return mrb_nil_value();
}

mrb_value misc_native_get_dlopen_path(mrb_state* mrb, mrb_value)
{
    mrb_value name = mrb_nil_value();
    mrb_int given = mrb_get_args(mrb, "|S", &name);
    char path[PATH_BYTES];
    if (given == 0) {
        SDL_snprintf(path, sizeof path, "native/%s", PLATFORM_NATIVE_DIR);
    } else {
        SDL_snprintf(path, sizeof path, "native/%s/%s.%s", PLATFORM_NATIVE_DIR, mrb_string_value_cstr(mrb, &name),
                     PLATFORM_SHARED_OBJECT_EXT);
    }
    return mrb_str_new_cstr(mrb, path);
}

// Copies an archived library into the write directory; the copy's VFS name goes into name.
bool copy_out(const char* file, char* name, size_t size)
{
    size_t length = 0;
    char* bytes = vfs_read_all(file, &length);
    if (!bytes) return false;
    unsigned long long seconds = static_cast<unsigned long long>(std::time(nullptr));
    int first = g_copies.seconds == seconds ? g_copies.next_index : 0;
    bool written = false;
    for (int i = first; i < COPY_TRIES && !written; i++) {
        SDL_snprintf(name, size, "%s/obj-%llu-%d.%s", COPY_DIR, seconds, i, PLATFORM_SHARED_OBJECT_EXT);
        written = vfs_write_all(false, name, bytes, length);
        if (written) {
            g_copies.seconds = seconds;
            g_copies.next_index = i + 1;
        }
    }
    util_free(bytes);
    return written;
}

}  // namespace

SharedObject* load_shared_object(const char* dir, const char* file, bool delete_on_close)
{
    char joined[PATH_BYTES];
    size_t dir_length = dir ? SDL_strlen(dir) : 0;
    const char* separator = dir_length == 0 || dir[dir_length - 1] == '/' ? "" : "/";
    SDL_snprintf(joined, sizeof joined, "%s%s%s", dir ? dir : "", separator, file);
    char absolute[PATH_BYTES];
    if (!platform_real_path(joined, absolute, sizeof absolute)) return nullptr;
    // The dynamic loader opens the file as it is: a named pipe would hold it until a writer came.
    if (const char* kind = platform_special_file_kind(absolute)) {
        log_warn("Engine", "Couldn't load the native extension %s: it is %s, not a regular file. Put the "
                 "extension's library file at that path.", absolute, kind);
        return nullptr;
    }
    log_info("Engine", "* INFO - load_shared_object %s", absolute);
    void* library = SDL_LoadObject(absolute);
    if (delete_on_close) platform_remove_file(absolute);
    if (!library) {
        log_info("Engine", "* INFO - load_shared_object failed: %s", SDL_GetError());
        return nullptr;
    }
    SharedObject* object = static_cast<SharedObject*>(std::calloc(1, sizeof(SharedObject)));
    if (!object) return nullptr;   // the library stays loaded; nothing can use it
    object->library = library;
    object->loaded_from_copy = delete_on_close ? 1 : 0;
    return object;
}

SharedObject* dlopenfile(const char* path)
{
    log_info("Engine", "* INFO - dlopenfile %s", path);
    char file[PATH_BYTES];
    SDL_snprintf(file, sizeof file, "%s.%s", path, PLATFORM_SHARED_OBJECT_EXT);
    log_info("Engine", "* INFO - fname_with_extension %s", file);
    log_info("Engine", "* INFO - dlopenfile_internal %s", file);
    const char* real_dir = PHYSFS_getRealDir(file);
    log_info("Engine", "* INFO - PHYSFS_getRealDir is %s", real_dir ? real_dir : "(null)");

    SharedObject* object = nullptr;
    if (real_dir && platform_is_directory(real_dir)) {
        object = load_shared_object(real_dir, file, false);
    } else if (real_dir) {
        char copy[PATH_BYTES];
        if (copy_out(file, copy, sizeof copy)) {
            object = load_shared_object(PHYSFS_getWriteDir(), copy, true);
            if (!object) PHYSFS_delete(copy);
            PHYSFS_delete(COPY_DIR);   // succeeds only once it is empty
        }
    }
    if (!object) log_info("Engine", "* INFO - dlopenfile dlopenfile was NULL!");
    return object;
}

void* dlsymfile(SharedObject* object, const char* name)
{
    log_info("Engine", "* INFO - dlsymfile");
    if (!object) {
        log_info("Engine", "* INFO - lib was NULL!");
        return nullptr;
    }
    return SDL_LoadFunction(object->library, name);
}

void ffi_ext_register(mrb_state* mrb, struct RClass* misc)
{
    mrb_define_method(mrb, misc, "qvk_dlopen", misc_native_qvk_dlopen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "get_dlopen_path", misc_native_get_dlopen_path, MRB_ARGS_OPT(1));
}
