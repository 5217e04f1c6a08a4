// File utilities: allocated formatted text, whole-file reads and writes through the virtual file
// system (PhysicsFS paths: relative, '/' separators), native file writes confined to a directory,
// the engine's line reader and key=value parser, local time, UTF-8 decoding, the frame-rate meter
// and an SDL stream over a virtual-file-system file. None of these log, except a whole-file read
// refused for the file's size (above files.max_read_mb); a failed read can tell its caller why.
// Any thread; an FpsMeter belongs to one thread. Cvar: files.max_read_mb.
#pragma once

#include <SDL2/SDL.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct FpsMeter {
    uint32_t sum_ms;           // milliseconds covered by the eight closed slots
    uint32_t sum_frames;       // frames counted in the eight closed slots
    uint32_t slot_start;       // SDL milliseconds when the open slot began
    uint32_t open_frames;      // frames in the open slot
    uint32_t slot_ms[8];       // ring of closed slots
    uint32_t slot_frames[8];
    int32_t index;             // ring position replaced next (0..7)
};

constexpr uint32_t UTF8_INVALID = 0xFFFFFFFFu;

void util_free(void* pointer);                                              // frees what these functions allocate
char* str_printf_alloc(const char* format, ...) __attribute__((format(printf, 1, 2)));  // fresh formatted text or NULL
char* str_vprintf_alloc(const char* format, va_list args);                  // same with an argument list

// Game files are read whole (read_file, JSON and XML files, sounds, fonts, source files, cvar and
// metadata files); one larger than files.max_read_mb is refused before anything is read or allocated.
constexpr uint32_t VFS_READ_LIMIT_MB_DEFAULT = 1024;
constexpr uint32_t VFS_READ_LIMIT_MB_MAX = 1u << 20;                        // the largest files.max_read_mb taken (1 TiB)
bool vfs_register_cvars();                                                  // files.max_read_mb; false when registration fails
uint64_t vfs_read_limit_bytes();                                            // files.max_read_mb in bytes; 0: no limit
bool vfs_read_size_ok(const char* path, int64_t size);                      // within the limit; logs the refusal when not
// Why a whole-file read gave nothing. Only regular files are opened: a named pipe would wait for a
// writer, a device would never end.
enum VfsReadProblem : int {
    VFS_READ_OK = 0,
    VFS_READ_MISSING,    // nothing at the path in any mounted directory
    VFS_READ_NOT_FILE,   // a directory, a named pipe, a device, a socket or a symbolic link (or a path through one): never opened
    VFS_READ_TOO_LARGE,  // above files.max_read_mb (logged where it is refused)
    VFS_READ_FAILED,     // the system refused to open or read it, or memory ran out
};
struct VfsReadError {
    int problem;     // VfsReadProblem
    char text[512];  // why, as a phrase after "Couldn't read 'PATH': " ("not found", "it is a named pipe (FIFO), not a regular file", "permission denied", "it is a symbolic link in /game/, which game files are not read through")
};
// A game file open for reading. Every engine reader of a file a game names opens it here, and only a
// regular file opens: a directory, a named pipe, a device, a socket or a symbolic link at the path
// answers NULL at once with *why, as vfs_read_all does. A file in a mounted directory is opened
// without waiting (a pipe put there after the look is refused, not waited on) and read through that
// very descriptor; a file in an archive through the virtual file system. A failed read or seek
// leaves its reason as the virtual file system's last error.
struct VfsFile;
VfsFile* vfs_open_read(const char* path, VfsReadError* why = nullptr);
int64_t vfs_file_read(VfsFile* file, void* buffer, uint64_t size);          // bytes read (fewer only at the end), -1 on failure
bool vfs_file_seek(VfsFile* file, uint64_t position);                       // from the start
int64_t vfs_file_tell(VfsFile* file);                                       // -1 when it cannot be told
int64_t vfs_file_length(VfsFile* file);                                     // -1 when it cannot be told
bool vfs_file_eof(VfsFile* file);                                           // at or past the end
bool vfs_file_close(VfsFile* file);                                         // NULL ignored; false when closing failed
char* vfs_read_all(const char* path, size_t* out_length, VfsReadError* why = nullptr);  // whole file, NUL-terminated, or NULL
                                                                            // (also above the limit, logged) with *why filled; out_length optional
bool vfs_write_all(bool append, const char* path, const void* data, size_t length);  // write or append in the write directory
int64_t vfs_file_mtime(const char* path);                                   // modification time, -1 when the stat fails
bool vfs_exists(const char* path);                                          // found in some mounted directory or archive
// What tells one version of a watched file from the next without reading it: a number (below 2^62)
// of its device, inode, size, and modification and status-change times to the nanosecond; -1 when
// nothing is found at the path. *changed_lately (when given): a time of the file's is within two
// seconds of now (or ahead of it), so a further save may still leave every one of them as it is.
int64_t vfs_watch_stamp(const char* path, bool* changed_lately = nullptr);
int64_t vfs_content_digest(const char* path);                               // a number (below 2^62) of the file's bytes, read a piece at a time; -1 when it cannot be read
char** vfs_read_lines(const char* path, size_t* out_count, VfsReadError* why = nullptr,
                      size_t* out_nul_line = nullptr);                      // NULL-ended lines split at LF, CR, CR LF (a leading UTF-8 byte-order mark dropped); NULL on failure (*why says why). A NUL byte reads as '_'; *out_nul_line is the first line holding one (0: none)
void vfs_free_lines(char** lines);                                          // frees a vfs_read_lines result; NULL ignored
SDL_RWops* vfs_open_rwops(const char* path, VfsReadError* why = nullptr);  // read-only SDL stream over a regular vfs file (vfs_open_read); NULL + SDL error and *why

const char* native_store_error_text(int error);                             // the *error of a failed store in words ("a part of the path is a file, not a directory")
bool native_store_file(bool append, const char* directory, const char* relative_path, const void* data, size_t length);  // refuses unsafe paths
bool native_store_file_n(bool append, const char* directory, const char* relative_path, size_t path_length,
                         const void* data, size_t length, int* error = nullptr);  // same for a counted path (an embedded NUL is refused); a failure sets *error to why (errno value, EINVAL for a refused path)
bool native_write_file(const char* directory, const char* relative_path, const void* data, size_t length);   // native_store_file, write mode (replaces the file atomically)
bool native_append_file(const char* directory, const char* relative_path, const void* data, size_t length);  // native_store_file, append mode
bool native_append_kept(const char* directory, const char* relative_path, size_t path_length, const void* data,
                        size_t length, uint64_t limit = 0);         // append mode with the file kept open between calls (a few files at once); reopened when removed, replaced or its path changed; the first append of the process to a path starts a new file, keeping the old one as NAME.previous.EXT; past limit bytes appended in this run (0: none) appends are left out (false) and counted, after a line saying so
void native_append_kept_close();                                    // closes the files native_append_kept keeps open, each that its bound cut short ending with the count of what was left out
int native_remove_file(const char* directory, const char* relative_path, size_t path_length);  // removes a file or an empty directory below directory, not through a link: 0, else an errno value (EINVAL for a path that leaves the directory, ENOENT or ENOTDIR when nothing is there)

int config_parse_line(char* line, char** out_key, char** out_value);        // 1 valid (key NULL for blank/comment), 0 invalid; edits line
void local_time_get(int* year, int* month, int* day, int* hour, int* minute, int* second);  // local date and time; NULL outputs skipped
size_t utf8_bom_length(const char* text, size_t length);                    // 3 when text begins with a UTF-8 byte-order mark, else 0
uint32_t utf8_decode_next(const char** cursor);                             // next code point, 0 at the end, UTF8_INVALID when malformed
uint32_t fps_meter_update(FpsMeter* meter);                                 // counts one frame now; the current rate
uint32_t fps_meter_update_at(FpsMeter* meter, uint32_t now_ms);             // same at a given SDL millisecond time
