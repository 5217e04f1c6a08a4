// Script-test runner: starts the real engine headless on a fresh temporary game directory (the same
// start-up and VM boot the game gets: framework, natives, runtime object), then runs Ruby test files
// inside that VM on the main thread with the assertions of tests/script/assert.rb, prints every
// failure with its file and line, and ends with 'N passed, N failed'.
//   velmor_script_tests ASSERT_RB TEST_RB...
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/main_loop.h"
#include "engine/startup.h"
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

static fs::path make_game_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "velmor-script-game-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    fs::path dir(tmpl);
    fs::create_directories(dir / "metadata");
    fs::create_directories(dir / "app");
    std::ofstream(dir / "metadata" / "game_metadata.txt")
        << "devid=scripttests\ndevtitle=Script Tests\ngameid=scripttests\ngametitle=Script Tests\nversion=1.0\n";
    std::ofstream(dir / "app" / "main.rb") << "def tick args\nend\n";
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

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ASSERT_RB TEST_RB...\n", argv[0]);
        return 2;
    }
    fs::path game = make_game_dir();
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
        for (int i = 2; i < argc; ++i) {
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
