/* A library named like libcurl that holds none of its functions: end-to-end tests put its directory
 * first in LD_LIBRARY_PATH to run the engine on a system without a usable libcurl. */
int velmor_no_curl_marker(void) { return 0; }
