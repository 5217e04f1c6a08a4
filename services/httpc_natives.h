// Script side of the HTTP client: the FFI::Misc natives http_get, http_head, http_post,
// http_post_body and http_put, and the callbacks that hand a request's headers, body chunks and
// completion to its receiver object. Thread that owns the VM.
#pragma once

#include <mruby.h>

bool httpc_register_cvars();                   // http.* and download_stb_rb.* (those not yet registered); start-up calls it before any source of cvar values is read
void httpc_natives_register(mrb_state* mrb);  // the five natives on FFI::Misc, the progress keys, httpc_register_cvars
