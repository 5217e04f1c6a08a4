// Game metadata: the game_metadata.* cvar table and the reader of "metadata/game_metadata.txt".
// Main thread, once per run during start-up. The cvars stay locked outside metadata_load so the
// command line, cvar files and scripts cannot change them.
#include "engine/metadata.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "engine/process.h"

#include <SDL2/SDL.h>

#include <string>

GameMetadata g_game_metadata;

#define META_ROW(field, type, description, default_text) \
    {"game_metadata." #field, type, description, &g_game_metadata.field, default_text}

const CvarSpec g_metadata_cvar_specs[METADATA_CVAR_COUNT] = {
    META_ROW(devid, CVAR_TYPE_STRING, "Developer ID (simple identifier)", "velmorandi"),
    META_ROW(devtitle, CVAR_TYPE_STRING, "Actual developer name", "Velmorandi LLC"),
    META_ROW(gameid, CVAR_TYPE_STRING, "Game ID (simple identifier)", "hello-SDL"),
    META_ROW(gametitle, CVAR_TYPE_STRING, "Actual game name",
             "Update metadata/game_metadata.txt in your mygame directory to change this title."),
    META_ROW(version, CVAR_TYPE_STRING, "Game's version number", "1.0"),
    META_ROW(icon, CVAR_TYPE_STRING, "Game's icon filename", "metadata/icon.png"),
    META_ROW(readme, CVAR_TYPE_STRING, "Game's README filename", ""),
    META_ROW(deployment, CVAR_TYPE_BOOL, "True if this is a production build", "false"),
    META_ROW(compile_ruby, CVAR_TYPE_BOOL, "True if production builds cook Ruby source code", "false"),
    META_ROW(packageid, CVAR_TYPE_STRING, "Package ID in reverse-domain format", ""),
    META_ROW(vrmode, CVAR_TYPE_INT, "VR mode", "0"),
    META_ROW(hd, CVAR_TYPE_BOOL, "True if hd rendering should be used.", "false"),
    META_ROW(allscreen, CVAR_TYPE_BOOL,
             "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must be "
             "set for allscreen to be respected.",
             "false"),
    META_ROW(hd_letterbox, CVAR_TYPE_BOOL,
             "0 = Removes letterbox allowing you to see things rendered outside of the screen. 1 = Renders letterbox.",
             "true"),
    META_ROW(hd_max_scale, CVAR_TYPE_INT, "Provides the maximum scale allowed 16:9 safe area for game.", "0"),
    META_ROW(allscreen_max_scale, CVAR_TYPE_INT, "Provides the maximum scale allowed 16:9 safe area for game.", "100"),
    META_ROW(scale_quality, CVAR_TYPE_INT,
             "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, scalequality=1 "
             "is linear, scalequality=2 is antialiased.",
             "0"),
    META_ROW(highdpi, CVAR_TYPE_BOOL, "If set to true, game will be rendered with High DPI.", "false"),
    META_ROW(orientation, CVAR_TYPE_STRING,
             "Valid values are landscape, or portrait. You can provide both values seperated by a comma if you want to "
             "support both orientations. The value first in the list will be the starting/default orientation.",
             "landscape"),
    META_ROW(sprites_directory, CVAR_TYPE_STRING, "The directory that will recursively searched for texture atlases.",
             "sprites"),
    META_ROW(remote_hotload, CVAR_TYPE_BOOL, "True if remote hotloading should be enabled in build.", "false"),
    META_ROW(ignore_directories, CVAR_TYPE_STRING,
             "A comma delimited list of directories that should be ignored during the publishing process (eg: "
             "ignore_directories=tmp,saves,dev,assets). IMPORTANT: Any directory that matches the ignore list will be "
             "ignored REGARDLESS OF HIERARCHY.",
             ""),
    META_ROW(ignore_directories_recursively, CVAR_TYPE_BOOL,
             "True if the list of ignored directories should be applied recursively to child directories (default value "
             "is false).",
             "false"),
    META_ROW(orientation_android, CVAR_TYPE_STRING,
             "Override for orientation of game for Android. If provided, this value will be used for the orientation on "
             "Android (overrides the value provided in orientation=VALUE).",
             ""),
    META_ROW(orientation_ios, CVAR_TYPE_STRING,
             "Override for orientation of game for iOS. If provided, this value will be used for the orientation on iOS "
             "(overrides the value provided in orientation=VALUE).",
             ""),
    META_ROW(orientation_both, CVAR_TYPE_BOOL, "Internal flag denoting whether or not both landscape and portrait is supported.",
             "false"),
    META_ROW(orientation_on_startup, CVAR_TYPE_STRING,
             "The orientation of the game when it start up. If orientation is set to \"landspape,portrait\", then the value "
             "will be \"landscape\".",
             "landscape"),
    META_ROW(orientation_current, CVAR_TYPE_STRING,
             "Used to store the current game orientation. This value can change dynamically if the value of is "
             "orientation=landscape,portrait|landscape,portrait, or if $qvk.toggle_orientation is explicitly invoked.",
             "landscape"),
};

#undef META_ROW

namespace {

// Keys the file may set; the first five are required. The derived cvars (deployment,
// remote_hotload, orientation_both, orientation_on_startup, orientation_current) are not here.
constexpr const char* kFileKeys[] = {
    "devid", "devtitle", "gameid", "gametitle", "version",
    "icon", "readme", "compile_ruby", "packageid", "vrmode", "hd", "allscreen", "allscreen_max_scale",
    "scale_quality", "highdpi", "orientation", "orientation_android", "orientation_ios", "sprites_directory",
    "hd_letterbox", "hd_max_scale", "ignore_directories", "ignore_directories_recursively",
};
constexpr int kRequiredKeyCount = 5;

int find_file_key(const char* key)
{
    for (int i = 0; i < static_cast<int>(SDL_arraysize(kFileKeys)); ++i) {
        if (SDL_strcasecmp(kFileKeys[i], key) == 0) return i;
    }
    return -1;
}

// The first store publishing key the metadata file held (line 0: none). Store credentials in the
// metadata file would ship inside the game: the run ends once the log can say so where it goes.
struct StoreKey {
    const char* store;
    const char* details_file;
    int line;
};
StoreKey g_store_key{nullptr, nullptr, 0};

void note_store_key(const char* store, const char* details_file, int line_number)
{
    if (g_store_key.line == 0) g_store_key = StoreKey{store, details_file, line_number};
}

void lock_all()
{
    for (const CvarSpec& spec : g_metadata_cvar_specs) cvar_lock(spec.name);
}

// The documented default package id, "org." developer id "." game id, when none is set.
bool derive_packageid()
{
    if (g_game_metadata.packageid && *g_game_metadata.packageid) return true;
    char* packageid = str_printf_alloc("org.%s.%s", g_game_metadata.devid ? g_game_metadata.devid : "",
                                       g_game_metadata.gameid ? g_game_metadata.gameid : "");
    cvar_unlock("game_metadata.packageid");
    const bool ok = packageid && cvar_set("game_metadata.packageid", packageid);
    cvar_lock("game_metadata.packageid");
    util_free(packageid);
    return ok;
}

constexpr const char kTitleRow[] = "game_metadata.gametitle";

}  // namespace

bool metadata_register_cvars()
{
    for (const CvarSpec& spec : g_metadata_cvar_specs) {
        if (!cvar_register(spec.name, spec.type, spec.description, spec.storage, spec.default_text)) return false;
        cvar_lock(spec.name);
    }
    return true;
}

bool metadata_load(const char* path)
{
    g_store_key = StoreKey{nullptr, nullptr, 0};
    size_t count = 0;
    size_t nul_line = 0;
    VfsReadError why;
    char** lines = vfs_read_lines(path, &count, &why, &nul_line);
    if (!lines) {
        // Without the file the table's defaults stand, the package id derived from them included.
        // A file that is there but cannot be read is no missing file: the log says why (one too
        // large said so where it was refused).
        if (why.problem != VFS_READ_MISSING && why.problem != VFS_READ_TOO_LARGE) {
            log_warn("Engine", "Couldn't read %s: %s, so the game runs with the default metadata. Make it a regular "
                     "text file of key=value lines.", path, why.text);
        }
        derive_packageid();
        return false;
    }
    if (nul_line) {
        log_warn("Engine", "%s holds a NUL byte (a zero byte) on line %zu; it is read as _. Save the file as plain "
                 "UTF-8 text.", path, nul_line);
    }

    for (const CvarSpec& spec : g_metadata_cvar_specs) {
        cvar_unlock(spec.name);
        cvar_set(spec.name, spec.default_text);
    }

    bool ok = true;
    bool seen_required[kRequiredKeyCount] = {};
    for (size_t i = 0; i < count; ++i) {
        const int line_number = static_cast<int>(i + 1);
        char* key = nullptr;
        char* value = nullptr;
        if (!config_parse_line(lines[i], &key, &value)) {
            log_warn("Engine", "Invalid metadata on line %u, ignored", static_cast<unsigned>(line_number));
            continue;
        }
        if (!key) continue;
        if (SDL_strncasecmp(key, "steam.", 6) == 0) {
            note_store_key("Steam", "steam_metadata.txt", line_number);
            continue;
        }
        if (SDL_strncasecmp(key, "itchio.", 7) == 0) {
            note_store_key("itch.io", "itchio_metadata.txt", line_number);
            continue;
        }
        const int index = find_file_key(key);
        if (index < 0) {
            log_warn("Engine", "Unknown game metadata key '%s', ignoring", text_shown(key).c_str());
            continue;
        }
        char name[64];
        SDL_snprintf(name, sizeof name, "game_metadata.%s", kFileKeys[index]);
        cvar_set(name, value);
        if (index < kRequiredKeyCount) seen_required[index] = true;
    }
    vfs_free_lines(lines);

    for (bool seen : seen_required) {
        if (!seen) {
            log_error("Engine", "Metadata file does not have all required fields!");
            ok = false;
            break;
        }
    }

    if (!derive_packageid()) ok = false;

    lock_all();
    return ok;
}

bool metadata_has_store_key()
{
    return g_store_key.line != 0;
}

void metadata_refuse_store_keys()
{
    if (g_store_key.line == 0) return;
    log_error("Engine", "%s publishing details in game_metadata.txt line %d!", g_store_key.store, g_store_key.line);
    log_error("Engine", "This info must be in %s or they will be published with your game!", g_store_key.details_file);
    log_error("Engine", "Quitting now so you know to FIX THIS RIGHT NOW.");
    log_flush_fatal();
    // The log says it all; the window does not exist yet, so no "Startup failure!" box either.
    startup_exit(1);
}

void metadata_name_game_dir(const char* game_dir)
{
    const char* default_title = nullptr;
    for (const CvarSpec& spec : g_metadata_cvar_specs) {
        if (SDL_strcmp(spec.name, kTitleRow) == 0) default_title = spec.default_text;
    }
    if (!default_title || !g_game_metadata.gametitle || SDL_strcmp(g_game_metadata.gametitle, default_title) != 0) return;
    // The directory's own name: the last part of the path, trailing slashes ignored.
    std::string dir = game_dir ? game_dir : "";
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    const size_t slash = dir.find_last_of("/\\");
    std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (name.empty() || name == ".") name = "game";
    char* title = str_printf_alloc("Update metadata/game_metadata.txt in your %s directory to change this title.",
                                   name.c_str());
    if (!title) return;
    cvar_unlock(kTitleRow);
    cvar_set(kTitleRow, title);
    cvar_lock(kTitleRow);
    util_free(title);
}

// One path component whatever the title holds: a title written in the metadata file must not name a
// directory outside the player's data directory, nor nest one. Ordinary titles are kept as they are.
char* metadata_dir_name(const char* title)
{
    if (!title || !*title) return nullptr;
    constexpr size_t kNameMax = 255;  // bytes of one directory name on Linux file systems
    std::string name(title);
    if (name.size() > kNameMax) {
        size_t cut = kNameMax;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
        name.resize(cut);
    }
    bool dots_only = true;
    for (char& c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
        if (c != '.') dots_only = false;
    }
    // "." and ".." are this directory and the one above it.
    if (dots_only) name.assign(name.size(), '_');
    return SDL_strdup(name.c_str());
}
