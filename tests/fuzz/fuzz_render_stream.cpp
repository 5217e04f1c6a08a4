// Render command stream reader over arbitrary bytes: every step and every accessibility node.
#include <cstring>

#include "draw/render_stream.h"
#include "engine/msgbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageBuffer* buffer = msgbuf_create();
    if (!buffer) return 0;
    // Written lengths are whole words, as every writer leaves them.
    const size_t words = size & ~size_t{3};
    if (!msgbuf_reserve(buffer, words)) {
        msgbuf_destroy(buffer);
        return 0;
    }
    std::memcpy(buffer->data, data, words);
    buffer->length = words;
    RenderStreamReader reader;
    if (rstream_reader_begin(&reader, buffer)) {
        volatile int64_t sink = 0;
        for (RenderStreamStep step; (step = rstream_reader_next(&reader)) != RSTREAM_STEP_STOP;) {
            if (step == RSTREAM_STEP_COMMAND && reader.record.op == RENDER_OP_A11Y_NODES) {
                RenderA11yNode node;
                while (rstream_read_a11y_node(&reader, &node)) sink = sink + node.text.length;
            }
            if (step == RSTREAM_STEP_COMMAND && reader.record.op == RENDER_OP_UPLOAD_PIXEL_ARRAY &&
                reader.record.pixel_array.pixels) {
                const RenderPixelArray& p = reader.record.pixel_array;
                const size_t n = (size_t)p.w * (size_t)p.h * 4;
                if (n) sink = sink + p.pixels[n - 1];  // the whole blob is inside the buffer
            }
        }
    }
    msgbuf_destroy(buffer);
    return 0;
}
