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
    int index;          // glyph index in the font
    float scale;        // rasterising scale: k(s), or less for a glyph too large for a page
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

void budget_spend(GlyphCache* cache, int64_t pixels) {
    if (cache->budget) cache->budget->pixels_left -= pixels;
}

// A page drawn from in this frame or the one before: its glyphs are on the screen, or about to be
// again, and none of them gives its place to another glyph.
bool page_busy(const GlyphCache* cache, const AtlasPage* page) {
    const GlyphBudget* b = cache->budget;
    return b && b->frame != 0 && page->frame + 1 >= b->frame;
}

void page_touch(GlyphCache* cache, AtlasPage* page) {
    page->last_used = ++cache->clock;
    page->frame = cache->budget ? cache->budget->frame : 0;
}

// A new page, the newest. A page for many glyphs starts clear (its clear costs its area of the
// frame's budget); one for a single glyph gets the glyph's bitmap whole and is drawn filtered, since
// such a glyph is made smaller than it is drawn.
AtlasPage* page_create(GlyphCache* cache, bool single, int w, int h) {
    AtlasPage* page = new (std::nothrow) AtlasPage();
    if (!page) return nullptr;
    page->single = single;
    page->w = single ? w : cache->page_w;
    page->h = single ? h : cache->page_h;
    if (!single) skyline_init(&page->skyline, cache->page_w);
    if (cache->renderer) {
        page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          page->w, page->h);
    }
    if (page->texture) {
        SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
        if (single) {
            SDL_SetTextureScaleMode(page->texture, SDL_ScaleModeLinear);
        } else {
            // Static texture memory starts undefined; the one-pixel gutters around glyphs must be clear.
            page_clear(cache, page->texture);
            budget_spend(cache, (int64_t)page->w * page->h);
        }
    }
    if (cache->budget && cache->page_count >= FONT_KEPT_ATLAS_PAGES) cache->budget->extra_pages++;
    page->next = cache->pages;
    cache->pages = page;
    cache->page_count++;
    return page;
}

// Frees the page at *link and every glyph on it.
void page_destroy(GlyphCache* cache, AtlasPage** link) {
    AtlasPage* page = *link;
    cache_drop_nodes(cache, [page](const GlyphNode* n) { return n->owner == page; });
    *link = page->next;
    if (page->texture) SDL_DestroyTexture(page->texture);
    delete page;
    cache->page_count--;
    if (cache->budget && cache->page_count >= FONT_KEPT_ATLAS_PAGES) cache->budget->extra_pages--;
}

// The page at *link loses its glyphs and starts empty, as the newest page. Clearing it costs as much
// as uploading a page of glyphs.
AtlasPage* page_recycle(GlyphCache* cache, AtlasPage** link) {
    AtlasPage* page = *link;
    cache_drop_nodes(cache, [page](const GlyphNode* n) { return n->owner == page; });
    *link = page->next;
    skyline_init(&page->skyline, cache->page_w);
    page_clear(cache, page->texture);
    budget_spend(cache, (int64_t)cache->page_w * cache->page_h);
    page->next = cache->pages;
    cache->pages = page;
    return page;
}

// The link to the least recently used page that no recent frame drew from; null when every page is busy.
AtlasPage** page_idle(GlyphCache* cache) {
    AtlasPage** found = nullptr;
    for (AtlasPage** link = &cache->pages; *link; link = &(*link)->next) {
        if (page_busy(cache, *link)) continue;
        if (!found || (*link)->last_used < (*found)->last_used) found = link;
    }
    return found;
}

bool may_add_page(const GlyphCache* cache) {
    if (cache->page_count < FONT_KEPT_ATLAS_PAGES) return true;
    return cache->budget && cache->budget->extra_pages < FONT_EXTRA_ATLAS_PAGES;
}

// A page for a glyph that no page has room for: a new one while the font has fewer than its kept
// pages, else the least recently used idle page (emptied, or replaced when it is of the other kind),
// else one more page while the context may add them. Null when none may be had.
AtlasPage* page_for(GlyphCache* cache, bool single, int w, int h) {
    if (cache->page_count < FONT_KEPT_ATLAS_PAGES) return page_create(cache, single, w, h);
    if (AtlasPage** idle = page_idle(cache)) {
        if (!single && !(*idle)->single) return page_recycle(cache, idle);
        page_destroy(cache, idle);
        return page_create(cache, single, w, h);
    }
    return may_add_page(cache) ? page_create(cache, single, w, h) : nullptr;
}

bool too_large_for_page(const GlyphCache* cache, int w, int h) {
    return (int64_t)w + 2 > cache->page_w || (int64_t)h + 2 > cache->page_h;
}

// A glyph made smaller than it is drawn (one too large for a page), or whose bitmap with its gutters
// does not fit a page, gets a page of its own.
bool needs_single_page(const GlyphCache* cache, const Glyph& g) {
    return too_large_for_page(cache, g.w, g.h) || g.x1 - g.x0 > (float)g.w + 0.5f || g.y1 - g.y0 > (float)g.h + 0.5f;
}

// Whether atlas_pack can place the glyph now: asked before rasterising, so that a glyph with no place
// costs no work.
bool has_room(GlyphCache* cache, const Glyph& g) {
    const int w = g.w, h = g.h;
    const bool single = needs_single_page(cache, g);
    if (single && (w > cache->page_w || h > cache->page_h)) return false;
    if (!single) {
        for (const AtlasPage* p = cache->pages; p; p = p->next) {
            if (!p->single && skyline_find(p->skyline, w + 2, h + 2, cache->page_w, cache->page_h).found) return true;
        }
    }
    return may_add_page(cache) || page_idle(cache) != nullptr;
}

// Frees the font's extra pages that no frame drew from for FONT_IDLE_PAGE_FRAMES frames, least
// recently used first, down to its kept pages.
void cache_trim(GlyphCache* cache) {
    if (!cache || !cache->budget || cache->page_count <= FONT_KEPT_ATLAS_PAGES) return;
    const uint64_t frame = cache->budget->frame;
    while (cache->page_count > FONT_KEPT_ATLAS_PAGES) {
        AtlasPage** oldest = nullptr;
        for (AtlasPage** link = &cache->pages; *link; link = &(*link)->next) {
            if ((*link)->frame + FONT_IDLE_PAGE_FRAMES >= frame) continue;
            if (!oldest || (*link)->last_used < (*oldest)->last_used) oldest = link;
        }
        if (!oldest) return;
        page_destroy(cache, oldest);
    }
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
    if (cache->budget && cache->page_count > FONT_KEPT_ATLAS_PAGES) {
        cache->budget->extra_pages -= cache->page_count - FONT_KEPT_ATLAS_PAGES;
    }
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
    const int w = metrics.w, h = metrics.h;
    if (w < 0 || h < 0) return false;
    const bool single = needs_single_page(cache, metrics);
    // A bitmap larger than a page is made smaller before it comes here (glyph_rasterize).
    if (single && (w > cache->page_w || h > cache->page_h)) return false;
    GlyphNode* node = new (std::nothrow) GlyphNode();
    if (!node) return false;
    node->key = key;
    node->glyph = metrics;
    AtlasPage* page = nullptr;
    SkylineSpot spot = {};
    if (!single) {
        for (AtlasPage* p = cache->pages; p && !page; p = p->next) {
            if (p->single) continue;
            spot = skyline_find(p->skyline, w + 2, h + 2, cache->page_w, cache->page_h);
            if (spot.found) page = p;
        }
    }
    if (!page) {
        page = page_for(cache, single, w, h);
        if (page && !single) spot = skyline_find(page->skyline, w + 2, h + 2, cache->page_w, cache->page_h);
        if (!page || (!single && !spot.found)) {
            delete node;
            return false;
        }
    }
    page_touch(cache, page);
    node->owner = page;
    if (single) {
        node->glyph.x = node->glyph.y = 0;
    } else {
        skyline_insert(&page->skyline, spot, w + 2, h + 2);
        node->glyph.x = spot.x + 1;
        node->glyph.y = spot.y + 1;
    }
    if (page->texture && pixels && w > 0 && h > 0) {
        const SDL_Rect rect = {node->glyph.x, node->glyph.y, w, h};
        SDL_UpdateTexture(page->texture, &rect, pixels, 4 * w);
    }
    node->glyph.page = page->texture;
    const uint32_t b = glyph_bucket(key);
    node->next = cache->buckets[b];
    cache->buckets[b] = node;
    return true;
}

void glyph_rasterize(Font* font, float size, const uint32_t* code_points, int count) {
    if (!font || !font->cache || !code_points || count <= 0 || !font_pixel_size_ok(size)) return;
    size = font_cache_size(size);
    GlyphCache* cache = font->cache;
    const float k = font_scale(font, size);
    std::vector<PendingGlyph> pending;
    for (int i = 0; i < count; i++) {
        const uint32_t cp = code_points[i];
        if (cp == 0) continue;
        const uint64_t key = glyph_key(cp, size);
        if (cache_find(cache, key)) continue;
        bool queued = false;
        for (const PendingGlyph& p : pending) queued = queued || p.key == key;
        if (queued) continue;
        const int index = glyph_index(font, cp);
        if (index == 0) continue;

        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&font->info, index, k, k, &x0, &y0, &x1, &y1);
        // A glyph too large for a page is rasterised smaller, to fit one, and drawn scaled up to its size.
        float scale = k;
        if (too_large_for_page(cache, x1 - x0, y1 - y0)) {
            scale = k * std::min((float)cache->page_w / (float)(x1 - x0), (float)cache->page_h / (float)(y1 - y0));
            for (int tries = 0; tries < 16; tries++) {
                stbtt_GetGlyphBitmapBox(&font->info, index, scale, scale, &x0, &y0, &x1, &y1);
                if (x1 - x0 <= cache->page_w && y1 - y0 <= cache->page_h) break;
                scale *= 0.98f;
            }
            if (x1 - x0 > cache->page_w || y1 - y0 > cache->page_h) continue;
        }
        // An empty or inverted box (a damaged font's glyph header) makes no bitmap: the glyph keeps
        // its advance and draws nothing.
        if (x1 <= x0 || y1 <= y0) {
            x1 = x0;
            y1 = y0;
        }
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&font->info, index, &advance, &lsb);
        const float up = k / scale;
        PendingGlyph g = {};
        g.key = key;
        g.index = index;
        g.scale = scale;
        g.metrics.w = x1 - x0;
        g.metrics.h = y1 - y0;
        g.metrics.advance = (float)advance * k;
        g.metrics.left_side_bearing = (float)lsb * k;
        g.metrics.x0 = (float)x0 * up;
        g.metrics.y0 = (float)y0 * up;
        g.metrics.x1 = (float)x1 * up;
        g.metrics.y1 = (float)y1 * up;
        pending.push_back(g);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const PendingGlyph& a, const PendingGlyph& b) {
        if (a.metrics.h != b.metrics.h) return a.metrics.h > b.metrics.h;
        return a.metrics.w > b.metrics.w;
    });
    for (const PendingGlyph& g : pending) {
        const int w = g.metrics.w, h = g.metrics.h;
        // Every page is in use by this frame or the last, and no page may be added: not made, and said once.
        if (!has_room(cache, g.metrics)) {
            if (cache->budget) cache->budget->refused++;
            continue;
        }
        // Beyond the frame's budget the glyph is not cached: a later frame makes it.
        const size_t n = (size_t)w * (size_t)h;
        if (n > 0 && !glyph_budget_take(cache->budget, (int64_t)n)) continue;
        uint32_t* pixels = nullptr;
        if (n > 0) {
            unsigned char* coverage = (unsigned char*)malloc(n);
            pixels = (uint32_t*)malloc(n * 4);
            if (!coverage || !pixels) {
                free(coverage);
                free(pixels);
                break;
            }
            stbtt_MakeGlyphBitmap(&font->info, coverage, w, h, w, g.scale, g.scale, g.index);
            for (size_t p = 0; p < n; p++) pixels[p] = ((uint32_t)coverage[p] << 24) | 0xFFFFFFu;
            free(coverage);
        }
        const bool packed = atlas_pack(cache, g.key, g.metrics, pixels);
        free(pixels);
        if (!packed) break;
    }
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
    if (n) page_touch(font->cache, n->owner);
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
    if (budget->refused > 0 && !budget->refused_reported) {
        budget->refused_reported = true;
        log_warn("Render",
                 "Labels needed more glyphs at once than the glyph pages hold (%d pages of %dx%d for each font, and "
                 "%d more for all fonts together): %llu glyphs were not drawn, and are not drawn while the labels "
                 "drawn with them need every page. Every different size_px (and font) needs glyphs of its own: keep "
                 "labels to a few sizes, or draw large text once into a render target and scale that.",
                 FONT_KEPT_ATLAS_PAGES, (int)ATLAS_PAGE_MAX, (int)ATLAS_PAGE_MAX, FONT_EXTRA_ATLAS_PAGES,
                 (unsigned long long)budget->refused);
    }
    budget->pixels_left = FONT_FRAME_GLYPH_PIXELS;
    budget->deferred = 0;
    budget->refused = 0;
    budget->frame++;
}

void font_trim_idle_pages(Font* font) {
    if (font) cache_trim(font->cache);
}

void font_frame_begin(RenderContext* ctx) {
    if (!ctx) return;
    font_budget_begin(&ctx->glyph_budget);
    font_trim_idle_pages(ctx->default_font);
    // Other threads add fonts to the table; their caches are this thread's alone.
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    for (FontEntry* bucket : ctx->font_table) {
        for (FontEntry* e = bucket; e; e = e->next) {
            font_trim_idle_pages(e->font);
        }
    }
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
