// Event-driven XML reader over expat: one content callback per run of text between two tags,
// attributes one by one right after their element's start, processing instructions with their
// target. No DTD is loaded and no entity is declared or expanded beyond the five predefined ones
// and character references. Pure native (no script values): any thread, no shared state.
#pragma once

#include <cstddef>

enum {
    XML_READER_STACK_BYTES = 8192,   // open element names (plus one attribute name) must fit in this
};

struct XmlParseRequest;

// Every callback answers non-zero to go on, 0 to cancel the parse ("Cancelled").
typedef int (*XmlCallback)(XmlParseRequest* request);

struct XmlParseRequest {
    int status;                 // 0 while parsing, 1 on success, -1 on failure
    const char* error;          // NULL or the failure text (a static string)
    unsigned long line;         // tokenizer position when the parse ended
    unsigned long byte;
    const char* data;           // the current text (element name, content, attribute value, instruction data)
    size_t data_length;
    const char* name;           // the current attribute name or instruction target
    size_t name_length;
    void* user_data;
    XmlCallback begin;          // before the first byte; 0 cancels
    XmlCallback finish;         // once after success or failure (not for an unreadable file)
    XmlCallback element_start;  // data: the element name
    XmlCallback content;        // data: one whole run of text, references decoded
    XmlCallback attribute;      // name and data: one attribute of the element just started
    XmlCallback element_end;
    XmlCallback processing_instruction;  // name: the target, data: the rest
};

int xml_parse(const char* buffer, size_t length, XmlParseRequest* request);  // 1 success, 0 failure (status, error set; finish called)
int xml_parse_file(const char* path, XmlParseRequest* request);              // reads through the VFS; "Couldn't load file" without finish
