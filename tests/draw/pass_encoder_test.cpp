// Pass encoding over a bare VM, with small script stand-ins for the runtime and outputs objects.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>
#include <string>
#include <vector>

#include "draw/pass_encoder.h"
#include "draw/ffi_draw.h"
#include "draw/render_stream.h"
#include "engine/msgbuf.h"
#include "script_host/name_cache.h"

namespace {

// Stand-ins for the framework's outputs model and runtime drawing methods: just enough surface
// for the walk, logging what the walk asks of the script side.
const char* kStandIns = R"RUBY(
  COLLECTIONS = %i[solids static_solids sprites static_sprites primitives static_primitives labels
                   static_labels lines static_lines borders static_borders debug static_debug reserved
                   static_reserved]
  class Outputs
    attr_accessor :background_color, :clear_before_render, :target, :width, :height, :transient
    COLLECTIONS.each { |c| define_method(c) { @c[c] ||= [] } }
    def initialize; @c = {}; @background_color = [10, 20, 30, 255]; @clear_before_render = true; end
  end
  class TopOutputs < Outputs
    def initialize; super; @width = 1280; @height = 720; end
  end
  class Hash
    def primitive_marker
      self[:primitive_marker] || (key?(:text) ? :label : key?(:path) ? :sprite : key?(:x3) ? :solid :
                                  key?(:x2) ? :line : nil)
    end
  end
  module AttrSprite; end
  class Runtime
    attr_accessor :passes, :log, :shot
    def initialize; @log = []; @passes = []; @shot = false; end
    def pixel_arrays; @log << :pixel_arrays; nil; end
    def take_screenshot; @shot; end
    def target(pass); pass.target; end
    def render_width(pass); pass.width || 0; end
    def render_height(pass); pass.height || 0; end
    def render_transient(pass); pass.transient || false; end
    %i[draw_solid draw_sprite draw_label draw_line draw_border draw_primitive].each do |m|
      define_method(m) { |item| @log << m; nil }
    end
    def draw_screenshots; @log << :draw_screenshots; end
  end
  $rt = Runtime.new
  $screen = TopOutputs.new
  $rt.passes = [$screen]
)RUBY";

struct PassEncoderTest : ::testing::Test {
    mrb_state* mrb = mrb_open();
    MessageBuffer* buffer = msgbuf_create();
    PassEncodeContext ctx{};

    PassEncoderTest() {
        name_cache_fill(mrb);
        eval(kStandIns);
        ctx.target = DrawTarget{buffer, TEXTURE_SCALE_100, 0, mrb_nil_value()};
        ctx.runtime = eval("$rt");
        ctx.attr_sprite_module = mrb_module_get(mrb, "AttrSprite");
        ctx.top_level_outputs_class = mrb_class_get(mrb, "TopOutputs");
        ctx.orientation_w = 1280;
        ctx.orientation_h = 720;
        ctx.tick_count_copy = 5;
        grid_moved_tick = -1;
        rstream_write_header(buffer);
    }
    ~PassEncoderTest() override {
        msgbuf_destroy(buffer);
        mrb_close(mrb);
    }

    mrb_value eval(const char* code) {
        mrb_value v = mrb_load_string(mrb, code);
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return v;
    }

    std::string runtime_log() {
        mrb_value s = eval("$rt.log.join(' ')");
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    struct Pass {
        RenderPassHeader header;
        std::string target;
        std::vector<RenderRecord> records;
    };

    // Walks the buffer; returns the passes of its one batch (and the batch's capture word).
    std::vector<Pass> passes(int32_t* capture = nullptr) {
        std::vector<Pass> out;
        RenderStreamReader reader;
        buffer->read_pos = 0;
        EXPECT_TRUE(rstream_reader_begin(&reader, buffer));
        for (;;) {
            const RenderStreamStep step = rstream_reader_next(&reader);
            if (step == RSTREAM_STEP_STOP) break;
            if (step == RSTREAM_STEP_BATCH && capture) *capture = reader.capture;
            if (step == RSTREAM_STEP_PASS) {
                out.push_back(Pass{reader.pass,
                                   reader.pass.target.data ? std::string(reader.pass.target.data) : "(screen)", {}});
            }
            if (step == RSTREAM_STEP_PRIMITIVE) out.back().records.push_back(reader.record);
        }
        EXPECT_EQ(buffer->failed, 0);
        return out;
    }

    static std::vector<int32_t> ops(const Pass& pass) {
        std::vector<int32_t> out;
        for (const RenderRecord& r : pass.records) out.push_back(r.op);
        return out;
    }
};

TEST_F(PassEncoderTest, GoldenScreenPassWithOneHashSprite) {
    ctx.hd_letterbox = true;
    eval("$screen.sprites << {x: 1, y: 2, w: 3, h: 4, path: 'pixel'}");
    encode_passes(mrb, ctx);
    rstream_set_stamp(buffer, 16);

    auto F = [](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    };
    const uint32_t F0 = F(0), FM1 = F(-1), FH = F(0.5f);
    const uint32_t expected[] = {
        16, 1,                                                               // stamp, second header word
        8, 1, 0,                                                             // DRAW_PASSES: one pass, no capture
        0, 0, 0, 255, 0xFFFFFFFFu, 1280, 720, 0, 1,                          // black clear, screen, 1280x720, cleared
        1, F0, F0, F0, F(1280), F(720), 10, 20, 30, 255, 1, F0, F0,          // letterbox solid in the outputs' colour
        2, 5, 0x65786970u, 0x0000006Cu,                                      // sprite, "pixel" (+ NUL and padding)
        F(1), F(2), F0, F(3), F(4), F0, F0, F0,                              // x y z w h reserved reserved angle
        255, 255, 255, 255,                                                  // r g b a
        F0, F0, FM1, FM1, F0, F0, FM1, FM1,                                  // tile, source
        0, 0, FH, FH, 1, 100, F0, F0, 0,                                     // flips, angle anchors, blend, scale, anchors, quality
        9,                                                                   // END_PASS
    };
    ASSERT_EQ(buffer->length, sizeof expected);
    for (size_t k = 0; k < sizeof expected / 4; ++k) {
        uint32_t got;
        std::memcpy(&got, buffer->data + 4 * k, 4);
        const uint32_t mask = (k == 30) ? 0x0000FFFFu : 0xFFFFFFFFu;  // word 30 ends "pixel" with padding
        EXPECT_EQ(got & mask, expected[k]) << "word " << k;
    }
}

TEST_F(PassEncoderTest, CollectionsInTheirOrderAndEachItemToItsHandler) {
    eval(R"RUBY(
      $screen.lines << nil << {x: 1, x2: 5, y2: 5}
      $screen.labels << nil << {text: 'a'}
      $screen.primitives << {text: 'b'} << {x3: 1} << {path: 'p'} << {x2: 3}
      $screen.sprites << nil << {x: 1} << [1, 2, 3, 4, 'p']
      $screen.solids << {x: 1} << nil
      $screen.borders << {x: 1}
      $screen.debug << {x: 1}
      $screen.reserved << {x: 1}
    )RUBY");
    encode_passes(mrb, ctx);
    const std::vector<Pass> p = passes();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(ops(p[0]), (std::vector<int32_t>{RENDER_OP_SPRITE, RENDER_OP_LABEL, RENDER_OP_SPRITE, RENDER_OP_LINE,
                                               RENDER_OP_LABEL, RENDER_OP_LINE}));
    EXPECT_EQ(runtime_log(), "pixel_arrays draw_solid draw_sprite draw_primitive draw_border draw_primitive "
                             "draw_primitive");

    // In a production run the debug collections are not walked.
    buffer->length = 0;
    eval("$rt.log.clear");
    ctx.production = true;
    encode_passes(mrb, ctx);
    EXPECT_EQ(runtime_log(), "pixel_arrays draw_solid draw_sprite draw_primitive draw_border draw_primitive");
}

TEST_F(PassEncoderTest, RenderTargetsFirstThenTheScreen) {
    eval(R"RUBY(
      $minimap = Outputs.new
      $minimap.target = 'minimap'; $minimap.width = 64; $minimap.height = 32; $minimap.transient = true
      $minimap.background_color = [1, 2, 3]   # three elements: alpha 0
      $minimap.clear_before_render = nil
      $minimap.sprites << {x: 9}
      $rt.passes = [$minimap, $screen]
      $rt.shot = true
    )RUBY");
    encode_passes(mrb, ctx);
    int32_t capture = -1;
    const std::vector<Pass> p = passes(&capture);
    EXPECT_EQ(capture, 1);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].target, "minimap");
    EXPECT_EQ(p[0].header.w, 64);
    EXPECT_EQ(p[0].header.a, 0);
    EXPECT_EQ(p[0].header.b, 3);
    EXPECT_EQ(p[0].header.transient, 1);
    EXPECT_EQ(p[0].header.clear, 0);
    EXPECT_EQ(ops(p[0]), std::vector<int32_t>{RENDER_OP_SPRITE});
    EXPECT_EQ(p[1].target, "(screen)");
    EXPECT_EQ(p[1].header.a, 255);
    EXPECT_EQ(runtime_log(), "pixel_arrays draw_screenshots");
}

TEST_F(PassEncoderTest, LetterboxSolidPlacement) {
    // The letterbox solid follows the last set-grid this thread wrote (the executor centres the
    // origin when its y is half the canvas height); with none written, the render context's flag.
    enum Grid { NONE, BOTTOM_LEFT, CENTRED };
    struct Case {
        int32_t tick;
        Grid last_grid;
        bool render_flag_centred;
        bool has_solid;
        float x, y;
    } cases[] = {
        {0, NONE, false, false, 0, 0},              // the first step keeps the outputs' own colour
        {5, NONE, false, true, 0, 0},
        {5, NONE, true, true, -640, -360},
        {5, CENTRED, false, true, -640, -360},      // set_grid centred the origin; the render thread has not run it yet
        {5, BOTTOM_LEFT, true, true, 0, 0},         // and back, while the render thread still reports centred
    };
    ctx.hd_letterbox = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick * 100 + c.last_grid * 10 + c.render_flag_centred);
        ffi_draw_forget_grid();
        buffer->length = 0;
        rstream_write_header(buffer);
        if (c.last_grid != NONE) {
            ASSERT_TRUE(ffi_draw_write_set_grid(buffer, nullptr, c.last_grid == CENTRED ? 640.0f : 0.0f,
                                                c.last_grid == CENTRED ? 360.0f : 720.0f, -1));
            buffer->length = 0;
            rstream_write_header(buffer);
        }
        ctx.tick_count_copy = c.tick;
        ctx.origin_centered = c.render_flag_centred;
        encode_passes(mrb, ctx);
        const std::vector<Pass> p = passes();
        ASSERT_EQ(p.size(), 1u);
        if (!c.has_solid) {
            EXPECT_TRUE(p[0].records.empty());
            EXPECT_EQ(p[0].header.r, 10);
            continue;
        }
        EXPECT_EQ(p[0].header.r, 0);
        ASSERT_EQ(ops(p[0]), std::vector<int32_t>{RENDER_OP_SOLID});
        EXPECT_EQ(p[0].records[0].rect.x, c.x);
        EXPECT_EQ(p[0].records[0].rect.y, c.y);
        EXPECT_EQ(p[0].records[0].rect.w, 1280.0f);
        EXPECT_EQ(p[0].records[0].rect.g, 20);
    }
    ffi_draw_forget_grid();
}

TEST_F(PassEncoderTest, DrawOverrideWinsOverInstanceVariables) {
    eval(R"RUBY(
      class Fancy
        include AttrSprite
        def initialize; @x = 1; @w = 2; end
        def draw_override(ffi); $overridden = true; end
      end
      class Plain
        include AttrSprite
        def initialize; @x = 7; @path = 'p'; end
      end
      $screen.sprites << Fancy.new << Plain.new
    )RUBY");
    encode_passes(mrb, ctx);
    const std::vector<Pass> p = passes();
    ASSERT_EQ(ops(p[0]), std::vector<int32_t>{RENDER_OP_SPRITE});
    EXPECT_EQ(p[0].records[0].sprite.x, 7.0f);
    EXPECT_TRUE(mrb_test(mrb_gv_get(mrb, mrb_intern_lit(mrb, "$overridden"))));
}

// Objects of one class in a row ask whether they answer draw_override once; an object with its own
// draw_override (a singleton method), or a draw_override that gives the class one, is still seen
// by the very next object.
TEST_F(PassEncoderTest, DrawOverrideIsSeenWhereverItAppearsInARunOfOneClass) {
    eval(R"RUBY(
      $calls = []
      class Dot
        include AttrSprite
        def initialize(x); @x = x; @w = 1; @h = 1; end
      end
      class Teacher
        include AttrSprite
        def draw_override(ffi)
          $calls << :teacher
          Dot.class_eval { def draw_override(ffi); $calls << @x; end }
        end
      end
      own = Dot.new(2)
      def own.draw_override(ffi); $calls << :own; end
      $screen.sprites << Dot.new(1) << own << Dot.new(3) << Dot.new(4) << Teacher.new << Dot.new(5) << Dot.new(6)
    )RUBY");
    encode_passes(mrb, ctx);
    const std::vector<Pass> p = passes();
    ASSERT_EQ(ops(p[0]), (std::vector<int32_t>{RENDER_OP_SPRITE, RENDER_OP_SPRITE, RENDER_OP_SPRITE}));
    EXPECT_EQ(p[0].records[0].sprite.x, 1.0f);
    EXPECT_EQ(p[0].records[1].sprite.x, 3.0f);
    EXPECT_EQ(p[0].records[2].sprite.x, 4.0f);
    const mrb_value calls = eval("$calls.inspect");
    EXPECT_EQ(std::string(RSTRING_PTR(calls), RSTRING_LEN(calls)), "[:own, :teacher, 5, 6]");
}

// A solid that raises is lost alone: the sprites after it draw, and its exception is cleared when
// the step's encoding ends.
TEST_F(PassEncoderTest, AnEarlierItemsExceptionDropsNoSpriteAndIsClearedAtTheEnd) {
    eval(R"RUBY(
      class Runtime; def draw_solid(s); raise 'bad solid'; end; end
      $screen.solids << {x: 1}
      $screen.sprites << {x: 1}
      $screen.lines << {x: 1}
    )RUBY");
    encode_passes(mrb, ctx);
    EXPECT_EQ(mrb->exc, nullptr);
    const std::vector<Pass> p = passes();
    EXPECT_EQ(ops(p[0]), (std::vector<int32_t>{RENDER_OP_SPRITE, RENDER_OP_LINE}));
}

// Window, cursor, grid, accessibility, upload and screenshot calls may come at any time in a step.
// Made in the tick they stay where they were made; made from a draw_override (in a render target's
// pass and in the screen's) they follow the batch, in call order, and every pass keeps the
// primitives drawn around them.
TEST_F(PassEncoderTest, TopLevelCallsFromDrawOverrideFollowTheBatch) {
    ffi_draw_register(mrb);
    ctx.target.ffi_draw = eval("FFI::Draw.new");
    struct StepBuffer {  // the natives write to the step's buffer
        explicit StepBuffer(MessageBuffer* b) { current_command_buffer = b; }
        ~StepBuffer() { current_command_buffer = nullptr; }
    } step(buffer);
    eval(R"RUBY(
      FFI::Draw.new.set_window_title('from the tick')
      class Busy
        def initialize(calls); @calls = calls; end
        def draw_override(ffi)
          ffi.draw_solid(1, 1, 1, 1, 255, 0, 0, 255)
          @calls.each { |call| ffi.send(*call) }
          ffi.draw_solid(2, 2, 2, 2, 0, 255, 0, 255)
        end
      end
      $target = Outputs.new
      $target.target = 'rt'; $target.width = 8; $target.height = 8
      $rt.passes = [$target, $screen]
      $target.primitives << Busy.new([[:set_window_title, 'from a target'],
                                      [:draw_a11ys, [{ a11y_id: 'play', a11y_text: 'Play', x: 1, y: 2, w: 3, h: 4 }]],
                                      [:set_cursor, 'sprites/hand.png', 1, 2]])
      $screen.primitives << Busy.new([[:set_window_size, 640, 360], [:toggle_cursor, false], [:set_grid, 0.0, 720.0, -1],
                                      [:upload_pixel_array, 'px', 1, 1, [0xFF0000FF]],
                                      [:draw_screenshot, 'shot.png', 0, 0, 8, 8] + [nil] * 17])
    )RUBY");
    encode_passes(mrb, ctx);

    std::vector<std::string> trace;
    std::vector<std::string> titles;
    RenderStreamReader reader;
    buffer->read_pos = 0;
    ASSERT_TRUE(rstream_reader_begin(&reader, buffer));
    for (RenderStreamStep st; (st = rstream_reader_next(&reader)) != RSTREAM_STEP_STOP;) {
        const RenderRecord& r = reader.record;
        switch (st) {
            case RSTREAM_STEP_COMMAND:
                trace.push_back("op " + std::to_string(r.op));
                if (r.op == RENDER_OP_WINDOW_TITLE) titles.emplace_back(r.text.data, (size_t)r.text.length);
                if (r.op == RENDER_OP_A11Y_NODES) {
                    EXPECT_EQ(r.a11y_count, 1);
                }
                break;
            case RSTREAM_STEP_BATCH: trace.push_back("batch"); break;
            case RSTREAM_STEP_PASS: trace.push_back(reader.pass.target.data ? "pass rt" : "pass screen"); break;
            case RSTREAM_STEP_PRIMITIVE: trace.push_back("solid " + std::to_string((int)r.rect.x)); break;
            case RSTREAM_STEP_PASS_END: trace.push_back("end"); break;
            case RSTREAM_STEP_BATCH_END: trace.push_back("batch end"); break;
            default: break;
        }
    }
    EXPECT_EQ(buffer->failed, 0);
    EXPECT_TRUE(msgbuf_at_end(buffer)) << "read to the end";
    const std::vector<std::string> want = {
        "op 20", "batch", "pass rt", "solid 1", "solid 2", "end", "pass screen", "solid 1", "solid 2", "end",
        "batch end", "op 20", "op 21", "op 16", "op 29", "op 11", "op 7", "op 14", "op 6"};
    EXPECT_EQ(trace, want);
    EXPECT_EQ(titles, (std::vector<std::string>{"from the tick", "from a target"}));
}

}  // namespace
