// Fonts of the render context: the font table (paths loaded once through the virtual file
// system), per-font glyph caches packed into atlas pages, and the two text measurers.
// font_get and text_measure_fine may run on the simulation thread (calcstringbox); the
// glyph cache, its pages and textures belong to the main thread.
#pragma once

#include <SDL.h>
#include <stb_truetype.h>

#include <cstdint>

#include "render/glyph_atlas.h"

struct RenderContext;
struct GlyphCache;

// Pixel sizes outside (0, FONT_MAX_PIXEL_SIZE] draw and measure nothing and allocate nothing.
constexpr float FONT_MAX_PIXEL_SIZE = 4096.0f;
// Glyphs are rasterised and cached at pixel sizes rounded to 1/FONT_SIZE_STEPS of a pixel, so a
// size that drifts a little every frame reuses glyphs instead of making new ones.
constexpr float FONT_SIZE_STEPS = 8.0f;
// A font keeps this many atlas pages however long its glyphs go unused.
constexpr int FONT_KEPT_ATLAS_PAGES = 2;
// Pages beyond the kept ones, over all fonts of a render context together: a frame whose labels
// need more glyphs than a font's kept pages hold gets more pages while frames keep using them.
constexpr int FONT_EXTRA_ATLAS_PAGES = 16;
// An extra page no frame drew from for this many frames is freed.
constexpr int FONT_IDLE_PAGE_FRAMES = 60;
// New glyph pixels one frame may make (rasterise and upload), four atlas pages' worth; a new or
// recycled page's clear counts its area. Text of ordinary sizes never comes near it (a 22 px glyph is
// about 300 pixels); labels at many different large sizes would otherwise hold a frame for seconds.
// A glyph beyond it advances the pen but is drawn from a later frame on.
constexpr int64_t FONT_FRAME_GLYPH_PIXELS = int64_t(4) << 20;

struct Font {
    stbtt_fontinfo info;       // parsed over data, font offset 0
    unsigned char* data;       // the whole font file, owned
    GlyphCache* cache;
    float ascender, descender, line_gap;  // hhea values in font units
};

struct FontEntry {
    char* path;
    Font* font;                // null when loading failed (the default font is used)
    FontEntry* next;
};

struct Glyph {
    SDL_Texture* page;         // the bitmap's texture; null when it could not be made
    int x, y;                  // position of the bitmap in it
    int w, h;                  // bitmap size
    float advance;             // pixels
    float left_side_bearing;   // pixels
    float x0, y0, x1, y1;      // where the bitmap is drawn, relative to the pen on the baseline, y
                               // downward; larger than w x h for a glyph too large for a page,
                               // whose bitmap is made smaller and drawn scaled up
};

struct AtlasPage {
    SDL_Texture* texture;      // ARGB8888, alpha blended; null if creation failed
    Skyline skyline;
    bool single;               // holds one glyph too large for a page, at its bitmap's size (linear filtering)
    int w, h;                  // texture size
    uint64_t last_used;        // GlyphCache::clock when a glyph of this page was last looked up or packed
    uint64_t frame;            // GlyphBudget::frame of that use: no glyph of a page used in this frame
                               // or the one before makes room for another
    AtlasPage* next;
};

struct GlyphNode {
    uint64_t key;
    Glyph glyph;
    AtlasPage* owner;          // the page holding the bitmap
    GlyphNode* next;
};

struct GlyphCache {
    SDL_Renderer* renderer;
    int page_w, page_h;        // min(renderer maximum, 1024)
    AtlasPage* pages;          // newest first
    int page_count;            // every page, single-glyph ones included
    uint64_t clock;            // use counter for the least-recently-used page
    GlyphBudget* budget;       // the render context's frame budget; null: glyphs are made without bound, and
                               // the least recently used of the kept pages makes room for a new glyph
    GlyphNode* buckets[GLYPH_BUCKETS];
};

float font_cache_size(float size);                                     // size rounded to 1/FONT_SIZE_STEPS px (at least one step)
bool font_pixel_size_ok(float size);                                    // finite, above 0, at most FONT_MAX_PIXEL_SIZE
float font_scale(const Font* font, float size);                         // k(s) = s / (ascender - descender)
constexpr const char* kDefaultFontPath = "font.ttf";                   // the render context's default_font
Font* font_get(RenderContext* ctx, const char* path);                   // cached font of a path; default_font for null, its
                                                                        // own path (loaded once, at start-up) or failures
Font* font_load(SDL_Renderer* renderer, const char* path);              // null with the SDL error set
// A font file read ahead of its load, on any thread (SDL's and PhysicsFS's errors are per thread,
// so a failed read keeps its message here).
struct FontFile {
    char* data = nullptr;       // the file's bytes (util_free), null when the read failed
    size_t length = 0;
    char error[1024] = "";      // the load's error message when the read failed
};
void font_file_read(const char* path, FontFile* file);                  // reads the whole file into file
Font* font_load_read(SDL_Renderer* renderer, const char* path, FontFile* file);  // font_load of a file read ahead;
                                                                        // takes its data; null with the SDL error set
void font_free(Font* font);                                             // pages, glyphs, cache, data
void font_table_free(FontEntry** table);                                // every entry of a 256-bucket table
const Glyph* glyph_get(Font* font, uint32_t code_point, float size);    // cached glyph, rasterised when missing; null if none
                                                                        // (or when the frame's glyph budget is spent)
bool glyph_advance(const Font* font, uint32_t code_point, float size, float* out_advance);  // a glyph's advance
                                                                        // without rasterising it; false when the font has none
void font_budget_begin(GlyphBudget* budget);                            // a new frame's glyph budget (main thread);
                                                                        // logs once when an earlier frame ran out, and
                                                                        // once when glyphs found no room
void font_trim_idle_pages(Font* font);                                  // frees the font's extra pages no frame drew from
                                                                        // for FONT_IDLE_PAGE_FRAMES frames
void font_frame_begin(RenderContext* ctx);                              // font_budget_begin of the context's budget, and
                                                                        // font_trim_idle_pages of every font
void glyph_rasterize(Font* font, float size, const uint32_t* code_points, int count);  // rasterise and pack missing ones
bool atlas_pack(GlyphCache* cache, uint64_t key, const Glyph& metrics, const uint32_t* pixels);  // place and cache one glyph;
                                                                        // false when no page has or can make room
void text_measure(Font* font, const char* text, float size, float* out_w, float* out_h);        // uses cached advances
void text_measure_fine(const Font* font, const char* text, float size, float* out_w, float* out_h);  // hundredths, no cache
