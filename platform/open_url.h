// Opening a URL or folder with the desktop's handler (xdg-open on Linux). Called by the render
// command executor for RENDER_OP_OPEN_URL on the main thread; never blocks on the handler.
#pragma once

bool platform_open_url(const char* url);  // true when the handler was started; false: empty url or no handler
