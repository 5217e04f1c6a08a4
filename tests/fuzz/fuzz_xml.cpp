// libFuzzer target: the native XML reader over arbitrary bytes, with callbacks that touch every
// text they are handed (so a wrong pointer or length shows under the sanitizers) and cancel at an
// input-chosen event. No script VM.
#include "services/xml_parse.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Probe {
    size_t events;
    size_t cancel_at;
    unsigned sum;
};

int touch(XmlParseRequest* r)
{
    Probe* p = static_cast<Probe*>(r->user_data);
    for (size_t i = 0; i < r->data_length; i++) p->sum += static_cast<unsigned char>(r->data[i]);
    for (size_t i = 0; i < r->name_length; i++) p->sum += static_cast<unsigned char>(r->name[i]);
    return ++p->events != p->cancel_at;
}

// An attribute and an instruction are handed on only with text: an empty one is no event.
int touch_named(XmlParseRequest* r)
{
    if (r->data_length == 0 || r->name_length == 0) __builtin_trap();
    return touch(r);
}

int finish(XmlParseRequest* r)
{
    // Success and failure are exclusive and always reported.
    if ((r->status == 1) == (r->error != nullptr)) __builtin_trap();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Probe probe = {0, static_cast<size_t>(size > 0 ? data[0] % 64 : 0), 0};
    XmlParseRequest request = {};
    request.user_data = &probe;
    request.finish = finish;
    request.element_start = touch;
    request.content = touch;
    request.attribute = touch_named;
    request.element_end = touch;
    request.processing_instruction = touch_named;
    xml_parse(reinterpret_cast<const char*>(data), size, &request);
    return 0;
}
