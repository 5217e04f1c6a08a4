// Development HTTP server.
// STAND-IN: the development server (sockets, connections, routes) replaces this; until then no
// server ever runs, so there are no requests to deliver and nothing to stop.
#include "devtools/httpd.h"

void httpd_deliver_requests(mrb_state*, mrb_value, int32_t) {}

void httpd_stop() {}
