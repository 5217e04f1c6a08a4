// Listening TCP sockets for the development server: passive addresses, a non-blocking listen
// socket, accept, receive, send and close. Every socket is non-blocking and close-on-exec; a send
// never raises SIGPIPE. Errors come back as a system error number; tcp_error_text words it.
// Any one thread at a time (the development server calls it from the simulation thread).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TCP_MAX_LISTEN_CANDIDATES = 8;
constexpr size_t TCP_ADDRESS_TEXT = 64;    // numeric host text of a peer
constexpr size_t TCP_RAW_ADDRESS = 128;    // room for a sockaddr_storage

// One address the server may listen on: its family and the raw socket address.
struct TcpListenCandidate {
    int family;                            // AF_INET6 or AF_INET
    uint32_t length;                       // bytes of address used
    unsigned char address[TCP_RAW_ADDRESS];
};

// The step of opening a listen socket that failed.
enum TcpListenStep {
    TCP_LISTEN_OK = 0,
    TCP_LISTEN_SOCKET,
    TCP_LISTEN_NONBLOCKING,
    TCP_LISTEN_REUSEADDR,
    TCP_LISTEN_V6ONLY,
    TCP_LISTEN_BIND,
    TCP_LISTEN_LISTEN,
};

// What accept, receive and send answer besides a count or a socket.
constexpr long TCP_WOULD_BLOCK = -1;       // nothing now; try again next pass
constexpr long TCP_FAILED = -2;            // failed for good; *error holds the error number

int tcp_listen_candidates(uint16_t port, TcpListenCandidate* out, int max, char* error, size_t error_size);  // IPv6 passive addresses, then IPv4; 0 (error holds the resolver's message) when neither lookup found one
int tcp_listen_open(const TcpListenCandidate* candidate, int backlog, TcpListenStep* failed, int* error);  // listen socket; -1 with the failed step and error number
uint16_t tcp_local_port(int listen_socket);                    // port the socket is bound to; 0 when unknown
long tcp_accept(int listen_socket, unsigned char* raw_peer, uint32_t* raw_length, int* error);  // socket >= 0; TCP_WOULD_BLOCK also for transient errors (aborted handshakes, descriptors or buffers exhausted); TCP_FAILED
bool tcp_peer_text(const unsigned char* raw_peer, uint32_t raw_length, char* text, size_t size);  // numeric host text; false when the address cannot be written
bool tcp_set_nonblocking(int socket, int* error);               // true once O_NONBLOCK is set
long tcp_receive(int socket, char* buffer, size_t size, int* error);  // bytes (> 0); 0 when the peer closed; TCP_WOULD_BLOCK; TCP_FAILED
long tcp_send(int socket, const char* bytes, size_t size, int* error);  // bytes sent (>= 0); TCP_WOULD_BLOCK; TCP_FAILED
long tcp_close(int socket, int* error);                         // 0 (an interrupted close still freed the socket); TCP_FAILED
void tcp_error_text(int error, char* buffer, size_t size);     // the system's message, else the number as "%d"
