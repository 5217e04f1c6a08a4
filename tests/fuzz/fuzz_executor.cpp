// Command executor on the offscreen renderer over arbitrary command buffers: window, cursor,
// texture, pixel-array, screenshot and pass records, each buffer run fresh, caught up and replayed.
#include <cstring>

#include "draw/render_stream.h"
#include "engine/msgbuf.h"
#include "fuzz_env.h"
#include "render/executor.h"
#include "render/texture_cache.h"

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
    // Each input is a game of its own: its textures go with it. The engine frees a render target
    // 10 s after its last use, and thousands of inputs a second each making one up to the texture
    // limit (a 15626x8964 target is 560 MB) would otherwise fill memory within that window.
    // Presenting lets the driver release what it still held for the frame.
    texture_table_free(ctx);
    SDL_RenderPresent(ctx->renderer);
    fuzz_env::drain_log();
    return 0;
}
