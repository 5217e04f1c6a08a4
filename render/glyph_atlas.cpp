// Skyline packer and glyph cache keys (see glyph_atlas.h). Pure; main thread in use.
#include "render/glyph_atlas.h"

#include <cmath>

// Resets to one node spanning the whole width at height 0, so the page reads as empty.
void skyline_init(Skyline* s, int page_w) {
    s->nodes.clear();
    s->nodes.push_back(SkylineNode{0, 0, page_w});
}

SkylineSpot skyline_find(const Skyline& s, int w, int h, int page_w, int page_h) {
    SkylineSpot best = {};
    const std::vector<SkylineNode>& n = s.nodes;
    for (size_t i = 0; i < n.size(); i++) {
        // 64-bit sums keep x + w from overflowing.
        if ((int64_t)n[i].x + w > page_w) continue;
        int64_t covered = 0;
        int max_y = 0;
        // Walks right until the nodes under the rectangle cover w; it rests on the highest of
        // them. E.g. nodes {0,5,10},{10,2,20} on a 30-wide page, w 15, h 4: starting at node 0 the
        // top is 9, at node 1 it is 6, so node 1 wins.
        for (size_t j = i; j < n.size() && covered < w; j++) {
            if (n[j].y > max_y) max_y = n[j].y;
            covered += n[j].width;
        }
        if (covered < w) continue;
        int64_t top = (int64_t)max_y + h;
        if (top > page_h) continue;
        // Strict comparisons keep the earlier, leftmost node on a full tie.
        bool better = !best.found || top < best.top || (top == best.top && n[i].width < best.node_width);
        if (better) {
            best.found = true;
            best.node = (int)i;
            best.x = n[i].x;
            best.y = max_y;
            best.top = (int)top;
            best.node_width = n[i].width;
        }
    }
    return best;
}

void skyline_insert(Skyline* s, const SkylineSpot& spot, int w, int h) {
    std::vector<SkylineNode>& n = s->nodes;
    size_t at = (size_t)spot.node;
    // The new span goes in before the start node, which it overlaps and which the loop below trims
    // or erases.
    n.insert(n.begin() + (long)at, SkylineNode{spot.x, spot.y + h, w});
    int end = spot.x + w;
    size_t i = at + 1;
    while (i < n.size() && n[i].x < end) {
        int node_end = n[i].x + n[i].width;
        if (node_end <= end) {
            n.erase(n.begin() + (long)i);
        } else {
            n[i].width = node_end - end;
            n[i].x = end;
            break;
        }
    }
    // Merges neighbours of equal height so the node count stays small.
    for (size_t k = 0; k + 1 < n.size();) {
        if (n[k].y == n[k + 1].y) {
            n[k].width += n[k + 1].width;
            n.erase(n.begin() + (long)k + 1);
        } else {
            k++;
        }
    }
}

uint64_t glyph_key(uint32_t code_point, float pixel_size) {
    double size_part = std::floor((double)pixel_size * 10000.0);
    // Non-positive, NaN or oversized sizes all map to 0; 16.5 px gives 165000.
    uint32_t part = (size_part > 0.0 && size_part < 4294967296.0) ? (uint32_t)size_part : 0u;
    return ((uint64_t)code_point << 32) | part;
}

uint32_t glyph_bucket(uint64_t key) {
    uint32_t cp = (uint32_t)(key >> 32);
    uint32_t size_part = (uint32_t)key;
    // Only the low 16 bits of each half feed the hash, so keys that differ only above them share a
    // bucket.
    uint32_t k = ((cp & 0xFFFFu) << 16) | (size_part & 0xFFFFu);
    k = (k ^ 61u) ^ (k >> 16);
    k = k * 9u;
    k = k ^ (k >> 4);
    k = k * 668265261u;
    k = k ^ (k >> 15);
    return k & 31u;
}

bool glyph_budget_take(GlyphBudget* budget, int64_t pixels) {
    if (!budget) return true;
    // A refusal spends nothing and counts the glyph as deferred.
    if (budget->pixels_left < pixels) {
        budget->deferred++;
        return false;
    }
    budget->pixels_left -= pixels;
    return true;
}
