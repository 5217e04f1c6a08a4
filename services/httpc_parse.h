// HTTP client text handling that needs neither the script VM nor the network: the URL scheme gate,
// form-body encoding, the caller's header lines (checks, Content-Type lookup, add-or-replace) and
// the splitting of a received header block into name/value pairs. Any thread; no state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct HttpcBytes {
    const char* data;
    size_t length;
};

bool httpc_url_scheme_ok(const char* url);                          // begins with "https://" or "http://" (exact case)
std::string httpc_url_encode(const char* bytes, size_t length);     // all but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex)
std::string httpc_form_body(const HttpcBytes* fields, size_t count);  // name=value pairs joined by "&"; a last lone name gives "name="
bool httpc_header_line_ok(const char* line);                        // one line: no CR or LF inside, and not empty
bool httpc_header_is_content_type(const char* line);                // begins with "Content-Type:" in any case
const char* httpc_header_value(const char* line);                   // the text after the first colon and its blanks ("" without a colon)
std::vector<const char*> httpc_headers_merge(const char* const* lines, size_t count);  // a later line with the same name replaces an earlier one, in place

// Splits one line of a header block: trailing and leading blanks cut, name and value at the first
// colon after the first character (no colon: all name). False when both parts are empty.
bool httpc_header_line_split(const char* line, size_t length, HttpcBytes* name, HttpcBytes* value);
// Calls fn for every header of a raw block (status line first, lines ending in LF or CR LF); the
// status line is skipped, as are lines with neither name nor value. Stops early when fn answers false.
bool httpc_header_block_each(const char* block, size_t length,
                             bool (*fn)(void* user, HttpcBytes name, HttpcBytes value), void* user);
