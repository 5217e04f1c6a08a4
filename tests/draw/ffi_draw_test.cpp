// FFI::Draw natives over a bare VM: every call is made from script, and the records are read back
// through the stream reader, field by field.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <memory>
#include <string>
#include <vector>

#include "draw/ffi_draw.h"
#include "draw/pass_encoder.h"
#include "draw/render_stream.h"
#include "draw/texture_atlas.h"
#include "engine/msgbuf.h"
#include "render/render_context.h"
#include "script_host/name_cache.h"
#include "services/ffi_state.h"

namespace {

// Copies exactly length bytes, so the result does not depend on a terminating NUL. A null data
// pointer becomes the marker "<absent>", which lets a test tell an omitted string from an empty
// one.
std::string str(const RenderStr& s) { return s.data ? std::string(s.data, static_cast<size_t>(s.length)) : "<absent>"; }

// Each test gets a fresh VM, message buffer and render context. The members are built in
// declaration order, so the VM and buffer exist before the constructor body runs.
struct FfiDrawTest : ::testing::Test {
    mrb_state* mrb = mrb_open();
    MessageBuffer* buffer = msgbuf_create();
    std::unique_ptr<RenderContext> ctx = std::make_unique<RenderContext>();

    // Natives are registered and the name cache is filled before any script runs, since `$d =
    // FFI::Draw.new` needs the class. Boot args hand the natives this context. Pointing
    // `current_command_buffer` at the fixture's buffer routes every record there. Forgetting the
    // grid keeps an earlier test's `set_grid` out of the centring prediction.
    FfiDrawTest() {
        ffi_draw_register(mrb);
        name_cache_fill(mrb);
        // Default records expect texture_scale_enum 100. The atlas tests raise this to 200 before
        // their call, because natives read the scale at call time.
        ctx->texture_scale_enum = TEXTURE_SCALE_100;
        ctx->landscape = 1;
        ffi_state_set_boot_args("", "", ctx.get());
        mrb_load_string(mrb, "$d = FFI::Draw.new");
        current_command_buffer = buffer;
        ffi_draw_forget_grid();
    }
    // The global buffer pointer is cleared before the buffer is destroyed, so no later native can
    // write into freed memory. The atlas is global, so entries a test inserted are cleared here
    // too.
    ~FfiDrawTest() override {
        current_command_buffer = nullptr;
        ffi_state_set_boot_args("", "", nullptr);
        texture_atlas_clear();
        msgbuf_destroy(buffer);
        mrb_close(mrb);
    }

    // Runs script; returns the class name of what it raised, "" when nothing did.
    std::string run(const std::string& code) {
        // mruby does not throw. A raised exception is left in mrb->exc and checked next.
        mrb_load_string(mrb, code.c_str());
        if (!mrb->exc) return "";
        const mrb_value exc = mrb_obj_value(mrb->exc);
        // Cleared before calling `message`, so that call and the next run start with no pending
        // exception.
        mrb->exc = nullptr;
        last_message = mrb_str_to_cstr(mrb, mrb_funcall(mrb, exc, "message", 0));
        return mrb_obj_classname(mrb, exc);
    }

    // Every record written, decoded in order.
    std::vector<RenderRecord> records() {
        std::vector<RenderRecord> out;
        // Rewinds only the read side. Records carry no header here: each is an i32 op followed by
        // that op's fields.
        buffer->read_pos = 0;
        while (!msgbuf_at_end(buffer)) {
            RenderRecord rec{};
            rec.op = msgbuf_read_i32(buffer);
            // A decode failure names the op, but the partial record is still kept so the count
            // stays honest.
            EXPECT_TRUE(rstream_read_fields(buffer, rec.op, &rec)) << "op " << rec.op;
            out.push_back(rec);
        }
        return out;
    }

    // Resets length and the failed flag so the buffer holds only this call's output. It expects no
    // exception and exactly one record. With none it returns op -1, so the caller's ASSERT on op
    // fails instead of reading an empty vector.
    RenderRecord only(const std::string& code) {
        buffer->length = 0;
        buffer->failed = 0;
        EXPECT_EQ(run(code), "") << code << ": " << last_message;
        const std::vector<RenderRecord> all = records();
        EXPECT_EQ(all.size(), 1u) << code;
        if (all.empty()) {
            RenderRecord none{};
            none.op = -1;
            return none;
        }
        return all[0];
    }

    // Unlike only, exceptions are ignored. Only the number of records written is returned, which
    // is how the gate tests see a call that wrote nothing.
    size_t count_after(const std::string& code) {
        buffer->length = 0;
        buffer->failed = 0;
        run(code);
        return records().size();
    }

    // Set only when run catches an exception; otherwise it keeps the previous message.
    std::string last_message;
};

using FfiDraw = FfiDrawTest;

// Alpha 0, 0.9 and a symbol all write nothing for solids. nil writes one record and, as checked
// below, defaults to 255. A line with alpha 1 passes the gate. Sprite and screenshot calls here
// take no alpha and always write.
TEST_F(FfiDraw, AlphaGateOnPrimitiveMethods) {
    struct Case {
        const char* code;
        size_t records;
    };
    const Case cases[] = {
        {"$d.draw_solid(0, 0, 10, 10, 255, 0, 0, 0)", 0},
        {"$d.draw_solid(0, 0, 10, 10, 255, 0, 0, 0.9)", 0},
        {"$d.draw_solid(0, 0, 10, 10, 255, 0, 0, :opaque)", 0},
        {"$d.draw_solid(0, 0, 10, 10, 255, 0, 0, nil)", 1},
        {"$d.draw_border_3(0, 0, 10, 10, 255, 0, 0, 0, 2, 0.5, 0.5)", 0},
        {"$d.draw_line(0, 0, 10, 10, 255, 0, 0, 0)", 0},
        {"$d.draw_line(0, 0, 10, 10, 255, 0, 0, 1)", 1},
        {"$d.draw_label(0, 0, 'hi', 0, 0, 0, 0, 0, 0, nil)", 0},
        {"$d.draw_triangle(0, 0, 1, 1, 2, 0, 0, 0, 0, false, nil, nil, nil, nil, nil, nil, nil, nil)", 0},
        {"$d.draw_sprite(0, 0, 10, 10, 'x.png')", 1},
        {"$d.draw_screenshot('s.png', 0, 0, 10, 10, nil, 0, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
         "nil, nil, nil, nil)",
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(count_after(c.code), c.records) << c.code;

    // nil alpha becomes 255, blendmode defaults to 1 and the anchor to 0.
    const RenderRecord solid = only("$d.draw_solid(1, 2, 10, 20, 255, 0, 0, nil)");
    ASSERT_EQ(solid.op, RENDER_OP_SOLID);
    EXPECT_EQ(solid.rect.a, 255);
    EXPECT_EQ(solid.rect.blendmode_enum, 1);
    EXPECT_EQ(solid.rect.anchor_x, 0.0f);
}

TEST_F(FfiDraw, RectVariantsCarryBlendmodeAndAnchors) {
    // Arguments run x, y, w, h, r, g, b, a, blendmode, anchor_x, anchor_y. The integer anchor 1
    // arrives as 1.0f.
    const RenderRecord border = only("$d.draw_border_3(1, 2, 3, 4, 5, 6, 7, 8, 3, 0.5, 1)");
    ASSERT_EQ(border.op, RENDER_OP_BORDER);
    EXPECT_EQ(border.rect.x, 1.0f);
    EXPECT_EQ(border.rect.h, 4.0f);
    EXPECT_EQ(border.rect.b, 7);
    EXPECT_EQ(border.rect.a, 8);
    EXPECT_EQ(border.rect.blendmode_enum, 3);
    EXPECT_EQ(border.rect.anchor_x, 0.5f);
    EXPECT_EQ(border.rect.anchor_y, 1.0f);

    // A nil blendmode on the `_2` form still becomes 1.
    const RenderRecord solid = only("$d.draw_solid_2(0, 0, 1, 1, 0, 0, 0, 255, nil)");
    EXPECT_EQ(solid.rect.blendmode_enum, 1);
}

TEST_F(FfiDraw, TriangleColourDefaultsAndVertexFallback) {
    // An untextured triangle gets the path "pixel". nil colours become 0 and nil alphas 255.
    RenderRecord t = only("$d.draw_triangle(0, 0, 10, 10, 20, 0, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)");
    ASSERT_EQ(t.op, RENDER_OP_TRIANGLE);
    EXPECT_EQ(str(t.triangle.path), "pixel");
    EXPECT_EQ(t.triangle.texture_scale_enum, 100);
    EXPECT_EQ(t.triangle.blendmode_enum, 1);
    for (int32_t v : {t.triangle.r, t.triangle.g, t.triangle.b, t.triangle.r2, t.triangle.b3}) EXPECT_EQ(v, 0);
    for (int32_t a : {t.triangle.a, t.triangle.a2, t.triangle.a3}) EXPECT_EQ(a, 255);

    // With a texture, nil colours default to 255 instead of 0. The last argument, 2, is the
    // blendmode.
    t = only("$d.draw_triangle(0, 0, 10, 10, 20, 0, nil, nil, nil, nil, 'tri.png', 1, 2, 3, 4, 5, 6, 2)");
    EXPECT_EQ(str(t.triangle.path), "tri.png");
    for (int32_t v : {t.triangle.r, t.triangle.g, t.triangle.b, t.triangle.r3}) EXPECT_EQ(v, 255);
    EXPECT_EQ(t.triangle.source_y3, 6.0f);
    EXPECT_EQ(t.triangle.blendmode_enum, 2);

    // The 99 is vertex 2's red, and vertex 1 is 10, 20, 30, 40. Vertex 2 takes green, blue and
    // alpha from vertex 1 (g2 20, a2 40). Vertex 3 then falls back to vertex 2, so r3 is 99, not
    // 10.
    t = only("$d.draw_triangle_2(0, 0, 10, 10, 20, 0, 10, 20, 30, 40, nil, nil, nil, nil, nil, nil, nil, nil, "
             "99, nil, nil, nil, nil, nil, nil, nil)");
    EXPECT_EQ(t.triangle.r2, 99);
    EXPECT_EQ(t.triangle.g2, 20);
    EXPECT_EQ(t.triangle.b2, 30);
    EXPECT_EQ(t.triangle.a2, 40);
    EXPECT_EQ(t.triangle.r3, 99);
    EXPECT_EQ(t.triangle.g3, 20);
    EXPECT_EQ(t.triangle.blendmode_enum, 1);
    EXPECT_EQ(t.triangle.texture_scale_enum, 100);

    // A triangle never takes an atlas variant.
    TextureAtlasEntry entry{};
    // Every scale slot points at the @200 variant, so any slot lookup would change the path if one
    // happened.
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) entry.variants[i] = TextureAtlasVariant{"tri@200.png", 200};
    texture_atlas_insert("tri.png", 7, entry);
    ctx->texture_scale_enum = TEXTURE_SCALE_200;
    t = only("$d.draw_triangle(0, 0, 10, 10, 20, 0, nil, nil, nil, nil, 'tri.png', 0, 0, 0, 0, 0, 0, nil)");
    EXPECT_EQ(str(t.triangle.path), "tri.png");
    EXPECT_EQ(t.triangle.texture_scale_enum, 100);
}

TEST_F(FfiDraw, SpriteFamilyTakesTheAttributeListAndTheAtlas) {
    // With only the required arguments, tile_w is -1 and the angle anchor is 0.5.
    RenderRecord s = only("$d.draw_sprite(1, 2, 3, 4, 'hero.png')");
    ASSERT_EQ(s.op, RENDER_OP_SPRITE);
    EXPECT_EQ(str(s.sprite.path), "hero.png");
    EXPECT_EQ(s.sprite.tile_w, -1.0f);
    EXPECT_EQ(s.sprite.angle_anchor_x, 0.5f);

    // A full positional list: true becomes flip 1 and nil becomes flip 0. The last three values
    // set anchor_y to 1 and scale quality to 2.
    s = only("$d.draw_sprite_6(1, 2, 3, 4, 'hero.png', 45, 128, 1, 2, 3, 4, 5, 6, 7, true, nil, 0.25, 0.75, "
             "8, 9, 10, 11, 2, 0.5, 1, 2)");
    EXPECT_EQ(s.sprite.angle, 45.0f);
    EXPECT_EQ(s.sprite.a, 128);
    EXPECT_EQ(s.sprite.r, 1);
    EXPECT_EQ(s.sprite.b, 3);
    EXPECT_EQ(s.sprite.tile_h, 7.0f);
    EXPECT_EQ(s.sprite.flip_horizontally, 1);
    EXPECT_EQ(s.sprite.flip_vertically, 0);
    EXPECT_EQ(s.sprite.angle_anchor_y, 0.75f);
    EXPECT_EQ(s.sprite.source_h, 11.0f);
    EXPECT_EQ(s.sprite.blendmode_enum, 2);
    EXPECT_EQ(s.sprite.anchor_y, 1.0f);
    EXPECT_EQ(s.sprite.scale_quality_enum, 2);

    TextureAtlasEntry entry{};
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) entry.variants[i] = TextureAtlasVariant{"hero.png", 100};
    entry.variants[4] = TextureAtlasVariant{"hero@200.png", 200};
    texture_atlas_insert("hero.png", 8, entry);
    ctx->texture_scale_enum = TEXTURE_SCALE_200;
    s = only("$d.draw_sprite_2(0, 0, 10, 10, 'hero.png', 0, 255)");
    EXPECT_EQ(str(s.sprite.path), "hero@200.png");
    EXPECT_EQ(s.sprite.texture_scale_enum, 200);
    // The hash form goes through the same atlas lookup as the positional form.
    s = only("$d.draw_sprite_hash({ x: 0, y: 0, w: 10, h: 10, path: 'hero.png' })");
    EXPECT_EQ(str(s.sprite.path), "hero@200.png");

    // The path must be a String; a Symbol raises TypeError, and leaving the path out raises
    // ArgumentError.
    EXPECT_EQ(run("$d.draw_sprite(0, 0, 10, 10, :hero)"), "TypeError");
    EXPECT_EQ(run("$d.draw_sprite(0, 0, 10, 10)"), "ArgumentError");
}

TEST_F(FfiDraw, LabelVariantsAndAnchorFlags) {
    // Here the trailing nils are alpha and font. Alpha becomes 255, the font stays absent,
    // vertical alignment defaults to 2, size_px to -1, and no anchor is flagged as given.
    RenderRecord l = only("$d.draw_label(5, 6, 'hi', 1, 2, 10, 20, 30, nil, nil)");
    ASSERT_EQ(l.op, RENDER_OP_LABEL);
    EXPECT_EQ(str(l.label.text), "hi");
    EXPECT_EQ(str(l.label.font), "<absent>");
    EXPECT_EQ(l.label.vertical_alignment_enum, 2);
    EXPECT_EQ(l.label.size_px, -1.0f);
    EXPECT_EQ(l.label.anchor_x_given, 0);
    EXPECT_EQ(l.label.a, 255);

    // The given flags separate a supplied anchor (0.5) from a nil one, since 0 is itself a valid
    // anchor.
    l = only("$d.draw_label_5(5, 6, 'hi', 1, 2, 10, 20, 30, 40, 'f.ttf', 0, 3, 18, 0.5, nil)");
    EXPECT_EQ(str(l.label.font), "f.ttf");
    EXPECT_EQ(l.label.vertical_alignment_enum, 0);
    EXPECT_EQ(l.label.blendmode_enum, 3);
    EXPECT_EQ(l.label.size_px, 18.0f);
    EXPECT_EQ(l.label.anchor_x_given, 1);
    EXPECT_EQ(l.label.anchor_x, 0.5f);
    EXPECT_EQ(l.label.anchor_y_given, 0);

    // Label text must be a String.
    EXPECT_EQ(run("$d.draw_label(5, 6, 42, 1, 2, 10, 20, 30, nil, nil)"), "TypeError");
}

TEST_F(FfiDraw, ScreenshotCarriesToleranceAndKeyColour) {
    // Arguments run path, x, y, w, h, tolerance 5, then the key colour 255, 0, 255. The 9s and
    // trues fill parameters this test does not read.
    RenderRecord s = only("$d.draw_screenshot('shot.png', 1, 2, 30, 40, 5, nil, 255, 0, 255, 9, 9, 9, 9, true, true, "
                          "9, 9, 9, 9, 9, 9)");
    ASSERT_EQ(s.op, RENDER_OP_SCREENSHOT);
    EXPECT_EQ(str(s.screenshot.path), "shot.png");
    EXPECT_EQ(s.screenshot.w, 30.0f);
    EXPECT_EQ(s.screenshot.tolerance, 5);
    EXPECT_EQ(s.screenshot.r, 255);
    EXPECT_EQ(s.screenshot.g, 0);
    EXPECT_EQ(s.screenshot.a, 0);  // a missing alpha keys matching pixels out
}

TEST_F(FfiDraw, WindowRecordsAndTheirDefaults) {
    struct Case {
        const char* code;
        int32_t op;
        int32_t first, second;  // value or pair; unused parts 0
    };
    // A zero size falls back to 1280x720. Floats are truncated (800.9 becomes 800, 2.9 becomes 2),
    // and a non-number or nil falls back to that field's default. The expected 1 for
    // `toggle_fullscreen(0)` is what the record carries.
    const Case cases[] = {
        {"$d.set_window_size(0, 0)", RENDER_OP_WINDOW_SIZE, 1280, 720},
        {"$d.set_window_size(800.9, 'x')", RENDER_OP_WINDOW_SIZE, 800, 720},
        {"$d.set_window_position(10.7, nil)", RENDER_OP_WINDOW_POSITION, 10, 0},
        {"$d.set_scale_quality(2.9)", RENDER_OP_SCALE_QUALITY, 2, 0},
        {"$d.set_scale_quality(nil)", RENDER_OP_SCALE_QUALITY, 0, 0},
        {"$d.set_scale_quality(true)", RENDER_OP_SCALE_QUALITY, 0, 0},
        {"$d.set_hd_max_scale(250)", RENDER_OP_HD_MAX_SCALE, 250, 0},
        {"$d.toggle_cursor(nil)", RENDER_OP_SHOW_CURSOR, 0, 0},
        {"$d.toggle_fullscreen(0)", RENDER_OP_FULLSCREEN, 1, 0},
        {"$d.set_mouse_grab(2)", RENDER_OP_MOUSE_GRAB, 2, 0},
    };
    for (const Case& c : cases) {
        const RenderRecord r = only(c.code);
        ASSERT_EQ(r.op, c.op) << c.code;
        // Size and position carry a pair of values; every other op carries a single value.
        if (c.op == RENDER_OP_WINDOW_SIZE || c.op == RENDER_OP_WINDOW_POSITION) {
            EXPECT_EQ(r.pair.first, c.first) << c.code;
            EXPECT_EQ(r.pair.second, c.second) << c.code;
        } else {
            EXPECT_EQ(r.value, c.first) << c.code;
        }
    }

    // When no aspect is given it is 16:9. A non-numeric scale such as :big becomes 1.0, while the
    // given aspect 4:3 is kept.
    RenderRecord r = only("$d.set_window_scale(2)");
    ASSERT_EQ(r.op, RENDER_OP_WINDOW_SCALE);
    EXPECT_EQ(r.window_scale.scale, 2.0f);
    EXPECT_EQ(r.window_scale.aspect_w, 16);
    EXPECT_EQ(r.window_scale.aspect_h, 9);
    r = only("$d.set_window_scale(:big, 4, 3)");
    EXPECT_EQ(r.window_scale.scale, 1.0f);
    EXPECT_EQ(r.window_scale.aspect_w, 4);

    // A nil cursor path is written as absent, and the hot spot is kept.
    r = only("$d.set_cursor(nil, 3, 4)");
    ASSERT_EQ(r.op, RENDER_OP_SET_CURSOR);
    EXPECT_EQ(str(r.set_cursor.path), "<absent>");
    EXPECT_EQ(r.set_cursor.hot_y, 4);

    const std::pair<const char*, int32_t> texts[] = {
        {"$d.unload_sprite('a.png')", RENDER_OP_UNLOAD_SPRITE}, {"$d.set_system_cursor('hand')", RENDER_OP_SET_SYSTEM_CURSOR},
        {"$d.set_window_title('T')", RENDER_OP_WINDOW_TITLE},   {"$d.openurl('https://x.test/')", RENDER_OP_OPEN_URL},
    };
    // These calls take one string each; only the op is checked.
    for (const auto& [code, op] : texts) EXPECT_EQ(only(code).op, op) << code;

    const std::pair<const char*, int32_t> bare[] = {
        {"$d.raise_window", RENDER_OP_RAISE_WINDOW},
        {"$d.move_window_to_next_display", RENDER_OP_NEXT_DISPLAY},
        {"$d.maximize_window", RENDER_OP_MAXIMIZE_WINDOW},
        {"$d.toggle_orientation", RENDER_OP_TOGGLE_ORIENTATION},
        {"$d.toggle_orientation_no_resize", RENDER_OP_TOGGLE_ORIENTATION_NO_RESIZE},
        {"$d.toggle_hd_letterbox", RENDER_OP_HD_LETTERBOX},
    };
    // Calls with no arguments still write one record each.
    for (const auto& [code, op] : bare) EXPECT_EQ(only(code).op, op) << code;
}

TEST_F(FfiDraw, ArgumentErrorsWriteNothing) {
    struct Case {
        const char* code;
        const char* error;
    };
    // Scale quality must lie in 0..2, so -1 and 3 are rejected, while 2.9 passed earlier by
    // truncating to 2. Each case is validated before anything is written, so the buffer stays
    // empty.
    const Case cases[] = {
        {"$d.set_scale_quality(-1)", "ArgumentError"},
        {"$d.set_scale_quality(3)", "ArgumentError"},
        {"$d.draw_a11ys([], [])", "ArgumentError"},
        {"$d.set_window_title(5)", "TypeError"},
        {"$d.set_grid('a', 0, -1)", "TypeError"},
        {"$d.set_cursor(:arrow, 0, 0)", "TypeError"},
        {"$d.upload_pixel_array('p', 1, 1, 5)", "TypeError"},
    };
    for (const Case& c : cases) {
        buffer->length = 0;
        EXPECT_EQ(run(c.code), c.error) << c.code;
        EXPECT_EQ(buffer->length, 0u) << c.code;
    }
    run("$d.set_scale_quality(7)");
    EXPECT_EQ(last_message, "Invalid scale quality. Must be 0, 1, or 2.");
}

TEST_F(FfiDraw, A11yNodesWrittenFromHashes) {
    buffer->length = 0;
    // The reader refuses a buffer without a header, so one is written before the script runs.
    rstream_write_header(buffer);
    ASSERT_EQ(run("$d.draw_a11ys([{ a11y_id: 'b', a11y_text: 'Go', x: 1, y: 2, w: 3, h: 4 }, {}])"), "");
    RenderStreamReader reader{};
    ASSERT_TRUE(rstream_reader_begin(&reader, buffer));
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    ASSERT_EQ(reader.record.op, RENDER_OP_A11Y_NODES);
    // The count covers both hashes; the empty hash still yields a node.
    ASSERT_EQ(reader.record.a11y_count, 2);
    RenderA11yNode node{};
    // Nodes are read one by one after the command. A key that is not present, such as a11y_trait,
    // comes back absent.
    ASSERT_TRUE(rstream_read_a11y_node(&reader, &node));
    EXPECT_EQ(str(node.id), "b");
    EXPECT_EQ(str(node.trait), "<absent>");
    EXPECT_EQ(node.h, 4.0f);
    ASSERT_TRUE(rstream_read_a11y_node(&reader, &node));
    EXPECT_EQ(str(node.text), "<absent>");
    // After the last node the stream ends.
    EXPECT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_STOP);
}

TEST_F(FfiDraw, PixelArrayUploadsRgbaBytesAndRefusesShortArrays) {
    // 2x1 needs two pixels. 0xFF332211 is stored low byte first as 11 22 33 FF, and nil becomes
    // four zero bytes.
    const RenderRecord r = only("$d.upload_pixel_array('pa', 2, 1, [0xFF332211, nil])");
    ASSERT_EQ(r.op, RENDER_OP_UPLOAD_PIXEL_ARRAY);
    EXPECT_EQ(str(r.pixel_array.name), "pa");
    ASSERT_EQ(r.pixel_array.w, 2);
    const uint8_t expected[8] = {0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.pixel_array.pixels[i], expected[i]) << i;

    // Three values cannot fill 2x2 and a negative width is refused; both write nothing. An empty
    // 0x0 image still writes one record.
    EXPECT_EQ(count_after("$d.upload_pixel_array('pa', 2, 2, [1, 2, 3])"), 0u);
    EXPECT_EQ(count_after("$d.upload_pixel_array('pa', -1, 2, [])"), 0u);
    EXPECT_EQ(count_after("$d.upload_pixel_array('pa', 0, 0, [])"), 1u);
}

TEST_F(FfiDraw, SetGridMovesTheGridTickOnlyAwayFromTheKnownCentre) {
    struct Case {
        int centred;
        const char* code;
        bool moves;
    };
    // 640,360 is the landscape centre. 0.005,720 counts as the uncentred origin 0,720, so it is no
    // move. A centred context moves only when the grid leaves the centre.
    const Case cases[] = {
        {0, "$d.set_grid(640, 360, -1)", true},
        {0, "$d.set_grid(0.005, 720, -1)", false},
        {1, "$d.set_grid(640.0, 360.0, -1)", false},
        {1, "$d.set_grid(0, 720, -1)", true},
    };
    for (const Case& c : cases) {
        ctx->origin_centered = c.centred;
        ctx->tick_count_copy[1] = 77;
        // -5 is a sentinel: a call that does not move the grid leaves it, and a call that does
        // copies tick_count_copy[1], here 77.
        grid_moved_tick = -5;
        const RenderRecord r = only(c.code);
        ASSERT_EQ(r.op, RENDER_OP_SET_GRID) << c.code;
        EXPECT_EQ(grid_moved_tick, c.moves ? 77 : -5) << c.code;
    }
    // Origins keep their fractions, while y_direction -1.9 is truncated to -1.
    const RenderRecord r = only("$d.set_grid(640, 360.5, -1.9)");
    EXPECT_EQ(r.set_grid.origin_x, 640.0f);
    EXPECT_EQ(r.set_grid.origin_y, 360.5f);
    EXPECT_EQ(r.set_grid.y_direction, -1);
}

TEST_F(FfiDraw, CentringPredictionFollowsTheLastWrittenGrid) {
    // Nothing written yet: the render context's flag stands.
    EXPECT_TRUE(ffi_draw_origin_will_be_centered(true, true));
    EXPECT_FALSE(ffi_draw_origin_will_be_centered(true, false));

    // The render thread has not run the record yet (its flag is still clear): the prediction knows.
    run("$d.set_grid(640.0, 360.0, -1)");
    // The context flag still says false, but the prediction uses the centred grid just written.
    EXPECT_TRUE(ffi_draw_origin_will_be_centered(true, false));
    EXPECT_FALSE(ffi_draw_origin_will_be_centered(false, false));  // portrait centre is y 640
    // Writing 0,720 predicts uncentred even though the context flag says true.
    run("$d.set_grid(0.0, 720.0, -1)");
    EXPECT_FALSE(ffi_draw_origin_will_be_centered(true, true));

    // A record that could not be written changes nothing.
    current_command_buffer = nullptr;
    // With no buffer the call raises nothing, and the prediction keeps the 0,720 written last.
    run("$d.set_grid(640.0, 360.0, -1)");
    EXPECT_FALSE(ffi_draw_origin_will_be_centered(true, true));
}

// The writer takes the buffer and context directly. A centred context moving to 0,720 copies
// tick_count_copy[1], -1, over the 3.
TEST_F(FfiDraw, StartupWriterDoesTheSameBookkeeping) {
    ctx->origin_centered = 1;
    ctx->tick_count_copy[1] = -1;
    grid_moved_tick = 3;
    ASSERT_TRUE(ffi_draw_write_set_grid(buffer, ctx.get(), 0.0f, 720.0f, -1));
    EXPECT_EQ(grid_moved_tick, -1);
    const std::vector<RenderRecord> all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].set_grid.origin_y, 720.0f);
}

TEST_F(FfiDraw, NoOpenBufferWritesNothingAndFailsNothing) {
    // With no open buffer each native returns without raising, and the fixture's buffer stays
    // empty.
    current_command_buffer = nullptr;
    const char* calls[] = {"$d.draw_solid(0, 0, 1, 1, 0, 0, 0, 255)", "$d.set_window_title('t')",
                           "$d.draw_sprite(0, 0, 1, 1, 'p.png')", "$d.upload_pixel_array('p', 1, 1, [1])",
                           "$d.set_grid(0, 720, -1)"};
    for (const char* code : calls) EXPECT_EQ(run(code), "") << code;
    EXPECT_EQ(buffer->length, 0u);
}

}  // namespace
