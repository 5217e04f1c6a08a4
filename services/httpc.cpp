// Asynchronous HTTP client.
// STAND-IN: the HTTP client (worker thread over curl, event queue, script requests) replaces this;
// until then no request is ever started, so there is nothing to pump or shut down.
#include "services/httpc.h"

void httpc_pump() {}

void httpc_shutdown() {}
