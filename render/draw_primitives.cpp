// Primitive drawing: the drawers the command executor calls for each primitive record of a
// pass. Each maps grid coordinates to target pixels (render scale, letterbox offsets on the
// screen and the capture texture, none on named render targets), clamps colours, maps the
// blend mode and issues a small fixed number of renderer calls.
// Main thread only: textures and glyph pages are created and drawn here.
#include "render/draw_primitives.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>

#include "draw/texture_atlas.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "render/font.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

namespace {

struct Offsets {
    float x, y;
};

Offsets letterbox(const RenderContext* ctx, const PassDrawState& st) {
    if (st.to_render_target) return {0.0f, 0.0f};
    return {(float)ctx->offset_x.load(), (float)ctx->offset_y.load()};
}

// A grid rectangle in target pixels at render scale rs and offsets o; render_map_rect and a run of
// sprites (which reads rs and o once) both map through this, so both give the same floats.
inline SDL_FRect map_rect(float rs, Offsets o, const PassDrawState& st, float x, float y, float w, float h,
                          float anchor_x, float anchor_y) {
    const float xp = x + (float)st.draw_origin_x;
    const float yp = (float)st.draw_origin_y - y;
    const float X = (w < 0 ? xp + w : xp) * rs + o.x;
    const float Y = (h > 0 ? yp - h : yp) * rs + o.y;
    const float W = std::fabs(w) * rs;
    const float H = std::fabs(h) * rs;
    return SDL_FRect{X - anchor_x * W, Y + anchor_y * H, W, H};
}

// The record's fields that decide its source rectangle, tile_x ... source_h, lie side by side.
constexpr size_t kSourceKeyBytes = 8 * sizeof(float);
static_assert(offsetof(RenderSprite, source_h) - offsetof(RenderSprite, tile_x) == kSourceKeyBytes - sizeof(float),
              "tile_x ... source_h must stay one block of RenderSprite");
static_assert(sizeof(SpriteTextureMemo::source_key) == kSourceKeyBytes);

// Resolves the record's source into the memo: in texture pixels, as the copy takes it, and what
// decides whether and how it is drawn.
void resolve_source(SpriteTextureMemo* m, const RenderSprite& s) {
    const TextureRef& t = m->ref;
    const float f = render_texture_factor(t.is_render_target, t.scale, m->scale_enum, m->render_scale);
    const SpriteSource src = render_sprite_source(s, f, t.w, t.h);
    m->source = src;
    m->source_rect = SDL_Rect{render_float_to_int(src.sx), render_float_to_int(src.sy), render_float_to_int(src.sw),
                              render_float_to_int(src.sh)};
    m->source_empty = src.sx >= (float)t.w || src.sh == 0.0f || src.sy >= (float)t.h || src.sw == 0.0f;
    if (t.tex_w != t.w || t.tex_h != t.h) {
        // A render target's texture is larger than the part in use: the source is cut to that part,
        // as the copy cuts a source to a texture of the target's exact size.
        const SDL_Rect in_use = {0, 0, t.w, t.h};
        if (!SDL_IntersectRect(&m->source_rect, &in_use, &m->source_rect)) m->source_empty = true;
    }
    m->source_overhangs = t.entry && (src.sy + src.sh > (float)t.h || src.sx + src.sw > (float)t.w);
    m->source_whole = m->source_rect.x == 0 && m->source_rect.y == 0 && m->source_rect.w == m->texture_w &&
                      m->source_rect.h == m->texture_h;
    std::memcpy(m->source_key, &s.tile_x, kSourceKeyBytes);
    m->source_set = true;
}

SDL_ScaleMode scale_mode(int32_t quality) {
    if (quality == 2) return SDL_ScaleModeBest;
    if (quality == 1) return SDL_ScaleModeLinear;
    return SDL_ScaleModeNearest;
}

// Kerning in font units; 0 when the font has none or either value is no code point.
float kerning(const Font* font, uint32_t a, uint32_t b) {
    if (a == 0 || b == 0 || a > 0x10FFFF || b > 0x10FFFF) return 0.0f;
    if (!font->info.kern && !font->info.gpos) return 0.0f;
    return (float)stbtt_GetCodepointKernAdvance(&font->info, (int)a, (int)b);
}

void set_draw_state(SDL_Renderer* r, int32_t cr, int32_t cg, int32_t cb, int32_t ca, int32_t blend) {
    SDL_SetRenderDrawColor(r, render_clamp_channel(cr), render_clamp_channel(cg), render_clamp_channel(cb),
                           render_clamp_channel(ca));
    SDL_SetRenderDrawBlendMode(r, render_sdl_blend_mode(blend));
}

void set_texture_state(SDL_Texture* t, int32_t cr, int32_t cg, int32_t cb, int32_t ca, int32_t blend) {
    SDL_SetTextureColorMod(t, render_clamp_channel(cr), render_clamp_channel(cg), render_clamp_channel(cb));
    SDL_SetTextureAlphaMod(t, render_clamp_channel(ca));
    SDL_SetTextureBlendMode(t, render_sdl_blend_mode(blend));
}

SDL_Color vertex_colour(int32_t r, int32_t g, int32_t b, int32_t a) {
    return SDL_Color{render_clamp_channel(r), render_clamp_channel(g), render_clamp_channel(b),
                     render_clamp_channel(a)};
}

// The image a sprite or triangle record draws and its scale: the record's own, or the image of its
// HD group for the layout in force when the record was encoded under another.
RenderStr drawn_image(const RenderContext* ctx, const PassDrawState& st, RenderStr path, int32_t scale,
                      int32_t* out_scale) {
    *out_scale = scale;
    RenderStr image = path;
    if (st.variants && path.data) {
        texture_atlas_variant_for(*st.variants, path.data, (size_t)path.length, scale, ctx->texture_scale_enum.load(),
                                  &image, out_scale);
    }
    return image;
}

}  // namespace

SDL_BlendMode render_sdl_blend_mode(int32_t blendmode_enum) {
    switch (rstream_blend_mode(blendmode_enum)) {
        case BLEND_MODE_NONE: return SDL_BLENDMODE_NONE;
        case BLEND_MODE_ADDITIVE: return SDL_BLENDMODE_ADD;
        case BLEND_MODE_MODULATE: return SDL_BLENDMODE_MOD;
        case BLEND_MODE_MULTIPLY: return SDL_BLENDMODE_MUL;
        default: return SDL_BLENDMODE_BLEND;
    }
}

Uint8 render_clamp_channel(int32_t value) {
    return (Uint8)(value < 0 ? 0 : value > 255 ? 255 : value);
}

int render_float_to_int(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return (int)value;
}

SDL_FRect render_map_rect(const RenderContext* ctx, const PassDrawState& st, float x, float y, float w, float h,
                          float anchor_x, float anchor_y) {
    if (!ctx->grid_set.load()) return SDL_FRect{0.0f, 0.0f, 0.0f, 0.0f};
    const float rs = ctx->render_scale.load();
    return map_rect(rs, letterbox(ctx, st), st, x, y, w, h, anchor_x, anchor_y);
}

SDL_FPoint render_map_point(const RenderContext* ctx, const PassDrawState& st, float x, float y) {
    if (!ctx->grid_set.load()) return SDL_FPoint{0.0f, 0.0f};
    const float rs = ctx->render_scale.load();
    const Offsets o = letterbox(ctx, st);
    return SDL_FPoint{x * rs + (float)st.draw_origin_x * rs + o.x, ((float)st.draw_origin_y - y) * rs + o.y};
}

float render_texture_factor(int is_render_target, float target_scale, int32_t texture_scale_enum, float render_scale) {
    if (is_render_target) return target_scale;
    return rstream_texture_scale_factor(texture_scale_enum, render_scale);
}

SpriteSource render_sprite_source(const RenderSprite& s, float f, int tw, int th) {
    float sx, sy, sw, sh;
    // -1 marks "the whole image" and stays -1; every other size, heights included, scales by f.
    const bool tile_form = s.tile_w != -1.0f || s.tile_x != 0.0f || s.tile_y != 0.0f || s.tile_h != -1.0f;
    if (tile_form) {
        sx = s.tile_x * f;
        sy = s.tile_y * f;
        sw = s.tile_w == -1.0f ? -1.0f : s.tile_w * f;
        sh = s.tile_h == -1.0f ? -1.0f : s.tile_h * f;
    } else {
        sx = s.source_x * f;
        sy = s.source_y * f;
        sw = s.source_w == -1.0f ? -1.0f : s.source_w * f;
        sh = s.source_h == -1.0f ? -1.0f : s.source_h * f;
        // source_y counts from the image's bottom edge; the texture's rows from its top.
        if (sy != 0.0f || sh != -1.0f) {
            if (sw < 0) sw = (float)tw;
            if (sh < 0) sh = (float)th;
            sy = (float)th - sy - sh;
        }
    }
    if (sw < 0) sw = (float)tw;
    if (sh < 0) sh = (float)th;
    return SpriteSource{sx, sy, sw, sh};
}

float render_label_pixel_size(float size_enum, float size_px) {
    if (size_px > 0) return size_px;
    return std::trunc(2.0f * size_enum) + 22.0f;
}

float render_label_h_factor(const RenderLabel& l) {
    if (l.anchor_x_given) return l.anchor_x;
    if (l.alignment_enum == 1) return 0.5f;
    if (l.alignment_enum == 2) return 1.0f;
    return 0.0f;
}

float render_label_v_factor(const RenderLabel& l) {
    if (l.anchor_y_given) return 1.0f - l.anchor_y;
    switch (l.vertical_alignment_enum) {
        case 0: return 1.0f;
        case 1: return 0.5f;
        default: return 0.0f;
    }
}

void render_draw_solid(RenderContext* ctx, const PassDrawState& st, const RenderRect& r) {
    if (st.skip || !ctx || !ctx->renderer) return;
    const SDL_FRect rect = render_map_rect(ctx, st, r.x, r.y, r.w, r.h, r.anchor_x, r.anchor_y);
    set_draw_state(ctx->renderer, r.r, r.g, r.b, r.a, r.blendmode_enum);
    SDL_RenderFillRectF(ctx->renderer, &rect);
}

void render_draw_border(RenderContext* ctx, const PassDrawState& st, const RenderRect& r) {
    if (st.skip || !ctx || !ctx->renderer) return;
    SDL_FRect rect = render_map_rect(ctx, st, r.x, r.y, r.w, r.h, r.anchor_x, r.anchor_y);
    // An outline is at least one pixel across, the pixel of the cell at x (and y): the renderer draws
    // a rectangle's far edge one pixel in from its end, so a width or height of 0 would draw two
    // lines, one on each side of that edge. The grid's y runs up, so a thin outline keeps its bottom.
    if (rect.w < 1.0f) rect.w = 1.0f;
    if (rect.h < 1.0f) {
        rect.y += rect.h - 1.0f;
        rect.h = 1.0f;
    }
    set_draw_state(ctx->renderer, r.r, r.g, r.b, r.a, r.blendmode_enum);
    SDL_RenderDrawRectF(ctx->renderer, &rect);
}

void render_draw_line(RenderContext* ctx, const PassDrawState& st, const RenderLine& l) {
    if (st.skip || !ctx || !ctx->renderer) return;
    const SDL_FPoint a = render_map_point(ctx, st, l.x, l.y);
    const SDL_FPoint b = render_map_point(ctx, st, l.x2, l.y2);
    set_draw_state(ctx->renderer, l.r, l.g, l.b, l.a, l.blendmode_enum);
    SDL_RenderDrawLine(ctx->renderer, render_float_to_int(a.x), render_float_to_int(a.y), render_float_to_int(b.x),
                       render_float_to_int(b.y));
}

void render_draw_sprite(RenderContext* ctx, const PassDrawState& st, const RenderSprite& s) {
    render_draw_sprite(ctx, st, s, nullptr);
}

void render_draw_sprite(RenderContext* ctx, const PassDrawState& st, const RenderSprite& s, SpriteTextureMemo* memo) {
    if (st.skip || !ctx || !ctx->renderer) return;
    SpriteTextureMemo single;  // a draw outside a run resolves everything itself
    if (!memo) {
        single.valid = false;
        memo = &single;
    }
    if (!(memo->valid && s.path.data && memo->length == s.path.length && memo->record_scale_enum == s.texture_scale_enum &&
          std::memcmp(memo->path, s.path.data, static_cast<size_t>(s.path.length)) == 0)) {
        const RenderStr image = drawn_image(ctx, st, s.path, s.texture_scale_enum, &memo->scale_enum);
        const TextureRef t = texture_get(ctx, image.data);
        // A fallback is not kept: the cache decides afresh about an image it could not load.
        memo->valid = s.path.data && t.texture && (t.entry || t.texture == ctx->white_texture);
        memo->path = s.path.data;
        memo->length = s.path.length;
        memo->record_scale_enum = s.texture_scale_enum;
        memo->image = image.data;
        memo->ref = t;
        memo->texture_w = memo->texture_h = -1;
        if (t.texture && SDL_QueryTexture(t.texture, nullptr, nullptr, &memo->texture_w, &memo->texture_h) != 0) {
            memo->texture_w = memo->texture_h = -1;
        }
        memo->render_scale = ctx->render_scale.load();
        const Offsets o = letterbox(ctx, st);
        memo->offset_x = o.x;
        memo->offset_y = o.y;
        memo->mode_set = false;
        memo->state_set = false;
        memo->source_set = false;
    }
    const TextureRef& t = memo->ref;
    if (!t.texture || t.w <= 0 || t.h <= 0) return;
    texture_mark_used(ctx, t);
    const SDL_FRect dst = ctx->grid_set.load() ? map_rect(memo->render_scale, Offsets{memo->offset_x, memo->offset_y},
                                                          st, s.x, s.y, s.w, s.h, s.anchor_x, s.anchor_y)
                                               : SDL_FRect{0.0f, 0.0f, 0.0f, 0.0f};

    // Each draw uses its record's mode (a shared texture must not keep the filter of an earlier
    // draw); setting an unchanged one would still cost the driver calls.
    const SDL_ScaleMode mode = scale_mode(s.scale_quality_enum);
    if (!(memo->valid && memo->mode_set && memo->mode == mode)) {
        SDL_ScaleMode current;
        if (SDL_GetTextureScaleMode(t.texture, &current) != 0 || current != mode) SDL_SetTextureScaleMode(t.texture, mode);
        memo->mode_set = true;
        memo->mode = mode;
    }

    // Records of a run mostly share their source fields (most name the whole image).
    if (!(memo->valid && memo->source_set && std::memcmp(memo->source_key, &s.tile_x, kSourceKeyBytes) == 0)) {
        resolve_source(memo, s);
    }
    if (memo->source_empty || dst.w == 0.0f || dst.h == 0.0f) return;
    bool warn = false;
    if (memo->source_overhangs) {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);  // entries are shared with the measuring natives
        warn = !t.entry->boundary_warned;
        t.entry->boundary_warned = 1;
    }
    if (warn) {
        const SpriteSource& src = memo->source;
        const char* path = memo->image ? memo->image : "";
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\nThis will cause stretching of the "
                 "sprite.\n=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\nThe ~rect~ you requested was: ~x: %f, y: %f, w: "
                 "%f, h: %f]~.",
                 path, path, t.w, t.h, (double)src.sx, (double)src.sy, (double)src.sw, (double)src.sh);
    }

    if (!(memo->valid && memo->state_set && memo->r == s.r && memo->g == s.g && memo->b == s.b && memo->a == s.a &&
          memo->blendmode_enum == s.blendmode_enum)) {
        set_texture_state(t.texture, s.r, s.g, s.b, s.a, s.blendmode_enum);
        memo->state_set = true;
        memo->r = s.r;
        memo->g = s.g;
        memo->b = s.b;
        memo->a = s.a;
        memo->blendmode_enum = s.blendmode_enum;
    }
    // The record's angle turns counter-clockwise on screen; the centre is measured from the top left.
    const SDL_FPoint centre = {s.angle_anchor_x * dst.w, (1.0f - s.angle_anchor_y) * dst.h};
    int flip = SDL_FLIP_NONE;
    if (s.flip_horizontally != 0) flip |= SDL_FLIP_HORIZONTAL;
    if (s.flip_vertically != 0) flip |= SDL_FLIP_VERTICAL;
    // SDL clips a source rectangle against the texture; all of it is what no rectangle means.
    SDL_RenderCopyExF(ctx->renderer, t.texture, memo->source_whole ? nullptr : &memo->source_rect, &dst,
                      360.0 - (double)s.angle, &centre, (SDL_RendererFlip)flip);
}

void render_draw_label(RenderContext* ctx, const PassDrawState& st, const RenderLabel& l) {
    if (st.skip || !ctx || !ctx->renderer) return;
    Font* font = font_get(ctx, l.font.data);
    if (!font) return;
    SDL_Renderer* renderer = ctx->renderer;
    const float rs = ctx->render_scale.load();
    const Offsets o = letterbox(ctx, st);

    float X = 0.0f, Y = 0.0f;
    if (ctx->grid_set.load()) {
        X = (float)st.draw_origin_x * rs + l.x * rs + o.x;
        Y = ((float)st.draw_origin_y - l.y) * rs + o.y;
    }
    const float hf = render_label_h_factor(l);
    const float vf = render_label_v_factor(l);
    const float px = render_label_pixel_size(l.size_enum, l.size_px);
    const float k = font_scale(font, px);
    const char* text = l.text.data ? l.text.data : "";

    // Width at the base size, in logical pixels: advances from the font's metrics, so glyphs of a size
    // that is measured but not drawn (the base size under a render scale) are never made.
    float width = 0.0f;
    {
        const char* cursor = text;
        uint32_t cp = utf8_decode_next(&cursor);
        while (cp != 0) {
            const uint32_t next = utf8_decode_next(&cursor);
            float advance = 0.0f;
            if (glyph_advance(font, cp, px, &advance)) {
                width += advance;
                if (next != 0) width += kerning(font, cp, next) * k;
            }
            cp = next;
        }
    }

    // Glyphs are placed in physical pixels of the target, so text stays sharp under any scale.
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(renderer, &sx, &sy);
    SDL_Rect vp = {0, 0, 0, 0};
    SDL_RenderGetViewport(renderer, &vp);
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    const SDL_Rect clip = {render_float_to_int((float)vp.x * sx), render_float_to_int((float)vp.y * sy),
                           render_float_to_int((float)vp.w * sx), render_float_to_int((float)vp.h * sy)};
    SDL_RenderSetClipRect(renderer, &clip);

    const float d = px * sy * rs;
    const float kd = font_scale(font, d);
    float line_h = 0.0f;
    text_measure(font, "W", d, nullptr, &line_h);
    float pen = (X - hf * width * rs) * sx + (float)vp.x * sx;
    const float baseline = sy * (Y + std::trunc(font->ascender * k) * rs) + (float)vp.y * sy;
    const float shift = std::trunc(vf * -std::trunc(line_h));

    const char* cursor = text;
    uint32_t cp = utf8_decode_next(&cursor);
    while (cp != 0) {
        const uint32_t next = utf8_decode_next(&cursor);
        float advance = 0.0f;
        if (const Glyph* g = glyph_get(font, cp, d)) {
            if (g->page) {
                // The box is the bitmap's size, or larger for a glyph made smaller to fit a page.
                const SDL_FRect dst = {pen + g->x0, baseline + g->y0 + shift, g->x1 - g->x0, g->y1 - g->y0};
                const SDL_Rect src = {g->x, g->y, g->w, g->h};
                set_texture_state(g->page, l.r, l.g, l.b, l.a, l.blendmode_enum);
                SDL_RenderCopyF(renderer, g->page, &src, &dst);
            }
            pen += g->advance;
            if (next != 0) pen += kerning(font, cp, next) * kd;
        } else if (glyph_advance(font, cp, d, &advance)) {
            // Left for a later frame by the glyph budget: its place stays, so the rest of the text does not move.
            pen += advance;
            if (next != 0) pen += kerning(font, cp, next) * kd;
        }
        cp = next;
    }

    // Render targets keep this until the target changes, which resets both.
    if (SDL_GetRenderTarget(renderer) == nullptr) {
        SDL_RenderSetClipRect(renderer, nullptr);
        SDL_RenderSetLogicalSize(renderer, ctx->output_w.load(), ctx->output_h.load());
    }
}

void render_draw_triangle(RenderContext* ctx, const PassDrawState& st, const RenderTriangle& t) {
    if (st.skip || !ctx || !ctx->renderer) return;
    const SDL_FPoint p1 = render_map_point(ctx, st, t.x, t.y);
    const SDL_FPoint p2 = render_map_point(ctx, st, t.x2, t.y2);
    const SDL_FPoint p3 = render_map_point(ctx, st, t.x3, t.y3);
    int32_t scale = t.texture_scale_enum;
    const TextureRef tex = texture_get(ctx, drawn_image(ctx, st, t.path, t.texture_scale_enum, &scale).data);
    if (tex.w <= 0 || tex.h <= 0) return;
    texture_mark_used(ctx, tex);
    const float f = render_texture_factor(tex.is_render_target, tex.scale, scale, ctx->render_scale.load());
    // Source coordinates count from the image's bottom edge; a render target's texture may be larger
    // than the part in use, which lies at its top left.
    const float tw = (float)tex.tex_w, th = (float)tex.tex_h, used = (float)tex.h / th;
    const SDL_Vertex v[3] = {
        {p1, vertex_colour(t.r, t.g, t.b, t.a), {t.source_x * f / tw, used - t.source_y * f / th}},
        {p2, vertex_colour(t.r2, t.g2, t.b2, t.a2), {t.source_x2 * f / tw, used - t.source_y2 * f / th}},
        {p3, vertex_colour(t.r3, t.g3, t.b3, t.a3), {t.source_x3 * f / tw, used - t.source_y3 * f / th}},
    };
    SDL_SetRenderDrawBlendMode(ctx->renderer, render_sdl_blend_mode(t.blendmode_enum));
    // Geometry takes the texture's blend mode and modulation, not the draw state: the vertex
    // colours carry the record's colour, so the texture must not tint them with an earlier sprite's.
    if (tex.texture) set_texture_state(tex.texture, 255, 255, 255, 255, t.blendmode_enum);
    SDL_RenderGeometry(ctx->renderer, tex.texture, v, 3, nullptr, 0);
}
