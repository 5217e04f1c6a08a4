// The development server's script side in native code: FFI::Misc#http_respond and
// #httpserver_init, and the delivery of completed requests to the runtime. Simulation thread.
#pragma once

#include <mruby.h>

#include <cstdint>

void httpd_natives_register(mrb_state* mrb);  // FFI::Misc#http_respond, FFI::Misc#httpserver_init
void httpd_deliver_requests(mrb_state* mrb, mrb_value runtime, int32_t global_tick);  // polls; completed requests to runtime.new_http_request once the tick allows
void httpd_reboot();  // the VM goes away: answers every waiting request with 503 and forgets the held ones
