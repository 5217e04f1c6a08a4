// Font table, glyph cache and text measurement over stb_truetype. font_get and
// text_measure_fine may run on the simulation thread: the table is guarded by cache_lock,
// which is never held while a font file is read or parsed. Glyph caches, atlas pages and
// their textures are used on the main thread only.
#include "render/font.h"


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/fileutil.h"
#include "engine/log.h"
#include "render/font_check.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

namespace {

struct PendingGlyph {
    uint64_t key;
    Glyph metrics;
    uint32_t* pixels;   // null for empty glyphs and glyphs larger than a page
};

int glyph_index(const Font* font, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF) return 0;
    // A cmap may name glyphs the font does not have: their metrics and outlines lie past the
    // checked tables, so they are missing glyphs.
    const int index = stbtt_FindGlyphIndex(&font->info, (int)cp);
    return index < font->info.numGlyphs ? index : 0;
}

GlyphNode* cache_find_node(GlyphCache* cache, uint64_t key) {
    if (!cache) return nullptr;
    for (GlyphNode* n = cache->buckets[glyph_bucket(key)]; n; n = n->next) {
        if (n->key == key) return n;
    }
    return nullptr;
}

const Glyph* cache_find(GlyphCache* cache, uint64_t key) {
    GlyphNode* n = cache_find_node(cache, key);
    return n ? &n->glyph : nullptr;
}

// Removes every glyph node for which drop(node) is true.
template <typename Drop>
void cache_drop_nodes(GlyphCache* cache, Drop drop) {
    for (GlyphNode*& bucket : cache->buckets) {
        for (GlyphNode** link = &bucket; *link;) {
            GlyphNode* n = *link;
            if (!drop(n)) {
                link = &n->next;
                continue;
            }
            *link = n->next;
            if (!n->owner) cache->pageless_count--;
            delete n;
        }
    }
}

// Zero rows uploaded strip by strip: a page-sized buffer of zeros would be a 4 MB allocation per
// new or recycled page, which the allocator keeps resident once its mmap threshold has risen.
constexpr int kClearRows = 16;
const uint32_t kZeroRows[kClearRows * ATLAS_PAGE_MAX] = {};

void page_clear(const GlyphCache* cache, SDL_Texture* texture) {
    if (!texture) return;
    for (int y = 0; y < cache->page_h; y += kClearRows) {
        const SDL_Rect strip = {0, y, cache->page_w, std::min(kClearRows, cache->page_h - y)};
        SDL_UpdateTexture(texture, &strip, kZeroRows, cache->page_w * 4);
    }
}

// The least recently used page loses its glyphs and starts empty, as the newest page.
AtlasPage* page_recycle(GlyphCache* cache) {
    AtlasPage** lru = &cache->pages;
    for (AtlasPage** link = &cache->pages; *link; link = &(*link)->next) {
        if ((*link)->last_used < (*lru)->last_used) lru = link;
    }
    AtlasPage* page = *lru;
    // Clearing a page costs as much as uploading a page of glyphs.
    if (cache->budget) cache->budget->pixels_left -= (int64_t)cache->page_w * cache->page_h;
    cache_drop_nodes(cache, [page](const GlyphNode* n) { return n->owner == page; });
    *lru = page->next;
    skyline_init(&page->skyline, cache->page_w);
    page_clear(cache, page->texture);
    page->next = cache->pages;
    cache->pages = page;
    return page;
}

GlyphCache* cache_create(SDL_Renderer* renderer) {
    GlyphCache* cache = new (std::nothrow) GlyphCache();
    if (!cache) return nullptr;
    int max_w = 0, max_h = 0;
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        max_w = info.max_texture_width;
        max_h = info.max_texture_height;
    }
    // A renderer reporting no limit gets the context's 2048 substitute, not zero-sized pages.
    if (max_w <= 0) max_w = 2048;
    if (max_h <= 0) max_h = 2048;
    cache->renderer = renderer;
    cache->page_w = std::min(max_w, (int)ATLAS_PAGE_MAX);
    cache->page_h = std::min(max_h, (int)ATLAS_PAGE_MAX);
    return cache;
}

void cache_free(GlyphCache* cache) {
    if (!cache) return;
    for (AtlasPage* p = cache->pages; p;) {
        AtlasPage* next = p->next;
        if (p->texture) SDL_DestroyTexture(p->texture);
        delete p;
        p = next;
    }
    for (GlyphNode*& bucket : cache->buckets) {
        for (GlyphNode* n = bucket; n;) {
            GlyphNode* next = n->next;
            delete n;
            n = next;
        }
        bucket = nullptr;
    }
    delete cache;
}

AtlasPage* page_create(GlyphCache* cache) {
    AtlasPage* page = new (std::nothrow) AtlasPage();
    if (!page) return nullptr;
    skyline_init(&page->skyline, cache->page_w);
    if (cache->renderer) {
        page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          cache->page_w, cache->page_h);
    }
    if (page->texture) {
        SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
        // Static texture memory starts undefined; the one-pixel gutters around glyphs must be clear.
        page_clear(cache, page->texture);
    }
    page->next = cache->pages;
    cache->pages = page;
    cache->page_count++;
    return page;
}

FontEntry* table_find(FontEntry** table, const char* path) {
    for (FontEntry* e = table[render_name_hash(path)]; e; e = e->next) {
        if (strcmp(e->path, path) == 0) return e;
    }
    return nullptr;
}

}  // namespace

float font_cache_size(float size) {
    const float q = std::round(size * FONT_SIZE_STEPS) / FONT_SIZE_STEPS;
    return q > 0.0f ? q : 1.0f / FONT_SIZE_STEPS;
}

bool font_pixel_size_ok(float size) {
    return std::isfinite(size) && size > 0.0f && size <= FONT_MAX_PIXEL_SIZE;
}

float font_scale(const Font* font, float size) {
    float span = font->ascender - font->descender;
    return span != 0.0f ? size / span : 0.0f;
}

Font* font_load(SDL_Renderer* renderer, const char* path) {
    if (!path) {
        SDL_SetError("Couldn't load '%s': %s", "(null)", "no path");
        return nullptr;
    }
    FontFile file;
    font_file_read(path, &file);
    return font_load_read(renderer, path, &file);
}

void font_file_read(const char* path, FontFile* file) {
    VfsReadError why;
    file->data = vfs_read_all(path, &file->length, &why);
    if (!file->data) SDL_snprintf(file->error, sizeof file->error, "Couldn't load '%s': %s", path, why.text);
}

Font* font_load_read(SDL_Renderer* renderer, const char* path, FontFile* file) {
    char* data = file->data;
    const size_t length = file->length;
    file->data = nullptr;
    if (!data) {
        SDL_SetError("%s", file->error);
        return nullptr;
    }
    Font* font = new (std::nothrow) Font();
    if (!font) {
        util_free(data);
        SDL_OutOfMemory();
        return nullptr;
    }
    font->data = (unsigned char*)data;
    // The library trusts every structure it reads; only a font that passed the check reaches it.
    if (!font_directory_ok(font->data, length) || !stbtt_InitFont(&font->info, font->data, 0) ||
        !font_tables_ok(font->info, length)) {
        util_free(data);
        delete font;
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &gap);
    font->ascender = (float)ascent;
    font->descender = (float)descent;
    font->line_gap = (float)gap;
    font->cache = cache_create(renderer);
    if (!font->cache) {
        util_free(data);
        delete font;
        SDL_OutOfMemory();
        return nullptr;
    }
    return font;
}

void font_free(Font* font) {
    if (!font) return;
    cache_free(font->cache);
    util_free(font->data);
    delete font;
}

void font_table_free(FontEntry** table) {
    if (!table) return;
    for (int i = 0; i < RENDER_FONT_BUCKETS; i++) {
        for (FontEntry* e = table[i]; e;) {
            FontEntry* next = e->next;
            font_free(e->font);
            SDL_free(e->path);
            delete e;
            e = next;
        }
        table[i] = nullptr;
    }
}

Font* font_get(RenderContext* ctx, const char* path) {
    if (!ctx) return nullptr;
    if (!path || std::strcmp(path, kDefaultFontPath) == 0) return ctx->default_font;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        if (FontEntry* e = table_find(ctx->font_table, path)) return e->font ? e->font : ctx->default_font;
    }
    // Read and parse without the lock; a second thread that raced us keeps its copy.
    Font* loaded = font_load(ctx->renderer, path);
    bool failed = loaded == nullptr;
    if (failed) log_warn("Render", "%s; using the default font instead", SDL_GetError());
    Font* result = ctx->default_font;
    Font* discard = nullptr;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        if (FontEntry* found = table_find(ctx->font_table, path)) {
            discard = loaded;
            result = found->font ? found->font : ctx->default_font;
        } else {
            FontEntry* e = new (std::nothrow) FontEntry();
            char* copy = e ? SDL_strdup(path) : nullptr;
            if (e && copy) {
                e->path = copy;
                e->font = loaded;
                if (loaded) loaded->cache->budget = &ctx->glyph_budget;
                uint8_t bucket = render_name_hash(path);
                e->next = ctx->font_table[bucket];
                ctx->font_table[bucket] = e;
                if (loaded) result = loaded;
            } else {
                delete e;
                discard = loaded;
            }
        }
    }
    font_free(discard);  // a font nobody saw has no atlas textures yet
    return result;
}

bool atlas_pack(GlyphCache* cache, uint64_t key, const Glyph& metrics, const uint32_t* pixels) {
    if (!cache) return false;
    GlyphNode* node = new (std::nothrow) GlyphNode();
    if (!node) return false;
    node->key = key;
    node->glyph = metrics;
    node->glyph.page = nullptr;
    node->glyph.x = node->glyph.y = 0;
    node->owner = nullptr;
    int w = metrics.w, h = metrics.h;
    int64_t W = (int64_t)w + 2, H = (int64_t)h + 2;
    if (W <= cache->page_w && H <= cache->page_h) {
        AtlasPage* page = nullptr;
        SkylineSpot spot = {};
        for (AtlasPage* p = cache->pages; p && !page; p = p->next) {
            spot = skyline_find(p->skyline, (int)W, (int)H, cache->page_w, cache->page_h);
            if (spot.found) page = p;
        }
        if (!page) {
            page = cache->page_count >= FONT_MAX_ATLAS_PAGES ? page_recycle(cache) : page_create(cache);
            if (!page) {
                delete node;
                return false;
            }
            spot = skyline_find(page->skyline, (int)W, (int)H, cache->page_w, cache->page_h);
        }
        page->last_used = ++cache->clock;
        node->owner = page;
        skyline_insert(&page->skyline, spot, (int)W, (int)H);
        if (page->texture && pixels && w > 0 && h > 0) {
            SDL_Rect rect = {spot.x + 1, spot.y + 1, w, h};
            SDL_UpdateTexture(page->texture, &rect, pixels, 4 * w);
        }
        node->glyph.page = page->texture;
        node->glyph.x = spot.x + 1;
        node->glyph.y = spot.y + 1;
    }
    if (!node->owner) {
        if (cache->pageless_count >= FONT_MAX_PAGELESS_GLYPHS) {
            cache_drop_nodes(cache, [](const GlyphNode* n) { return n->owner == nullptr; });
        }
        cache->pageless_count++;
    }
    uint32_t b = glyph_bucket(key);
    node->next = cache->buckets[b];
    cache->buckets[b] = node;
    return true;
}

void glyph_rasterize(Font* font, float size, const uint32_t* code_points, int count) {
    if (!font || !font->cache || !code_points || count <= 0 || !font_pixel_size_ok(size)) return;
    size = font_cache_size(size);
    GlyphCache* cache = font->cache;
    float k = font_scale(font, size);
    std::vector<PendingGlyph> pending;
    for (int i = 0; i < count; i++) {
        uint32_t cp = code_points[i];
        if (cp == 0) continue;
        uint64_t key = glyph_key(cp, size);
        if (cache_find(cache, key)) continue;
        bool queued = false;
        for (const PendingGlyph& p : pending) queued = queued || p.key == key;
        if (queued) continue;
        int index = glyph_index(font, cp);
        if (index == 0) continue;

        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&font->info, index, k, k, &x0, &y0, &x1, &y1);
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&font->info, index, &advance, &lsb);
        PendingGlyph g = {};
        g.key = key;
        g.metrics.w = x1 - x0;
        g.metrics.h = y1 - y0;
        g.metrics.advance = (float)advance * k;
        g.metrics.left_side_bearing = (float)lsb * k;
        g.metrics.x0 = (float)x0;
        g.metrics.y0 = (float)y0;
        g.metrics.x1 = (float)x1;
        g.metrics.y1 = (float)y1;
        int w = g.metrics.w, h = g.metrics.h;
        // A glyph that cannot fit an empty page is cached by its metrics only: no bitmap at all.
        bool fits = (int64_t)w + 2 <= cache->page_w && (int64_t)h + 2 <= cache->page_h;
        if (fits && w > 0 && h > 0) {
            // Beyond the frame's budget the glyph is not cached: a later frame makes it.
            if (!glyph_budget_take(cache->budget, (int64_t)w * h)) continue;
            size_t n = (size_t)w * (size_t)h;
            unsigned char* coverage = (unsigned char*)malloc(n);
            g.pixels = (uint32_t*)malloc(n * 4);
            if (!coverage || !g.pixels) {
                free(coverage);
                free(g.pixels);
                continue;
            }
            stbtt_MakeGlyphBitmap(&font->info, coverage, w, h, w, k, k, index);
            for (size_t p = 0; p < n; p++) g.pixels[p] = ((uint32_t)coverage[p] << 24) | 0xFFFFFFu;
            free(coverage);
        }
        pending.push_back(g);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const PendingGlyph& a, const PendingGlyph& b) {
        if (a.metrics.h != b.metrics.h) return a.metrics.h > b.metrics.h;
        return a.metrics.w > b.metrics.w;
    });
    for (size_t i = 0; i < pending.size(); i++) {
        if (!atlas_pack(cache, pending[i].key, pending[i].metrics, pending[i].pixels)) break;
    }
    for (PendingGlyph& g : pending) free(g.pixels);
}

const Glyph* glyph_get(Font* font, uint32_t code_point, float size) {
    if (!font || !font->cache || code_point == 0 || !font_pixel_size_ok(size)) return nullptr;
    size = font_cache_size(size);
    uint64_t key = glyph_key(code_point, size);
    GlyphNode* n = cache_find_node(font->cache, key);
    if (!n) {
        glyph_rasterize(font, size, &code_point, 1);
        n = cache_find_node(font->cache, key);
    }
    if (n && n->owner) n->owner->last_used = ++font->cache->clock;
    return n ? &n->glyph : nullptr;
}

bool glyph_advance(const Font* font, uint32_t code_point, float size, float* out_advance) {
    if (!font || !font_pixel_size_ok(size)) return false;
    size = font_cache_size(size);
    // The same value a rasterised glyph records.
    if (const Glyph* g = cache_find(font->cache, glyph_key(code_point, size))) {
        *out_advance = g->advance;
        return true;
    }
    const int index = glyph_index(font, code_point);
    if (index == 0) return false;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&font->info, index, &advance, &lsb);
    *out_advance = (float)advance * font_scale(font, size);
    return true;
}

void font_budget_begin(GlyphBudget* budget) {
    if (!budget) return;
    if (budget->deferred > 0 && !budget->reported) {
        budget->reported = true;
        log_warn("Render",
                 "Labels needed more new glyphs in one frame than a frame makes (%lld million glyph pixels): %llu "
                 "glyphs were left for the frames after, and are missing from the screen until they are made. "
                 "Every different size_px (and font) needs glyphs of its own: keep labels to a few sizes, or draw "
                 "large text once into a render target and scale that.",
                 (long long)(FONT_FRAME_GLYPH_PIXELS >> 20), (unsigned long long)budget->deferred);
    }
    budget->pixels_left = FONT_FRAME_GLYPH_PIXELS;
    budget->deferred = 0;
}

void text_measure(Font* font, const char* text, float size, float* out_w, float* out_h) {
    float width = 0.0f, height = 0.0f;
    if (font && text && font_pixel_size_ok(size)) {
        float k = font_scale(font, size);
        height = (font->ascender - font->descender + font->line_gap) * k;
        const char* cursor = text;
        uint32_t cp = utf8_decode_next(&cursor);
        int index = glyph_index(font, cp);
        while (cp != 0) {
            uint32_t next = utf8_decode_next(&cursor);
            int next_index = glyph_index(font, next);
            if (const Glyph* g = cache_find(font->cache, glyph_key(cp, font_cache_size(size)))) {
                width += std::trunc(g->advance);
            } else if (index != 0) {
                int advance = 0, lsb = 0;
                stbtt_GetGlyphHMetrics(&font->info, index, &advance, &lsb);
                width += std::trunc((float)advance * k);
            }
            if (next != 0 && index != 0 && next_index != 0) {
                width += (float)stbtt_GetGlyphKernAdvance(&font->info, index, next_index) * k;
            }
            cp = next;
            index = next_index;
        }
    }
    if (out_w) *out_w = width;
    if (out_h) *out_h = height;
}

void text_measure_fine(const Font* font, const char* text, float size, float* out_w, float* out_h) {
    float width = 0.0f, height = 0.0f;
    if (font && text && font_pixel_size_ok(size)) {
        float k = font_scale(font, size);
        height = (font->ascender - font->descender + font->line_gap) * k;
        double hundredths = 0.0;
        const char* cursor = text;
        uint32_t cp = utf8_decode_next(&cursor);
        int index = glyph_index(font, cp);
        while (cp != 0) {
            uint32_t next = utf8_decode_next(&cursor);
            int next_index = glyph_index(font, next);
            if (index != 0) {
                int advance = 0, lsb = 0;
                stbtt_GetGlyphHMetrics(&font->info, index, &advance, &lsb);
                hundredths += std::trunc((float)advance * k * 100.0f);
            }
            if (next != 0 && index != 0 && next_index != 0) {
                hundredths += (float)stbtt_GetGlyphKernAdvance(&font->info, index, next_index) * k * 100.0f;
            }
            cp = next;
            index = next_index;
        }
        width = (float)(hundredths / 100.0);
    }
    if (out_w) *out_w = width;
    if (out_h) *out_h = height;
}
