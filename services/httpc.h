// Asynchronous HTTP client: the client-wide state the engine shuts down.
#pragma once

void httpc_pump();      // simulation thread: hands finished transfer events to the scripts
void httpc_shutdown();  // main thread at shutdown: closes the transport, drops the event queue
