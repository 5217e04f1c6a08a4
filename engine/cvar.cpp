// Cvar registry and cvar files. Registered and set on the main thread during start-up, later by
// scripts on the simulation thread; the render thread replaces the orientation cvars at run time.
// One recursive lock guards the registry, the pending list and every store into a cvar's
// storage, so a replaced string is never freed under a reader that copies it out under the lock.
// The listener is called outside the lock (it calls into the script VM).
#include "engine/cvar.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"

#include <SDL2/SDL.h>
#include <cstring>

#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct PendingCvar {
    char* name;
    char* value;
    PendingCvar* prev;
    PendingCvar* next;
};

// Names index the registry and the pending values so that a file of many lines, or a game that
// registers many cvars, costs each line or registration the same: a walk of the lists made reading
// n lines cost n * n name comparisons. Keys view the names their entries own.
using NameIndex = std::unordered_map<std::string_view, void*>;

struct CvarRegistry {
    std::recursive_mutex mutex;
    Cvar* head = nullptr;
    PendingCvar* pending = nullptr;
    NameIndex registered;   // name -> the newest Cvar of that name
    NameIndex waiting;      // name -> its PendingCvar
    CvarListenerFn listener = nullptr;
    void* listener_data = nullptr;
};

CvarRegistry g_cvars;

using RegistryLock = std::lock_guard<std::recursive_mutex>;

void* index_find(const NameIndex& index, const char* name)
{
    auto found = index.find(std::string_view(name));
    return found == index.end() ? nullptr : found->second;
}

// False (out of memory set) when the index cannot grow; the entry then is not added anywhere.
bool index_put(NameIndex& index, const char* name, void* entry)
{
    try {
        index.insert_or_assign(std::string_view(name), entry);
        return true;
    } catch (const std::bad_alloc&) {
        SDL_OutOfMemory();
        return false;
    }
}

Cvar* find_locked(const char* name)
{
    return static_cast<Cvar*>(index_find(g_cvars.registered, name));
}

PendingCvar* find_pending_locked(const char* name)
{
    return static_cast<PendingCvar*>(index_find(g_cvars.waiting, name));
}

void free_pending(PendingCvar* pending)
{
    SDL_free(pending->name);
    SDL_free(pending->value);
    SDL_free(pending);
}

void unlink_pending_locked(PendingCvar* pending)
{
    g_cvars.waiting.erase(std::string_view(pending->name));
    if (pending->prev) pending->prev->next = pending->next;
    else g_cvars.pending = pending->next;
    if (pending->next) pending->next->prev = pending->prev;
}

void free_cvar(Cvar* cvar)
{
    SDL_free(cvar->name);
    SDL_free(cvar->description);
    SDL_free(cvar);
}

// Stores are atomic so owners may read ints, floats and the string pointer without the lock;
// the string's old text is freed only here, under the registry lock.
template <typename T>
void store_value(void* storage, T value)
{
    __atomic_store(static_cast<T*>(storage), &value, __ATOMIC_RELEASE);
}

bool parse_bool(const char* text)
{
    return SDL_strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0;
}

// Decimal digits only (blanks around them allowed), from min to max: no sign, fraction, exponent or
// wrap-around, so "-1", "0.5", "abc" and "99999999999" are refused instead of becoming a number.
bool parse_whole_number(const char* text, uint32_t min, uint32_t max, uint32_t* out)
{
    const char* p = text;
    while (SDL_isspace(static_cast<unsigned char>(*p))) p++;
    if (!SDL_isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t value = 0;
    for (; SDL_isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > max) return false;
    }
    while (SDL_isspace(static_cast<unsigned char>(*p))) p++;
    if (*p || value < min) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Parses text into the cvar's storage; a bounded cvar refuses a value outside its range and says so
// (origin, when known, names where the value came from).
bool apply_text_from(Cvar* cvar, const char* text, const char* origin)
{
    if (!cvar || !text) return false;
    RegistryLock lock(g_cvars.mutex);
    if (cvar->locked) {
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", text_shown(cvar->name).c_str(),
                  text_shown(text).c_str());
        return false;
    }
    switch (cvar->type) {
    case CVAR_TYPE_STRING: {
        char* copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return false;
        }
        char* old = *static_cast<char**>(cvar->storage);
        store_value<char*>(cvar->storage, copy);
        SDL_free(old);
        return true;
    }
    case CVAR_TYPE_INT:
        store_value<int32_t>(cvar->storage, static_cast<int32_t>(static_cast<uint32_t>(SDL_strtol(text, nullptr, 10))));
        return true;
    case CVAR_TYPE_UINT: {
        if (!cvar->bounded) {
            store_value<uint32_t>(cvar->storage, static_cast<uint32_t>(SDL_strtoul(text, nullptr, 10)));
            return true;
        }
        uint32_t value = 0;
        if (!parse_whole_number(text, cvar->min, cvar->max, &value)) {
            // A bound set to 0 or wrapped around would be no bound at all: the value in force stays.
            log_warn("Engine", "Cvar %s can't be '%s'%s%s%s: it takes a whole number from %u to %u. It stays %u.",
                     text_shown(cvar->name).c_str(), text_shown(text, strnlen(text, 80)).c_str(), origin ? " (" : "",
                     origin ? origin : "", origin ? ")" : "", cvar->min, cvar->max,
                     *static_cast<uint32_t*>(cvar->storage));
            return false;
        }
        store_value<uint32_t>(cvar->storage, value);
        return true;
    }
    case CVAR_TYPE_FLOAT:
        store_value<float>(cvar->storage, static_cast<float>(SDL_strtod(text, nullptr)));
        return true;
    case CVAR_TYPE_BOOL:
        store_value<int32_t>(cvar->storage, parse_bool(text) ? 1 : 0);
        return true;
    }
    return false;
}

struct Bounds {
    uint32_t min;
    uint32_t max;
};

bool register_cvar(const char* name, CvarType type, const char* description, void* storage, const char* default_text,
                   const Bounds* bounds)
{
    if (!name || !default_text) return false;
    if (!cvar_type_name(type)) {
        SDL_SetError("Invalid cvar type %u for '%s'", static_cast<unsigned>(type), name);
        return false;
    }
    Cvar* cvar = static_cast<Cvar*>(SDL_calloc(1, sizeof(Cvar)));
    if (!cvar) {
        SDL_OutOfMemory();
        return false;
    }
    cvar->name = SDL_strdup(name);
    cvar->description = SDL_strdup(description ? description : "");
    if (!cvar->name || !cvar->description) {
        free_cvar(cvar);
        SDL_OutOfMemory();
        return false;
    }
    cvar->type = type;
    cvar->storage = storage ? storage : &cvar->inline_slot;
    if (bounds) {
        cvar->bounded = 1;
        cvar->min = bounds->min;
        cvar->max = bounds->max;
    }

    CvarListenerFn listener = nullptr;
    void* listener_data = nullptr;
    {
        RegistryLock lock(g_cvars.mutex);
        PendingCvar* pending = find_pending_locked(name);
        bool taken = pending != nullptr;  // the pending value replaced the default
        bool ok;
        if (bounds && pending) {
            // A bounded cvar holds its default first, so a pending value it refuses leaves the default.
            ok = apply_text_from(cvar, default_text, nullptr);
            taken = ok && apply_text_from(cvar, pending->value, nullptr);
        } else {
            ok = apply_text_from(cvar, pending ? pending->value : default_text, nullptr);
        }
        const char* text = taken ? pending->value : default_text;
        if (!ok || !index_put(g_cvars.registered, cvar->name, cvar)) {
            if (type == CVAR_TYPE_STRING && cvar->storage == &cvar->inline_slot) SDL_free(cvar->inline_slot.text);
            free_cvar(cvar);
            return false;
        }
        cvar->next = g_cvars.head;
        g_cvars.head = cvar;
        if (log_threshold() <= LOG_LEVEL_SPAM) {
            log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", text_shown(cvar->name).c_str(),
                     text_shown(cvar->description).c_str(), taken ? "pending" : "default", text_shown(text).c_str());
        }
        if (pending) {
            unlink_pending_locked(pending);
            free_pending(pending);
        }
        listener = g_cvars.listener;
        listener_data = g_cvars.listener_data;
    }
    if (listener) listener(listener_data, cvar->name, cvar->description, cvar->type);
    return true;
}

}  // namespace

int cvar_init()
{
    return 1;
}

bool cvar_apply_text(Cvar* cvar, const char* text)
{
    return apply_text_from(cvar, text, nullptr);
}

bool cvar_register(const char* name, CvarType type, const char* description, void* storage, const char* default_text)
{
    return register_cvar(name, type, description, storage, default_text, nullptr);
}

bool cvar_register_uint_bounded(const char* name, const char* description, uint32_t* storage, uint32_t default_value,
                                uint32_t min, uint32_t max)
{
    if (min > max || default_value < min || default_value > max) {
        SDL_SetError("Cvar '%s': default %u outside its range %u to %u", name ? name : "", default_value, min, max);
        return false;
    }
    char text[16];
    SDL_snprintf(text, sizeof text, "%u", static_cast<unsigned>(default_value));
    const Bounds bounds = {min, max};
    return register_cvar(name, CVAR_TYPE_UINT, description, storage, text, &bounds);
}

bool cvar_register_string(const char* name, const char* description, char** storage, const char* default_text)
{
    return cvar_register(name, CVAR_TYPE_STRING, description, storage, default_text);
}

bool cvar_register_int(const char* name, const char* description, int32_t* storage, int32_t default_value)
{
    char text[16];
    SDL_snprintf(text, sizeof text, "%d", static_cast<int>(default_value));
    return cvar_register(name, CVAR_TYPE_INT, description, storage, text);
}

bool cvar_register_uint(const char* name, const char* description, uint32_t* storage, uint32_t default_value)
{
    char text[16];
    SDL_snprintf(text, sizeof text, "%u", static_cast<unsigned>(default_value));
    return cvar_register(name, CVAR_TYPE_UINT, description, storage, text);
}

bool cvar_register_bool(const char* name, const char* description, int32_t* storage, bool default_value)
{
    return cvar_register(name, CVAR_TYPE_BOOL, description, storage, default_value ? "true" : "false");
}

bool cvar_set(const char* name, const char* text)
{
    return cvar_set_from(name, text, nullptr);
}

bool cvar_set_from(const char* name, const char* text, const char* origin)
{
    if (!name || !text) return false;
    RegistryLock lock(g_cvars.mutex);
    if (Cvar* cvar = find_locked(name)) {
        if (log_threshold() <= LOG_LEVEL_SPAM) {
            log_spam("Engine", "Setting cvar '%s' to '%s'.", text_shown(name).c_str(), text_shown(text).c_str());
        }
        return apply_text_from(cvar, text, origin);
    }
    char* value = SDL_strdup(text);
    if (!value) {
        SDL_OutOfMemory();
        return false;
    }
    if (PendingCvar* pending = find_pending_locked(name)) {
        SDL_free(pending->value);
        pending->value = value;
    } else {
        pending = static_cast<PendingCvar*>(SDL_calloc(1, sizeof(PendingCvar)));
        char* name_copy = SDL_strdup(name);
        if (!pending || !name_copy) {
            SDL_free(pending);
            SDL_free(name_copy);
            SDL_free(value);
            SDL_OutOfMemory();
            return false;
        }
        pending->name = name_copy;
        pending->value = value;
        if (!index_put(g_cvars.waiting, pending->name, pending)) {
            free_pending(pending);
            return false;
        }
        pending->next = g_cvars.pending;
        if (g_cvars.pending) g_cvars.pending->prev = pending;
        g_cvars.pending = pending;
    }
    if (log_threshold() <= LOG_LEVEL_SPAM) {
        log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", text_shown(name).c_str(),
                 text_shown(text).c_str());
    }
    return true;
}

bool cvar_set_unlocked(const char* name, const char* text)
{
    if (!name || !text) return false;
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = find_locked(name);
    if (!cvar) return false;
    const uint32_t was_locked = cvar->locked;
    cvar->locked = 0;
    const bool ok = cvar_apply_text(cvar, text);
    cvar->locked = was_locked;
    return ok;
}

void* cvar_lookup(const char* name, CvarType* out_type, const char** out_description)
{
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    if (out_type) *out_type = cvar ? cvar->type : static_cast<CvarType>(0);
    if (out_description) *out_description = cvar ? cvar->description : nullptr;
    return cvar ? cvar->storage : nullptr;
}

int cvar_lock(const char* name)
{
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    if (!cvar) return 0;
    cvar->locked = 1;
    return 1;
}

int cvar_unlock(const char* name)
{
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    if (!cvar) return 0;
    cvar->locked = 0;
    return 1;
}

int cvar_is_locked(const char* name)
{
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    return cvar ? static_cast<int>(cvar->locked) : 0;
}

char* cvar_copy_string(const char* name)
{
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    if (!cvar || cvar->type != CVAR_TYPE_STRING) return nullptr;
    const char* text = *static_cast<char**>(cvar->storage);
    return SDL_strdup(text ? text : "");
}

int32_t cvar_get_int(const char* name, int32_t fallback)
{
    CvarValue v{};
    if (!cvar_get_value(name, &v)) return fallback;
    int32_t value = fallback;
    if (v.type == CVAR_TYPE_INT || v.type == CVAR_TYPE_BOOL) value = v.i32;
    else if (v.type == CVAR_TYPE_UINT) value = static_cast<int32_t>(v.u32);
    cvar_value_free(&v);
    return value;
}

bool cvar_get_value(const char* name, CvarValue* out)
{
    if (!out) return false;
    SDL_zerop(out);
    RegistryLock lock(g_cvars.mutex);
    Cvar* cvar = name ? find_locked(name) : nullptr;
    if (!cvar) return false;
    switch (cvar->type) {
    case CVAR_TYPE_STRING: {
        const char* text = *static_cast<char**>(cvar->storage);
        out->text = SDL_strdup(text ? text : "");
        if (!out->text) {
            SDL_OutOfMemory();
            return false;
        }
        break;
    }
    case CVAR_TYPE_INT:
    case CVAR_TYPE_BOOL:
        out->i32 = *static_cast<int32_t*>(cvar->storage);
        break;
    case CVAR_TYPE_UINT:
        out->u32 = *static_cast<uint32_t*>(cvar->storage);
        break;
    case CVAR_TYPE_FLOAT:
        out->f32 = *static_cast<float*>(cvar->storage);
        break;
    }
    out->type = cvar->type;
    return true;
}

void cvar_value_free(CvarValue* value)
{
    if (!value) return;
    SDL_free(value->text);
    value->text = nullptr;
}

const char* cvar_type_name(CvarType type)
{
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    }
    return nullptr;
}

CvarType cvar_type_from_name(const char* name)
{
    for (uint32_t t = CVAR_TYPE_STRING; t <= CVAR_TYPE_BOOL; ++t) {
        if (name && SDL_strcmp(name, cvar_type_name(static_cast<CvarType>(t))) == 0) return static_cast<CvarType>(t);
    }
    return static_cast<CvarType>(0);
}

void cvar_set_listener(CvarListenerFn fn, void* user_data)
{
    // Cvars are freed only at shutdown, so the snapshot stays valid outside the lock.
    std::vector<const Cvar*> registered;
    {
        RegistryLock lock(g_cvars.mutex);
        g_cvars.listener = fn;
        g_cvars.listener_data = user_data;
        if (!fn) return;
        for (const Cvar* cvar = g_cvars.head; cvar; cvar = cvar->next) registered.push_back(cvar);
    }
    for (const Cvar* cvar : registered) fn(user_data, cvar->name, cvar->description, cvar->type);
}

void cvar_load_file(const char* path)
{
    size_t count = 0;
    size_t nul_line = 0;
    VfsReadError why;
    char** lines = vfs_read_lines(path, &count, &why, &nul_line);
    if (!lines) {
        // A missing file is the usual case; one that is there but cannot be read says why (one too
        // large said so where it was refused).
        if (why.problem != VFS_READ_MISSING && why.problem != VFS_READ_TOO_LARGE) {
            log_warn("Engine", "Couldn't read %s: %s, so none of its settings apply. Make it a regular text file of "
                     "name=value lines.", path, why.text);
        }
        return;
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    if (nul_line) {
        log_warn("Engine", "%s holds a NUL byte (a zero byte) on line %zu; it is read as _. Save the file as plain "
                 "UTF-8 text.", path, nul_line);
    }
    for (size_t i = 0; i < count; ++i) {
        const unsigned line_number = static_cast<unsigned>(i + 1);
        char* key = nullptr;
        char* value = nullptr;
        if (!config_parse_line(lines[i], &key, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, line_number);
            continue;
        }
        if (!key) continue;
        log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, static_cast<int>(line_number),
                  text_shown(key).c_str(), text_shown(value).c_str());
        char origin[160];
        SDL_snprintf(origin, sizeof origin, "%s line %u", path, line_number);
        cvar_set_from(key, value, origin);
    }
    vfs_free_lines(lines);
    log_debug("Engine", "File '%s' complete", path);
}

void cvar_shutdown()
{
    RegistryLock lock(g_cvars.mutex);
    // The indexes view the names freed below.
    g_cvars.registered.clear();
    g_cvars.waiting.clear();
    Cvar* cvar = g_cvars.head;
    while (cvar) {
        Cvar* next = cvar->next;
        if (cvar->type == CVAR_TYPE_STRING) {
            char** text = static_cast<char**>(cvar->storage);
            // A name registered twice on one variable shares the text: free it once.
            SDL_free(*text);
            *text = nullptr;
        }
        free_cvar(cvar);
        cvar = next;
    }
    g_cvars.head = nullptr;
    PendingCvar* pending = g_cvars.pending;
    while (pending) {
        PendingCvar* next = pending->next;
        free_pending(pending);
        pending = next;
    }
    g_cvars.pending = nullptr;
    g_cvars.listener = nullptr;
    g_cvars.listener_data = nullptr;
}
