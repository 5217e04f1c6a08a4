// HD texture atlas map (see texture_atlas.h). Thread that boots the VM writes; the simulation
// thread reads between boots.
#include "draw/texture_atlas.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Owns one key's files. The present flags tell an empty slot apart from an empty path, and the
// view's pointers must be re-aimed after any copy, since a copy still points into the source's
// strings.
struct StoredEntry {
    std::string paths[TEXTURE_SCALE_SLOTS];
    bool present[TEXTURE_SCALE_SLOTS];
    TextureAtlasEntry view;  // points into paths
};

// Transparent hashing, together with std::equal_to<>, lets find take a string_view without
// building a std::string for each lookup.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Node-based, so a stored entry and its strings keep their addresses while other keys are
// inserted.
std::unordered_map<std::string, StoredEntry, KeyHash, std::equal_to<>> g_atlas;

}  // namespace

struct TextureAtlasVariants {
    struct Image {
        size_t group;     // index into groups
        int32_t scale;    // the TextureScaleEnum the map gives this file
    };
    std::vector<StoredEntry> groups;   // copies of the map's entries (views point into them)
    std::unordered_map<std::string, Image, KeyHash, std::equal_to<>> images;
};

namespace {

std::mutex g_published_lock;
// The lock covers only swapping this pointer. A published view is never changed, so readers use it
// without the lock.
std::shared_ptr<const TextureAtlasVariants> g_published;

void publish(std::shared_ptr<const TextureAtlasVariants> view) {
    std::lock_guard<std::mutex> guard(g_published_lock);
    g_published = std::move(view);
}

}  // namespace

void texture_atlas_clear() {
    g_atlas.clear();
    publish(nullptr);
}

void texture_atlas_publish() {
    if (g_atlas.empty()) {
        publish(nullptr);
        return;
    }
    auto view = std::make_shared<TextureAtlasVariants>();
    // Reserving exactly one group per key means push_back never reallocates. A reallocation would
    // move the strings and leave earlier c_str pointers dangling.
    view->groups.reserve(g_atlas.size());
    for (const auto& [key, stored] : g_atlas) {
        (void)key;
        const size_t group = view->groups.size();
        view->groups.push_back(stored);
        StoredEntry& copy = view->groups.back();
        for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
            // The copy's view still points at g_atlas's strings until it is re-aimed here at its
            // own.
            copy.view.variants[i].path = copy.present[i] ? copy.paths[i].c_str() : nullptr;
            if (copy.present[i]) {
                // emplace keeps the first group that names a path. Map iteration order is
                // unspecified, so which group wins for a path named by two keys is not fixed.
                view->images.emplace(copy.paths[i],
                                     TextureAtlasVariants::Image{group, copy.view.variants[i].texture_scale_enum});
            }
        }
    }
    publish(std::move(view));
}

std::shared_ptr<const TextureAtlasVariants> texture_atlas_variants() {
    std::lock_guard<std::mutex> guard(g_published_lock);
    return g_published;
}

bool texture_atlas_variant_for(const TextureAtlasVariants& view, const char* path, size_t path_length, int32_t scale,
                               int32_t layout_scale, RenderStr* out_path, int32_t* out_scale) {
    // Chosen under this layout already: the map gives a file of that scale to exactly that slot.
    if (scale == layout_scale || path == nullptr) return false;
    // If several slots share the layout's scale, the last one is taken.
    int slot = -1;
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        if (kTextureScales[i] == layout_scale) slot = i;
    }
    if (slot < 0) return false;
    auto it = view.images.find(std::string_view(path, path_length));
    // A record whose scale differs from the map's scale for that path named a variant directly, so
    // it keeps its image.
    if (it == view.images.end() || it->second.scale != scale) return false;
    const TextureAtlasVariant& variant = view.groups[it->second.group].view.variants[slot];
    if (variant.path == nullptr) return false;
    *out_path = RenderStr{variant.path, static_cast<int64_t>(std::strlen(variant.path))};
    *out_scale = variant.texture_scale_enum;
    return true;
}

bool texture_atlas_insert(const char* key, size_t key_length, const TextureAtlasEntry& entry) {
    if (key == nullptr) return false;
    // operator[] reuses an existing key's entry, so inserting a key again overwrites all its
    // slots.
    StoredEntry& stored = g_atlas[std::string(key, key_length)];
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        const TextureAtlasVariant& v = entry.variants[i];
        stored.present[i] = v.path != nullptr;
        stored.paths[i] = v.path ? v.path : "";
        stored.view.variants[i].texture_scale_enum = v.texture_scale_enum;
    }
    // Node-based map: the strings stay where they are until the entry is erased.
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        // Pointers are taken only after every string is assigned, because assigning a string can
        // move its text.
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
