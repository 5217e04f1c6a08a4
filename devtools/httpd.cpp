// Development HTTP server.
// STAND-IN: the development server (sockets, connections, routes) replaces this; until then no
// server ever runs, so stopping has nothing to do.
#include "devtools/httpd.h"

void httpd_stop() {}
