// Game metadata: the 28 engine-owned, locked game_metadata.* cvars and the reader of
// "metadata/game_metadata.txt". Main thread at start-up; the renderer later replaces the
// orientation strings (read them from other threads with cvar_copy_string).
#pragma once

#include "engine/cvar.h"

#include <cstdint>

// Storage bound to the game_metadata.* cvars; strings are owned by the cvar registry.
struct GameMetadata {
    char* devid;
    char* devtitle;
    char* gameid;
    char* gametitle;
    char* version;
    char* icon;
    char* readme;
    int32_t deployment;                      // bool; derived by start-up, never from the file
    int32_t compile_ruby;                    // bool
    char* packageid;
    int32_t vrmode;
    int32_t hd;                              // bool
    int32_t allscreen;                       // bool
    int32_t hd_letterbox;                    // bool
    int32_t hd_max_scale;
    int32_t allscreen_max_scale;
    int32_t scale_quality;
    int32_t highdpi;                         // bool
    char* orientation;
    char* sprites_directory;
    int32_t remote_hotload;                  // bool; derived by start-up
    char* ignore_directories;
    int32_t ignore_directories_recursively;  // bool
    char* orientation_android;
    char* orientation_ios;
    int32_t orientation_both;                // bool; derived by start-up
    char* orientation_on_startup;            // derived by start-up
    char* orientation_current;               // derived by start-up, flipped by the renderer
};

// One row of the game_metadata.* table.
struct CvarSpec {
    const char* name;
    CvarType type;
    const char* description;
    void* storage;
    const char* default_text;
};

constexpr int METADATA_CVAR_COUNT = 28;

extern GameMetadata g_game_metadata;                                // the cvars' storage
extern const CvarSpec g_metadata_cvar_specs[METADATA_CVAR_COUNT];  // the table, in registration order

bool metadata_register_cvars();              // registers and locks the 28 cvars in table order; false at the first refusal
bool metadata_load(const char* path);        // reads the metadata file; false when unreadable or required keys are missing. A store publishing key (steam.*, itchio.*) is not applied, but noted for metadata_refuse_store_keys
bool metadata_has_store_key();               // the last metadata_load met a store publishing key
void metadata_refuse_store_keys();           // once the log is configured (its file opened where it goes): after such a key, logs why and ends the process with status 1; otherwise nothing
void metadata_name_game_dir(const char* game_dir);  // a default title names the game directory instead of mygame
char* metadata_dir_name(const char* title);  // the player's data directory's name for a title (SDL_free it); NULL when empty
