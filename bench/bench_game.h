// The benchmark programs' game: a temporary directory with the metadata, app/main.rb and the
// font the engine needs to start; and the headless engine started on it for benchmarks that step
// the simulation themselves.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "program/startup.h"
#include "render/render_context.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"

// An empty path when the directory cannot be made.
inline std::filesystem::path bench_make_game(const char* prefix, const char* main_rb)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return {};
    fs::path game(tmpl);
    fs::create_directories(game / "metadata");
    fs::create_directories(game / "app");
    std::ofstream(game / "metadata" / "game_metadata.txt")
        << "devid=bench\ndevtitle=Bench\ngameid=bench\ngametitle=Bench\nversion=1\n";
    std::ofstream(game / "app" / "main.rb") << main_rb;
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", game / "font.ttf");
    return game;
}

// Starts the engine on the game without log output on standard output, stepping uncapped, and
// attaches the simulation to the render context so the caller can call simulation_step itself.
// False (with a line on standard error naming the program) when no VM came up.
inline bool bench_start_engine(const char* program, const std::filesystem::path& game)
{
    std::string exe = program, game_arg = game.string();
    char set[] = "--set", log_name[] = "log.stdout", log_value[] = "false", uncapped_name[] = "simulation.uncapped",
         uncapped_value[] = "true";
    char* startup_argv[] = {exe.data(), game_arg.data(), set, log_name, log_value, set, uncapped_name, uncapped_value,
                            nullptr};
    engine_startup(8, startup_argv);
    simulation_attach(g_render_context);
    if (!g_script_host.vm) {
        std::fprintf(stderr, "%s: the engine did not start a VM\n", program);
        return false;
    }
    return true;
}
