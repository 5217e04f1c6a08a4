// Development HTTP server: start, poll and stop. Simulation thread, and main thread at shutdown.
#pragma once

void httpd_stop();  // stops a running server, answering what is pending with 503
