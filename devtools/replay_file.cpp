// The replay file reader: lines from a byte source taken a piece at a time, header lines, and entry
// lines in the form a recording writes (Array#inspect of Symbols, Strings, numbers, true, false and
// nil) read into compact entries. An entry line in any other form is left to the framework, whose
// literal reader takes every literal form and says what is wrong with a line; read here, a line
// gives exactly the entry the framework would make of it (a fuzz target compares the two). The
// literals are read as the engine's literal reader reads them (services/literal_reader.cpp).
// Thread that owns the VM.
#include "devtools/replay_file.h"

#include "services/literal_escape.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ---- one entry line --------------------------------------------------------------------------

struct Cursor {
    const char* p;
    const char* end;
    char peek(size_t ahead = 0) const { return p + ahead < end ? p[ahead] : '\0'; }
    bool at_end() const { return p >= end; }
    void skip_blanks()
    {
        while (p < end && (*p == ' ' || *p == '\t')) p++;
    }
};

struct Value {
    ReplayValueKind kind;
    ReplayWord word;
    std::string_view text;  // a Symbol's name (in the line)
    size_t text_at;         // a String's bytes in the line's scratch text: where they begin
    size_t text_length;     // and how many
};

// A double-quoted String as the literal reader takes it: the escapes inspect writes and a few more;
// anything the parser reads differently (interpolation, line ends, control characters that end its
// input, the rarer escapes) is not taken.
bool read_string(Cursor& c, std::string* out)
{
    c.p++;  // the opening quote
    for (;;) {
        const char* run = c.p;
        while (!c.at_end()) {
            const unsigned char b = static_cast<unsigned char>(*c.p);
            if (b == '"' || b == '\\' || b == '#' || b == '\r' || b == 0 || b == 4 || b == 26) break;
            c.p++;
        }
        out->append(run, static_cast<size_t>(c.p - run));
        if (c.at_end()) return false;
        const char b = *c.p;
        if (b == '"') {
            c.p++;
            return true;
        }
        if (b == '#') {
            const char next = c.peek(1);
            if (next == '{' || next == '@' || next == '$') return false;
            out->push_back('#');
            c.p++;
            continue;
        }
        if (b != '\\') return false;
        c.p++;
        char bytes[4];
        const int n = literal_read_escape(&c.p, c.end, bytes);
        if (n == 0) return false;
        out->append(bytes, static_cast<size_t>(n));
    }
}

// An optional "-", decimal digits, an optional fraction and exponent: a 64-bit Integer or a Float
// (correctly rounded); past either range the line is left to the framework.
bool read_number(Cursor& c, Value* out)
{
    const bool negative = c.peek() == '-';
    if (negative) c.p++;
    const char* start = c.p;
    if (!is_digit(c.peek())) return false;
    if (c.peek() == '0') {
        c.p++;
        if (is_digit(c.peek())) return false;  // an octal literal
    } else {
        while (is_digit(c.peek())) c.p++;
    }
    bool is_float = false;
    if (c.peek() == '.' && is_digit(c.peek(1))) {
        is_float = true;
        c.p++;
        while (is_digit(c.peek())) c.p++;
    }
    if (c.peek() == 'e' || c.peek() == 'E') {
        is_float = true;
        c.p++;
        if (c.peek() == '+' || c.peek() == '-') c.p++;
        if (!is_digit(c.peek())) return false;
        while (is_digit(c.peek())) c.p++;
    }
    if (is_ident(c.peek())) return false;
    if (is_float) {
        double value = 0.0;
        const std::from_chars_result read = std::from_chars(start, c.p, value);
        if (read.ptr != c.p || read.ec != std::errc()) return false;
        out->kind = REPLAY_VALUE_FLOAT;
        out->word.number = negative ? -value : value;
        return true;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (const char* d = start; d < c.p; d++) {
        const uint64_t digit = static_cast<uint64_t>(*d - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out->kind = REPLAY_VALUE_INTEGER;
    out->word.integer = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

bool read_word(Cursor& c, Value* out)
{
    const char* start = c.p;
    while (is_ident(c.peek())) c.p++;
    const size_t n = static_cast<size_t>(c.p - start);
    if (n == 3 && std::memcmp(start, "nil", 3) == 0) out->kind = REPLAY_VALUE_NIL;
    else if (n == 4 && std::memcmp(start, "true", 4) == 0) out->kind = REPLAY_VALUE_TRUE;
    else if (n == 5 && std::memcmp(start, "false", 5) == 0) out->kind = REPLAY_VALUE_FALSE;
    else return false;
    out->word.integer = 0;
    return true;
}

// ":name": a plain name (the event names are such names).
bool read_plain_symbol(Cursor& c, Value* out)
{
    c.p++;  // the colon
    const char* start = c.p;
    if (!is_ident_start(c.peek())) return false;
    while (is_ident(c.peek())) c.p++;
    out->kind = REPLAY_VALUE_SYMBOL;
    out->text = std::string_view(start, static_cast<size_t>(c.p - start));
    out->word.integer = 0;
    return true;
}

// A value and what follows it (blanks, then a comma or the closing bracket). A String's bytes are
// appended to scratch.
bool read_value(Cursor& c, Value* out, std::string* scratch)
{
    const char ch = c.peek();
    bool ok;
    if (ch == '"') {
        out->text_at = scratch->size();
        ok = read_string(c, scratch);
        out->text_length = scratch->size() - out->text_at;
        out->kind = REPLAY_VALUE_STRING;
        out->word.integer = 0;
    } else if (ch == ':') {
        // A plain name: the event, or the kind of a Ctrl+R reset entry.
        ok = read_plain_symbol(c, out);
    } else if (ch == '-' || is_digit(ch)) {
        ok = read_number(c, out);
    } else if (is_ident_start(ch)) {
        ok = read_word(c, out);
    } else {
        ok = false;
    }
    if (!ok) return false;
    // What may follow a value: blanks, then a comma or the closing bracket.
    c.skip_blanks();
    return c.peek() == ',' || c.peek() == ']';
}

// The framework's whole-number rule for counts, ids and ticks: an Integer, as a recording writes
// them (5.0 or 5.5 is none; the framework says what is wrong with such a line).
bool whole_number(const Value& v, int64_t* out)
{
    if (v.kind != REPLAY_VALUE_INTEGER) return false;
    *out = v.word.integer;
    return true;
}

// ---- the store -------------------------------------------------------------------------------

uint64_t zigzag(int64_t v)
{
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

int64_t unzigzag(uint64_t v)
{
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

void put_varint(uint8_t*& p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v) | 0x80;
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
}

uint64_t get_varint(const uint8_t*& p)
{
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

bool entry_before(const ReplayEntry& a, const ReplayEntry& b)
{
    return a.tick < b.tick || (a.tick == b.tick && a.id < b.id);
}

// An entry, encoded: name, kinds, id and count as variable-length integers, then each value
// (Integers likewise, Floats as their 8 bytes, texts as their length and bytes). Its tick is its
// group's.
void store_entry(ReplayReader* r, const ReplayEntry& e, const std::string_view* texts)
{
    ReplayStore& s = r->store;
    size_t need = 4 * 10;
    for (int i = 0; i < 3; i++) need += 10 + texts[i].size();
    if (s.blocks.empty() || s.capacity.back() - s.used.back() < need) {
        const size_t size = std::max(ReplayStore::BLOCK, need);
        s.blocks.emplace_back(new uint8_t[size]);
        s.used.push_back(0);
        s.capacity.push_back(size);
    }
    const ReplayPlace place = {static_cast<uint32_t>(s.blocks.size() - 1), static_cast<uint32_t>(s.used.back())};
    uint8_t* start = s.blocks.back().get() + s.used.back();
    uint8_t* p = start;
    put_varint(p, e.name);
    put_varint(p, uint64_t{e.kinds[0]} | uint64_t{e.kinds[1]} << 3 | uint64_t{e.kinds[2]} << 6);
    put_varint(p, zigzag(e.id));
    put_varint(p, zigzag(e.count));
    for (int i = 0; i < 3; i++) {
        switch (e.kinds[i]) {
        case REPLAY_VALUE_INTEGER: put_varint(p, zigzag(e.values[i].integer)); break;
        case REPLAY_VALUE_FLOAT:
            std::memcpy(p, &e.values[i].number, 8);
            p += 8;
            break;
        case REPLAY_VALUE_STRING:
        case REPLAY_VALUE_SYMBOL:
            put_varint(p, texts[i].size());
            if (!texts[i].empty()) std::memcpy(p, texts[i].data(), texts[i].size());
            p += texts[i].size();
            break;
        default: break;
        }
    }
    s.used.back() += static_cast<size_t>(p - start);
    s.entries++;
    if (!s.ticks.empty() && s.ticks.back().tick == e.tick && e.id >= r->last_id) {
        s.ticks.back().count++;
    } else {
        if (!s.ticks.empty() && (e.tick < s.ticks.back().tick || e.tick == s.ticks.back().tick)) r->sorted = false;
        s.ticks.push_back({e.tick, place, 1});
    }
    r->last_id = e.id;
}

void decode_entry(const ReplayStore& s, ReplayPlace* place, ReplayEntry* out, std::string_view texts[3])
{
    const uint8_t* start = s.blocks[place->block].get() + place->offset;
    const uint8_t* p = start;
    ReplayEntry& e = *out;
    e.name = static_cast<uint16_t>(get_varint(p));
    const uint64_t kinds = get_varint(p);
    for (int i = 0; i < 3; i++) e.kinds[i] = static_cast<uint8_t>((kinds >> (3 * i)) & 7);
    e.id = unzigzag(get_varint(p));
    e.count = unzigzag(get_varint(p));
    for (int i = 0; i < 3; i++) {
        texts[i] = std::string_view();
        e.values[i].integer = 0;
        switch (e.kinds[i]) {
        case REPLAY_VALUE_INTEGER: e.values[i].integer = unzigzag(get_varint(p)); break;
        case REPLAY_VALUE_FLOAT:
            std::memcpy(&e.values[i].number, p, 8);
            p += 8;
            break;
        case REPLAY_VALUE_STRING:
        case REPLAY_VALUE_SYMBOL: {
            const size_t length = static_cast<size_t>(get_varint(p));
            texts[i] = std::string_view(reinterpret_cast<const char*>(p), length);
            p += length;
            break;
        }
        default: break;
        }
    }
    place->offset += static_cast<uint32_t>(p - start);
    if (place->offset >= s.used[place->block]) {
        place->block++;
        place->offset = 0;
    }
}

// Entries that came out of order (a file written by hand, or joined from several): in order of
// tick and id, the file's order kept among equals.
void sort_store(ReplayReader* r)
{
    struct Held {
        ReplayEntry entry;
        std::string texts[3];
    };
    std::vector<Held> all;
    all.reserve(r->store.entries);
    for (const ReplayTick& t : r->store.ticks) {
        ReplayPlace place = t.first;
        for (uint32_t i = 0; i < t.count; i++) {
            Held h;
            std::string_view texts[3];
            decode_entry(r->store, &place, &h.entry, texts);
            h.entry.tick = t.tick;
            for (int k = 0; k < 3; k++) h.texts[k].assign(texts[k].data(), texts[k].size());
            all.push_back(std::move(h));
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Held& a, const Held& b) { return entry_before(a.entry, b.entry); });
    r->store = ReplayStore();
    r->last_id = 0;
    for (const Held& h : all) {
        const std::string_view texts[3] = {h.texts[0], h.texts[1], h.texts[2]};
        store_entry(r, h.entry, texts);
    }
    r->sorted = true;
}

// Version 2.0 files carry no positional keys: W, A, S and D key entries get theirs, with the same id.
int64_t wasd_scancode(int64_t key)
{
    switch (key) {
    case 119: return 26;
    case 97: return 4;
    case 115: return 22;
    case 100: return 7;
    default: return -1;
    }
}

void add_with_positional_key(ReplayReader* r, const ReplayEntry& e, const std::string_view* texts)
{
    store_entry(r, e, texts);
    if (r->version != "2.0") return;
    const bool down = e.name == r->key_down && r->scancode_down >= 0;
    const bool up = e.name == r->key_up && r->scancode_up >= 0;
    if ((!down && !up) || e.kinds[0] != REPLAY_VALUE_INTEGER) return;
    const int64_t scancode = wasd_scancode(e.values[0].integer);
    if (scancode < 0) return;
    ReplayEntry positional = e;
    positional.name = static_cast<uint16_t>(down ? r->scancode_down : r->scancode_up);
    positional.values[0].integer = scancode;
    store_entry(r, positional, texts);
}

// ---- lines -----------------------------------------------------------------------------------

// Where an entry line stands against stopped_at: a recording writes no entry after the tick it
// stopped in, and a replay would never send one, so such a line is damage to name.
void note_entry_line(ReplayReader* r, int64_t tick, int64_t line, std::string_view text)
{
    if (r->has_stopped_at) {
        if (r->past_line == 0 && tick > r->stopped_at) {
            r->past_line = line;
            r->past_tick = tick;
            r->past_text.assign(text.data(), text.size());
        }
        return;
    }
    if (r->latest_line == 0 || tick > r->latest_tick) {
        r->latest_line = line;
        r->latest_tick = tick;
        r->latest_text.assign(text.data(), text.size());
    }
}

ReplayProblem fail(ReplayReader* r, ReplayProblem problem, int64_t line, int64_t offset, std::string_view text)
{
    r->problem = problem;
    r->problem_line = line;
    r->problem_offset = offset;
    r->problem_text.assign(text.data(), text.size());
    return problem;
}

std::string_view strip(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) a++;
    while (b > a && is_space(s[b - 1])) b--;
    return s.substr(a, b - a);
}

// The last blank-separated word of a line as a whole number of at most 18 digits.
bool last_word_number(std::string_view line, int64_t* out)
{
    size_t end = line.size();
    while (end > 0 && is_space(line[end - 1])) end--;
    size_t start = end;
    while (start > 0 && !is_space(line[start - 1])) start--;
    size_t at = start;
    const bool negative = at < end && line[at] == '-';
    if (negative) at++;
    if (at == end || end - at > 18) return false;
    int64_t value = 0;
    for (size_t i = at; i < end; i++) {
        if (!is_digit(line[i])) return false;
        value = value * 10 + (line[i] - '0');
    }
    *out = negative ? -value : value;
    return true;
}

// The first line names the version; a byte-order mark before it (an editor's mark of UTF-8) is not
// part of it.
ReplayProblem take_version_line(ReplayReader* r, std::string_view line)
{
    if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF && static_cast<unsigned char>(line[1]) == 0xBB &&
        static_cast<unsigned char>(line[2]) == 0xBF) {
        line.remove_prefix(3);
    }
    std::string version(strip(line));
    if (version.empty()) {
        r->version_line_blank = true;
        return REPLAY_OK;
    }
    r->any_text = true;
    const size_t at = version.find("replay_version ");
    if (at != std::string::npos) version.erase(at, std::strlen("replay_version "));
    if (std::find(r->versions.begin(), r->versions.end(), version) == r->versions.end()) {
        return fail(r, REPLAY_VERSION, 1, 0, line);
    }
    r->version = version;
    return REPLAY_OK;
}

// One line taken from the source; REPLAY_OK when it was read, else what it is.
ReplayProblem take_line(ReplayReader* r, std::string_view line)
{
    const int64_t number = r->line_number;
    if (number == 1) return take_version_line(r, line);
    if (strip(line).empty()) return REPLAY_OK;
    r->any_text = true;
    // Line 1 was blank: the file is not empty, so it names no version.
    if (r->version_line_blank) return fail(r, REPLAY_VERSION, 1, 0, "");
    const bool seed = line.substr(0, 4) == "seed";
    if (seed || line.substr(0, 10) == "stopped_at") {
        int64_t value;
        if (!last_word_number(line, &value)) return fail(r, REPLAY_CORRUPT_LINE, number, 0, line);
        // A recording stops at its tick 0 or later: a stopped_at below 0 would end the replay before
        // anything in it was sent.
        if (!seed && value < 0) return fail(r, REPLAY_STOPPED_AT_NEGATIVE, number, 0, line);
        (seed ? r->seed : r->stopped_at) = value;
        (seed ? r->has_seed : r->has_stopped_at) = true;
        if (!seed) {
            r->stopped_at_line = number;
            r->stopped_at_text.assign(line.data(), line.size());
        }
        return REPLAY_OK;
    }
    if (line.substr(0, 11) == "recorded_at") {
        r->recorded_at = std::string(strip(line.substr(11)));
        r->has_recorded_at = true;
        return REPLAY_OK;
    }
    if (line[0] != '[') return fail(r, REPLAY_CORRUPT_LINE, number, 0, line);
    ReplayEntry entry;
    std::string_view texts[3];
    if (replay_read_entry_line(r, line.data(), line.size(), &entry, texts)) {
        int index = 0;
        if (const ReplayMisfit misfit = replay_entry_misfit(r, entry, &index)) {
            return fail(r, REPLAY_ENTRY_MISFIT, number, replay_misfit_code(misfit, index), line);
        }
        note_entry_line(r, entry.tick, number, line);
        add_with_positional_key(r, entry, texts);
        return REPLAY_OK;
    }
    if (++r->other_form_lines > REPLAY_OTHER_FORM_LINES_MAX) return fail(r, REPLAY_TOO_MANY_OTHER, number, 0, line);
    return fail(r, REPLAY_FRAMEWORK_LINE, number, 0, line);
}

// Fills r->piece from the source; false at its end or on a problem (r->problem set).
bool fill_piece(ReplayReader* r)
{
    if (r->source_ended) return false;
    r->piece.resize(REPLAY_READ_PIECE);
    r->piece_at = 0;
    int error = 0;
    int64_t got;
    do {
        got = r->read ? r->read(r->source, r->piece.data(), r->piece.size(), &error) : 0;
    } while (got < 0 && error == EINTR);
    if (got < 0) {
        r->piece.clear();
        r->source_ended = true;
        fail(r, REPLAY_READ_FAILED, r->line_number + 1, error, "");
        return false;
    }
    r->piece.resize(static_cast<size_t>(got));
    if (got == 0) {
        r->source_ended = true;
        return false;
    }
    r->bytes_read += got;
    if (r->bytes_read > REPLAY_FILE_MAX_BYTES) {
        // The file grew past the bound while it was read (or its size was not known).
        r->source_ended = true;
        fail(r, REPLAY_TOO_LARGE, r->line_number + 1, r->bytes_read, "");
        return false;
    }
    return true;
}

// The next line, in *out (valid until the next call): 1 when one was taken, 0 at the end of the
// source, -1 on a problem. A line inside one piece is read where it lies; one across pieces is
// gathered in r->line.
int next_line(ReplayReader* r, std::string_view* out)
{
    r->line.clear();
    for (;;) {
        if (r->piece_at >= r->piece.size()) {
            if (!fill_piece(r)) {
                if (r->problem != REPLAY_OK) return -1;
                // The last line may have no line end.
                if (r->line.empty()) return 0;
                r->line_number++;
                *out = r->line;
                return 1;
            }
        }
        const char* start = r->piece.data() + r->piece_at;
        const char* end = r->piece.data() + r->piece.size();
        if (r->after_cr) {
            r->after_cr = false;
            if (*start == '\n') {
                r->piece_at++;
                continue;
            }
        }
        const char* p = start;
        while (p < end && *p != '\n' && *p != '\r' && *p != '\0') p++;
        const size_t length = static_cast<size_t>(p - start);
        if (r->line.size() + length > REPLAY_LINE_MAX_BYTES) {
            fail(r, REPLAY_LINE_TOO_LONG, r->line_number + 1, 0, "");
            return -1;
        }
        r->piece_at += length;
        if (p == end) {
            r->line.append(start, length);
            continue;
        }
        if (*p == '\0') {
            const int64_t offset = r->bytes_read - static_cast<int64_t>(r->piece.size() - r->piece_at);
            fail(r, REPLAY_NOT_TEXT, r->line_number + 1, offset, "");
            return -1;
        }
        r->piece_at++;
        r->after_cr = *p == '\r';
        r->line_number++;
        if (r->line.empty()) {
            *out = std::string_view(start, length);
        } else {
            r->line.append(start, length);
            *out = r->line;
        }
        return 1;
    }
}

// A Ctrl+R reset as the recorder writes it, [:ctrl_r_reset, :next_tick or :now, nil, 1, id, tick];
// any other form is the framework's to refuse.
bool read_reset_entry(const Value* parts, size_t n, ReplayEntry e, ReplayEntry* out, std::string_view texts[3])
{
    const Value& kind = parts[1];
    if (n != 6 || e.count != 1 || kind.kind != REPLAY_VALUE_SYMBOL || parts[2].kind != REPLAY_VALUE_NIL) return false;
    if (kind.text != "next_tick" && kind.text != "now") return false;
    e.kinds[0] = REPLAY_VALUE_SYMBOL;
    e.kinds[1] = e.kinds[2] = REPLAY_VALUE_NIL;
    e.values[0].integer = e.values[1].integer = e.values[2].integer = 0;
    texts[0] = kind.text;
    texts[1] = texts[2] = std::string_view();
    *out = e;
    return true;
}

}  // namespace

void replay_reader_init(ReplayReader* r, const char* const* names, size_t count, const char* const* versions,
                        size_t version_count)
{
    r->names.assign(names, names + count);
    r->name_index.clear();
    for (size_t i = 0; i < count && i < 0xFFFF; i++) r->name_index.emplace(r->names[i], static_cast<uint16_t>(i));
    r->versions.assign(versions, versions + version_count);
    auto index_of = [r](const char* name) {
        auto found = r->name_index.find(name);
        return found == r->name_index.end() ? -1 : int(found->second);
    };
    r->key_down = index_of("key_down_raw");
    r->key_up = index_of("key_up_raw");
    r->scancode_down = index_of("scancode_down_raw");
    r->scancode_up = index_of("scancode_up_raw");
    r->ctrl_r_reset = index_of("ctrl_r_reset");
}

void replay_reader_set_shapes(ReplayReader* r, const char* const* shapes, size_t count, const int64_t* keyless,
                              size_t keyless_count, const int64_t* pad_keys, size_t pad_key_count)
{
    r->shapes.assign(r->names.size(), std::string());
    for (size_t i = 0; i < count && i < r->names.size(); i++) r->shapes[i] = shapes[i] ? shapes[i] : "";
    std::fill(std::begin(r->keyless), std::end(r->keyless), false);
    for (size_t i = 0; i < keyless_count; i++) {
        if (keyless[i] >= 0 && keyless[i] < 256) r->keyless[keyless[i]] = true;
    }
    std::fill(std::begin(r->pad_keys), std::end(r->pad_keys), false);
    for (size_t i = 0; i < pad_key_count; i++) {
        if (pad_keys[i] >= 0 && pad_keys[i] < 256) r->pad_keys[pad_keys[i]] = true;
    }
}

namespace {

bool number_between(uint8_t kind, ReplayWord word, int64_t low, int64_t high)
{
    if (kind == REPLAY_VALUE_INTEGER) return word.integer >= low && word.integer <= high;
    if (kind == REPLAY_VALUE_FLOAT) return word.number >= double(low) && word.number <= double(high);  // NaN fails
    return false;
}

// An Integer from low to high: a Float, even 5.0, is no whole number here (a recording writes these
// values as the event bridge made them, Integers).
bool whole_between(uint8_t kind, ReplayWord word, int64_t low, int64_t high)
{
    return kind == REPLAY_VALUE_INTEGER && number_between(kind, word, low, high);
}

// A key code a key can have: the character the key types (a Unicode code point), or, for a key that
// types none, its scancode with bit 30 set. Below 256, not one of the codes that name no key.
bool key_code_of_a_key(const ReplayReader* r, int64_t code)
{
    if (code >= 0 && code < 256) return !r->keyless[code];
    if (code >= 0 && code <= REPLAY_KEY_CODE_CHARACTER_MAX) return true;
    return code >= REPLAY_KEY_CODE_SCANCODE_BIT && code <= REPLAY_KEY_CODE_SCANCODE_BIT + REPLAY_SCANCODE_MAX;
}

}  // namespace

// Whether an entry gives its event what the event takes: as many values as the event's shape has
// letters (value_count says so too), each of its kind, and nil past them. The event methods are
// called with exactly these values, so an entry that passes here cannot make one of them raise
// for its arguments' number or kind.
ReplayMisfit replay_entry_misfit(const ReplayReader* r, const ReplayEntry& e, int* index)
{
    *index = 0;
    if (e.name >= r->shapes.size() || r->shapes[e.name].empty()) return REPLAY_FITS;
    const std::string& shape = r->shapes[e.name];
    if (e.count != static_cast<int64_t>(shape.size())) return REPLAY_MISFIT_COUNT;
    for (int i = 0; i < 3; i++) {
        *index = i;
        const uint8_t kind = e.kinds[i];
        const char takes = static_cast<size_t>(i) < shape.size() ? shape[static_cast<size_t>(i)] : '\0';
        bool fits;
        const ReplayWord word = e.values[i];
        const bool whole = whole_between(kind, word, REPLAY_NUMBER_MIN, REPLAY_NUMBER_MAX);
        switch (takes) {
        case 'k':
            if (kind == REPLAY_VALUE_INTEGER && !key_code_of_a_key(r, word.integer)) return REPLAY_MISFIT_KEY;
            fits = kind == REPLAY_VALUE_INTEGER;
            break;
        case 'p': fits = whole_between(kind, word, 0, REPLAY_SCANCODE_MAX); break;
        case 'o': fits = whole_between(kind, word, 0, REPLAY_MODIFIERS_MAX); break;
        case 'c': fits = whole && word.integer >= 0 && word.integer < 256 && r->pad_keys[word.integer]; break;
        case 'm': fits = whole_between(kind, word, 0, REPLAY_MOUSE_BUTTON_MAX); break;
        case 'a': fits = number_between(kind, word, REPLAY_STICK_MIN, REPLAY_STICK_MAX); break;
        case 'i': fits = whole; break;
        case 'n': fits = number_between(kind, word, REPLAY_NUMBER_MIN, REPLAY_NUMBER_MAX); break;
        case 's': fits = kind == REPLAY_VALUE_STRING; break;
        case 'b': fits = kind == REPLAY_VALUE_TRUE || kind == REPLAY_VALUE_FALSE; break;
        case 'y': fits = kind == REPLAY_VALUE_SYMBOL; break;
        default: fits = kind == REPLAY_VALUE_NIL; break;
        }
        if (!fits) return REPLAY_MISFIT_VALUE;
    }
    *index = 0;
    return REPLAY_FITS;
}

void replay_reader_set_source(ReplayReader* r, ReplaySourceRead read, void* source, int64_t size)
{
    r->read = read;
    r->source = source;
    r->source_size = size;
}

ReplayProblem replay_reader_run(ReplayReader* r)
{
    if (r->problem != REPLAY_OK && r->problem != REPLAY_FRAMEWORK_LINE) return r->problem;
    r->problem = REPLAY_OK;
    if (r->source_size > REPLAY_FILE_MAX_BYTES) {
        r->source_ended = true;
        return fail(r, REPLAY_TOO_LARGE, 0, r->source_size, "");
    }
    for (;;) {
        std::string_view line;
        const int got = next_line(r, &line);
        if (got < 0) return r->problem;
        if (got == 0) break;
        const ReplayProblem problem = take_line(r, line);
        if (problem != REPLAY_OK) return problem;
    }
    if (!r->sorted) sort_store(r);
    if (r->has_stopped_at) {
        if (r->past_line != 0 && r->past_tick > r->stopped_at) {
            return fail(r, REPLAY_ENTRY_PAST_STOPPED_AT, r->past_line, r->past_tick, r->past_text);
        }
        if (r->latest_line != 0 && r->latest_tick > r->stopped_at) {
            return fail(r, REPLAY_ENTRY_PAST_STOPPED_AT, r->latest_line, r->latest_tick, r->latest_text);
        }
    }
    // A recording ends in the tick it was stopped, at or after its last entry. A stopped_at far past
    // it is a damaged number (a replay of it would not end for days), not an hour left idle.
    const int64_t last = r->store.ticks.empty() ? REPLAY_FIRST_TICK : r->store.ticks.back().tick;
    if (r->has_stopped_at && r->stopped_at - last > REPLAY_TICKS_AFTER_LAST_ENTRY_MAX) {
        return fail(r, REPLAY_STOPPED_AT_LATE, r->stopped_at_line, last, r->stopped_at_text);
    }
    return REPLAY_OK;
}

bool replay_reader_add(ReplayReader* r, const ReplayEntry& entry, const std::string_view* texts)
{
    if (entry.name >= r->names.size()) return false;
    int index = 0;
    if (const ReplayMisfit misfit = replay_entry_misfit(r, entry, &index)) {
        // The next run names the line the framework read.
        if (r->problem == REPLAY_FRAMEWORK_LINE) {
            r->problem = REPLAY_ENTRY_MISFIT;
            r->problem_offset = replay_misfit_code(misfit, index);
        }
        return false;
    }
    // The framework read the line the last run stopped at.
    if (r->problem == REPLAY_FRAMEWORK_LINE) note_entry_line(r, entry.tick, r->problem_line, r->problem_text);
    add_with_positional_key(r, entry, texts);
    return true;
}

bool replay_read_entry_line(ReplayReader* r, const char* line, size_t length, ReplayEntry* out,
                            std::string_view texts[3])
{
    Cursor c{line, line + length};
    if (c.peek() != '[') return false;
    c.p++;
    c.skip_blanks();
    Value parts[7];
    size_t n = 0;
    r->scratch.clear();
    if (c.peek() == ']') return false;
    for (;;) {
        if (n == 7) return false;
        if (!read_value(c, &parts[n], &r->scratch)) return false;
        n++;
        if (c.peek() == ']') break;
        c.p++;  // the comma
        c.skip_blanks();
    }
    c.p++;  // the closing bracket
    c.skip_blanks();
    if (!c.at_end() || (n != 6 && n != 7)) return false;
    if (parts[0].kind != REPLAY_VALUE_SYMBOL) return false;
    const auto found = r->name_index.find(parts[0].text);
    if (found == r->name_index.end()) return false;
    const uint16_t name = found->second;
    ReplayEntry e{};
    e.name = name;
    if (!whole_number(parts[n - 3], &e.count) || !whole_number(parts[n - 2], &e.id) ||
        !whole_number(parts[n - 1], &e.tick)) {
        return false;
    }
    // No recording writes an entry before tick -1: the framework says what is wrong with the line.
    if (e.tick < REPLAY_FIRST_TICK) return false;
    if (int(name) == r->ctrl_r_reset) return read_reset_entry(parts, n, e, out, texts);
    const Value* values[3] = {&parts[1], &parts[2], n == 7 ? &parts[3] : nullptr};
    for (int i = 0; i < 3; i++) {
        texts[i] = std::string_view();
        if (!values[i]) {
            e.kinds[i] = REPLAY_VALUE_NIL;
            e.values[i].integer = 0;
            continue;
        }
        const Value& v = *values[i];
        if (v.kind == REPLAY_VALUE_SYMBOL) return false;
        e.kinds[i] = v.kind;
        e.values[i] = v.word;
        if (v.kind == REPLAY_VALUE_STRING) texts[i] = std::string_view(r->scratch.data() + v.text_at, v.text_length);
    }
    *out = e;
    return true;
}

const ReplayTick* replay_reader_find(const ReplayReader* r, int64_t tick)
{
    const std::vector<ReplayTick>& ticks = r->store.ticks;
    auto found = std::lower_bound(ticks.begin(), ticks.end(), tick,
                                  [](const ReplayTick& t, int64_t value) { return t.tick < value; });
    return found != ticks.end() && found->tick == tick ? &*found : nullptr;
}

void replay_reader_next(const ReplayReader* r, int64_t tick, ReplayPlace* place, ReplayEntry* out,
                        std::string_view texts[3])
{
    decode_entry(r->store, place, out, texts);
    out->tick = tick;
}
