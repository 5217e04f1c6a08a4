// The simulation step on a really started engine: the real start-up and VM boot on a temporary game
// directory, then steps run by hand on the test thread, with the runtime's methods watched from Ruby.
#include "script_host/simulation.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/gc.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "draw/render_stream.h"
#include "engine/cvar.h"
#include "engine/frame_sync.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "engine/process.h"
#include "program/startup.h"
#include "render/render_context.h"
#include "script_host/heap_watch.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

namespace fs = std::filesystem;

namespace {

class SimulationStep : public ::testing::Test {
protected:
    static inline bool shared_process = false;

    static void SetUpTestSuite()
    {
        if (g_render_context) return;
        // The engine starts once per process; another suite that already brought up PhysicsFS in
        // this process (a whole-binary run) leaves no room for it. ctest runs each test alone.
        if (PHYSFS_isInit()) {
            shared_process = true;
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "velmor-sim-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        fs::path dir(tmpl);
        fs::create_directories(dir / "metadata");
        fs::create_directories(dir / "app");
        std::ofstream(dir / "app" / "main.rb") << "def tick args\n  $ticks = ($ticks || 0) + 1\nend\n";
        std::ofstream(dir / "metadata" / "game_metadata.txt")
            << "devid=sim\ndevtitle=Sim\ngameid=simtests\ngametitle=Sim\nversion=1\n";
        const char* font = std::getenv("VELMOR_TEST_FONT");
        fs::copy_file(font && *font ? font : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "font.ttf");
        static std::string game = tmpl;
        static char exe[] = "velmor_native_tests";
        char* argv[] = {exe, game.data(), nullptr};
        engine_startup(2, argv);
        simulation_attach(g_render_context);
    }

    void SetUp() override
    {
        if (shared_process) GTEST_SKIP() << "needs a process of its own (run through ctest)";
        ASSERT_NE(g_script_host.vm, nullptr);
        drain_commands();
        std::memset(g_script_host.key_states, 0, sizeof g_script_host.key_states);
        g_frame_sync.in_background.store(0);
        // Watch what the step hands the runtime.
        eval("$calls = []\n"
             "class << $qvk\n"
             "  def controller_key_down(p, k); $calls << [:down, p, k]; end\n"
             "  def controller_key_held(p, k); $calls << [:held, p, k]; end\n"
             "  def controller_key_up(p, k); $calls << [:up, p, k]; end\n"
             "  def new_log_entry(l, t, s, m); $calls << [:log, l, s, m]; end\n"
             "  def current_fps(c, r); $calls << [:fps, c.class, r.class]; end\n"
             "end\n"
             "$qvk.instance_variable_set(:@quit_requested, false)\n");
        // The game loads and boots over the first accepted ticks.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(step());
        drain_commands();
        eval("$calls.clear");
    }

    // The runtime accepts a tick only when 16 ms passed since the last one.
    static bool step()
    {
        SDL_Delay(17);
        return simulation_step();
    }

    static mrb_value eval(const char* source)
    {
        mrb_value out = mrb_nil_value();
        EXPECT_TRUE(script_eval(g_script_host.vm, source, "(test)", &out)) << source;
        return out;
    }

    static std::string eval_inspect(const char* source)
    {
        mrb_value v = eval(source);
        mrb_value s = mrb_inspect(g_script_host.vm, v);
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    static int drain_commands()
    {
        int n = 0;
        while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) {
            msgbuf_release(b);
            ++n;
        }
        return n;
    }

    static void push_events(std::initializer_list<Uint32> types)
    {
        MessageBuffer* batch = msgbuf_acquire();
        ASSERT_NE(batch, nullptr);
        uint64_t count = types.size();
        ASSERT_TRUE(msgbuf_reserve(batch, sizeof count + count * sizeof(SDL_Event)));
        SDL_memcpy(batch->data, &count, sizeof count);
        batch->length = sizeof count;
        for (Uint32 type : types) {
            SDL_Event ev{};
            ev.type = type;
            SDL_memcpy(batch->data + batch->length, &ev, sizeof ev);
            batch->length += sizeof ev;
        }
        msgqueue_push(g_render_context->event_queue, batch);
    }
};

TEST_F(SimulationStep, RunsTheTickAndQueuesOneStampedBuffer)
{
    int64_t before = mrb_integer(eval("$ticks"));
    int64_t tick_before = mrb_integer(eval("$qvk.__tick_count__"));
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    EXPECT_EQ(mrb_integer(eval("$ticks")), before + 2);
    EXPECT_EQ(mrb_integer(eval("$qvk.__tick_count__")), tick_before + 2);
    EXPECT_EQ(g_frame_sync.global_tick.load(), mrb_integer(eval("$qvk.__global_tick_count__")));
    EXPECT_EQ(g_render_context->tick_count_copy[0].load(), tick_before + 2);

    MessageBuffer* first = msgqueue_pop(g_render_context->command_queue);
    MessageBuffer* second = msgqueue_pop(g_render_context->command_queue);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(msgqueue_pop(g_render_context->command_queue), nullptr);
    int32_t w0 = msgbuf_read_i32(first), w1 = msgbuf_read_i32(first);
    int32_t v0 = msgbuf_read_i32(second), v1 = msgbuf_read_i32(second);
    EXPECT_EQ(w1, 1);
    EXPECT_EQ(v1, 1);
    EXPECT_GE(v0, w0);  // milliseconds since the first stamped buffer grow
    msgbuf_release(first);
    msgbuf_release(second);
    EXPECT_EQ(eval_inspect("$calls.find { |c| c[0] == :fps }"), "[:fps, Integer, Integer]");
}

TEST_F(SimulationStep, PlatformQuitEndsTheEngineAfterThatStepsTick)
{
    int64_t before = mrb_integer(eval("$ticks"));
    push_events({SDL_KEYDOWN, SDL_QUIT});
    EXPECT_FALSE(step());
    EXPECT_EQ(mrb_integer(eval("$ticks")), before + 1);
    EXPECT_EQ(g_script_host.key_states[0][SCRIPT_HOST_QUIT_KEY], 1);
    EXPECT_EQ(drain_commands(), 1);
}

TEST_F(SimulationStep, AnyTruthyQuitRequestEndsTheEngine)
{
    const char* cases[][2] = {{"nil", "1"}, {"false", "1"}, {"true", "0"}, {":yes", "0"}, {"0", "0"}};
    for (auto& c : cases) {
        std::string src = std::string("$qvk.instance_variable_set(:@quit_requested, ") + c[0] + ")";
        eval(src.c_str());
        EXPECT_EQ(step(), c[1][0] == '1') << c[0];
    }
}

TEST_F(SimulationStep, ControllerKeysAreReportedThenAdvance)
{
    g_script_host.key_states[0][3] = CONTROLLER_KEY_DOWN;
    g_script_host.key_states[1][4] = CONTROLLER_KEY_UP;
    ASSERT_TRUE(step());
    EXPECT_EQ(eval_inspect("$calls.select { |c| [:down, :held, :up].include?(c[0]) }"), "[[:down, 1, 3], [:up, 2, 4]]");
    // The report made key 3 held; the poll after the drain finds player one's slot empty, so the
    // held key is released and its release reported at the next step.
    EXPECT_EQ(g_script_host.key_states[0][3], CONTROLLER_KEY_UP);
    EXPECT_EQ(g_script_host.key_states[1][4], CONTROLLER_KEY_NONE);
    eval("$calls.clear");
    ASSERT_TRUE(step());
    EXPECT_EQ(eval_inspect("$calls.select { |c| [:down, :held, :up].include?(c[0]) }"), "[[:up, 1, 3]]");
}

TEST_F(SimulationStep, PendingLogEntriesReachTheRuntime)
{
    log_warn("Sim", "a warning for the console %d", 42);
    ASSERT_TRUE(step());
    EXPECT_EQ(eval_inspect("$calls.find { |c| c[0] == :log && c[2] == 'Sim' }"),
              "[:log, 3, \"Sim\", \"a warning for the console 42\"]");
}

TEST_F(SimulationStep, InTheBackgroundAStepDoesNothing)
{
    int64_t before = mrb_integer(eval("$ticks"));
    g_frame_sync.in_background.store(1);
    EXPECT_TRUE(step());
    g_frame_sync.in_background.store(0);
    EXPECT_EQ(mrb_integer(eval("$ticks")), before);
    EXPECT_EQ(drain_commands(), 0);
}

TEST_F(SimulationStep, RebootReplacesTheVmAndQueuesNothing)
{
    eval("$marker = :old_vm\n$qvk.instance_variable_set(:@reboot_requested, true)");
    EXPECT_TRUE(step());
    EXPECT_EQ(drain_commands(), 0);
    ASSERT_NE(g_script_host.vm, nullptr);
    EXPECT_EQ(eval_inspect("$marker"), "nil");
    EXPECT_EQ(eval_inspect("$ticks"), "nil");  // the game's code has not run in the new VM yet
    // A second reboot in a row still leaves one working VM, and the game carries on in it.
    eval("$qvk.instance_variable_set(:@reboot_requested, true)");
    EXPECT_TRUE(step());
    EXPECT_EQ(eval_inspect("{ x: 5 }.x"), "5");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(step());
    EXPECT_EQ(drain_commands(), 4);
    EXPECT_NE(eval_inspect("$ticks"), "nil");
}

// A game that clears its own long-lived list every tick and refills it one new Hash at a time stalls
// mruby's incremental collector for good; the step's heap watch collects in full before the heap
// has grown past its bound. Without the watch (growth 0) the same game grows it step after step.
TEST_F(SimulationStep, TheHeapWatchBoundsAGameRefillingItsOwnListEveryTick)
{
    eval("$own = []\n"
         "def tick args\n"
         "  $ticks = ($ticks || 0) + 1\n"
         "  $own.clear\n"
         "  3000.times { |i| $own << { x: i, y: 0, w: 8, h: 8, path: 'sprites/s.png' } }\n"
         "end\n");
    const HeapWatch* watch = simulation_heap_watch();
    const int32_t default_growth = cvar_get_int("simulation.full_gc_growth", 0);
    struct Case {
        const char* growth;
        bool bounded;
    };
    const Case cases[] = {{"4", true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.growth);
        ASSERT_TRUE(cvar_set("simulation.full_gc_growth", c.growth));
        const uint64_t collections_before = watch->collections;
        size_t most = 0;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(step());
            drain_commands();
            if (g_script_host.vm->gc.live > most) most = g_script_host.vm->gc.live;
        }
        // Bounded: four times the watch's floor of 50,000 objects and one tick's 6,000. The 100
        // ticks allocate 600,000.
        const size_t bound = 4 * HEAP_WATCH_MIN_BASE + 50000;
        if (c.bounded) {
            EXPECT_LE(most, bound);
            EXPECT_GT(watch->collections, collections_before);
        } else {
            EXPECT_GT(most, bound);
            EXPECT_EQ(watch->collections, collections_before);
        }
    }
    ASSERT_TRUE(cvar_set("simulation.full_gc_growth", std::to_string(default_growth).c_str()));
    eval("$own = nil\ndef tick args\n  $ticks = ($ticks || 0) + 1\nend\n");
}

}  // namespace

namespace {

// A framework container compiled here from source, standing in for the embedded one.
std::vector<uint8_t> compile_framework(const char* source)
{
    mrb_state* mrb = mrb_open();
    mrbc_context* cxt = mrbc_context_new(mrb);
    cxt->no_exec = TRUE;
    mrb_value proc = mrb_load_string_cxt(mrb, source, cxt);
    std::vector<uint8_t> out;
    uint8_t* bin = nullptr;
    size_t size = 0;
    if (mrb_proc_p(proc) && mrb_dump_irep(mrb, mrb_proc_ptr(proc)->body.irep, 0, &bin, &size) == MRB_DUMP_OK) {
        out.assign(bin, bin + size);
        mrb_free(mrb, bin);
    }
    mrbc_context_free(mrb, cxt);
    mrb_close(mrb);
    return out;
}

// The engine's boot requires these framework classes; a broken framework leaves one out or raises.
const char* const kMinimalFramework =
    "module QVK; class OpenEntity; end; class StrictEntity; end; end\n"
    "module AttrSprite; end\nclass QVKTopLevelOutputs; end\n"
    "class QVKRuntime\n  def initialize(*a); %s; end\n  def ffi_draw; nil; end\nend\n";

TEST_F(SimulationStep, BootFailuresAreReportedNotIgnored)
{
    struct Case {
        const char* source;
        const char* error_part;
    } cases[] = {
        {"raise 'framework broke'", "framework failed to load"},
        {"module QVK; end", "Script host set-up failed"},
        {"@@runtime_raises", "Couldn't create the runtime object"},
    };
    // Each failure reads the same whether the boot opens its VM or takes one that start-up prepared
    // on another thread.
    for (bool prepared : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(prepared ? "prepared VM" : "VM opened by the boot");
        std::string source = c.source;
        if (source == "@@runtime_raises") {
            char text[512];
            std::snprintf(text, sizeof text, kMinimalFramework, "raise ArgumentError, 'no runtime today'");
            source = text;
        }
        std::vector<uint8_t> framework = compile_framework(source.c_str());
        ASSERT_FALSE(framework.empty()) << c.source;
        if (prepared) std::thread([&framework] { script_vm_prepare(framework.data()); }).join();
        EXPECT_FALSE(script_vm_boot_with(framework.data(), g_render_context, "x", "x ", "/tmp", "/tmp")) << c.source;
        EXPECT_NE(std::string(script_vm_boot_error()).find(c.error_part), std::string::npos)
            << c.source << " gave: " << script_vm_boot_error();
        // Nothing calls into a half-made VM: it is closed, and a step runs as without one.
        EXPECT_FALSE(script_host_has_vm()) << c.source;
        EXPECT_TRUE(simulation_step()) << c.source;
        while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) msgbuf_release(b);
    }
    // The engine's own framework boots again afterwards, also over a VM prepared for another
    // framework (dropped) and over one prepared for its own.
    std::vector<uint8_t> broken = compile_framework("raise 'framework broke'");
    script_vm_prepare(broken.data());
    EXPECT_TRUE(script_vm_boot(g_render_context, g_startup_copies.argv0, g_startup_copies.command_line,
                               g_startup_copies.game_dir, g_startup_copies.base_dir));
    EXPECT_STREQ(script_vm_boot_error(), "");
    std::thread([] { script_vm_prepare(script_framework_bytecode()); }).join();
    EXPECT_TRUE(script_vm_boot(g_render_context, g_startup_copies.argv0, g_startup_copies.command_line,
                               g_startup_copies.game_dir, g_startup_copies.base_dir));
    EXPECT_STREQ(script_vm_boot_error(), "");
    EXPECT_TRUE(simulation_step());
    while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) msgbuf_release(b);
}

}  // namespace
