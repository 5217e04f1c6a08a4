// FFI::File: the script's file service over the virtual file system (reads, listings, stats,
// deletes in the write directory, mounts) and over native paths below the game directory
// (write, append, delete_game_file) or the base directory (write_root, append_root, and append_root_kept for the
// development logs, which keeps the file open between appends). Reads answer nil/false/-1 on
// failure; writes answer false, each failure told in one log line; only delete raises. Thread that owns the VM; no cvars.
#include "services/ffi.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "platform/native_fs.h"
#include "render/image.h"
#include "script_host/mruby_compat.h"
#include "services/ffi_paths.h"
#include "services/ffi_state.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <physfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- building results from native buffers --------------------------------------------------
// A script allocation can raise; the native buffer is freed before the raise continues.

struct BufferArgs {
    const char* data;
    size_t length;
};

mrb_value string_body(mrb_state* mrb, void* userdata)
{
    const BufferArgs* buffer = static_cast<const BufferArgs*>(userdata);
    return mrb_str_new(mrb, buffer->data, static_cast<mrb_int>(buffer->length));
}

struct ListArgs {
    char** names;
    size_t count;
};

mrb_value list_body(mrb_state* mrb, void* userdata)
{
    const ListArgs* list = static_cast<const ListArgs*>(userdata);
    mrb_value result = mrb_ary_new_capa(mrb, static_cast<mrb_int>(list->count));
    int arena = mrb_gc_arena_save(mrb);
    for (size_t i = 0; i < list->count; i++) {
        if (i > 0 && std::strcmp(list->names[i], list->names[i - 1]) == 0) continue;
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, list->names[i]));
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

struct ImageArgs {
    const uint8_t* pixels;
    int w;
    int h;
};

mrb_value image_body(mrb_state* mrb, void* userdata)
{
    const ImageArgs* image = static_cast<const ImageArgs*>(userdata);
    const int64_t count = int64_t(image->w) * int64_t(image->h);
    mrb_value pixels = mrb_ary_new_capa(mrb, static_cast<mrb_int>(count));
    for (int64_t i = 0; i < count; i++) {
        const uint8_t* p = image->pixels + i * 4;
        uint32_t rgba = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        mrb_ary_push(mrb, pixels, mrb_int_value(mrb, static_cast<mrb_int>(rgba)));
    }
    mrb_value parts[3] = {pixels, mrb_int_value(mrb, image->w), mrb_int_value(mrb, image->h)};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

// Runs body, frees the native buffer, then returns the result or continues the raise.
mrb_value build_then_free(mrb_state* mrb, mrb_protect_error_func* body, void* userdata, void (*release)(void*),
                          void* buffer)
{
    mrb_value result;
    bool ok = script_protect(mrb, body, userdata, &result);
    release(buffer);
    if (!ok) mrb_exc_raise(mrb, result);
    return result;
}

void release_util(void* buffer)
{
    util_free(buffer);
}

void release_image(void* buffer)
{
    image_free(buffer);
}

void release_physfs_list(void* buffer)
{
    PHYSFS_freeList(buffer);
}

// ---- natives ---------------------------------------------------------------------------------

// Stores the data; false with why (a phrase) in why_text, and the errno value (EINVAL for a path
// the service refuses) in *error.
bool store_data(bool append, bool below_base, const char* path, size_t path_length, const char* data,
                size_t data_length, char* why_text, size_t why_size, int* error)
{
    if (const char* refused = ffi_write_path_problem(path, path_length)) {
        *error = EINVAL;
        std::snprintf(why_text, why_size, "the path %s", refused);
        return false;
    }
    const FfiState* state = ffi_state();
    const char* directory = below_base ? state->base_dir.c_str() : state->game_dir.c_str();
    *error = 0;
    if (native_store_file_n(append, directory, path, path_length, data, data_length, error)) return true;
    std::snprintf(why_text, why_size, "%s", native_store_error_text(*error));
    return false;
}

// A write or append that failed: one line naming the file, the game's line that asked, why and what
// to do. A game that writes every tick to a full disk is told 30 times, not 60 times a second.
void tell_store_failed(mrb_state* mrb, bool append, bool below_base, const char* path, size_t path_length,
                       const char* why, int error)
{
    static uint32_t told = 0;
    if (__atomic_load_n(&told, __ATOMIC_RELAXED) >= 30) return;
    const mrb_value site = script_game_call_site(mrb);
    const FfiState* state = ffi_state();
    // No script call below: the shown path is freed before control goes back to the script.
    const std::string shown = text_shown(path, std::min<size_t>(path_length, 1024));
    log_ratelimited(&told, "Engine", LOG_LEVEL_WARN,
                    "Couldn't %s '%s' below the %s directory %s (%.*s): %s. %s %s",
                    append ? "append to" : "write", shown.c_str(),
                    below_base ? "base" : "game", below_base ? state->base_dir.c_str() : state->game_dir.c_str(),
                    static_cast<int>(RSTRING_LEN(site)), RSTRING_PTR(site), why,
                    append ? "Nothing was appended: the file is as it was." : "The file is as it was.",
                    ffi_store_failure_advice(error));
}

// A failed store told to a caller that tells of it in its own words: [kind, why], kind :conflict
// when the path holds what a write never replaces (a symbolic link, a directory, a special file) or
// leaves the game directory, :denied when the system forbids it (permissions, a read-only file
// system), :failed otherwise; why is a phrase that completes "Couldn't write PATH: " ("no space is
// left on the disk").
mrb_value failure_in_words(mrb_state* mrb, int error, const char* why)
{
    const char* kind = "failed";
    if (error == EINVAL || error == ELOOP || error == EISDIR || error == ENOTDIR || error == EEXIST) {
        kind = "conflict";
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        kind = "denied";
    }
    mrb_value pair[2] = {mrb_symbol_value(mrb_intern_cstr(mrb, kind)), mrb_str_new_cstr(mrb, why)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

// The natives that store their two arguments (a path and the data). A failure is told in the log
// and answered false; with in_words (a caller that tells of it in its own words: the game-state save,
// the code editor's route answering its client) nothing is logged and the answer is nil when every
// byte was written, else [kind, why] as above.
mrb_value file_store(mrb_state* mrb, bool append, bool below_base, bool in_words = false)
{
    const char* path;
    mrb_int path_length;
    const char* data;
    mrb_int data_length;
    mrb_get_args(mrb, "ss", &path, &path_length, &data, &data_length);
    char why[256];
    int error = 0;
    if (store_data(append, below_base, path, static_cast<size_t>(path_length), data, static_cast<size_t>(data_length),
                   why, sizeof why, &error)) {
        return in_words ? mrb_nil_value() : mrb_true_value();
    }
    if (in_words) return failure_in_words(mrb, error, why);
    tell_store_failed(mrb, append, below_base, path, static_cast<size_t>(path_length), why, error);
    return mrb_false_value();
}

mrb_value file_native_write_or_why(mrb_state* mrb, mrb_value)
{
    return file_store(mrb, false, false, true);
}

// Why write, append and delete refuse a path (a phrase after "the path"), nil when they take it.
mrb_value file_native_write_refusal(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_int path_length;
    mrb_get_args(mrb, "s", &path, &path_length);
    const char* problem = ffi_write_path_problem(path, static_cast<size_t>(path_length));
    return problem ? mrb_str_new_cstr(mrb, problem) : mrb_nil_value();
}

// Every native that reads through the virtual file system takes the path in the spelling writes take
// (ffi_vfs_path): "./a.txt" reads what write_file("./a.txt") wrote. use's answer for the tidied path,
// which is gone before the caller can raise.
template <typename Use>
auto on_vfs_path(const char* path, Use&& use)
{
    const std::string clean = ffi_vfs_path(path, std::strlen(path));
    return use(clean.c_str());
}

mrb_value file_native_mtime(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    return mrb_int_value(mrb, on_vfs_path(path, vfs_file_mtime));
}

// Hot reload's look at a watched file: the stamp that changes with every save (-1: nothing there),
// whether a save could still leave it unchanged, and the digest of the content that tells then.
mrb_value file_native_watch_stamp(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    return mrb_int_value(mrb, on_vfs_path(path, [](const char* clean) { return vfs_watch_stamp(clean); }));
}

mrb_value file_native_changed_lately(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    bool lately = false;
    on_vfs_path(path, [&lately](const char* clean) { return vfs_watch_stamp(clean, &lately); });
    return mrb_bool_value(lately);
}

mrb_value file_native_content_digest(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    return mrb_int_value(mrb, on_vfs_path(path, vfs_content_digest));
}

mrb_value file_native_path_exists(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(on_vfs_path(path, vfs_exists));
}

mrb_value file_native_read(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    static uint32_t unreadable = 0;
    char* contents = ffi_read_game_file(path, &length, "the read", &unreadable);
    if (!contents) return mrb_nil_value();
    BufferArgs buffer = {contents, length};
    return build_then_free(mrb, string_body, &buffer, release_util, contents);
}

void release_malloc(void* buffer)
{
    free(buffer);
}

// read_in_game_dir's and read_or_why's answer for a path they cannot read: why, as a phrase (nil when nothing is there).
mrb_value read_problem_pair(mrb_state* mrb, const char* why)
{
    mrb_value pair[2] = {mrb_nil_value(), why ? mrb_str_new_cstr(mrb, why) : mrb_nil_value()};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

mrb_value text_pair_body(mrb_state* mrb, void* userdata)
{
    mrb_value pair[2] = {string_body(mrb, userdata), mrb_nil_value()};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

// [text, nil] for a regular file below the game directory, reached also through symbolic links
// that lead to a file inside it; [nil, why] otherwise, why nil when there is nothing at the path.
// Only where read (the virtual file system, which follows no link) answered nil: a link that stays
// inside the game directory reads nothing the game could not read by the file's own name.
mrb_value file_native_read_in_game_dir(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_int path_length;
    mrb_get_args(mrb, "s", &path, &path_length);
    char why[512];
    why[0] = '\0';
    char* contents = nullptr;
    size_t length = 0;
    if (const char* refused = ffi_write_path_problem(path, static_cast<size_t>(path_length))) {
        std::snprintf(why, sizeof why, "the path %s", refused);
    } else {
        PlatformReadResult result;
        {
            const std::string relative(path, static_cast<size_t>(path_length));
            contents = platform_read_file_inside(ffi_state()->game_dir.c_str(), relative.c_str(), &length, &result);
        }
        ffi_read_problem_text(result.problem, result.error, result.where, why, sizeof why);
    }
    if (!contents) return read_problem_pair(mrb, why[0] ? why : nullptr);
    BufferArgs buffer = {contents, length};
    return build_then_free(mrb, text_pair_body, &buffer, release_malloc, contents);
}

// [text, nil] for a file read as read reads it (the virtual file system, which follows no link); [nil,
// why] otherwise, why nil when nothing is there. Nothing is logged: the caller tells of it in its own
// words (the command line's --eval and --test, in one line naming the switch; require and hot reload,
// in the error that names the file).
mrb_value file_native_read_or_why(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    VfsReadError why;
    char* contents = on_vfs_path(path, [&](const char* clean) { return vfs_read_all(clean, &length, &why); });
    if (!contents) return read_problem_pair(mrb, why.problem == VFS_READ_MISSING ? nullptr : why.text);
    BufferArgs buffer = {contents, length};
    return build_then_free(mrb, text_pair_body, &buffer, release_util, contents);
}

mrb_value file_native_write(mrb_state* mrb, mrb_value)
{
    return file_store(mrb, false, false);
}

mrb_value file_native_append(mrb_state* mrb, mrb_value)
{
    return file_store(mrb, true, false);
}

mrb_value file_native_write_root(mrb_state* mrb, mrb_value)
{
    return file_store(mrb, false, true);
}

mrb_value file_native_append_root(mrb_state* mrb, mrb_value)
{
    return file_store(mrb, true, true);
}

// The framework's development logs (logs/puts.log, logs/all.log) take an append per puts: the file
// stays open between calls, and a run writes at most log.max_file_mb to each.
mrb_value file_native_append_root_kept(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_int path_length;
    const char* data;
    mrb_int data_length;
    mrb_get_args(mrb, "ss", &path, &path_length, &data, &data_length);
    if (!ffi_write_path_ok(path, static_cast<size_t>(path_length))) return mrb_false_value();
    return mrb_bool_value(native_append_kept(ffi_state()->base_dir.c_str(), path, static_cast<size_t>(path_length),
                                             data, static_cast<size_t>(data_length), log_file_limit_bytes()));
}

mrb_value file_native_get_base_dir(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    const std::string& dir = ffi_state()->base_dir;
    return mrb_str_new(mrb, dir.data(), static_cast<mrb_int>(dir.size()));
}

mrb_value file_native_get_game_dir(mrb_state* mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    const std::string& dir = ffi_state()->game_dir;
    return mrb_str_new(mrb, dir.data(), static_cast<mrb_int>(dir.size()));
}

mrb_value file_native_load_image(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    int w = 0;
    int h = 0;
    uint8_t* pixels = on_vfs_path(path, [&](const char* clean) { return image_load_rgba(clean, &w, &h); });
    if (!pixels) return mrb_nil_value();
    if (!image_size_ok(w, h)) {
        image_free(pixels);
        return mrb_nil_value();
    }
    ImageArgs image = {pixels, w, h};
    return build_then_free(mrb, image_body, &image, release_image, pixels);
}

mrb_value file_native_list(mrb_state* mrb, mrb_value)
{
    const char* dir;
    mrb_get_args(mrb, "z", &dir);
    char** names = on_vfs_path(dir, PHYSFS_enumerateFiles);
    if (!names) return mrb_ary_new(mrb);
    size_t count = 0;
    while (names[count]) count++;
    // Byte order (strcmp compares unsigned bytes); a name found in two mounts sorts twice.
    std::sort(names, names + count, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    ListArgs list = {names, count};
    return build_then_free(mrb, list_body, &list, release_physfs_list, names);
}

mrb_value names_body(mrb_state* mrb, void* userdata)
{
    const std::vector<std::string>* names = static_cast<const std::vector<std::string>*>(userdata);
    mrb_value result = mrb_ary_new_capa(mrb, static_cast<mrb_int>(names->size()));
    int arena = mrb_gc_arena_save(mrb);
    for (const std::string& name : *names) {
        mrb_ary_push(mrb, result, mrb_str_new(mrb, name.data(), static_cast<mrb_int>(name.size())));
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

// list_files: the entries of a directory of the game, those write, append and delete_game_file
// reach below game_dir, wherever that lies and however its path was written (relative to the
// working directory, through "..", absolute). A game directory that is the base directory is the
// root of the virtual file system, where an archive inside the executable may add files: it is
// listed there, over every mount. In a released game that directory is the player's data directory,
// mounted before the game's own files: both are listed, but not the engine's directory, unless the
// game lies in it. "", "." and "/" name the game directory itself; a path that climbs out with ".."
// lists nothing. Byte order, each name once; symbolic links are left out and not followed, as the
// virtual file system does.
void game_dir_names(const char* path, size_t length, std::vector<std::string>* names)
{
    size_t start = 0;
    while (start < length && path[start] == '/') start++;
    if (start < length && ffi_write_path_problem(path + start, length - start)) return;
    // The levels joined by single slashes, without "." levels: the virtual file system takes no other.
    const std::string relative = ffi_vfs_path(path + start, length - start);
    const FfiState* state = ffi_state();
    if (platform_same_directory(state->game_dir.c_str(), state->base_dir.c_str())) {
        char** listed = PHYSFS_enumerateFiles(relative.c_str());
        if (!listed) return;
        const std::string& engine = state->engine_mount;
        std::string entry;
        for (char** name = listed; *name; name++) {
            if (!engine.empty()) {
                // The first mount that holds the entry answers for it: the data directory and the
                // game's files come before the engine's directory.
                entry = relative.empty() ? std::string(*name) : relative + '/' + *name;
                const char* holder = PHYSFS_getRealDir(entry.c_str());
                if (holder && engine == holder) continue;
            }
            names->emplace_back(*name);
        }
        PHYSFS_freeList(listed);
    } else if (platform_list_dir_nofollow(state->game_dir.c_str(), relative.c_str(), names) != 0) {
        names->clear();
        return;
    }
    // std::string compares bytes as unsigned, as strcmp does.
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
}

mrb_value file_native_list_game_dir(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_int path_length;
    mrb_get_args(mrb, "s", &path, &path_length);
    mrb_value result;
    bool ok;
    {
        // Freed before a raise from building the Array continues.
        std::vector<std::string> names;
        game_dir_names(path, static_cast<size_t>(path_length), &names);
        ok = script_protect(mrb, names_body, &names, &result);
    }
    if (!ok) mrb_exc_raise(mrb, result);
    return result;
}

[[noreturn]] void raise_delete_error(mrb_state* mrb, int code)
{
    const char* name = ffi_physfs_error_name(code);
    if (name) mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s", name);
    mrb_raisef(mrb, E_RUNTIME_ERROR,
               "Unknown error occurred in delete_file. The file system answered error code %d; "
               "please report this together with the path that was deleted.",
               code);
}

mrb_value file_native_delete(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    const int code = on_vfs_path(path, [path](const char* clean) {
        // An empty path ("", "./") names the write directory itself; the directory must not go.
        if (!ffi_write_path_ok(path, std::strlen(path)) || !*clean) return int(PHYSFS_ERR_BAD_FILENAME);
        return PHYSFS_delete(clean) ? int(PHYSFS_ERR_OK) : int(PHYSFS_getLastErrorCode());
    });
    if (code == PHYSFS_ERR_OK) return mrb_nil_value();
    raise_delete_error(mrb, code);
}

// The file (or empty directory) below game_dir, where write and append put it, wherever the game
// directory lies: true once removed, false when nothing is there. Other failures raise as delete does.
mrb_value file_native_delete_game_file(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_int path_length;
    mrb_get_args(mrb, "s", &path, &path_length);
    int code;
    if (!ffi_write_path_ok(path, static_cast<size_t>(path_length))) {
        // An empty path names the game directory itself; the directory must not go.
        code = PHYSFS_ERR_BAD_FILENAME;
    } else {
        const int error = native_remove_file(ffi_state()->game_dir.c_str(), path, static_cast<size_t>(path_length));
        if (error == 0) return mrb_true_value();
        if (error == ENOENT || error == ENOTDIR) return mrb_false_value();
        code = ffi_physfs_code_of_errno(error);
    }
    raise_delete_error(mrb, code);
}

// The stat Hash's keys and file types, interned when FFI::File is registered: hot reload stats every
// watched file once a second, and interning a name at call time walks the VM's whole symbol table.
// One VM exists at a time and every boot registers FFI::File again, which refreshes them.
enum StatName { STAT_PATH, STAT_FILE_SIZE, STAT_MOD_TIME, STAT_CREATE_TIME, STAT_ACCESS_TIME, STAT_READONLY,
                STAT_FILE_TYPE, STAT_REGULAR, STAT_DIRECTORY, STAT_SYMLINK, STAT_OTHER, STAT_NAME_COUNT };
const char* const kStatNames[STAT_NAME_COUNT] = {"path", "file_size", "mod_time", "create_time", "access_time",
                                                 "readonly", "file_type", "regular", "directory", "symlink",
                                                 "other"};
mrb_sym g_stat_syms[STAT_NAME_COUNT];

mrb_value file_native_stat(mrb_state* mrb, mrb_value)
{
    mrb_value path;
    mrb_get_args(mrb, "S", &path);
    PHYSFS_Stat st;
    if (!on_vfs_path(mrb_string_cstr(mrb, path), [&st](const char* clean) { return PHYSFS_stat(clean, &st) != 0; })) {
        return mrb_nil_value();
    }
    int type = (st.filetype >= PHYSFS_FILETYPE_REGULAR && st.filetype <= PHYSFS_FILETYPE_OTHER) ? int(st.filetype) : 3;
    mrb_value hash = mrb_funcall_argv(mrb, mrb_obj_value(mrb->hash_class), mrb_intern_lit(mrb, "new"), 0, nullptr);
    const struct {
        StatName key;
        mrb_value value;
    } fields[] = {
        {STAT_PATH,        path},
        {STAT_FILE_SIZE,   mrb_int_value(mrb, st.filesize)},
        {STAT_MOD_TIME,    mrb_int_value(mrb, st.modtime)},
        {STAT_CREATE_TIME, mrb_int_value(mrb, st.createtime)},
        {STAT_ACCESS_TIME, mrb_int_value(mrb, st.accesstime)},
        {STAT_READONLY,    mrb_bool_value(st.readonly == 1)},
        {STAT_FILE_TYPE,   mrb_symbol_value(g_stat_syms[STAT_REGULAR + type])},
    };
    for (const auto& f : fields) mrb_hash_set(mrb, hash, mrb_symbol_value(g_stat_syms[f.key]), f.value);
    return hash;
}

mrb_value file_native_mount(mrb_state* mrb, mrb_value)
{
    mrb_value dir;
    mrb_get_args(mrb, "S", &dir);
    const char* text = mrb_string_cstr(mrb, dir);
    PHYSFS_mount(text, text, 0);
    return mrb_nil_value();
}

}  // namespace

char* ffi_read_game_file(const char* path, size_t* length, const char* call, uint32_t* told)
{
    VfsReadError why;
    char* contents = on_vfs_path(path, [&](const char* clean) { return vfs_read_all(clean, length, &why); });
    // A file too large said so where it was refused.
    if (!contents && why.problem != VFS_READ_MISSING && why.problem != VFS_READ_TOO_LARGE) {
        log_ratelimited(told, "Engine", LOG_LEVEL_WARN,
                        "Couldn't read '%s': %s, so %s answers nil. Put a regular file at that path.",
                        text_shown(path).c_str(), why.text, call);
    }
    return contents;
}

void ffi_file_register(mrb_state* mrb, struct RClass* ffi)
{
    struct RClass* file = mrb_define_class_under(mrb, ffi, "File", mrb->object_class);
    static const struct {
        const char* name;
        mrb_func_t func;
        mrb_aspec aspec;
    } natives[] = {
        {"mtime",        file_native_mtime,        MRB_ARGS_REQ(1)},
        {"path_exists",  file_native_path_exists,  MRB_ARGS_REQ(1)},
        {"watch_stamp",  file_native_watch_stamp,  MRB_ARGS_REQ(1)},
        {"changed_lately?", file_native_changed_lately, MRB_ARGS_REQ(1)},
        {"content_digest", file_native_content_digest, MRB_ARGS_REQ(1)},
        {"read",         file_native_read,         MRB_ARGS_REQ(1)},
        {"read_in_game_dir", file_native_read_in_game_dir, MRB_ARGS_REQ(1)},
        {"read_or_why",  file_native_read_or_why,  MRB_ARGS_REQ(1)},
        {"write",        file_native_write,        MRB_ARGS_REQ(2)},
        {"append",       file_native_append,       MRB_ARGS_REQ(2)},
        {"write_root",   file_native_write_root,   MRB_ARGS_REQ(2)},
        {"append_root",  file_native_append_root,  MRB_ARGS_REQ(2)},
        {"append_root_kept", file_native_append_root_kept, MRB_ARGS_REQ(2)},
        {"write_refusal", file_native_write_refusal, MRB_ARGS_REQ(1)},
        {"write_or_why", file_native_write_or_why, MRB_ARGS_REQ(2)},
        {"get_base_dir", file_native_get_base_dir, MRB_ARGS_NONE()},
        {"get_game_dir", file_native_get_game_dir, MRB_ARGS_NONE()},
        {"load_image",   file_native_load_image,   MRB_ARGS_REQ(1)},
        {"list",         file_native_list,         MRB_ARGS_REQ(1)},
        {"list_game_dir", file_native_list_game_dir, MRB_ARGS_REQ(1)},
        {"delete",       file_native_delete,       MRB_ARGS_REQ(1)},
        {"delete_game_file", file_native_delete_game_file, MRB_ARGS_REQ(1)},
        {"stat",         file_native_stat,         MRB_ARGS_REQ(1)},
        {"mount",        file_native_mount,        MRB_ARGS_REQ(1)},
    };
    for (const auto& n : natives) mrb_define_method(mrb, file, n.name, n.func, n.aspec);
    for (int i = 0; i < STAT_NAME_COUNT; ++i) g_stat_syms[i] = mrb_intern_cstr(mrb, kStatNames[i]);
}
