// Bare renderer floor of the sprite benchmark: SDL's renderer used directly, no scripts, no command
// stream. N copies of one 32x32 texture move, bounce at the edges of the 1280x720 canvas and
// rotate; each frame polls events, draws every copy with one rotated copy call and presents. The
// canvas is scaled into a window of the given size, as the engine scales its logical canvas.
// One thread. Like the engine it keeps at most two presented frames in flight (render/frame_pacing),
// so its frame time is the driver's drawing rate, not how fast a software driver queues frames.
// Writes one CSV row per frame in the engine's bench-timing format
// (frame,START,POLL,RUN,PRESENT,INDEX,CPU,), CPU being the process's CPU time at the frame's start.
//   velmor_bare_sdl IMAGE N FRAMES CSV [WINDOW_W WINDOW_H [SEED]]
#include <SDL.h>
#include <stb_image.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/frame_pacing.h"

namespace {

constexpr int kCanvasW = 1280;
constexpr int kCanvasH = 720;
constexpr float kSize = 32.0f;

struct Sprite {
    float x, y, dx, dy, angle, spin;
};

struct FrameRow {
    int64_t start, poll, run, present, cpu;
};

int64_t clock_ns(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }

// Small deterministic generator so every run with one seed starts the same scene.
uint32_t next_random(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

float random_range(uint32_t* state, float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(next_random(state) % 1000000u) / 1000000.0f;
}

SDL_Texture* load_texture(SDL_Renderer* renderer, const char* path)
{
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(path, &w, &h, &channels, 4);
    if (!pixels) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (t) {
        SDL_UpdateTexture(t, nullptr, pixels, w * 4);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    }
    stbi_image_free(pixels);
    return t;
}

// The run phase of one frame: clear, move every sprite, one rotated copy per sprite. Kept out of
// line so an instruction profile can select it by name (valgrind --toggle-collect='run_frame*').
__attribute__((noinline)) void run_frame(SDL_Renderer* renderer, SDL_Texture* texture, std::vector<Sprite>& sprites)
{
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (Sprite& s : sprites) {
        s.x += s.dx;
        s.y += s.dy;
        if (s.x < 0.0f || s.x > kCanvasW - kSize) s.dx = -s.dx;
        if (s.y < 0.0f || s.y > kCanvasH - kSize) s.dy = -s.dy;
        s.angle += s.spin;
        const SDL_FRect dst = {s.x, s.y, kSize, kSize};
        SDL_RenderCopyExF(renderer, texture, nullptr, &dst, s.angle, nullptr, SDL_FLIP_NONE);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s IMAGE N FRAMES CSV [WINDOW_W WINDOW_H [SEED]]\n", argv[0]);
        return 2;
    }
    const char* image = argv[1];
    const long n = std::strtol(argv[2], nullptr, 10);
    const long frames = std::strtol(argv[3], nullptr, 10);
    const char* csv = argv[4];
    const long window_w = argc > 6 ? std::strtol(argv[5], nullptr, 10) : kCanvasW;
    const long window_h = argc > 6 ? std::strtol(argv[6], nullptr, 10) : kCanvasH;
    uint32_t seed = argc > 7 ? static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)) : 12345u;
    if (n < 0 || n > 10000000 || frames <= 0 || frames > 10000000 || seed == 0 || window_w <= 0 ||
        window_w > 16384 || window_h <= 0 || window_h > 16384) {
        std::fprintf(stderr, "bad N, FRAMES, window size or SEED\n");
        return 2;
    }

    // The engine's choices: OpenGL first, batching on, nearest sampling, vsync only when asked.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          static_cast<int>(window_w), static_cast<int>(window_h), 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (renderer) SDL_RenderSetLogicalSize(renderer, kCanvasW, kCanvasH);
    SDL_Texture* texture = renderer ? load_texture(renderer, image) : nullptr;
    if (!texture) {
        std::fprintf(stderr, "set-up failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    FramePacing* pacing = frame_pacing_create(renderer);
    std::fprintf(stderr, "bare: renderer %s, window %ldx%ld, %ld sprites, %ld frames\n", info.name, window_w,
                 window_h, n, frames);

    std::vector<Sprite> sprites(static_cast<size_t>(n));
    for (Sprite& s : sprites) {
        s.x = random_range(&seed, 0.0f, kCanvasW - kSize);
        s.y = random_range(&seed, 0.0f, kCanvasH - kSize);
        s.dx = random_range(&seed, -3.0f, 3.0f);
        s.dy = random_range(&seed, -3.0f, 3.0f);
        s.angle = random_range(&seed, 0.0f, 360.0f);
        s.spin = random_range(&seed, -2.0f, 2.0f);
    }

    std::vector<FrameRow> rows;
    rows.reserve(static_cast<size_t>(frames));
    bool quit = false;
    for (long f = 0; f < frames && !quit; ++f) {
        FrameRow row{};
        row.start = now_ns();
        row.cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) quit = true;
        }
        row.poll = now_ns();
        run_frame(renderer, texture, sprites);
        row.run = now_ns();
        SDL_RenderPresent(renderer);
        frame_pacing_after_present(pacing);
        row.present = now_ns();
        rows.push_back(row);
    }
    frame_pacing_finish(renderer);  // every frame presented is drawn: the end of the drawing-rate span
    const int64_t drained = now_ns();

    SDL_DestroyTexture(texture);
    frame_pacing_destroy(pacing);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();

    FILE* out = std::fopen(csv, "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", csv);
        return 1;
    }
    std::fprintf(out, "kind,start_ns,phase1_ns,phase2_ns,phase3_ns,phase4_ns,phase5_ns,phase6_ns\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const FrameRow& r = rows[i];
        std::fprintf(out, "frame,%lld,%lld,%lld,%lld,%ld,%lld,\n", static_cast<long long>(r.start),
                     static_cast<long long>(r.poll - r.start), static_cast<long long>(r.run - r.poll),
                     static_cast<long long>(r.present - r.run), static_cast<long>(i), static_cast<long long>(r.cpu));
    }
    std::fprintf(out, "drained,%lld\n", static_cast<long long>(drained));
    return std::fclose(out) == 0 ? 0 : 1;
}
