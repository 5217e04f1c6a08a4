// Development HTTP server: start, poll and stop. Simulation thread, and main thread at shutdown.
#pragma once

#include <mruby.h>

void httpd_deliver_requests(mrb_state* mrb, mrb_value runtime, int32_t global_tick);  // completed requests to runtime.new_http_request
void httpd_stop();  // stops a running server, answering what is pending with 503
