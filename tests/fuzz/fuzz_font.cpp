// Font loading over arbitrary files, then what labels do with a font that loaded: glyph lookup,
// rasterising and packing at a few sizes (one glyph too large for a page, made smaller), and both
// text measurers (with kerning pairs).
#include "fuzz_env.h"
#include "render/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RenderContext* ctx = fuzz_env::render();
    fuzz_env::put("fuzz.ttf", data, size);
    Font* font = font_load(ctx->renderer, "fuzz.ttf");
    fuzz_env::drain_log();
    if (!font) return 0;
    static const char* const kTexts[] = {"AV Wa To", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x", ""};
    static const float kSizes[] = {1.0f, 22.0f, 97.5f};
    for (float size : kSizes) {
        for (uint32_t cp : {32u, 65u, 86u, 0xE9u, 0x20ACu, 0x1F600u, 0xFFFFu}) glyph_get(font, cp, size);
        for (const char* text : kTexts) {
            float w = 0, h = 0;
            text_measure(font, text, size, &w, &h);
            text_measure_fine(font, text, size, &w, &h);
        }
    }
    // A glyph too large for a page is rasterised at a smaller scale onto a page of its own (a narrow
    // glyph of the seed font, the 1, keeps runs quick).
    glyph_get(font, 49u, 2000.0f);
    // Every glyph index the font claims, through the code points that map to it.
    for (uint32_t cp = 0; cp < 0x300; cp++) glyph_get(font, cp, 13.0f);
    font_free(font);
    return 0;
}
