// Native file-system layer: reading a file below a directory through symbolic links that lead to a
// file inside it, and why anything else is not read.
#include "platform/native_fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ReadInsideTest : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/velmor_native_fs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "game/sub");
        std::ofstream(dir / "game/replay.txt") << "replay data";
        std::ofstream(dir / "outside.txt") << "not the game's";
    }
    void TearDown() override
    {
        fs::remove_all(dir);
    }
};

TEST_F(ReadInsideTest, FollowsLinksOnlyToFilesInsideTheDirectory)
{
    fs::create_symlink("replay.txt", dir / "game/link.txt");
    fs::create_symlink("../replay.txt", dir / "game/sub/up.txt");
    fs::create_symlink(dir / "game/replay.txt", dir / "game/absolute.txt");
    fs::create_directory_symlink("sub", dir / "game/subdir");
    fs::create_symlink("../outside.txt", dir / "game/out.txt");
    fs::create_directory_symlink("..", dir / "game/parent");
    fs::create_symlink("gone.txt", dir / "game/broken.txt");
    fs::create_symlink("loop.txt", dir / "game/loop.txt");
    ASSERT_EQ(mkfifo((dir / "game/pipe").c_str(), 0600), 0);
    const std::string outside = fs::canonical(dir / "outside.txt").string();
    const struct {
        const char* path;
        int problem;
        const char* text;    // PLATFORM_READ_OK: the text read
        int error;           // PLATFORM_READ_FAILED: the errno value
    } cases[] = {
        {"replay.txt", PLATFORM_READ_OK, "replay data", 0},
        {"link.txt", PLATFORM_READ_OK, "replay data", 0},
        {"sub/up.txt", PLATFORM_READ_OK, "replay data", 0},
        {"absolute.txt", PLATFORM_READ_OK, "replay data", 0},
        {"subdir/up.txt", PLATFORM_READ_OK, "replay data", 0},
        {"missing.txt", PLATFORM_READ_MISSING, nullptr, 0},
        {"replay.txt/x", PLATFORM_READ_MISSING, nullptr, 0},
        {"broken.txt", PLATFORM_READ_BROKEN_LINK, nullptr, 0},
        {"sub", PLATFORM_READ_DIRECTORY, nullptr, 0},
        {"subdir", PLATFORM_READ_DIRECTORY, nullptr, 0},
        {"pipe", PLATFORM_READ_NOT_FILE, nullptr, 0},
        {"out.txt", PLATFORM_READ_OUTSIDE, nullptr, 0},
        {"parent/outside.txt", PLATFORM_READ_OUTSIDE, nullptr, 0},
        {"loop.txt", PLATFORM_READ_FAILED, nullptr, ELOOP},
    };
    // The directory may itself be a link (a game kept elsewhere).
    fs::create_directory_symlink(dir / "game", dir / "game-link");
    for (const char* directory : {"game", "game-link"}) {
        const std::string base = (dir / directory).string();
        for (const auto& c : cases) {
            size_t length = 99;
            PlatformReadResult result;
            char* text = platform_read_file_inside(base.c_str(), c.path, &length, &result);
            EXPECT_EQ(result.problem, c.problem) << directory << "/" << c.path;
            if (c.text) {
                ASSERT_NE(text, nullptr) << c.path;
                EXPECT_EQ(std::string(text, length), c.text) << c.path;
                EXPECT_EQ(text[length], '\0');
            } else {
                EXPECT_EQ(text, nullptr) << c.path;
                EXPECT_EQ(length, 0u) << c.path;
            }
            if (c.problem == PLATFORM_READ_OUTSIDE) {
                EXPECT_EQ(std::string(result.where), outside) << c.path;
            }
            if (c.problem == PLATFORM_READ_FAILED) {
                EXPECT_EQ(result.error, c.error) << c.path;
            }
            free(text);
        }
    }
}

// Root reads every file whatever its permissions: there the end-to-end test runs the engine as
// another user.
TEST_F(ReadInsideTest, AFileItMayNotReadFailsWithTheSystemsReason)
{
    if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
    fs::permissions(dir / "game/replay.txt", fs::perms::none);
    size_t length = 0;
    PlatformReadResult result;
    EXPECT_EQ(platform_read_file_inside((dir / "game").c_str(), "replay.txt", &length, &result), nullptr);
    EXPECT_EQ(result.problem, PLATFORM_READ_FAILED);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_STREQ(platform_error_text(EACCES), "Permission denied");
}

}  // namespace

// The log file goes where a shell's redirection would put it, but opening never waits: a named pipe
// nothing reads is refused at once (one that is read is written to, never emptied), and a directory, a
// block device or a socket is not opened at all; a link is written through only when the caller
// follows links. Only a regular file is emptied.
TEST_F(ReadInsideTest, CreatingAFileNeverWaitsAndEmptiesOnlyARegularFile)
{
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "read_pipe").c_str(), 0600), 0);
    const int reader = open((dir / "read_pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink("outside.txt", dir / "link.txt");
    const struct {
        std::string path;
        bool follow_link;
        const char* kind;  // nullptr: opened
        int error;         // with kind: ENXIO for a pipe nothing reads, else 0
    } cases[] = {
        {(dir / "pipe").string(), true, "a named pipe (FIFO)", ENXIO},
        {(dir / "game").string(), true, "a directory", 0},
        {(dir / "link.txt").string(), false, "a symbolic link", 0},
        {(dir / "read_pipe").string(), true, nullptr, 0},
        {"/dev/null", true, nullptr, 0},
        {(dir / "link.txt").string(), true, nullptr, 0},
        {(dir / "game/replay.txt").string(), false, nullptr, 0},
        {(dir / "game/new.log").string(), false, nullptr, 0},
    };
    for (const auto& c : cases) {
        int error = -1;
        const char* kind = nullptr;
        const int fd = platform_create_file(c.path.c_str(), c.follow_link, &error, &kind);
        if (c.kind) {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
            EXPECT_STREQ(kind, c.kind) << c.path;
        } else {
            ASSERT_GE(fd, 0) << c.path;
            EXPECT_EQ(write(fd, "x", 1), 1) << c.path;
            platform_close_fd(fd);
        }
    }
    // Regular files were emptied before the write, the one a followed link leads to among them.
    for (const char* name : {"outside.txt", "game/replay.txt", "game/new.log"}) {
        std::ifstream in(dir / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x") << name;
    }
    char byte = 0;
    EXPECT_EQ(read(reader, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(reader);
    int error = 0;
    const char* kind = nullptr;
    EXPECT_EQ(platform_create_file((dir / "no/such/x.log").c_str(), false, &error, &kind), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(kind, nullptr);
}
