// Encode benchmark: the cost per sprite of turning a tick's outputs into render records, measured
// inside the real engine. The engine starts headless on a temporary game that pushes N sprites
// (Hashes, or attr_sprite objects) into args.outputs.sprites; once the game ticks, the same outputs
// are encoded again and again into a fresh command buffer and timed.
//   velmor_encode_bench [N] [hashes|objects]     (the second argument: that kind only)
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_game.h"
#include "draw/render_stream.h"
#include "engine/cvar.h"
#include "engine/msgbuf.h"
#include "program/main_loop.h"
#include "program/startup.h"
#include "render/render_context.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"

namespace fs = std::filesystem;

static const char* kGame = R"RUBY(
class BenchSprite
  attr_sprite
  def initialize(i)
    @x = (i * 37) % 1280; @y = (i * 53) % 720; @w = 32; @h = 32
    @path = "pixel"; @angle = i % 360; @r = 200; @g = 100; @b = 50; @a = 255
  end
end

def tick args
  n = $bench_n
  if $bench_kind == :objects
    $objects ||= n.times.map { |i| BenchSprite.new(i) }
    args.outputs.sprites.concat($objects)
  else
    $hashes ||= n.times.map { |i| { x: (i * 37) % 1280, y: (i * 53) % 720, w: 32, h: 32, path: "pixel",
                                    angle: i % 360, r: 200, g: 100, b: 50, a: 255 } }
    args.outputs.sprites.concat($hashes)
  end
end
)RUBY";

static double now_ns()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1e9 / static_cast<double>(SDL_GetPerformanceFrequency());
}

// One encoding of the outputs; callgrind's --toggle-collect names this function.
__attribute__((noinline)) void encode_outputs_once(ScriptHost* host, RenderContext* ctx)
{
    simulation_encode_outputs(host, ctx);
}

// Encodes the outputs the last tick left, `rounds` times; returns the best ns per sprite and the
// bytes one encoding wrote (a check that the sprites were really there).
static double time_encode(int n, int rounds, uint64_t* bytes)
{
    ScriptHost* host = &g_script_host;
    RenderContext* ctx = g_render_context;
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        MessageBuffer* buffer = msgbuf_acquire();
        rstream_write_header(buffer);
        current_command_buffer = buffer;
        int arena = mrb_gc_arena_save(host->vm);
        double t0 = now_ns();
        encode_outputs_once(host, ctx);
        double dt = now_ns() - t0;
        mrb_gc_arena_restore(host->vm, arena);
        current_command_buffer = nullptr;
        *bytes = buffer->length;
        msgbuf_release(buffer);
        best = std::min(best, dt / n);
    }
    return best;
}

int main(int argc, char** argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (n <= 0) n = 10000;
    fs::path game = bench_make_game("velmor-encode", kGame);
    if (game.empty()) return 2;
    char exe[] = "velmor_encode_bench", set[] = "--set", name[] = "log.stdout", value[] = "false";
    std::string game_arg = game.string();
    char* startup_argv[] = {exe, game_arg.data(), set, name, value, nullptr};
    engine_startup(5, startup_argv);
    simulation_attach(g_render_context);

    std::printf("%-22s %8s %18s %16s\n", "sprites", "N", "encode ns/sprite", "bytes/sprite");
    double best_ns[2] = {0.0, 0.0};
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const char* kind : {"hashes", "objects"}) {
        if (only && std::strcmp(only, kind) != 0) continue;
        char setup[128];
        std::snprintf(setup, sizeof setup, "$bench_n = %d; $bench_kind = :%s; $hashes = nil; $objects = nil", n, kind);
        mrb_value ignored;
        script_eval(g_script_host.vm, setup, "(bench)", &ignored);
        // Let the game load, boot and tick with the sprites in its outputs.
        for (int i = 0; i < 6; ++i) {
            SDL_Delay(17);
            simulation_step();
            while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) msgbuf_release(b);
        }
        uint64_t bytes = 0;
        double ns = time_encode(n, 20, &bytes);
        std::printf("%-22s %8d %18.1f %16.1f\n", kind[0] == 'h' ? "Hash sprites" : "attr_sprite objects", n, ns,
                    static_cast<double>(bytes) / n);
        best_ns[kind[0] == 'h' ? 0 : 1] = ns;
    }
    if (best_ns[0] > 0.0 && best_ns[1] > 0.0) std::printf("attr_sprite / Hash encode: %.2f\n", best_ns[1] / best_ns[0]);
    std::fflush(stdout);
    engine_shutdown();
    fs::remove_all(game);
    return 0;
}
