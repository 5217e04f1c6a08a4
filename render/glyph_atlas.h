// Skyline packing of glyph rectangles into fixed-size atlas pages, and the glyph cache
// key and bucket hash. Pure arithmetic with no SDL or script types; main thread in use.
#pragma once

#include <cstdint>
#include <vector>

struct SkylineNode {
    int x, y;      // y: top of the used area below this span, downward from the page top
    int width;
};

struct Skyline {
    std::vector<SkylineNode> nodes;   // left to right, covering the page width
};

struct SkylineSpot {
    bool found;
    int node;      // index of the starting node
    int x, y;      // top-left of the packed rectangle (y = the highest node under it)
    int top;       // y + rectangle height
    int node_width;
};

enum {
    GLYPH_BUCKETS = 32,
    ATLAS_PAGE_MAX = 1024,
};

// What one frame may spend making glyphs: new glyph pixels rasterised and uploaded, and atlas pages
// cleared for use (a page's area each). A glyph that would pass it waits for a later frame. It also
// numbers the frames, so that no glyph a frame draws gives its place to another glyph of that frame,
// and counts the pages beyond each font's kept ones. Main thread; one per render context, begun again
// by every frame.
struct GlyphBudget {
    int64_t pixels_left = INT64_MAX;  // unbounded until the first frame begins it; below 0 after a page clear
    uint64_t frame = 0;               // frames begun; 0: none yet, so no page is held for a frame
    uint64_t deferred = 0;            // glyphs left for a later frame since it began
    uint64_t refused = 0;             // glyphs not made since it began: every page in use, none may be added
    int extra_pages = 0;              // pages beyond FONT_KEPT_ATLAS_PAGES of their font, over all fonts
    bool reported = false;            // the log said once that a frame ran out
    bool refused_reported = false;    // the log said once that glyphs found no room
};

void skyline_init(Skyline* s, int page_w);                              // one node {0, 0, page_w}
SkylineSpot skyline_find(const Skyline& s, int w, int h, int page_w, int page_h);  // best spot: lowest top, narrower node, leftmost
void skyline_insert(Skyline* s, const SkylineSpot& spot, int w, int h);  // claims the spot, trims covered nodes, merges
uint64_t glyph_key(uint32_t code_point, float pixel_size);               // (cp << 32) | truncate(size x 10000)
uint32_t glyph_bucket(uint64_t key);                                     // 0 .. 31
bool glyph_budget_take(GlyphBudget* budget, int64_t pixels);              // spends pixels when that many are left; null: no bound
