// Event-driven XML reader over expat. expat hands text over in pieces; they are collected and
// handed on as one run when the next tag or instruction arrives, so a caller sees each run of
// text between two tags once. Text that is empty is never handed on: an attribute with an empty
// value and a processing instruction without content produce no event. Entity declarations and references to entities that were not
// declared (possible behind an unread external DTD) end the parse: no expansion can grow the
// input, and no file or network resource is ever read. Pure native; any thread.
#include "services/xml_parse.h"

#include "engine/fileutil.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Each error text is a static string that request->error points at and nobody frees. stop and fail
// set it only while none is recorded, so the first error wins: a cancellation is not overwritten
// by the failure expat reports after it.
const char* const TEXT_CANCELLED = "Cancelled";
const char* const TEXT_NO_MEMORY = "Out of memory";
const char* const TEXT_SYNTAX = "Syntax error (unexpected byte)";
const char* const TEXT_STACK = "Stack overflow (too deeply nested tags or too long element/attribute name)";
const char* const TEXT_CLOSE_TAG = "Close tag does not match open tag (<Tag> .. </OtherTag>)";
const char* const TEXT_REFERENCE = "Invalid character or entity reference (&whatever;)";
const char* const TEXT_EOF = "Unexpected EOF";
const char* const TEXT_UNKNOWN = "Unknown error";
const char* const TEXT_INCOMPLETE = "XML document is incomplete or malformed";
const char* const TEXT_NO_FILE = "Couldn't load file";

// The text buffer starts at this size and grows in whole multiples of it. For example, 250 bytes
// held plus a 10-byte piece need 268, which rounds up to 512.
constexpr size_t TEXT_GROWTH = 256;
// Input longer than this is fed to expat in pieces of at most 2^30 bytes, so each length fits
// expat's int.
constexpr int FEED_MAX = 1 << 30;   // expat takes int lengths

// One Reader per xml_parse call, living on its stack and given to expat as user data. Every
// handler reaches the caller's request through it.
struct Reader {
    XML_Parser parser;
    XmlParseRequest* request;
    char* text;            // the run of text collected since the last tag
    size_t text_length;
    size_t text_capacity;
    size_t stack_used;     // bytes the open element names take, each with its terminator
};

// XML_FALSE makes the stop final rather than resumable, so the running XML_Parse returns failure
// and the feeding loop in xml_parse ends.
void stop(Reader* reader, const char* error)
{
    if (!reader->request->error) reader->request->error = error;
    XML_StopParser(reader->parser, XML_FALSE);
}

// Each handler tests this first, so nothing more reaches the caller once an error or a
// cancellation is recorded.
bool stopped(const Reader* reader)
{
    return reader->request->error != nullptr;
}

// Calls a callback (absent ones go on); a 0 answer cancels.
bool call(Reader* reader, XmlCallback callback)
{
    // A callback answers nonzero to go on. A callback left NULL counts as going on.
    if (!callback || callback(reader->request)) return true;
    stop(reader, TEXT_CANCELLED);
    return false;
}

// Hands on the run of text collected so far, if any.
bool flush_text(Reader* reader)
{
    // This early return is why empty text never produces a content event.
    if (reader->text_length == 0) return true;
    XmlParseRequest* request = reader->request;
    // data points into the reader's buffer, so it is valid only during the callback. The buffer is
    // emptied right after and may be reallocated by later text.
    request->data = reader->text;
    request->data_length = reader->text_length;
    request->name = nullptr;
    request->name_length = 0;
    bool ok = call(reader, request->content);
    // The buffer is emptied even when the callback cancelled.
    reader->text_length = 0;
    reader->text[0] = '\0';
    return ok;
}

void XMLCALL on_text(void* user, const XML_Char* piece, int length)
{
    Reader* reader = static_cast<Reader*>(user);
    if (stopped(reader) || length <= 0) return;
    // The extra bytes leave room for the terminator written after the copy.
    size_t needed = reader->text_length + static_cast<size_t>(length) + 8;
    if (needed > reader->text_capacity) {
        size_t capacity = (needed + TEXT_GROWTH - 1) / TEXT_GROWTH * TEXT_GROWTH;
        char* grown = static_cast<char*>(std::realloc(reader->text, capacity));
        if (!grown) {
            stop(reader, TEXT_NO_MEMORY);
            return;
        }
        reader->text = grown;
        reader->text_capacity = capacity;
    }
    std::memcpy(reader->text + reader->text_length, piece, static_cast<size_t>(length));
    reader->text_length += static_cast<size_t>(length);
    reader->text[reader->text_length] = '\0';
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes)
{
    Reader* reader = static_cast<Reader*>(user);
    // Text collected before this tag goes out first, so the caller gets events in document order.
    if (stopped(reader) || !flush_text(reader)) return;

    size_t name_length = std::strlen(name);
    size_t longest_attribute = 0;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
        size_t n = std::strlen(a[0]);
        if (n > longest_attribute) longest_attribute = n;
    }
    // The tokenizer stack bound: every open name and the attribute name being read.
    size_t used = reader->stack_used + name_length + 1;
    // A worked case: stack_used 100 and name "item" give used 105. With a longest attribute name
    // of 10, the test compares 116 with the limit.
    if (used + longest_attribute + 1 > XML_READER_STACK_BYTES) {
        stop(reader, TEXT_STACK);
        return;
    }
    // The total grows only when the check passes. A refused element stops the parse, so on_end
    // never subtracts a name that was not added.
    reader->stack_used = used;

    // The same request fields are reused for every event. name is cleared so element_start sees
    // only the element's name in data.
    XmlParseRequest* request = reader->request;
    request->data = name;
    request->data_length = name_length;
    request->name = nullptr;
    request->name_length = 0;
    if (!call(reader, request->element_start)) return;
    // expat's attribute array alternates name and value and ends at a NULL name.
    for (const XML_Char** a = attributes; a[0]; a += 2) {
        if (!a[1][0]) continue;  // an empty value is no attribute
        request->name = a[0];
        request->name_length = std::strlen(a[0]);
        request->data = a[1];
        request->data_length = std::strlen(a[1]);
        if (!call(reader, request->attribute)) return;
    }
}

void XMLCALL on_end(void* user, const XML_Char* name)
{
    Reader* reader = static_cast<Reader*>(user);
    if (stopped(reader) || !flush_text(reader)) return;
    size_t n = std::strlen(name) + 1;
    // The subtraction is clamped at zero so the unsigned total cannot wrap.
    reader->stack_used = reader->stack_used >= n ? reader->stack_used - n : 0;
    XmlParseRequest* request = reader->request;
    // element_end gets neither the name nor any data, so a caller that needs the name tracks open
    // elements itself.
    request->data = nullptr;
    request->data_length = 0;
    request->name = nullptr;
    request->name_length = 0;
    call(reader, request->element_end);
}

void XMLCALL on_instruction(void* user, const XML_Char* target, const XML_Char* data)
{
    Reader* reader = static_cast<Reader*>(user);
    if (stopped(reader) || !flush_text(reader)) return;
    if (!data || !data[0]) return;  // an instruction without content is no node
    XmlParseRequest* request = reader->request;
    request->name = target;
    request->name_length = std::strlen(target);
    request->data = data;
    request->data_length = std::strlen(data);
    call(reader, request->processing_instruction);
}

// Any entity declaration, internal or external, ends the parse, so no declared entity is ever
// expanded.
void XMLCALL on_entity_declaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*)
{
    stop(static_cast<Reader*>(user), TEXT_REFERENCE);
}

// This handler gets references expat did not expand, for example entities not declared in the read
// part of the DTD.
void XMLCALL on_skipped_entity(void* user, const XML_Char*, int)
{
    stop(static_cast<Reader*>(user), TEXT_REFERENCE);
}

// Maps expat's code for a failure partway through the input onto the fixed texts. Codes not listed
// give TEXT_UNKNOWN.
const char* error_text(enum XML_Error code)
{
    switch (code) {
        case XML_ERROR_NO_MEMORY: return TEXT_NO_MEMORY;
        case XML_ERROR_TAG_MISMATCH: return TEXT_CLOSE_TAG;
        case XML_ERROR_UNDEFINED_ENTITY:
        case XML_ERROR_BAD_CHAR_REF:
        case XML_ERROR_RECURSIVE_ENTITY_REF:
        case XML_ERROR_ASYNC_ENTITY:
        case XML_ERROR_BINARY_ENTITY_REF:
        case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
        case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
        case XML_ERROR_AMPLIFICATION_LIMIT_BREACH: return TEXT_REFERENCE;
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_UNCLOSED_CDATA_SECTION: return TEXT_EOF;
        case XML_ERROR_SYNTAX:
        case XML_ERROR_INVALID_TOKEN:
        case XML_ERROR_PARTIAL_CHAR:
        case XML_ERROR_DUPLICATE_ATTRIBUTE:
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        case XML_ERROR_PARAM_ENTITY_REF:
        case XML_ERROR_MISPLACED_XML_PI:
        case XML_ERROR_UNKNOWN_ENCODING:
        case XML_ERROR_INCORRECT_ENCODING:
        case XML_ERROR_XML_DECL:
        case XML_ERROR_TEXT_DECL:
        case XML_ERROR_PUBLICID:
        case XML_ERROR_INVALID_ARGUMENT: return TEXT_SYNTAX;
        default: return TEXT_UNKNOWN;
    }
}

// After the last byte only an incomplete document can still fail, whatever expat calls it.
const char* final_error_text(enum XML_Error code)
{
    // The listed codes keep their specific text from error_text. Any other code after the final
    // call is reported as an incomplete document.
    switch (code) {
        case XML_ERROR_NO_MEMORY:
        case XML_ERROR_TAG_MISMATCH:
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        case XML_ERROR_UNDEFINED_ENTITY:
        case XML_ERROR_BAD_CHAR_REF:
        case XML_ERROR_INVALID_TOKEN:
        case XML_ERROR_SYNTAX: return error_text(code);
        default: return TEXT_INCOMPLETE;
    }
}

// Returns 0 so callers can return it directly. A text recorded earlier is kept over the one passed
// here.
int fail(XmlParseRequest* request, const char* error, bool call_finish)
{
    request->status = -1;
    if (!request->error) request->error = error;
    if (call_finish && request->finish) request->finish(request);
    return 0;
}

}  // namespace

// Resets the request, lets begin cancel, then feeds the whole buffer followed by an empty final
// piece. finish runs once on success or failure, after status is set to 1 or -1.
int xml_parse(const char* buffer, size_t length, XmlParseRequest* request)
{
    request->status = 0;
    request->error = nullptr;
    request->line = 0;
    request->byte = 0;
    request->data = nullptr;
    request->data_length = 0;
    request->name = nullptr;
    request->name_length = 0;
    // Even a cancelling begin is followed by finish, with the Cancelled text.
    if (request->begin && !request->begin(request)) return fail(request, TEXT_CANCELLED, true);

    Reader reader = {};
    reader.request = request;
    reader.text = static_cast<char*>(std::malloc(TEXT_GROWTH));
    reader.parser = XML_ParserCreate(nullptr);
    if (!reader.text || !reader.parser) {
        std::free(reader.text);
        if (reader.parser) XML_ParserFree(reader.parser);
        return fail(request, TEXT_NO_MEMORY, true);
    }
    reader.text[0] = '\0';
    reader.text_capacity = TEXT_GROWTH;
    XML_Parser parser = reader.parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetProcessingInstructionHandler(parser, on_instruction);
    XML_SetEntityDeclHandler(parser, on_entity_declaration);
    XML_SetSkippedEntityHandler(parser, on_skipped_entity);
    // Parameter entities and the external DTD are never read.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    const char* error = nullptr;
    size_t fed = 0;
    // For example, 3 GiB of input goes in as three pieces of 2^30 bytes. The loop stops at the
    // first failing piece.
    while (!error && fed < length) {
        int piece = static_cast<int>(length - fed < static_cast<size_t>(FEED_MAX) ? length - fed : FEED_MAX);
        if (XML_Parse(parser, buffer + fed, piece, XML_FALSE) != XML_STATUS_OK) {
            // An error recorded by a handler is preferred over expat's code, because a stopped
            // parser reports its own abort code rather than the cause.
            error = request->error ? request->error : error_text(XML_GetErrorCode(parser));
        }
        fed += static_cast<size_t>(piece);
    }
    // The final empty call tells expat the input is over. Only then are unclosed elements and an
    // unfinished document detected.
    if (!error && XML_Parse(parser, "", 0, XML_TRUE) != XML_STATUS_OK) {
        error = request->error ? request->error : final_error_text(XML_GetErrorCode(parser));
    }
    // An error recorded by a handler still fails the parse even when XML_Parse returned success.
    if (!error && request->error) error = request->error;
    // The position is where expat stopped, read before the parser is freed. A negative byte index
    // becomes 0.
    request->line = XML_GetCurrentLineNumber(parser);
    long index = XML_GetCurrentByteIndex(parser);
    request->byte = index > 0 ? static_cast<unsigned long>(index) : 0;
    XML_ParserFree(parser);
    std::free(reader.text);
    // These pointed into the freed parser or text buffer, so they are cleared before finish can
    // see them.
    request->data = nullptr;
    request->name = nullptr;

    if (error) return fail(request, error, true);
    request->status = 1;
    if (request->finish) request->finish(request);
    return 1;
}

// When the file cannot be read, only status and error are set: begin and finish are not called and
// the other request fields keep their values.
int xml_parse_file(const char* path, XmlParseRequest* request)
{
    size_t length = 0;
    char* contents = vfs_read_all(path, &length);
    if (!contents) {
        request->status = -1;
        request->error = TEXT_NO_FILE;
        return 0;
    }
    int ok = xml_parse(contents, length, request);
    util_free(contents);
    return ok;
}
