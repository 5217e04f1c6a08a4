// Script-test runner: starts the real engine headless on a fresh temporary game directory (the same
// start-up and VM boot the game gets: framework, natives, runtime object), then runs Ruby test files
// inside that VM on the main thread with the assertions of tests/script/assert.rb, prints every
// failure with its file and line, and ends with 'N passed, N failed'.
//   velmor_script_tests ASSERT_RB TEST_RB...
//   velmor_script_tests ASSERT_RB --as-game-file TEST_RB
// With --as-game-file the one test file is loaded the way a game's own file is: app/main.rb
// requires it, and the runtime's real tick loads app/main.rb.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program/main_loop.h"
#include "program/startup.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

namespace fs = std::filesystem;

static std::string read_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr const char* GAME_FILE_TEST_PATH = "app/script_test.rb";

static fs::path make_game_dir(const char* game_file_test)
{
    std::string tmpl = (fs::temp_directory_path() / "velmor-script-game-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    fs::path dir(tmpl);
    fs::create_directories(dir / "metadata");
    fs::create_directories(dir / "app");
    std::ofstream(dir / "metadata" / "game_metadata.txt")
        << "devid=scripttests\ndevtitle=Script Tests\ngameid=scripttests\ngametitle=Script Tests\nversion=1.0\n";
    if (game_file_test) {
        fs::copy_file(game_file_test, dir / GAME_FILE_TEST_PATH);
        std::ofstream(dir / "app" / "main.rb") << "require \"" << GAME_FILE_TEST_PATH << "\"\n\ndef tick args\nend\n";
    } else {
        std::ofstream(dir / "app" / "main.rb") << "def tick args\nend\n";
    }
    const char* font = std::getenv("VELMOR_TEST_FONT");
    fs::copy_file(font && *font ? font : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "font.ttf");
    return dir;
}

static mrb_value read_results(mrb_state* mrb, void* out)
{
    auto* counts = static_cast<long*>(out);
    mrb_value mod = mrb_obj_value(mrb_module_get(mrb, "ScriptAssert"));
    counts[0] = static_cast<long>(mrb_integer(mrb_funcall(mrb, mod, "passed", 0)));
    mrb_value failures = mrb_funcall(mrb, mod, "failures", 0);
    for (mrb_int i = 0; i < RARRAY_LEN(failures); ++i) {
        mrb_value line = mrb_ary_ref(mrb, failures, i);
        std::printf("FAIL %s\n", mrb_string_value_cstr(mrb, &line));
    }
    counts[1] = static_cast<long>(RARRAY_LEN(failures));
    return mrb_nil_value();
}

// Runs the runtime's ticks until app/main.rb (and so the test file it requires) has loaded and the
// game booted; false when it failed to load or never got there.
static bool tick_until_booted(mrb_state* mrb)
{
    mrb_value runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$qvk"));
    mrb_int clock = 1000;
    for (int pass = 0; pass < 600; ++pass) {
        clock += 16;
        mrb_value tick = mrb_int_value(mrb, clock);
        script_call_name(mrb, runtime, "__sdl_tick__", 1, &tick);
        mrb_value status = script_call_name(mrb, runtime, "load_status", 0, nullptr);
        if (!mrb_symbol_p(status)) return false;
        const char* name = mrb_sym_name(mrb, mrb_symbol(status));
        if (std::strcmp(name, "ready") == 0) return true;
        if (std::strcmp(name, "main_rb_load_error_shown") == 0) return false;
    }
    return false;
}

int main(int argc, char** argv)
{
    const bool as_game_file = argc == 4 && std::strcmp(argv[2], "--as-game-file") == 0;
    if (argc < 3 || (!as_game_file && std::strcmp(argv[2], "--as-game-file") == 0)) {
        std::fprintf(stderr, "usage: %s ASSERT_RB TEST_RB...\n       %s ASSERT_RB --as-game-file TEST_RB\n", argv[0],
                     argv[0]);
        return 2;
    }
    fs::path game = make_game_dir(as_game_file ? argv[3] : nullptr);
    if (game.empty()) return 2;
    std::string game_arg = game.string();
    char* startup_argv[] = {argv[0], game_arg.data(), nullptr};
    engine_startup(2, startup_argv);

    mrb_state* mrb = g_script_host.vm;
    long passed = 0, failed = 0;
    if (!mrb) {
        std::printf("FAIL the script VM did not boot\n");
        failed = 1;
    } else {
        mrb_value ignored;
        std::string shim = read_text(argv[1]);
        if (!script_eval(mrb, shim.c_str(), argv[1], &ignored)) failed += 1;
        if (as_game_file) {
            mrb_gv_set(mrb, mrb_intern_lit(mrb, "$script_test_file"), mrb_str_new_cstr(mrb, GAME_FILE_TEST_PATH));
            if (!tick_until_booted(mrb)) {
                std::printf("FAIL %s: loaded as a game file, it did not load and boot (see the log above)\n", argv[3]);
                ++failed;
            }
        }
        for (int i = 2; i < argc && !as_game_file; ++i) {
            mrb_gv_set(mrb, mrb_intern_lit(mrb, "$script_test_file"), mrb_str_new_cstr(mrb, argv[i]));
            std::string source = read_text(argv[i]);
            if (source.empty()) {
                std::printf("FAIL %s: missing or empty test file\n", argv[i]);
                ++failed;
                continue;
            }
            if (!script_eval(mrb, source.c_str(), argv[i], &ignored)) {
                std::printf("FAIL %s: the file raised outside any assert block (see the log above)\n", argv[i]);
                ++failed;
            }
        }
        long counts[2] = {0, 0};
        if (script_protect(mrb, read_results, counts, nullptr)) {
            passed += counts[0];
            failed += counts[1];
        } else {
            ++failed;
        }
    }
    std::printf("%ld passed, %ld failed\n", passed, failed);
    std::fflush(stdout);
    engine_shutdown();
    fs::remove_all(game);
    return failed == 0 && passed > 0 ? 0 : 1;
}
