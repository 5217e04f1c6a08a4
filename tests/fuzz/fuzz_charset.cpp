// libFuzzer target: the character-set reader behind String#count, #delete, #squeeze, #tr and #tr_s,
// over arbitrary set texts and strings. The input is two length bytes, the first set text, the
// second (the replacement of tr), then the string. Whatever the sets hold, each reading either names
// a range whose start is above its end or gives a set that agrees with the others: a set text of
// plain bytes names exactly its bytes, "^" before it names the rest, two sets intersect in either
// order, delete leaves no byte of the set and count counts what delete takes, squeeze leaves no two
// equal set bytes side by side, and tr changes exactly the set's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_ext/charset.h"

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

bool read_set(Charset* set, const std::string& spec)
{
    CharsetError error;
    charset_all(set);
    if (charset_intersect(set, spec.data(), spec.size(), &error)) return true;
    require(error.from > error.to);
    return false;
}

bool same(const Charset& a, const Charset& b) { return std::memcmp(a.has, b.has, sizeof a.has) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t at = 2;
    const size_t first_len = data[0] % 24 < size - at ? data[0] % 24 : size - at;
    std::string first(reinterpret_cast<const char*>(data + at), first_len);
    at += first_len;
    const size_t second_len = data[1] % 24 < size - at ? data[1] % 24 : size - at;
    std::string second(reinterpret_cast<const char*>(data + at), second_len);
    at += second_len;
    const std::string text(reinterpret_cast<const char*>(data + at), size - at);

    Charset set;
    if (!read_set(&set, first)) return 0;

    // A set text without "\", "-" or a leading "^" names its own bytes.
    if (first.find_first_of("\\-") == std::string::npos && !(first.size() > 1 && first[0] == '^')) {
        for (int b = 0; b < 256; b++) require(set.has[b] == (first.find(static_cast<char>(b)) != std::string::npos));
    }
    if (!first.empty() && first[0] != '^') {
        Charset rest;
        require(read_set(&rest, "^" + first));
        for (int b = 0; b < 256; b++) require(rest.has[b] == !set.has[b]);
    }
    Charset other;
    if (read_set(&other, second)) {
        Charset both = set;
        CharsetError error;
        require(charset_intersect(&both, second.data(), second.size(), &error));
        Charset reversed = other;
        require(charset_intersect(&reversed, first.data(), first.size(), &error));
        require(same(both, reversed));
        for (int b = 0; b < 256; b++) require(both.has[b] == (set.has[b] && other.has[b]));
    }

    std::string deleted = text;
    deleted.resize(charset_delete(set, deleted.data(), deleted.size()));
    for (char c : deleted) require(!set.has[static_cast<unsigned char>(c)]);
    require(charset_count(set, text.data(), text.size()) == text.size() - deleted.size());

    std::string squeezed = text;
    squeezed.resize(charset_squeeze(set, squeezed.data(), squeezed.size()));
    for (size_t i = 1; i < squeezed.size(); i++) {
        require(squeezed[i] != squeezed[i - 1] || !set.has[static_cast<unsigned char>(squeezed[i])]);
    }
    require(charset_delete(set, squeezed.data(), squeezed.size()) == deleted.size());

    if (second.empty()) return 0;
    int16_t table[256];
    CharsetError error;
    if (!charset_translation(table, first.data(), first.size(), second.data(), second.size(), &error)) {
        require(error.from > error.to);
        return 0;
    }
    std::string translated = text;
    bool changed = false;
    require(charset_translate(table, false, translated.data(), translated.size(), &changed) == text.size());
    bool any_member = false;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        any_member = any_member || set.has[b];
        require((table[b] >= 0) == set.has[b]);
        if (!set.has[b]) require(translated[i] == text[i]);
    }
    require(changed == any_member);
    std::string squeezed_tr = text;
    changed = false;
    const size_t kept = charset_translate(table, true, squeezed_tr.data(), squeezed_tr.size(), &changed);
    require(kept <= text.size() && changed == any_member);
    return 0;
}
