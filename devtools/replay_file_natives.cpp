// QVK::Recording::ReplayFile: the framework's handle on the replay file reader (replay_file.h). It
// opens a replay file as QVK::Recording reads files (the virtual file system, then below the game
// directory through links that stay inside it), reads it a piece at a time, hands the framework the
// lines only it reads, and gives the entries of one tick at a time as the Hashes a replay sends.
// Thread that owns the VM; no cvars.
#include "devtools/replay_file_natives.h"

#include "devtools/replay_file.h"
#include "engine/fileutil.h"
#include "platform/native_fs.h"
#include "services/ffi_paths.h"
#include "services/ffi_state.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <physfs.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the reader and the one source being read. The source is a VFS file, a native descriptor or
// a copied text, and at most one is open after close_source. It also holds the Hash keys interned
// once by initialize, which entry_hash and add both use so that a Hash made here and one built by
// the framework share the same keys.
struct ReplayFileData {
    ReplayReader reader;
    // Parallel to reader.names: index i is the Symbol of event name i. entry_hash turns
    // ReplayEntry::name back into a Symbol through it, and add searches it to turn a Symbol into
    // that index.
    std::vector<mrb_sym> name_syms;  // per event name index
    VfsFile* vfs = nullptr;
    int fd = -1;
    // The bytes given to use_text, copied so the script String may change or be collected while
    // reading goes on; read_text takes them from text_at onward.
    std::string text;
    size_t text_at = 0;
    mrb_sym k_id, k_name, k_value_1, k_value_2, k_value_3, k_value_count, k_tick;
};

// Releases whichever source is open and detaches it from the reader, so a later run never calls a
// read function on a closed handle. The reader's store is left alone, so at, ticks and size still
// answer after reading ended or failed. Swapping with an empty string frees the text's buffer,
// which clear would keep.
void close_source(ReplayFileData* d)
{
    vfs_file_close(d->vfs);
    d->vfs = nullptr;
    if (d->fd >= 0) platform_close_fd(d->fd);
    d->fd = -1;
    std::string().swap(d->text);
    d->text_at = 0;
    replay_reader_set_source(&d->reader, nullptr, nullptr, -1);
}

// The GC's finalizer, also called by initialize when an object is initialized a second time; a
// null pointer means initialize never ran.
void replay_file_free(mrb_state*, void* data)
{
    auto* d = static_cast<ReplayFileData*>(data);
    if (!d) return;
    close_source(d);
    delete d;
}

// Tag checked by mrb_data_get_ptr, so data_of answers null for an object whose data is of another
// type.
const mrb_data_type replay_file_type = {"ReplayFile", replay_file_free};

// The VFS read gives no errno, so any negative count is reported with EIO, which the reader hands
// on as problem_offset.
int64_t read_vfs(void* source, char* buffer, size_t size, int* error)
{
    const int64_t got = vfs_file_read(static_cast<VfsFile*>(source), buffer, size);
    if (got < 0) *error = EIO;
    return got;
}

// The source is the ReplayFileData rather than the descriptor itself, because the descriptor lives
// in d->fd.
int64_t read_fd(void* source, char* buffer, size_t size, int* error)
{
    return platform_read_fd(static_cast<ReplayFileData*>(source)->fd, buffer, size, error);
}

// Never fails and answers 0 once text_at reaches the end. For example, a 100-byte text read in
// 64-byte pieces gives 64, then 36, then 0.
int64_t read_text(void* source, char* buffer, size_t size, int*)
{
    auto* d = static_cast<ReplayFileData*>(source);
    const size_t left = d->text.size() - d->text_at;
    const size_t n = left < size ? left : size;
    std::memcpy(buffer, d->text.data() + d->text_at, n);
    d->text_at += n;
    return static_cast<int64_t>(n);
}

// Raises rather than returning null, so every native below may use the result directly.
ReplayFileData* data_of(mrb_state* mrb, mrb_value self)
{
    auto* d = static_cast<ReplayFileData*>(mrb_data_get_ptr(mrb, self, &replay_file_type));
    if (!d) mrb_raise(mrb, E_RUNTIME_ERROR, "ReplayFile was not initialized");
    return d;
}

// An empty list counts as all Symbols.
bool all_symbols(mrb_value list)
{
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        if (!mrb_symbol_p(RARRAY_PTR(list)[i])) return false;
    }
    return true;
}

// Inverse of the kind detection in add. NIL and any unknown kind give nil; text is read only for
// String, copied, and Symbol, interned.
mrb_value value_of(mrb_state* mrb, uint8_t kind, ReplayWord word, std::string_view text)
{
    switch (kind) {
    case REPLAY_VALUE_TRUE: return mrb_true_value();
    case REPLAY_VALUE_FALSE: return mrb_false_value();
    case REPLAY_VALUE_INTEGER: return mrb_int_value(mrb, word.integer);
    case REPLAY_VALUE_FLOAT: return mrb_float_value(mrb, word.number);
    case REPLAY_VALUE_STRING: return mrb_str_new(mrb, text.data(), static_cast<mrb_int>(text.size()));
    case REPLAY_VALUE_SYMBOL: return mrb_symbol_value(mrb_intern(mrb, text.data(), text.size()));
    default: return mrb_nil_value();
    }
}

// Every Hash has all seven keys, with unused values present as nil, matching what the framework
// builds for an entry.
mrb_value entry_hash(mrb_state* mrb, const ReplayFileData* d, const ReplayEntry& e, const std::string_view* texts)
{
    mrb_value h = mrb_hash_new_capa(mrb, 7);
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_id), mrb_int_value(mrb, e.id));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_name), mrb_symbol_value(d->name_syms[e.name]));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_value_1), value_of(mrb, e.kinds[0], e.values[0], texts[0]));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_value_2), value_of(mrb, e.kinds[1], e.values[1], texts[1]));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_value_3), value_of(mrb, e.kinds[2], e.values[2], texts[2]));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_value_count), mrb_int_value(mrb, e.count));
    mrb_hash_set(mrb, h, mrb_symbol_value(d->k_tick), mrb_int_value(mrb, e.tick));
    return h;
}

// ---- natives ---------------------------------------------------------------------------------

// ReplayFile.new(names, versions, shapes, keyless, pad_keys): the events a replay may name (Symbols),
// the versions read (Strings), what each event takes (a String per name, see
// replay_reader_set_shapes), the key codes below 256 that no key has and the controller button codes
// (Integers).
mrb_value replay_file_initialize(mrb_state* mrb, mrb_value self)
{
    // Every argument is type-checked before DATA_PTR is touched, so a TypeError leaves an earlier
    // reader of this object intact.
    mrb_value names, versions, shapes, keyless, pad_keys;
    mrb_get_args(mrb, "AAAAA", &names, &versions, &shapes, &keyless, &pad_keys);
    if (!all_symbols(names)) mrb_raise(mrb, E_TYPE_ERROR, "event names must be Symbols");
    for (mrb_int i = 0; i < RARRAY_LEN(versions); i++) {
        if (!mrb_string_p(RARRAY_PTR(versions)[i])) mrb_raise(mrb, E_TYPE_ERROR, "versions must be Strings");
    }
    for (mrb_int i = 0; i < RARRAY_LEN(shapes); i++) {
        if (!mrb_string_p(RARRAY_PTR(shapes)[i])) mrb_raise(mrb, E_TYPE_ERROR, "event shapes must be Strings");
    }
    for (mrb_value list : {keyless, pad_keys}) {
        for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
            if (!mrb_integer_p(RARRAY_PTR(list)[i])) mrb_raise(mrb, E_TYPE_ERROR, "key codes must be Integers");
        }
    }
    // ReplayEntry::name is a uint16_t, so more names than it can index are refused.
    if (RARRAY_LEN(names) > 0xFFFF) mrb_raise(mrb, E_ARGUMENT_ERROR, "too many event names");
    // A repeated initialize frees the old reader and its open source; DATA_PTR is cleared at once
    // so the freed data is never reached through self.
    if (auto* old = static_cast<ReplayFileData*>(DATA_PTR(self))) replay_file_free(mrb, old);
    DATA_PTR(self) = nullptr;
    DATA_TYPE(self) = &replay_file_type;
    auto* d = new ReplayFileData();
    DATA_PTR(self) = d;
    {
        // The strings must outlive replay_reader_init and replay_reader_set_shapes, which read
        // through the raw pointers. Pointers are taken only after each vector is complete, since
        // growing a vector can move short strings' bytes.
        std::vector<std::string> name_texts;
        std::vector<const char*> name_ptrs;
        for (mrb_int i = 0; i < RARRAY_LEN(names); i++) {
            const mrb_sym sym = mrb_symbol(RARRAY_PTR(names)[i]);
            mrb_int length = 0;
            const char* text = mrb_sym_name_len(mrb, sym, &length);
            // A Symbol whose name cannot be found gets an empty name, keeping names and name_syms
            // the same length.
            name_texts.emplace_back(text ? text : "", text ? static_cast<size_t>(length) : 0);
            d->name_syms.push_back(sym);
        }
        for (const std::string& name : name_texts) name_ptrs.push_back(name.c_str());
        std::vector<std::string> version_texts;
        std::vector<const char*> version_ptrs;
        for (mrb_int i = 0; i < RARRAY_LEN(versions); i++) {
            const mrb_value v = RARRAY_PTR(versions)[i];
            version_texts.emplace_back(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
        }
        for (const std::string& version : version_texts) version_ptrs.push_back(version.c_str());
        // Names are set before shapes, because shapes are given per name in this same order.
        replay_reader_init(&d->reader, name_ptrs.data(), name_ptrs.size(), version_ptrs.data(), version_ptrs.size());
        std::vector<std::string> shape_texts;
        std::vector<const char*> shape_ptrs;
        for (mrb_int i = 0; i < RARRAY_LEN(shapes); i++) {
            const mrb_value v = RARRAY_PTR(shapes)[i];
            shape_texts.emplace_back(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
        }
        for (const std::string& shape : shape_texts) shape_ptrs.push_back(shape.c_str());
        std::vector<int64_t> codes, pads;
        for (mrb_int i = 0; i < RARRAY_LEN(keyless); i++) codes.push_back(mrb_integer(RARRAY_PTR(keyless)[i]));
        for (mrb_int i = 0; i < RARRAY_LEN(pad_keys); i++) pads.push_back(mrb_integer(RARRAY_PTR(pad_keys)[i]));
        replay_reader_set_shapes(&d->reader, shape_ptrs.data(), shape_ptrs.size(), codes.data(), codes.size(),
                                 pads.data(), pads.size());
    }
    // Interned once here, so entry_hash and add do no interning per entry.
    d->k_id = mrb_intern_lit(mrb, "id");
    d->k_name = mrb_intern_lit(mrb, "name");
    d->k_value_1 = mrb_intern_lit(mrb, "value_1");
    d->k_value_2 = mrb_intern_lit(mrb, "value_2");
    d->k_value_3 = mrb_intern_lit(mrb, "value_3");
    d->k_value_count = mrb_intern_lit(mrb, "value_count");
    d->k_tick = mrb_intern_lit(mrb, "tick");
    return self;
}

// open(path): true when the file is open for reading; nil when nothing is there; else why it cannot
// be read (a phrase).
mrb_value replay_file_open(mrb_state* mrb, mrb_value self)
{
    // Any source still open from an earlier open or use_text is closed first. A failed open
    // therefore leaves the reader with no source, and why stays empty unless a reason is written.
    const char* path;
    mrb_int path_length;
    mrb_get_args(mrb, "s", &path, &path_length);
    ReplayFileData* d = data_of(mrb, self);
    char why[600];
    why[0] = '\0';
    bool opened = false;
    {
        close_source(d);
        const std::string relative(path, static_cast<size_t>(path_length));
        // A path holding a NUL byte would be cut short by the C calls below, so such a path skips
        // the VFS and is judged by the checks that follow.
        const bool has_nul = relative.size() != std::strlen(relative.c_str());
        PHYSFS_Stat st;
        if (!has_nul && PHYSFS_stat(relative.c_str(), &st) && st.filetype == PHYSFS_FILETYPE_REGULAR) {
            // Opened as every game file is: only a regular file, never waiting (a pipe put there
            // since the look is refused).
            d->vfs = vfs_open_read(relative.c_str());
            if (d->vfs) {
                // The VFS length is the size the reader checks against REPLAY_FILE_MAX_BYTES
                // before its first read.
                replay_reader_set_source(&d->reader, read_vfs, d->vfs, vfs_file_length(d->vfs));
                opened = true;
            }
        }
        // Not a regular file in the VFS, or its open failed: the path is checked, then tried below
        // the game directory.
        if (!opened) {
            // A non-null answer is the reason the path itself is refused; no file access is tried
            // then.
            if (const char* refused = ffi_write_path_problem(path, static_cast<size_t>(path_length))) {
                std::snprintf(why, sizeof why, "the path %s", refused);
            } else {
                PlatformReadResult result;
                long long size = 0;
                // The open reports the file's size through size, which becomes the reader's bound,
                // and explains a failure in result.
                d->fd = platform_open_file_inside(ffi_state()->game_dir.c_str(), relative.c_str(), &size, &result);
                if (d->fd >= 0) {
                    // read_fd is given d rather than the descriptor, since it reads d->fd.
                    replay_reader_set_source(&d->reader, read_fd, d, size);
                    opened = true;
                } else {
                    ffi_read_problem_text(result.problem, result.error, result.where, why, sizeof why);
                }
            }
        }
    }
    if (opened) return mrb_true_value();
    // An empty why gives nil, which the contract above calls nothing there.
    return why[0] ? mrb_str_new_cstr(mrb, why) : mrb_nil_value();
}

// use_text(text): reads text as the file.
mrb_value replay_file_use_text(mrb_state* mrb, mrb_value self)
{
    // Replaces any open source. The text is then read in pieces like a file, with its length as
    // the size the reader bounds.
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    ReplayFileData* d = data_of(mrb, self);
    close_source(d);
    d->text.assign(text, static_cast<size_t>(length));
    d->text_at = 0;
    replay_reader_set_source(&d->reader, read_text, d, static_cast<int64_t>(length));
    return mrb_nil_value();
}

// read: reads on. nil once the whole file is read; else [kind, line number, line, number]: kind
// :line for an entry line the framework reads (then add its entry and read on), or the problem
// that ends the reading: :not_text (number: the NUL's byte offset), :too_large (number: the size),
// :line_too_long, :version, :corrupt, :too_many_other_forms, :stopped_at_late (number: the last entry's
// tick), :stopped_at_negative, :entry_past_stopped_at (number: the entry's tick), :entry_misfit (number:
// what does not fit, MISFIT_* plus 16 times the value's index), :read_failed (line: the system's words).
mrb_value replay_file_read(mrb_state* mrb, mrb_value self)
{
    // Each call runs the reader until the end, a framework line or a problem.
    ReplayFileData* d = data_of(mrb, self);
    const ReplayProblem problem = replay_reader_run(&d->reader);
    // At the end the source is closed, but the stored entries stay for at, ticks and size.
    if (problem == REPLAY_OK) {
        close_source(d);
        return mrb_nil_value();
    }
    // A framework line keeps the source open, so the next read continues after the script has
    // called add.
    if (problem != REPLAY_FRAMEWORK_LINE) close_source(d);
    // The default covers REPLAY_READ_FAILED and any problem not listed below.
    const char* kind = "read_failed";
    switch (problem) {
    case REPLAY_FRAMEWORK_LINE: kind = "line"; break;
    case REPLAY_NOT_TEXT: kind = "not_text"; break;
    case REPLAY_TOO_LARGE: kind = "too_large"; break;
    case REPLAY_LINE_TOO_LONG: kind = "line_too_long"; break;
    case REPLAY_VERSION: kind = "version"; break;
    case REPLAY_CORRUPT_LINE: kind = "corrupt"; break;
    case REPLAY_TOO_MANY_OTHER: kind = "too_many_other_forms"; break;
    case REPLAY_STOPPED_AT_LATE: kind = "stopped_at_late"; break;
    case REPLAY_STOPPED_AT_NEGATIVE: kind = "stopped_at_negative"; break;
    case REPLAY_ENTRY_PAST_STOPPED_AT: kind = "entry_past_stopped_at"; break;
    case REPLAY_ENTRY_MISFIT: kind = "entry_misfit"; break;
    default: break;
    }
    const ReplayReader& r = d->reader;
    // For a read failure problem_offset holds the errno, so the line slot carries the system's
    // text for it; otherwise it carries the offending line's text.
    mrb_value text = problem == REPLAY_READ_FAILED
                         ? mrb_str_new_cstr(mrb, platform_error_text(static_cast<int>(r.problem_offset)))
                         : mrb_str_new(mrb, r.problem_text.data(), static_cast<mrb_int>(r.problem_text.size()));
    // Offset meaning depends on kind. For example, REPLAY_MISFIT_VALUE (2) on value index 1
    // arrives as 2 | 1 << 4 = 18, which a script splits as number % 16 and number / 16.
    mrb_value parts[4] = {mrb_symbol_value(mrb_intern_cstr(mrb, kind)), mrb_int_value(mrb, r.problem_line), text,
                          mrb_int_value(mrb, r.problem_offset)};
    return mrb_ary_new_from_values(mrb, 4, parts);
}

// add(entry): the entry Hash the framework made of a :line.
mrb_value replay_file_add(mrb_state* mrb, mrb_value self)
{
    mrb_value entry;
    mrb_get_args(mrb, "H", &entry);
    ReplayFileData* d = data_of(mrb, self);
    // Every field is fetched before any check, and a missing key reads as nil and fails the type
    // checks below.
    const mrb_value name = mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_name));
    const mrb_value numbers[3] = {mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_value_count)),
                                  mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_id)),
                                  mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_tick))};
    const mrb_value values[3] = {mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_value_1)),
                                 mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_value_2)),
                                 mrb_hash_get(mrb, entry, mrb_symbol_value(d->k_value_3))};
    // A malformed Hash answers false, not an error, like an unknown name or a misfitting entry.
    if (!mrb_symbol_p(name)) return mrb_false_value();
    for (const mrb_value& n : numbers) {
        if (!mrb_integer_p(n)) return mrb_false_value();
    }
    ReplayEntry e{};
    bool known = false;
    // A linear search over the names, run only for entries the framework read, which number at
    // most REPLAY_OTHER_FORM_LINES_MAX per file.
    for (size_t i = 0; i < d->name_syms.size(); i++) {
        if (d->name_syms[i] == mrb_symbol(name)) {
            e.name = static_cast<uint16_t>(i);
            known = true;
            break;
        }
    }
    if (!known) return mrb_false_value();
    e.count = mrb_integer(numbers[0]);
    e.id = mrb_integer(numbers[1]);
    e.tick = mrb_integer(numbers[2]);
    // The values' kinds and bytes first: no script call below.
    const char* bytes[3] = {nullptr, nullptr, nullptr};
    size_t lengths[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        const mrb_value v = values[i];
        // Value types outside these seven cannot be stored, so the whole entry is refused.
        if (mrb_nil_p(v)) {
            e.kinds[i] = REPLAY_VALUE_NIL;
        } else if (mrb_true_p(v)) {
            e.kinds[i] = REPLAY_VALUE_TRUE;
        } else if (mrb_false_p(v)) {
            e.kinds[i] = REPLAY_VALUE_FALSE;
        } else if (mrb_integer_p(v)) {
            e.kinds[i] = REPLAY_VALUE_INTEGER;
            e.values[i].integer = mrb_integer(v);
        } else if (mrb_float_p(v)) {
            e.kinds[i] = REPLAY_VALUE_FLOAT;
            e.values[i].number = mrb_float(v);
        } else if (mrb_string_p(v)) {
            e.kinds[i] = REPLAY_VALUE_STRING;
            bytes[i] = RSTRING_PTR(v);
            lengths[i] = static_cast<size_t>(RSTRING_LEN(v));
        } else if (mrb_symbol_p(v)) {
            e.kinds[i] = REPLAY_VALUE_SYMBOL;
            mrb_int length = 0;
            // The bytes come from the symbol table, so the Symbol's name is stored as text and
            // reinterned by value_of.
            bytes[i] = mrb_sym_name_len(mrb, mrb_symbol(v), &length);
            lengths[i] = static_cast<size_t>(length);
        } else {
            return mrb_false_value();
        }
    }
    // Nil, boolean and number values keep empty views; the reader reads texts only for String and
    // Symbol kinds.
    std::string_view texts[3];
    for (int i = 0; i < 3; i++) {
        if (bytes[i]) texts[i] = std::string_view(bytes[i], lengths[i]);
    }
    // False when the reader refuses the entry. For a misfit, the next read also answers
    // :entry_misfit for its line and the reading ends.
    return mrb_bool_value(replay_reader_add(&d->reader, e, texts));
}

// Ends reading early; entries already stored stay readable.
mrb_value replay_file_close(mrb_state* mrb, mrb_value self)
{
    close_source(data_of(mrb, self));
    return mrb_nil_value();
}

// Empty until a version line has been read.
mrb_value replay_file_version(mrb_state* mrb, mrb_value self)
{
    const ReplayReader& r = data_of(mrb, self)->reader;
    return mrb_str_new(mrb, r.version.data(), static_cast<mrb_int>(r.version.size()));
}

mrb_value replay_file_seed(mrb_state* mrb, mrb_value self)
{
    const ReplayReader& r = data_of(mrb, self)->reader;
    // Nil when the file gave no seed header, distinct from a seed of 0.
    return r.has_seed ? mrb_int_value(mrb, r.seed) : mrb_nil_value();
}

mrb_value replay_file_stopped_at(mrb_state* mrb, mrb_value self)
{
    const ReplayReader& r = data_of(mrb, self)->reader;
    return r.has_stopped_at ? mrb_int_value(mrb, r.stopped_at) : mrb_nil_value();
}

// The line stopped_at was read from (nil without one).
mrb_value replay_file_stopped_at_line(mrb_state* mrb, mrb_value self)
{
    const ReplayReader& r = data_of(mrb, self)->reader;
    // Nil whenever stopped_at is nil, so a script never sees a line number for an absent header.
    return r.has_stopped_at ? mrb_int_value(mrb, r.stopped_at_line) : mrb_nil_value();
}

mrb_value replay_file_recorded_at(mrb_state* mrb, mrb_value self)
{
    const ReplayReader& r = data_of(mrb, self)->reader;
    // Nil when the file gave no recorded_at header, distinct from an empty one.
    if (!r.has_recorded_at) return mrb_nil_value();
    return mrb_str_new(mrb, r.recorded_at.data(), static_cast<mrb_int>(r.recorded_at.size()));
}

// text?: whether the file holds a line that is not blank (an empty file does not).
mrb_value replay_file_text_p(mrb_state* mrb, mrb_value self)
{
    // False for an empty file and for one made only of blank lines.
    return mrb_bool_value(data_of(mrb, self)->reader.any_text);
}

// at(tick): the tick's entries as Hashes {id, name, value_1, value_2, value_3, value_count, tick},
// in id order; nil when it has none.
mrb_value replay_file_at(mrb_state* mrb, mrb_value self)
{
    // Meant for use after reading ended, when the store is sorted by tick.
    mrb_value tick;
    mrb_get_args(mrb, "o", &tick);
    ReplayFileData* d = data_of(mrb, self);
    // A non-Integer tick has no entries, so it answers nil instead of raising.
    if (!mrb_integer_p(tick)) return mrb_nil_value();
    const ReplayTick* found = replay_reader_find(&d->reader, mrb_integer(tick));
    if (!found) return mrb_nil_value();
    mrb_value list = mrb_ary_new_capa(mrb, static_cast<mrb_int>(found->count));
    // Each Hash and its values add objects to the GC arena. Restoring it after every push keeps
    // the arena from growing with the tick's entry count, while the array still holds each Hash.
    const int arena = mrb_gc_arena_save(mrb);
    ReplayPlace place = found->first;
    for (uint32_t i = 0; i < found->count; i++) {
        ReplayEntry e;
        std::string_view texts[3];
        // replay_reader_next decodes one entry at place and advances place, so count calls walk
        // the tick's entries from first.
        replay_reader_next(&d->reader, found->tick, &place, &e, texts);
        mrb_ary_push(mrb, list, entry_hash(mrb, d, e, texts));
        mrb_gc_arena_restore(mrb, arena);
    }
    return list;
}

// ticks: the ticks that have entries, in order.
mrb_value replay_file_ticks(mrb_state* mrb, mrb_value self)
{
    ReplayFileData* d = data_of(mrb, self);
    // After reading ended these are sorted by tick; during reading they are in the order entries
    // came.
    const std::vector<ReplayTick>& ticks = d->reader.store.ticks;
    mrb_value list = mrb_ary_new_capa(mrb, static_cast<mrb_int>(ticks.size()));
    for (const ReplayTick& t : ticks) mrb_ary_push(mrb, list, mrb_int_value(mrb, t.tick));
    return list;
}

mrb_value replay_file_size(mrb_state* mrb, mrb_value self)
{
    // Counts every stored entry, whether read here or added by the framework.
    return mrb_int_value(mrb, static_cast<mrb_int>(data_of(mrb, self)->reader.store.entries));
}

}  // namespace

void replay_file_register(mrb_state* mrb)
{
    struct RClass* qvk = mrb_define_module(mrb, "QVK");
    struct RClass* recording = mrb_define_class_under(mrb, qvk, "Recording", mrb->object_class);
    struct RClass* file = mrb_define_class_under(mrb, recording, "ReplayFile", mrb->object_class);
    // Instances carry a C pointer, which initialize sets and replay_file_free releases.
    MRB_SET_INSTANCE_TT(file, MRB_TT_DATA);
    static const struct {
        const char* name;
        mrb_func_t func;
        mrb_aspec args;
    } kMethods[] = {
        {"initialize", replay_file_initialize, MRB_ARGS_REQ(5)},
        {"open", replay_file_open, MRB_ARGS_REQ(1)},
        {"use_text", replay_file_use_text, MRB_ARGS_REQ(1)},
        {"read", replay_file_read, MRB_ARGS_NONE()},
        {"add", replay_file_add, MRB_ARGS_REQ(1)},
        {"close", replay_file_close, MRB_ARGS_NONE()},
        {"version", replay_file_version, MRB_ARGS_NONE()},
        {"seed", replay_file_seed, MRB_ARGS_NONE()},
        {"stopped_at", replay_file_stopped_at, MRB_ARGS_NONE()},
        {"stopped_at_line", replay_file_stopped_at_line, MRB_ARGS_NONE()},
        {"recorded_at", replay_file_recorded_at, MRB_ARGS_NONE()},
        {"text?", replay_file_text_p, MRB_ARGS_NONE()},
        {"at", replay_file_at, MRB_ARGS_REQ(1)},
        {"ticks", replay_file_ticks, MRB_ARGS_NONE()},
        {"size", replay_file_size, MRB_ARGS_NONE()},
    };
    for (const auto& m : kMethods) mrb_define_method(mrb, file, m.name, m.func, m.args);
    // Exposes the reader's bounds and the misfit codes, so scripts can explain a problem's number
    // without repeating the values.
    mrb_define_const(mrb, file, "MAX_BYTES", mrb_int_value(mrb, REPLAY_FILE_MAX_BYTES));
    mrb_define_const(mrb, file, "LINE_MAX_BYTES", mrb_int_value(mrb, static_cast<mrb_int>(REPLAY_LINE_MAX_BYTES)));
    mrb_define_const(mrb, file, "OTHER_FORM_LINES_MAX", mrb_int_value(mrb, REPLAY_OTHER_FORM_LINES_MAX));
    mrb_define_const(mrb, file, "TICKS_AFTER_LAST_ENTRY_MAX", mrb_int_value(mrb, REPLAY_TICKS_AFTER_LAST_ENTRY_MAX));
    mrb_define_const(mrb, file, "FIRST_TICK", mrb_int_value(mrb, REPLAY_FIRST_TICK));
    mrb_define_const(mrb, file, "MISFIT_COUNT", mrb_int_value(mrb, REPLAY_MISFIT_COUNT));
    mrb_define_const(mrb, file, "MISFIT_VALUE", mrb_int_value(mrb, REPLAY_MISFIT_VALUE));
    mrb_define_const(mrb, file, "MISFIT_KEY", mrb_int_value(mrb, REPLAY_MISFIT_KEY));
    mrb_define_const(mrb, file, "NUMBER_MIN", mrb_int_value(mrb, REPLAY_NUMBER_MIN));
    mrb_define_const(mrb, file, "NUMBER_MAX", mrb_int_value(mrb, REPLAY_NUMBER_MAX));
    mrb_define_const(mrb, file, "MOUSE_BUTTON_MAX", mrb_int_value(mrb, REPLAY_MOUSE_BUTTON_MAX));
}
