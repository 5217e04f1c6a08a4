// The engine's text-file readers over arbitrary files: the line splitter (NUL bytes included), key=value
// lines, cvar files with a bounded setting among them and the game metadata, the default title
// naming a game directory, and a game id naming the log file (one plain name, never one of the
// engine's own files in logs/).
#include <cstring>
#include <string>

#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_env::files();
    static bool registered = false;
    if (!registered) {
        registered = metadata_register_cvars();
        cvar_register_int("fuzz.number", "fuzzed", nullptr, 0);
        cvar_register_uint_bounded("fuzz.bound", "fuzzed", nullptr, 5, 1, 1000);
    }
    std::string line(reinterpret_cast<const char*>(data), size);
    char* key = nullptr;
    char* value = nullptr;
    config_parse_line(line.data(), &key, &value);

    fuzz_env::put("fuzz.txt", data, size);
    size_t count = 0;
    char** lines = vfs_read_lines("fuzz.txt", &count);
    vfs_free_lines(lines);
    cvar_load_file("fuzz.txt");
    // A store's publishing key (steam.*, itchio.*) is noted, not applied: the run would end once the
    // log is configured, which start-up does, not the reader.
    metadata_load("fuzz.txt");
    metadata_name_game_dir(line.c_str());  // the input as a game directory path
    char* log_name = log_file_name_for_game(line.c_str());  // the input as a game id
    if (!log_name || !*log_name || SDL_strchr(log_name, '/') || log_name[0] == '.' || SDL_strlen(log_name) > 255 ||
        log_file_is_engines(log_name)) {
        __builtin_trap();
    }
    SDL_free(log_name);
    fuzz_env::drain_log();
    return 0;
}
