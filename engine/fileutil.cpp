// File utilities: formatted allocation, whole-file I/O over PhysicsFS, native writes confined to
// one directory, the line reader and key=value parser of the engine's text files, local time,
// UTF-8 decoding, the frame-rate meter and an SDL stream over a PhysicsFS file.
// Any thread (PhysicsFS serialises itself and keeps its last error per thread).
// Cvar: files.max_read_mb (whole-file reads).
#include "engine/fileutil.h"

#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "platform/native_fs.h"
#include "platform/shared_object.h"

#include <physfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---- text ----

void util_free(void* pointer)
{
    SDL_free(pointer);
}

char* str_vprintf_alloc(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int len = SDL_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0) return nullptr;
    auto* text = static_cast<char*>(SDL_malloc(size_t(len) + 1));
    if (!text) return nullptr;
    va_list fill;
    va_copy(fill, args);
    int len2 = SDL_vsnprintf(text, size_t(len) + 1, format, fill);
    va_end(fill);
    if (len2 != len) {
        SDL_free(text);
        return nullptr;
    }
    return text;
}

char* str_printf_alloc(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = str_vprintf_alloc(format, args);
    va_end(args);
    return text;
}

// ---- virtual file system ----

static const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

size_t utf8_bom_length(const char* text, size_t length)
{
    return text && length >= 3 && std::memcmp(text, kUtf8ByteOrderMark, 3) == 0 ? 3 : 0;
}

// Bound storage of files.max_read_mb, read on any thread.
static uint32_t g_read_limit_mb = VFS_READ_LIMIT_MB_DEFAULT;

bool vfs_register_cvars()
{
    return cvar_register_uint_bounded("files.max_read_mb",
                                      "Largest game file, in MiB, read whole (read_file, JSON and XML files, sounds, "
                                      "fonts, source files); larger ones are refused before they are read (0: no limit)",
                                      &g_read_limit_mb, VFS_READ_LIMIT_MB_DEFAULT, 0, VFS_READ_LIMIT_MB_MAX);
}

uint64_t vfs_read_limit_bytes()
{
    return uint64_t(__atomic_load_n(&g_read_limit_mb, __ATOMIC_RELAXED)) << 20;
}

bool vfs_read_size_ok(const char* path, int64_t size)
{
    const uint64_t limit = vfs_read_limit_bytes();
    if (limit == 0 || size < 0 || uint64_t(size) <= limit) return true;
    // Reading would hold the file twice over (the bytes, then the String or the decoded data made
    // from them), for seconds, and a file beyond a few GiB cannot be read at all.
    static uint32_t refusals = 0;
    log_ratelimited(&refusals, "Engine", LOG_LEVEL_WARN,
                    "Couldn't read '%s': the file is %lld bytes (%.1f MiB), more than files.max_read_mb allows (%llu "
                    "MiB), so it was not read. Keep game files smaller (split a large data file into several), or "
                    "raise files.max_read_mb (in metadata/cvars.txt) if the game needs such a file and the machine "
                    "has memory for about twice its size.",
                    text_shown(path).c_str(), static_cast<long long>(size), double(size) / (1024.0 * 1024.0),
                    static_cast<unsigned long long>(limit >> 20));
    return false;
}

// Fills *why (when given) and answers NULL.
static char* read_refused(VfsReadError* why, int problem, const char* format, ...) __attribute__((format(printf, 3, 4)));
static char* read_refused(VfsReadError* why, int problem, const char* format, ...)
{
    if (!why) return nullptr;
    why->problem = problem;
    va_list args;
    va_start(args, format);
    SDL_vsnprintf(why->text, sizeof why->text, format, args);
    va_end(args);
    return nullptr;
}

// The calling thread's last PhysicsFS error in words, for a failure it reported.
static const char* vfs_last_error_text(const char* otherwise)
{
    const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    const char* text = code == PHYSFS_ERR_OK ? nullptr : PHYSFS_getErrorByCode(code);
    return text ? text : otherwise;
}

// What stands at a path of the virtual file system that is no regular file, in words.
static void describe_not_file(const char* path, const PHYSFS_Stat& st, char* kind, size_t size)
{
    const char* found = nullptr;
    if (st.filetype == PHYSFS_FILETYPE_DIRECTORY) found = "a directory";
    else if (st.filetype == PHYSFS_FILETYPE_SYMLINK) found = "a symbolic link, which game files are not read through";
    if (!found) {
        // The mounted directory tells the native path, whose kind the virtual file system does not say.
        const char* dir = PHYSFS_getRealDir(path);
        char* native = dir ? str_printf_alloc("%s/%s", dir, path) : nullptr;
        found = platform_special_file_kind(native);
        SDL_free(native);
    }
    SDL_snprintf(kind, size, "%s", found ? found : "a device, a named pipe or a socket");
}

// A path the virtual file system finds nothing at may be a symbolic link (or pass through one) in a
// mounted directory: the virtual file system does not follow links and reports them as missing.
// Then why, as a phrase after "it is" / "its folder ... is", in kind; false when no mount has one.
static bool link_in_mounts(const char* path, char* kind, size_t size)
{
    char** search = PHYSFS_getSearchPath();
    if (!search) return false;
    bool found = false;
    for (char** dir = search; *dir && !found; dir++) {
        // Below the mount point only ("/" for the engine's mounts).
        const char* point = PHYSFS_getMountPoint(*dir);
        const char* below = path;
        while (*below == '/') below++;
        if (point) {
            while (*point == '/') point++;
            const size_t point_length = std::strlen(point);
            if (point_length > 0) {
                if (std::strncmp(below, point, point_length) != 0) continue;
                below += point_length;
                while (*below == '/') below++;
            }
        }
        const size_t link = platform_link_on_path(*dir, below);
        if (link == 0) continue;
        found = true;
        const size_t dir_length = std::strlen(*dir);
        const char* slash = dir_length > 0 && (*dir)[dir_length - 1] == '/' ? "" : "/";
        if (below[link] == '\0') {
            SDL_snprintf(kind, size, "it is a symbolic link in %s%s, which game files are not read through", *dir,
                         slash);
        } else {
            SDL_snprintf(kind, size, "its folder %.*s is a symbolic link in %s%s, which game files are not read "
                         "through", int(link), below, *dir, slash);
        }
    }
    PHYSFS_freeList(search);
    return found;
}

// A path the virtual file system holds a regular file at; else false with *why filled.
static bool vfs_regular_file_at(const char* path, VfsReadError* why)
{
    PHYSFS_Stat st;
    if (!path) return read_refused(why, VFS_READ_MISSING, "no path"), false;
    if (!PHYSFS_stat(path, &st)) {
        const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        if (code == PHYSFS_ERR_OK || code == PHYSFS_ERR_NOT_FOUND || code == PHYSFS_ERR_SYMLINK_FORBIDDEN) {
            char kind[sizeof why->text];
            if (why && link_in_mounts(path, kind, sizeof kind)) {
                return read_refused(why, VFS_READ_NOT_FILE, "%s", kind), false;
            }
            return read_refused(why, VFS_READ_MISSING, "not found"), false;
        }
        const char* text = PHYSFS_getErrorByCode(code);
        return read_refused(why, VFS_READ_FAILED, "%s", text ? text : "it cannot be looked at"), false;
    }
    // Only a regular file is opened: opening a named pipe waits for a writer, a device never ends.
    if (st.filetype != PHYSFS_FILETYPE_REGULAR) {
        char kind[96];
        describe_not_file(path, st, kind, sizeof kind);
        return read_refused(why, VFS_READ_NOT_FILE, "it is %s, not a regular file", kind), false;
    }
    return true;
}

struct VfsFile {
    PHYSFS_File* vfs;  // a file in an archive
    int fd;            // a file in a mounted directory (-1 otherwise)
};

// The virtual file system's word for a failure the system reported natively.
static void vfs_set_native_error(int error)
{
    PHYSFS_ErrorCode code = PHYSFS_ERR_OS_ERROR;
    if (error == EIO) code = PHYSFS_ERR_IO;
    else if (error == EACCES || error == EPERM) code = PHYSFS_ERR_PERMISSION;
    else if (error == ENOMEM) code = PHYSFS_ERR_OUT_OF_MEMORY;
    else if (error == ENOENT || error == ENOTDIR) code = PHYSFS_ERR_NOT_FOUND;
    PHYSFS_setErrorCode(code);
}

// The native path of a virtual-file-system path in the mounted directory that holds it: the path as
// the virtual file system reads it (no leading, doubled or trailing '/'), below the mount point.
static bool native_path_in_mount(const char* dir, const char* path, std::string* native)
{
    std::string clean;
    for (const char* c = path; *c; c++) {
        if (*c == '/' && (clean.empty() || clean.back() == '/')) continue;
        clean += *c;
    }
    while (!clean.empty() && clean.back() == '/') clean.pop_back();
    const char* point = PHYSFS_getMountPoint(dir);
    if (point) {
        while (*point == '/') point++;
        std::string prefix = point;
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        if (!prefix.empty()) {
            if (clean.compare(0, prefix.size(), prefix) != 0 || (clean.size() > prefix.size() && clean[prefix.size()] != '/')) {
                return false;
            }
            clean.erase(0, std::min(clean.size(), prefix.size() + 1));
        }
    }
    *native = dir;
    if (native->empty() || native->back() != '/') *native += '/';
    *native += clean;
    return true;
}

VfsFile* vfs_open_read(const char* path, VfsReadError* why)
{
    if (why) *why = VfsReadError{};
    if (!vfs_regular_file_at(path, why)) return nullptr;
    VfsFile opened = {nullptr, -1};
    const char* dir = PHYSFS_getRealDir(path);
    std::string native;
    if (dir && platform_is_directory(dir) && native_path_in_mount(dir, path, &native)) {
        // A mounted directory: the file is opened natively, never waiting, and only a regular file.
        long long size = 0;
        PlatformReadResult result;
        opened.fd = platform_open_regular(native.c_str(), &size, &result);
        // Gone since the look: the virtual file system answers for it below.
        if (opened.fd < 0 && result.problem != PLATFORM_READ_MISSING) {
            switch (result.problem) {
            case PLATFORM_READ_DIRECTORY: read_refused(why, VFS_READ_NOT_FILE, "it is a directory, not a regular file"); break;
            case PLATFORM_READ_NOT_FILE: {
                const char* kind = platform_special_file_kind(native.c_str());
                read_refused(why, VFS_READ_NOT_FILE, "it is %s, not a regular file",
                             kind ? kind : "a device, a named pipe or a socket");
                break;
            }
            default:
                read_refused(why, VFS_READ_FAILED, "%s", platform_error_text(result.error));
                vfs_set_native_error(result.error);
                break;
            }
            return nullptr;
        }
    }
    if (opened.fd < 0) {
        // An archive holds only regular files.
        opened.vfs = PHYSFS_openRead(path);
        if (!opened.vfs) {
            read_refused(why, VFS_READ_FAILED, "%s", vfs_last_error_text("it cannot be opened"));
            return nullptr;
        }
    }
    auto* file = static_cast<VfsFile*>(SDL_malloc(sizeof(VfsFile)));
    if (!file) {
        if (opened.vfs) PHYSFS_close(opened.vfs);
        platform_close_fd(opened.fd);
        read_refused(why, VFS_READ_FAILED, "out of memory");
        return nullptr;
    }
    *file = opened;
    return file;
}

int64_t vfs_file_read(VfsFile* file, void* buffer, uint64_t size)
{
    if (!file) return -1;
    if (file->vfs) return PHYSFS_readBytes(file->vfs, buffer, size);
    if (size > uint64_t(INT64_MAX)) size = uint64_t(INT64_MAX);
    uint64_t done = 0;
    while (done < size) {
        int error = 0;
        const long long got = platform_read_fd(file->fd, static_cast<char*>(buffer) + done, size_t(size - done), &error);
        if (got < 0) {
            vfs_set_native_error(error);
            return done > 0 ? int64_t(done) : -1;
        }
        if (got == 0) break;
        done += uint64_t(got);
    }
    return int64_t(done);
}

bool vfs_file_seek(VfsFile* file, uint64_t position)
{
    if (!file) return false;
    if (file->vfs) return PHYSFS_seek(file->vfs, position) != 0;
    if (position > uint64_t(INT64_MAX) || !platform_seek_fd(file->fd, static_cast<long long>(position))) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return false;
    }
    return true;
}

int64_t vfs_file_tell(VfsFile* file)
{
    if (!file) return -1;
    return file->vfs ? PHYSFS_tell(file->vfs) : platform_tell_fd(file->fd);
}

int64_t vfs_file_length(VfsFile* file)
{
    if (!file) return -1;
    return file->vfs ? PHYSFS_fileLength(file->vfs) : platform_size_fd(file->fd);
}

bool vfs_file_eof(VfsFile* file)
{
    if (!file) return true;
    if (file->vfs) return PHYSFS_eof(file->vfs) != 0;
    const int64_t at = vfs_file_tell(file);
    const int64_t length = vfs_file_length(file);
    return at < 0 || length < 0 || at >= length;
}

bool vfs_file_close(VfsFile* file)
{
    if (!file) return true;
    const bool closed = file->vfs ? PHYSFS_close(file->vfs) != 0 : true;
    platform_close_fd(file->fd);
    SDL_free(file);
    return closed;
}

char* vfs_read_all(const char* path, size_t* out_length, VfsReadError* why)
{
    if (out_length) *out_length = 0;
    VfsFile* f = vfs_open_read(path, why);
    if (!f) return nullptr;
    const int64_t length = vfs_file_length(f);
    if (length < 0 || uint64_t(length) >= uint64_t(SIZE_MAX)) {
        vfs_file_close(f);
        return read_refused(why, VFS_READ_FAILED, "its size cannot be known");
    }
    if (!vfs_read_size_ok(path, length)) {
        vfs_file_close(f);
        return read_refused(why, VFS_READ_TOO_LARGE, "it is larger than files.max_read_mb allows");
    }
    size_t size = size_t(length);
    auto* buf = static_cast<char*>(SDL_malloc(size + 1));
    if (!buf) {
        vfs_file_close(f);
        return read_refused(why, VFS_READ_FAILED, "out of memory for its %zu bytes", size);
    }
    // One read of the platform gives at most about 2 GiB: a larger file (with the limit raised) comes
    // in several.
    size_t done = 0;
    while (done < size) {
        const int64_t got = vfs_file_read(f, buf + done, size - done);
        if (got <= 0) break;
        done += size_t(got);
    }
    const char* read_error = done != size ? vfs_last_error_text(nullptr) : nullptr;
    vfs_file_close(f);
    if (done != size) {
        SDL_free(buf);
        if (read_error) return read_refused(why, VFS_READ_FAILED, "%s", read_error);
        return read_refused(why, VFS_READ_FAILED, "only %zu of its %zu bytes could be read", done, size);
    }
    buf[size] = '\0';
    if (out_length) *out_length = size;
    return buf;
}

bool vfs_write_all(bool append, const char* path, const void* data, size_t length)
{
    if (!path || (!data && length)) return false;
    if (const char* slash = std::strrchr(path, '/')) {
        char* dir = str_printf_alloc("%.*s", int(slash - path), path);
        if (dir) {
            PHYSFS_mkdir(dir);
            SDL_free(dir);
        }
    }
    PHYSFS_File* f = append ? PHYSFS_openAppend(path) : PHYSFS_openWrite(path);
    if (!f) return false;
    PHYSFS_sint64 written = 0;
    if (length) written = PHYSFS_writeBytes(f, data, length);
    int closed = PHYSFS_close(f);
    return closed != 0 && written >= 0 && uint64_t(written) == uint64_t(length);
}

int64_t vfs_file_mtime(const char* path)
{
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st)) return -1;
    return st.modtime;
}

bool vfs_exists(const char* path)
{
    return path && PHYSFS_getRealDir(path) != nullptr;
}

namespace {

// One step of a 64-bit mix (splitmix64's finaliser over the running value and the next field).
uint64_t stamp_mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return h;
}

// Kept below 2^62, so that a script holds it as a plain Integer.
constexpr uint64_t kStampMask = (uint64_t(1) << 62) - 1;

}  // namespace

int64_t vfs_watch_stamp(const char* path, bool* changed_lately)
{
    if (changed_lately) *changed_lately = false;
    const char* dir = path ? PHYSFS_getRealDir(path) : nullptr;
    if (!dir) return -1;
    std::string native;
    if (platform_is_directory(dir) && native_path_in_mount(dir, path, &native)) {
        PlatformFileStamp st;
        if (!platform_file_stamp(native.c_str(), &st)) return -1;
        if (changed_lately) {
            // A file system takes its times from a clock that moves in steps (a few milliseconds, a
            // whole second on some disks), and a network disk's clock may run ahead: a save within
            // the step of the last one leaves every time as it was.
            const long long now = platform_wall_clock_ns();
            const long long window = 2000000000LL;
            *changed_lately = now - st.modified_ns < window || now - st.changed_ns < window;
        }
        uint64_t h = stamp_mix(0, st.device);
        h = stamp_mix(h, st.inode);
        h = stamp_mix(h, uint64_t(st.size));
        h = stamp_mix(h, uint64_t(st.modified_ns));
        h = stamp_mix(h, uint64_t(st.changed_ns));
        h = stamp_mix(h, uint64_t(st.regular));
        return int64_t(h & kStampMask);
    }
    // A file in an archive: the archive is not written to while it is mounted.
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) return -1;
    uint64_t h = stamp_mix(1, uint64_t(st.modtime));
    h = stamp_mix(h, uint64_t(st.filesize));
    h = stamp_mix(h, uint64_t(st.filetype));
    return int64_t(h & kStampMask);
}

int64_t vfs_content_digest(const char* path)
{
    VfsFile* file = vfs_open_read(path);
    if (!file) return -1;
    // FNV-1a over the bytes, a piece at a time: nothing the size of the file is held.
    uint64_t h = 0xCBF29CE484222325ULL;
    char piece[16384];
    for (;;) {
        const int64_t got = vfs_file_read(file, piece, sizeof piece);
        if (got < 0) {
            vfs_file_close(file);
            return -1;
        }
        for (int64_t i = 0; i < got; i++) {
            h ^= static_cast<unsigned char>(piece[i]);
            h *= 0x100000001B3ULL;
        }
        if (uint64_t(got) < sizeof piece) break;
    }
    vfs_file_close(file);
    return int64_t(stamp_mix(h, 0) & kStampMask);
}

char** vfs_read_lines(const char* path, size_t* out_count, VfsReadError* why, size_t* out_nul_line)
{
    if (out_count) *out_count = 0;
    if (out_nul_line) *out_nul_line = 0;
    size_t size = 0;
    char* buf = vfs_read_all(path, &size, why);
    if (!buf) return nullptr;
    // Editors on Windows begin UTF-8 files with a byte-order mark; it is not part of the first line.
    if (utf8_bom_length(buf, size)) {
        size -= 3;
        std::memmove(buf, buf + 3, size + 1);
    }

    size_t count = 1;
    for (size_t i = 0; i < size; i++) {
        if (buf[i] == '\n' || (buf[i] == '\r' && !(i + 1 < size && buf[i + 1] == '\n'))) count++;
        // A NUL byte would end its line's text there, silently: it reads as a visible '_'.
        if (buf[i] == '\0') {
            buf[i] = '_';
            if (out_nul_line && !*out_nul_line) *out_nul_line = count;
        }
    }
    auto** lines = static_cast<char**>(SDL_malloc((count + 1) * sizeof(char*)));
    if (!lines) {
        SDL_free(buf);
        if (out_nul_line) *out_nul_line = 0;
        read_refused(why, VFS_READ_FAILED, "out of memory for its lines");
        return nullptr;
    }
    size_t n = 0;
    lines[n++] = buf;
    for (size_t i = 0; i < size; i++) {
        if (buf[i] == '\r') {
            buf[i] = '\0';
            if (i + 1 < size && buf[i + 1] == '\n') buf[++i] = '\0';
            lines[n++] = buf + i + 1;
        } else if (buf[i] == '\n') {
            buf[i] = '\0';
            lines[n++] = buf + i + 1;
        }
    }
    lines[n] = nullptr;
    if (out_count) *out_count = n;
    return lines;
}

void vfs_free_lines(char** lines)
{
    if (!lines) return;
    SDL_free(lines[0]);
    SDL_free(lines);
}

// ---- SDL stream over a PhysicsFS file ----

static const char* physfs_error_text()
{
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (code == PHYSFS_ERR_OK) return "no error";
    const char* text = PHYSFS_getErrorByCode(code);
    return text ? text : "unknown error";
}

static VfsFile* rw_file(SDL_RWops* rw)
{
    return static_cast<VfsFile*>(rw->hidden.unknown.data1);
}

static Sint64 SDLCALL rw_size(SDL_RWops* rw)
{
    const int64_t len = vfs_file_length(rw_file(rw));
    if (len < 0) {
        SDL_SetError("Can't find end of file: %s", physfs_error_text());
        return -1;
    }
    return len;
}

static Sint64 SDLCALL rw_seek(SDL_RWops* rw, Sint64 offset, int whence)
{
    VfsFile* f = rw_file(rw);
    Sint64 pos = 0;
    if (whence == RW_SEEK_SET) {
        pos = offset;
    } else if (whence == RW_SEEK_CUR) {
        const int64_t cur = vfs_file_tell(f);
        if (cur < 0) {
            SDL_SetError("Can't find position in file: %s", physfs_error_text());
            return -1;
        }
        if (offset == 0) return cur;
        pos = cur + offset;
    } else if (whence == RW_SEEK_END) {
        const int64_t len = vfs_file_length(f);
        if (len < 0) {
            SDL_SetError("Can't find end of file: %s", physfs_error_text());
            return -1;
        }
        pos = len + offset;
    } else {
        SDL_SetError("Invalid 'whence' parameter.");
        return -1;
    }
    if (pos < 0) {
        SDL_SetError("Attempt to seek past start of file.");
        return -1;
    }
    if (!vfs_file_seek(f, uint64_t(pos))) {
        SDL_SetError("PhysicsFS error: %s", physfs_error_text());
        return -1;
    }
    return pos;
}

static size_t SDLCALL rw_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum)
{
    if (size == 0 || maxnum == 0) return 0;
    if (maxnum > SIZE_MAX / size) maxnum = SIZE_MAX / size;
    VfsFile* f = rw_file(rw);
    const uint64_t want = uint64_t(size) * maxnum;
    const int64_t got = vfs_file_read(f, ptr, want);
    if (got < 0 || (uint64_t(got) < want && !vfs_file_eof(f))) {
        SDL_SetError("PhysicsFS error: %s", physfs_error_text());
        return 0;
    }
    return size_t(got) / size;
}

// The stream only reads.
static size_t SDLCALL rw_write(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("The file is open for reading only.");
    return 0;
}

static int SDLCALL rw_close(SDL_RWops* rw)
{
    if (!vfs_file_close(rw_file(rw))) {
        SDL_SetError("PhysicsFS error: %s", physfs_error_text());
        return -1;
    }
    SDL_FreeRW(rw);
    return 0;
}

SDL_RWops* vfs_open_rwops(const char* path, VfsReadError* why)
{
    VfsReadError local;
    if (!why) why = &local;
    VfsFile* f = vfs_open_read(path, why);
    if (!f) {
        SDL_SetError("Couldn't read '%s': %s", path ? path : "", why->text);
        return nullptr;
    }
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        // Nothing will ever own the handle, so it is closed rather than leaked.
        vfs_file_close(f);
        return nullptr;
    }
    rw->size = rw_size;
    rw->seek = rw_seek;
    rw->read = rw_read;
    rw->write = rw_write;
    rw->close = rw_close;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = f;
    return rw;
}

// ---- native files ----

// A relative path that stays inside its directory: not empty, not absolute, no ".." component.
static bool relative_path_is_contained(const char* path, size_t length)
{
    if (length == 0 || path[0] == '/') return false;
    if (std::memchr(path, '\0', length)) return false;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i == length || path[i] == '/') {
            if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return false;
            start = i + 1;
        }
    }
    return true;
}

bool native_store_file_n(bool append, const char* directory, const char* relative_path, size_t path_length,
                         const void* data, size_t length, int* error)
{
    if (!directory || !*directory || !relative_path || (!data && length) || path_length > size_t(INT32_MAX) ||
        !relative_path_is_contained(relative_path, path_length)) {
        if (error) *error = EINVAL;
        return false;
    }
    // Written through an openat walk that refuses symbolic links below the directory, so a link the
    // game directory holds cannot send a write elsewhere.
    const std::string relative(relative_path, path_length);
    return platform_store_file_nofollow(append, directory, relative.c_str(), data, length, error);
}

const char* native_store_error_text(int error)
{
    return error == EINVAL ? "the path is not one below the directory" : platform_store_error_text(error);
}

// Removed through the same walk as a write: a link below the directory is never followed.
int native_remove_file(const char* directory, const char* relative_path, size_t path_length)
{
    if (!directory || !*directory || !relative_path) return EINVAL;
    if (path_length > size_t(INT32_MAX) || !relative_path_is_contained(relative_path, path_length)) return EINVAL;
    const std::string relative(relative_path, path_length);
    return platform_remove_nofollow(directory, relative.c_str());
}

bool native_store_file(bool append, const char* directory, const char* relative_path, const void* data, size_t length)
{
    if (!relative_path) return false;
    return native_store_file_n(append, directory, relative_path, std::strlen(relative_path), data, length);
}

bool native_write_file(const char* directory, const char* relative_path, const void* data, size_t length)
{
    return native_store_file(false, directory, relative_path, data, length);
}

bool native_append_file(const char* directory, const char* relative_path, const void* data, size_t length)
{
    return native_store_file(true, directory, relative_path, data, length);
}

// A file appended to many times a second (logs/puts.log takes one append per puts) stays open: an
// append is then one check and one write instead of a walk that makes, opens and closes every level.
// Removal or replacement (a rename over it) is seen at the next append, a path that no longer leads
// to the file without a link within a second; either reopens it through the walk. What a run appends
// to each path is counted, so a bound on it holds across such reopenings. The first append of a run
// to a path starts a new file there and keeps the one an earlier run left as NAME.previous.EXT, so
// that what stays on disk is bounded across runs too: two runs' worth at most.
namespace {

constexpr uint32_t kKeptCheckMs = 1000;

struct KeptAppend {
    std::string directory;   // empty: a free slot
    std::string path;
    int fd = -1;             // -1 while closed (reopened at the next append)
    PlatformFileId id{};
    uint32_t checked_ms = 0;
    uint64_t used = 0;       // for replacing the least recently used
    // What this run appended to the path, and what its bound left out.
    uint64_t written = 0;
    uint64_t left_bytes = 0;
    uint64_t left_lines = 0;
    bool full = false;       // the bound was reached, and the file says so
    bool line_open = false;  // the last text appended did not end its line
};

struct KeptAppends {
    std::mutex lock;
    KeptAppend files[4];
    uint64_t uses = 0;
    std::vector<std::string> started;   // directory, NUL, path: each path this run has appended to
};

// "logs/puts.log" keeps the run before's file as "puts.previous.log" (a name in the same directory).
std::string previous_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0) return leaf + ".previous";
    return leaf.substr(0, dot) + ".previous" + leaf.substr(dot);
}

// Never destroyed: a thread may still append while the process ends.
KeptAppends& kept_appends()
{
    static KeptAppends& kept = *new KeptAppends;
    return kept;
}

void kept_close_fd(KeptAppend* file)
{
    platform_close_fd(file->fd);
    file->fd = -1;
}

void kept_forget(KeptAppend* file)
{
    kept_close_fd(file);
    *file = KeptAppend{};
}

// A line of the bound's own, on a line of its own.
void kept_append_note(KeptAppend* file, const char* note)
{
    std::string text = file->line_open ? "\n" : "";
    text += note;
    if (platform_append_fd(file->fd, text.data(), text.size())) file->line_open = false;
}

}  // namespace

bool native_append_kept(const char* directory, const char* relative_path, size_t path_length, const void* data,
                        size_t length, uint64_t limit)
{
    if (!directory || !*directory || !relative_path || (!data && length)) return false;
    if (path_length > size_t(INT32_MAX) || !relative_path_is_contained(relative_path, path_length)) return false;
    KeptAppends& kept = kept_appends();
    std::lock_guard<std::mutex> guard(kept.lock);
    KeptAppend* file = nullptr;
    for (KeptAppend& candidate : kept.files) {
        if (!candidate.directory.empty() && candidate.directory == directory &&
            candidate.path.compare(0, std::string::npos, relative_path, path_length) == 0) {
            file = &candidate;
            break;
        }
    }
    const uint32_t now = SDL_GetTicks();
    if (file && file->fd >= 0) {
        if (platform_fd_unlinked(file->fd) ||
            (now - file->checked_ms >= kKeptCheckMs &&
             !platform_path_names_file_nofollow(directory, file->path.c_str(), &file->id))) {
            kept_close_fd(file);
        } else if (now - file->checked_ms >= kKeptCheckMs) {
            file->checked_ms = now;
        }
    }
    if (!file) {
        file = &kept.files[0];
        for (KeptAppend& candidate : kept.files) {
            if (candidate.directory.empty()) {
                file = &candidate;
                break;
            }
            if (candidate.used < file->used) file = &candidate;
        }
        kept_forget(file);
        file->directory = directory;
        file->path.assign(relative_path, path_length);
    }
    if (file->fd < 0) {
        PlatformFileId id{};
        std::string key = file->directory;
        key.push_back('\0');
        key += file->path;
        const bool first = std::find(kept.started.begin(), kept.started.end(), key) == kept.started.end();
        const int fd = first ? platform_open_append_fresh_nofollow(directory, file->path.c_str(),
                                                                   previous_name(file->path).c_str(), &id)
                             : platform_open_append_nofollow(directory, file->path.c_str(), &id);
        if (fd < 0) return false;
        if (first) kept.started.push_back(std::move(key));
        file->fd = fd;
        file->id = id;
        file->checked_ms = now;
    }
    file->used = ++kept.uses;
    const char* text = static_cast<const char*>(data);
    if (file->full || (limit > 0 && file->written + length > limit)) {
        // A game that prints without pause would otherwise fill the disk.
        if (!file->full) {
            file->full = true;
            char note[240];
            std::snprintf(note, sizeof note, "(This file reached %llu MB written in this run, its bound "
                          "(log.max_file_mb): what is appended to it from now on is left out, and counted when the "
                          "engine ends.)\n", static_cast<unsigned long long>(limit >> 20));
            kept_append_note(file, note);
        }
        file->left_bytes += length;
        for (size_t i = 0; i < length; i++) file->left_lines += text[i] == '\n';
        return false;
    }
    if (platform_append_fd(file->fd, data, length)) {
        file->written += length;
        if (length > 0) file->line_open = text[length - 1] != '\n';
        return true;
    }
    kept_close_fd(file);
    return false;
}

void native_append_kept_close()
{
    KeptAppends& kept = kept_appends();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (KeptAppend& file : kept.files) {
        if (file.fd >= 0 && file.left_bytes > 0) {
            char note[240];
            std::snprintf(note, sizeof note, "(%llu lines (%.1f MB) were left out of this file in this run: it had "
                          "reached its bound (log.max_file_mb).)\n", static_cast<unsigned long long>(file.left_lines),
                          double(file.left_bytes) / double(1 << 20));
            kept_append_note(&file, note);
        }
        kept_forget(&file);
    }
}

// ---- config lines ----

static bool is_space(char c)
{
    return SDL_isspace(static_cast<unsigned char>(c)) != 0;
}

static void trim_end(char* start)
{
    char* end = start + std::strlen(start);
    while (end > start && is_space(end[-1])) *--end = '\0';
}

int config_parse_line(char* line, char** out_key, char** out_value)
{
    if (out_key) *out_key = nullptr;
    if (out_value) *out_value = nullptr;
    if (!line) return 1;
    char* key = line;
    while (*key && is_space(*key)) key++;
    if (*key == '\0' || *key == '#' || *key == ';') return 1;
    char* eq = std::strchr(key, '=');
    if (!eq || eq == key) return 0;
    *eq = '\0';
    trim_end(key);
    char* value = eq + 1;
    while (*value && is_space(*value)) *value++ = '\0';
    trim_end(value);
    if (out_key) *out_key = key;
    if (out_value) *out_value = value;
    return 1;
}

// ---- time ----

void local_time_get(int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    int t[6] = {0, 0, 0, 0, 0, 0};
    platform_local_time(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    int* outs[6] = {year, month, day, hour, minute, second};
    for (int i = 0; i < 6; i++) {
        if (outs[i]) *outs[i] = t[i];
    }
}

// ---- UTF-8 ----

static bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

uint32_t utf8_decode_next(const char** cursor)
{
    const auto* s = reinterpret_cast<const unsigned char*>(*cursor);
    uint32_t c = s[0];
    if (c == 0) return 0;
    if (c < 0x80) {
        *cursor += 1;
        return c;
    }
    *cursor += 1;  // every malformed sequence moves at least past its first byte
    if (c < 0xC0) return UTF8_INVALID;

    int extra;
    uint32_t value;
    if (c < 0xE0) {
        extra = 1;
        value = c & 0x1F;
    } else if (c < 0xF0) {
        extra = 2;
        value = c & 0x0F;
    } else if (c < 0xF8) {
        extra = 3;
        value = c & 0x07;
    } else {
        extra = c < 0xFC ? 4 : 5;
        value = 0;
    }
    // A NUL is not a continuation byte, so this never reads past the terminator.
    for (int i = 1; i <= extra; i++) {
        if (!is_continuation(s[i])) return UTF8_INVALID;
        value = (value << 6) | (s[i] & 0x3F);
    }
    *cursor += extra;

    switch (extra) {
    case 1:
        return value >= 0x80 && value <= 0x7FF ? value : UTF8_INVALID;
    case 2:
        if (value >= 0xD800 && value <= 0xDFFF) return UTF8_INVALID;  // surrogates are never characters
        return value >= 0x800 && value <= 0xFFFD ? value : UTF8_INVALID;
    case 3:
        return value >= 0x10000 && value <= 0x10FFFF ? value : UTF8_INVALID;
    default:
        return UTF8_INVALID;
    }
}

// ---- frame-rate meter ----

uint32_t fps_meter_update_at(FpsMeter* meter, uint32_t now_ms)
{
    uint32_t elapsed = now_ms - meter->slot_start;
    meter->open_frames += 1;
    uint32_t pending_frames = meter->open_frames;
    if (elapsed > 124) {
        int i = meter->index;
        meter->sum_ms += elapsed - meter->slot_ms[i];
        meter->sum_frames += meter->open_frames - meter->slot_frames[i];
        meter->slot_ms[i] = elapsed;
        meter->slot_frames[i] = meter->open_frames;
        meter->slot_start = now_ms;
        meter->open_frames = 0;
        meter->index = (i + 1) % 8;
        elapsed = 0;
        pending_frames = 0;
    }
    uint32_t total = meter->sum_ms + elapsed;
    if (total == 0) return 0;
    double rate = double(meter->sum_frames + pending_frames) / (total / 1000.0) + 0.5;
    return rate >= 4294967295.0 ? UINT32_MAX : uint32_t(rate);
}

uint32_t fps_meter_update(FpsMeter* meter)
{
    return fps_meter_update_at(meter, SDL_GetTicks());
}
