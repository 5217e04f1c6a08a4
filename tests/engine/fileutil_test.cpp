// File utilities: formatted allocation, whole-file and line reads over PhysicsFS, native writes
// that stay inside their directory, the key=value parser, UTF-8 decoding, the frame-rate meter
// and the SDL stream adapter.
#include "engine/fileutil.h"
#include "engine/cvar.h"

#include <gtest/gtest.h>
#include <physfs.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary directory, mounted at the root of the virtual file system and used as its write directory.
struct VfsFixture : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/velmor_fileutil_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir.c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir.c_str(), nullptr, 1), 0);
    }
    void TearDown() override
    {
        PHYSFS_deinit();
        fs::remove_all(dir);
    }
    void put(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};

using VfsTest = VfsFixture;
using NativeStoreTest = VfsFixture;
using VfsRwopsTest = VfsFixture;

TEST(StrPrintfAllocTest, FormatsIntoAFreshAllocation)
{
    char* s = str_printf_alloc("%s/%d-%05.1f", "dir", 42, 3.14159);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "dir/42-003.1");
    util_free(s);

    std::string big(10000, 'k');
    s = str_printf_alloc("<%s>", big.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "<" + big + ">");
    util_free(s);
}

TEST_F(VfsTest, ReadAllReturnsTerminatedBufferOrNull)
{
    put("empty.txt", "");
    put("data.bin", std::string("a\0b\n", 4));
    size_t len = 99;
    char* buf = vfs_read_all("empty.txt", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], '\0');
    util_free(buf);

    buf = vfs_read_all("data.bin", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), std::string("a\0b\n", 4));
    EXPECT_EQ(buf[4], '\0');
    util_free(buf);

    len = 99;
    EXPECT_EQ(vfs_read_all("missing.txt", &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(vfs_read_all("", &len), nullptr);  // a directory is no file
    fs::create_directory(dir / "sub");
    EXPECT_EQ(vfs_read_all("sub", &len), nullptr);
    // A pipe is never opened: that would wait for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(vfs_read_all("pipe", &len), nullptr);
}

// A read that gives nothing says why, in words a message can carry after "Couldn't read 'PATH': ".
TEST_F(VfsTest, ReadAllSaysWhyItGaveNothing)
{
    put("locked.txt", "secret");
    ASSERT_EQ(chmod((dir / "locked.txt").c_str(), 0), 0);
    const bool root = geteuid() == 0;  // root reads a file of mode 0 all the same
    fs::create_directory(dir / "sub");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const struct {
        const char* path;
        int problem;
        const char* text;
    } cases[] = {
        {"missing.txt", VFS_READ_MISSING, "not found"},
        {"sub", VFS_READ_NOT_FILE, "it is a directory, not a regular file"},
        {"pipe", VFS_READ_NOT_FILE, "it is a named pipe (FIFO), not a regular file"},
        {"locked.txt", root ? VFS_READ_OK : VFS_READ_FAILED, root ? "" : "permission denied"},
    };
    for (const auto& c : cases) {
        VfsReadError why;
        size_t len = 99;
        char* buf = vfs_read_all(c.path, &len, &why);
        EXPECT_EQ(buf != nullptr, c.problem == VFS_READ_OK) << c.path;
        util_free(buf);
        EXPECT_EQ(why.problem, c.problem) << c.path;
        EXPECT_STREQ(why.text, c.text) << c.path;
        size_t count = 99;
        char** lines = vfs_read_lines(c.path, &count, &why);
        EXPECT_EQ(lines != nullptr, c.problem == VFS_READ_OK) << c.path;
        vfs_free_lines(lines);
        EXPECT_EQ(why.problem, c.problem) << c.path;
    }
}

// The virtual file system follows no symbolic link and reports one as missing: the read says what
// stands there, and in which mounted directory, also below a mount point and for a folder on the way.
TEST_F(VfsTest, ReadAllNamesALinkItDoesNotFollow)
{
    put("real.txt", "real");
    fs::create_directory(dir / "sub");
    put("sub/inner.txt", "inner");
    fs::create_symlink("real.txt", dir / "link.txt");
    fs::create_symlink("/etc/passwd", dir / "passwd.txt");
    fs::create_symlink("sub", dir / "linked");
    fs::create_symlink("nowhere.txt", dir / "dangling.txt");
    const fs::path other = dir / "other";
    fs::create_directory(other);
    fs::create_symlink("../real.txt", other / "up.txt");
    ASSERT_NE(PHYSFS_mount(other.c_str(), "extra", 1), 0);
    const std::string in_dir = " is a symbolic link in " + dir.string() + "/, which game files are not read through";
    const struct {
        const char* path;
        int problem;
        std::string text;
    } cases[] = {
        {"link.txt", VFS_READ_NOT_FILE, "it" + in_dir},
        {"passwd.txt", VFS_READ_NOT_FILE, "it" + in_dir},
        {"dangling.txt", VFS_READ_NOT_FILE, "it" + in_dir},
        {"linked/inner.txt", VFS_READ_NOT_FILE, "its folder linked" + in_dir},
        {"extra/up.txt", VFS_READ_NOT_FILE,
         "it is a symbolic link in " + other.string() + "/, which game files are not read through"},
        {"linked/missing.txt", VFS_READ_NOT_FILE, "its folder linked" + in_dir},
        {"sub/missing.txt", VFS_READ_MISSING, "not found"},
        {"real.txt", VFS_READ_OK, ""},
    };
    for (const auto& c : cases) {
        VfsReadError why;
        char* buf = vfs_read_all(c.path, nullptr, &why);
        EXPECT_EQ(buf != nullptr, c.problem == VFS_READ_OK) << c.path;
        util_free(buf);
        EXPECT_EQ(why.problem, c.problem) << c.path;
        EXPECT_EQ(std::string(why.text), c.text) << c.path;
    }
}

// A file above files.max_read_mb is refused by its size before anything is read: a sparse file of
// several GiB answers at once, with nothing allocated for it. The bound follows the cvar.
TEST_F(VfsTest, ReadAllRefusesAFileAboveTheReadLimitBeforeReadingIt)
{
    ASSERT_TRUE(vfs_register_cvars());
    EXPECT_EQ(vfs_read_limit_bytes(), uint64_t(VFS_READ_LIMIT_MB_DEFAULT) << 20);
    put("huge.bin", "");
    fs::resize_file(dir / "huge.bin", (uint64_t(3) << 30) + 5);  // sparse: no disk, no time
    size_t len = 99;
    EXPECT_EQ(vfs_read_all("huge.bin", &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(vfs_read_lines("huge.bin", &len), nullptr);

    ASSERT_TRUE(cvar_set("files.max_read_mb", "1"));
    EXPECT_EQ(vfs_read_limit_bytes(), uint64_t(1) << 20);
    put("over.txt", std::string((1 << 20) + 1, 'o'));
    put("within.txt", std::string(1 << 20, 'w'));
    EXPECT_EQ(vfs_read_all("over.txt", &len), nullptr);
    EXPECT_FALSE(vfs_read_size_ok("over.txt", (1 << 20) + 1));
    char* buf = vfs_read_all("within.txt", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, size_t(1) << 20);
    util_free(buf);

    ASSERT_TRUE(cvar_set("files.max_read_mb", "0"));  // no limit
    buf = vfs_read_all("over.txt", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, (size_t(1) << 20) + 1);
    util_free(buf);
    ASSERT_TRUE(cvar_set("files.max_read_mb", std::to_string(VFS_READ_LIMIT_MB_DEFAULT).c_str()));
}

TEST_F(VfsTest, WriteAllMakesParentDirectoriesAndAppends)
{
    ASSERT_TRUE(vfs_write_all(false, "one/two/file.txt", "hello", 5));
    EXPECT_EQ(slurp(dir / "one/two/file.txt"), "hello");
    ASSERT_TRUE(vfs_write_all(true, "one/two/file.txt", " world", 6));
    EXPECT_EQ(slurp(dir / "one/two/file.txt"), "hello world");
    ASSERT_TRUE(vfs_write_all(false, "one/two/file.txt", "x", 1));
    EXPECT_EQ(slurp(dir / "one/two/file.txt"), "x");

    ASSERT_TRUE(vfs_write_all(false, "bare.txt", nullptr, 0));  // just creates it
    EXPECT_TRUE(fs::is_regular_file(dir / "bare.txt"));
    EXPECT_EQ(fs::file_size(dir / "bare.txt"), 0u);
    size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    EXPECT_EQ(entries, 2u);  // "one" and "bare.txt", nothing else

    EXPECT_FALSE(vfs_write_all(false, "../escape.txt", "x", 1));
}

TEST_F(VfsTest, ExistsAndModificationTime)
{
    put("here.txt", "1");
    EXPECT_TRUE(vfs_exists("here.txt"));
    EXPECT_FALSE(vfs_exists("nowhere.txt"));
    int64_t mtime = vfs_file_mtime("here.txt");
    EXPECT_NEAR(double(mtime), double(std::time(nullptr)), 60.0);
    EXPECT_EQ(vfs_file_mtime("nowhere.txt"), -1);
}

// Hot reload's look at a file: every save changes the stamp, also one that keeps the size and the
// whole second (a nanosecond later, or a new file renamed over the old with the very same times).
TEST_F(VfsTest, WatchStampChangesWithEverySaveThatKeepsSizeAndSecond)
{
    EXPECT_EQ(vfs_watch_stamp("nowhere.txt"), -1);
    put("watched.rb", "$v = 74\n");
    const fs::path file = dir / "watched.rb";
    struct timespec times[2] = {{1700000000, 5000}, {1700000000, 5000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const int64_t before = vfs_watch_stamp("watched.rb");
    ASSERT_GE(before, 0);
    EXPECT_EQ(vfs_watch_stamp("watched.rb"), before);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const struct {
        const char* save;
        std::string bytes;
        long nanoseconds;  // the modification time's, within the same second
        bool replaced;     // a new file renamed over the old one
    } saves[] = {
        {"in place, a nanosecond later", "$v = 75\n", 5001, false},
        {"a new file renamed over it, the very same time", "$v = 76\n", 5001, true},
        {"another size, the very same time", "$v = 7\n", 5001, false},
    };
    int64_t last = before;
    for (const auto& save : saves) {
        if (save.replaced) {
            put("watched.rb.new", save.bytes);
            times[0].tv_nsec = times[1].tv_nsec = save.nanoseconds;
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "watched.rb.new").c_str(), times, 0), 0);
            fs::rename(dir / "watched.rb.new", file);
        } else {
            put("watched.rb", save.bytes);
            times[0].tv_nsec = times[1].tv_nsec = save.nanoseconds;
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000) << save.save;
        const int64_t now = vfs_watch_stamp("watched.rb");
        EXPECT_NE(now, last) << save.save;
        last = now;
    }
    // Its status changed just now: a further save could still keep every time, and the content tells.
    bool lately = false;
    vfs_watch_stamp("watched.rb", &lately);
    EXPECT_TRUE(lately);
    put("same.rb", "$v = 7\n");
    put("other.rb", "$v = 8\n");
    EXPECT_EQ(vfs_content_digest("watched.rb"), vfs_content_digest("same.rb"));
    EXPECT_NE(vfs_content_digest("watched.rb"), vfs_content_digest("other.rb"));
    EXPECT_EQ(vfs_content_digest("nowhere.txt"), -1);
    ASSERT_EQ(mkfifo((dir / "pipe.rb").c_str(), 0644), 0);
    EXPECT_EQ(vfs_content_digest("pipe.rb"), -1);  // answered at once, never waiting for a writer
}

TEST_F(VfsTest, ReadLinesSplitsAtEveryLineEnd)
{
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
        size_t nul_line = 0;
    } cases[] = {
        {"", {""}},
        {"x", {"x"}},
        {"a\nb\n", {"a", "b", ""}},
        {"x\r\ny\rz", {"x", "y", "z"}},
        {"x\n\n", {"x", "", ""}},
        {"x\r\r\n", {"x", "", ""}},
        {"\n\r", {"", "", ""}},
        {"key = value\r\n# note", {"key = value", "# note"}},
        // A leading UTF-8 byte-order mark is not part of the first line; one further on is kept.
        {"\xEF\xBB\xBF" "devid=me\n", {"devid=me", ""}},
        {"\xEF\xBB\xBF", {""}},
        {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},
        {"\xEF\xBBx", {"\xEF\xBBx"}},
        // A NUL byte would end its line's text unseen: it reads as '_', and the first line holding
        // one is told.
        {std::string("a\r\ngametitle=ab\0cd\n\0", 20), {"a", "gametitle=ab_cd", "_"}, 2},
        {std::string("\0\r\0", 3), {"_", "_"}, 1},
    };
    for (const auto& c : cases) {
        put("lines.txt", c.bytes);
        size_t count = 0;
        size_t nul_line = 99;
        char** lines = vfs_read_lines("lines.txt", &count, nullptr, &nul_line);
        ASSERT_NE(lines, nullptr);
        std::vector<std::string> got;
        for (size_t i = 0; lines[i]; i++) got.emplace_back(lines[i]);
        EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes);
        EXPECT_EQ(count, c.lines.size());
        EXPECT_EQ(nul_line, c.nul_line) << testing::PrintToString(c.bytes);
        vfs_free_lines(lines);
    }
    size_t count = 7;
    EXPECT_EQ(vfs_read_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
    vfs_free_lines(nullptr);
}

TEST(ConfigParseLineTest, KeysValuesCommentsAndBadLines)
{
    const struct {
        const char* line;
        int result;
        const char* key;    // NULL: no key
        const char* value;
    } cases[] = {
        {"  speed = 12  ", 1, "speed", "12"},
        {"name=", 1, "name", ""},
        {"name =   \t", 1, "name", ""},
        {"a b = c d", 1, "a b", "c d"},
        {"url=http://x/?a=b", 1, "url", "http://x/?a=b"},
        {"", 1, nullptr, nullptr},
        {"   \t ", 1, nullptr, nullptr},
        {"# speed = 12", 1, nullptr, nullptr},
        {"  ; comment", 1, nullptr, nullptr},
        {"= value", 0, nullptr, nullptr},
        {"   =value", 0, nullptr, nullptr},
        {"no equals sign", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        char* key = reinterpret_cast<char*>(1);
        char* value = reinterpret_cast<char*>(1);
        EXPECT_EQ(config_parse_line(line.data(), &key, &value), c.result) << c.line;
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

TEST(Utf8DecodeTest, DecodesAndRejectsByTable)
{
    const struct {
        const char* bytes;
        uint32_t value;
        int advance;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", UTF8_INVALID, 1},            // stray continuation
        {"\xC0\x80", UTF8_INVALID, 2},        // overlong NUL
        {"\xE0\x80\xAF", UTF8_INVALID, 3},    // overlong '/'
        {"\xC3", UTF8_INVALID, 1},            // cut short by the terminator
        {"\xC3\x41", UTF8_INVALID, 1},        // bad continuation: cursor stays after the lead
        {"\xE2\x82", UTF8_INVALID, 1},
        {"\xED\xA0\x80", UTF8_INVALID, 3},    // U+D800
        {"\xED\xA0\x81", UTF8_INVALID, 3},    // U+D801: every surrogate, not only a few
        {"\xED\xAF\xBF", UTF8_INVALID, 3},    // U+DBFF
        {"\xED\xB0\x80", UTF8_INVALID, 3},    // U+DC00
        {"\xED\xBF\xBF", UTF8_INVALID, 3},    // U+DFFF
        {"\xED\x9F\xBF", 0xD7FF, 3},          // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3},          // just above
        {"\xEF\xBF\xBE", UTF8_INVALID, 3},    // U+FFFE
        {"\xF4\x90\x80\x80", UTF8_INVALID, 4},  // above U+10FFFF
        {"\xF0\x8F\xBF\xBF", UTF8_INVALID, 4},  // overlong
        {"\xF8\x88\x80\x80\x80", UTF8_INVALID, 5},
        {"\xFC\x84\x80\x80\x80\x80", UTF8_INVALID, 6},
        {"\xF8\x88\x41", UTF8_INVALID, 1},
    };
    for (const auto& c : cases) {
        const char* cursor = c.bytes;
        EXPECT_EQ(utf8_decode_next(&cursor), c.value) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(cursor - c.bytes, c.advance) << testing::PrintToString(std::string(c.bytes));
    }

    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    std::vector<uint32_t> got;
    for (uint32_t cp; (cp = utf8_decode_next(&text)) != 0;) got.push_back(cp);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xE9, 0x20AC}));
}

TEST(FpsMeterTest, SteadyRateAfterOneSecond)
{
    const uint32_t rates[] = {60, 30, 144};
    for (uint32_t fps : rates) {
        FpsMeter m{};
        m.slot_start = 5000;  // as if the meter started with the first frame
        uint32_t rate = 0;
        for (uint32_t frame = 1; frame <= fps * 3; frame++) rate = fps_meter_update_at(&m, 5000 + frame * 1000 / fps);
        EXPECT_EQ(rate, fps) << fps;
    }
}

TEST(FpsMeterTest, FreshMeterAndSlotClosing)
{
    FpsMeter m{};
    EXPECT_EQ(fps_meter_update_at(&m, 0), 0u);  // no time covered yet
    EXPECT_EQ(fps_meter_update_at(&m, 100), 20u);  // 2 frames in 100 ms, slot still open
    EXPECT_EQ(m.index, 0);
    EXPECT_EQ(fps_meter_update_at(&m, 125), 24u);  // closes the first slot: 3 frames in 125 ms
    EXPECT_EQ(m.index, 1);
    EXPECT_EQ(m.open_frames, 0u);
    EXPECT_EQ(m.sum_ms, 125u);
    EXPECT_EQ(m.sum_frames, 3u);
}

TEST(FpsMeterTest, RingDropsOldSlots)
{
    FpsMeter m{};
    uint32_t now = 0;
    for (int i = 0; i < 80; i++) fps_meter_update_at(&m, now += 125);  // one frame per 125 ms: 8 fps
    EXPECT_EQ(m.sum_ms, 1000u);
    for (int i = 0; i < 8 * 10; i++) fps_meter_update_at(&m, now += 25);  // five frames per slot: 40 fps
    EXPECT_EQ(fps_meter_update_at(&m, now + 25) , 40u);
}

TEST(LocalTimeTest, MatchesTheSystemClockAndSkipsNullOutputs)
{
    int y = 0, mo = 0, d = 0, h = -1, mi = -1, s = -1;
    local_time_get(&y, &mo, &d, &h, &mi, &s);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    EXPECT_EQ(y, t.tm_year + 1900);
    EXPECT_EQ(mo, t.tm_mon + 1);
    EXPECT_GE(h, 0);
    EXPECT_LE(s, 60);
    local_time_get(nullptr, &mo, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(mo, t.tm_mon + 1);
}

TEST_F(NativeStoreTest, WritesAndAppendsInsideItsDirectory)
{
    std::string base = (dir / "native").string();
    ASSERT_TRUE(native_write_file(base.c_str(), "a/b/c.txt", "abc", 3));
    EXPECT_EQ(slurp(dir / "native/a/b/c.txt"), "abc");
    ASSERT_TRUE(native_append_file(base.c_str(), "a/b/c.txt", "def", 3));
    EXPECT_EQ(slurp(dir / "native/a/b/c.txt"), "abcdef");
    ASSERT_TRUE(native_write_file(base.c_str(), "a/b/c.txt", "", 0));
    EXPECT_EQ(slurp(dir / "native/a/b/c.txt"), "");
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dir / "native/a").permissions() & fs::perms::all, fs::perms(0755 & ~mask));
}

// A write never truncates the old file: the new bytes go to a temporary file that is renamed over it,
// so the old file stays whole until the new one is complete (a reader that had it open still reads it
// all), and the replacement keeps the old file's permissions and leaves no temporary file behind.
TEST_F(NativeStoreTest, WriteReplacesTheFileInOneStep)
{
    const std::string base = (dir / "swap").string();
    ASSERT_TRUE(native_write_file(base.c_str(), "save.txt", "old contents", 12));
    fs::permissions(dir / "swap/save.txt", fs::perms(0600));
    std::ifstream reader(dir / "swap/save.txt");
    const std::string fresh(100000, 'n');
    ASSERT_TRUE(native_write_file(base.c_str(), "save.txt", fresh.data(), fresh.size()));
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "old contents");
    EXPECT_EQ(slurp(dir / "swap/save.txt"), fresh);
    EXPECT_EQ(fs::status(dir / "swap/save.txt").permissions() & fs::perms::all, fs::perms(0600));
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir / "swap")) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"save.txt"});

    // A name that is a directory is refused, and the attempt leaves nothing behind.
    fs::create_directory(dir / "swap/taken");
    EXPECT_FALSE(native_write_file(base.c_str(), "taken", "x", 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"save.txt", "taken"}));
}

// A write cut off by a kill leaves its temporary file; the next write into that directory (in a
// later run) removes the leftovers of processes that no longer run, whichever file they were for,
// and nothing else: not those of a running process (this one's may be a write in progress), not
// other files, not a directory.
TEST_F(NativeStoreTest, LeftoverTemporaryFilesOfEndedProcessesAreRemoved)
{
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string parent = std::to_string(getppid());
    const std::string self = std::to_string(getpid());
    const std::vector<std::string> removed = {
        ".save.txt." + dead + ".0.tmp",
        ".game_state_1700000000.txt." + dead + ".12.tmp",
    };
    const std::vector<std::string> kept = {
        ".save.txt." + parent + ".0.tmp", ".save.txt." + self + ".3.tmp", ".notes.tmp", ".x." + dead + ".tmp",
        "save.txt." + dead + ".0.tmp", ".save.txt." + dead + ".0.tmp.bak", "." + dead + ".0.tmp",
        ".save.txt." + dead + ".x.tmp", "other.txt",
    };
    fs::create_directories(dir / "game/saves");
    for (const std::string& name : removed) std::ofstream(dir / "game/saves" / name) << "partial";
    for (const std::string& name : kept) std::ofstream(dir / "game/saves" / name) << "keep";
    fs::create_directory(dir / "game/saves" / (".dir.txt." + dead + ".0.tmp"));
    // A leftover in another directory stays until a write goes there.
    std::ofstream(dir / "game" / (".save.txt." + dead + ".0.tmp")) << "partial";

    const std::string base = (dir / "game").string();
    ASSERT_TRUE(native_write_file(base.c_str(), "saves/save.txt", "whole", 5));
    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(dir / "game/saves" / name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(slurp(dir / "game/saves" / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(dir / "game/saves" / (".dir.txt." + dead + ".0.tmp")));
    EXPECT_TRUE(fs::exists(dir / "game" / (".save.txt." + dead + ".0.tmp")));
    EXPECT_EQ(slurp(dir / "game/saves/save.txt"), "whole");
    ASSERT_TRUE(native_write_file(base.c_str(), "top.txt", "t", 1));
    EXPECT_FALSE(fs::exists(dir / "game" / (".save.txt." + dead + ".0.tmp")));
}

TEST_F(NativeStoreTest, RefusesPathsThatLeaveTheDirectory)
{
    std::string base = (dir / "inner").string();
    fs::create_directory(dir / "inner");
    const char* refused[] = {"", "/tmp/abs.txt", "../out.txt", "a/../../out.txt", "..", "a/..", "x/../y.txt"};
    for (const char* p : refused) EXPECT_FALSE(native_write_file(base.c_str(), p, "x", 1)) << p;
    EXPECT_FALSE(native_write_file("", "ok.txt", "x", 1));
    EXPECT_FALSE(native_write_file(nullptr, "ok.txt", "x", 1));
    EXPECT_FALSE(native_store_file_n(false, base.c_str(), "ok\0.txt", 7, "x", 1));
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    EXPECT_FALSE(fs::exists(dir / "ok"));
    EXPECT_TRUE(fs::is_empty(dir / "inner"));

    // Names that merely contain dots are fine.
    EXPECT_TRUE(native_write_file(base.c_str(), "..hidden/x..y.txt", "ok", 2));
    EXPECT_EQ(slurp(dir / "inner/..hidden/x..y.txt"), "ok");
}

// A store that fails says why, in the words the screenshot writer logs; a path that names a
// directory makes no directory for it.
TEST_F(NativeStoreTest, AFailedStoreSaysWhy)
{
    const std::string base = (dir / "game").string();
    fs::create_directories(dir / "game/taken");
    std::ofstream(dir / "game/afile") << "a file";
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "game/linkdir");
    const struct {
        const char* path;
        int error;
        const char* words;
    } cases[] = {
        {"shots/", EISDIR, "the path names a directory, not a file"},
        {"taken", EISDIR, "the path names a directory, not a file"},
        {"afile/x.png", ENOTDIR, "a part of the path is a file, not a directory"},
        {"linkdir/x.png", ELOOP, "a part of the path is a symbolic link, which a write never follows"},
        {"../x.png", EINVAL, "the path is not one below the directory"},
    };
    for (const auto& c : cases) {
        for (bool append : {false, true}) {
            int error = 0;
            EXPECT_FALSE(native_store_file_n(append, base.c_str(), c.path, std::strlen(c.path), "x", 1, &error))
                << c.path;
            EXPECT_EQ(error, c.error) << c.path << (append ? " (append)" : " (write)");
        }
        EXPECT_STREQ(native_store_error_text(c.error), c.words) << c.path;
    }
    EXPECT_FALSE(fs::exists(dir / "game/shots"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(slurp(dir / "game/afile"), "a file");
}

TEST_F(NativeStoreTest, RefusesSymbolicLinksBelowTheDirectory)
{
    fs::create_directories(dir / "game");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere/target.txt") << "keep";
    fs::create_directory_symlink(dir / "elsewhere", dir / "game/linkdir");
    fs::create_symlink(dir / "elsewhere/target.txt", dir / "game/linkfile.txt");
    fs::create_symlink(dir / "elsewhere/new.txt", dir / "game/dangling.txt");
    const std::string base = (dir / "game").string();
    const char* refused[] = {"linkdir/x.txt", "linkdir/target.txt", "linkfile.txt", "dangling.txt", "a/../linkfile.txt"};
    for (const char* p : refused) {
        EXPECT_FALSE(native_write_file(base.c_str(), p, "bad", 3)) << p;
        EXPECT_FALSE(native_append_file(base.c_str(), p, "bad", 3)) << p;
    }
    EXPECT_EQ(slurp(dir / "elsewhere/target.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir / "elsewhere/x.txt"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/new.txt"));

    // The directory given may itself be a link (a game kept elsewhere); below it, plain files still work.
    fs::create_directory_symlink(dir / "game", dir / "game-link");
    EXPECT_TRUE(native_write_file((dir / "game-link").string().c_str(), "sub/ok.txt", "ok", 2));
    EXPECT_EQ(slurp(dir / "game/sub/ok.txt"), "ok");
}

// A log file kept open between appends still behaves as a fresh append each time: whatever happened
// to the file between two appends, the next one goes to the file now at the path, through the same
// walk that refuses links.
TEST_F(NativeStoreTest, KeptAppendFollowsTheFileAtItsPath)
{
    const std::string base = (dir / "base").string();
    auto append = [&](const std::string& text) {
        return native_append_kept(base.c_str(), "logs/puts.log", 13, text.data(), text.size());
    };
    const fs::path file = dir / "base/logs/puts.log";
    const struct {
        const char* name;
        void (*between)(const fs::path& file);   // what happens to the file before the second append
        const char* after;                       // the file's text after it
    } cases[] = {
        {"left alone", [](const fs::path&) {}, "old\nnew\n"},
        {"removed", [](const fs::path& f) { fs::remove(f); }, "new\n"},
        {"its folder removed", [](const fs::path& f) { fs::remove_all(f.parent_path()); }, "new\n"},
        {"replaced by a rename", [](const fs::path& f) {
             std::ofstream(f.string() + ".tmp") << "fresh\n";
             fs::rename(f.string() + ".tmp", f);
         }, "fresh\nnew\n"},
        {"emptied in place", [](const fs::path& f) { fs::resize_file(f, 0); }, "new\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "base");
        ASSERT_TRUE(append("old\n")) << c.name;
        c.between(file);
        EXPECT_TRUE(append("new\n")) << c.name;
        EXPECT_EQ(slurp(file), c.after) << c.name;
    }

    // A folder swapped for a link is refused at the next append, as a fresh append refuses it.
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "elsewhere");
    ASSERT_TRUE(append("old\n"));
    fs::remove_all(dir / "base/logs");
    fs::create_directory_symlink(dir / "elsewhere", dir / "base/logs");
    EXPECT_FALSE(append("bad\n"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/puts.log"));

    // Several files at once, each kept; unsafe paths refused like any write.
    fs::remove(dir / "base/logs");
    for (int round = 0; round < 2; round++) {
        for (const char* name : {"a.log", "b.log", "c.log", "d.log", "e.log"}) {
            EXPECT_TRUE(native_append_kept(base.c_str(), name, std::strlen(name), name, 1)) << name;
        }
    }
    EXPECT_EQ(slurp(dir / "base/e.log"), "ee");
    EXPECT_FALSE(native_append_kept(base.c_str(), "../out.log", 10, "x", 1));
    EXPECT_FALSE(fs::exists(dir / "out.log"));
    native_append_kept_close();
}

// A run appends at most its bound to a kept file, counted across a removal of the file: beyond it
// every append is left out, after a line (on a line of its own) saying so, and closing the kept
// files counts what was left out.
TEST_F(NativeStoreTest, KeptAppendStopsAtItsBoundAndCountsWhatItLeftOut)
{
    const std::string base = (dir / "base").string();
    const fs::path file = dir / "base/logs/all.log";
    auto append = [&](const std::string& text) {
        return native_append_kept(base.c_str(), "logs/all.log", 12, text.data(), text.size(), uint64_t(1) << 20);
    };
    const size_t piece = 300 << 10;
    EXPECT_TRUE(append(std::string(piece - 1, 'a') + "\n"));
    EXPECT_TRUE(append(std::string(piece - 1, 'b') + "\n"));
    fs::remove(file);
    // 900 KiB written in this run, the last line left open.
    EXPECT_TRUE(append(std::string(piece, 'c')));
    EXPECT_FALSE(append(std::string(piece, 'd') + "\n"));
    EXPECT_FALSE(append("e\n"));   // it would fit, but the file said that what follows is left out
    native_append_kept_close();
    EXPECT_EQ(slurp(file), std::string(piece, 'c') + "\n" +
                               "(This file reached 1 MB written in this run, its bound (log.max_file_mb): what is "
                               "appended to it from now on is left out, and counted when the engine ends.)\n"
                               "(2 lines (0.3 MB) were left out of this file in this run: it had reached its bound "
                               "(log.max_file_mb).)\n");
    // The next run starts counting again.
    EXPECT_TRUE(append("f\n"));
    native_append_kept_close();
    EXPECT_EQ(slurp(file).substr(slurp(file).size() - 2), "f\n");
}

TEST_F(VfsRwopsTest, ReadsSizesAndSeeksThroughSdl)
{
    put("stream.bin", "0123456789");
    SDL_RWops* rw = vfs_open_rwops("stream.bin");
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(SDL_RWsize(rw), 10);

    char buf[16] = {0};
    EXPECT_EQ(SDL_RWread(rw, buf, 4, 1), 1u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(SDL_RWtell(rw), 4);  // current + 0 answers the position
    EXPECT_EQ(SDL_RWseek(rw, 2, RW_SEEK_CUR), 6);
    EXPECT_EQ(SDL_RWseek(rw, -3, RW_SEEK_END), 7);
    EXPECT_EQ(SDL_RWread(rw, buf, 2, 4), 1u);  // 3 bytes left: one whole 2-byte object, no error
    EXPECT_EQ(std::string(buf, 2), "78");
    EXPECT_EQ(SDL_RWseek(rw, 1, RW_SEEK_SET), 1);
    EXPECT_EQ(SDL_RWread(rw, buf, 1, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "12");

    EXPECT_EQ(SDL_RWseek(rw, -1, RW_SEEK_SET), -1);
    EXPECT_STREQ(SDL_GetError(), "Attempt to seek past start of file.");
    EXPECT_EQ(SDL_RWseek(rw, -20, RW_SEEK_CUR), -1);
    EXPECT_STREQ(SDL_GetError(), "Attempt to seek past start of file.");
    EXPECT_EQ(SDL_RWseek(rw, 0, 42), -1);
    EXPECT_STREQ(SDL_GetError(), "Invalid 'whence' parameter.");
    EXPECT_EQ(SDL_RWtell(rw), 3);  // failed seeks leave the position

    EXPECT_EQ(SDL_RWwrite(rw, "zz", 1, 2), 0u);  // opened for reading
    EXPECT_STREQ(SDL_GetError(), "The file is open for reading only.");
    EXPECT_EQ(SDL_RWclose(rw), 0);
}

TEST_F(VfsRwopsTest, MissingFileSetsTheSdlError)
{
    SDL_ClearError();
    VfsReadError why;
    EXPECT_EQ(vfs_open_rwops("missing.wav", &why), nullptr);
    EXPECT_EQ(why.problem, VFS_READ_MISSING);
    EXPECT_STREQ(SDL_GetError(), "Couldn't read 'missing.wav': not found");
}

// Opening a named pipe would wait for a writer that never comes: every opener answers at once.
TEST_F(VfsRwopsTest, ANamedPipeIsRefusedWithoutWaitingByEveryOpener)
{
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    VfsReadError why;
    EXPECT_EQ(vfs_open_rwops("fifo.wav", &why), nullptr);
    EXPECT_EQ(why.problem, VFS_READ_NOT_FILE);
    EXPECT_STREQ(SDL_GetError(), "Couldn't read 'fifo.wav': it is a named pipe (FIFO), not a regular file");
    EXPECT_EQ(vfs_open_read("fifo.wav", &why), nullptr);
    EXPECT_STREQ(why.text, "it is a named pipe (FIFO), not a regular file");
    EXPECT_EQ(vfs_read_all("fifo.wav", nullptr, &why), nullptr);
    EXPECT_EQ(why.problem, VFS_READ_NOT_FILE);
}

// A file read through its own descriptor reads, seeks and ends as through the virtual file system.
TEST_F(VfsRwopsTest, AnOpenFileReadsSeeksAndEnds)
{
    fs::create_directories(dir / "sub");
    put("sub/ten.bin", "0123456789");
    VfsReadError why;
    VfsFile* file = vfs_open_read("/sub//ten.bin", &why);
    ASSERT_NE(file, nullptr) << why.text;
    EXPECT_EQ(vfs_file_length(file), 10);
    char buf[16] = {0};
    EXPECT_EQ(vfs_file_read(file, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_FALSE(vfs_file_eof(file));
    EXPECT_TRUE(vfs_file_seek(file, 8));
    EXPECT_EQ(vfs_file_tell(file), 8);
    EXPECT_EQ(vfs_file_read(file, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(vfs_file_eof(file));
    EXPECT_EQ(vfs_file_read(file, buf, 16), 0);
    EXPECT_TRUE(vfs_file_close(file));

    // A directory mounted below the root: the file is found below its mount point, and a pipe there
    // is refused as at the root.
    fs::create_directories(dir / "other");
    put("other/two.txt", "ab");
    ASSERT_EQ(mkfifo((dir / "other" / "fifo").c_str(), 0644), 0);
    ASSERT_NE(PHYSFS_mount((dir / "other").c_str(), "mnt/deep", 0), 0);
    file = vfs_open_read("mnt/deep/two.txt", &why);
    ASSERT_NE(file, nullptr) << why.text;
    EXPECT_EQ(vfs_file_read(file, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_TRUE(vfs_file_close(file));
    EXPECT_EQ(vfs_open_read("mnt/deep/fifo", &why), nullptr);
    EXPECT_EQ(why.problem, VFS_READ_NOT_FILE);
}

}  // namespace
