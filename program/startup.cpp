// Engine entry and the one-time start-up sequence: command line, SDL, log, cvars, janitor, the
// virtual file system and its mounts, game metadata, cvar files, write directory, controller
// mappings, render context, audio, the first command buffer and the script VM boot.
// Main thread only. Reads cvars game_metadata.* and writes renderer.* from the command line.
#include "program/startup.h"

#include <SDL.h>
#include <physfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/audio.h"
#include "draw/ffi_draw.h"
#include "draw/render_stream.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/frame_sync.h"
#include "engine/janitor.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/msgbuf.h"
#include "engine/printable.h"
#include "engine/process.h"
#include "engine/quit_watchdog.h"
#include "platform/console.h"
#include "platform/native_fs.h"
#include "program/main_loop.h"
#include "render/render_context.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"
#include "services/ffi_state.h"
#include "services/httpc_natives.h"

RenderContext* g_render_context = nullptr;

static int32_t g_controller_config_ui = 0;

static const char* const kJoinWarning = "WARNING: ARGV is too long. The following argument will not be sent over: %s.";
static const char* const kSwitchBeforeGame =
    "The game directory must be provided as the first argument to ./velmorandi if you want to use switches.";

// ---------------------------------------------------------------------------------------------
// PhysicsFS allocator: every block PhysicsFS hands out can be freed with SDL_free.

static void* vfs_alloc_malloc_hook(PHYSFS_uint64 size)
{
    return vfs_alloc_malloc(size);
}

static void* vfs_alloc_realloc_hook(void* ptr, PHYSFS_uint64 size)
{
    return vfs_alloc_realloc(ptr, size);
}

void* vfs_alloc_malloc(uint64_t size)
{
    if (size > SIZE_MAX) return nullptr;
    return SDL_malloc(static_cast<size_t>(size));
}

void* vfs_alloc_realloc(void* ptr, uint64_t size)
{
    if (size > SIZE_MAX) return nullptr;
    return SDL_realloc(ptr, static_cast<size_t>(size));
}

void vfs_alloc_free(void* ptr)
{
    SDL_free(ptr);
}

static const PHYSFS_Allocator kVfsAllocator = {
    nullptr, nullptr, vfs_alloc_malloc_hook, vfs_alloc_realloc_hook, vfs_alloc_free,
};

static const char* vfs_error_text()
{
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

// ---------------------------------------------------------------------------------------------
// The audio device, opened on its own thread (see engine_startup). A failed start-up closes it
// before its report: OpenAL complains at exit about a device left open, after the report.
struct AudioOpening {
    std::thread thread;
    bool ok = false;  // the device is open
};

static AudioOpening g_audio_opening;

static void audio_open_on_thread(void* user)
{
    auto* audio = static_cast<AudioOpening*>(user);
    audio->thread = std::thread([audio] { audio->ok = audio_init(); });
}

// Waits for the opening; false when it failed or never began.
static bool audio_opened(AudioOpening* audio)
{
    if (audio->thread.joinable()) audio->thread.join();
    return audio->ok;
}

// Every failure path of start-up (and of the main loop's start) ends here: wait for an opening
// still under way and close the device it opened.
static void audio_close_after_failure(AudioOpening* audio)
{
    if (!audio_opened(audio)) return;
    audio_quit();
    audio->ok = false;
}

// ---------------------------------------------------------------------------------------------

static const char* skip_dashes(const char* arg)
{
    while (*arg == '-') ++arg;
    return arg;
}

int engine_main(int argc, char** argv)
{
    // Before anything is written: a standard stream whose reader has gone must not end the process.
    console_prepare_streams();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(skip_dashes(argv[i]), "version") == 0) {
            std::printf("6.24\n");
            return 0;
        }
    }
    bench_startup_mark("main");
    engine_startup(argc, argv);
    engine_main_loop();
}

void startup_fail(const char* format, ...)
{
    audio_close_after_failure(&g_audio_opening);
    log_flush_fatal();
    // Room for a message that names two paths.
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    startup_report(message);
    startup_exit(1);
}

// Command line: the game directory first, then switches. Returns the game directory or NULL.
static const char* parse_command_line(int argc, char** argv, bool* production)
{
    const char* game_dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (!game_dir) game_dir = arg;
            continue;
        }
        if (!game_dir) startup_fail("%s", kSwitchBeforeGame);
        const char* opt = skip_dashes(arg);
        if (std::strcmp(opt, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (std::strcmp(opt, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (std::strcmp(opt, "no-tick") == 0 || std::strcmp(opt, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (std::strcmp(opt, "production") == 0) {
            *production = true;
        } else if (std::strcmp(opt, "set") == 0) {
            if (i + 2 >= argc) break;  // too few left: the rest of the line is consumed
            cvar_set_from(argv[i + 1], argv[i + 2], "--set on the command line");
            if (std::strcmp(argv[i + 1], "log.filename") == 0) log_filename_given_on_command_line(argv[i + 2]);
            i += 2;
        }
        // "eval" and everything else belongs to the framework, which reads the whole line.
    }
    return game_dir;
}

// A relative game directory is taken from the working directory, which a development run made the
// engine's own directory: the message says the full path it tried and from where.
[[noreturn]] static void fail_to_mount_game_dir(const char* game_dir, const char* base_dir)
{
    const char* error = vfs_error_text();
    if (game_dir[0] == '/') startup_fail("Couldn't mount '%s' directory: %s", game_dir, error);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) startup_fail("Couldn't mount '%s' directory: %s", game_dir, error);
    const size_t cwd_length = std::strlen(cwd);
    const bool from_base = std::strncmp(cwd, base_dir, cwd_length) == 0 &&
                           (base_dir[cwd_length] == '\0' || std::strcmp(base_dir + cwd_length, "/") == 0);
    const char* separator = cwd_length && cwd[cwd_length - 1] == '/' ? "" : "/";
    startup_fail("Couldn't mount '%s' directory: %s (tried %s%s%s: a relative game directory is taken from %s, %s%s)",
                 game_dir, error, cwd, separator, game_dir, from_base ? "the engine's directory" : "the working directory",
                 cwd, separator);
}

// Owned copy of a string cvar ("" when unset); free with SDL_free.
static char* cvar_text(const char* name)
{
    char* text = cvar_copy_string(name);
    return text ? text : SDL_strdup("");
}

static bool marker_exists(const char* path)
{
    PHYSFS_Stat st;
    return PHYSFS_stat(path, &st) != 0 && st.modtime > 0;
}

// Whether metadata/velmorandi_remote_hotload names a development machine: it holds more than blanks.
static bool remote_hotload_address_given()
{
    size_t length = 0;
    char* text = vfs_read_all("metadata/velmorandi_remote_hotload", &length);
    bool given = false;
    for (size_t i = 0; text && i < length && !given; i++) {
        given = std::strchr(" \t\r\n\v\f", text[i]) == nullptr;
    }
    util_free(text);
    return given;
}

static void derive_orientation()
{
    char* orientation = cvar_text("game_metadata.orientation");
    const char* current = orientation;
    const char* both = "false";
    if (std::strcmp(orientation, "portrait,landscape") == 0) {
        current = "portrait";
        both = "true";
    } else if (std::strcmp(orientation, "landscape,portrait") == 0) {
        current = "landscape";
        both = "true";
    }
    cvar_set_unlocked("game_metadata.orientation_current", current);
    cvar_set_unlocked("game_metadata.orientation_both", both);
    cvar_set_unlocked("game_metadata.orientation_on_startup", current);
    SDL_free(orientation);
}

// Where the game is read from: the directory given on the command line or mygame/; else a game that
// ships beside the executable (a packaged, released game) is read from the engine's own directory, or
// from the executable itself when that carries the game as an archive.
static void log_game_dir(const char* mounted_game_dir, const char* base_dir)
{
    if (mounted_game_dir) {
        log_info("Engine", "Game Dir: %s", text_shown(mounted_game_dir).c_str());
        return;
    }
    const char* holder = PHYSFS_getRealDir("app");
    char exe[4096];
    if (holder && std::strcmp(holder, "/proc/self/exe") == 0 && realpath(holder, exe)) {
        log_info("Engine", "Game Dir: %s (the game is inside the executable)", text_shown(exe).c_str());
    } else {
        log_info("Engine", "Game Dir: %s", text_shown(base_dir).c_str());
    }
}

static void log_game_info(bool production, const char* base_dir, const char* mounted_game_dir)
{
    if (!production) log_info("Engine", "Process Working Directory: %s", base_dir);
    log_game_dir(mounted_game_dir, base_dir);
    static const struct { const char* label; const char* cvar; } kInfo[] = {
        {"Game ID: %s", "game_metadata.gameid"},
        {"Game Title: %s", "game_metadata.gametitle"},
        {"Game Version: %s", "game_metadata.version"},
        {"Game Package ID: %s", "game_metadata.packageid"},
        {"Game Developer ID: %s", "game_metadata.devid"},
        {"Game Developer Title: %s", "game_metadata.devtitle"},
    };
    // The values are the game's own text (metadata/game_metadata.txt): shown escaped.
    for (const auto& row : kInfo) {
        char* value = cvar_text(row.cvar);
        log_info("Engine", row.label, text_shown(value).c_str());
        SDL_free(value);
    }
    log_info("Engine", "Production Build: %s", cvar_get_int("game_metadata.deployment", 0) ? "yes" : "no");
    log_info("Engine", "Remote Hotload: %s", cvar_get_int("game_metadata.remote_hotload", 0) ? "yes" : "no");
}

// Production writes into the per-user preference directory, development into the base directory.
static void setup_write_directory(bool production, const char* base_dir)
{
    const char* write_dir = base_dir;
    if (production) {
        char* devtitle = cvar_text("game_metadata.devtitle");
        char* gametitle = cvar_text("game_metadata.gametitle");
        // The titles become directory names: each one path component, never a way out of the
        // player's data directory ("../../x") nor a nest of directories ("a/b").
        char* org = metadata_dir_name(devtitle);
        char* app = metadata_dir_name(gametitle);
        if (app && SDL_strcmp(app, gametitle) != 0) {
            log_info("Engine", "The player's data directory is \"%s\": in the name gametitle gives it (metadata/"
                     "game_metadata.txt), /, \\ and control characters become _, as do the dots of a title of "
                     "dots only, and a title is cut at 255 bytes. Change gametitle to choose another name.",
                     text_shown(app).c_str());
        }
        // An empty organisation or application name has no preference directory. On Linux the
        // organisation plays no part: the directory is $XDG_DATA_HOME/<title>/.
        bool named = org && app;
        static char pref[4096];
        int error = 0;
        bool xdg_ignored = false;
        const bool made = named && platform_user_data_dir(app, pref, sizeof pref, &error, &xdg_ignored);
        SDL_free(devtitle);
        SDL_free(gametitle);
        SDL_free(org);
        SDL_free(app);
        if (!named) {
            startup_fail("Couldn't mount write directory: %s",
                         "game_metadata.devtitle and game_metadata.gametitle must not be empty");
        }
        if (!made && pref[0] == '\0') {
            startup_fail("Couldn't mount write directory: %s", error == ENOENT ? "no home directory (HOME is not set "
                         "and the user database names none)" : platform_error_text(error));
        }
        if (!made) {
            startup_fail("Couldn't mount write directory: the player's data directory can't be made: %s: %s. A "
                         "released game keeps its log and saves there; set XDG_DATA_HOME to a directory the "
                         "player can write to.", pref, platform_error_text(error));
        }
        if (xdg_ignored) {
            log_warn("Engine", "XDG_DATA_HOME is '%s', a relative path, which the XDG rule says to ignore: the "
                     "player's data goes to %s. Set XDG_DATA_HOME to an absolute path to choose another place.",
                     getenv("XDG_DATA_HOME"), pref);
        }
        write_dir = pref;
    }
    if (!PHYSFS_setWriteDir(write_dir)) startup_fail("Couldn't set write directory: %s", vfs_error_text());
    if (std::strcmp(write_dir, base_dir) != 0 && !PHYSFS_mount(write_dir, "/", 0)) {
        startup_fail("Couldn't mount write directory: %s", vfs_error_text());
    }
}

static void load_controller_mappings()
{
    static const char* const kFiles[] = {
        "metadata/engine_controller_mappings.txt",
        "metadata/game_controller_mappings.txt",
        "user_controller_mappings.txt",
    };
    for (const char* path : kFiles) {
        // SDL reads a mappings file whole.
        PHYSFS_Stat st;
        if (PHYSFS_stat(path, &st) && !vfs_read_size_ok(path, st.filesize)) continue;
        VfsReadError why;
        SDL_RWops* rw = vfs_open_rwops(path, &why);
        if (rw) {
            SDL_GameControllerAddMappingsFromRW(rw, 1);
        } else if (why.problem != VFS_READ_MISSING && why.problem != VFS_READ_TOO_LARGE) {
            // A missing file is the usual case; one that is there but cannot be read says why.
            log_warn("Engine", "Couldn't read %s: %s, so none of its mappings apply. Make it a regular text file of "
                     "mapping lines.", path, why.text);
        }
    }
    SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Every argument followed by one blank, at most 1022 characters of arguments in all.
static char* join_command_line(int argc, char** argv)
{
    char* joined = static_cast<char*>(SDL_calloc(1, 1024));
    if (!joined) return nullptr;
    size_t total = 0;
    size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        size_t len = std::strlen(argv[i]);
        if (total + len > 1022) {
            SDL_Log(kJoinWarning, argv[i]);
        } else {
            std::memcpy(joined + used, argv[i], len);
            used += len;
            joined[used++] = ' ';
            joined[used] = '\0';
        }
        total += len + 1;
    }
    return joined;
}

// The start-up buffer opens with the grid at the bottom-left origin, y up, written as
// FFI::Draw#set_grid writes it (with its grid-moved bookkeeping).
static void write_first_command_buffer(RenderContext* ctx)
{
    current_command_buffer = msgbuf_acquire();
    if (!current_command_buffer) return;
    rstream_write_header(current_command_buffer);
    ffi_draw_write_set_grid(current_command_buffer, ctx, 0.0f, static_cast<float>(ctx->logical_h.load()), -1);
}

void engine_startup(int argc, char** argv)
{
    current_command_buffer = nullptr;
    g_frame_sync.yield_once.store(1);
    g_frame_sync.global_tick.store(-1);
    // From the first moment: a quit signal during start-up is taken once the main loop runs, and a
    // second one ends the engine at once.
    quit_watchdog_start();

    if (SDL_Init(0) == -1) startup_fail("SDL_Init(0) failed: %s", SDL_GetError());
    if (!log_start()) startup_fail("Failed to initialize logging: %s", SDL_GetError());
    // The settings that bound something are registered before any value arrives, so a value that is
    // no whole number in range is refused (and logged) where it came from, whichever source gave it.
    if (!renderer_register_cvars() || !simulation_register_cvars() || !vfs_register_cvars() ||
        !log_register_bound_cvars() || !httpc_register_cvars()) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!metadata_register_cvars()) startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    if (!cvar_register_int("controller.config_ui",
                           "Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, -1==for no joysticks",
                           &g_controller_config_ui, 0)) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }

    bool production_option = false;
    const char* cmdline_game_dir = parse_command_line(argc, argv, &production_option);

    SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
    if (SDL_Init(SDL_INIT_VIDEO) == -1) startup_fail("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    bench_startup_mark("video");
    if (!msgbuf_pool_init()) startup_fail("Thread initialization failed");
    if (!janitor_init()) startup_fail("Couldn't initialize janitor: %s", SDL_GetError());

    if (!PHYSFS_setAllocator(&kVfsAllocator)) startup_fail("PHYSFS_setAllocator failed: %s", vfs_error_text());
    const char* argv0 = argc > 0 ? argv[0] : "";
    if (!PHYSFS_init(argv0)) startup_fail("PHYSFS_init failed: %s", vfs_error_text());
    // The executable may carry the game as a ZIP archive; usually it does not, which is fine.
    PHYSFS_mount("/proc/self/exe", "/", 0);

    char* base_dir = SDL_GetBasePath();
    if (!base_dir) startup_fail("Couldn't find installation directory: %s", vfs_error_text());
    if (!PHYSFS_mount(base_dir, "/", 0)) startup_fail("Couldn't mount installation directory: %s", vfs_error_text());
    if (!production_option && chdir(base_dir) != 0) {
        log_warn("Engine", "Couldn't change the working directory to %s", base_dir);
    }

    // Game directory: the command line's, else "app" in the search path, else <base>/mygame.
    char* mygame_path = nullptr;
    const char* mounted_game_dir = nullptr;
    if (cmdline_game_dir) {
        if (!PHYSFS_mount(cmdline_game_dir, "/", 0)) fail_to_mount_game_dir(cmdline_game_dir, base_dir);
        mounted_game_dir = cmdline_game_dir;
    } else if (!vfs_exists("app") && vfs_exists("mygame")) {
        mygame_path = str_printf_alloc("%s/mygame", base_dir);
        if (!mygame_path) startup_fail("Out of memory!");
        if (!PHYSFS_mount(mygame_path, "/", 0)) {
            startup_fail("Couldn't mount '%s' directory: %s", mygame_path, vfs_error_text());
        }
        mounted_game_dir = mygame_path;
    } else if (!vfs_exists("app")) {
        // Nothing names a game: going on would run the engine's own directory as one and fail on
        // whatever it lacks first (font.ttf), far from the cause.
        startup_fail("No game found: no game directory was given, and there is no app/ or mygame/ directory beside "
                     "the executable in %s (nor an app/ inside it). Give the game's directory as the first argument "
                     "(./velmorandi /path/to/mygame), or put the game (its app/main.rb) in %smygame/.",
                     base_dir, base_dir);
    }

    metadata_load("metadata/game_metadata.txt");
    metadata_name_game_dir(mounted_game_dir ? mounted_game_dir : base_dir);
    derive_orientation();

    bool production = production_option || marker_exists("metadata/velmorandi_production_build");
    bool production_marker = marker_exists("metadata/velmorandi_production_build");
    if (production) cvar_set_unlocked("game_metadata.deployment", "1");
    if (marker_exists("metadata/velmorandi_remote_hotload")) {
        // A released game never takes its code from the network: anyone on the player's network
        // could answer as the development machine.
        if (production) {
            log_info("Engine", "metadata/velmorandi_remote_hotload is ignored: remote hot reload is for development "
                     "runs only. Leave the file out of released builds.");
        } else if (!remote_hotload_address_given()) {
            log_info("Engine", "metadata/velmorandi_remote_hotload is empty, so remote hot reload is off. To turn it "
                     "on, write the development machine's address into it (such as 192.168.1.20).");
        } else {
            cvar_set_unlocked("game_metadata.remote_hotload", "1");
        }
    }

    log_game_info(production, base_dir, mounted_game_dir);

    cvar_load_file("metadata/cvars.txt");
    cvar_load_file("user_cvars.txt");

    // A released game's list_files leaves the engine's own directory out, unless the game lies in it
    // (neither given on the command line nor its mygame, nor inside the executable).
    const char* app_holder = PHYSFS_getRealDir("app");
    const bool game_in_engine_dir = !mounted_game_dir && !(app_holder && std::strcmp(app_holder, "/proc/self/exe") == 0);
    ffi_state_set_engine_mount(production && !game_in_engine_dir ? base_dir : nullptr);

    setup_write_directory(production, base_dir);

    PHYSFS_mkdir("logs");
    if (!log_configure()) startup_fail("Logging startup failed: %s", SDL_GetError());
    // Store publishing details in the metadata file end the run, said where the log goes.
    metadata_refuse_store_keys();
    // From here on lines are written as they are logged, whatever the simulation does.
    if (!log_writer_start()) startup_fail("Logging startup failed: couldn't start the log writer: %s", SDL_GetError());

    load_controller_mappings();

    if (!production) {
        static const char kAttached[] = "Console attached (or allocated)!\n";
        static const char kNotAttached[] = "Could not attach or allocate console!\n";
        if (console_attach()) log_stream_write(LOG_STREAM_STDOUT, kAttached, sizeof kAttached - 1);
        else log_stream_write(LOG_STREAM_STDOUT, kNotAttached, sizeof kNotAttached - 1);
    }

    bench_startup_mark("files");
    // The script VM with the framework loaded is made on another thread while this one makes the
    // window and the renderer. The audio device opens on a third thread once the renderer exists
    // (opened earlier, it would play, and a recording output would write, silence for as long as the
    // renderer takes), while this one makes the built-in textures and the font and the VM boots;
    // nothing of those touches audio, and the simulation, the first to use it, starts after the join.
    AudioOpening& audio = g_audio_opening;
    std::thread vm_thread([] { script_vm_prepare(script_framework_bytecode()); });
    g_render_context = render_context_create(!production_marker, false, audio_open_on_thread, &audio);
    vm_thread.join();
    bench_startup_mark("framework (on its thread)");
    if (!g_render_context) startup_fail("Couldn't create render context: %s", SDL_GetError());

    // Copies for the script host, kept for reboots.
    if (production) {
        const char* write_dir = PHYSFS_getWriteDir();
        g_startup_copies.game_dir = SDL_strdup(write_dir ? write_dir : "");
        g_startup_copies.base_dir = SDL_strdup(write_dir ? write_dir : "");
    } else {
        const char* game_dir = cmdline_game_dir ? cmdline_game_dir : mygame_path ? mygame_path : base_dir;
        g_startup_copies.game_dir = SDL_strdup(game_dir);
        g_startup_copies.base_dir = SDL_strdup(base_dir);
    }
    g_startup_copies.argv0 = SDL_strdup(argv0);
    g_startup_copies.command_line = join_command_line(argc, argv);
    if (!g_startup_copies.game_dir || !g_startup_copies.base_dir || !g_startup_copies.argv0 ||
        !g_startup_copies.command_line) {
        startup_fail("Out of memory!");
    }

    write_first_command_buffer(g_render_context);
    // The VM boots on another thread, the only one using it until the join (the boot draws nothing,
    // as on a reboot from the simulation thread). At 60 Hz the game's first tick comes two scheduled
    // steps (33 ms) after the simulation starts, and the main loop has the driver build its drawing
    // code meanwhile; uncapped steps follow each other at once, so this thread does it here, beside
    // the boot and the audio device's opening.
    bool booted = false;
    std::thread boot_thread([&booted] {
        booted = script_vm_boot(g_render_context, g_startup_copies.argv0, g_startup_copies.command_line,
                                g_startup_copies.game_dir, g_startup_copies.base_dir);
    });
    if (simulation_uncapped()) render_warm_up(g_render_context);
    boot_thread.join();
    bench_startup_mark("warm-up beside boot (uncapped)");
    const bool audio_ok = audio_opened(&audio);
    bench_startup_mark("audio (on its thread)");
    if (!audio_ok) startup_fail("Couldn't initialize audio");
    if (!booted) startup_fail("Couldn't boot the script VM: %s", script_vm_boot_error());
    if (current_command_buffer) {
        if (current_command_buffer->failed) msgbuf_release(current_command_buffer);
        else msgqueue_push(g_render_context->command_queue, current_command_buffer);
    }
    current_command_buffer = nullptr;

    SDL_free(base_dir);
    util_free(mygame_path);
    log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
}
