// Render command stream: the one byte layout by which draw, window, cursor and screenshot
// requests travel from the simulation thread to the render thread inside a MessageBuffer.
// Writers (simulation thread; main thread at start-up) and the executor (main thread) use only
// the functions below, so the layout lives in this file and render_stream.cpp alone.
// All fields are little-endian 4-byte words; strings are an int32 length (-1: none), the bytes,
// a NUL and padding to a multiple of 4. No script values here: see draw/encoders.h for those.
#pragma once

#include <cstdint>

struct MessageBuffer;

enum RenderOp : int32_t {
    RENDER_OP_NOP = 0,                              // anywhere: no fields
    RENDER_OP_SOLID = 1,                            // in a pass: RenderRect
    RENDER_OP_SPRITE = 2,                           // in a pass: RenderSprite
    RENDER_OP_LABEL = 3,                            // in a pass: RenderLabel
    RENDER_OP_LINE = 4,                             // in a pass: RenderLine
    RENDER_OP_BORDER = 5,                           // in a pass: RenderRect, outlined
    RENDER_OP_SCREENSHOT = 6,                       // top level, after the batch: RenderScreenshot
    RENDER_OP_SET_GRID = 7,                         // top level: RenderSetGrid
    RENDER_OP_DRAW_PASSES = 8,                      // top level: pass count, capture, then the passes
    RENDER_OP_END_PASS = 9,                         // ends a pass: no fields
    RENDER_OP_UNLOAD_SPRITE = 10,                   // top level: path string
    RENDER_OP_SHOW_CURSOR = 11,                     // top level: show i (1 show, 0 hide)
    RENDER_OP_FULLSCREEN = 12,                      // top level: on i
    RENDER_OP_WINDOW_SCALE = 13,                    // top level: RenderWindowScale
    RENDER_OP_UPLOAD_PIXEL_ARRAY = 14,              // top level, before the batch: RenderPixelArray
    RENDER_OP_OPEN_URL = 15,                        // top level: url string
    RENDER_OP_SET_CURSOR = 16,                      // top level: RenderSetCursor
    RENDER_OP_SET_SYSTEM_CURSOR = 17,               // top level: cursor name string
    RENDER_OP_TRIANGLE = 18,                        // in a pass: RenderTriangle
    RENDER_OP_MOUSE_GRAB = 19,                      // top level: mode i (0 free, 1 confined, 2 relative)
    RENDER_OP_WINDOW_TITLE = 20,                    // top level: title string
    RENDER_OP_A11Y_NODES = 21,                      // top level: count i, then count RenderA11yNode
    RENDER_OP_NEXT_DISPLAY = 22,                    // top level: no fields
    RENDER_OP_MAXIMIZE_WINDOW = 23,                 // top level: no fields
    RENDER_OP_TOGGLE_ORIENTATION = 24,              // top level: no fields
    RENDER_OP_SCALE_QUALITY = 25,                   // top level: value i (0, 1, 2)
    RENDER_OP_HD_MAX_SCALE = 26,                    // top level: value i
    RENDER_OP_HD_LETTERBOX = 27,                    // top level: no fields (toggle)
    RENDER_OP_TOGGLE_ORIENTATION_NO_RESIZE = 28,    // top level: no fields
    RENDER_OP_WINDOW_SIZE = 29,                     // top level: w i, h i
    RENDER_OP_WINDOW_POSITION = 30,                 // top level: x i, y i
    RENDER_OP_RAISE_WINDOW = 31,                    // top level: no fields
    RENDER_OP_COUNT = 32,                           // first value that is no opcode
};

enum BlendModeEnum : int32_t {
    BLEND_MODE_NONE = 0,                            // no blending
    BLEND_MODE_ALPHA = 1,                           // alpha blending (default; any unknown value)
    BLEND_MODE_ADDITIVE = 2,                        // additive
    BLEND_MODE_MODULATE = 3,                        // colour multiply
    BLEND_MODE_MULTIPLY = 4,                        // colour multiply with alpha
};

enum TextureScaleEnum : int32_t {
    TEXTURE_SCALE_100 = 100,                        // the base image, made for the 1280x720 canvas
    TEXTURE_SCALE_125 = 125,
    TEXTURE_SCALE_150 = 150,
    TEXTURE_SCALE_175 = 175,
    TEXTURE_SCALE_200 = 200,
    TEXTURE_SCALE_250 = 250,
    TEXTURE_SCALE_300 = 300,
    TEXTURE_SCALE_400 = 400,
};

constexpr int TEXTURE_SCALE_SLOTS = 8;              // variant slots, in the order of kTextureScales
extern const int32_t kTextureScales[TEXTURE_SCALE_SLOTS];  // 100, 125, 150, 175, 200, 250, 300, 400

// A string field. Writing: data NULL is the absent string (-1); length is the true byte count.
// Reading: data points into the buffer (NUL-terminated there) or is NULL for an absent string.
struct RenderStr {
    const char* data;                               // bytes, or NULL: absent
    int64_t length;                                 // bytes without the NUL; 0 when absent
};

// RENDER_OP_SOLID and RENDER_OP_BORDER: 12 fields.
struct RenderRect {
    float x, y, z;                                  // z always 0.0, ignored
    float w, h;
    int32_t r, g, b, a;
    int32_t blendmode_enum;
    float anchor_x, anchor_y;
};

// RENDER_OP_SPRITE: path, then 29 words.
struct RenderSprite {
    RenderStr path;
    float x, y, z;                                  // z always 0.0, ignored
    float w, h;
    float reserved1, reserved2;                     // always 0.0, ignored
    float angle;                                    // degrees
    int32_t r, g, b, a;
    float tile_x, tile_y, tile_w, tile_h;           // -1.0 sizes: the whole image
    float source_x, source_y, source_w, source_h;   // -1.0 sizes: the whole image
    int32_t flip_horizontally, flip_vertically;     // 1 flipped
    float angle_anchor_x, angle_anchor_y;
    int32_t blendmode_enum;
    int32_t texture_scale_enum;                     // TextureScaleEnum of the image named by path
    float anchor_x, anchor_y;
    int32_t scale_quality_enum;
};

// RENDER_OP_LABEL: x, y, z, text, font, then 13 words.
struct RenderLabel {
    float x, y, z;                                  // z ignored
    RenderStr text;
    RenderStr font;                                 // absent: the default font
    float size_enum;
    int32_t alignment_enum;                         // 0 left, 1 centre, 2 right
    int32_t r, g, b, a;
    int32_t vertical_alignment_enum;                // 0 bottom, 1 centre, 2 top
    int32_t blendmode_enum;
    float size_px;                                  // > 0 overrides size_enum
    int32_t anchor_x_given;
    float anchor_x;
    int32_t anchor_y_given;
    float anchor_y;
};

// RENDER_OP_LINE: 10 words.
struct RenderLine {
    float x, y, z;                                  // z always 0.0, ignored
    float x2, y2;
    int32_t r, g, b, a;
    int32_t blendmode_enum;
};

// RENDER_OP_TRIANGLE: blendmode comes before the texture scale.
struct RenderTriangle {
    float x, y, z;                                  // the three z always 0.0, ignored
    float x2, y2, z2;
    float x3, y3, z3;
    int32_t r, g, b, a;                             // vertex 1 colour
    RenderStr path;
    float source_x, source_y;                       // texture coordinates in pixels of the 100 % image
    float source_x2, source_y2;
    float source_x3, source_y3;
    int32_t blendmode_enum;
    int32_t texture_scale_enum;
    int32_t r2, g2, b2, a2;
    int32_t r3, g3, b3, a3;
};

// Opens one pass (one outputs object: a render target or the screen).
struct RenderPassHeader {
    int32_t r, g, b, a;                             // clear colour
    RenderStr target;                               // render target name; absent for the screen
    int32_t w, h;                                   // target size, or the logical canvas for the screen
    int32_t transient;                              // 1 for an outputs object marked transient; the executor ignores it
    int32_t clear;                                  // 1: clear with the colour before drawing
};

struct RenderScreenshot {
    RenderStr path;
    float x, y, w, h;                               // rectangle of the captured last pass
    int32_t tolerance;
    int32_t r, g, b;                                // key colour
    int32_t a;                                      // alpha given to keyed pixels; 255 no keying
};

struct RenderSetGrid {
    float origin_x, origin_y;
    int32_t y_direction;                            // ignored by the executor
};

struct RenderWindowScale {
    float scale;
    int32_t aspect_w, aspect_h;
};

struct RenderSetCursor {
    RenderStr path;                                 // absent: the default cursor
    int32_t hot_x, hot_y;
};

struct RenderPixelArray {
    RenderStr name;
    int32_t w, h;
    const uint8_t* pixels;                          // w*h*4 bytes R, G, B, A (0xAABBGGRR words), rows from the top;
                                                    // NULL when read from a record whose blob is not exactly w*h*4 bytes
};

struct RenderA11yNode {
    RenderStr id, text, trait, notification_target;
    float x, y, w, h;
};

struct RenderIntPair {
    int32_t first, second;                          // WINDOW_SIZE: w, h; WINDOW_POSITION: x, y
};

// One decoded record: op selects the member.
struct RenderRecord {
    int32_t op;
    union {
        RenderRect rect;                            // SOLID, BORDER
        RenderSprite sprite;                        // SPRITE
        RenderLabel label;                          // LABEL
        RenderLine line;                            // LINE
        RenderTriangle triangle;                    // TRIANGLE
        RenderScreenshot screenshot;                // SCREENSHOT
        RenderSetGrid set_grid;                     // SET_GRID
        RenderWindowScale window_scale;             // WINDOW_SCALE
        RenderSetCursor set_cursor;                 // SET_CURSOR
        RenderPixelArray pixel_array;               // UPLOAD_PIXEL_ARRAY
        RenderStr text;                             // UNLOAD_SPRITE, OPEN_URL, SET_SYSTEM_CURSOR, WINDOW_TITLE
        int32_t value;                              // SHOW_CURSOR, FULLSCREEN, MOUSE_GRAB, SCALE_QUALITY, HD_MAX_SCALE
        RenderIntPair pair;                         // WINDOW_SIZE, WINDOW_POSITION
        int32_t a11y_count;                         // A11Y_NODES: nodes follow, read with rstream_read_a11y_node
    };
};

// ---- Writers: each writes one whole record or nothing (false: buffer NULL, failed, full, or the
// record cannot be expressed, e.g. a string longer than an int32 length allows). ----
void rstream_write_header(MessageBuffer* buffer);                              // the two header words: 0, 1
void rstream_set_stamp(MessageBuffer* buffer, int32_t milliseconds);           // overwrites header word 0
bool rstream_write_op(MessageBuffer* buffer, int32_t op);                      // a record without fields (NOP, END_PASS, window toggles ...)
bool rstream_write_rect(MessageBuffer* buffer, int32_t op, const RenderRect& rect);  // op SOLID or BORDER
bool rstream_write_sprite(MessageBuffer* buffer, const RenderSprite& sprite);  // RENDER_OP_SPRITE
bool rstream_write_label(MessageBuffer* buffer, const RenderLabel& label);     // RENDER_OP_LABEL
bool rstream_write_line(MessageBuffer* buffer, const RenderLine& line);        // RENDER_OP_LINE
bool rstream_write_triangle(MessageBuffer* buffer, const RenderTriangle& triangle);  // RENDER_OP_TRIANGLE
bool rstream_write_draw_passes(MessageBuffer* buffer, int32_t pass_count, int32_t capture);  // batch opcode and its two words
bool rstream_write_pass_header(MessageBuffer* buffer, const RenderPassHeader& pass);  // opens a pass (no opcode)
bool rstream_write_end_pass(MessageBuffer* buffer);                            // RENDER_OP_END_PASS
bool rstream_write_screenshot(MessageBuffer* buffer, const RenderScreenshot& shot);  // RENDER_OP_SCREENSHOT
bool rstream_write_set_grid(MessageBuffer* buffer, const RenderSetGrid& grid); // RENDER_OP_SET_GRID
bool rstream_write_window_scale(MessageBuffer* buffer, const RenderWindowScale& scale);  // RENDER_OP_WINDOW_SCALE
bool rstream_write_set_cursor(MessageBuffer* buffer, const RenderSetCursor& cursor);  // RENDER_OP_SET_CURSOR
bool rstream_write_pixel_array(MessageBuffer* buffer, const RenderPixelArray& pixels);  // UPLOAD_PIXEL_ARRAY; w, h >= 0, pixels w*h*4 bytes
bool rstream_write_text_op(MessageBuffer* buffer, int32_t op, RenderStr text); // UNLOAD_SPRITE, OPEN_URL, SET_SYSTEM_CURSOR, WINDOW_TITLE
bool rstream_write_value_op(MessageBuffer* buffer, int32_t op, int32_t value); // SHOW_CURSOR, FULLSCREEN, MOUSE_GRAB, SCALE_QUALITY, HD_MAX_SCALE
bool rstream_write_pair_op(MessageBuffer* buffer, int32_t op, int32_t first, int32_t second);  // WINDOW_SIZE, WINDOW_POSITION
bool rstream_write_a11y_nodes(MessageBuffer* buffer, const RenderA11yNode* nodes, int32_t count);  // A11Y_NODES with all its nodes
uint64_t rstream_a11y_node_size(const RenderA11yNode& node);                   // bytes one node takes (for callers that write in parts)
bool rstream_write_a11y_begin(MessageBuffer* buffer, int32_t count, uint64_t node_bytes);  // opcode and count, reserving node_bytes more
bool rstream_write_a11y_node(MessageBuffer* buffer, const RenderA11yNode& node);  // one node after rstream_write_a11y_begin

// ---- Reader: walks one buffer by the structural rules (header, top level, batches, passes). ----
enum RenderStreamStep : int32_t {
    RSTREAM_STEP_STOP = 0,                          // nothing more to run in this buffer
    RSTREAM_STEP_COMMAND = 1,                       // a top-level record is in reader.record
    RSTREAM_STEP_BATCH = 2,                         // a DRAW_PASSES batch opens: reader.pass_count, reader.capture
    RSTREAM_STEP_PASS = 3,                          // a pass opens: reader.pass
    RSTREAM_STEP_PRIMITIVE = 4,                     // a primitive of the open pass is in reader.record
    RSTREAM_STEP_PASS_END = 5,                      // the open pass ended
    RSTREAM_STEP_BATCH_END = 6,                     // the batch ended; reading is back at top level
};

struct RenderStreamReader {
    MessageBuffer* buffer;
    int32_t stamp;                                  // header word 0
    int32_t pass_count;                             // of the current batch (0 when it has none)
    int32_t capture;                                // of the current batch
    int32_t passes_left;                            // passes of the batch not yet opened
    int32_t in_pass;                                // 1 between PASS and PASS_END
    int32_t in_batch;                               // 1 between BATCH and BATCH_END
    int32_t a11y_left;                              // nodes of the last A11Y_NODES record not yet read
    int32_t stopped;                                // 1 once STOP was returned
    RenderPassHeader pass;                          // header of the open pass
    RenderRecord record;                            // the last COMMAND or PRIMITIVE
};

bool rstream_reader_begin(RenderStreamReader* reader, MessageBuffer* buffer);  // reads the two header words; false: no valid header
RenderStreamStep rstream_reader_next(RenderStreamReader* reader);             // the next step; STOP is sticky
bool rstream_read_a11y_node(RenderStreamReader* reader, RenderA11yNode* node); // next node of the last A11Y_NODES command; unread ones are skipped
bool rstream_read_fields(MessageBuffer* buffer, int32_t op, RenderRecord* record);  // the fields after an opcode; false when the bytes end inside
bool rstream_read_pass_header(MessageBuffer* buffer, RenderPassHeader* pass);  // one RenderPassHeader
bool rstream_op_is_primitive(int32_t op);                                      // 1 to 5 and 18
float rstream_texture_scale_factor(int32_t texture_scale_enum, float other);   // member / 100; `other` for any non-member
int32_t rstream_blend_mode(int32_t blendmode_enum);                            // 0 to 4 kept, any other value 1
