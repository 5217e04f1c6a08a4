// Primitive drawing: turns the primitive records of a pass (solids, borders, lines, sprites,
// labels, triangles) into SDL renderer calls on the current target. Logical grid coordinates
// (origin bottom-left, y up) become target pixels (origin top-left, y down).
// Main thread only. Reads no cvars (the caller passes what it needs).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "draw/render_stream.h"
#include "render/texture_cache.h"

struct RenderContext;
struct TextureAtlasVariants;

// What the command executor hands every drawer for the pass being run.
struct PassDrawState {
    int draw_origin_x, draw_origin_y;   // grid origin in the target's logical units
    int to_render_target;               // drawing into a named render target: no letterbox offsets
    int skip;                           // the pass is not drawn: records are read, nothing is drawn
    // HD images by layout (null outside HD): a sprite or triangle encoded under another texture
    // scale than the layout's is drawn with its image for the layout in force.
    const TextureAtlasVariants* variants;
};

// Source rectangle of a sprite in pixels of the loaded texture (top-left origin), before the
// nothing-to-draw tests; sw and sh are already resolved to the texture size when negative.
struct SpriteSource {
    float sx, sy, sw, sh;
};

SDL_BlendMode render_sdl_blend_mode(int32_t blendmode_enum);           // 0 none, 1 blend, 2 add, 3 mod, 4 mul; else blend
Uint8 render_clamp_channel(int32_t value);                             // 0 .. 255
int render_float_to_int(float value);                                  // truncates toward zero, saturates; NaN gives 0
SDL_FRect render_map_rect(const RenderContext* ctx, const PassDrawState& st, float x, float y, float w, float h,
                          float anchor_x, float anchor_y);             // grid rectangle to target pixels
SDL_FPoint render_map_point(const RenderContext* ctx, const PassDrawState& st, float x, float y);  // grid point to target pixels
float render_texture_factor(int is_render_target, float target_scale, int32_t texture_scale_enum,
                            float render_scale);                       // source-coordinate factor of a sprite or triangle
SpriteSource render_sprite_source(const RenderSprite& s, float f, int tw, int th);  // tile or source form, resolved
float render_label_pixel_size(float size_enum, float size_px);         // size_px when positive, else trunc(2 x size_enum) + 22
float render_label_h_factor(const RenderLabel& l);                     // horizontal anchor fraction of the text width
float render_label_v_factor(const RenderLabel& l);                     // vertical shift fraction of the line height

void render_draw_solid(RenderContext* ctx, const PassDrawState& st, const RenderRect& r);       // filled rectangle
void render_draw_border(RenderContext* ctx, const PassDrawState& st, const RenderRect& r);      // outlined rectangle
void render_draw_line(RenderContext* ctx, const PassDrawState& st, const RenderLine& l);        // one line
void render_draw_sprite(RenderContext* ctx, const PassDrawState& st, const RenderSprite& s);    // textured, rotated quad

// The image the previous sprite of an unbroken run of sprite records drew, the texture state it
// left and what the run's records share, so the next sprite naming the same image skips the cache
// lookup, the unchanged state calls and the work its predecessor already did. The executor keeps
// one per buffer run and clears it (valid = false) at every step that is not a sprite record: only
// sprite draws come between two uses, so nothing that moves the layout or changes a texture can.
struct SpriteTextureMemo {
    bool valid;
    const char* path;          // the previous record's path bytes (in the buffer being run)
    int64_t length;
    int32_t record_scale_enum; // and its texture_scale_enum
    const char* image;         // the image drawn for them under the layout in force
    int32_t scale_enum;        // and its texture_scale_enum
    TextureRef ref;            // loaded images and the built-in white texture only, never the fallback
    int texture_w, texture_h;  // SDL's size of ref.texture (-1 unknown): a source of all of it is passed as none
    float render_scale;        // ctx->render_scale, and the pass's letterbox offsets, when the run began
    float offset_x, offset_y;
    bool mode_set;             // the texture has `mode` as its scale mode
    SDL_ScaleMode mode;
    bool state_set;            // the texture has these colour and alpha mods and this blend mode
    int32_t r, g, b, a, blendmode_enum;
    bool source_set;           // the source fields below are resolved for source_key
    float source_key[8];       // tile_x ... source_h of the record that resolved them
    SpriteSource source;       // resolved, in texture pixels
    SDL_Rect source_rect;      // the same, as the copy takes it
    bool source_empty;         // the source alone leaves nothing to draw
    bool source_overhangs;     // it reaches past the image (stretches; warned once per image)
    bool source_whole;         // it is all of the texture
};
void render_draw_sprite(RenderContext* ctx, const PassDrawState& st, const RenderSprite& s, SpriteTextureMemo* memo);
void render_draw_label(RenderContext* ctx, const PassDrawState& st, const RenderLabel& l);      // one line of text
void render_draw_triangle(RenderContext* ctx, const PassDrawState& st, const RenderTriangle& t);  // textured triangle
