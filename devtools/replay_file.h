// The replay file reader: reads a replay file in pieces from a byte source (a file, or a text),
// line by line, into compact entries, so a file is never held whole and its entries take about the
// room of its text. Entry lines in the form a recording writes are read here; any other entry line
// is handed to the framework (QVK::Recording.parse_entry), which reads it or says what is wrong.
// Header lines, byte-order mark, line ends, the bounds (file size, line length, lines handed over),
// the binary-file check and the check of every entry, however it was read, against what its event
// takes (its value_count and the kinds of its values) are here. No script values: the framework's natives wrap it
// (replay_file_natives.cpp). Thread that owns the VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

constexpr int64_t REPLAY_FILE_MAX_BYTES = int64_t{64} << 20;  // a larger file is refused before it is read
constexpr size_t REPLAY_LINE_MAX_BYTES = size_t{1} << 20;      // a longer line is refused
constexpr int64_t REPLAY_OTHER_FORM_LINES_MAX = 1000;        // entry lines the framework may read for one file
constexpr size_t REPLAY_READ_PIECE = size_t{64} << 10;        // bytes taken from the source at a time
constexpr int64_t REPLAY_TICKS_AFTER_LAST_ENTRY_MAX = 60 * 60 * 60;  // stopped_at at most an hour of ticks after the last entry
constexpr int64_t REPLAY_FIRST_TICK = -1;                     // entries before tick 0 carry -1; none is earlier

enum ReplayValueKind : uint8_t {
    REPLAY_VALUE_NIL,
    REPLAY_VALUE_TRUE,
    REPLAY_VALUE_FALSE,
    REPLAY_VALUE_INTEGER,
    REPLAY_VALUE_FLOAT,
    REPLAY_VALUE_STRING,  // text: a reference into the reader's string store
    REPLAY_VALUE_SYMBOL,  // the same, the Symbol's name
};

union ReplayWord {
    int64_t integer;
    double number;
};

// One entry as a replay sends it. String and Symbol values' bytes come beside it (texts).
struct ReplayEntry {
    int64_t tick;
    int64_t id;
    int64_t count;          // value_count
    ReplayWord values[3];   // value_1, value_2, value_3
    uint16_t name;          // index into the reader's event names
    uint8_t kinds[3];       // ReplayValueKind of each value
};

// The entries kept: each encoded in a few bytes (numbers as variable-length integers, texts inline)
// in blocks that never move, grouped by tick. Most entries take 8 to 25 bytes, a tick 24 more.
struct ReplayPlace {
    uint32_t block;
    uint32_t offset;
};

struct ReplayTick {
    int64_t tick;
    ReplayPlace first;  // its first entry
    uint32_t count;
};

struct ReplayStore {
    static constexpr size_t BLOCK = size_t{64} << 10;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<size_t> used;       // bytes used in each block
    std::vector<size_t> capacity;   // and its size
    std::vector<ReplayTick> ticks;  // in the order entries came; by tick once reading ended
    size_t entries = 0;
};

enum ReplayProblem {
    REPLAY_OK = 0,
    REPLAY_FRAMEWORK_LINE,   // not a problem: an entry line for the framework to read (line, text)
    REPLAY_NOT_TEXT,         // a NUL byte: line, and the byte's offset in the file
    REPLAY_TOO_LARGE,        // the source is larger than REPLAY_FILE_MAX_BYTES: its size (or the bytes read past it)
    REPLAY_LINE_TOO_LONG,    // line
    REPLAY_VERSION,          // line 1 names no version this reader reads (text)
    REPLAY_CORRUPT_LINE,     // a line that is no header, entry or blank line, or a header without its number (line, text)
    REPLAY_TOO_MANY_OTHER,   // more than REPLAY_OTHER_FORM_LINES_MAX lines for the framework (line, text)
    REPLAY_READ_FAILED,      // the source failed (errno in offset)
    REPLAY_STOPPED_AT_LATE,  // stopped_at more than REPLAY_TICKS_AFTER_LAST_ENTRY_MAX after the last entry's tick
                             // (line, text; offset: that tick, REPLAY_FIRST_TICK without entries)
    REPLAY_STOPPED_AT_NEGATIVE,  // stopped_at below 0 (line, text)
    REPLAY_ENTRY_PAST_STOPPED_AT,  // an entry at a tick after stopped_at (line, text; offset: its tick): the
                                   // first such line when stopped_at came before it, else the last entry's
    REPLAY_ENTRY_MISFIT,     // an entry that does not give its event what the event takes (line, text;
                             // offset: a ReplayMisfit and the value's index, replay_misfit_code)
};

// What an entry gives its event that the event does not take (see replay_entry_misfit).
enum ReplayMisfit {
    REPLAY_FITS = 0,
    REPLAY_MISFIT_COUNT,     // its value_count is not the number of values the event takes
    REPLAY_MISFIT_VALUE,     // a value of a kind the event does not take there (nil past the count)
    REPLAY_MISFIT_KEY,       // a key code that no key has
};

// A misfit and the index of the value it concerns (0 to 2) in one number, and back.
inline int64_t replay_misfit_code(ReplayMisfit misfit, int index) { return int64_t(misfit) | (int64_t(index) << 4); }
inline ReplayMisfit replay_misfit_of(int64_t code) { return static_cast<ReplayMisfit>(code & 15); }
inline int replay_misfit_index(int64_t code) { return static_cast<int>(code >> 4); }

// A byte source: fills buffer with up to size bytes; answers how many, 0 at the end, -1 on failure
// (*error set to an errno value).
typedef int64_t (*ReplaySourceRead)(void* source, char* buffer, size_t size, int* error);

struct ReplayReader {
    // Set up by replay_reader_init.
    std::vector<std::string> names;                 // event names, index = ReplayEntry::name
    std::unordered_map<std::string_view, uint16_t> name_index;  // views of names
    std::vector<std::string> versions;
    int key_down = -1, key_up = -1, scancode_down = -1, scancode_up = -1;  // name indices, -1 when absent
    int ctrl_r_reset = -1;
    // What each event takes (replay_reader_set_shapes): per name, one letter per value; empty when
    // not given (its entries are not checked). Key codes no key has, and the controller button
    // codes, below 256.
    std::vector<std::string> shapes;
    bool keyless[256] = {};
    bool pad_keys[256] = {};

    // The source.
    ReplaySourceRead read = nullptr;
    void* source = nullptr;
    int64_t source_size = -1;  // -1 unknown
    bool source_ended = false;
    int64_t bytes_read = 0;
    std::vector<char> piece;   // bytes read and not yet split into lines
    size_t piece_at = 0;
    std::string line;          // a line gathered across pieces
    std::string scratch;       // the String values of the line being read
    bool after_cr = false;     // the last line ended with CR: a LF right after it belongs to it
    int64_t line_number = 0;   // of the last line taken

    // What was read.
    bool version_seen = false;         // line 1 read
    bool version_line_blank = false;   // line 1 was blank (the file may still be empty)
    bool any_text = false;             // a line that is not blank
    std::string version;
    bool has_seed = false, has_stopped_at = false, has_recorded_at = false;
    int64_t seed = 0, stopped_at = 0;
    int64_t stopped_at_line = 0;       // the line stopped_at was read from
    std::string stopped_at_text;
    // The first entry line past stopped_at read after it (line 0: none), and, while no stopped_at
    // was read, the first line of the latest tick an entry has.
    int64_t past_line = 0, past_tick = 0;
    std::string past_text;
    int64_t latest_line = 0, latest_tick = 0;
    std::string latest_text;
    std::string recorded_at;
    ReplayStore store;
    bool sorted = true;        // the entries came in order of tick and id
    int64_t last_id = 0;       // of the last entry stored
    int64_t other_form_lines = 0;

    // The last problem (or line for the framework).
    ReplayProblem problem = REPLAY_OK;
    int64_t problem_line = 0;
    int64_t problem_offset = 0;
    std::string problem_text;
};

void replay_reader_init(ReplayReader* r, const char* const* names, size_t count, const char* const* versions,
                        size_t version_count);  // the event names a replay may name, the versions it reads
// What each event takes, per name (in the order of replay_reader_init's names), one letter per value
// it takes, so the value_count is the number of letters: "k" a key code (a whole number a key can
// have, see below, not one of keyless), "p" a scancode (a whole number from 0 to REPLAY_SCANCODE_MAX),
// "o" the modifier keys' bits (a whole number from 0 to REPLAY_MODIFIERS_MAX), "c" a controller button
// code (one of pad_keys), "m" a mouse button number (a whole number from 0 to REPLAY_MOUSE_BUTTON_MAX),
// "a" a stick's position (a number from REPLAY_STICK_MIN to REPLAY_STICK_MAX), "i" a whole number,
// "n" a number, "s" a String, "b" true or false, "y" a Symbol. A whole number is an Integer (a
// recording writes no Float there); numbers lie from REPLAY_NUMBER_MIN to REPLAY_NUMBER_MAX (a Float
// is finite). Values past the count are nil. Entries of a name without a shape are not checked.
constexpr int64_t REPLAY_NUMBER_MIN = -2147483648LL;
constexpr int64_t REPLAY_NUMBER_MAX = 2147483647LL;
constexpr int64_t REPLAY_MOUSE_BUTTON_MAX = 63;  // a button is a bit of a 64-bit mask
constexpr int64_t REPLAY_SCANCODE_MAX = 511;      // the platform layer knows 512 scancodes
constexpr int64_t REPLAY_MODIFIERS_MAX = 0xFFFF;  // the modifier keys' bits fill 16
constexpr int64_t REPLAY_STICK_MIN = -32768;      // a stick axis reports a signed 16-bit position
constexpr int64_t REPLAY_STICK_MAX = 32767;
// Key codes: a key that types a character has that character's code point (0 to 0x10FFFF), any
// other key its scancode with bit 30 set.
constexpr int64_t REPLAY_KEY_CODE_CHARACTER_MAX = 0x10FFFF;
constexpr int64_t REPLAY_KEY_CODE_SCANCODE_BIT = int64_t{1} << 30;
void replay_reader_set_shapes(ReplayReader* r, const char* const* shapes, size_t count, const int64_t* keyless,
                              size_t keyless_count, const int64_t* pad_keys, size_t pad_key_count);
ReplayMisfit replay_entry_misfit(const ReplayReader* r, const ReplayEntry& entry, int* index);  // index: the value concerned
void replay_reader_set_source(ReplayReader* r, ReplaySourceRead read, void* source, int64_t size);  // size -1 when unknown; a size past the bound is REPLAY_TOO_LARGE at the first run
ReplayProblem replay_reader_run(ReplayReader* r);  // reads on: REPLAY_OK at the end of the source (sorted then), REPLAY_FRAMEWORK_LINE for a line the framework reads (then run again), else a problem (reading ends)
bool replay_reader_add(ReplayReader* r, const ReplayEntry& entry, const std::string_view* texts);  // an entry the framework read (texts[i] for String and Symbol values); false when its name is unknown, or when it misfits its event (then the next run answers REPLAY_ENTRY_MISFIT for its line)
bool replay_read_entry_line(ReplayReader* r, const char* line, size_t length, ReplayEntry* out,
                            std::string_view texts[3]);  // an entry line in the form a recording writes (texts: its Strings' bytes, valid until the next line); false for any other (left to the framework)
const ReplayTick* replay_reader_find(const ReplayReader* r, int64_t tick);  // the tick's entries, NULL when it has none (after reading ended)
void replay_reader_next(const ReplayReader* r, int64_t tick, ReplayPlace* place, ReplayEntry* out,
                        std::string_view texts[3]);  // the entry at place (of that tick), and place moved past it
