// HTTP client text handling: URL scheme gate, form encoding, caller header lines and the splitting
// of received header blocks. Received blocks are network input: every read stays inside the given
// length, whatever the bytes. Any thread; no state.
#include "services/httpc_parse.h"

#include <cstring>
#include <strings.h>

namespace {

// CR and LF count as blanks, so the CR of a CR LF line end is trimmed along with spaces and tabs.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every other byte, space included, is percent-encoded by httpc_url_encode; a space becomes "%20",
// never "+".
bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Length of a header line's name: up to its first colon, trailing blanks cut.
size_t name_length(const char* line)
{
    // The line must be NUL-ended. For "Accept : x" the colon sits at 7 and the trailing blank is
    // cut, giving 6.
    const char* colon = std::strchr(line, ':');
    size_t n = colon ? size_t(colon - line) : std::strlen(line);
    while (n > 0 && is_blank(line[n - 1])) n--;
    return n;
}

}  // namespace

bool httpc_url_scheme_ok(const char* url)
{
    return url && (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0);
}

std::string httpc_url_encode(const char* bytes, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the worst case, when every byte needs %XX.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble then the low nibble: a space (0x20) gives '2' then '0', so "%20".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string httpc_form_body(const HttpcBytes* fields, size_t count)
{
    std::string body;
    // Fields come as name, value pairs. With an odd count the last name stands alone: a, b, c
    // gives "a=b&c=".
    for (size_t i = 0; i < count; i += 2) {
        if (i > 0) body.push_back('&');
        body += httpc_url_encode(fields[i].data, fields[i].length);
        body.push_back('=');
        if (i + 1 < count) body += httpc_url_encode(fields[i + 1].data, fields[i + 1].length);
    }
    return body;
}

bool httpc_header_line_ok(const char* line)
{
    // A null or empty line is refused, as is any line holding CR or LF.
    return line && line[0] && !std::strpbrk(line, "\r\n");
}

bool httpc_header_is_content_type(const char* line)
{
    // The 13 is the length of "Content-Type:". A name with a blank before its colon does not
    // match.
    return line && strncasecmp(line, "Content-Type:", 13) == 0;
}

const char* httpc_header_value(const char* line)
{
    const char* colon = std::strchr(line, ':');
    // Answers a static empty string rather than null, so callers may always read the result.
    if (!colon) return "";
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') value++;
    return value;
}

std::vector<const char*> httpc_headers_merge(const char* const* lines, size_t count)
{
    std::vector<const char*> merged;
    for (size_t i = 0; i < count; i++) {
        const size_t n = name_length(lines[i]);
        bool replaced = false;
        for (const char*& kept : merged) {
            // Names are compared case-insensitively after trailing blanks are cut. "Accept: a",
            // "X: 1", "accept: b" merges to "accept: b", "X: 1", keeping the first position.
            if (name_length(kept) == n && strncasecmp(kept, lines[i], n) == 0) {
                kept = lines[i];
                replaced = true;
                break;
            }
        }
        if (!replaced) merged.push_back(lines[i]);
    }
    return merged;
}

bool httpc_header_line_split(const char* line, size_t length, HttpcBytes* name, HttpcBytes* value)
{
    size_t end = length;
    while (end > 0 && is_blank(line[end - 1])) end--;
    size_t start = 0;
    while (start < end && is_blank(line[start])) start++;
    // The colon that splits is searched after the first character, so a line ":x" is a name.
    size_t colon = end;
    // The search starts one past the first character, so ":x" splits into name ":x" and an empty
    // value. When start equals end, the loop does not run.
    for (size_t i = start + 1; i < end; i++) {
        if (line[i] == ':') {
            colon = i;
            break;
        }
    }
    size_t name_end = colon;
    while (name_end > start && is_blank(line[name_end - 1])) name_end--;
    // With no colon, value_start is end, so the value is empty.
    size_t value_start = colon < end ? colon + 1 : end;
    while (value_start < end && is_blank(line[value_start])) value_start++;
    *name = {line + start, name_end - start};
    *value = {line + value_start, end - value_start};
    // A blank line, such as the CR-only line that ends a block, answers false and is skipped.
    return name->length > 0 || value->length > 0;
}

bool httpc_header_block_each(const char* block, size_t length,
                             bool (*fn)(void* user, HttpcBytes name, HttpcBytes value), void* user)
{
    size_t pos = 0;
    bool status_line = true;
    // A last line without LF ends at length. The pos of line_end + 1 then passes length and stops
    // the loop.
    while (pos < length) {
        const void* found = std::memchr(block + pos, '\n', length - pos);
        const size_t line_end = found ? size_t(static_cast<const char*>(found) - block) : length;
        if (!status_line) {
            HttpcBytes name, value;
            // Answers false only when fn stopped the walk. Lines with neither name nor value never
            // reach fn.
            if (httpc_header_line_split(block + pos, line_end - pos, &name, &value) && !fn(user, name, value)) {
                return false;
            }
        }
        status_line = false;
        pos = line_end + 1;
    }
    return true;
}
