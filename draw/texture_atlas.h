// HD texture atlas map: for a sprite path as games write it, the image to draw at each
// TextureScaleEnum. Built on the thread that boots the VM, read-only during simulation steps.
// The VM boot fills it from the framework's atlas description (QVK::TextureAtlas) in HD mode only,
// then publishes a read-only view of it for the render thread (texture_atlas_publish).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The render thread's view of the map: every image the map names, with the images of its group.
// A record is encoded with the image chosen for the layout of that moment; the layout may change
// before it is drawn (a window command earlier in the same buffer, or buffers queued while the
// render thread was busy), and the view lets the drawer take the image of the layout in force.
// Immutable once published; a holder keeps it alive across a reboot that publishes another.
struct TextureAtlasVariants;
void texture_atlas_publish();   // the boot thread, after its inserts: the view of the map as it is now
std::shared_ptr<const TextureAtlasVariants> texture_atlas_variants();   // any thread; null when the map is empty
// The image to draw for a record naming `path` with its TextureScaleEnum `scale` while the layout's
// TextureScaleEnum is `layout_scale`: true with the image and its scale when that is another image of
// the path's group. A record whose scale is not the one the map gives its path (a game naming a
// variant file itself) keeps its image. The answer's path lives as long as the view.
bool texture_atlas_variant_for(const TextureAtlasVariants& view, const char* path, size_t path_length, int32_t scale,
                               int32_t layout_scale, RenderStr* out_path, int32_t* out_scale);
