// FFI::Misc#parse_xml, #parse_xml_file, #parse_json, #parse_json_file: XML and JSON text into
// plain script values (Hashes with Symbol keys for XML nodes, String keys for JSON objects).
// The readers are native (xml_parse, json_parse); script values are made inside protected calls,
// so a raise never unwinds through the XML reader or past a cJSON tree, which are freed first.
// Simulation thread (main thread during boot); no cvars.
#include "services/ffi.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "script_host/mruby_compat.h"
#include "services/ffi_state.h"
#include "services/json_parse.h"
#include "services/xml_parse.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstdio>

namespace {

// ---- XML tree builder ------------------------------------------------------------------------------

struct XmlNames {
    // Keys interned once per parse in xml_builder_init; element, content and pi are the values
    // stored under :type to tell the three node kinds apart.
    mrb_sym type, name, children, attributes, data;
    mrb_value element, content, pi;   // the Symbols :element, :content, :pi
};

// State shared by every callback of one xml_parse call; it lives on the native's C stack, and its
// script values stay alive through parents, whose bottom entry is the root that every built node
// hangs from.
struct XmlTreeBuilder {
    mrb_state* mrb;
    XmlNames names;
    mrb_value root;          // nil until begin
    // The element that new elements, content and instructions are appended to and that attributes
    // go into; it is the root right after begin.
    mrb_value current;       // element whose children grow
    mrb_value parents;       // Array: parent stack, root at the bottom (also keeps the root alive)
    bool strip;
    // SDL_GetTicks at init; each step checks it with ffi_record_is_stale, and xml_finish checks it
    // again.
    uint32_t start_ticks;
    bool raised;             // a script call raised; exception holds it and the parse was cancelled
    mrb_value exception;
    // Set only by xml_finish: the root, or nil when the reader reported an error or the parse went
    // stale.
    mrb_value result;
    // Set by xml_step before each protected body runs, because the body receives only the builder.
    const XmlParseRequest* request;   // the token the running step reads
};

// A Hash with only :type set; each caller adds the keys of its node kind.
mrb_value xml_new_node(mrb_state* mrb, const XmlNames& n, mrb_value type)
{
    mrb_value node = mrb_hash_new(mrb);
    mrb_hash_set(mrb, node, mrb_symbol_value(n.type), type);
    return node;
}

// The :children Array of the current element, looked up again on each call rather than cached.
mrb_value xml_children(mrb_state* mrb, const XmlTreeBuilder* b)
{
    return mrb_hash_get(mrb, b->current, mrb_symbol_value(b->names.children));
}

// The root is an element named nil. Pushing it makes parents [root]; a start of <a> pushes
// current, giving [root, root], and the end of <a> pops one root back into current, so the root
// stays at the bottom.
mrb_value xml_on_begin(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    mrb_value root = xml_new_node(mrb, b->names, b->names.element);
    mrb_hash_set(mrb, root, mrb_symbol_value(b->names.name), mrb_nil_value());
    mrb_hash_set(mrb, root, mrb_symbol_value(b->names.children), mrb_ary_new(mrb));
    mrb_ary_push(mrb, b->parents, root);
    b->root = root;
    b->current = root;
    return mrb_nil_value();
}

// The new element is appended to the current element's children before the current element is
// pushed and replaced, so it ends up under its parent.
mrb_value xml_on_element_start(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    const XmlParseRequest* r = b->request;
    mrb_value element = xml_new_node(mrb, b->names, b->names.element);
    mrb_hash_set(mrb, element, mrb_symbol_value(b->names.name),
                 mrb_str_new(mrb, r->data, static_cast<mrb_int>(r->data_length)));
    mrb_hash_set(mrb, element, mrb_symbol_value(b->names.children), mrb_ary_new(mrb));
    mrb_ary_push(mrb, xml_children(mrb, b), element);
    mrb_ary_push(mrb, b->parents, b->current);
    b->current = element;
    return mrb_nil_value();
}

mrb_value xml_on_content(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    const XmlParseRequest* r = b->request;
    mrb_value text = mrb_str_new(mrb, r->data, static_cast<mrb_int>(r->data_length));
    // strip! runs inside the protected step, so a raise here cancels the parse like any other.
    if (b->strip) mrb_funcall_argv(mrb, text, ffi_state()->sym_strip_bang, 0, nullptr);
    // Text that is empty, or becomes empty after stripping, adds no node.
    if (RSTRING_LEN(text) == 0) return mrb_nil_value();
    mrb_value node = xml_new_node(mrb, b->names, b->names.content);
    mrb_hash_set(mrb, node, mrb_symbol_value(b->names.data), text);
    mrb_ary_push(mrb, xml_children(mrb, b), node);
    return mrb_nil_value();
}

// The attributes Hash is made on the first attribute of an element; its keys are Strings, and a
// repeated name replaces the earlier value.
mrb_value xml_on_attribute(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    const XmlParseRequest* r = b->request;
    mrb_value key = mrb_symbol_value(b->names.attributes);
    mrb_value attributes = mrb_hash_get(mrb, b->current, key);
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, key, attributes);
    }
    mrb_hash_set(mrb, attributes, mrb_str_new(mrb, r->name, static_cast<mrb_int>(r->name_length)),
                 mrb_str_new(mrb, r->data, static_cast<mrb_int>(r->data_length)));
    return mrb_nil_value();
}

mrb_value xml_on_element_end(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    // Only a Hash becomes current: when an extra end pops the bottom root and then pops from the
    // empty stack, the nil it gets leaves current as it is.
    mrb_value parent = mrb_ary_pop(mrb, b->parents);
    if (mrb_hash_p(parent)) b->current = parent;
    return mrb_nil_value();
}

// A processing instruction becomes a :pi node with name and data Strings among the current
// element's children.
mrb_value xml_on_instruction(mrb_state* mrb, void* user)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(user);
    const XmlParseRequest* r = b->request;
    mrb_value node = xml_new_node(mrb, b->names, b->names.pi);
    mrb_hash_set(mrb, node, mrb_symbol_value(b->names.name), mrb_str_new(mrb, r->name, static_cast<mrb_int>(r->name_length)));
    mrb_hash_set(mrb, node, mrb_symbol_value(b->names.data), mrb_str_new(mrb, r->data, static_cast<mrb_int>(r->data_length)));
    mrb_ary_push(mrb, xml_children(mrb, b), node);
    return mrb_nil_value();
}

// Runs one builder step protected; a raise is kept for the native to continue after cleanup,
// and cancels the parse.
int xml_step(XmlParseRequest* request, mrb_protect_error_func* body)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(request->user_data);
    // A stale parse keeps the reader going (1) but builds nothing more, and xml_finish then yields
    // nil.
    if (ffi_record_is_stale(b->start_ticks)) return 1;
    // After a raise every later callback returns 0, which keeps the parse cancelled.
    if (b->raised) return 0;
    mrb_state* mrb = b->mrb;
    b->request = request;
    // Objects made by one step are dropped from the arena after it; they stay reachable through
    // the root's tree.
    int arena = mrb_gc_arena_save(mrb);
    mrb_value out;
    bool ok = script_protect(mrb, body, b, &out);
    mrb_gc_arena_restore(mrb, arena);
    if (ok) return 1;
    b->raised = true;
    b->exception = out;
    mrb_gc_protect(mrb, out);   // in the native's arena, which outlives the parse
    return 0;
}

int xml_begin(XmlParseRequest* r) { return xml_step(r, xml_on_begin); }
int xml_element_start(XmlParseRequest* r) { return xml_step(r, xml_on_element_start); }
int xml_content(XmlParseRequest* r) { return xml_step(r, xml_on_content); }
int xml_attribute(XmlParseRequest* r) { return xml_step(r, xml_on_attribute); }
int xml_element_end(XmlParseRequest* r) { return xml_step(r, xml_on_element_end); }
int xml_instruction(XmlParseRequest* r) { return xml_step(r, xml_on_instruction); }

// Always returns 1. An error or a stale parse leaves nil, even when a partial tree was built.
int xml_finish(XmlParseRequest* r)
{
    XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(r->user_data);
    b->result = (r->error || ffi_record_is_stale(b->start_ticks)) ? mrb_nil_value() : b->root;
    return 1;
}

// Sets up the builder (its parent stack stays in this native's arena) and the request.
void xml_builder_init(mrb_state* mrb, XmlTreeBuilder* b, XmlParseRequest* r, bool strip)
{
    b->mrb = mrb;
    b->names.type = mrb_intern_lit(mrb, "type");
    b->names.name = mrb_intern_lit(mrb, "name");
    b->names.children = mrb_intern_lit(mrb, "children");
    b->names.attributes = mrb_intern_lit(mrb, "attributes");
    b->names.data = mrb_intern_lit(mrb, "data");
    b->names.element = mrb_symbol_value(mrb_intern_lit(mrb, "element"));
    b->names.content = mrb_symbol_value(mrb_intern_lit(mrb, "content"));
    b->names.pi = mrb_symbol_value(mrb_intern_lit(mrb, "pi"));
    b->root = mrb_nil_value();
    b->current = mrb_nil_value();
    b->parents = mrb_ary_new(mrb);
    b->strip = strip;
    b->start_ticks = SDL_GetTicks();
    b->raised = false;
    b->exception = mrb_nil_value();
    b->result = mrb_nil_value();
    b->request = nullptr;

    *r = XmlParseRequest{};
    // The request is zeroed before the callbacks and user_data are filled in, so any callback not
    // set here stays null.
    r->user_data = b;
    r->begin = xml_begin;
    r->finish = xml_finish;
    r->element_start = xml_element_start;
    r->content = xml_content;
    r->attribute = xml_attribute;
    r->element_end = xml_element_end;
    r->processing_instruction = xml_instruction;
}

// A raise kept by xml_step is raised again only here, after xml_parse has returned, so it never
// unwinds through the reader.
mrb_value xml_result(mrb_state* mrb, const XmlTreeBuilder* b)
{
    if (b->raised) mrb_exc_raise(mrb, b->exception);
    return b->result;
}

mrb_value misc_native_parse_xml(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_bool strip;
    // The second argument is the strip flag, which decides whether content text is stripped before
    // it is kept.
    mrb_get_args(mrb, "sb", &text, &length, &strip);
    XmlTreeBuilder builder;
    XmlParseRequest request;
    xml_builder_init(mrb, &builder, &request, strip);
    xml_parse(text, static_cast<size_t>(length), &request);
    return xml_result(mrb, &builder);
}

mrb_value misc_native_parse_xml_file(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_bool strip;
    mrb_get_args(mrb, "zb", &path, &strip);
    size_t length = 0;
    // One counter per native, kept across calls and handed to ffi_read_game_file with the native's
    // name.
    static uint32_t unreadable = 0;
    char* contents = ffi_read_game_file(path, &length, "parse_xml_file", &unreadable);
    if (!contents) return mrb_nil_value();
    XmlTreeBuilder builder;
    XmlParseRequest request;
    xml_builder_init(mrb, &builder, &request, strip);
    xml_parse(contents, length, &request);
    // The contents are freed before xml_result, which may raise and would otherwise skip this
    // line.
    util_free(contents);
    return xml_result(mrb, &builder);
}

// ---- JSON ----------------------------------------------------------------------------------------------

// A string of the text as a String, with its length from the text when it holds a NUL.
mrb_value json_string(mrb_state* mrb, const char* decoded, JsonStrings* strings)
{
    // The length comes from the strings table, so a string with a NUL keeps its bytes after the
    // NUL; a null pointer gives the empty text.
    const size_t length = json_string_length(strings, decoded);
    return mrb_str_new(mrb, decoded ? decoded : "", static_cast<mrb_int>(length));
}

}  // namespace

mrb_value json_to_value(mrb_state* mrb, mrb_value parent, const cJSON* node, JsonStrings* strings)
{
    // A member's name comes before its value in the text, and the lengths are taken in that order.
    mrb_value key = mrb_hash_p(parent) ? json_string(mrb, node->string, strings) : mrb_nil_value();
    mrb_value value;
    // Only the low byte holds the cJSON type; higher bits are flags such as cJSON_IsReference.
    switch (node->type & 0xff) {
        case cJSON_False: value = mrb_false_value(); break;
        case cJSON_True: value = mrb_true_value(); break;
        case cJSON_NULL: value = mrb_nil_value(); break;
        case cJSON_Number: {
            int64_t integral;
            // When json_number_integral accepts the double, the value becomes an Integer;
            // otherwise it stays a Float.
            if (json_number_integral(node->valuedouble, &integral)) value = mrb_int_value(mrb, integral);
            else value = mrb_float_value(mrb, node->valuedouble);
            break;
        }
        case cJSON_String: value = json_string(mrb, node->valuestring, strings); break;
        case cJSON_Array:
        case cJSON_Object: {
            value = (node->type & 0xff) == cJSON_Array ? mrb_ary_new(mrb) : mrb_hash_new(mrb);
            // The arena is restored after each child because the child is already held by its
            // parent, so large arrays and objects do not grow the arena.
            int arena = mrb_gc_arena_save(mrb);
            for (const cJSON* child = node->child; child; child = child->next) {
                json_to_value(mrb, value, child, strings);
                mrb_gc_arena_restore(mrb, arena);
            }
            break;
        }
        // This returns before the attach below, so an invalid node is left out of its Array or
        // Hash rather than stored as nil.
        case cJSON_Invalid: {
            static const char kText[] = "JSON: INVALID TYPE!\n";
            log_stream_write(LOG_STREAM_STDOUT, kText, sizeof kText - 1);
            return mrb_nil_value();
        }
        default: {
            static const char kText[] = "JSON: UNKNOWN TYPE!\n";
            log_stream_write(LOG_STREAM_STDOUT, kText, sizeof kText - 1);
            return mrb_nil_value();
        }
    }
    // At the top level the parent is nil, so the value is only returned.
    if (mrb_array_p(parent)) mrb_ary_push(mrb, parent, value);
    else if (mrb_hash_p(parent)) mrb_hash_set(mrb, parent, key, value);
    return value;
}

namespace {

// Owned by json_convert, which frees both the tree and the strings table.
struct JsonDocument {
    cJSON* tree;
    JsonStrings strings;
};

// The tree of the text's first value and the lengths of its strings: the text is not needed after.
JsonDocument json_read(const char* text, size_t length)
{
    const char* value_end = nullptr;
    // The end of the first value bounds the scan that json_strings makes over the text for string
    // lengths.
    cJSON* tree = json_parse(text, length, &value_end);
    return {tree, json_strings(text, value_end, tree)};
}

mrb_value json_convert_body(mrb_state* mrb, void* userdata)
{
    JsonDocument* document = static_cast<JsonDocument*>(userdata);
    return json_to_value(mrb, mrb_nil_value(), document->tree, &document->strings);
}

// Converts and frees the document; a raise during conversion continues after it is gone.
mrb_value json_convert(mrb_state* mrb, JsonDocument document)
{
    // Text that did not parse gives nil, and there is nothing to free.
    if (!document.tree) return mrb_nil_value();
    mrb_value result;
    // On failure, result holds the exception; the tree and the strings table are freed before it
    // is raised again.
    bool ok = script_protect(mrb, json_convert_body, &document, &result);
    json_strings_free(&document.strings);
    cJSON_Delete(document.tree);
    if (!ok) mrb_exc_raise(mrb, result);
    return result;
}

mrb_value misc_native_parse_json(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    return json_convert(mrb, json_read(text, static_cast<size_t>(length)));
}

mrb_value misc_native_parse_json_file(mrb_state* mrb, mrb_value)
{
    const char* path;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    static uint32_t unreadable = 0;
    char* contents = ffi_read_game_file(path, &length, "parse_json_file", &unreadable);
    if (!contents) return mrb_nil_value();
    JsonDocument document = json_read(contents, length);
    util_free(contents);
    return json_convert(mrb, document);
}

}  // namespace

// parse_xml and parse_xml_file take the text or path plus the strip flag; the JSON natives take
// only the text or path.
void ffi_data_register(mrb_state* mrb, struct RClass* misc)
{
    mrb_define_method(mrb, misc, "parse_xml_file", misc_native_parse_xml_file, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "parse_xml", misc_native_parse_xml, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "parse_json_file", misc_native_parse_json_file, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "parse_json", misc_native_parse_json, MRB_ARGS_REQ(1));
}
