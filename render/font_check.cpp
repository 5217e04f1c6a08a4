// Structural check of TrueType fonts; see font_check.h. Every offset below is tested against the
// table it lies in (or the file) before it is read, in 64-bit arithmetic.
#include "render/font_check.h"

#include <stb_truetype.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Big-endian reads over the font file. has() compares at with n before subtracting, so n - at
// cannot wrap: with n = 100, has(98, 4) fails while has(96, 4) holds. u16, s16 and u32 do no
// bounds checks of their own, so each caller tests the range with has() or a table limit first.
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

// One table-directory record. When the tag is absent, found stays false and offset and length stay
// 0.
struct Table {
    uint64_t offset = 0, length = 0;
    bool found = false;
};

// Scans the directory linearly: the table count is at byte 4, and 16-byte records start at byte 12
// with the tag first, the offset at +8 and the length at +12. Nothing here is bounds-checked, so
// the directory must already lie inside the buffer, as font_directory_ok checks. With duplicate
// tags, the first record wins.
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
    // The format word and the next field are read before the switch.
    if (!b.has(at, 4)) return false;
    switch (b.u16(at)) {
        // Format 0 has a 6-byte header followed by 256 one-byte glyph ids. The range given by its
        // length field at +2 must also fit.
        case 0:
            // The library reads glyph ids below the subtable's own length field, not 256 of them.
            return b.has(at, 6 + 256) && b.has(at, b.u16(at + 2));
        // Format 6 has a 10-byte header with entryCount at +8, followed by two-byte glyph ids from
        // +10; entryCount 100 needs 200 bytes there.
        case 6: {
            if (!b.has(at, 10)) return false;
            return b.has(at + 10, (uint64_t)b.u16(at + 8) * 2);
        }
        // Format 4 has a 14-byte header with segCountX2 at +6, followed by four parallel arrays of
        // segCountX2 bytes each.
        case 4: {
            if (!b.has(at, 14)) return false;
            const uint32_t segcount2 = b.u16(at + 6);
            const uint32_t segcount = segcount2 / 2;
            // Zero segments, or an odd segCountX2, cannot form the parallel arrays.
            if (segcount == 0 || segcount2 % 2) return false;
            // The binary search trusts searchRange, entrySelector and rangeShift: they must be the
            // values the segment count implies, so every probe stays in the endCount array.
            uint32_t pow2 = 1, log2 = 0;
            while (pow2 * 2 <= segcount) pow2 *= 2, ++log2;
            if (b.u16(at + 8) != pow2 * 2 || b.u16(at + 10) != log2 || b.u16(at + 12) != segcount2 - pow2 * 2) {
                return false;
            }
            const uint64_t end_count = at + 14;
            // The span covers endCount, the two-byte reserved pad, startCount, idDelta and
            // idRangeOffset: four arrays of segcount * 2 bytes plus 2.
            if (!b.has(end_count, (uint64_t)segcount * 8 + 2)) return false;
            // startCount follows endCount and the pad.
            const uint64_t start_count = end_count + segcount2 + 2;
            // idRangeOffset follows startCount and idDelta, each segCountX2 bytes long.
            const uint64_t range_offsets = start_count + (uint64_t)segcount2 * 2;
            for (uint32_t i = 0; i < segcount; ++i) {
                const uint32_t end = b.u16(end_count + 2 * i), start = b.u16(start_count + 2 * i);
                const uint32_t ro = b.u16(range_offsets + 2 * i);
                // An idRangeOffset of zero maps codes through idDelta alone and reads no glyph
                // array; a segment with start > end maps no code.
                if (ro == 0 || start > end) continue;
                // idRangeOffset is counted from its own slot and covers one two-byte glyph id per
                // code. A segment from 65 to 90 with ro 40 needs 52 bytes starting 40 bytes past
                // the slot.
                if (!b.has(range_offsets + 2 * i + ro, (uint64_t)(end - start + 1) * 2)) return false;
            }
            return true;
        }
        // Formats 12 and 13 have a 16-byte header with numGroups as a u32 at +12, followed by
        // 12-byte groups. The product is taken in 64 bits, so even 2^32 - 1 groups cannot wrap.
        case 12:
        case 13: {
            if (!b.has(at, 16)) return false;
            return b.has(at + 16, (uint64_t)b.u32(at + 12) * 12);
        }
        // Any other format makes the whole font fail the check.
        default:
            return false;  // formats the library does not read (format 2 even aborts it)
    }
}

// State shared by the walk over glyf. state memoises glyphs already found fine, and marks glyphs
// on the current composite path so that cycles are caught.
struct Glyphs {
    const Bytes& b;
    const stbtt_fontinfo& info;
    Table loca, glyf;
    std::vector<uint8_t> state;  // 0 unchecked, 1 being checked, 2 fine
};

// Glyph data range [start, end) of glyph g in the file, as stbtt__GetGlyfOffset computes it.
bool glyph_range(const Glyphs& gs, int g, uint64_t* start, uint64_t* end) {
    // Short loca entries (format 0) store half offsets, so they are doubled; long entries are byte
    // offsets. Entries g and g + 1 bound the glyph inside glyf. The loca reads rely on
    // font_tables_ok having checked that loca holds numGlyphs + 1 entries.
    const Bytes& b = gs.b;
    uint64_t g1, g2;
    if (gs.info.indexToLocFormat == 0) {
        g1 = (uint64_t)b.u16(gs.loca.offset + (uint64_t)g * 2) * 2;
        g2 = (uint64_t)b.u16(gs.loca.offset + (uint64_t)g * 2 + 2) * 2;
    } else {
        g1 = b.u32(gs.loca.offset + (uint64_t)g * 4);
        g2 = b.u32(gs.loca.offset + (uint64_t)g * 4 + 4);
    }
    // Equal offsets denote an empty glyph and pass; decreasing offsets, or an end past glyf, fail.
    if (g1 > g2 || g2 > gs.glyf.length) return false;
    *start = gs.glyf.offset + g1;
    *end = gs.glyf.offset + g2;
    return true;
}

// Checks glyph g and, recursively, the components of a composite. depth counts nesting, and state
// makes a component shared by many glyphs cost a single check.
bool glyph_ok(Glyphs& gs, int g, int depth) {
    if (gs.state[g] == 2) return true;
    if (gs.state[g] == 1 || depth > 16) return false;  // a composite that contains itself, or too deep
    gs.state[g] = 1;
    const Bytes& b = gs.b;
    uint64_t at, end;
    if (!glyph_range(gs, g, &at, &end)) return false;
    // An empty glyph, such as a space, has no header to check.
    if (at != end) {
        // The header holds numberOfContours and the four bounding-box values: 10 bytes.
        if (end - at < 10) return false;
        const int32_t contours = b.s16(at);
        // Simple glyph: endPtsOfContours comes first, then a two-byte instruction length.
        if (contours > 0) {
            uint64_t p = at + 10;
            // Every contour end point, plus the instruction-length field, must fit before end.
            if (p + (uint64_t)contours * 2 + 2 > end) return false;
            uint32_t previous = 0;
            for (int32_t c = 0; c < contours; ++c) {
                const uint32_t e = b.u16(p + 2 * (uint64_t)c);
                // End points must rise strictly.
                if (c > 0 && e <= previous) return false;  // the library closes one shape per step
                previous = e;
            }
            // The point count is the last end point plus one, so end points 3, 7 give 8 points.
            const uint64_t points = previous + 1;
            p += (uint64_t)contours * 2;
            // Skips the instruction length and the instructions. If p runs past end here, the
            // first flag read below fails.
            p += 2 + b.u16(p);
            uint64_t x_bytes = 0, y_bytes = 0;
            // Walks the flags to size the coordinate arrays. Bit 3 repeats a flag by the next
            // byte's count. For x, bit 1 means one byte, otherwise bit 4 means no bytes, otherwise
            // two; y uses bits 2 and 5. Flag 0x0A with repeat byte 3 covers 4 points: 4 x bytes
            // and 8 y bytes.
            for (uint64_t i = 0; i < points;) {
                if (p >= end) return false;
                const uint8_t flags = b.d[p++];
                uint64_t repeat = 1;
                if (flags & 8) {
                    if (p >= end) return false;
                    repeat += b.d[p++];
                }
                // A repeat count larger than the remaining points counts bytes only for points
                // that exist.
                if (repeat > points - i) repeat = points - i;
                x_bytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
                y_bytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
                i += repeat;
            }
            // Both coordinate arrays follow the flags and must end by end.
            if (p + x_bytes + y_bytes > end) return false;
        } else if (contours < 0) {
            // Composite: each component record holds flags, a glyph index, its arguments and an
            // optional transform.
            uint64_t p = at + 10;
            for (bool more = true; more;) {
                if (p + 4 > end) return false;
                const uint32_t flags = b.u16(p), component = b.u16(p + 2);
                p += 4;
                // Bit 1 marks the arguments as x/y offsets.
                if (!(flags & 2)) return false;  // matching points: the library aborts on them
                // The component must name an existing glyph.
                if (component >= 0x8000 || (int)component >= gs.info.numGlyphs) return false;
                // Bit 0 marks 16-bit arguments (4 bytes); otherwise the arguments take 2 bytes.
                // Bit 3 adds one 2-byte scale, bit 6 separate x and y scales (4 bytes), and bit 7
                // a 2x2 matrix (8 bytes).
                p += (flags & 1) ? 4 : 2;
                if (flags & (1 << 3)) p += 2;
                else if (flags & (1 << 6)) p += 4;
                else if (flags & (1 << 7)) p += 8;
                if (p > end) return false;
                // Each component is checked before the next record is read, so a loop through
                // composites stops at its first repeat.
                if (!glyph_ok(gs, (int)component, depth + 1)) return false;
                // Bit 5 announces a further component.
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

// Bounds a coverage table against the end of the table that contains it: a 4-byte header, then
// two-byte glyph ids (format 1) or 6-byte ranges (format 2).
bool coverage_ok(const Bytes& b, const Table& t, uint64_t at) {
    if (at + 4 > t.offset + t.length) return false;
    const uint32_t format = b.u16(at), count = b.u16(at + 2);
    if (format == 1) return at + 4 + (uint64_t)count * 2 <= t.offset + t.length;
    if (format == 2) return at + 4 + (uint64_t)count * 6 <= t.offset + t.length;
    return true;  // other formats are not read
}

// Class definitions: format 1 has startGlyph at +2 and glyphCount at +4, followed by two-byte
// classes; format 2 has a range count at +2 followed by 6-byte ranges.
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
    // Every offset below must stay under limit, the end of the GPOS table.
    const uint64_t limit = t.offset + t.length;
    // The header holds the version, the script list, the feature list and the lookup list at +8:
    // 10 bytes.
    if (t.length < 10) return false;
    if (b.u16(t.offset) != 1 || b.u16(t.offset + 2) != 0) return true;  // a version the library skips
    // The lookup list offset, like each lookup and subtable offset below, is relative to its
    // parent.
    const uint64_t list = t.offset + b.u16(t.offset + 8);
    if (list + 2 > limit) return false;
    const uint32_t lookups = b.u16(list);
    if (list + 2 + (uint64_t)lookups * 2 > limit) return false;
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lookup = list + b.u16(list + 2 + 2 * (uint64_t)i);
        if (lookup + 6 > limit) return false;
        // Only lookup type 2, pair adjustment, is read; other lookups are skipped.
        if (b.u16(lookup) != 2) continue;
        const uint32_t subtables = b.u16(lookup + 4);
        if (lookup + 6 + (uint64_t)subtables * 2 > limit) return false;
        for (uint32_t s = 0; s < subtables; ++s) {
            const uint64_t sub = lookup + b.u16(lookup + 6 + 2 * (uint64_t)s);
            if (sub + 4 > limit) return false;
            const uint32_t format = b.u16(sub);
            // Coverage is checked for every subtable, before the format decides whether the rest
            // is read.
            const uint64_t coverage = sub + b.u16(sub + 2);
            if (!coverage_ok(b, t, coverage)) return false;
            if (format != 1 && format != 2) continue;
            // Either format is required to hold 16 bytes, which covers format 2's fixed fields up
            // to class2Count at +14.
            if (sub + 16 > limit) return false;
            // Only valueFormat1 4 (x advance alone) with valueFormat2 0 is read, so each pair
            // value record is a second-glyph id plus one value: 4 bytes.
            if (b.u16(sub + 4) != 4 || b.u16(sub + 6) != 0) continue;  // value formats it ignores
            if (format == 1) {
                const uint32_t sets = b.u16(sub + 8);
                if (sub + 10 + (uint64_t)sets * 2 > limit) return false;
                // The library reads the pair-set offset of a covered glyph before comparing its
                // coverage index with the set count.
                if (coverage_max_index(b, coverage) >= (int64_t)sets) return false;
                for (uint32_t k = 0; k < sets; ++k) {
                    const uint64_t set = sub + b.u16(sub + 10 + 2 * (uint64_t)k);
                    // Each pair set is a count followed by 4-byte records.
                    if (set + 2 > limit || set + 2 + (uint64_t)b.u16(set) * 4 > limit) return false;
                }
            } else {
                // Both class definitions are located relative to the subtable.
                if (!class_def_ok(b, t, sub + b.u16(sub + 8)) || !class_def_ok(b, t, sub + b.u16(sub + 10))) {
                    return false;
                }
                // class1Count is at +12 and class2Count at +14. Each class record holds one
                // two-byte value; the product is at most 65535 squared, which fits easily in 64
                // bits.
                const uint64_t records = (uint64_t)b.u16(sub + 12) * b.u16(sub + 14);
                if (sub + 16 + records * 2 > limit) return false;
            }
        }
    }
    return true;
}

// ---- Compact (CFF) outlines ----
// The library reads the CFF table through a window of 512 MB from the table's start, whatever its
// real length, and asserts on malformed INDEX and DICT data. The reader below follows its reading
// step by step (same casts, same order, same quiet zeros past the end of a bounded piece) and
// notes each place where the library would assert or read past the table.

struct CffBuf {
    // A view into the CFF data, with a read cursor. Views made by range() start at cursor 0 and
    // are bounded.
    const unsigned char* d = nullptr;
    int64_t size = 0, cursor = 0;
    // A view the library bounds only by its 512 MB window (the table itself, FDSelect): reading
    // past its end here is reading past the table there.
    bool open_ended = false;
};

// The views that stbtt_InitFont keeps. cid is set when the top DICT names an FDArray; per-glyph
// local subroutines then come through FDSelect.
struct CffFont {
    CffBuf cff, charstrings, gsubrs, subrs, fontdicts, fdselect;
    bool cid = false;
};

// Work done by the charstrings of one glyph and of the whole font. Real fonts stay far below; a
// font whose subroutines call each other in loops of nested calls would stall every draw.
constexpr int64_t kCharstringStepsPerGlyph = 100000;
// This shared budget spans all glyphs, so a font whose glyphs each stay under the per-glyph budget
// can still fail as a whole.
constexpr int64_t kCharstringStepsPerFont = 64 * 1000 * 1000;
// The rasteriser keeps outline points in 16 bits.
constexpr float kCoordinateLimit = 32767.0f;

// bad is sticky. Once set, the font is refused even though reads continue and return zeros.
struct CffReader {
    bool bad = false;

    // Past the end, a read yields 0 as the library's does; only on an open-ended view does that
    // also mean reading outside the table.
    uint8_t get8(CffBuf& b) {
        if (b.cursor >= b.size) {
            if (b.open_ended) bad = true;
            return 0;
        }
        return b.d[b.cursor++];
    }
    uint8_t peek8(CffBuf& b) {
        if (b.cursor >= b.size) {
            if (b.open_ended) bad = true;
            return 0;
        }
        return b.d[b.cursor];
    }
    // A cursor equal to size is allowed and marks the end of the view.
    void seek(CffBuf& b, int64_t o) {
        if (o > b.size || o < 0) {  // the library asserts (or, for the table, leaves it)
            bad = true;
            b.cursor = b.size;
            return;
        }
        b.cursor = o;
    }
    void skip(CffBuf& b, int64_t o) { seek(b, b.cursor + o); }
    // Big-endian value of n bytes, where n runs from 1 to 4; bytes past the end count as zero.
    uint32_t get(CffBuf& b, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v = (v << 8) | get8(b);
        return v;
    }
    // A negative offset or size gives an empty view without marking the font bad. A range beyond a
    // bounded view is also empty, but beyond the table it marks the font bad.
    CffBuf range(const CffBuf& b, int64_t o, int64_t s) {
        if (o < 0 || s < 0) return {};
        if (o > b.size || s > b.size - o) {
            if (b.open_ended) bad = true;
            return {};
        }
        CffBuf r;
        r.d = b.d + o;
        r.size = s;
        return r;
    }
    // An INDEX holds count, offSize, count + 1 offsets, then data; the last offset minus 1 is the
    // data length. With count 2, offSize 1 and offsets 1, 4, 9, the cursor goes 2, 3, 5, reads 9
    // to reach 6, then skips 8 to reach 14, so the view is 14 bytes. An empty INDEX is just its
    // 2-byte count.
    CffBuf get_index(CffBuf& b) {
        const int64_t start = b.cursor;
        const uint32_t count = get(b, 2);
        if (count) {
            const int offsize = get8(b);
            if (offsize < 1 || offsize > 4) {
                bad = true;
                return {};
            }
            skip(b, (int64_t)offsize * count);
            // The int32 cast repeats the library's arithmetic, so a last offset of 0 steps back
            // one byte.
            skip(b, (int32_t)(get(b, offsize) - 1u));
        }
        return range(b, start, b.cursor - start);
    }
    // Single bytes 32 to 246 give -107 to 107; bytes 247 and 0 give 108; bytes 251 and 0 give
    // -108. Byte 28 prefixes a 16-bit value and 29 a 32-bit one. Negatives come back wrapped into
    // uint32, and 16-bit values are not sign-extended here.
    uint32_t cff_int(CffBuf& b) {
        const int b0 = get8(b);
        if (b0 >= 32 && b0 <= 246) return (uint32_t)(b0 - 139);
        if (b0 >= 247 && b0 <= 250) return (uint32_t)((b0 - 247) * 256 + get8(b) + 108);
        if (b0 >= 251 && b0 <= 254) return (uint32_t)(-(b0 - 251) * 256 - get8(b) - 108);
        if (b0 == 28) return get(b, 2);
        if (b0 == 29) return get(b, 4);
        bad = true;  // a real number (30) or a reserved byte where the library wants an integer
        return 0;
    }
    // A real number is nibble-coded after its 30 byte and ends at the first 0xF nibble; anything
    // else is read as an integer.
    void skip_operand(CffBuf& b) {
        if (peek8(b) == 30) {
            skip(b, 1);
            while (b.cursor < b.size) {
                const int v = get8(b);
                if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
            }
        } else {
            cff_int(b);
        }
    }
    // Scans the DICT from its start: operands are bytes of 28 and above, followed by an operator.
    // An escape byte 12 makes a two-byte operator, tagged with 0x100, so key 0x100 | 6 matches 12
    // 6. Returns the operand bytes of the first match, or an empty view.
    CffBuf dict_get(CffBuf& b, int key) {
        seek(b, 0);
        while (b.cursor < b.size && !bad) {
            const int64_t start = b.cursor;
            while (peek8(b) >= 28 && !bad) skip_operand(b);
            const int64_t end = b.cursor;
            int op = get8(b);
            if (op == 12) op = get8(b) | 0x100;
            if (op == key) return range(b, start, end - start);
        }
        return range(b, 0, 0);
    }
    // A key that is absent leaves out untouched, so the caller's defaults stand.
    void dict_get_ints(CffBuf& b, int key, int outcount, uint32_t* out) {
        CffBuf operands = dict_get(b, key);
        for (int i = 0; i < outcount && operands.cursor < operands.size && !bad; i++) out[i] = cff_int(operands);
    }
    // b is a copy, so the caller's cursor is left as it was.
    int index_count(CffBuf b) {
        seek(b, 0);
        return (int)get(b, 2);
    }
    // The offsets of item i begin at 3 + i * offSize. Data starts after 3 + (count + 1) * offSize
    // bytes, and offsets are 1-based, hence the 2 +. With count 2, offSize 1 and offsets 1, 4, 9,
    // item 1 is 5 bytes at 9.
    CffBuf index_get(CffBuf b, int64_t i) {
        seek(b, 0);
        const int64_t count = get(b, 2);
        const int offsize = get8(b);
        if (i < 0 || i >= count || offsize < 1 || offsize > 4) {
            bad = true;
            return {};
        }
        skip(b, i * offsize);
        const int32_t start = (int32_t)get(b, offsize), end = (int32_t)get(b, offsize);
        return range(b, 2 + (count + 1) * offsize + start, (int64_t)end - start);
    }
    // Private (operator 18) gives the dict's size, then its offset from the start of the table.
    // Subrs (19) is relative to the Private dict. A zero size, offset or Subrs leaves the font
    // without local subroutines.
    CffBuf get_subrs(CffBuf cff, CffBuf fontdict) {
        uint32_t subrsoff = 0, private_loc[2] = {0, 0};
        dict_get_ints(fontdict, 18, 2, private_loc);
        if (!private_loc[1] || !private_loc[0]) return {};
        CffBuf pdict = range(cff, (int32_t)private_loc[1], (int32_t)private_loc[0]);
        dict_get_ints(pdict, 19, 1, &subrsoff);
        if (!subrsoff || bad) return {};
        seek(cff, (int32_t)(private_loc[1] + subrsoff));
        return get_index(cff);
    }
    // Operands are biased by the subroutine count: 107 below 1240 subroutines, 1131 below 33900,
    // 32768 above. With 100 subroutines, operand -107 calls subroutine 0. An index outside the
    // INDEX gives an empty view, which ends the glyph.
    CffBuf get_subr(CffBuf idx, int64_t n) {
        const int count = index_count(idx);
        int bias = 107;
        if (count >= 33900) bias = 32768;
        else if (count >= 1240) bias = 1131;
        n += bias;
        if (n < 0 || n >= count) return {};
        return index_get(idx, n);
    }

    // What stbtt_InitFont reads of the table; false for a font it would refuse or could not read.
    bool init(const unsigned char* table, int64_t length, CffFont* f) {
        // The table view is open-ended, as in the library's window, so reading past it marks the
        // font bad.
        f->cff.d = table;
        f->cff.size = length;
        f->cff.open_ended = true;
        CffBuf b = f->cff;
        uint32_t cstype = 2, charstrings = 0, fdarrayoff = 0, fdselectoff = 0;
        // Byte 2 of the header is its size, which locates the Name INDEX.
        skip(b, 2);
        seek(b, get8(b));
        // The Name, Top DICT, String and Global Subr INDEXes follow one another, so each must be
        // read in that order.
        get_index(b);  // names
        CffBuf topdictidx = get_index(b);
        if (bad) return false;
        CffBuf topdict = index_get(topdictidx, 0);
        get_index(b);  // strings
        f->gsubrs = get_index(b);
        if (bad) return false;
        // Operator 17 is CharStrings, 12 6 CharstringType (default 2), 12 36 FDArray and 12 37
        // FDSelect.
        dict_get_ints(topdict, 17, 1, &charstrings);
        dict_get_ints(topdict, 0x100 | 6, 1, &cstype);
        dict_get_ints(topdict, 0x100 | 36, 1, &fdarrayoff);
        dict_get_ints(topdict, 0x100 | 37, 1, &fdselectoff);
        f->subrs = get_subrs(b, topdict);
        // Only Type 2 charstrings with a CharStrings offset are accepted.
        if (bad || cstype != 2 || charstrings == 0) return false;
        if (fdarrayoff) {
            // An FDArray without an FDSelect is refused.
            if (!fdselectoff) return false;
            seek(b, (int32_t)fdarrayoff);
            f->fontdicts = get_index(b);
            // The library's FDSelect runs to the end of its window, so to the end of the table here.
            const int64_t at = (int32_t)fdselectoff;
            if (at < 0 || at > b.size) return false;
            // The copy keeps open_ended, so FDSelect reads past the table mark the font bad.
            f->fdselect = b;
            f->fdselect.d = b.d + at;
            f->fdselect.size = b.size - at;
            f->fdselect.cursor = 0;
            f->cid = true;
        }
        seek(b, (int32_t)charstrings);
        f->charstrings = get_index(b);
        return !bad;
    }

    // Finds the local subroutines from the glyph's font DICT. FDSelect format 0 has one byte per
    // glyph. Format 3 has nRanges, then (first glyph, fd) pairs, then a sentinel. With ranges
    // starting at 0 (fd 0) and 100 (fd 1) and sentinel 300, glyph 150 falls in the second range
    // and gets fd 1. Any other format leaves -1, which index_get marks bad.
    CffBuf cid_glyph_subrs(const CffFont& f, int glyph) {
        CffBuf fdselect = f.fdselect;
        int fdselector = -1;
        seek(fdselect, 0);
        const int fmt = get8(fdselect);
        if (fmt == 0) {
            skip(fdselect, glyph);
            fdselector = get8(fdselect);
        } else if (fmt == 3) {
            const int nranges = (int)get(fdselect, 2);
            int start = (int)get(fdselect, 2);
            for (int i = 0; i < nranges && !bad; i++) {
                const int v = get8(fdselect);
                const int end = (int)get(fdselect, 2);
                if (glyph >= start && glyph < end) {
                    fdselector = v;
                    break;
                }
                start = end;
            }
        }
        if (bad) return {};
        return get_subrs(f.cff, index_get(f.fontdicts, fdselector));  // -1 makes the library assert
    }
};

// The library's Type 2 charstring interpreter without the drawing: false when running the glyph
// would make it assert, when the outline leaves the 16-bit range, or when it takes too long.
struct Outline {
    // The pen position in font units. Only the coordinates reached are kept, so that they can be
    // tested against the rasteriser's range.
    float x = 0, y = 0, first_x = 0, first_y = 0;
    bool in_range = true;
    void point(float px, float py) {
        // The negated test also catches NaN.
        if (!(px >= -kCoordinateLimit && px <= kCoordinateLimit && py >= -kCoordinateLimit && py <= kCoordinateLimit)) {
            in_range = false;
        }
    }
    void move(float dx, float dy) {
        first_x = x = x + dx;
        first_y = y = y + dy;
        point(x, y);
    }
    void line(float dx, float dy) {
        x += dx;
        y += dy;
        point(x, y);
    }
    void curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
        // Each control point is relative to the one before it, and every point of the curve is
        // tested.
        const float cx1 = x + dx1, cy1 = y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        point(cx1, cy1);
        point(cx2, cy2);
        point(x, y);
    }
};

// Runs glyph's charstring as the library would. It returns true when the library would end the
// glyph quietly, and false where it would assert, leave the 16-bit range or exceed either step
// budget. font_steps is shared across calls.
bool charstring_ok(CffReader& r, const CffFont& f, int glyph, int64_t* font_steps) {
    // in_header stays set until the first hintmask or move; maskbits counts stem hints; sp is the
    // depth of the 48-slot operand stack.
    int in_header = 1, maskbits = 0, subr_stack_height = 0, sp = 0, has_subrs = 0;
    float s[48];
    CffBuf subr_stack[10], subrs = f.subrs;
    Outline o;
    int64_t steps = 0;
    CffBuf b = r.index_get(f.charstrings, glyph);
    // The library's own errors end the glyph quietly: it draws nothing, which is safe.
    while (b.cursor < b.size) {
        if (r.bad || !o.in_range) return false;
        // Each operator or operand counts one step against both budgets.
        if (++steps > kCharstringStepsPerGlyph || --*font_steps < 0) return false;
        int i = 0;
        bool clear_stack = true;
        const int b0 = r.get8(b);
        switch (b0) {
            case 0x13:  // hintmask
            case 0x14:  // cntrmask
                // A hintmask right after the header takes the remaining operands as implicit
                // vertical stems. A mask uses one bit per stem, so 5 stems take (5 + 7) / 8 = 1
                // byte.
                if (in_header) maskbits += sp / 2;
                in_header = 0;
                r.skip(b, (maskbits + 7) / 8);
                break;
            case 0x01:  // hstem
            case 0x03:  // vstem
            case 0x12:  // hstemhm
            case 0x17:  // vstemhm
                maskbits += sp / 2;
                break;
            case 0x15:  // rmoveto
                in_header = 0;
                // Too few operands would be a library error, which ends the glyph without drawing.
                if (sp < 2) return true;
                o.move(s[sp - 2], s[sp - 1]);
                break;
            case 0x04:  // vmoveto
                in_header = 0;
                if (sp < 1) return true;
                o.move(0, s[sp - 1]);
                break;
            case 0x16:  // hmoveto
                in_header = 0;
                if (sp < 1) return true;
                o.move(s[sp - 1], 0);
                break;
            case 0x05:  // rlineto
                if (sp < 2) return true;
                for (; i + 1 < sp; i += 2) o.line(s[i], s[i + 1]);
                break;
            case 0x07:  // vlineto
            case 0x06:  // hlineto
                if (sp < 1) return true;
                for (bool horizontal = b0 == 0x06; i < sp; i++, horizontal = !horizontal) {
                    if (horizontal) o.line(s[i], 0);
                    else o.line(0, s[i]);
                }
                break;
            case 0x1F:  // hvcurveto
            case 0x1E:  // vhcurveto
                if (sp < 4) return true;
                for (bool vertical = b0 == 0x1E; i + 3 < sp; i += 4, vertical = !vertical) {
                    // Only when exactly 5 operands remain does the fifth give the final coordinate
                    // of the last curve.
                    const float last = (sp - i == 5) ? s[i + 4] : 0.0f;
                    if (vertical) o.curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
                    else o.curve(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
                }
                break;
            case 0x08:  // rrcurveto
                if (sp < 6) return true;
                for (; i + 5 < sp; i += 6) o.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x18:  // rcurveline
                if (sp < 8) return true;
                // Curves are drawn while more than the final line's 2 operands remain; then the
                // line follows.
                for (; i + 5 < sp - 2; i += 6) o.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                if (i + 1 >= sp) return true;
                o.line(s[i], s[i + 1]);
                break;
            case 0x19:  // rlinecurve
                if (sp < 8) return true;
                // Lines are drawn until 6 operands remain for the closing curve.
                for (; i + 1 < sp - 6; i += 2) o.line(s[i], s[i + 1]);
                if (i + 5 >= sp) return true;
                o.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x1A:  // vvcurveto
            case 0x1B: {  // hhcurveto
                if (sp < 4) return true;
                float f0 = 0.0f;
                // With an odd count, the first number is an extra offset for the first curve only.
                if (sp & 1) f0 = s[i++];
                for (; i + 3 < sp; i += 4) {
                    if (b0 == 0x1B) o.curve(s[i], f0, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                    else o.curve(f0, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                    f0 = 0.0f;
                }
                break;
            }
            case 0x0A:  // callsubr
                // Local subroutines are looked up at the first callsubr. A CID font takes them
                // from the glyph's font DICT.
                if (!has_subrs) {
                    if (f.cid) subrs = r.cid_glyph_subrs(f, glyph);
                    has_subrs = 1;
                    if (r.bad) return false;
                }
                [[fallthrough]];
            case 0x1D: {  // callgsubr
                if (sp < 1) return true;
                const float fv = s[--sp];
                // Out of int range the library's conversion gives INT_MIN: no such subroutine.
                if (!(fv >= -2147483648.0f && fv < 2147483648.0f)) return true;
                // Calls nest at most 10 deep.
                if (subr_stack_height >= 10) return true;
                // Saves the calling view together with its cursor, which return resumes.
                subr_stack[subr_stack_height++] = b;
                b = r.get_subr(b0 == 0x0A ? subrs : f.gsubrs, (int)fv);
                if (r.bad) return false;
                // A missing or empty subroutine ends the glyph.
                if (b.size == 0) return true;
                b.cursor = 0;
                // Operands survive calls and returns, so a subroutine sees its caller's stack.
                clear_stack = false;
                break;
            }
            case 0x0B:  // return
                // A return with no caller ends the glyph.
                if (subr_stack_height <= 0) return true;
                b = subr_stack[--subr_stack_height];
                clear_stack = false;
                break;
            case 0x0E:  // endchar
                return true;
            case 0x0C: {  // two-byte escape: the flex family
                const int b1 = r.get8(b);
                // hflex takes 7 operands, flex 13, hflex1 9 and flex1 11, each drawing two curves.
                if (b1 == 0x22) {  // hflex
                    if (sp < 7) return true;
                    o.curve(s[0], 0, s[1], s[2], s[3], 0);
                    o.curve(s[4], 0, s[5], -s[2], s[6], 0);
                } else if (b1 == 0x23) {  // flex
                    if (sp < 13) return true;
                    o.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                    o.curve(s[6], s[7], s[8], s[9], s[10], s[11]);
                } else if (b1 == 0x24) {  // hflex1
                    if (sp < 9) return true;
                    o.curve(s[0], s[1], s[2], s[3], s[4], 0);
                    // The final dy undoes the vertical travel of the first curve, so hflex1 ends
                    // at its starting height.
                    o.curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
                } else if (b1 == 0x25) {  // flex1
                    if (sp < 11) return true;
                    // flex1 ends along whichever total displacement is larger. With dx 50 and dy
                    // 10, it ends s[10] across and -10 vertically, back at its starting height.
                    const float dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
                    float dx6 = s[10], dy6 = s[10];
                    if (std::fabs(dx) > std::fabs(dy)) dy6 = -dy;
                    else dx6 = -dx;
                    o.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                    o.curve(s[6], s[7], s[8], s[9], dx6, dy6);
                } else {
                    return true;
                }
                break;
            }
            default: {
                // Other bytes below 32 are operators the library does not know, which end the
                // glyph. 28 starts a 16-bit number and 255 a 16.16 fixed number.
                if (b0 != 255 && b0 != 28 && b0 < 32) return true;
                float v;
                if (b0 == 255) {
                    v = (float)(int32_t)r.get(b, 4) / 0x10000;
                } else {
                    // Steps back so that cff_int rereads b0. The int16 cast sign-extends a
                    // 28-prefixed value.
                    r.skip(b, -1);
                    v = (float)(int16_t)r.cff_int(b);
                }
                // A full stack ends the glyph.
                if (sp >= 48) return true;
                s[sp++] = v;
                clear_stack = false;
                break;
            }
        }
        // Every other operator clears the stack once it has used it.
        if (clear_stack) sp = 0;
    }
    // Reaching the end of the data without endchar still passes, when nothing went wrong.
    return !r.bad && o.in_range;
}

// The CFF table of a font without TrueType outlines, read as stbtt_InitFont reads it.
bool cff_init(const Bytes& b, CffReader& r, CffFont* f) {
    // The CFF record's range was checked by font_directory_ok; here the table must exist at a
    // nonzero offset and hold at least the 4 header bytes.
    const Table cff = find_table(b, "CFF ");
    if (!cff.found || cff.offset == 0 || cff.length < 4) return false;
    return r.init(b.d + cff.offset, (int64_t)cff.length, f);
}

}  // namespace

// Checks the table directory and what the library reads while loading. This includes the CFF parse
// for fonts without glyf, and the cmap encoding records. Only single fonts with version 1.0,
// 'true' or 'OTTO' are accepted.
bool font_directory_ok(const unsigned char* data, size_t length) {
    const Bytes b{data, length};
    // The offset table holds the version, the table count and three search fields: 12 bytes.
    if (!b.has(0, 12)) return false;
    const uint32_t version = b.u32(0);
    if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4F54544Fu /* OTTO */) return false;
    const uint64_t tables = b.u16(4);
    if (!b.has(12, tables * 16)) return false;
    for (uint64_t i = 0; i < tables; ++i) {
        const uint64_t rec = 12 + i * 16;
        // Every table must lie inside the file, which lets find_table's results be read later.
        if (!b.has(b.u32(rec + 8), b.u32(rec + 12))) return false;
    }
    struct Need { const char* tag; uint32_t min_length; };
    // Minimum lengths reach the fields that are read: the encoding count in cmap, the full head,
    // numberOfHMetrics at hhea+34 and numGlyphs at maxp+4.
    const Need needs[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4}, {"maxp", 6}};
    for (const Need& n : needs) {
        const Table t = find_table(b, n.tag);
        if (!t.found || t.length < n.min_length) return false;
    }
    // The library takes TrueType outlines when it finds a glyf table at a nonzero offset, else the
    // compact ones, which it parses while loading.
    const Table glyf = find_table(b, "glyf");
    // Same choice as the library: a glyf table at a nonzero offset means TrueType outlines.
    if (glyf.found && glyf.offset != 0) {
        const Table loca = find_table(b, "loca");
        if (!loca.found || loca.length < 4) return false;
    } else {
        CffReader r;
        CffFont f;
        if (!cff_init(b, r, &f)) return false;
    }
    // The encoding records the library scans to choose a subtable.
    const Table cmap = find_table(b, "cmap");
    // The cmap header is 4 bytes and each encoding record 8; 3 records need 28 bytes.
    return 4 + (uint64_t)b.u16(cmap.offset + 2) * 8 <= cmap.length;
}

// Runs on the library's parsed fontinfo, checking the glyph count it read, the cmap subtable it
// chose, the horizontal metrics, every glyph's outline, and kern and GPOS when they are present.
bool font_tables_ok(const stbtt_fontinfo& info, size_t length) {
    const Bytes b{info.data, length};
    if (info.numGlyphs <= 0) return false;
    // index_map is the file offset of the chosen subtable.
    if (!cmap_subtable_ok(b, (uint64_t)info.index_map)) return false;

    const Table hhea = find_table(b, "hhea"), hmtx = find_table(b, "hmtx");
    // numberOfHMetrics is at hhea+34. hmtx holds that many 4-byte records, then a 2-byte bearing
    // for each remaining glyph: 100 glyphs with 90 records need 380 bytes.
    const uint64_t long_metrics = b.u16(hhea.offset + 34);
    if (long_metrics == 0) return false;
    const uint64_t glyphs = (uint64_t)info.numGlyphs;
    const uint64_t short_metrics = glyphs > long_metrics ? glyphs - long_metrics : 0;
    if (long_metrics * 4 + short_metrics * 2 > hmtx.length) return false;

    // A nonzero cff.size means the library took the compact outlines.
    if (info.cff.size) {
        // Every glyph's charstring, run as the library runs it (glyph_index never goes past numGlyphs).
        CffReader r;
        CffFont f;
        if (!cff_init(b, r, &f)) return false;
        int64_t font_steps = kCharstringStepsPerFont;
        for (int g = 0; g < info.numGlyphs; ++g) {
            if (!charstring_ok(r, f, g, &font_steps)) return false;
        }
    } else {
        // Only short (0) and long (1) loca offsets exist.
        if (info.indexToLocFormat > 1) return false;
        Glyphs gs{b, info, find_table(b, "loca"), find_table(b, "glyf"), {}};
        const uint64_t loca_entry = info.indexToLocFormat == 0 ? 2 : 4;
        // glyph_range reads entries g and g + 1, so loca needs numGlyphs + 1 entries: 100 glyphs
        // in short form need 202 bytes.
        if ((glyphs + 1) * loca_entry > gs.loca.length) return false;
        gs.state.assign((size_t)glyphs, 0);
        for (int g = 0; g < info.numGlyphs; ++g) {
            if (!glyph_ok(gs, g, 0)) return false;
        }
    }

    // After the version and nTables, the first subtable has its coverage at +8 and nPairs at +10.
    // Coverage 1 means format-0 horizontal pairs of 6 bytes from +18: 10 pairs need 78 bytes.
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
    // GPOS is checked only when the library found one.
    if (info.gpos && !gpos_ok(b, find_table(b, "GPOS"))) return false;
    return true;
}
