// Game metadata: the locked cvar table, keys matched without case, required fields, the derived
// package id, and the store-publishing keys that end the process.
#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/metadata.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <physfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The loader reads this path through PhysFS, and write_metadata joins it to the temporary
// directory. Because that directory is mounted as the PhysFS root, both name the same file.
constexpr const char* kPath = "metadata/game_metadata.txt";
// A load of exactly these five lines succeeds. Tests append optional lines to it, and the line
// numbers they expect in messages count these five lines first.
constexpr const char* kRequired = "devid=dev\ngameid=game\ndevtitle=Dev Co\ngametitle=A Game\nversion=2.0\n";

class MetadataTest : public ::testing::Test {
protected:
    // The cvar table is cleared first so each test starts empty. The log runs at spam level
    // without stdout, so every message lands in the pending list, and that list is drained so
    // messages() sees only the test's own lines. The metadata cvars are registered last, after
    // PhysFS is mounted, so they start at their defaults.
    void SetUp() override
    {
        cvar_shutdown();
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_start(), 1);
        ASSERT_EQ(log_configure(), 1);
        log_free_entries(log_take_pending());
        // mkdtemp fills in the XXXXXX in place, so the array must be writable and afterwards holds
        // the created path.
        char pattern[] = "/tmp/velmor-meta-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/metadata");
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 1), 0);
        ASSERT_TRUE(metadata_register_cvars());
    }

    // Pending log entries are freed before log_shutdown, and PhysFS is shut down before its
    // directory is removed.
    void TearDown() override
    {
        log_free_entries(log_take_pending());
        log_shutdown();
        cvar_shutdown();
        PHYSFS_deinit();
        std::filesystem::remove_all(dir_);
    }

    void write_metadata(const std::string& content)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before metadata_load reads it. Binary mode writes "\r\n" lines unchanged.
        std::ofstream(dir_ + "/" + kPath, std::ios::binary) << content;
    }

    // Taking the pending list empties it, so each call returns only what was logged since the
    // previous call. Tests call it and discard the result to clear older output.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        LogEntry* list = log_take_pending();
        for (LogEntry* e = list; e; e = e->next) out.emplace_back(e->message);
        log_free_entries(list);
        return out;
    }

    // Lines must match in full; a substring does not count.
    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines) {
            if (line == text) return true;
        }
        return false;
    }

    std::string dir_;
};

TEST_F(MetadataTest, TableRegistersTwentyEightLockedCvarsWithDefaults)
{
    int count = 0;
    for (const CvarSpec& spec : g_metadata_cvar_specs) {
        CvarType type = static_cast<CvarType>(0);
        // A matching storage pointer shows that the cvar is bound to its field in g_game_metadata.
        EXPECT_EQ(cvar_lookup(spec.name, &type, nullptr), spec.storage) << spec.name;
        EXPECT_EQ(type, spec.type) << spec.name;
        EXPECT_EQ(cvar_is_locked(spec.name), 1) << spec.name;
        ++count;
    }
    // The count is fixed, so adding a spec to the table means updating this number.
    EXPECT_EQ(count, 28);
    EXPECT_STREQ(g_game_metadata.gameid, "hello-SDL");
    EXPECT_EQ(g_game_metadata.hd_letterbox, 1);
    EXPECT_EQ(g_game_metadata.allscreen_max_scale, 100);
    EXPECT_STREQ(g_game_metadata.orientation_current, "landscape");

    // Neither cvar files nor scripts can change them.
    messages();
    // A locked cvar refuses cvar_set, returns false, keeps its value and logs the refusal checked
    // below.
    EXPECT_FALSE(cvar_set("game_metadata.gameid", "other"));
    EXPECT_STREQ(g_game_metadata.gameid, "hello-SDL");
    EXPECT_TRUE(contains(messages(), "Refusing to set locked cvar 'game_metadata.gameid' to 'other'"));
}

TEST_F(MetadataTest, RequiredKeysAloneDerivePackageId)
{
    write_metadata(kRequired);
    EXPECT_TRUE(metadata_load(kPath));
    EXPECT_STREQ(g_game_metadata.devid, "dev");
    EXPECT_STREQ(g_game_metadata.devtitle, "Dev Co");
    EXPECT_STREQ(g_game_metadata.gametitle, "A Game");
    EXPECT_STREQ(g_game_metadata.version, "2.0");
    // packageid is not in the file, so it is built from devid and gameid: "dev" and "game" give
    // "org.dev.game".
    EXPECT_STREQ(g_game_metadata.packageid, "org.dev.game");
    for (const CvarSpec& spec : g_metadata_cvar_specs) EXPECT_EQ(cvar_is_locked(spec.name), 1) << spec.name;
}

TEST_F(MetadataTest, KeysMatchWithoutCaseAndValuesApplyByType)
{
    write_metadata(std::string(kRequired) +
                   "GameID = Mixed\r\n"
                   "HD=1\r\n"
                   "highdpi=true\r\n"
                   "Scale_Quality = 2\r\n"
                   "packageid=com.example.x\r\n"
                   "deployment=true\r\n"
                   "= broken\r\n"
                   "itchiox=1\r\n"
                   "version=3.0\r\n");
    EXPECT_TRUE(metadata_load(kPath));
    EXPECT_STREQ(g_game_metadata.gameid, "Mixed");
    EXPECT_EQ(g_game_metadata.hd, 1);
    // "HD=1" and "highdpi=true" both set a flag to 1, so integer flags accept a number or "true".
    EXPECT_EQ(g_game_metadata.highdpi, 1);
    EXPECT_EQ(g_game_metadata.scale_quality, 2);
    // An explicit packageid replaces the derived one.
    EXPECT_STREQ(g_game_metadata.packageid, "com.example.x");
    EXPECT_STREQ(g_game_metadata.version, "3.0");   // the later line wins
    EXPECT_EQ(g_game_metadata.deployment, 0);        // decided by start-up, not the file
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "Unknown game metadata key 'deployment', ignoring"));
    EXPECT_TRUE(contains(lines, "Unknown game metadata key 'itchiox', ignoring"));
    EXPECT_TRUE(contains(lines, "Invalid metadata on line 12, ignored"));
}

TEST_F(MetadataTest, MissingRequiredFieldsFailButKeepTheRest)
{
    struct Case {
        const char* content;
        const char* packageid;
    };
    // The empty file leaves every default, including the default package id. The second file fails
    // too, but its devid and gameid still produce "org.dev.game", so derivation runs even when the
    // load fails.
    const Case cases[] = {
        {"", "org.velmorandi.hello-SDL"},
        {"devid=dev\ngameid=game\nhd=true\n", "org.dev.game"},
    };
    for (const Case& c : cases) {
        write_metadata(c.content);
        messages();
        EXPECT_FALSE(metadata_load(kPath)) << c.content;
        EXPECT_TRUE(contains(messages(), "Metadata file does not have all required fields!"));
        EXPECT_STREQ(g_game_metadata.packageid, c.packageid);
        // Index 3 of the spec table is the gametitle spec, so the title keeps its default whenever
        // no title line is read.
        EXPECT_STREQ(g_game_metadata.gametitle, g_metadata_cvar_specs[3].default_text);
    }
    // The second case's "hd=true" is still applied, which shows that the keys read before the
    // required-field check are kept.
    EXPECT_EQ(g_game_metadata.hd, 1);
}

TEST_F(MetadataTest, ReloadStartsFromDefaultsAndMissingFileChangesNothing)
{
    write_metadata(std::string(kRequired) + "hd=true\nicon=x.png\n");
    ASSERT_TRUE(metadata_load(kPath));
    write_metadata(kRequired);
    ASSERT_TRUE(metadata_load(kPath));
    // The second load resets to defaults first, so hd and icon lose the values from the first
    // file.
    EXPECT_EQ(g_game_metadata.hd, 0);
    EXPECT_STREQ(g_game_metadata.icon, "metadata/icon.png");

    // cvar_set_unlocked gets past the lock to plant a marker value.
    ASSERT_TRUE(cvar_set_unlocked("game_metadata.gameid", "kept"));
    // A missing file returns false and does not reset to defaults. The marker survives and the
    // lock stays on.
    EXPECT_FALSE(metadata_load("metadata/none.txt"));
    EXPECT_STREQ(g_game_metadata.gameid, "kept");
    EXPECT_EQ(cvar_is_locked("game_metadata.gameid"), 1);
}

TEST_F(MetadataTest, WithoutTheFileTheDefaultsApplyAndTheTitleNamesTheGameDirectory)
{
    EXPECT_FALSE(metadata_load(kPath));
    EXPECT_STREQ(g_game_metadata.packageid, "org.velmorandi.hello-SDL");
    EXPECT_EQ(cvar_is_locked("game_metadata.packageid"), 1);

    // Trailing slashes, doubled slashes and a bare relative name all reduce to the last non-empty
    // component.
    const struct { const char* dir; const char* name; } cases[] = {
        {"/home/me/games/shooter", "shooter"}, {"/home/me/games/shooter/", "shooter"}, {"platformer", "platformer"},
        {"./samples/pong//", "pong"},
    };
    for (const auto& c : cases) {
        // The title is reset to its default before each case, because the final block shows that a
        // title read from the file is not replaced.
        ASSERT_TRUE(cvar_set_unlocked("game_metadata.gametitle", g_metadata_cvar_specs[3].default_text));
        metadata_name_game_dir(c.dir);
        const std::string expected =
            std::string("Update metadata/game_metadata.txt in your ") + c.name + " directory to change this title.";
        EXPECT_EQ(std::string(g_game_metadata.gametitle), expected) << c.dir;
        EXPECT_EQ(cvar_is_locked("game_metadata.gametitle"), 1);
    }

    // A title of the game's own is left alone.
    write_metadata(kRequired);
    ASSERT_TRUE(metadata_load(kPath));
    metadata_name_game_dir("/home/me/games/shooter");
    EXPECT_STREQ(g_game_metadata.gametitle, "A Game");
}

TEST(MetadataDirName, ATitleBecomesOneDirectoryNameAndOrdinaryTitlesStayAsTheyAre)
{
    // 254 'a' bytes are followed by a two-byte character at bytes 255 and 256. The expected result
    // is only the 254 'a' bytes, so the cut drops the whole character, and the tail after it,
    // rather than split it.
    const std::string long_title = std::string(254, 'a') + "\xc3\xa9" + "tail";  // é across byte 255
    // Path separators and control bytes, including 0x7f, each become '_'. Names made only of dots
    // become one '_' per dot, while dots before other text and UTF-8 letters are kept.
    const struct {
        std::string title;
        const char* name;
    } cases[] = {
        {"Test Game", "Test Game"},
        {"Caf\xc3\xa9: the Game!", "Caf\xc3\xa9: the Game!"},
        {"...and more", "...and more"},
        {"../../../../tmp/X", ".._.._.._.._tmp_X"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"/abs", "_abs"},
        {"tab\there\x7f\x01", "tab_here__"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {long_title, nullptr},
    };
    for (const auto& c : cases) {
        // The name is allocated and must be freed with SDL_free.
        char* name = metadata_dir_name(c.title.c_str());
        ASSERT_NE(nullptr, name) << c.title;
        const std::string expected = c.name ? c.name : std::string(254, 'a');
        EXPECT_EQ(expected, name) << c.title;
        SDL_free(name);
    }
    EXPECT_EQ(nullptr, metadata_dir_name(""));
    EXPECT_EQ(nullptr, metadata_dir_name(nullptr));
}

TEST_F(MetadataTest, StorePublishingKeysEndTheProcess)
{
    // The "threadsafe" style runs the child by re-executing the test binary instead of a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"steam.appid=1", "Steam publishing details in game_metadata.txt line 2!"},
        {"STEAM.Key = x", "Steam publishing details in game_metadata.txt line 2!"},
        {"itchio.user=me", "itch.io publishing details in game_metadata.txt line 2!"},
        {"ItchIO.key=me", "itch.io publishing details in game_metadata.txt line 2!"},
    };
    for (const Case& c : cases) {
        // gameid comes after the store line, so reading "game" below shows that the load went on
        // past it.
        write_metadata(std::string("devid=dev\n") + c.line + "\ngameid=game\n");
        // The file is read to its end (its game id names the log file), the key not applied; the run
        // ends once the log is configured.
        metadata_load(kPath);
        EXPECT_TRUE(metadata_has_store_key()) << c.line;
        EXPECT_STREQ("game", g_game_metadata.gameid) << c.line;
        // The log (sent to standard error here so the death test sees it) says everything; there is
        // no "Startup failure!" block, as nothing else has started.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                cvar_set("log.stdout", "true");
                metadata_refuse_store_keys();
            },
            ::testing::ExitedWithCode(1),
            ::testing::AllOf(::testing::HasSubstr(c.message), ::testing::HasSubstr("Quitting now so you know to FIX THIS"),
                             ::testing::Not(::testing::HasSubstr("Startup failure!"))))
            << c.line;
    }
    // A file without one ends nothing.
    write_metadata("devid=dev\nitchio_user=me\ngameid=game\n");
    metadata_load(kPath);
    EXPECT_FALSE(metadata_has_store_key());
    metadata_refuse_store_keys();
}

}  // namespace
