// Command executor and render frame on the real offscreen renderer: catch-up of older buffers,
// replay of the kept one, the tick gate, event batches, screenshots written as PNG and read
// back, letterbox bars, window commands and the structural stops of a buffer.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "draw/texture_atlas.h"
#include "engine/frame_sync.h"
#include "executor_test_helpers.h"
#include "engine/log.h"
#include "render/draw_primitives.h"
#include "render/render_frame.h"

using namespace exec_test;
namespace fs = std::filesystem;

namespace {

const Rgba kRed = {255, 0, 0, 255};
const Rgba kGreen = {0, 255, 0, 255};
const Rgba kBlue = {0, 0, 255, 255};
const Rgba kWhite = {255, 255, 255, 255};
const Rgba kBlack = {0, 0, 0, 255};
const Rgba kNavy = {0, 0, 64, 255};

// Every frame a test wants rendered must see a global tick it has not seen before.
void publish_new_tick() {
    // The counter starts far above any tick a test stores by hand and grows with each call, so
    // every frame sees a tick it has not seen before. The background flag is cleared before the
    // tick is stored.
    static int32_t tick = 100000;
    g_frame_sync.in_background.store(0);
    g_frame_sync.global_tick.store(++tick);
}

// Decoded PNG pixels, four bytes each, rows stored top to bottom with no padding.
struct Png {
    std::vector<unsigned char> px;
    unsigned w = 0, h = 0;
    Rgba at(unsigned x, unsigned y) const {
        // Worked: in a 200-wide image, pixel (3, 2) starts at byte (2*200 + 3)*4 = 1612.
        const size_t i = ((size_t)y * w + x) * 4;
        return Rgba{px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
};

bool load_png(const fs::path& path, Png* out) {
    unsigned char* data = nullptr;
    // lodepng decodes into a newly allocated RGBA buffer with 8 bits per channel. A non-zero
    // result means the file could not be read or decoded, and the function answers false.
    if (lodepng_decode32_file(&data, &out->w, &out->h, path.c_str()) != 0) return false;
    out->px.assign(data, data + (size_t)out->w * out->h * 4);
    // The pixels are copied out first, then lodepng's buffer is released with free, since lodepng
    // allocates it with malloc by default.
    free(data);
    return true;
}

class ExecutorTest : public ExecutorFixture {
protected:
    void TearDown() override {
        // Leave no queued or kept buffer for the next test's frames.
        while (MessageBuffer* b = msgqueue_pop(ctx->command_queue)) msgbuf_release(b);
        while (MessageBuffer* b = msgqueue_pop(ctx->event_queue)) msgbuf_release(b);
        // Clearing the pointer after the release means the next test's first frame has nothing to
        // replay.
        msgbuf_release(ctx->kept_buffer);
        ctx->kept_buffer = nullptr;
        ExecutorFixture::TearDown();
    }
    // Resizes the window in HD mode; false when the driver keeps the old output size.
    bool hd_output(int w, int h, int max_scale) {
        cvar_set_unlocked("game_metadata.hd", "true");
        cvar_set_unlocked("game_metadata.hd_max_scale", std::to_string(max_scale).c_str());
        // Pumping events lets the resize reach the window before render_layout_update reads the
        // output size.
        SDL_SetWindowSize(ctx->window, w, h);
        SDL_PumpEvents();
        render_layout_update(ctx);
        return ctx->output_w == w && ctx->output_h == h;
    }
    void clear_screen(Rgba c) {
        Stream s;
        s.grid().batch(1).screen(c).end();
        // Runs the buffer directly: the third argument false means not catch-up, and the fourth
        // false means not replay.
        render_run_commands(ctx, s.get(), false, false);
    }
    fs::path game_path(const std::string& rel) { return fs::path(render_test::game_dir()) / rel; }
};

TEST_F(ExecutorTest, CatchUpSkipsScreenPassesButDrawsRenderTargets) {
    // Blue marks the screen beforehand, so a screen pass that ran would show.
    clear_screen(kBlue);
    Stream s;
    s.grid().batch(2);
    s.pass("catch-up-target", 20, 20, kRed).end();
    s.screen(kGreen).rect(solid(0, 0, 1280, 720, 255, 255, 255)).end();
    // The third argument true runs the buffer as catch-up. The screen pass, green with a full
    // white solid, must be skipped, while the target pass is drawn.
    render_run_commands(ctx, s.get(), true, false);

    const Pixels screen = read_screen(ctx);
    ASSERT_FALSE(screen.data.empty());
    EXPECT_TRUE(near(screen.at(640, 360), kBlue));
    TextureEntry* e = texture_entry_get(ctx, "catch-up-target");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->texture, nullptr);
    EXPECT_EQ(e->is_render_target, 1);
    const Pixels target = read_texture(ctx, e->texture);
    ASSERT_FALSE(target.data.empty());
    // The target is 20x20, so (10, 10) is its middle, red from its clear colour.
    EXPECT_TRUE(near(target.at(10, 10), kRed));
}

bool target_exists(RenderContext* ctx, const char* name) {
    // Walks the chain in the name's hash bucket. A matching entry counts only while it still holds
    // a texture, so an entry whose texture was freed reads as gone.
    for (TextureEntry* e = ctx->texture_table[render_name_hash(name)]; e; e = e->next) {
        if (strcmp(e->name, name) == 0) return e->texture != nullptr;
    }
    return false;
}

// A target drawn into once keeps its pixels through any number of buffers that leave it alone,
// transient or not, fully run or caught up, until something draws from it again.
TEST_F(ExecutorTest, RenderTargetKeepsItsPixelsUntilDrawnFrom) {
    // Runs once with an ordinary target and once with a transient one, each under its own name so
    // the two runs share no entry.
    for (int transient = 0; transient <= 1; ++transient) {
        const char* name = transient ? "painted-once-transient" : "painted-once";
        Stream painted;
        painted.grid().batch(2);
        painted.pass(name, 20, 20, kRed, 1, transient).end();
        painted.screen(kBlue).end();
        run(painted);
        // Four buffers that never name the target, alternating a full run (even i) with a catch-up
        // run (odd i).
        for (int i = 0; i < 4; ++i) {
            Stream unused;
            unused.grid().batch(1).screen(kBlue).end();
            render_run_commands(ctx, unused.get(), i % 2 == 1, false);
        }
        Stream drawn_from;
        drawn_from.grid().batch(1).screen(kBlue).spr(sprite(name, 0, 0, 100, 100)).end();
        // The 20x20 red target is drawn as a 100x100 sprite at the origin, so (50, 670) lies in
        // its middle.
        EXPECT_TRUE(near(run(drawn_from).at(50, 670), kRed)) << name;
    }
}

// Only past renderer.target_memory_mb do render targets go, least recently drawn into or from
// first, never one the running buffer used; the log names what went and its size.
TEST_F(ExecutorTest, LeastRecentlyUsedTargetsGoPastTheMemoryLimit) {
    texture_table_free(ctx);  // no target of an earlier test takes part
    ASSERT_TRUE(cvar_set("renderer.target_memory_mb", "10"));
    ASSERT_EQ(texture_target_limit_bytes(), uint64_t(10) << 20);
    // The log is started so the eviction message can be read back through log_take_pending.
    ASSERT_EQ(log_start(), 1);
    // Each call runs one buffer: one pass per name into a 1024x1024 target cleared green, then a
    // screen pass. At four bytes per pixel each target is 4 MiB.
    auto make = [&](std::initializer_list<const char*> names) {  // 1024x1024: 4 MiB each
        Stream s;
        s.grid().batch((int)names.size() + 1);
        for (const char* n : names) s.pass(n, 1024, 1024, kGreen).end();
        s.screen(kBlue).end();
        run(s);
    };
    make({"lru-a"});
    make({"lru-b"});
    Stream draw_a;  // drawing from a makes b the least recently used
    draw_a.grid().batch(1).screen(kBlue).spr(sprite("lru-a", 0, 0, 10, 10)).end();
    run(draw_a);
    // Worked: a and b hold 8 MiB, and c brings the total to 12, over the 10 MiB limit. b, least
    // recently used since the draw from a, goes, leaving 8.
    make({"lru-c"});  // 12 MiB: b goes
    EXPECT_TRUE(target_exists(ctx, "lru-a"));
    EXPECT_FALSE(target_exists(ctx, "lru-b"));
    EXPECT_TRUE(target_exists(ctx, "lru-c"));
    EXPECT_EQ(ctx->target_bytes, uint64_t(8) << 20);

    std::string logged;
    LogEntry* list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) logged += e->message;
    log_free_entries(list);
    log_shutdown();
    EXPECT_NE(logged.find("'lru-b' (1024x1024, 4.00 MiB)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("renderer.target_memory_mb"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("lru-a"), std::string::npos) << logged;

    // Worked: three more 4 MiB targets take 8 to 20 MiB. a and c go, leaving 12 MiB, still above
    // 10, because the running buffer made the other three.
    make({"lru-d", "lru-e", "lru-f"});  // 20 MiB: a and c go; the three this buffer made stay
    EXPECT_FALSE(target_exists(ctx, "lru-a"));
    EXPECT_FALSE(target_exists(ctx, "lru-c"));
    for (const char* n : {"lru-d", "lru-e", "lru-f"}) EXPECT_TRUE(target_exists(ctx, n)) << n;
    EXPECT_EQ(ctx->target_bytes, uint64_t(12) << 20);

    // A limit of 0 turns eviction off, so a fourth target joins the three at 16 MiB.
    ASSERT_TRUE(cvar_set("renderer.target_memory_mb", "0"));  // no limit: nothing more goes
    make({"lru-g"});
    for (const char* n : {"lru-d", "lru-e", "lru-f", "lru-g"}) EXPECT_TRUE(target_exists(ctx, n)) << n;
    // Sets the limit back to 1024 MiB so later tests are not cut short by it.
    ASSERT_TRUE(cvar_set("renderer.target_memory_mb", "1024"));
}

TEST_F(ExecutorTest, UnclearedTargetKeepsOneMarkPerBufferAfterASlowFrame) {
    constexpr int kBuffers = 5;
    MessageBuffer* newest = nullptr;
    // Five buffers are queued before a single frame. Each draws a 10-pixel red mark at x = i*10
    // into the same 100x10 target, cleared to transparent black, and a green square at x = i*100
    // on the screen.
    for (int i = 0; i < kBuffers; ++i) {
        Stream s;
        s.grid().batch(2, 1);
        s.pass("marks", 100, 10, {0, 0, 0, 0}, 0).rect(solid((float)i * 10, 0, 10, 10, 255, 0, 0)).end();
        s.screen(kNavy).rect(solid((float)i * 100, 0, 50, 50, 0, 255, 0)).end();
        newest = s.take();
        msgqueue_push(ctx->command_queue, newest);
    }
    publish_new_tick();
    render_frame(ctx);

    EXPECT_EQ(msgqueue_count(ctx->command_queue), 0);
    EXPECT_EQ(ctx->kept_buffer, newest);
    TextureEntry* e = texture_entry_get(ctx, "marks");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->texture, nullptr);
    const Pixels marks = read_texture(ctx, e->texture);
    ASSERT_FALSE(marks.data.empty());
    // Every mark is present, so the older buffers ran their target passes as catch-up instead of
    // being dropped. Column 55, past the fifth mark, is still transparent.
    for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(near(marks.at(i * 10 + 5, 5), kRed)) << "mark " << i;
    EXPECT_TRUE(near(marks.at(kBuffers * 10 + 5, 5), {0, 0, 0, 0}, 3, true));

    // The capture texture holds the newest screen pass only.
    ASSERT_NE(ctx->capture_texture, nullptr);
    const Pixels shown = read_texture(ctx, ctx->capture_texture);
    ASSERT_FALSE(shown.data.empty());
    // Worked: squares from buffers 0..3 would sit at x 25, 125, 225 and 325. Only buffer 4's
    // square, at x 425, must show.
    for (int i = 0; i < kBuffers - 1; ++i) EXPECT_TRUE(near(shown.at(i * 100 + 25, 695), kNavy)) << "buffer " << i;
    EXPECT_TRUE(near(shown.at((kBuffers - 1) * 100 + 25, 695), kGreen));
}

TEST_F(ExecutorTest, KeptBufferReplaysPassesAndTitleOnly) {
    Stream s;
    // Window title and scale-quality commands come before the grid, followed by a screen pass and
    // a screenshot of the red solid.
    rstream_write_text_op(s.get(), RENDER_OP_WINDOW_TITLE, str("replayed title"));
    rstream_write_value_op(s.get(), RENDER_OP_SCALE_QUALITY, 1);
    s.grid().batch(1, 1).screen(kNavy).rect(solid(0, 0, 50, 50, 255, 0, 0)).end();
    s.shot("replay/shot.png", 0, 0, 50, 50);
    msgqueue_push(ctx->command_queue, s.take());
    // The cvar is set to 0 after queuing. The buffer's scale-quality command then runs during the
    // first frame.
    cvar_set_unlocked("game_metadata.scale_quality", "0");

    publish_new_tick();
    render_frame(ctx);
    const fs::path shot = game_path("replay/shot.png");
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "replayed title");
    MessageBuffer* kept = ctx->kept_buffer;
    ASSERT_NE(kept, nullptr);

    fs::remove(shot);
    SDL_SetWindowTitle(ctx->window, "something else");
    // Before the replay, the title and cvar are set to other values and the capture is cleared to
    // black. Each check below then shows whether the replay repeated that command or pass.
    cvar_set_unlocked("game_metadata.scale_quality", "0");
    SDL_SetRenderTarget(ctx->renderer, ctx->capture_texture);
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_SetRenderTarget(ctx->renderer, nullptr);

    publish_new_tick();
    render_frame(ctx);
    EXPECT_EQ(ctx->kept_buffer, kept);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "replayed title");
    EXPECT_FALSE(fs::exists(shot)) << "a replay must not repeat the screenshot";
    CvarValue quality = {};
    ASSERT_TRUE(cvar_get_value("game_metadata.scale_quality", &quality));
    EXPECT_EQ(quality.i32, 0) << "a replay must not repeat the scale-quality command";
    cvar_value_free(&quality);
    const Pixels shown = read_texture(ctx, ctx->capture_texture);
    ASSERT_FALSE(shown.data.empty());
    EXPECT_TRUE(near(shown.at(25, 695), kRed)) << "the replay draws its passes again";
    // Sets the hint back to 0 because the first frame's scale-quality command ran, so later tests
    // start without smooth filtering.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
}

TEST_F(ExecutorTest, FrameWaitsForANewTickOnceTheGameIsLoaded) {
    // While the game loads (-1) frames go on (events polled, the window presented), spaced by
    // RENDER_LOADING_FRAME_MS.
    g_frame_sync.in_background.store(0);
    g_frame_sync.global_tick.store(-1);
    render_frame(ctx);
    const int loading = ctx->frames_rendered;
    // The five-second deadline keeps the loop finite if loading frames stop coming.
    const uint32_t deadline = SDL_GetTicks() + 5000;
    while (ctx->frames_rendered < loading + 3 && SDL_GetTicks() < deadline) render_frame(ctx);
    EXPECT_EQ(ctx->frames_rendered, loading + 3) << "frames go on while the game loads";

    // After a tick: one frame, then waiting for the next.
    publish_new_tick();
    // This frame uses up the new tick, so the next call sees no new tick.
    render_frame(ctx);
    const int before = ctx->frames_rendered;
    Stream s;
    s.grid();  // no screen pass: the frame shows the last clear colour
    MessageBuffer* b = s.take();
    // Queued after the tick was used, this buffer must wait in the queue until another tick
    // arrives.
    msgqueue_push(ctx->command_queue, b);
    render_frame(ctx);  // same tick: nothing runs
    EXPECT_EQ(msgqueue_count(ctx->command_queue), 1);
    EXPECT_EQ(ctx->frames_rendered, before);

    publish_new_tick();
    render_frame(ctx);
    EXPECT_EQ(msgqueue_count(ctx->command_queue), 0);
    EXPECT_EQ(ctx->frames_rendered, before + 1);
    EXPECT_EQ(ctx->kept_buffer, b);
    EXPECT_EQ(b->read_pos, 0u) << "the kept buffer is rewound for its replay";
    EXPECT_EQ(ctx->screen_unpainted, 1);
}

// Waits up to five seconds for cond; answers it.
template <typename Cond>
bool within_five_seconds(Cond cond) {
    // Polls every millisecond until cond holds or five seconds pass, then evaluates cond once more
    // so a change at the last moment still counts.
    const uint32_t deadline = SDL_GetTicks() + 5000;
    while (!cond() && SDL_GetTicks() < deadline) SDL_Delay(1);
    return cond();
}

TEST_F(ExecutorTest, FrameRunsForAWaitingSimulationWithoutANewTick) {
    publish_new_tick();
    render_frame(ctx);
    Stream s;
    s.grid();
    MessageBuffer* b = s.take();
    msgqueue_push(ctx->command_queue, b);  // a step whose tick the runtime's clock refused
    render_frame(ctx);
    ASSERT_EQ(msgqueue_count(ctx->command_queue), 1) << "no new tick and nobody waiting: nothing runs";
    const int before = ctx->frames_rendered;

    std::atomic<bool> waited{false};
    // The thread blocks until the queue holds fewer than one buffer, then stores what the wait
    // returned.
    std::thread simulation([this, &waited] { waited.store(msgqueue_wait_below(ctx->command_queue, 1)); });
    // The frame runs only after the thread counts as waiting. Otherwise it would find nobody
    // waiting and leave the buffer queued.
    ASSERT_TRUE(within_five_seconds([this] { return msgqueue_waiting(ctx->command_queue) == 1; }));
    // No new tick was published, so only the waiting simulation can let this frame take the
    // buffer.
    render_frame(ctx);
    EXPECT_EQ(msgqueue_count(ctx->command_queue), 0) << "the waiting simulation's buffer was taken";
    EXPECT_EQ(ctx->frames_rendered, before + 1);
    EXPECT_EQ(ctx->kept_buffer, b);
    if (MessageBuffer* left = msgqueue_pop(ctx->command_queue)) msgbuf_release(left);  // free it after a failure
    simulation.join();
    EXPECT_TRUE(waited.load());
}

TEST_F(ExecutorTest, PauseWithoutKeyboardFocusEndsWhenTheSimulationWaits) {
    const uint32_t sleep_before = renderer_cvars.background_sleep;
    // With keyboard focus cleared, the frame may pause for this 20000 background sleep. The test
    // expects a waiting simulation to end the pause early.
    renderer_cvars.background_sleep = 20000;
    ctx->keyboard_focus.store(0);
    Stream first;
    first.grid();
    msgqueue_push(ctx->command_queue, first.take());
    publish_new_tick();
    // As the simulation does: once the frame took the buffer, queue the next and wait for it.
    std::thread simulation([this] {
        // The thread gives up after five seconds if the frame never takes the first buffer.
        if (!within_five_seconds([this] { return msgqueue_count(ctx->command_queue) == 0; })) return;
        Stream next;
        next.grid();
        msgqueue_push(ctx->command_queue, next.take());
        msgqueue_wait_below(ctx->command_queue, 1);
    });
    const uint32_t started = SDL_GetTicks();
    render_frame(ctx);
    const uint32_t took = SDL_GetTicks() - started;
    // Focus and the sleep are restored before any expectation, so a failure leaves no pause for
    // later tests.
    ctx->keyboard_focus.store(1);
    renderer_cvars.background_sleep = sleep_before;
    if (MessageBuffer* left = msgqueue_pop(ctx->command_queue)) msgbuf_release(left);
    simulation.join();
    // Ten seconds is half the pause, so a frame that slept it in full fails here.
    EXPECT_LT(took, 10000u) << "the frame slept its whole 20 s pause while the simulation waited for it";
}

TEST_F(ExecutorTest, EventsArePolledIntoOneBatch) {
    SDL_PumpEvents();
    // Pending events are pumped and flushed so that old events add little to the batch.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // A freshly registered type tells the test's three events apart from any others in the batch.
    const Uint32 type = SDL_RegisterEvents(1);
    for (int code = 1; code <= 3; ++code) {
        SDL_Event ev = {};
        ev.type = type;
        ev.user.code = code;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
    }
    MessageBuffer* batch = render_poll_events(ctx);
    ASSERT_NE(batch, nullptr);
    uint64_t count = 0;
    // The batch starts with an 8-byte count, followed by count records of EVENT_RECORD_SIZE bytes,
    // each beginning with an SDL_Event. Three events alone would make 8 + 3 * EVENT_RECORD_SIZE
    // bytes.
    memcpy(&count, batch->data, 8);
    EXPECT_EQ(batch->length, 8 + count * EVENT_RECORD_SIZE);
    int seen = 0;
    for (uint64_t i = 0; i < count; ++i) {
        SDL_Event ev;
        memcpy(&ev, batch->data + 8 + i * EVENT_RECORD_SIZE, sizeof ev);
        if (ev.type == type) {
            EXPECT_EQ(ev.user.code, ++seen);
        }
    }
    EXPECT_EQ(seen, 3);
    msgbuf_release(batch);
    EXPECT_EQ(render_poll_events(ctx), nullptr) << "an empty batch is not handed over";
}

TEST_F(ExecutorTest, ScreenshotsAreWrittenAsPngAndKeyed) {
    // Old screenshots are removed so each load below reads a file written by this run.
    fs::remove_all(game_path("shots"));
    Stream s;
    s.grid().batch(1, 1).screen(kNavy).rect(solid(100, 100, 200, 100, 255, 0, 0)).end();
    s.shot("shots/red.png", 100, 100, 200, 100);
    // The keyed shot passes further arguments after its rectangle. The checks below expect the
    // background keyed to alpha 0 while the red solid stays opaque.
    s.shot("shots/keyed.png", 50, 50, 300, 200, 10, 0, 0, 64, 0);
    s.shot("shots/edge.png", -50, 0, 100, 100);
    const Pixels screen = run(s);
    ASSERT_FALSE(screen.data.empty());
    EXPECT_TRUE(near(screen.at(150, 570), kRed)) << "the captured pass is drawn on the screen too";

    Png red;
    ASSERT_TRUE(load_png(game_path("shots/red.png"), &red));
    // The shot covers exactly the solid's rectangle, so it is 200x100 and red in all four corners.
    EXPECT_EQ(red.w, 200u);
    EXPECT_EQ(red.h, 100u);
    for (auto p : {std::pair{0u, 0u}, {199u, 0u}, {0u, 99u}, {199u, 99u}}) {
        EXPECT_TRUE(near(red.at(p.first, p.second), kRed, 3, true));
    }

    Png keyed;
    ASSERT_TRUE(load_png(game_path("shots/keyed.png"), &keyed));
    EXPECT_EQ(keyed.w, 300u);
    EXPECT_EQ(keyed.h, 200u);
    EXPECT_EQ(keyed.at(10, 10).a, 0) << "background keyed out";
    EXPECT_TRUE(near(keyed.at(150, 100), kRed, 3, true)) << "the solid keeps its alpha";

    Png edge;
    ASSERT_TRUE(load_png(game_path("shots/edge.png"), &edge));
    EXPECT_EQ(edge.w, 50u) << "cut to the part on the screen";
    EXPECT_EQ(edge.h, 100u);
    // Worked: the capture's x range -50..50 is cut to 0..50, giving a width of 50. Pixel (0, 50)
    // is navy canvas.
    EXPECT_TRUE(near(edge.at(0, 50), kNavy, 3, true));
}

// Capture rectangles take every pixel they touch and are cut to the capture texture in double
// precision: far-off, infinite and NaN coordinates give an empty rectangle instead of saturated
// values the platform overflows on.
TEST_F(ExecutorTest, ScreenshotRectanglesAreCutToTheCapture) {
    Stream s;
    s.grid().batch(1, 1).screen(kNavy).end();
    render_run_commands(ctx, s.get(), false, false);  // sets the grid and the draw origin
    const float inf = INFINITY, nan = NAN;
    const struct {
        const char* what;
        float x, y, w, h;
        ScreenshotRect want;
    } cases[] = {
        {"inside", 100, 100, 200, 100, {100, 520, 200, 100}},
        {"left edge", -50, 0, 100, 100, {0, 620, 50, 100}},
        {"negative size", 300, 300, -100, -50, {200, 420, 100, 50}},
        {"larger than the canvas", -1e6f, -1e6f, 4e6f, 4e6f, {0, 0, kW, kH}},
        {"far below", 0, -1e12f, 99, 100, {0, 0, 0, 0}},
        {"far right", 3e9f, 0, 99, 100, {0, 0, 0, 0}},
        {"y minus infinity", 0, -inf, 99, 100, {0, 0, 0, 0}},
        {"infinite width", 0, 0, inf, 100, {0, 620, kW, 100}},
        {"NaN", nan, 0, 10, 10, {0, 0, 0, 0}},
        {"empty", 10, 10, 0, 10, {0, 0, 0, 0}},
        {"empty inside a pixel", 10.5f, 10, 0, 10, {0, 0, 0, 0}},
        {"edges inside pixels take them", 100.5f, 100.25f, 10, 10, {100, 609, 11, 11}},
        {"an edge a hair off a pixel boundary is on it", 99.99999f, 0, 10.00001f, 10, {100, 710, 10, 10}},
    };
    // Worked: edges at x 100.5..110.5 take pixels 100..110, 11 wide. Grid y 100.25..110.25 becomes
    // rows 609.75..619.75, so rows 609..619. A negative size turns 300, 300, -100, -50 into x
    // 200..300 and y 250..300, with its top at row 420. An infinite width is cut to the canvas
    // width, and NaN gives all zeros.
    for (const auto& c : cases) {
        // kW and kH give the capture size that every rectangle is cut to.
        const ScreenshotRect r = render_screenshot_rect(ctx, c.x, c.y, c.w, c.h, kW, kH);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.what;
    }
}

// A refused path is not written and the log says which and why.
TEST_F(ExecutorTest, ScreenshotPathsStayBelowTheDirectory) {
    const char* const kEmpty = "is empty";
    const char* const kAbsolute = "is absolute";
    const char* const kClimbs = "climbs out of the game directory";
    // '..a.png' is accepted because '..' counts only as a whole path component. 'a/..' is refused
    // as climbing, like the paths that leave the directory.
    const struct { const char* path; const char* why; } cases[] = {
        {"a.png", nullptr},          {"a/b/c.png", nullptr},         {"..a.png", nullptr}, {"", kEmpty},
        {"/tmp/abs.png", kAbsolute}, {"../up.png", kClimbs},         {"a/../../up.png", kClimbs},
        {"a/..", kClimbs},
    };
    for (const auto& c : cases) {
        const char* why = render_screenshot_path_refusal(c.path, (int64_t)strlen(c.path));
        if (!c.why) {
            EXPECT_EQ(why, nullptr) << c.path << ": " << why;
        } else {
            EXPECT_TRUE(why && strstr(why, c.why)) << c.path << ": " << (why ? why : "accepted");
        }
    }

    // The escaping path would land one directory above the game directory. Any old copy is removed
    // first, so its absence afterwards shows nothing was written.
    const fs::path outside = fs::path(render_test::game_dir()).parent_path() / "velmor-escaped-shot.png";
    fs::remove(outside);
    ASSERT_EQ(log_start(), 1);
    Stream s;
    s.grid().batch(1, 1).screen(kNavy).end();
    s.shot("../velmor-escaped-shot.png", 0, 0, 10, 10);
    s.shot("", 0, 0, 10, 10);
    render_run_commands(ctx, s.get(), false, false);
    EXPECT_FALSE(fs::exists(outside));
    std::string logged;
    LogEntry* list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) logged += std::string(e->message) + "\n";
    log_free_entries(list);
    log_shutdown();
    EXPECT_NE(logged.find("Screenshot '../velmor-escaped-shot.png' not saved: the path climbs out of the game "
                          "directory with \"..\"."),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Screenshot '' not saved: the path is empty."), std::string::npos) << logged;
}

TEST_F(ExecutorTest, HdCaptureFollowsTheOutputAndLetterboxBarsCloseTheBuffer) {
    // With max scale 0 the capture texture and a whole-canvas screenshot are expected to match the
    // full 1920x1080 output.
    if (!hd_output(1920, 1080, 0)) GTEST_SKIP() << "offscreen driver did not resize the output";
    // A screenshot of the whole canvas is the whole output.
    Stream full;
    full.grid().batch(1, 1).screen(kWhite).end();
    full.shot("shots/hd.png", 0, 0, 1280, 720);
    render_run_commands(ctx, full.get(), false, false);
    int cw = 0, ch = 0;
    ASSERT_NE(ctx->capture_texture, nullptr);
    SDL_QueryTexture(ctx->capture_texture, nullptr, nullptr, &cw, &ch);
    EXPECT_EQ(cw, 1920);
    EXPECT_EQ(ch, 1080);
    Png hd;
    ASSERT_TRUE(load_png(game_path("shots/hd.png"), &hd));
    EXPECT_EQ(hd.w, 1920u);
    EXPECT_EQ(hd.h, 1080u);

    // Capped at scale 1 the canvas sits in the middle with bars around it.
    ASSERT_TRUE(hd_output(1920, 1080, 100));
    // Worked: at scale 1 the 1280x720 canvas leaves (1920 - 1280)/2 = 320 columns and (1080 -
    // 720)/2 = 180 rows on each side.
    ASSERT_EQ(ctx->offset_x, 320);
    ASSERT_EQ(ctx->offset_y, 180);
    Stream barred;
    barred.grid().batch(1).screen(kWhite).rect(solid(0, 0, 10, 10, 255, 0, 0)).end();
    Pixels px = run(barred);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(960, 540), kWhite));
    // Worked: the 10x10 solid at grid (0, 0) lands on columns 320..329 and rows 180 + 710..719,
    // which is 890..899. (325, 895) is inside.
    EXPECT_TRUE(near(px.at(325, 1080 - 185), kRed)) << "solids are offset by the letterbox";
    for (auto p : {std::pair{10, 540}, {1910, 540}, {960, 10}, {960, 1070}}) {
        EXPECT_TRUE(near(px.at(p.first, p.second), kBlack)) << p.first << "," << p.second;
    }

    // A stray top-level primitive ends the buffer without bars.
    Stream bare;
    bare.grid().batch(1).screen(kWhite).end();
    rstream_write_rect(bare.get(), RENDER_OP_SOLID, solid(0, 0, 10, 10, 0, 0, 0));
    px = run(bare);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(10, 540), kWhite));
}

TEST_F(ExecutorTest, HdImagesFollowTheLayoutInForceWhenDrawn) {
    // hd_red.png (red) and its 200 % form (blue) make one group of the atlas map, as the VM boot
    // builds it: slots below 200 name the 100 % file, the others the 200 % file.
    write_png("sprites/hd_red.png", std::vector<Rgba>(16 * 16, kRed), 16, 16);
    write_png("sprites/hd_red@200.png", std::vector<Rgba>(32 * 32, kBlue), 32, 32);
    write_png("sprites/hd_green.png", std::vector<Rgba>(16 * 16, kGreen), 16, 16);
    TextureAtlasEntry entry{};
    // Each scale slot names a variant: slots of 200 % and above name the 200 % file, the rest name
    // the 100 % file.
    for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
        const bool big = kTextureScales[i] >= 200;
        entry.variants[i] = TextureAtlasVariant{big ? "sprites/hd_red@200.png" : "sprites/hd_red.png", big ? 200 : 100};
    }
    texture_atlas_clear();
    ASSERT_TRUE(texture_atlas_insert("sprites/hd_red.png", 18, entry));
    texture_atlas_publish();

    struct Case {
        const char* name;
        int window_w, window_h;   // the layout in force when the buffer runs
        const char* path;         // the image the encoder chose, and its scale
        int32_t scale;
        bool triangle;
        Rgba want;
    };
    // A 2560x1440 window is 200 % of the 1280x720 canvas. Both red file names then draw the blue
    // 200 % file, while at 1280x720 they draw the red 100 % file, whatever scale the record
    // carries. A path that is not a key of the map draws as named.
    const Case cases[] = {
        {"encoded at 100 %, drawn at 200 %", 2560, 1440, "sprites/hd_red.png", 100, false, kBlue},
        {"encoded at 200 %, drawn at 100 %", 1280, 720, "sprites/hd_red@200.png", 200, false, kRed},
        {"a triangle encoded at 100 %, drawn at 200 %", 2560, 1440, "sprites/hd_red.png", 100, true, kBlue},
        {"drawn under the layout it was encoded for", 2560, 1440, "sprites/hd_red@200.png", 200, false, kBlue},
        {"a variant file the game names itself", 1280, 720, "sprites/hd_red@200.png", 100, false, kBlue},
        {"an image outside the map", 2560, 1440, "sprites/hd_green.png", 100, false, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP here ends the whole test, so the cases after it are skipped too.
        if (!hd_output(c.window_w, c.window_h, 0)) GTEST_SKIP() << "offscreen driver did not resize the output";
        Stream s;
        s.grid().batch(1).screen(kBlack);
        if (c.triangle) {
            RenderTriangle t = {};
            // With the other coordinates zeroed, the vertices are (0, 0), (1280, 0) and (0, 720),
            // a right triangle over the lower-left half. The sources span 16 texels.
            t.x2 = 1280;
            t.y3 = 720;
            t.r = t.r2 = t.r3 = t.g = t.g2 = t.g3 = t.b = t.b2 = t.b3 = 255;
            t.a = t.a2 = t.a3 = 255;
            t.path = str(c.path);
            t.blendmode_enum = 1;
            t.texture_scale_enum = c.scale;
            t.source_x2 = 16;
            t.source_y3 = 16;
            s.tri(t);
        } else {
            RenderSprite spr = sprite(c.path, 0, 0, 1280, 720);
            spr.texture_scale_enum = c.scale;
            s.spr(spr);
        }
        s.end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        // A point inside both shapes: a quarter in from the bottom-left corner of the canvas.
        EXPECT_TRUE(near(px.at(px.w / 4, px.h * 3 / 4), c.want));
    }
    texture_atlas_clear();
}

TEST_F(ExecutorTest, WarmUpDrawsNothingAndLeavesTheDrawStateAsItWas) {
    clear_screen(kNavy);
    // A known draw colour, blend mode and fallback alpha are set, and the screen is read, so both
    // pixels and state can be compared afterwards.
    SDL_SetRenderDrawColor(ctx->renderer, 12, 34, 56, 78);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_ADD);
    SDL_SetTextureAlphaMod(ctx->fallback_texture, 200);
    const Pixels before = read_screen(ctx);
    ASSERT_FALSE(before.data.empty());
    ASSERT_TRUE(near(before.at(8, before.h - 8), kNavy)) << "the corner the warm-up draws in is on the surface";
    render_warm_up(ctx);
    const Pixels after = read_screen(ctx);
    EXPECT_TRUE(after.data == before.data) << "the warm-up changed pixels";
    Uint8 r = 0, g = 0, b = 0, a = 0, alpha = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawColor(ctx->renderer, &r, &g, &b, &a);
    SDL_GetRenderDrawBlendMode(ctx->renderer, &blend);
    SDL_GetTextureAlphaMod(ctx->fallback_texture, &alpha);
    EXPECT_EQ((std::array<int, 4>{r, g, b, a}), (std::array<int, 4>{12, 34, 56, 78}));
    EXPECT_EQ(blend, SDL_BLENDMODE_ADD);
    EXPECT_EQ(alpha, 200);
    SDL_SetTextureAlphaMod(ctx->fallback_texture, 255);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
}

TEST_F(ExecutorTest, BufferStopsAtATopLevelPrimitiveAndInsideAnOpenPass) {
    // The screen is left blue, so a red clear would show if the batch after the stray solid ran.
    clear_screen(kBlue);
    Stream stray;
    stray.grid();
    rstream_write_rect(stray.get(), RENDER_OP_SOLID, solid(0, 0, 10, 10, 0, 0, 0));
    stray.batch(1).screen(kRed).end();
    Pixels px = run(stray);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(640, 360), kBlue)) << "the batch after a top-level primitive is ignored";

    Stream open;
    // The pass is never ended, so the buffer runs out inside an open pass.
    open.grid().batch(2).pass("open-pass", 10, 10, kGreen).rect(solid(0, 0, 5, 5, 255, 0, 0));
    px = run(open);
    ASSERT_FALSE(px.data.empty());
    EXPECT_EQ(SDL_GetRenderTarget(ctx->renderer), nullptr) << "the next buffer starts on the screen";
    TextureEntry* e = texture_entry_get(ctx, "open-pass");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->texture, nullptr);
    const Pixels target = read_texture(ctx, e->texture);
    // Worked: the 5x5 solid at grid (0, 0) in the 10-high target covers rows 5..9 from the top,
    // and (2, 7) is inside.
    EXPECT_TRUE(near(target.at(2, 7), kRed));
}

TEST_F(ExecutorTest, WindowCommandsAreSkippedInReplay) {
    Stream s;
    rstream_write_text_op(s.get(), RENDER_OP_WINDOW_TITLE, str("title in replay"));
    rstream_write_pair_op(s.get(), RENDER_OP_WINDOW_SIZE, 1000, 600);
    s.grid(640, 360);
    // grid_set is cleared so the check below shows that the grid command ran during the replay.
    ctx->grid_set = 0;
    // Run as replay (fourth argument true): the size command is skipped, keeping 1280x720, while
    // the title and the centred grid still take effect.
    render_run_commands(ctx, s.get(), false, true);
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "title in replay");
    EXPECT_EQ(ctx->grid_set, 1);
    EXPECT_EQ(ctx->origin_centered, 1);

    // Rewinding read_pos runs the same buffer again, this time not as replay, so the size now
    // applies.
    s.get()->read_pos = 0;
    render_run_commands(ctx, s.get(), false, false);
    SDL_GetWindowSize(ctx->window, &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 600);
    Stream back;
    back.grid();
    // A default grid puts the origin back at the bottom-left.
    render_run_commands(ctx, back.get(), false, false);
    EXPECT_EQ(ctx->origin_centered, 0);
}

TEST(ExecutorWindowScale, SnapsAndSizes) {
    // The sizes do not follow the scale as given: 1.6 gives 1920, which is 1.5 times 1280, and 0.3
    // gives 320, which is 0.25 times. 9 gives 5120, four times 1280. The height follows the aspect
    // ratio, so 1280 wide at 4:3 is 960 high.
    const struct { float scale; int aw, ah, w, h; } cases[] = {
        {1.6f, 16, 9, 1920, 1080}, {0.3f, 16, 9, 320, 180}, {1.0f, 4, 3, 1280, 960},
        {0.1f, 16, 9, 128, 72},    {9.0f, 16, 9, 5120, 2880},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        ASSERT_TRUE(render_window_scale_size(c.scale, c.aw, c.ah, &w, &h));
        EXPECT_EQ(w, c.w) << c.scale;
        EXPECT_EQ(h, c.h) << c.scale;
    }
    int w = 0, h = 0;
    // A zero aspect width cannot size the window, and the call answers false.
    EXPECT_FALSE(render_window_scale_size(1.0f, 0, 9, &w, &h));
}

}  // namespace
