// Name cache: interns the engine's fixed list of names into the running VM.
// Runs on the thread that boots the VM, once per boot and reboot.
#include "script_host/name_cache.h"

NameCache g_names;

void name_cache_fill(mrb_state* mrb) {
    // The names are string literals, so the VM may refer to them without copying.
#define NAME_CACHE_INTERN(field, text) g_names.field = mrb_intern_static(mrb, text, sizeof(text) - 1);
    NAME_CACHE_KEYS(NAME_CACHE_INTERN)
    NAME_CACHE_IDS(NAME_CACHE_INTERN)
#undef NAME_CACHE_INTERN
#define NAME_CACHE_KEY_VALUE(field, text) g_names.key.field = mrb_symbol_value(g_names.field);
    NAME_CACHE_KEYS(NAME_CACHE_KEY_VALUE)
#undef NAME_CACHE_KEY_VALUE
}
