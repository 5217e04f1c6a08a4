// Script benchmark host: starts the real engine headless on a temporary game directory (the same
// start-up and VM boot a game gets) and runs a Ruby benchmark file inside that VM on the main thread,
// after the timing helpers in lib/measure.rb beside it. The file prints its own figures.
//   velmor_script_bench BENCH_RB
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program/main_loop.h"
#include "program/startup.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

namespace fs = std::filesystem;

static std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BENCH_RB\n", argv[0]);
        return 2;
    }
    const std::string source = read_text(argv[1]);
    const fs::path helpers_path = fs::path(argv[1]).parent_path() / "lib" / "measure.rb";
    const std::string helpers = read_text(helpers_path);
    if (source.empty() || helpers.empty()) {
        std::fprintf(stderr, "%s or %s: missing or empty\n", argv[1], helpers_path.c_str());
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 2;
    fs::path game(tmpl);
    fs::create_directories(game / "metadata");
    std::ofstream(game / "metadata" / "game_metadata.txt")
        << "devid=bench\ndevtitle=Bench\ngameid=bench\ngametitle=Bench\nversion=1\n";
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", game / "font.ttf");
    // Benchmarks print their own figures; keep the engine's log off standard output.
    char exe[] = "velmor_script_bench";
    std::string game_arg = game.string();
    char set[] = "--set", name[] = "log.stdout", value[] = "false";
    char* startup_argv[] = {exe, game_arg.data(), set, name, value, nullptr};
    engine_startup(5, startup_argv);
    mrb_value ignored;
    bool ok = g_script_host.vm && script_eval(g_script_host.vm, helpers.c_str(), helpers_path.c_str(), &ignored) &&
              script_eval(g_script_host.vm, source.c_str(), argv[1], &ignored);
    std::fflush(stdout);
    engine_shutdown();
    fs::remove_all(game);
    return ok ? 0 : 1;
}
