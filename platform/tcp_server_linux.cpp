// Listening TCP sockets on Linux: getaddrinfo for passive addresses, accept4 with SOCK_NONBLOCK |
// SOCK_CLOEXEC, send with MSG_NOSIGNAL. EINTR counts as "try again next pass" everywhere but close,
// which on Linux has freed the descriptor even when interrupted.
#include "platform/tcp_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

int add_candidates(uint16_t port, int family, TcpListenCandidate* out, int count, int max, int* gai_error)
{
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    struct addrinfo hints = {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    *gai_error = getaddrinfo(nullptr, service, &hints, &list);
    if (*gai_error != 0) return count;
    for (struct addrinfo* entry = list; entry && count < max; entry = entry->ai_next) {
        if (entry->ai_addrlen > TCP_RAW_ADDRESS) continue;
        TcpListenCandidate* c = &out[count++];
        c->family = entry->ai_family;
        c->length = static_cast<uint32_t>(entry->ai_addrlen);
        std::memcpy(c->address, entry->ai_addr, entry->ai_addrlen);
    }
    freeaddrinfo(list);
    return count;
}

// Errors after which the listen socket still works: the peer gave up during the handshake, the
// process or the system ran out of descriptors or buffers for a moment, or a network error that
// Linux passes on from the pending connection (accept(2), "Error handling").
bool transient_accept_error(int e)
{
    switch (e) {
        case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO: case EMFILE: case ENFILE: case ENOBUFS:
        case ENOMEM: case EPERM: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
        case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ETIMEDOUT:
            return true;
        default:
            return e == EWOULDBLOCK;
    }
}

bool would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

int tcp_listen_candidates(uint16_t port, TcpListenCandidate* out, int max, char* error, size_t error_size)
{
    int v6_error = 0, v4_error = 0;
    // IPv6 first: one dual-stack socket takes both families. IPv4 follows so that a machine whose
    // IPv6 sockets all fail to bind still gets a server.
    int count = add_candidates(port, AF_INET6, out, 0, max, &v6_error);
    count = add_candidates(port, AF_INET, out, count, max, &v4_error);
    if (count == 0 && error && error_size) {
        std::snprintf(error, error_size, "%s", gai_strerror(v4_error ? v4_error : v6_error));
    }
    return count;
}

int tcp_listen_open(const TcpListenCandidate* c, int backlog, TcpListenStep* failed, int* error)
{
    const int s = socket(c->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *failed = TCP_LISTEN_SOCKET;
        *error = errno;
        return -1;
    }
    const int on = 1, off = 0;
    TcpListenStep step = TCP_LISTEN_OK;
    if (!tcp_set_nonblocking(s, error)) {
        step = TCP_LISTEN_NONBLOCKING;
    } else if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        step = TCP_LISTEN_REUSEADDR;
    } else if (c->family == AF_INET6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        step = TCP_LISTEN_V6ONLY;
    } else if (bind(s, reinterpret_cast<const struct sockaddr*>(c->address), c->length) != 0) {
        step = TCP_LISTEN_BIND;
    } else if (listen(s, backlog) != 0) {
        step = TCP_LISTEN_LISTEN;
    }
    if (step == TCP_LISTEN_OK) return s;
    if (step != TCP_LISTEN_NONBLOCKING) *error = errno;
    close(s);
    *failed = step;
    return -1;
}

uint16_t tcp_local_port(int listen_socket)
{
    struct sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    if (getsockname(listen_socket, reinterpret_cast<struct sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port);
    if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
    return 0;
}

long tcp_accept(int listen_socket, unsigned char* raw_peer, uint32_t* raw_length, int* error)
{
    socklen_t length = TCP_RAW_ADDRESS;
    std::memset(raw_peer, 0, TCP_RAW_ADDRESS);
    const int s = accept4(listen_socket, reinterpret_cast<struct sockaddr*>(raw_peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
        *raw_length = length > TCP_RAW_ADDRESS ? TCP_RAW_ADDRESS : length;
        return s;
    }
    *error = errno;
    return transient_accept_error(*error) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

bool tcp_peer_text(const unsigned char* raw_peer, uint32_t raw_length, char* text, size_t size)
{
    char service[NI_MAXSERV];
    return getnameinfo(reinterpret_cast<const struct sockaddr*>(raw_peer), raw_length, text,
                       static_cast<socklen_t>(size), service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0;
}

bool tcp_set_nonblocking(int s, int* error)
{
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

long tcp_receive(int s, char* buffer, size_t size, int* error)
{
    const ssize_t n = recv(s, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    *error = errno;
    return would_block(*error) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

long tcp_send(int s, const char* bytes, size_t size, int* error)
{
    const ssize_t n = send(s, bytes, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    *error = errno;
    return would_block(*error) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

long tcp_close(int s, int* error)
{
    if (close(s) == 0 || errno == EINTR) return 0;
    *error = errno;
    return TCP_FAILED;
}

void tcp_error_text(int error, char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    char scratch[256];
    const char* text = strerror_r(error, scratch, sizeof scratch);
    if (text && *text) {
        std::snprintf(buffer, size, "%s", text);
    } else {
        std::snprintf(buffer, size, "%d", error);
    }
}
