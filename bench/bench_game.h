// The benchmark programs' game: a temporary directory with the metadata, app/main.rb and the
// font the engine needs to start.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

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
