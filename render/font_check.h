// Structural check of a font file against everything the TrueType library reads while loading,
// looking up, measuring and rasterising glyphs: table directory, cmap subtable in use, hhea/hmtx,
// the outlines (TrueType: loca and every glyph, composites included; compact (CFF): the table's
// INDEX and DICT structures, private dicts, subroutines, FDSelect, and every glyph's charstring
// run as the library runs it, with bounded work), kern and GPOS. The library itself trusts these
// structures; a font that fails here is never handed to it.
// Pure function over bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct stbtt_fontinfo;

bool font_directory_ok(const unsigned char* data, size_t length);             // before stbtt_InitFont
bool font_tables_ok(const stbtt_fontinfo& info, size_t length);               // after it succeeded
