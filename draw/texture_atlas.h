// HD texture atlas map: for a sprite path as games write it, the image to draw at each
// TextureScaleEnum. Built on the thread that boots the VM, read-only during simulation steps.
// The VM boot fills it from the framework's atlas description (QVK::TextureAtlas) in HD mode only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "draw/render_stream.h"

struct TextureAtlasVariant {
    const char* path;                // owned by the map; NULL when the slot is empty
    int32_t texture_scale_enum;      // TextureScaleEnum of that file
};

struct TextureAtlasEntry {
    TextureAtlasVariant variants[TEXTURE_SCALE_SLOTS];  // slots in kTextureScales order
};

// A lookup result; entry stays valid until the map is next cleared (the next VM boot).
struct TextureAtlasLookup {
    bool found;
    const TextureAtlasEntry* entry;
};

void texture_atlas_clear();                                                    // discards the map (every VM boot)
bool texture_atlas_insert(const char* key, size_t key_length, const TextureAtlasEntry& entry);  // copies key and paths; replaces
TextureAtlasLookup texture_atlas_find(const char* key, size_t key_length);     // exact key; not found when the map is empty
