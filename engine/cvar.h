// Cvar registry: named, typed configuration variables with pending values for names not yet
// registered, lock flags for engine-owned cvars, a listener that mirrors registrations, and the
// cvar file reader. Main thread at start-up; then the simulation thread (scripts) and the render
// thread (orientation cvars). One recursive registry lock guards the list and every value
// change: a thread that may race a string replacement reads it with cvar_copy_string or
// cvar_get_value, never through the raw storage pointer.
#pragma once

#include <cstdint>

enum CvarType : uint32_t {
    CVAR_TYPE_STRING = 1,   // storage: char* (owned by the registry; freed at shutdown)
    CVAR_TYPE_INT = 2,      // storage: int32_t
    CVAR_TYPE_UINT = 3,     // storage: uint32_t
    CVAR_TYPE_FLOAT = 4,    // storage: float
    CVAR_TYPE_BOOL = 5,     // storage: int32_t, 0 or 1
};

struct Cvar {
    char* name;                 // exact, case-sensitive
    char* description;          // help text
    void* storage;              // the owner's variable, or &inline_slot
    CvarType type;
    union {
        char* text;
        int32_t i32;
        uint32_t u32;
        float f32;
        uint64_t raw;
    } inline_slot;              // storage when the owner gave none
    uint32_t locked;            // 1 refuses every set
    uint32_t bounded;           // 1: a uint that takes only whole numbers from min to max (others are refused)
    uint32_t min;
    uint32_t max;
    Cvar* next;                 // registry list, newest first
};

// A value copied out under the registry lock; text is an owned copy for string cvars.
struct CvarValue {
    CvarType type;              // 0 when the name is not registered
    int32_t i32;                // int and bool
    uint32_t u32;               // uint
    float f32;                  // float
    char* text;                 // string ("" when none is stored); free with cvar_value_free
};

typedef void (*CvarListenerFn)(void* user_data, const char* name, const char* description, CvarType type);  // must not raise

int cvar_init();                                                    // 1 (nothing to set up)
bool cvar_register(const char* name, CvarType type, const char* description, void* storage,
                   const char* default_text);                       // pending value beats default; false on failure
bool cvar_register_string(const char* name, const char* description, char** storage, const char* default_text);  // storage NULL or SDL-owned
bool cvar_register_int(const char* name, const char* description, int32_t* storage, int32_t default_value);
bool cvar_register_uint(const char* name, const char* description, uint32_t* storage, uint32_t default_value);
bool cvar_register_bool(const char* name, const char* description, int32_t* storage, bool default_value);
bool cvar_register_uint_bounded(const char* name, const char* description, uint32_t* storage, uint32_t default_value,
                                uint32_t min, uint32_t max);        // a uint that refuses (and logs) what is no whole number from min to max; register before any source of values is read
bool cvar_set(const char* name, const char* text);                  // registered: apply; else store as pending
bool cvar_set_from(const char* name, const char* text, const char* origin);  // cvar_set; a refused value's log line names origin ("metadata/cvars.txt line 3")
bool cvar_apply_text(Cvar* cvar, const char* text);                 // parse text into storage; refused when locked
bool cvar_set_unlocked(const char* name, const char* text);         // engine only: unlock, set, relock as one step
void* cvar_lookup(const char* name, CvarType* out_type, const char** out_description);  // storage or NULL (type 0)
int cvar_lock(const char* name);                                    // 1 when found
int cvar_unlock(const char* name);                                  // 1 when found
int cvar_is_locked(const char* name);                               // the lock flag; 0 when absent
char* cvar_copy_string(const char* name);                           // SDL_malloc'd copy of a string cvar, NULL otherwise
bool cvar_get_value(const char* name, CvarValue* out);              // snapshot of any cvar; false when absent
int32_t cvar_get_int(const char* name, int32_t fallback);           // int, bool or uint value; fallback when absent or another type
void cvar_value_free(CvarValue* value);                             // frees the copied text
const char* cvar_type_name(CvarType type);                          // "string", "int", "uint", "float", "bool"; NULL otherwise
CvarType cvar_type_from_name(const char* name);                     // exact type name to CvarType; 0 when unknown
void cvar_set_listener(CvarListenerFn fn, void* user_data);         // install, then replay every registered cvar
void cvar_load_file(const char* path);                              // apply a key=value file (missing file: nothing; one that cannot be read: a warning saying why)
void cvar_shutdown();                                               // free every cvar, pending value and the listener
