// Structural check of TrueType fonts; see font_check.h. Every offset below is tested against the
// table it lies in (or the file) before it is read, in 64-bit arithmetic.
#include "render/font_check.h"

#include <stb_truetype.h>

#include <cstring>
#include <vector>

namespace {

struct Bytes {
    const unsigned char* d;
    size_t n;
    bool has(uint64_t at, uint64_t len) const { return at <= n && len <= n - at; }
    uint32_t u16(uint64_t at) const { return (uint32_t)((d[at] << 8) | d[at + 1]); }
    int32_t s16(uint64_t at) const { return (int16_t)u16(at); }
    uint32_t u32(uint64_t at) const {
        return ((uint32_t)d[at] << 24) | ((uint32_t)d[at + 1] << 16) | ((uint32_t)d[at + 2] << 8) | d[at + 3];
    }
};

struct Table {
    uint64_t offset = 0, length = 0;
    bool found = false;
};

Table find_table(const Bytes& b, const char* tag) {
    Table t;
    const uint32_t count = b.u16(4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + (uint64_t)i * 16;
        if (memcmp(b.d + rec, tag, 4) == 0) {
            t.offset = b.u32(rec + 8);
            t.length = b.u32(rec + 12);
            t.found = true;
            return t;
        }
    }
    return t;
}

// The subtable at `at` (file offset) that stbtt_FindGlyphIndex will walk.
bool cmap_subtable_ok(const Bytes& b, uint64_t at) {
    if (!b.has(at, 4)) return false;
    switch (b.u16(at)) {
        case 0:
            return b.has(at, 6 + 256);
        case 6: {
            if (!b.has(at, 10)) return false;
            return b.has(at + 10, (uint64_t)b.u16(at + 8) * 2);
        }
        case 4: {
            if (!b.has(at, 14)) return false;
            const uint32_t segcount2 = b.u16(at + 6);
            const uint32_t segcount = segcount2 / 2;
            if (segcount == 0 || segcount2 % 2) return false;
            // The binary search trusts searchRange, entrySelector and rangeShift: they must be the
            // values the segment count implies, so every probe stays in the endCount array.
            uint32_t pow2 = 1, log2 = 0;
            while (pow2 * 2 <= segcount) pow2 *= 2, ++log2;
            if (b.u16(at + 8) != pow2 * 2 || b.u16(at + 10) != log2 || b.u16(at + 12) != segcount2 - pow2 * 2) {
                return false;
            }
            const uint64_t end_count = at + 14;
            if (!b.has(end_count, (uint64_t)segcount * 8 + 2)) return false;
            const uint64_t start_count = end_count + segcount2 + 2;
            const uint64_t range_offsets = start_count + (uint64_t)segcount2 * 2;
            for (uint32_t i = 0; i < segcount; ++i) {
                const uint32_t end = b.u16(end_count + 2 * i), start = b.u16(start_count + 2 * i);
                const uint32_t ro = b.u16(range_offsets + 2 * i);
                if (ro == 0 || start > end) continue;
                if (!b.has(range_offsets + 2 * i + ro, (uint64_t)(end - start + 1) * 2)) return false;
            }
            return true;
        }
        case 12:
        case 13: {
            if (!b.has(at, 16)) return false;
            return b.has(at + 16, (uint64_t)b.u32(at + 12) * 12);
        }
        default:
            return false;  // formats the library does not read (format 2 even aborts it)
    }
}

struct Glyphs {
    const Bytes& b;
    const stbtt_fontinfo& info;
    Table loca, glyf;
    std::vector<uint8_t> state;  // 0 unchecked, 1 being checked, 2 fine
};

// Glyph data range [start, end) of glyph g in the file, as stbtt__GetGlyfOffset computes it.
bool glyph_range(const Glyphs& gs, int g, uint64_t* start, uint64_t* end) {
    const Bytes& b = gs.b;
    uint64_t g1, g2;
    if (gs.info.indexToLocFormat == 0) {
        g1 = (uint64_t)b.u16(gs.loca.offset + (uint64_t)g * 2) * 2;
        g2 = (uint64_t)b.u16(gs.loca.offset + (uint64_t)g * 2 + 2) * 2;
    } else {
        g1 = b.u32(gs.loca.offset + (uint64_t)g * 4);
        g2 = b.u32(gs.loca.offset + (uint64_t)g * 4 + 4);
    }
    if (g1 > g2 || g2 > gs.glyf.length) return false;
    *start = gs.glyf.offset + g1;
    *end = gs.glyf.offset + g2;
    return true;
}

bool glyph_ok(Glyphs& gs, int g, int depth) {
    if (gs.state[g] == 2) return true;
    if (gs.state[g] == 1 || depth > 16) return false;  // a composite that contains itself, or too deep
    gs.state[g] = 1;
    const Bytes& b = gs.b;
    uint64_t at, end;
    if (!glyph_range(gs, g, &at, &end)) return false;
    if (at != end) {
        if (end - at < 10) return false;
        const int32_t contours = b.s16(at);
        if (contours > 0) {
            uint64_t p = at + 10;
            if (p + (uint64_t)contours * 2 + 2 > end) return false;
            uint32_t previous = 0;
            for (int32_t c = 0; c < contours; ++c) {
                const uint32_t e = b.u16(p + 2 * (uint64_t)c);
                if (c > 0 && e <= previous) return false;  // the library closes one shape per step
                previous = e;
            }
            const uint64_t points = previous + 1;
            p += (uint64_t)contours * 2;
            p += 2 + b.u16(p);
            uint64_t x_bytes = 0, y_bytes = 0;
            for (uint64_t i = 0; i < points;) {
                if (p >= end) return false;
                const uint8_t flags = b.d[p++];
                uint64_t repeat = 1;
                if (flags & 8) {
                    if (p >= end) return false;
                    repeat += b.d[p++];
                }
                if (repeat > points - i) repeat = points - i;
                x_bytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
                y_bytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
                i += repeat;
            }
            if (p + x_bytes + y_bytes > end) return false;
        } else if (contours < 0) {
            uint64_t p = at + 10;
            for (bool more = true; more;) {
                if (p + 4 > end) return false;
                const uint32_t flags = b.u16(p), component = b.u16(p + 2);
                p += 4;
                if (!(flags & 2)) return false;  // matching points: the library aborts on them
                if (component >= 0x8000 || (int)component >= gs.info.numGlyphs) return false;
                p += (flags & 1) ? 4 : 2;
                if (flags & (1 << 3)) p += 2;
                else if (flags & (1 << 6)) p += 4;
                else if (flags & (1 << 7)) p += 8;
                if (p > end) return false;
                if (!glyph_ok(gs, (int)component, depth + 1)) return false;
                more = (flags & (1 << 5)) != 0;
            }
        }
    }
    gs.state[g] = 2;
    return true;
}

// Largest coverage index the table can answer (-1 for none).
int64_t coverage_max_index(const Bytes& b, uint64_t at) {
    const uint32_t format = b.u16(at), count = b.u16(at + 2);
    if (format == 1) return (int64_t)count - 1;
    int64_t most = -1;
    if (format == 2) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t r = at + 4 + 6 * (uint64_t)i;
            const int64_t start = b.u16(r), end = b.u16(r + 2), first = b.u16(r + 4);
            if (end >= start && first + end - start > most) most = first + end - start;
        }
    }
    return most;
}

bool coverage_ok(const Bytes& b, const Table& t, uint64_t at) {
    if (at + 4 > t.offset + t.length) return false;
    const uint32_t format = b.u16(at), count = b.u16(at + 2);
    if (format == 1) return at + 4 + (uint64_t)count * 2 <= t.offset + t.length;
    if (format == 2) return at + 4 + (uint64_t)count * 6 <= t.offset + t.length;
    return true;  // other formats are not read
}

bool class_def_ok(const Bytes& b, const Table& t, uint64_t at) {
    if (at + 4 > t.offset + t.length) return false;
    const uint32_t format = b.u16(at);
    if (format == 1) return at + 6 <= t.offset + t.length && at + 6 + (uint64_t)b.u16(at + 4) * 2 <= t.offset + t.length;
    if (format == 2) return at + 4 + (uint64_t)b.u16(at + 2) * 6 <= t.offset + t.length;
    return true;
}

// The pair-adjustment lookups stbtt's kerning walks (lookup type 2, formats 1 and 2 with the value
// formats it reads).
bool gpos_ok(const Bytes& b, const Table& t) {
    const uint64_t limit = t.offset + t.length;
    if (t.length < 10) return false;
    if (b.u16(t.offset) != 1 || b.u16(t.offset + 2) != 0) return true;  // a version the library skips
    const uint64_t list = t.offset + b.u16(t.offset + 8);
    if (list + 2 > limit) return false;
    const uint32_t lookups = b.u16(list);
    if (list + 2 + (uint64_t)lookups * 2 > limit) return false;
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lookup = list + b.u16(list + 2 + 2 * (uint64_t)i);
        if (lookup + 6 > limit) return false;
        if (b.u16(lookup) != 2) continue;
        const uint32_t subtables = b.u16(lookup + 4);
        if (lookup + 6 + (uint64_t)subtables * 2 > limit) return false;
        for (uint32_t s = 0; s < subtables; ++s) {
            const uint64_t sub = lookup + b.u16(lookup + 6 + 2 * (uint64_t)s);
            if (sub + 4 > limit) return false;
            const uint32_t format = b.u16(sub);
            const uint64_t coverage = sub + b.u16(sub + 2);
            if (!coverage_ok(b, t, coverage)) return false;
            if (format != 1 && format != 2) continue;
            if (sub + 16 > limit) return false;
            if (b.u16(sub + 4) != 4 || b.u16(sub + 6) != 0) continue;  // value formats it ignores
            if (format == 1) {
                const uint32_t sets = b.u16(sub + 8);
                if (sub + 10 + (uint64_t)sets * 2 > limit) return false;
                // The library reads the pair-set offset of a covered glyph before comparing its
                // coverage index with the set count.
                if (coverage_max_index(b, coverage) >= (int64_t)sets) return false;
                for (uint32_t k = 0; k < sets; ++k) {
                    const uint64_t set = sub + b.u16(sub + 10 + 2 * (uint64_t)k);
                    if (set + 2 > limit || set + 2 + (uint64_t)b.u16(set) * 4 > limit) return false;
                }
            } else {
                if (!class_def_ok(b, t, sub + b.u16(sub + 8)) || !class_def_ok(b, t, sub + b.u16(sub + 10))) {
                    return false;
                }
                const uint64_t records = (uint64_t)b.u16(sub + 12) * b.u16(sub + 14);
                if (sub + 16 + records * 2 > limit) return false;
            }
        }
    }
    return true;
}

}  // namespace

bool font_directory_ok(const unsigned char* data, size_t length) {
    const Bytes b{data, length};
    if (!b.has(0, 12)) return false;
    const uint32_t version = b.u32(0);
    // TrueType outlines only: the compact (CFF) outline parser has no bounds checks of its own.
    if (version != 0x00010000u && version != 0x74727565u /* true */) return false;
    const uint64_t tables = b.u16(4);
    if (!b.has(12, tables * 16)) return false;
    for (uint64_t i = 0; i < tables; ++i) {
        const uint64_t rec = 12 + i * 16;
        if (!b.has(b.u32(rec + 8), b.u32(rec + 12))) return false;
    }
    struct Need { const char* tag; uint32_t min_length; };
    const Need needs[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4}, {"maxp", 6}, {"loca", 4}, {"glyf", 0}};
    for (const Need& n : needs) {
        const Table t = find_table(b, n.tag);
        if (!t.found || t.length < n.min_length) return false;
    }
    // The encoding records the library scans to choose a subtable.
    const Table cmap = find_table(b, "cmap");
    return 4 + (uint64_t)b.u16(cmap.offset + 2) * 8 <= cmap.length;
}

bool font_tables_ok(const stbtt_fontinfo& info, size_t length) {
    const Bytes b{info.data, length};
    if (info.cff.size || info.numGlyphs <= 0 || info.indexToLocFormat > 1) return false;
    if (!cmap_subtable_ok(b, (uint64_t)info.index_map)) return false;

    const Table hhea = find_table(b, "hhea"), hmtx = find_table(b, "hmtx");
    const uint64_t long_metrics = b.u16(hhea.offset + 34);
    if (long_metrics == 0) return false;
    const uint64_t glyphs = (uint64_t)info.numGlyphs;
    const uint64_t short_metrics = glyphs > long_metrics ? glyphs - long_metrics : 0;
    if (long_metrics * 4 + short_metrics * 2 > hmtx.length) return false;

    Glyphs gs{b, info, find_table(b, "loca"), find_table(b, "glyf"), {}};
    const uint64_t loca_entry = info.indexToLocFormat == 0 ? 2 : 4;
    if ((glyphs + 1) * loca_entry > gs.loca.length) return false;
    gs.state.assign((size_t)glyphs, 0);
    for (int g = 0; g < info.numGlyphs; ++g) {
        if (!glyph_ok(gs, g, 0)) return false;
    }

    if (info.kern) {
        const Table kern = find_table(b, "kern");
        if (kern.length < 4) return false;
        if (b.u16(kern.offset + 2) >= 1) {
            if (kern.length < 12) return false;
            if (b.u16(kern.offset + 8) == 1 && (kern.length < 18 || 18 + (uint64_t)b.u16(kern.offset + 10) * 6 > kern.length)) {
                return false;
            }
        }
    }
    if (info.gpos && !gpos_ok(b, find_table(b, "GPOS"))) return false;
    return true;
}
