// FFI::File on real files: a temporary game directory (mounted, and the write directory) and a
// base directory; writes go through the native file system, reads through the virtual one.
// Also FFI::CPtr, the registration and the path rules.
#include "services/ffi.h"
#include "services/ffi_paths.h"
#include "services/ffi_state.h"

#include "script_host/mruby_compat.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <physfs.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Adapts mrb_load_string to the callback shape script_protect takes; source is the NUL-terminated
// Ruby text.
mrb_value load_body(mrb_state* mrb, void* source)
{
    return mrb_load_string(mrb, static_cast<const char*>(source));
}

// Reads the file in binary mode, so embedded NUL bytes survive into the comparison.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates missing parent directories first, so a test can place a file at a nested path in one
// call.
void spit(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a fresh temporary root holding game and base, a PhysFS instance whose write
// directory and only mount are both game, and an mruby state with FFI registered and $f bound to
// an FFI::File.
class FfiFile : public ::testing::Test {
protected:
    mrb_state* mrb = nullptr;
    fs::path root;
    fs::path game;
    fs::path base;

    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the name of the
        // directory it created.
        char pattern[] = "/tmp/velmor_ffi_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        game = root / "game";
        base = root / "base";
        fs::create_directories(game);
        fs::create_directories(base);
        ASSERT_TRUE(PHYSFS_init("velmor_native_tests")) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
        ASSERT_TRUE(PHYSFS_setWriteDir(game.c_str()));
        ASSERT_TRUE(PHYSFS_mount(game.c_str(), nullptr, 1));

        // Boot arguments are set before mrb_open and ffi_register; RegistrationStateAndHandles
        // shows get_game_dir and get_base_dir answering exactly these paths.
        ffi_state_set_boot_args(game.c_str(), base.c_str(), nullptr);
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        mrb_value out;
        // Registration runs under script_protect, so a raise inside ffi_register fails the setup
        // instead of escaping into the test runner.
        ASSERT_TRUE(script_protect(mrb, [](mrb_state* m, void*) { ffi_register(m); return mrb_nil_value(); }, nullptr, &out));
        run("$f = FFI::File.new");
    }
    void TearDown() override
    {
        // mrb is still null if SetUp stopped at an assertion before mrb_open, hence the check;
        // PhysFS is shut down and the directories removed afterwards.
        if (mrb) mrb_close(mrb);
        PHYSFS_deinit();
        fs::remove_all(root);
    }

    mrb_value run(const std::string& source)
    {
        mrb_value out;
        // On a raise the failure is recorded with the exception text and nil is returned, so the
        // test keeps going and its remaining checks still run.
        if (!script_protect(mrb, load_body, const_cast<char*>(source.c_str()), &out)) {
            char* text = script_exception_text(mrb, out);
            ADD_FAILURE() << source << " raised " << (text ? text : "?");
            SDL_free(text);
            return mrb_nil_value();
        }
        return out;
    }
    std::string inspect(const std::string& source)
    {
        // Returning Ruby's inspect text lets expectations compare literal strings such as "[true,
        // \"\"]".
        mrb_value v = run(source);
        mrb_value text = mrb_inspect(mrb, v);
        return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
    }
    // "Class: message" of what the source raised, or "" when it did not raise.
    std::string run_error(const std::string& source)
    {
        mrb_value out;
        if (script_protect(mrb, load_body, const_cast<char*>(source.c_str()), &out)) return "";
        mrb_value message = mrb_funcall(mrb, out, "message", 0);
        return std::string(mrb_obj_classname(mrb, out)) + ": " + std::string(RSTRING_PTR(message), RSTRING_LEN(message));
    }
};

}  // namespace

TEST_F(FfiFile, WriteCreatesDirectoriesAndReadsBackBytes)
{
    // The Ruby literal holds a NUL byte; the 8-byte std::string checks that write stores all 8
    // bytes rather than stopping at the NUL.
    EXPECT_EQ(inspect("$f.write('a/b/c.bin', \"hi\\0there\")"), "true");
    EXPECT_EQ(slurp(game / "a/b/c.bin"), std::string("hi\0there", 8));
    EXPECT_EQ(inspect("$f.read('a/b/c.bin') == \"hi\\0there\""), "true");
    EXPECT_EQ(inspect("$f.append('a/b/c.bin', '!!')"), "true");
    EXPECT_EQ(inspect("$f.read('a/b/c.bin') == \"hi\\0there!!\""), "true");

    // An empty write truncates; an empty file reads as an empty String, not nil.
    EXPECT_EQ(inspect("[$f.write('a/b/c.bin', ''), $f.read('a/b/c.bin')]"), "[true, \"\"]");
    // A missing file reads as nil, which stays distinct from the empty String an empty file gives.
    EXPECT_EQ(inspect("$f.read('missing.txt')"), "nil");

    // The _root variants write below the base directory; the next two checks confirm the bytes
    // landed there and nothing appeared in the game directory.
    EXPECT_EQ(inspect("[$f.write_root('logs/all.log', 'one'), $f.append_root('logs/all.log', 'two')]"), "[true, true]");
    EXPECT_EQ(slurp(base / "logs/all.log"), "onetwo");
    EXPECT_FALSE(fs::exists(game / "logs"));
}

// Where read answers nil (the virtual file system follows no link), read_in_game_dir reads a file a
// link inside the game directory leads to, and says why it reads nothing else.
TEST_F(FfiFile, ReadInGameDirFollowsLinksInsideAndSaysWhyNot)
{
    // Sets up a relative link to a real file inside the game directory, a link leading out to the
    // base directory, and a plain directory.
    spit(game / "replays/run.txt", "keys");
    fs::create_symlink("replays/run.txt", game / "latest.txt");
    fs::create_symlink(root / "base", game / "away");
    fs::create_directories(game / "adir");
    // Plain read answers nil for both the link and the directory; this is the baseline
    // read_in_game_dir is compared against.
    EXPECT_EQ(inspect("[$f.read('latest.txt'), $f.read('adir')]"), "[nil, nil]");
    const struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"latest.txt", "[\"keys\", nil]"},
        {"replays/run.txt", "[\"keys\", nil]"},
        {"missing.txt", "[nil, nil]"},
        {"adir", "[nil, \"it is a directory, not a file\"]"},
        {"../game/latest.txt", "[nil, \"the path climbs out of its directory with \\\"..\\\"\"]"},
    };
    // Each answer is [contents, reason]; the reason is nil both when the file was read and when
    // nothing is there at all.
    for (const auto& c : cases) {
        EXPECT_EQ(inspect(std::string("$f.read_in_game_dir('") + c.path + "')"), c.answer) << c.path;
    }
    // Checked by substring because the reason embeds the canonical path of the temporary base
    // directory, which differs on every run.
    const std::string away = inspect("$f.read_in_game_dir('away')");
    EXPECT_NE(away.find("it is a symbolic link to " + fs::canonical(root / "base").string() + ", outside the game "
                        "directory"), std::string::npos) << away;
}

// read_or_why reads as read does (no link followed) and answers why it read nothing, for its caller
// to say in its own words: nil when nothing is there.
TEST_F(FfiFile, ReadOrWhyAnswersWhyReadReadNothing)
{
    spit(game / "lib/real.rb", "code");
    fs::create_symlink("lib/real.rb", game / "inlink.rb");
    fs::create_directories(game / "adir");
    const struct {
        const char* path;
        std::string answer;
    } cases[] = {
        {"lib/real.rb", "[\"code\", nil]"},
        {"missing.rb", "[nil, nil]"},
        {"adir", "[nil, \"it is a directory, not a regular file\"]"},
        {"inlink.rb", "[nil, \"it is a symbolic link in " + game.string() + "/, which game files are not read through\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inspect(std::string("$f.read_or_why('") + c.path + "')"), c.answer) << c.path;
    }
}

TEST_F(FfiFile, WritesRefuseUnsafePaths)
{
    const std::string escape = (root / "escaped.txt").string();
    // Each entry is a Ruby literal: empty, absolute outside the game directory, climbing with
    // "..", ending in "..", holding a NUL, climbing with backslashes, and the root itself.
    const std::string paths[] = {"''", "'" + escape + "'", "'../escaped.txt'", "'a/../../escaped.txt'", "'a/..'",
                                 "\"x\\0y\"", "'..\\\\escaped.txt'", "'/'"};
    const char* methods[] = {"write", "append", "write_root", "append_root"};
    for (const char* method : methods) {
        for (const std::string& path : paths) {
            std::string source = std::string("$f.") + method + "(" + path + ", 'data')";
            // Every method must answer false for every refused path rather than raise.
            EXPECT_EQ(inspect(source), "false") << source;
        }
    }
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    // "x\0y" must not be written as a file cut short at the NUL.
    EXPECT_FALSE(fs::exists(game / "x"));
    // A name that merely contains two dots is an ordinary name.
    EXPECT_EQ(inspect("$f.write('a..b/c..', 'ok')"), "true");
    // Only a whole ".." component is refused; dots inside a name pass.
    EXPECT_EQ(slurp(game / "a..b/c.."), "ok");
}

TEST_F(FfiFile, DeleteRemovesAndReportsVfsErrors)
{
    spit(game / "gone.txt", "x");
    spit(game / "full/keep.txt", "x");
    // delete answers nil on success, and afterwards neither path_exists nor read sees the file.
    EXPECT_EQ(inspect("[$f.delete('gone.txt'), $f.path_exists('gone.txt'), $f.read('gone.txt')]"), "[nil, false, nil]");
    EXPECT_FALSE(fs::exists(game / "gone.txt"));

    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"'gone.txt'",  "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
        {"'full'",      "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
        {"'../game'",   "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
        {"'/full'",     "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
        {"''",          "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
    };
    // Failures raise RuntimeError naming the PhysFS code: deleting gone.txt a second time gives
    // NOT_FOUND, the non-empty directory DIR_NOT_EMPTY, and "..", a leading slash or an empty name
    // BAD_FILENAME.
    for (const auto& c : cases) EXPECT_EQ(run_error(std::string("$f.delete(") + c.path + ")"), c.error) << c.path;
    EXPECT_TRUE(fs::exists(game / "full/keep.txt"));

    // An empty path must not remove the (empty) write directory itself.
    fs::create_directories(root / "empty_write_dir");
    // In an empty write directory an empty path would name that directory itself, and deleting it
    // would succeed; the call must raise and leave the directory in place.
    ASSERT_TRUE(PHYSFS_setWriteDir((root / "empty_write_dir").c_str()));
    EXPECT_NE(run_error("$f.delete('')"), "");
    EXPECT_TRUE(fs::exists(root / "empty_write_dir"));

    // With no write directory at all, delete raises NO_WRITE_DIR before looking at the path.
    ASSERT_TRUE(PHYSFS_setWriteDir(nullptr));
    EXPECT_EQ(run_error("$f.delete('full/keep.txt')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NO_WRITE_DIR");
}

// delete_game_file removes below the game directory, where write puts files, whatever the write
// directory is: here the base directory, which the game directory is not below.
TEST_F(FfiFile, DeleteGameFileRemovesBelowTheGameDirectory)
{
    // With the write directory moved to base, write still lands under game; the checks below use
    // the native file system to show where the file went and that delete_game_file removed it
    // there.
    ASSERT_TRUE(PHYSFS_setWriteDir(base.c_str()));
    EXPECT_EQ(inspect("[$f.write('saves/x.txt', 'hi'), $f.delete_game_file('saves/x.txt')]"), "[true, true]");
    EXPECT_FALSE(fs::exists(game / "saves/x.txt"));
    // Only the file goes; its parent directory stays.
    EXPECT_TRUE(fs::exists(game / "saves"));
    spit(base / "saves/base.txt", "the base directory's");
    spit(game / "emptied/gone.txt", "x");
    fs::create_directories(root / "outside");
    spit(root / "outside/target.txt", "not the game's");
    // A directory link inside the game directory that leads to a folder outside it.
    fs::create_directory_symlink(root / "outside", game / "linked");
    // Not there: gone already, only in the base directory, below a missing level or a file, or only
    // through a link (the virtual file system does not follow links either).
    EXPECT_EQ(inspect("[$f.delete_game_file('saves/x.txt'), $f.delete_game_file('saves/base.txt'), "
                      "$f.delete_game_file('nowhere/at/all.txt'), $f.delete_game_file('saves/x.txt/deeper'), "
                      "$f.delete_game_file('linked/target.txt')]"),
              "[false, false, false, false, false]");
    EXPECT_TRUE(fs::exists(base / "saves/base.txt"));
    // A directory emptied by the first call can be removed by the second, so order within the
    // array matters.
    EXPECT_EQ(inspect("[$f.delete_game_file('emptied/gone.txt'), $f.delete_game_file('emptied')]"), "[true, true]");
    EXPECT_FALSE(fs::exists(game / "emptied"));

    spit(game / "full/keep.txt", "x");
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"'full'",               "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
        {"'../outside/target.txt'", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
        {"'/full/keep.txt'",     "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
        {"''",                   "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
        {"nil",                  "TypeError: "},
    };
    for (const auto& c : cases) {
        // Compared only up to the length of the expected text, so "TypeError: " matches whatever
        // message follows it.
        EXPECT_EQ(run_error(std::string("$f.delete_game_file(") + c.path + ")").substr(0, std::strlen(c.error)), c.error)
            << c.path;
    }
    EXPECT_TRUE(fs::exists(game / "full/keep.txt"));
    EXPECT_TRUE(fs::exists(root / "outside/target.txt"));
    // The empty-path case must leave the game directory itself standing.
    EXPECT_TRUE(fs::exists(game));
    // A link itself is a name in the game directory: it goes, what it points to stays.
    EXPECT_EQ(inspect("$f.delete_game_file('linked')"), "true");
    EXPECT_FALSE(fs::is_symlink(game / "linked"));
    EXPECT_TRUE(fs::exists(root / "outside/target.txt"));
}

TEST_F(FfiFile, ListMergesMountsInByteOrder)
{
    spit(game / "shared/b.txt", "1");
    spit(game / "shared/B.txt", "1");
    spit(base / "shared/b.txt", "2");
    spit(base / "shared/a.txt", "2");
    // Mounting base with append set to 1 puts it after game in the search path; both directories
    // then add entries to the listing.
    ASSERT_TRUE(PHYSFS_mount(base.c_str(), nullptr, 1));
    // b.txt, which exists in both mounts, appears once; byte order puts uppercase "B" (0x42)
    // before "a" (0x61).
    EXPECT_EQ(inspect("$f.list('shared')"), "[\"B.txt\", \"a.txt\", \"b.txt\"]");
    // A missing directory lists as an empty array, not nil.
    EXPECT_EQ(inspect("$f.list('nowhere')"), "[]");
}

TEST_F(FfiFile, StatMtimeAndExistence)
{
    spit(game / "dir/f.txt", "12345");
    // equal? shows :path is the very String passed in; keys come in a fixed order, and file_size
    // is 5 for "12345".
    EXPECT_EQ(inspect("s = 'dir/f.txt'; h = $f.stat(s); [h[:path].equal?(s), h.keys, h[:file_size], h[:readonly], h[:file_type]]"),
              "[true, [:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type], 5, false, :regular]");
    EXPECT_EQ(inspect("$f.stat('dir')[:file_type]"), ":directory");
    EXPECT_EQ(inspect("$f.stat('dir/none')"), "nil");
    // rfind with a start position of 0 is a starts-with test.
    EXPECT_EQ(run_error("$f.stat(:sym)").rfind("TypeError: ", 0), 0u);

    PHYSFS_Stat st;
    // The expected mtime is taken from PhysFS itself, so the check does not depend on the clock.
    ASSERT_TRUE(PHYSFS_stat("dir/f.txt", &st));
    EXPECT_EQ(inspect("$f.mtime('dir/f.txt')"), std::to_string(st.modtime));
    EXPECT_EQ(inspect("$f.stat('dir/f.txt')[:mod_time]"), std::to_string(st.modtime));
    // mtime answers -1 for a missing path instead of nil.
    EXPECT_EQ(inspect("[$f.mtime('dir/none'), $f.path_exists('dir'), $f.path_exists('dir/none')]"), "[-1, true, false]");
}

TEST_F(FfiFile, MountPutsADirectoryFirstAtItsOwnPath)
{
    spit(root / "extra/e.txt", "extra");
    std::string dir = (root / "extra").string();
    // mount answers nil whether or not the directory exists; the later read shows whether it took.
    EXPECT_EQ(inspect("$f.mount('" + dir + "')"), "nil");
    // The mounted directory appears at its own path in the virtual tree: substr(1) drops the
    // leading slash, so root/extra/e.txt is read without the "/" in front.
    EXPECT_EQ(inspect("$f.read('" + dir.substr(1) + "/e.txt')"), "\"extra\"");
    EXPECT_EQ(inspect("$f.mount('" + (root / "no_such_dir").string() + "')"), "nil");
    EXPECT_EQ(run_error("$f.mount(3)").rfind("TypeError: ", 0), 0u);
}

TEST_F(FfiFile, LoadImagePacksRgbaAsLittleEndianIntegers)
{
    const unsigned char pixels[] = {255, 0, 0, 255, 1, 2, 3, 4};
    unsigned char* png = nullptr;
    size_t size = 0;
    // Encodes 2x1 RGBA pixels to PNG; 0 means success, and the malloc'd buffer is freed after it
    // is written out.
    ASSERT_EQ(lodepng_encode32(&png, &size, pixels, 2, 1), 0u);
    spit(game / "img.png", std::string(reinterpret_cast<char*>(png), size));
    free(png);
    spit(game / "not_an_image.png", "plain text");

    // Packs r + g*256 + b*65536 + a*16777216; pixel 0 (255,0,0,255) gives 4278190335 and pixel 1
    // (1,2,3,4) gives 67305985.
    auto packed = [&](int i) {
        const unsigned char* p = pixels + 4 * i;
        return std::to_string(uint64_t(p[0]) + uint64_t(p[1]) * 256 + uint64_t(p[2]) * 65536 + uint64_t(p[3]) * 16777216);
    };
    // The answer is [pixels, width, height].
    EXPECT_EQ(inspect("$f.load_image('img.png')"), "[[" + packed(0) + ", " + packed(1) + "], 2, 1]");
    // A missing file and an undecodable one both answer nil.
    EXPECT_EQ(inspect("[$f.load_image('missing.png'), $f.load_image('not_an_image.png')]"), "[nil, nil]");
}

TEST_F(FfiFile, RegistrationStateAndHandles)
{
    EXPECT_EQ(inspect("$f.get_game_dir"), "\"" + game.string() + "\"");
    EXPECT_EQ(inspect("$f.get_base_dir"), "\"" + base.string() + "\"");
    // FFI::File's own instance methods number exactly 24, so adding or removing one fails here.
    EXPECT_EQ(inspect("[FFI::Misc.class, MRB.class, FFI::CPtr.superclass, FFI::File.instance_methods(false).size]"),
              "[Class, Class, Object, 24]");
    EXPECT_LE(ffi_state()->vm_boot_ticks, SDL_GetTicks());
    EXPECT_EQ(ffi_state()->cptr_class, mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr"));

    // CPtr.new with an argument raises ArgumentError; a CPtr made without one, or any non-CPtr
    // object, yields nullptr from ffi_cptr_get.
    EXPECT_EQ(run_error("FFI::CPtr.new(1)").rfind("ArgumentError: ", 0), 0u);
    int target = 0;
    // ffi_cptr_new wraps a raw address, and ffi_cptr_get hands back the same pointer.
    mrb_value handle = ffi_cptr_new(mrb, &target);
    EXPECT_EQ(ffi_cptr_get(mrb, handle), &target);
    EXPECT_EQ(ffi_cptr_get(mrb, run("FFI::CPtr.new")), nullptr);
    EXPECT_EQ(ffi_cptr_get(mrb, run("Object.new")), nullptr);

    // A reboot with other directories answers the new ones, and records made before it are stale.
    uint32_t earlier = ffi_state()->vm_boot_ticks;
    // Waiting 2 ms lets SDL_GetTicks advance, so the new boot records a tick count after earlier
    // and the staleness check can tell them apart.
    SDL_Delay(2);
    mrb_close(mrb);
    // The directories are swapped, so the new state's game directory is the old base.
    ffi_state_set_boot_args(base.c_str(), game.c_str(), nullptr);
    mrb = mrb_open();
    mrb_value out;
    ASSERT_TRUE(script_protect(mrb, [](mrb_state* m, void*) { ffi_register(m); return mrb_nil_value(); }, nullptr, &out));
    EXPECT_EQ(inspect("FFI::File.new.get_game_dir"), "\"" + base.string() + "\"");
    EXPECT_TRUE(ffi_record_is_stale(earlier));
    EXPECT_FALSE(ffi_record_is_stale(ffi_state()->vm_boot_ticks));
}

TEST(FfiPaths, WritePathRules)
{
    // problem: what a refusal says about the path (the start of the phrase); nullptr for a path taken.
    const struct {
        const char* path;
        // The length is passed explicitly, so "a\0b" is checked with all 3 bytes, including the
        // NUL.
        size_t length;
        const char* problem;
    } cases[] = {
        {"a.txt", 5, nullptr},      {"a/b/c.txt", 9, nullptr}, {"a..b/..c", 8, nullptr}, {"./a", 3, nullptr},
        {"", 0, "is empty"},        {"/a", 2, "is absolute"},  {"\\a", 2, "is absolute"}, {"..", 2, "climbs out"},
        {"../a", 4, "climbs out"},  {"a/../b", 6, "climbs out"}, {"a/..", 4, "climbs out"}, {"a\\..\\b", 6, "climbs out"},
        {"a\0b", 3, "holds a NUL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ffi_write_path_ok(c.path, c.length), c.problem == nullptr) << c.path;
        const char* problem = ffi_write_path_problem(c.path, c.length);
        if (c.problem) {
            // Only the start of the problem phrase is compared, so wording after it may vary.
            EXPECT_TRUE(problem && std::strncmp(problem, c.problem, std::strlen(c.problem)) == 0) << c.path;
        } else {
            EXPECT_EQ(problem, nullptr) << c.path;
        }
    }
    // A null path is refused even with length 0.
    EXPECT_FALSE(ffi_write_path_ok(nullptr, 0));
}

TEST(FfiPaths, ErrorNamesFollowTheLibraryEnumeration)
{
// Pairs each PhysFS error constant with its own spelling, so the name table is checked against the
// library's values.
#define ERROR_CASE(name) {name, #name}
    const struct {
        int code;
        const char* name;
    } cases[] = {
        ERROR_CASE(PHYSFS_ERR_OTHER_ERROR),  ERROR_CASE(PHYSFS_ERR_OUT_OF_MEMORY), ERROR_CASE(PHYSFS_ERR_NOT_FOUND),
        ERROR_CASE(PHYSFS_ERR_NO_WRITE_DIR), ERROR_CASE(PHYSFS_ERR_READ_ONLY),     ERROR_CASE(PHYSFS_ERR_PERMISSION),
        ERROR_CASE(PHYSFS_ERR_BAD_FILENAME), ERROR_CASE(PHYSFS_ERR_DIR_NOT_EMPTY), ERROR_CASE(PHYSFS_ERR_APP_CALLBACK),
    };
#undef ERROR_CASE
    for (const auto& c : cases) EXPECT_STREQ(ffi_physfs_error_name(c.code), c.name);
    EXPECT_EQ(ffi_physfs_error_name(PHYSFS_ERR_OK), nullptr);
    // Codes just outside the checked range at both ends (OK and one past APP_CALLBACK) have no
    // name.
    EXPECT_EQ(ffi_physfs_error_name(PHYSFS_ERR_APP_CALLBACK + 1), nullptr);
}
