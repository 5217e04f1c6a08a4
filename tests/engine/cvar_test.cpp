// Cvar registry: typed parsing, pending values, locks, the listener, cvar files, and string values
// replaced by one thread while another copies them out.
#include "engine/cvar.h"
#include "engine/log.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A configured log at spam level whose entries the test reads back; the registry is emptied after.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cvar_shutdown();
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_start(), 1);
        ASSERT_EQ(log_configure(), 1);
        log_free_entries(log_take_pending());
    }

    void TearDown() override
    {
        log_free_entries(log_take_pending());
        log_shutdown();
        cvar_shutdown();
        if (PHYSFS_isInit()) PHYSFS_deinit();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        LogEntry* list = log_take_pending();
        for (LogEntry* e = list; e; e = e->next) out.emplace_back(e->message);
        log_free_entries(list);
        return out;
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // PhysicsFS over a fresh temporary directory (write directory and mounted at the root).
    void mount_temp_dir()
    {
        char pattern[] = "/tmp/velmor-cvar-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 1), 0);
    }

    void write_file(const std::string& name, const std::string& content)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }

    std::string dir_;
    // String storage must outlive the registry (cvar_shutdown frees and clears it in TearDown).
    char* text_[3] = {};
};

TEST_F(CvarTest, TextIsParsedByType)
{
    struct Case {
        CvarType type;
        const char* text;
        int64_t int_value;
        float float_value;
    };
    const Case cases[] = {
        {CVAR_TYPE_BOOL, "TRUE", 1, 0},        {CVAR_TYPE_BOOL, "1", 1, 0},
        {CVAR_TYPE_BOOL, "2", 1, 0},           {CVAR_TYPE_BOOL, "yes", 0, 0},
        {CVAR_TYPE_BOOL, "0", 0, 0},           {CVAR_TYPE_INT, "-7", -7, 0},
        {CVAR_TYPE_INT, "4294967297", 1, 0},   {CVAR_TYPE_INT, "junk", 0, 0},
        {CVAR_TYPE_UINT, "4000000000", 4000000000LL, 0},
        {CVAR_TYPE_FLOAT, "abc", 0, 0.0f},     {CVAR_TYPE_FLOAT, "2.5", 0, 2.5f},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "test.parse" + std::to_string(n++);
        ASSERT_TRUE(cvar_register(name.c_str(), c.type, "d", nullptr, c.text)) << name;
        CvarValue v;
        ASSERT_TRUE(cvar_get_value(name.c_str(), &v));
        EXPECT_EQ(v.type, c.type);
        switch (c.type) {
        case CVAR_TYPE_BOOL:
        case CVAR_TYPE_INT: EXPECT_EQ(v.i32, c.int_value) << c.text; break;
        case CVAR_TYPE_UINT: EXPECT_EQ(v.u32, c.int_value) << c.text; break;
        case CVAR_TYPE_FLOAT: EXPECT_EQ(v.f32, c.float_value) << c.text; break;
        default: break;
        }
        cvar_value_free(&v);
    }
}

TEST_F(CvarTest, PendingValueReplacesDefaultAtRegistration)
{
    EXPECT_TRUE(cvar_set("test.speed", "3"));
    EXPECT_TRUE(cvar_set("test.speed", "5"));   // the last pending value wins
    int32_t speed = 0;
    ASSERT_TRUE(cvar_register_int("test.speed", "Speed", &speed, 1));
    EXPECT_EQ(speed, 5);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "Marked unregistered cvar 'test.speed' (value '3') as pending."));
    EXPECT_TRUE(contains(lines, "Registered cvar \"test.speed\" (\"Speed\") [pending value: \"5\"]"));

    // The pending value was consumed: a second registration takes its own default.
    int32_t again = 0;
    ASSERT_TRUE(cvar_register_int("test.speed", "Speed", &again, 9));
    EXPECT_EQ(again, 9);
    EXPECT_TRUE(contains(messages(), "Registered cvar \"test.speed\" (\"Speed\") [default value: \"9\"]"));
}

TEST_F(CvarTest, LogLevelSetBeforeTheLogIsConfiguredIsPending)
{
    // The fixture set log.level before log_configure registered it.
    const char* description = nullptr;
    CvarType type = static_cast<CvarType>(0);
    char** level = static_cast<char**>(cvar_lookup("log.level", &type, &description));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(type, CVAR_TYPE_STRING);
    EXPECT_STREQ(*level, "spam");
    EXPECT_EQ(log_threshold(), static_cast<uint32_t>(LOG_LEVEL_SPAM));
}

TEST_F(CvarTest, LockedCvarRefusesEverySet)
{
    char*& title = text_[0];
    ASSERT_TRUE(cvar_register_string("test.title", "Title", &title, "first"));
    EXPECT_EQ(cvar_lock("test.title"), 1);
    EXPECT_EQ(cvar_is_locked("test.title"), 1);
    EXPECT_FALSE(cvar_set("test.title", "second"));
    EXPECT_STREQ(title, "first");
    EXPECT_TRUE(contains(messages(), "Refusing to set locked cvar 'test.title' to 'second'"));

    // The engine's own change keeps the lock on.
    EXPECT_TRUE(cvar_set_unlocked("test.title", "third"));
    EXPECT_STREQ(title, "third");
    EXPECT_EQ(cvar_is_locked("test.title"), 1);

    EXPECT_EQ(cvar_unlock("test.title"), 1);
    EXPECT_TRUE(cvar_set("test.title", "fourth"));
    EXPECT_STREQ(title, "fourth");

    EXPECT_EQ(cvar_lock("test.absent"), 0);
    EXPECT_EQ(cvar_unlock("test.absent"), 0);
    EXPECT_EQ(cvar_is_locked("test.absent"), 0);
    CvarType type = CVAR_TYPE_INT;
    const char* description = "x";
    EXPECT_EQ(cvar_lookup("test.absent", &type, &description), nullptr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(description, nullptr);

    cvar_shutdown();   // frees the string and clears the owner's pointer
    EXPECT_EQ(title, nullptr);
}

TEST_F(CvarTest, NewerRegistrationOfOneNameWins)
{
    int32_t older = 0, newer = 0;
    ASSERT_TRUE(cvar_register_int("test.twice", "old", &older, 1));
    ASSERT_TRUE(cvar_register_int("test.twice", "new", &newer, 2));
    EXPECT_EQ(cvar_lookup("test.twice", nullptr, nullptr), &newer);
    EXPECT_TRUE(cvar_set("test.twice", "7"));
    EXPECT_EQ(newer, 7);
    EXPECT_EQ(older, 1);
    EXPECT_FALSE(cvar_register("test.nodefault", CVAR_TYPE_INT, "d", nullptr, nullptr));
    EXPECT_FALSE(cvar_set(nullptr, "1"));
}

TEST_F(CvarTest, ManyPendingNamesEachReachTheirOwnCvar)
{
    // Names that share prefixes and lengths, set pending in one order and registered in another.
    constexpr int N = 3000;
    for (int i = 0; i < N; i++) {
        ASSERT_TRUE(cvar_set(("x" + std::to_string(i) + ".y").c_str(), std::to_string(i * 7).c_str()));
    }
    std::vector<int32_t> values(N, -1);
    for (int i = N - 1; i >= 0; i -= 2) {
        ASSERT_TRUE(cvar_register_int(("x" + std::to_string(i) + ".y").c_str(), "n", &values[i], -5));
    }
    for (int i = 0; i < N; i += 2) {
        ASSERT_TRUE(cvar_register_int(("x" + std::to_string(i) + ".y").c_str(), "n", &values[i], -5));
    }
    for (int i = 0; i < N; i++) ASSERT_EQ(values[i], i * 7) << i;
    // Each pending value was consumed once: a set now lands in the registered cvar, and a name
    // registered again takes its default.
    ASSERT_TRUE(cvar_set("x17.y", "1"));
    EXPECT_EQ(values[17], 1);
    int32_t again = 0;
    ASSERT_TRUE(cvar_register_int("x18.y", "n", &again, 4));
    EXPECT_EQ(again, 4);
    EXPECT_EQ(cvar_lookup("x18.y", nullptr, nullptr), &again);
    // After a shutdown none of the names is known, pending or registered.
    cvar_shutdown();
    EXPECT_EQ(cvar_lookup("x17.y", nullptr, nullptr), nullptr);
    int32_t fresh = 0;
    ASSERT_TRUE(cvar_register_int("x17.y", "n", &fresh, 3));
    EXPECT_EQ(fresh, 3);
}

TEST_F(CvarTest, ListenerSeesRegistrationsAndReplaysNewestFirst)
{
    std::vector<std::string> seen;
    auto listener = [](void* data, const char* name, const char*, CvarType type) {
        static_cast<std::vector<std::string>*>(data)->push_back(std::string(name) + ":" + cvar_type_name(type));
    };
    cvar_shutdown();   // drop the log cvars so the replay holds only this test's names
    ASSERT_TRUE(cvar_register("test.a", CVAR_TYPE_FLOAT, "a", nullptr, "1"));
    ASSERT_TRUE(cvar_register("test.b", CVAR_TYPE_UINT, "b", nullptr, "1"));
    cvar_set_listener(listener, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"test.b:uint", "test.a:float"}));
    ASSERT_TRUE(cvar_register("test.c", CVAR_TYPE_BOOL, "c", nullptr, "true"));
    EXPECT_EQ(seen.back(), "test.c:bool");
    cvar_set_listener(nullptr, nullptr);
    ASSERT_TRUE(cvar_register("test.d", CVAR_TYPE_BOOL, "d", nullptr, "true"));
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(CvarTest, FileAppliesValuesAndReportsBadLines)
{
    mount_temp_dir();
    write_file("cvars.txt",
               "# comment\r\n"
               "  ; another comment\r\n"
               "\r\n"
               "  test.name  =  a value = with equals  \r\n"
               "=no key\r"
               "no equals here\n"
               "test.empty=\r\n"
               "test.locked = 5\r\n"
               "\x1b]0;pwn\x07=1\x1b[2J\r\n"
               "test.later = 8");
    char*& name = text_[0];
    char*& empty = text_[1];
    int32_t locked = 0;
    ASSERT_TRUE(cvar_register_string("test.name", "n", &name, "default"));
    ASSERT_TRUE(cvar_register_string("test.empty", "e", &empty, "default"));
    ASSERT_TRUE(cvar_register_int("test.locked", "l", &locked, 1));
    cvar_lock("test.locked");
    messages();

    cvar_load_file("cvars.txt");

    EXPECT_STREQ(name, "a value = with equals");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(locked, 1);
    int32_t later = 0;
    ASSERT_TRUE(cvar_register_int("test.later", "p", &later, 0));
    EXPECT_EQ(later, 8);

    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "Loading cvars from file 'cvars.txt' ..."));
    EXPECT_TRUE(contains(lines, "cvars.txt: invalid data on line 5, ignored"));
    EXPECT_TRUE(contains(lines, "cvars.txt: invalid data on line 6, ignored"));
    EXPECT_TRUE(contains(lines, "File 'cvars.txt' line 4 setting cvar 'test.name' to 'a value = with equals'"));
    EXPECT_TRUE(contains(lines, "Refusing to set locked cvar 'test.locked' to '5'"));
    // The file's text is quoted with its terminal codes escaped.
    EXPECT_TRUE(contains(lines, "File 'cvars.txt' line 9 setting cvar '\\e]0;pwn\\x07' to '1\\e[2J'"));
    EXPECT_TRUE(contains(lines, "File 'cvars.txt' complete"));
    const auto warnings = std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.find("invalid data") != std::string::npos; });
    EXPECT_EQ(warnings, 2);

    cvar_load_file("missing.txt");   // silently nothing
    EXPECT_TRUE(messages().empty());
}

// A bounded setting takes only whole numbers in its range: anything else (a word, a fraction, a sign,
// a number past the 32 bits that would wrap) is refused with one line naming the setting, the value,
// where it came from and the range, and the value in force stays.
TEST_F(CvarTest, BoundedValueOutsideItsRangeIsRefusedAndSaysSo)
{
    uint32_t bound = 0;
    ASSERT_TRUE(cvar_register_uint_bounded("test.bound", "b", &bound, 8, 1, 1000));
    EXPECT_EQ(bound, 8u);
    const struct {
        const char* text;
        uint32_t value;  // afterwards
        bool taken;
    } cases[] = {
        {"12", 12, true},     {" 40 ", 40, true},    {"1000", 1000, true},  {"abc", 1000, false},
        {"0.5", 1000, false}, {"-1", 1000, false},   {"+5", 1000, false},   {"0x10", 1000, false},
        {"1e3", 1000, false}, {"99999999999", 1000, false}, {"4294967297", 1000, false},
        {"0", 1000, false},   {"1001", 1000, false}, {"", 1000, false},     {"1", 1, true},
    };
    for (const auto& c : cases) {
        messages();
        EXPECT_EQ(cvar_set_from("test.bound", c.text, "here line 2"), c.taken) << c.text;
        EXPECT_EQ(bound, c.value) << c.text;
        const std::string refusal = "Cvar test.bound can't be '" + std::string(c.text) +
                                    "' (here line 2): it takes a whole number from 1 to 1000. It stays " +
                                    std::to_string(c.value) + ".";
        EXPECT_EQ(contains(messages(), refusal), !c.taken) << c.text;
    }

    // A value that waited for the registration is judged there: refused, the default holds.
    EXPECT_TRUE(cvar_set("test.late", "-1"));
    uint32_t late = 0;
    ASSERT_TRUE(cvar_register_uint_bounded("test.late", "l", &late, 4, 0, 50));
    EXPECT_EQ(late, 4u);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "Cvar test.late can't be '-1': it takes a whole number from 0 to 50. It stays 4."));
    EXPECT_TRUE(contains(lines, "Registered cvar \"test.late\" (\"l\") [default value: \"4\"]"));
    // A default outside its own range is the engine's mistake: no registration.
    EXPECT_FALSE(cvar_register_uint_bounded("test.wrong", "w", nullptr, 60, 0, 50));
    EXPECT_EQ(cvar_lookup("test.wrong", nullptr, nullptr), nullptr);
}

// A cvar file that is there but cannot be read is not taken for a missing one: the log says why.
TEST_F(CvarTest, UnreadableFileSaysWhyAndBlocksNothing)
{
    mount_temp_dir();
    ASSERT_EQ(mkfifo((dir_ + "/pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ + "/folder.txt");
    messages();
    cvar_load_file("pipe.txt");
    cvar_load_file("folder.txt");
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "Couldn't read pipe.txt: it is a named pipe (FIFO), not a regular file, so none of "
                                "its settings apply. Make it a regular text file of name=value lines."));
    EXPECT_TRUE(contains(lines, "Couldn't read folder.txt: it is a directory, not a regular file, so none of its "
                                "settings apply. Make it a regular text file of name=value lines."));
}

// The render thread flips a string cvar while the simulation thread copies it out: every copy
// must be one of the two texts, never freed or half-written memory.
TEST_F(CvarTest, StringReplacedOnOneThreadIsCopiedSafelyOnAnother)
{
    ASSERT_TRUE(cvar_register_string("test.orientation", "o", &text_[0], "landscape"));
    cvar_lock("test.orientation");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) cvar_set_unlocked("test.orientation", (i & 1) ? "portrait" : "landscape");
        stop = true;
    });
    int bad = 0;
    while (!stop) {
        char* copy = cvar_copy_string("test.orientation");
        const std::string text = copy ? copy : "";
        SDL_free(copy);
        if (text != "portrait" && text != "landscape") ++bad;
        CvarValue v;
        if (cvar_get_value("test.orientation", &v)) {
            if (std::string(v.text) != "portrait" && std::string(v.text) != "landscape") ++bad;
            cvar_value_free(&v);
        }
    }
    writer.join();
    EXPECT_EQ(bad, 0);
    log_free_entries(log_take_pending());
}

}  // namespace
