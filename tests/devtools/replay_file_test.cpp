// The replay file reader: lines and entries read alike whatever pieces the source hands over (line
// ends split between pieces, a byte-order mark, lines longer than a piece), entries given back by
// tick in id order, reset entries read as the recorder writes them, and what ends a reading, with
// its line.
#include "devtools/replay_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Event names the reader is started with; an entry's name is an index into this array, so read_all
// prints kNames[e.name], and the framework cases below use 0 for key_down_raw, 5 for mouse_move
// and 8 for mouse_button_pressed.
const char* const kNames[] = {"key_down_raw", "key_up_raw", "scancode_down_raw", "scancode_up_raw", "textinput",
                              "mouse_move", "mouse_wheel", "ctrl_r_reset", "mouse_button_pressed",
                              "left_analog_x_player_1"};
// Computed from the array so the count passed to replay_reader_init and replay_reader_set_shapes
// stays in step with kNames (ten names); kShapes below is indexed the same way.
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
const char* const kVersions[] = {"2.0", "2.1"};

// In-memory text handed to the reader through read_source: at is the offset of the next byte to
// hand over, and reads counts every call, including calls that return nothing.
struct Source {
    std::string text;
    size_t at = 0;
    size_t piece = 0;  // the most one read hands over
    // Lets a case check that the reader refused a file without reading any of it.
    int reads = 0;
};

// Copies the smallest of the reader's buffer size, the piece bound and the bytes left, then
// advances at. For example, with 10 bytes of text, at 8, piece 7 and size 4096, it hands over 2
// bytes, and every call after that returns 0. The int pointer is not used.
int64_t read_source(void* data, char* buffer, size_t size, int*)
{
    auto* s = static_cast<Source*>(data);
    s->reads++;
    size_t n = std::min({size, s->piece, s->text.size() - s->at});
    std::memcpy(buffer, s->text.data() + s->at, n);
    s->at += n;
    return static_cast<int64_t>(n);
}

// Starts the reader with the names and both versions, then attaches the source. size is the total
// the source states, and -1 means unknown; read_all always passes -1.
void start(ReplayReader* r, Source* s, int64_t size)
{
    replay_reader_init(r, kNames, kNameCount, kVersions, 2);
    replay_reader_set_source(r, read_source, s, size);
}

// Every entry as text, tick by tick, and the lines handed to the framework.
std::string read_all(const std::string& text, size_t piece)
{
    ReplayReader r;
    Source s{text, 0, piece};
    // The stated size is -1, so the whole text is read however the pieces fall.
    start(&r, &s, -1);
    std::string out;
    ReplayProblem p;
    // Each REPLAY_FRAMEWORK_LINE pauses the reading on a line the reader leaves to the framework.
    // The loop plays the framework by adding one fixed entry and running again, which resumes
    // after that line.
    while ((p = replay_reader_run(&r)) == REPLAY_FRAMEWORK_LINE) {
        // Records which line was handed over and its text, so the expected string also checks the
        // line numbering.
        out += "framework line " + std::to_string(r.problem_line) + ": " + r.problem_text + "\n";
        // Zero-initialised, so count is 0 and the unset kinds print as nil. In the expected text
        // this entry reads "3 0 key_down_raw 0 16 nil nil", whatever line it answers.
        ReplayEntry e{};
        e.tick = 3;
        e.id = 0;
        e.name = 0;
        e.kinds[0] = REPLAY_VALUE_INTEGER;
        e.values[0].integer = 16;
        const std::string_view texts[3];
        replay_reader_add(&r, e, texts);
    }
    // Any other result than REPLAY_OK fails the case and prints the line the reading stopped at.
    EXPECT_EQ(REPLAY_OK, p) << r.problem_line;
    // recorded_at is printed after the reader has read it; the header " then " comes out as
    // "then".
    out += "version " + r.version + " seed " + std::to_string(r.seed) + " stopped_at " + std::to_string(r.stopped_at) +
           " recorded_at " + r.recorded_at + "\n";
    // Ticks come out in ascending order, and replay_reader_find must give back the very element
    // stored for each tick, not a copy.
    for (const ReplayTick& t : r.store.ticks) {
        EXPECT_EQ(&t, replay_reader_find(&r, t.tick));
        // A cursor that starts at the tick's first entry; replay_reader_next advances it once for
        // each of the tick's count entries.
        ReplayPlace place = t.first;
        for (uint32_t i = 0; i < t.count; i++) {
            ReplayEntry e;
            std::string_view texts[3];
            // Fills e and, for string and symbol values, the matching texts slot.
            replay_reader_next(&r, t.tick, &place, &e, texts);
            out += std::to_string(e.tick) + " " + std::to_string(e.id) + " " + kNames[e.name] + " " +
                   std::to_string(e.count);
            for (int k = 0; k < 3; k++) {
                out += " ";
                switch (e.kinds[k]) {
                case REPLAY_VALUE_NIL: out += "nil"; break;
                case REPLAY_VALUE_INTEGER: out += std::to_string(e.values[k].integer); break;
                // std::to_string prints a double with six decimals, so 2.5 reads "2.500000" in the
                // expected text.
                case REPLAY_VALUE_FLOAT: out += std::to_string(e.values[k].number); break;
                case REPLAY_VALUE_STRING: out += "\"" + std::string(texts[k]) + "\""; break;
                case REPLAY_VALUE_SYMBOL: out += ":" + std::string(texts[k]); break;
                default: out += "?";
                }
            }
            out += "\n";
        }
    }
    return out;
}

TEST(ReplayFile, ReadsAlikeWhateverPiecesTheSourceGives)
{
    // 100000 bytes is longer than every piece size below except 1 << 20, so the textinput line
    // spans many reads.
    const std::string long_text(100000, 'x');
    const std::string text = "\xEF\xBB\xBFreplay_version 2.0\r\nstopped_at 40\r\nseed -3\r\nrecorded_at  then \r\n"
                             "[:key_down_raw, 119, 0, 2, 2, 5]\r\n\r\n"
                             "[:textinput, \"" + long_text + "\", nil, 1, 1, 9]\r"
                             "[:mouse_move, 2.5, -7, 2, 1, 5]\n"
                             "[:key_up_raw, 0x10, 0, 2, 0, 3]\n"
                             "[:mouse_wheel, 0, 1, 1, 7, 4]";
    // The framework line is the hex one, so a 0x integer is left to the framework. Tick 5 lists id
    // 1 before id 2, although the mouse_move line comes later in the file. A scancode_down_raw 26
    // entry with the key_down_raw's tick and id appears although no line writes it.
    const std::string expected = "framework line 9: [:key_up_raw, 0x10, 0, 2, 0, 3]\n"
                                 "version 2.0 seed -3 stopped_at 40 recorded_at then\n"
                                 "3 0 key_down_raw 0 16 nil nil\n"
                                 "4 7 mouse_wheel 1 0 1 nil\n"
                                 "5 1 mouse_move 2 2.500000 -7 nil\n"
                                 "5 2 key_down_raw 2 119 0 nil\n"
                                 "5 2 scancode_down_raw 2 26 0 nil\n"
                                 "9 1 textinput 1 \"" + long_text + "\" nil nil\n";
    // A piece of 1 splits the byte-order mark and each \r\n across reads, and 1 << 20 hands over
    // the whole text at once; every size must give the same text.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
        EXPECT_EQ(expected, read_all(text, piece)) << "pieces of " << piece;
    }
}

TEST(ReplayFile, WhatEndsAReadingNamesItsLine)
{
    const std::string good = "replay_version 2.1\nstopped_at 1\n";
    struct Case {
        std::string text;
        int64_t size;  // as the source states it, -1 unknown
        ReplayProblem problem;
        // Where the reading ended. offset depends on the problem: a byte offset for
        // REPLAY_NOT_TEXT, the stated size for REPLAY_TOO_LARGE, and a tick for the stopped_at
        // cases.
        int64_t line, offset;
    } cases[] = {
        {good + "[:key_down_raw, 1\0, 0, 2, 1, 1]\n"s, -1, REPLAY_NOT_TEXT, 3, 49},
        {"\0\0\0\0"s, -1, REPLAY_NOT_TEXT, 1, 0},
        {good, REPLAY_FILE_MAX_BYTES + 1, REPLAY_TOO_LARGE, 0, REPLAY_FILE_MAX_BYTES + 1},
        {good + std::string(REPLAY_LINE_MAX_BYTES + 1, 'a') + "\n", -1, REPLAY_LINE_TOO_LONG, 3, 0},
        {"\xEF\xBB\xBFreplay_version 3.0\n", -1, REPLAY_VERSION, 1, 0},
        {" \n\nseed 1\n", -1, REPLAY_VERSION, 1, 0},
        {good + "seed one\n", -1, REPLAY_CORRUPT_LINE, 3, 0},
        {good + " [:key_down_raw, 1, 0, 2, 1, 1]\n", -1, REPLAY_CORRUPT_LINE, 3, 0},
        {" \r\n\t\n", -1, REPLAY_OK, 0, 0},
        // stopped_at an hour of ticks after the last entry at most (tick -1 without entries).
        {good.substr(0, 19) + "stopped_at 216300\n[:key_down_raw, 1, 0, 2, 1, 300]\n", -1, REPLAY_OK, 0, 0},
        {good.substr(0, 19) + "stopped_at 216301\n[:key_down_raw, 1, 0, 2, 1, 300]\n", -1, REPLAY_STOPPED_AT_LATE, 2, 300},
        {"replay_version 2.1\nseed 1\n\nstopped_at 99999999999999\n", -1, REPLAY_STOPPED_AT_LATE, 4, -1},
        // A recording stops in its tick 0 or later and writes nothing after the tick it stopped in:
        // the first entry past stopped_at is named, or, with stopped_at after the entries, the latest.
        {"replay_version 2.1\nstopped_at -5\n", -1, REPLAY_STOPPED_AT_NEGATIVE, 2, 0},
        {"replay_version 2.1\nstopped_at 0\n[:key_down_raw, 1, 0, 2, 1, -1]\n[:key_up_raw, 1, 0, 2, 2, 0]\n", -1,
         REPLAY_OK, 0, 0},
        {"replay_version 2.1\nstopped_at 10\n[:key_down_raw, 1, 0, 2, 1, 10]\n[:key_up_raw, 1, 0, 2, 2, 11]\n"
         "[:key_down_raw, 1, 0, 2, 3, 124]\n", -1, REPLAY_ENTRY_PAST_STOPPED_AT, 4, 11},
        {"replay_version 2.1\nstopped_at 10\n[:key_down_raw, 1, 0, 2, 1, 99999999999]\n", -1,
         REPLAY_ENTRY_PAST_STOPPED_AT, 3, 99999999999},
        {"replay_version 2.1\n[:key_down_raw, 1, 0, 2, 1, 124]\n[:key_down_raw, 1, 0, 2, 2, 130]\n"
         "[:key_down_raw, 1, 0, 2, 3, 130]\n[:key_up_raw, 1, 0, 2, 4, 5]\nstopped_at 10\n", -1,
         REPLAY_ENTRY_PAST_STOPPED_AT, 3, 130},
    };
    // Every case is read in pieces of 4096, so the tests above cover the splitting.
    for (const Case& c : cases) {
        ReplayReader r;
        Source s{c.text, 0, 4096};
        start(&r, &s, c.size);
        // On failure, the first 60 characters identify the case.
        EXPECT_EQ(c.problem, replay_reader_run(&r)) << c.text.substr(0, 60);
        if (c.problem == REPLAY_OK) {
            // On a reading that ends OK, any_text is set exactly when the text holds an entry. The
            // whitespace-only file leaves it unset, and the stopped_at 216300 case sets it.
            EXPECT_EQ(c.text.find('[') != std::string::npos, r.any_text) << c.text.substr(0, 60);
            continue;
        }
        EXPECT_EQ(c.line, r.problem_line) << c.text.substr(0, 60);
        EXPECT_EQ(c.offset, r.problem_offset) << c.text.substr(0, 60);
        // A file larger than the bound is refused before any of it is read.
        if (c.problem == REPLAY_TOO_LARGE) {
            EXPECT_EQ(0, s.reads);
        }
    }
}

TEST(ReplayFile, ReadsResetEntriesAsTheRecorderWritesThemAndLeavesOtherFormsToTheFramework)
{
    // More resets than the framework may read lines of a file: the reader takes each itself.
    std::string text = "replay_version 2.1\nstopped_at 5000\nseed 1\n";
    std::string expected;
    for (int i = 1; i <= REPLAY_OTHER_FORM_LINES_MAX + 100; i++) {
        // Odd i writes next_tick, even i writes now.
        const std::string kind = i % 2 ? "next_tick" : "now";
        // Tick i * 2 - 3 starts at -1 for i = 1, so a next_tick reset at tick -1 is read. The same
        // reset at tick -2 below is left to the framework.
        text += "[:ctrl_r_reset, :" + kind + ", nil, 1, " + std::to_string(i) + ", " + std::to_string(i * 2 - 3) + "]\n";
        expected += std::to_string(i * 2 - 3) + " " + std::to_string(i) + " ctrl_r_reset 1 :" + kind + " nil nil\n";
    }
    // No recorded_at line, so that field is empty. The expected text carries no "framework line"
    // entry, so each of the resets was read without a pause.
    EXPECT_EQ("version 2.1 seed 1 stopped_at 5000 recorded_at \n" + expected, read_all(text, 4096));

    // What a recording never writes is the framework's to refuse, with the line.
    for (const char* line : {"[:ctrl_r_reset, :bogus, nil, 1, 1, 5]", "[:ctrl_r_reset, \"next_tick\", nil, 1, 1, 5]",
                             "[:ctrl_r_reset, :now, 0, 1, 1, 5]", "[:ctrl_r_reset, :now, nil, 2, 1, 5]",
                             "[:ctrl_r_reset, :now, nil, nil, 1, 1, 5]", "[:ctrl_r_reset, :next_tick, nil, 1, 1, -2]",
                             "[:key_down_raw, 119, 0, 2, 1, -2]", "[:key_down_raw, :w, 0, 2, 1, 5]",
                             "[:key_down_raw, 119, 0, 2, 1, 5.5]", "[:key_down_raw, 119, 0, 2, 1.0, 5]",
                             "[:key_down_raw, 119, 0, 2.0, 1, 5]"}) {
        ReplayReader r;
        Source s{"replay_version 2.1\nstopped_at 10\n"s + line + "\n", 0, 4096};
        start(&r, &s, -1);
        EXPECT_EQ(REPLAY_FRAMEWORK_LINE, replay_reader_run(&r)) << line;
        EXPECT_EQ(3, r.problem_line) << line;
    }
}

TEST(ReplayFile, AnEntryTheFrameworkReadsPastStoppedAtIsNamed)
{
    ReplayReader r;
    // The 0x10 line is left to the framework; the second line, at tick 9, is within stopped_at 10.
    Source s{"replay_version 2.1\nstopped_at 10\n[:key_down_raw, 0x10, 0, 2, 1, 0x40]\n[:key_up_raw, 16, 0, 2, 2, 9]\n",
             0, 4096};
    start(&r, &s, -1);
    ASSERT_EQ(REPLAY_FRAMEWORK_LINE, replay_reader_run(&r));
    ReplayEntry e{};
    // 0x40 is 64, past stopped_at 10. name stays 0, which is key_down_raw.
    e.tick = 64;
    e.id = 1;
    e.kinds[0] = REPLAY_VALUE_INTEGER;
    e.values[0].integer = 16;
    const std::string_view texts[3];
    // The add is accepted; the problem surfaces on the next run.
    ASSERT_TRUE(replay_reader_add(&r, e, texts));
    EXPECT_EQ(REPLAY_ENTRY_PAST_STOPPED_AT, replay_reader_run(&r));
    EXPECT_EQ(3, r.problem_line);
    EXPECT_EQ(64, r.problem_offset);
    EXPECT_EQ("[:key_down_raw, 0x10, 0, 2, 1, 0x40]", r.problem_text);
}

// What each event of kNames takes, as the framework gives it: key code 5 names no key.
const char* const kShapes[] = {"ko", "ko", "po", "po", "s", "nn", "nnb", "y", "m", "a"};
// One key code the shapes call treats as naming no key, so key_down_raw 5 is REPLAY_MISFIT_KEY
// while scancode_down_raw 5 fits.
const int64_t kKeyless[] = {5};

TEST(ReplayFile, AnEntryThatDoesNotGiveItsEventWhatItTakesIsNamedWithWhatIsWrong)
{
    const std::string head = "replay_version 2.1\nstopped_at 50\n[:key_down_raw, 119, 0, 2, 1, 1]\n";
    // The entry the framework makes of a line the reader leaves to it: name, count, value_1 and
    // value_2 (a String "a", an Integer or a Float).
    struct Framework {
        uint16_t name;
        int64_t count;
        uint8_t kinds[2];
        // Doubles, so one table holds both kinds; a value whose kind is Integer is cast to int64_t
        // before it is stored.
        double values[2];
    };
    // Indices into kNames.
    constexpr uint16_t key_down = 0, mouse_move = 5;
    struct Case {
        const char* line;
        ReplayMisfit misfit;  // REPLAY_FITS: read
        int index;            // the value it concerns
        Framework framework;  // for a line the framework reads (count 0: none)
    } cases[] = {
        {"[:mouse_move, 1, 2, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:mouse_move, 1.5, -2e3, nil, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:mouse_move, 1, 2, 1, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_move, 1, 2, 0, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_move, 1, 2, 9, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_move, \"a\", nil, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:mouse_move, 1, nil, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:mouse_move, 1, 2, 3, 2, 2, 5]", REPLAY_MISFIT_VALUE, 2, {}},
        {"[:mouse_move, 2147483648, 2, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:mouse_move, 1, -2147483648.5, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:mouse_move, 0x1, 2, 1, 2, 5]", REPLAY_MISFIT_COUNT, 0,
         {mouse_move, 1, {REPLAY_VALUE_INTEGER, REPLAY_VALUE_INTEGER}, {1, 2}}},
        {"[:mouse_move, 0x1, 2, 2, 2, 5]", REPLAY_FITS, 0,
         {mouse_move, 2, {REPLAY_VALUE_INTEGER, REPLAY_VALUE_INTEGER}, {1, 2}}},
        {"[:mouse_move, 'a', nil, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0,
         {mouse_move, 2, {REPLAY_VALUE_STRING, REPLAY_VALUE_NIL}, {0, 0}}},
        {"[:mouse_move, 1e400, 2, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0,
         {mouse_move, 2, {REPLAY_VALUE_FLOAT, REPLAY_VALUE_INTEGER}, {HUGE_VAL, 2}}},
        {"[:key_down_raw, 5, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_down_raw, 0x5, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0,
         {key_down, 2, {REPLAY_VALUE_INTEGER, REPLAY_VALUE_INTEGER}, {5, 0}}},
        {"[:key_down_raw, 6, true, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:scancode_down_raw, 5, 0, 2, 2, 5]", REPLAY_FITS, 0, {}},
        // Key codes a key has: a character's code point, or a scancode with bit 30 set.
        {"[:key_down_raw, 1114111, 65535, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:key_down_raw, 1073741824, 0, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:key_down_raw, 1073742335, 0, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:key_down_raw, 99999999, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_down_raw, -5, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_up_raw, 1114112, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_up_raw, 1073742336, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_up_raw, 1073741823, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0, {}},
        {"[:key_down_raw, 0x5F5E0FF, 0, 2, 2, 5]", REPLAY_MISFIT_KEY, 0,
         {key_down, 2, {REPLAY_VALUE_INTEGER, REPLAY_VALUE_INTEGER}, {99999999, 0}}},
        // Scancodes from 0 to 511, the modifier keys' 16 bits.
        {"[:scancode_down_raw, 511, 0, 2, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:scancode_down_raw, 99999, 0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:scancode_up_raw, -1, 0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:scancode_up_raw, 26, 65536, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:key_up_raw, 119, -1, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        // Whole numbers are Integers: a recording never writes 6.0 for a key, a scancode or a button.
        {"[:key_down_raw, 6.0, 0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:key_down_raw, 119.5, 0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:key_down_raw, 119, 0.0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:scancode_down_raw, 26.0, 0, 2, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:mouse_button_pressed, 1, nil, 1, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:mouse_button_pressed, 1.5, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:mouse_button_pressed, 64, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:mouse_button_pressed, 1_0.0, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0,
         {8, 1, {REPLAY_VALUE_FLOAT, REPLAY_VALUE_NIL}, {10.0, 0}}},
        // A stick reports a signed 16-bit position.
        {"[:left_analog_x_player_1, -32768, nil, 1, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:left_analog_x_player_1, 32767, nil, 1, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:left_analog_x_player_1, 16000.5, nil, 1, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:left_analog_x_player_1, 99999999, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:left_analog_x_player_1, -32768.5, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:textinput, \"a\", nil, 1, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:textinput, 1, nil, 1, 2, 5]", REPLAY_MISFIT_VALUE, 0, {}},
        {"[:textinput, \"a\", 1, 1, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
        {"[:textinput, \"a\", nil, 2, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        // The wheel takes 3 values, the third true or false; its position may be a Float.
        {"[:mouse_wheel, 0, 1, true, 3, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:mouse_wheel, 0.5, -1.25, false, 3, 2, 5]", REPLAY_FITS, 0, {}},
        {"[:mouse_wheel, 0, 1, 3, 2, 5]", REPLAY_MISFIT_VALUE, 2, {}},
        {"[:mouse_wheel, 0, 1, 1, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_wheel, 0, 1, true, 2, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_wheel, 0, 1, true, 4, 2, 5]", REPLAY_MISFIT_COUNT, 0, {}},
        {"[:mouse_wheel, 0, 1, nil, 3, 2, 5]", REPLAY_MISFIT_VALUE, 2, {}},
        {"[:mouse_wheel, 0, 1, 1.0, 3, 2, 5]", REPLAY_MISFIT_VALUE, 2, {}},
        {"[:mouse_wheel, 0, \"1\", false, 3, 2, 5]", REPLAY_MISFIT_VALUE, 1, {}},
    };
    // Each case is a fresh reader over the same head plus one line.
    for (const Case& c : cases) {
        ReplayReader r;
        Source s{head + c.line + "\n", 0, 4096};
        start(&r, &s, -1);
        // Shapes are set after start and before the first run. kShapes and kNames line up by
        // index, and the last pair is left empty.
        replay_reader_set_shapes(&r, kShapes, kNameCount, kKeyless, 1, nullptr, 0);
        ReplayProblem p = replay_reader_run(&r);
        // A nonzero framework count marks a line the reader leaves to the framework. The case
        // answers it with an entry at tick 5, id 2, built from the case.
        if (c.framework.count) {
            ASSERT_EQ(REPLAY_FRAMEWORK_LINE, p) << c.line;
            ReplayEntry e{};
            e.tick = 5;
            e.id = 2;
            e.name = c.framework.name;
            e.count = c.framework.count;
            for (int k = 0; k < 2; k++) {
                e.kinds[k] = c.framework.kinds[k];
                if (e.kinds[k] == REPLAY_VALUE_FLOAT) e.values[k].number = c.framework.values[k];
                else e.values[k].integer = static_cast<int64_t>(c.framework.values[k]);
            }
            // Only a String first value gets its text, "a"; the other slots stay empty.
            const std::string_view texts[3] = {e.kinds[0] == REPLAY_VALUE_STRING ? "a" : ""};
            // replay_reader_add accepts exactly the entries that fit. A misfit is refused here,
            // and the run after it reports REPLAY_ENTRY_MISFIT.
            EXPECT_EQ(c.misfit == REPLAY_FITS, replay_reader_add(&r, e, texts)) << c.line;
            p = replay_reader_run(&r);
        }
        if (c.misfit == REPLAY_FITS) {
            // On failure, the offset is printed; for a misfit it carries what was wrong.
            EXPECT_EQ(REPLAY_OK, p) << c.line << ": " << r.problem_offset;
            // A fitting entry is stored under tick 5.
            EXPECT_TRUE(replay_reader_find(&r, 5)) << c.line;
            continue;
        }
        EXPECT_EQ(REPLAY_ENTRY_MISFIT, p) << c.line;
        EXPECT_EQ(4, r.problem_line) << c.line;
        EXPECT_EQ(c.line, r.problem_text);
        // problem_offset packs both the kind of misfit and the index of the value it concerns;
        // these two calls take it apart.
        EXPECT_EQ(c.misfit, replay_misfit_of(r.problem_offset)) << c.line;
        EXPECT_EQ(c.index, replay_misfit_index(r.problem_offset)) << c.line;
    }
}

}  // namespace
