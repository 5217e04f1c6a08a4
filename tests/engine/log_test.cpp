// Engine log: line format by cvar, colours, level and subsystem filters, what survives
// configuration, the per-site rate limit, PhysicsFS error text, the log file's CR LF lines, the
// writer thread that writes lines and stream text as they come, and standard streams nobody reads.
#include "engine/cvar.h"
#include "engine/log.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Logged {
    uint32_t level;
    std::string subsystem;
    std::string message;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { cvar_shutdown(); }

    void TearDown() override
    {
        cvar_set("log.stdout", "false");
        log_free_entries(log_take_pending());
        log_shutdown();
        cvar_shutdown();
        if (PHYSFS_isInit()) PHYSFS_deinit();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Pending cvar values first (the log cvars are not registered yet), then start and configure.
    void start(std::vector<std::pair<const char*, const char*>> settings)
    {
        cvar_set("log.stdout", "false");
        for (const auto& [name, value] : settings) cvar_set(name, value);
        ASSERT_EQ(log_start(), 1);
        ASSERT_EQ(log_configure(), 1);
    }

    std::vector<Logged> take()
    {
        std::vector<Logged> out;
        LogEntry* list = log_take_pending();
        for (LogEntry* e = list; e; e = e->next) out.push_back({e->level, e->subsystem, e->message});
        log_free_entries(list);
        return out;
    }

    static bool has_message(const std::vector<Logged>& entries, const std::string& message)
    {
        for (const Logged& e : entries) {
            if (e.message == message) return true;
        }
        return false;
    }

    void mount_temp_dir()
    {
        char pattern[] = "/tmp/velmor-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 1), 0);
        PHYSFS_mkdir("logs");
    }

    std::string read_file(const std::string& name)
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
};

std::string write_to_stdout(const LogEntry& entry)
{
    testing::internal::CaptureStdout();
    log_write_entries(&entry);
    return testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, LineFormatFollowsTheOutputCvars)
{
    start({{"log.stdout_color", "false"}});
    cvar_set("log.stdout", "true");
    LogEntry entry{LOG_LEVEL_INFO, 12345, "Engine", "hello", nullptr};
    struct Case {
        const char* level_char;
        const char* timing;
        const char* subsystem;
        const char* line;
    };
    const Case cases[] = {
        {"true", "true", "true", "- 000012 [Engine] hello\n"},
        {"false", "false", "false", "hello\n"},
        {"true", "false", "false", "- hello\n"},
        {"false", "true", "false", "000012 hello\n"},
        {"false", "false", "true", "[Engine] hello\n"},
    };
    for (const Case& c : cases) {
        cvar_set("log.level_char", c.level_char);
        cvar_set("log.timing", c.timing);
        cvar_set("log.subsystem", c.subsystem);
        EXPECT_EQ(write_to_stdout(entry), c.line);
    }
    // More than six digits of seconds are printed in full.
    cvar_set("log.level_char", "false");
    cvar_set("log.timing", "true");
    cvar_set("log.subsystem", "false");
    entry.ticks = 1234567890;
    EXPECT_EQ(write_to_stdout(entry), "1234567 hello\n");
}

// One entry carries at most LOG_ENTRY_MAX_BYTES: a longer text keeps its start, cut where a
// character begins, and ends with a note of how many bytes were left out; NULs are left out of
// every text.
TEST_F(LogTest, AnEntryLongerThanTheBoundIsCutWhereACharacterBeginsWithANote)
{
    start({});
    take();
    const std::string two_byte = "\xc3\xa9";   // one character of two bytes
    struct Case {
        const char* name;
        std::string text;
        std::string kept;   // the entry's text before its note (all of it when not cut)
        bool cut;
    };
    const size_t room = LOG_ENTRY_MAX_BYTES - LOG_ENTRY_NOTE_BYTES;
    std::string characters;
    while (characters.size() < LOG_ENTRY_MAX_BYTES + 10) characters += two_byte;
    const std::string odd = "y" + characters;   // every character begins at an odd offset
    const Case cases[] = {
        {"at the bound", std::string(LOG_ENTRY_MAX_BYTES, 'y'), std::string(LOG_ENTRY_MAX_BYTES, 'y'), false},
        {"one byte more", std::string(LOG_ENTRY_MAX_BYTES + 1, 'y'), std::string(room, 'y'), true},
        {"a cut inside a character", odd, odd.substr(0, room % 2 == 1 ? room : room - 1), true},
        {"NULs", std::string("a\0b\0\0c", 6), "abc", false},
    };
    for (const Case& c : cases) {
        log_write_text("Game", LOG_LEVEL_INFO, c.text.data(), c.text.size());
        const std::vector<Logged> got = take();
        ASSERT_EQ(got.size(), 1u) << c.name;
        const std::string& message = got[0].message;
        EXPECT_LE(message.size(), LOG_ENTRY_MAX_BYTES) << c.name;
        const std::string note = " ... (" + std::to_string(c.text.size() - c.kept.size()) +
                                 " more bytes left out: a log entry holds at most 64 KiB.)";
        EXPECT_EQ(message, c.cut ? c.kept + note : c.kept) << c.name;
    }
}

TEST_F(LogTest, ColoursByLevelAndUnknownLevelsPlain)
{
    start({{"log.stdout_color", "true"}});
    cvar_set("log.stdout", "true");
    struct Case {
        uint32_t level;
        const char* line;
    };
    const Case cases[] = {
        {LOG_LEVEL_SPAM, "\x1b[30m. [Game] m\x1b[m\n"},
        {LOG_LEVEL_DEBUG, "\x1b[32m? [Game] m\x1b[m\n"},
        {LOG_LEVEL_INFO, "\x1b[37m- [Game] m\x1b[m\n"},
        {LOG_LEVEL_WARN, "\x1b[33m# [Game] m\x1b[m\n"},
        {LOG_LEVEL_ERROR, "\x1b[31m! [Game] m\x1b[m\n"},
        {LOG_LEVEL_UNFILTERED, "\x1b[36m* [Game] m\x1b[m\n"},
        {7, "? [Game] m\n"},
    };
    for (const Case& c : cases) {
        LogEntry entry{c.level, 0, "Game", "m", nullptr};
        EXPECT_EQ(write_to_stdout(entry), c.line) << c.level;
    }
}

TEST_F(LogTest, LevelThresholdFiltersEntries)
{
    struct Case {
        const char* level;
        std::vector<uint32_t> kept;
    };
    const std::vector<uint32_t> all = {LOG_LEVEL_SPAM, LOG_LEVEL_DEBUG, LOG_LEVEL_INFO, LOG_LEVEL_WARN, LOG_LEVEL_ERROR,
                                       LOG_LEVEL_UNFILTERED};
    const Case cases[] = {
        {"spam", all},
        {"info", {LOG_LEVEL_INFO, LOG_LEVEL_WARN, LOG_LEVEL_ERROR, LOG_LEVEL_UNFILTERED}},
        {"error", {LOG_LEVEL_ERROR, LOG_LEVEL_UNFILTERED}},
        {"unfiltered", {LOG_LEVEL_UNFILTERED}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        start({{"log.level", c.level}});
        take();
        for (uint32_t level : all) vmx_log_write("Test", level, "x");
        log_spam("Test", "%s", "x");
        log_error("Test", "%s", "x");
        std::vector<uint32_t> kept;
        for (const Logged& e : take()) kept.push_back(e.level);
        std::vector<uint32_t> expected = c.kept;
        for (uint32_t extra : {LOG_LEVEL_SPAM, LOG_LEVEL_ERROR}) {
            if (extra >= log_threshold()) expected.push_back(extra);
        }
        EXPECT_EQ(kept, expected) << c.level;
        log_shutdown();
        cvar_shutdown();
    }
}

TEST_F(LogTest, NothingLevelSilencesShutdownToo)
{
    start({{"log.level", "nothing"}});
    cvar_set("log.stdout", "true");
    testing::internal::CaptureStdout();
    log_shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, UnknownLevelTextFallsBackToDebug)
{
    start({{"log.level", "Info"}});
    EXPECT_EQ(log_threshold(), static_cast<uint32_t>(LOG_LEVEL_DEBUG));
    const auto entries = take();
    EXPECT_TRUE(has_message(entries, "Cvar log.level value 'Info' is unknown. Defaulting to 'debug'."));
    EXPECT_EQ(cvar_is_locked("log.level"), 1);
    EXPECT_EQ(cvar_is_locked("log.timing"), 0);
}

TEST_F(LogTest, SubsystemFilterIgnoresCaseBlanksAndEmptyPieces)
{
    start({{"log.filter_subsystems", "  Render ,, audio  ,   "}});
    take();
    for (const char* subsystem : {"RENDER", "Audio", "render", "Engine", "", " ", "Render2"}) {
        vmx_log_write(subsystem, LOG_LEVEL_ERROR, "x");
    }
    std::vector<std::string> kept;
    for (const Logged& e : take()) kept.push_back(e.subsystem);
    EXPECT_EQ(kept, (std::vector<std::string>{"Engine", "", " ", "Render2"}));
}

TEST_F(LogTest, ConfigurationJudgesWhatWasLoggedBeforeIt)
{
    cvar_set("log.stdout", "false");
    cvar_set("log.level", "info");
    cvar_set("log.filter_subsystems", "Audio");
    ASSERT_EQ(log_start(), 1);
    log_spam("Engine", "early spam");          // the wrappers skip spam until configured
    log_debug("Engine", "early debug");
    log_info("Audio", "early audio");
    vmx_log_write("Game", 0, "script spam");   // kept until configuration prunes it
    vmx_log_write(nullptr, LOG_LEVEL_WARN, nullptr);
    ASSERT_EQ(log_configure(), 1);
    const auto entries = take();
    EXPECT_FALSE(has_message(entries, "early spam"));
    EXPECT_FALSE(has_message(entries, "early debug"));
    EXPECT_FALSE(has_message(entries, "early audio"));
    EXPECT_FALSE(has_message(entries, "script spam"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().message.rfind("Log started at ", 0), 0u);
    EXPECT_TRUE(has_message(entries, "Velmorandi Game Toolkit"));
    EXPECT_TRUE(has_message(entries, "  Version: 6.24"));
    bool null_texts = false;
    for (const Logged& e : entries) null_texts |= e.subsystem == "???" && e.message == "(null)";
    EXPECT_TRUE(null_texts);
    uint32_t previous_ticks = 0;
    LogEntry* list = nullptr;
    vmx_log_write("A", LOG_LEVEL_INFO, "1");
    vmx_log_write("B", LOG_LEVEL_INFO, "2");
    list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) {
        EXPECT_GE(e->ticks, previous_ticks);
        previous_ticks = e->ticks;
    }
    log_free_entries(list);
}

TEST_F(LogTest, DebugBeforeConfigurationSurvivesOnlyIfAdmitted)
{
    for (const auto& [level, survives] : {std::pair{"debug", true}, std::pair{"info", false}}) {
        cvar_set("log.stdout", "false");
        cvar_set("log.level", level);
        ASSERT_EQ(log_start(), 1);
        log_debug("Engine", "early %d", 1);
        ASSERT_EQ(log_configure(), 1);
        EXPECT_EQ(has_message(take(), "early 1"), survives) << level;
        log_shutdown();
        cvar_shutdown();
    }
}

TEST_F(LogTest, RateLimitedSiteWritesThirtyThenTheNotice)
{
    start({{"log.level", "debug"}});
    take();
    uint32_t counter = 0;
    for (int i = 1; i <= 35; ++i) log_ratelimited(&counter, "Render", LOG_LEVEL_WARN, "frame %d", i);
    const auto entries = take();
    ASSERT_EQ(entries.size(), 31u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(entries[i].message, "frame " + std::to_string(i + 1));
    EXPECT_EQ(entries[30].message, "(Too many logs entries like this, not logging it again.)");
    EXPECT_EQ(entries[30].level, static_cast<uint32_t>(LOG_LEVEL_WARN));
    EXPECT_EQ(entries[30].subsystem, "Render");
    EXPECT_EQ(counter, 30u);

    // Filtered calls still count towards the limit.
    uint32_t quiet = 0;
    for (int i = 0; i < 29; ++i) log_ratelimited(&quiet, "Render", LOG_LEVEL_SPAM, "hidden");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(quiet, 29u);
}

TEST_F(LogTest, VfsErrorTextIsAppended)
{
    mount_temp_dir();
    start({});
    take();
    PHYSFS_getLastErrorCode();
    log_error_vfs("Plain %d", 1);
    EXPECT_EQ(PHYSFS_openRead("no/such/file"), nullptr);
    const std::string reason = PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND);
    log_error_vfs("Open %s", "x");
    const auto entries = take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Plain 1 (no error)");
    EXPECT_EQ(entries[1].message, "Open x (" + reason + ")");
    EXPECT_EQ(entries[1].subsystem, "Engine");
    EXPECT_EQ(entries[1].level, static_cast<uint32_t>(LOG_LEVEL_ERROR));
}

TEST_F(LogTest, LogFileLinesEndWithCrLf)
{
    mount_temp_dir();
    start({{"log.filename", "run.log"}});
    log_info("Engine", "first");
    log_warn("Audio", "second");
    // The console taking its list changes nothing of what is written.
    log_free_entries(log_take_pending());
    log_shutdown();
    const std::string text = read_file("logs/run.log");
    EXPECT_NE(text.find("- [Engine] first\r\n# [Audio] second\r\n"), std::string::npos);
    EXPECT_NE(text.find("* [Engine] Logging shutting down\r\n"), std::string::npos);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// A launcher that never reads the pipe it gave as standard output or standard error, or closes it,
// while the log writes on the calling thread (no stream writer runs: before the log's writer starts,
// at shutdown after it ended): the writer gives up on that stream instead of blocking there for good
// (and holding the log file and the engine's end with it) or being ended by SIGPIPE; the file gets
// every log line, and says how many lines the stream missed.
TEST_F(LogTest, StandardStreamNobodyReadsIsGivenUpAndTheFileCountsWhatItMissed)
{
    const struct {
        LogStream stream;
        bool reader_closes;
        const char* note;
    } cases[] = {
        {LOG_STREAM_STDOUT, false, "Standard output took nothing for 1000 ms (a pipe nobody reads?)"},
        {LOG_STREAM_STDOUT, true, "Standard output is closed (or failing)"},
        {LOG_STREAM_STDERR, false, "Standard error took nothing for 1000 ms (a pipe nobody reads?)"},
        {LOG_STREAM_STDERR, true, "Standard error is closed (or failing)"},
    };
    static_assert(LOG_STREAM_STALL_MS == 1000, "the notes above name the bound");
    mount_temp_dir();
    for (const auto& c : cases) {
        const bool out = c.stream == LOG_STREAM_STDOUT;
        const int fd = out ? STDOUT_FILENO : STDERR_FILENO;
        const std::string name = std::string(out ? "stdout" : "stderr") + (c.reader_closes ? " closed" : " unread");
        cvar_shutdown();
        start({{"log.filename", "run.log"}, {"log.stdout_color", "false"}, {"log.level_char", "false"},
               {"log.subsystem", "false"}});
        cvar_set("log.stdout", out ? "true" : "false");
        // The log's own first lines wait in the writer's queue too (no writer thread runs here).
        const size_t earlier = take().size();
        constexpr int kLines = 2000;   // 260 KB: far more than a pipe holds
        // Log lines for standard output, the game's own text for standard error.
        for (int i = 0; i < kLines; i++) {
            if (out) {
                log_info("Game", "line %04d %s", i, std::string(120, 'x').c_str());
            } else {
                const std::string text = "line " + std::to_string(10000 + i).substr(1) + " " + std::string(120, 'x') + "\n";
                log_stream_write(LOG_STREAM_STDERR, text.data(), text.size());
            }
        }
        log_free_entries(log_take_pending());

        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        if (c.reader_closes) close(pipe_fds[0]);
        std::fflush(out ? stdout : stderr);
        const int saved = dup(fd);
        ASSERT_GE(dup2(pipe_fds[1], fd), 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            log_shutdown();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool in_time = done;
        // Read what the pipe took (this also frees a writer that blocked on it).
        std::string taken;
        if (!c.reader_closes) {
            fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
            char buffer[65536];
            for (;;) {
                const bool finished = done;   // before the read: everything it wrote is in the pipe by then
                const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
                if (n > 0) taken.append(buffer, static_cast<size_t>(n));
                else if (finished) break;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            close(pipe_fds[0]);
        }
        writer.join();
        dup2(saved, fd);
        close(saved);
        close(pipe_fds[1]);
        ASSERT_TRUE(in_time) << name << ": the log writer blocked on the stream";

        const std::string text = read_file("logs/run.log");
        EXPECT_EQ(text.find("line " + std::to_string(kLines - 1) + " ") != std::string::npos, out)
            << name << ": the file got every log line, and no text meant for standard error";
        EXPECT_NE(text.find(c.note), std::string::npos) << name << ": " << c.note;
        // The stream got whole lines up to where it stopped taking them; the file counts the rest
        // ("Logging shutting down" among them on standard output).
        size_t lines_taken = 0;
        for (char ch : taken) lines_taken += ch == '\n';
        if (c.reader_closes) {
            EXPECT_EQ(lines_taken, 0u) << name;
        } else {
            ASSERT_GT(lines_taken, 0u) << name;
            ASSERT_LT(lines_taken, size_t(kLines)) << name;
            EXPECT_EQ(taken.back(), '\n') << name;
            EXPECT_EQ(taken.find("line "), taken.find("line 0000 ")) << name << ": in order from the first";
        }
        const size_t missed = kLines + (out ? earlier + 1 : 0) - lines_taken;
        const std::string count = "(" + std::to_string(missed) + " lines were not written to standard " +
                                  (out ? "output" : "error") + ": it stopped taking them.)";
        EXPECT_NE(text.find(count), std::string::npos) << name << ": " << count << "\n" << text.substr(text.size() - 300);
    }
}

// The writer thread writes what is logged and printed as it comes, without waiting for anyone to
// take the console's list (a tick that hangs takes it never), in the order it came: a colour printed
// around a log line wraps it. SDL's messages reach standard error the same way.
TEST_F(LogTest, WriterThreadWritesLinesAndStreamTextAsTheyComeInOrder)
{
    mount_temp_dir();
    start({{"log.filename", "run.log"}, {"log.stdout_color", "false"}, {"log.level_char", "false"},
           {"log.subsystem", "false"}});
    cvar_set("log.stdout", "true");
    log_free_entries(log_take_pending());
    const std::string out_path = dir_ + "/stdout.txt";
    const std::string err_path = dir_ + "/stderr.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    const int out_file = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_file = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out_file, 0);
    ASSERT_GE(err_file, 0);
    dup2(out_file, STDOUT_FILENO);
    dup2(err_file, STDERR_FILENO);
    ASSERT_EQ(log_writer_start(), 1);
    auto print = [](LogStream stream, const std::string& text) { log_stream_write(stream, text.data(), text.size()); };
    log_info("Game", "begin");   // after the log's own first lines
    print(LOG_STREAM_STDOUT, "\x1b[31m");
    log_info("Game", "red line");
    print(LOG_STREAM_STDOUT, "\x1b[0m");
    static const char kWithNul[] = "printed\0with a NUL\n";
    print(LOG_STREAM_STDOUT, std::string(kWithNul, sizeof kWithNul - 1));
    SDL_Log("sdl says %d", 5);
    print(LOG_STREAM_STDERR, "to standard error\n");
    log_info("Game", "after");
    const std::string want_out =
        "begin\n\x1b[31mred line\n\x1b[0m" + std::string(kWithNul, sizeof kWithNul - 1) + "after\n";
    const std::string want_err = "INFO: sdl says 5\nto standard error\n";
    // What the stream got from the first line of this test on.
    auto read_path = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const size_t begin = all.find("begin\n");
        return begin == std::string::npos ? all : all.substr(begin);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           (read_path(out_path) != want_out || read_path(err_path) != want_err ||
            read_file("logs/run.log").find("after\r\n") == std::string::npos)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string got_out = read_path(out_path);
    const std::string got_err = read_path(err_path);
    const std::string file = read_file("logs/run.log");
    log_shutdown();
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    close(out_file);
    close(err_file);
    EXPECT_EQ(got_out, want_out);
    EXPECT_EQ(got_err, want_err);
    EXPECT_NE(file.find("begin\r\nred line\r\nafter\r\n"), std::string::npos)
        << "the log file has the lines, and no stream text\n" << file;
}

// A stream that takes text slower than the game hands it over: what waits for it is bounded, text
// beyond the bound is dropped and counted, and the log file says so. (No writer thread runs here, so
// nothing is taken from the queue until the shutdown.)
TEST_F(LogTest, TextForAStreamThatFallsBehindIsBoundedAndCounted)
{
    mount_temp_dir();
    start({{"log.filename", "run.log"}});
    const std::string line = std::string(1023, 'x') + "\n";
    std::string mebibyte;
    for (int i = 0; i < 1024; i++) mebibyte += line;
    const size_t fits = LOG_STREAM_BACKLOG_BYTES / mebibyte.size();
    for (size_t i = 0; i < fits + 2; i++) log_stream_write(LOG_STREAM_STDERR, mebibyte.data(), mebibyte.size());
    // One text larger than the bound still goes when nothing waits.
    const std::string huge(LOG_STREAM_BACKLOG_BYTES + 1, 'y');
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const std::string err_path = dir_ + "/stderr.txt";
    const int err_file = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err_file, 0);
    dup2(err_file, STDERR_FILENO);
    log_shutdown();
    const std::string text = read_file("logs/run.log");
    cvar_shutdown();
    start({{"log.filename", "run2.log"}});
    log_stream_write(LOG_STREAM_STDERR, huge.data(), huge.size());
    log_shutdown();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(err_file);
    EXPECT_EQ(std::filesystem::file_size(err_path), fits * mebibyte.size() + huge.size());
    EXPECT_EQ(read_file("logs/run2.log").find("behind"), std::string::npos);
    EXPECT_NE(text.find("Standard error fell more than 8 MiB behind: text for it is dropped while it catches up."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(2048 lines were not written to standard error: it fell behind.)"), std::string::npos) << text;
}

// A tick that never returns never takes the console's queue: it keeps the newest entries, and the
// take that finally comes starts with how many it let go.
TEST_F(LogTest, ConsoleQueueKeepsTheNewestEntriesAndCountsTheRest)
{
    start({});
    take();
    const int logged = int(LOG_CONSOLE_KEEP) * 4;
    for (int i = 0; i < logged; i++) log_info("Game", "line %d", i);
    const auto entries = take();
    ASSERT_EQ(entries.size(), LOG_CONSOLE_KEEP + 1);
    EXPECT_EQ(entries[0].message, "(" + std::to_string(logged - LOG_CONSOLE_KEEP) +
                                      " earlier log lines are not shown here: the console gets the last " +
                                      std::to_string(LOG_CONSOLE_KEEP) + " logged in one tick. The log file has them.)");
    EXPECT_EQ(entries[0].level, uint32_t(LOG_LEVEL_WARN));
    EXPECT_EQ(entries[1].message, "line " + std::to_string(logged - LOG_CONSOLE_KEEP));
    EXPECT_EQ(entries.back().message, "line " + std::to_string(logged - 1));
    // Counted once: the next take has no note.
    log_info("Game", "later");
    const auto next = take();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].message, "later");
}

// A game that logs faster than the writer writes: beyond the bound, entries are not queued for the
// writer, and the log file says how many in their place (before the next line that was written, or
// last at shutdown); everything up to there is in the file, in order. No writer thread runs while
// the queue is filled.
TEST_F(LogTest, EntriesBeyondTheWritersBoundAreDroppedAndCountedInPlace)
{
    const struct {
        const char* name;
        bool writer_then_more;   // the writer catches up and one more line comes; else shutdown at once
    } cases[] = {{"writer catches up", true}, {"shutdown", false}};
    mount_temp_dir();
    const std::string padding(1000, 'x');
    // Far more than the bound holds.
    const int logged = int(LOG_WRITE_BACKLOG_BYTES / padding.size()) + 5000;
    for (const auto& c : cases) {
        cvar_shutdown();
        start({{"log.filename", "run.log"}, {"log.level_char", "false"}, {"log.subsystem", "false"}});
        for (int i = 0; i < logged; i++) log_info("Game", "line %d %s", i, padding.c_str());
        if (c.writer_then_more) {
            ASSERT_EQ(log_writer_start(), 1);
            // The writer took its first batch off the queue once the file has a line of it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (read_file("logs/run.log").find("line 0 ") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            log_info("Game", "after");
        }
        log_shutdown();
        const std::string text = read_file("logs/run.log");
        std::istringstream lines(text);
        std::string line;
        int next = 0;
        std::string after_lines;
        while (std::getline(lines, line)) {
            if (line.rfind("line ", 0) == 0) {
                ASSERT_TRUE(after_lines.empty()) << c.name << ": a logged line after the drop: " << line.substr(0, 20);
                ASSERT_EQ(line.substr(0, line.find(' ', 5)), "line " + std::to_string(next)) << c.name;
                next++;
            } else if (next > 0) {
                after_lines += line.substr(0, line.size() - 1) + "\n";   // without the CR
            }
        }
        ASSERT_GT(next, 0) << c.name;
        ASSERT_LT(next, logged) << c.name << ": every line was queued";
        const std::string note = "(" + std::to_string(logged - next) +
                                 " log lines were dropped here: they were logged faster than the log could write them, "
                                 "more than 32 MiB waited.)\n";
        EXPECT_EQ(after_lines, note + (c.writer_then_more ? "after\n" : "") + "Logging shutting down\n") << c.name;
        take();
    }
}

// What one run writes to the log file is bounded (log.max_file_mb): past it the lines are left out,
// after a note that says so, and counted at the end, also those a note of entries dropped in their
// place stood for; the closing lines are still written. Here far more is logged than the writer's
// queue holds (no writer thread runs), so entries are dropped too.
TEST_F(LogTest, LogFileStopsAtItsBoundAndCountsEveryLineItLacks)
{
    mount_temp_dir();
    start({{"log.filename", "run.log"}, {"log.level_char", "false"}, {"log.subsystem", "false"},
           {"log.max_file_mb", "1"}});
    const std::string padding(1000, 'x');
    const int logged = int(LOG_WRITE_BACKLOG_BYTES / padding.size()) + 5000;
    for (int i = 0; i < logged; i++) log_info("Game", "line %d %s", i, padding.c_str());
    log_shutdown();
    const std::string text = read_file("logs/run.log");
    EXPECT_LE(text.size(), size_t(1 << 20) + 600);
    int present = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) present += line.rfind("line ", 0) == 0;
    const std::string note = "This log file reached 1 MB, what one run writes to it (log.max_file_mb): the lines "
                             "logged from now on are left out of it, and counted at its end. Standard output and the "
                             "console still get them.\r\n";
    const std::string count = "(" + std::to_string(logged - present) + " log lines were left out of this file: it "
                              "had reached 1 MB, what one run writes to it (log.max_file_mb).)\r\n";
    ASSERT_GT(present, 0);
    EXPECT_NE(text.find(note), std::string::npos) << text.substr(text.size() - 600);
    EXPECT_EQ(text.substr(text.size() - count.size() - 23), count + "Logging shutting down\r\n");
}

TEST_F(LogTest, LogFileNameChoosesThePath)
{
    struct Case {
        const char* filename;
        const char* path;   // relative to the write directory; nullptr: no file
    };
    const Case cases[] = {
        {"plain.log", "logs/plain.log"},
        {"other/direct.log", "other/direct.log"},
        {"", nullptr},
        // A file the engine keeps itself in logs/ is never the log: it goes where gameid says.
        {"puts.log", "logs/hello-SDL.log"},
        {"logs//all.previous.log", "logs/hello-SDL.log"},
        {"logs/puts.previous.log/", "logs/hello-SDL.log"},
    };
    mount_temp_dir();
    PHYSFS_mkdir("other");
    for (const Case& c : cases) {
        start({{"log.filename", c.filename}});
        // log.filename says where the log went (the development server serves it from there).
        if (c.path && std::string(c.path) == "logs/hello-SDL.log") {
            CvarValue value;
            ASSERT_TRUE(cvar_get_value("log.filename", &value));
            EXPECT_STREQ(value.text, "hello-SDL.log") << c.filename;
            cvar_value_free(&value);
        }
        log_shutdown();
        cvar_shutdown();
        if (c.path) {
            EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + c.path)) << c.filename;
        }
    }
    // Only the named files were made.
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir_)) {
        if (item.is_regular_file()) files.push_back(item.path().lexically_relative(dir_).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"logs/hello-SDL.log", "logs/plain.log", "other/direct.log"}));
}

TEST(LogFileName, TheGameIdNamesOnePlainFileNeverOneTheEngineKeeps)
{
    const struct {
        const char* gameid;
        const char* name;
    } cases[] = {
        {"demo", "demo.log"},
        {"m/x", "m_x.log"},
        {"puts", "puts_.log"},
        {"all", "all_.log"},
        {"puts.previous", "puts.previous_.log"},
        {"all.previous", "all.previous_.log"},
        {"Puts", "Puts.log"},
        {"puts.log", "puts.log.log"},
        {"console_history.txt", "console_history.txt.log"},
    };
    for (const auto& c : cases) {
        char* name = log_file_name_for_game(c.gameid);
        EXPECT_STREQ(name, c.name) << c.gameid;
        SDL_free(name);
    }
}

TEST(LogFileName, TellsTheFilesTheEngineKeepsInLogs)
{
    const struct {
        const char* name;
        bool engines;
    } cases[] = {
        {"puts.log", true},          {"all.log", true},           {"puts.previous.log", true},
        {"all.previous.log", true},  {"logs/puts.log", true},     {"logs//all.log", true},
        {"logs/all.log/", true},     {"puts_.log", false},        {"other/puts.log", false},
        {"/tmp/logs/puts.log", false}, {"puts.log.bak", false},   {"logs/sub/puts.log", false},
        {"", false},                 {"console_history.txt", true}, {"logs/exceptions/current.txt", true},
        {"exceptions", true},        {"exceptions/x.log", false}, {"exceptions.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(log_file_is_engines(c.name), c.engines) << c.name;
    EXPECT_FALSE(log_file_is_engines(nullptr));
}

TEST_F(LogTest, UnopenableLogFileIsReportedAndLoggingGoesOn)
{
    mount_temp_dir();
    start({{"log.filename", "missing_dir/x.log"}});
    const auto entries = take();
    bool open_error = false;
    for (const Logged& e : entries) open_error |= e.message.rfind("Failed to open logfile 'missing_dir/x.log' (", 0) == 0;
    EXPECT_TRUE(open_error);
    EXPECT_TRUE(has_message(entries, "Continuing on without log file, hoping this log info is going elsewhere, too."));
    log_info("Engine", "still logging");
    EXPECT_TRUE(has_message(take(), "still logging"));
}

TEST_F(LogTest, FlushFatalConfiguresAndWritesPending)
{
    cvar_set("log.stdout_color", "false");
    cvar_set("log.level_char", "false");
    cvar_set("log.subsystem", "false");
    ASSERT_EQ(log_start(), 1);
    log_error("Engine", "about to die");
    testing::internal::CaptureStdout();
    log_flush_fatal();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("about to die\nLogging shutting down\n"), std::string::npos);
    EXPECT_EQ(log_take_pending(), nullptr);
}

// The quit watchdog's last flush: what piled up is written while the budget lasts, the rest counted,
// and the engine's last message always comes last.
TEST_F(LogTest, BoundedFatalFlushCountsWhatItLeavesOutAndEndsWithTheMessage)
{
    const struct {
        uint32_t budget_ms;
        int piled;
        bool all_written;
        bool to_stderr;
    } cases[] = {{10000, 3, true, true}, {0, 200000, false, false}};
    for (const auto& c : cases) {
        cvar_shutdown();
        cvar_set("log.stdout_color", "false");
        cvar_set("log.level_char", "false");
        cvar_set("log.subsystem", "false");
        ASSERT_EQ(log_start(), 1);
        ASSERT_EQ(log_configure(), 1);
        // The log's own first lines wait in the writer's queue too (no writer thread runs here).
        const size_t earlier = take().size();
        for (int i = 0; i < c.piled; i++) log_info("Game", "spam %d", i);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        log_flush_fatal_within(c.budget_ms, "Engine", "ending now", c.to_stderr);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.to_stderr ? "ending now\n" : "") << c.budget_ms;
        const std::string tail = "ending now\nLogging shutting down\n";
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.budget_ms;
        EXPECT_EQ(out.find("spam 2\n") != std::string::npos, c.all_written) << c.budget_ms;
        const std::string note = "(" + std::to_string(c.piled + earlier) + " more log entries were not written";
        EXPECT_EQ(out.find(note) != std::string::npos, !c.all_written) << out.substr(0, 200);
        EXPECT_EQ(log_take_pending(), nullptr);
        log_info("Game", "after the end");
        EXPECT_EQ(log_take_pending(), nullptr) << "logging has stopped";
    }
}

}  // namespace
