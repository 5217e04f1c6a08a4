// HD texture atlas map (see texture_atlas.h). Thread that boots the VM writes; the simulation
// thread reads between boots.
#include "draw/texture_atlas.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct StoredEntry {
    std::string paths[TEXTURE_SCALE_SLOTS];
    bool present[TEXTURE_SCALE_SLOTS];
    TextureAtlasEntry view;  // points into paths
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, StoredEntry, KeyHash, std::equal_to<>> g_atlas;

}  // namespace

void texture_atlas_clear() { g_atlas.clear(); }

bool texture_atlas_insert(const char* key, size_t key_length, const TextureAtlasEntry& entry) {
    if (key == nullptr) return false;
    StoredEntry& stored = g_atlas[std::string(key, key_length)];
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        const TextureAtlasVariant& v = entry.variants[i];
        stored.present[i] = v.path != nullptr;
        stored.paths[i] = v.path ? v.path : "";
        stored.view.variants[i].texture_scale_enum = v.texture_scale_enum;
    }
    // Node-based map: the strings stay where they are until the entry is erased.
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        stored.view.variants[i].path = stored.present[i] ? stored.paths[i].c_str() : nullptr;
    }
    return true;
}

TextureAtlasLookup texture_atlas_find(const char* key, size_t key_length) {
    if (g_atlas.empty() || key == nullptr) return TextureAtlasLookup{false, nullptr};
    auto it = g_atlas.find(std::string_view(key, key_length));
    if (it == g_atlas.end()) return TextureAtlasLookup{false, nullptr};
    return TextureAtlasLookup{true, &it->second.view};
}
