// Command executor on the offscreen renderer over arbitrary command buffers: window, cursor,
// texture, pixel-array, screenshot and pass records, each buffer run fresh, caught up and replayed;
// then the render-target trim, with the byte total checked against the textures the table holds.
#include <cstdlib>
#include <cstring>

#include "draw/render_stream.h"
#include "engine/msgbuf.h"
#include "fuzz_env.h"
#include "render/executor.h"
#include "render/texture_cache.h"

namespace {

// Bytes of a texture as the renderer made it, 4 a pixel; 0 for none.
uint64_t texture_bytes(SDL_Texture* t, int* w = nullptr, int* h = nullptr) {
    int tw = 0, th = 0;
    if (!t || SDL_QueryTexture(t, nullptr, nullptr, &tw, &th) != 0) return 0;
    if (w) *w = tw;
    if (h) *h = th;
    return (uint64_t)tw * (uint64_t)th * 4u;
}

// What the render targets hold, counted from the textures themselves: each target's whole texture
// (the part in use lies within it) and the copy of its own size it is drawn from, if any. Aborts when
// the running total disagrees, when a target's part in use does not fit its texture, or when an
// entry that is no render target holds such a copy.
uint64_t check_target_bytes(RenderContext* ctx) {
    uint64_t sum = 0;
    for (TextureEntry* bucket : ctx->texture_table) {
        for (TextureEntry* e = bucket; e; e = e->next) {
            if (!(e->is_render_target && e->texture)) {
                if (e->view) abort();
                continue;
            }
            int tw = 0, th = 0;
            sum += texture_bytes(e->texture, &tw, &th);
            if (e->w <= 0 || e->h <= 0 || e->w > tw || e->h > th) abort();
            sum += texture_bytes(e->view);
        }
    }
    if (sum != ctx->target_bytes) abort();
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RenderContext* ctx = fuzz_env::render();
    static bool dir_set = false;
    if (!dir_set) {
        render_set_screenshot_dir(ctx, fuzz_env::dir().c_str());
        dir_set = true;
    }
    if (size > (1u << 20)) return 0;
    MessageBuffer* buffer = msgbuf_create();
    const size_t words = size & ~size_t{3};
    if (!buffer || !msgbuf_reserve(buffer, words + 8)) {
        msgbuf_destroy(buffer);
        return 0;
    }
    rstream_write_header(buffer);
    std::memcpy(buffer->data + buffer->length, data, words);
    buffer->length += words;
    // Opening URLs would start the desktop's handler: those records become no-ops.
    for (size_t at = 8; at + 4 <= buffer->length; at += 4) {
        int32_t word;
        std::memcpy(&word, buffer->data + at, 4);
        if (word == RENDER_OP_OPEN_URL) std::memset(buffer->data + at, 0, 4);
    }
    const bool modes[3][2] = {{false, false}, {true, false}, {false, true}};
    for (const auto& m : modes) {
        buffer->read_pos = 0;
        buffer->failed = 0;
        render_run_commands(ctx, buffer, m[0], m[1]);
    }
    msgbuf_destroy(buffer);
    // The render targets' byte total matches the table; a later buffer that uses none of them and
    // a limit of half that total frees the least recently used until they fit.
    check_target_bytes(ctx);
    ctx->target_use_clock++;
    if (const uint64_t limit = ctx->target_bytes / 2) {
        texture_trim_targets(ctx, limit);
        if (check_target_bytes(ctx) > limit) abort();
    }
    // Each input is a game of its own: its textures go with it, or thousands of inputs a second,
    // each making one up to the texture limit (a 15626x8964 target is 560 MB), would fill memory.
    // Presenting lets the driver release what it still held for the frame.
    texture_table_free(ctx);
    SDL_RenderPresent(ctx->renderer);
    fuzz_env::drain_log();
    return 0;
}
