// Structural check of a TrueType font file against everything the TrueType library reads while
// loading, looking up, measuring and rasterising glyphs: table directory, cmap subtable in use,
// hhea/hmtx, loca and every glyph outline (composites included), kern and GPOS. The library
// itself trusts these structures; a font that fails here is never handed to it.
// Pure function over bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct stbtt_fontinfo;

bool font_directory_ok(const unsigned char* data, size_t length);             // before stbtt_InitFont
bool font_tables_ok(const stbtt_fontinfo& info, size_t length);               // after it succeeded
