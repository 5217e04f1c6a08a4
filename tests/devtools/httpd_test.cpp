// Development server: the request head reader, the request splitter, the peer, Host and Origin
// rules, the response composer, and a live server on a loopback port driven by a real client.
#include "devtools/httpd.h"
#include "platform/tcp_server.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HttpdHead, ReadsTheHeadOfEachKindOfRequest)
{
    // lines and content_length are checked only for HTTP_HEAD_OK. lines counts the request line
    // plus each header line, not the blank line: the first case has request, Host and Accept,
    // which gives 3.
    struct Case {
        const char* text;
        HttpHeadStatus status;
        uint32_t lines, content_length;
    } cases[] = {
        {"GET /velmor/log/ HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", HTTP_HEAD_OK, 3, 0},
        {"GET / HTTP/1.0\nHost: a\n\n", HTTP_HEAD_OK, 2, 0},
        {"POST / HTTP/1.0\r\ncontent-length:  5 \r\n\r\nhello", HTTP_HEAD_OK, 2, 5},
        {"GET / HTTP/1.0\r\nHost: a\r\n", HTTP_HEAD_INCOMPLETE, 0, 0},
        {"GET / HTTP/1.0\r\nHost: a\r\n\r", HTTP_HEAD_INCOMPLETE, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n", HTTP_HEAD_TOO_LARGE, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 524250\r\n\r\n", HTTP_HEAD_TOO_LARGE, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 18446744073709551617\r\n\r\n", HTTP_HEAD_TOO_LARGE, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", HTTP_HEAD_TWO_LENGTHS, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", HTTP_HEAD_BOGUS_LENGTH, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n", HTTP_HEAD_BOGUS_LENGTH, 0, 0},
        {"POST / HTTP/1.0\r\nContent-Length: \r\n\r\n", HTTP_HEAD_BOGUS_LENGTH, 0, 0},
    };
    // Builds the two heads from one prefix of HTTPD_MAX_HEADER_LINES header lines. over_limit is
    // copied before at_limit gets its blank line, so it ends with one header line too many and
    // then its own blank line.
    std::string at_limit = "GET / HTTP/1.0\r\n", over_limit;
    for (uint32_t i = 0; i < HTTPD_MAX_HEADER_LINES; i++) at_limit += "X-" + std::to_string(i) + ": v\r\n";
    over_limit = at_limit + "X-Last: v\r\n\r\n";
    at_limit += "\r\n";
    // These c_str pointers stay valid because neither string changes after this point.
    const Case many[] = {{at_limit.c_str(), HTTP_HEAD_OK, HTTPD_MAX_HEADER_LINES + 1, 0},
                         {over_limit.c_str(), HTTP_HEAD_TOO_MANY_LINES, 0, 0}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(many), std::end(many));
    for (const Case& c : all) {
        HttpHeadScan scan = {};
        const size_t length = std::strlen(c.text);
        EXPECT_EQ(c.status, httpd_scan_head(c.text, length, &scan)) << c.text;
        // A head that is not OK leaves the counts unchecked, so only the status is compared.
        if (c.status != HTTP_HEAD_OK) continue;
        EXPECT_EQ(c.lines, scan.line_count) << c.text;
        EXPECT_EQ(c.content_length, scan.content_length) << c.text;
        // expected_total is head plus body. Every case holds exactly that, so it equals strlen:
        // the first POST is its head plus the 5 bytes of "hello".
        EXPECT_EQ(length, scan.expected_total) << c.text;
    }
}

// What no Host or Origin rule may read: a NUL inside the head (a C-string reader stops there, a raw
// reader does not) and a second Host line (the rule would read the first, the script's Hash the last).
TEST(HttpdHead, ANulInTheHeadOrASecondHostLineRefusesTheRequest)
{
    using namespace std::string_literals;  // "..."s keeps the NULs
    // std::string literals keep the embedded NULs in size(). hosts is the expected Host line
    // count, matched without regard to case ("host", "HOST"); "X-Host" and "Hostname" are not
    // counted. After a bare CR the count is 0, because that CR does not end a line. A NUL or CR
    // inside the body is data, and "\n\r\n" is a line end followed by the blank line, not a bare
    // CR.
    const struct {
        std::string text;
        uint32_t hosts;
        HttpRefusal refusal;
    } cases[] = {
        {"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"s, 1, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\n\r\n"s, 0, HTTP_REFUSAL_NONE},
        {"POST / HTTP/1.0\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na\0b"s, 1, HTTP_REFUSAL_NONE},
        {"POST /velmor/eval/ HTTP/1.0\r\nHost: localhost\0.evil.com\r\n\r\n"s, 1, HTTP_REFUSAL_NUL},
        {"GET / HTTP/1.0\r\nX-Note: a\0b\r\nHost: localhost\r\n\r\n"s, 1, HTTP_REFUSAL_NUL},
        {"GET /a\0b HTTP/1.0\r\nHost: localhost\r\n\r\n"s, 1, HTTP_REFUSAL_NUL},
        {"GET / HTTP/1.0\r\nHost: localhost\r\nHost: evil.example\r\n\r\n"s, 2, HTTP_REFUSAL_HOSTS},
        {"GET / HTTP/1.0\r\nhost: localhost\r\nHOST: localhost\r\n\r\n"s, 2, HTTP_REFUSAL_HOSTS},
        {"GET / HTTP/1.0\r\nHost: localhost\r\nX-Host: evil.example\r\nHostname: x\r\n\r\n"s, 1, HTTP_REFUSAL_NONE},
        // A carriage return that does not end its line: a reader that ends lines there finds a Host.
        {"POST /velmor/eval/ HTTP/1.1\r\nX-A: a\rHost: evil.example\r\n\r\n"s, 0, HTTP_REFUSAL_BARE_CR},
        {"GET / HTTP/1.0\nX-A: a\rHost: evil.example\n\n"s, 0, HTTP_REFUSAL_BARE_CR},
        {"GET /a\rb HTTP/1.0\r\nHost: localhost\r\n\r\n"s, 1, HTTP_REFUSAL_BARE_CR},
        {"GET / HTTP/1.0\r\nHost: localhost\r\r\n\r\n"s, 1, HTTP_REFUSAL_BARE_CR},
        {"POST / HTTP/1.0\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na\rb"s, 1, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: localhost\n\r\n"s, 1, HTTP_REFUSAL_NONE},
    };
    for (const auto& c : cases) {
        HttpHeadScan scan = {};
        // Every case must scan as a complete head, so each refusal comes from httpd_head_refusal
        // and not from the scanner.
        ASSERT_EQ(HTTP_HEAD_OK, httpd_scan_head(c.text.data(), c.text.size(), &scan)) << c.text;
        ASSERT_EQ(c.text.size(), scan.expected_total) << c.text;
        EXPECT_EQ(c.hosts, scan.host_count) << c.text;
        EXPECT_EQ(c.refusal, httpd_head_refusal(&scan)) << c.text;
    }
}

// Keeps its own copy of the text because httpd_split_request cuts the buffer in place and the
// request's strings point into it. buffer is declared first so it exists before the split and
// outlives the request, which the destructor releases with std::free.
struct Split {
    std::string buffer;
    HttpServerRequest* request = nullptr;
    explicit Split(const char* text) : buffer(text)
    {
        HttpHeadScan scan = {};
        EXPECT_EQ(HTTP_HEAD_OK, httpd_scan_head(buffer.data(), buffer.size(), &scan));
        request = httpd_split_request(buffer.data(), &scan);
    }
    ~Split() { std::free(request); }
};

// The request line splits on spaces into method and uri. Headers stay whole "Name: value" strings
// without their line end, and the body is cut to Content-Length, so "EXTRA" is dropped.
TEST(HttpdSplit, CutsTheRequestLineHeadersAndBodyInPlace)
{
    Split crlf("POST /velmor/eval/?x=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nbodyEXTRA");
    ASSERT_NE(nullptr, crlf.request);
    EXPECT_STREQ("POST", crlf.request->method);
    EXPECT_STREQ("/velmor/eval/?x=1", crlf.request->uri);
    ASSERT_EQ(2u, crlf.request->header_count);
    EXPECT_STREQ("Host: localhost", crlf.request->headers[0]);
    EXPECT_STREQ("Content-Length: 4", crlf.request->headers[1]);
    EXPECT_EQ(std::string("body"), std::string(crlf.request->body, crlf.request->body_length));
    // The lookup ignores case: "host" finds the "Host" line.
    EXPECT_STREQ("localhost", httpd_header_value(crlf.request, "host"));

    Split bare("GET /velmor/log/ HTTP/1.0\nHost: a\nAccept: b\n\n");
    ASSERT_NE(nullptr, bare.request);
    EXPECT_STREQ("/velmor/log/", bare.request->uri);
    ASSERT_EQ(2u, bare.request->header_count);
    EXPECT_STREQ("Accept: b", bare.request->headers[1]);
    EXPECT_EQ(0u, bare.request->body_length);

    // A request line with no spaces, or an empty head, gives no request.
    EXPECT_EQ(nullptr, Split("GARBAGE\r\nHost: a\r\n\r\n").request);
    EXPECT_EQ(nullptr, Split("\r\n\r\n").request);
}

TEST(HttpdRules, PeerHostAndOrigin)
{
    const struct {
        const char* peer;
        bool allowed;
    } peers[] = {{"127.0.0.1", true}, {"::1", true}, {"LocalHost", true}, {"127.0.0.2", false},
                 {"192.168.1.5", false}, {"???", false}};
    for (const auto& p : peers) EXPECT_EQ(p.allowed, httpd_peer_allowed(p.peer)) << p.peer;
    char mapped[] = "::FFFF:127.0.0.1";
    // Strips the IPv4-mapped prefix in place, ignoring case.
    httpd_trim_mapped_ipv4(mapped);
    EXPECT_STREQ("127.0.0.1", mapped);

    // Hosts: loopback names or addresses, with an optional port made of digits, including
    // bracketed ::1. The cases refused are look-alike suffixes, an empty or non-numeric port, an
    // octet over 255, and 128.0.0.1.
    const struct {
        const char* host;
        bool loopback;
    } hosts[] = {{"localhost", true}, {"LOCALHOST:9001", true}, {"127.0.0.1:9001", true}, {"127.1.2.3", true},
                 {"[::1]:9001", true}, {"localhost.evil.example", false}, {"evil.example:9001", false},
                 {"127.0.0.1.evil.example", false}, {"127.0.0.256", false}, {"localhost:", false},
                 {"localhost:90a", false}, {"128.0.0.1", false}, {"", false}};
    for (const auto& h : hosts) EXPECT_EQ(h.loopback, httpd_loopback_host(h.host)) << h.host;

    // IP literals: dotted IPv4 or bracketed IPv6, each with an optional numeric port. Too few
    // octets, an octet over 255, a name in brackets, empty brackets, names and a bad port are
    // refused.
    const struct {
        const char* host;
        bool literal;
    } literals[] = {{"10.0.0.2", true}, {"192.168.1.20:9001", true}, {"[fe80::1]:9001", true}, {"[::ffff:10.0.0.2]", true},
                    {"10.0.0", false}, {"10.0.0.256", false}, {"[evil.example]", false}, {"[]", false},
                    {"evil.example:9001", false}, {"1.2.3.4.evil.example", false}, {"10.0.0.2:x", false}};
    for (const auto& l : literals) EXPECT_EQ(l.literal, httpd_ip_literal_host(l.host)) << l.host;

    // Remote clients off and on, with this machine named devbox and one listed name.
    const HttpHostRule local = {false, "devbox devbox.local", "tools.test, other.test"};
    // The cases below bear out that the listed names (third field) pass with either rule. The
    // machine's names (second field) and LAN addresses pass only when the first field is true, and
    // they match without regard to case.
    const HttpHostRule remote = {true, "devbox devbox.local", "tools.test, other.test"};
    // No Host passes. An Origin, when present, must name the same host and port as Host, and
    // "null" or an Origin without a Host is refused. An absolute-form target (scheme in any case)
    // or a CONNECT authority is refused as TARGET, while a path starting "//" is not absolute-form
    // and passes.
    const struct {
        const char* text;
        const HttpHostRule* rule;
        HttpRefusal refusal;
    } requests[] = {
        {"GET / HTTP/1.0\r\n\r\n", &local, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: localhost:9001\r\n\r\n", &local, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: rebound.example:9001\r\n\r\n", &local, HTTP_REFUSAL_HOST},
        {"GET / HTTP/1.0\r\nHost: other.test:9001\r\n\r\n", &local, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: devbox:9001\r\n\r\n", &local, HTTP_REFUSAL_HOST},
        {"GET / HTTP/1.0\r\nHost: 192.168.1.20:9001\r\n\r\n", &local, HTTP_REFUSAL_HOST},
        // Remote clients on: a rebinding pair (the page's own name as Host and Origin) is still refused.
        {"POST / HTTP/1.0\r\nHost: evil.example:9001\r\nOrigin: http://evil.example:9001\r\n\r\n", &remote,
         HTTP_REFUSAL_HOST},
        {"GET / HTTP/1.0\r\nHost: rebound.example:9001\r\n\r\n", &remote, HTTP_REFUSAL_HOST},
        {"GET / HTTP/1.0\r\nHost: 192.168.1.20:9001\r\n\r\n", &remote, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: [fe80::1]:9001\r\n\r\n", &remote, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: DevBox.Local:9001\r\n\r\n", &remote, HTTP_REFUSAL_NONE},
        {"GET / HTTP/1.0\r\nHost: devbox.evil.example\r\n\r\n", &remote, HTTP_REFUSAL_HOST},
        {"GET / HTTP/1.0\r\nHost: tools.test\r\n\r\n", &remote, HTTP_REFUSAL_NONE},
        {"POST / HTTP/1.0\r\nHost: localhost:9001\r\nOrigin: http://localhost:9001\r\n\r\n", &local, HTTP_REFUSAL_NONE},
        {"POST / HTTP/1.0\r\nHost: localhost:9001\r\nOrigin: http://evil.example\r\n\r\n", &local, HTTP_REFUSAL_ORIGIN},
        {"POST / HTTP/1.0\r\nHost: localhost:9001\r\nOrigin: http://localhost:3000\r\n\r\n", &local, HTTP_REFUSAL_ORIGIN},
        {"POST / HTTP/1.0\r\nHost: localhost:9001\r\nOrigin: null\r\n\r\n", &local, HTTP_REFUSAL_ORIGIN},
        {"POST / HTTP/1.0\r\nOrigin: http://localhost:9001\r\n\r\n", &local, HTTP_REFUSAL_ORIGIN},
        {"POST / HTTP/1.0\r\nHost: 10.0.0.2:9001\r\nOrigin: http://evil.example\r\n\r\n", &remote, HTTP_REFUSAL_ORIGIN},
        {"POST / HTTP/1.0\r\nHost: 10.0.0.2:9001\r\nOrigin: http://10.0.0.2:9001\r\n\r\n", &remote, HTTP_REFUSAL_NONE},
        // A target that names a host of its own, which a reader following HTTP takes over Host.
        {"GET http://evil.example/score HTTP/1.1\r\n\r\n", &local, HTTP_REFUSAL_TARGET},
        {"GET http://evil.example/score HTTP/1.1\r\nHost: localhost:9001\r\n\r\n", &local, HTTP_REFUSAL_TARGET},
        {"GET HTTP://10.0.0.2:9001/velmor/log/ HTTP/1.1\r\nHost: 10.0.0.2:9001\r\n\r\n", &remote, HTTP_REFUSAL_TARGET},
        {"CONNECT evil.example:443 HTTP/1.1\r\nHost: localhost\r\n\r\n", &local, HTTP_REFUSAL_TARGET},
        {"GET //velmor/src_backup_app_main.rb HTTP/1.1\r\nHost: localhost\r\n\r\n", &local, HTTP_REFUSAL_NONE},
    };
    for (const auto& r : requests) {
        Split split(r.text);
        // Each text must split first, so the refusal is judged on a parsed request.
        ASSERT_NE(nullptr, split.request) << r.text;
        EXPECT_EQ(r.refusal, httpd_refusal(split.request, r.rule)) << r.text;
    }
}

std::string compose(int code, const char* const* lines, size_t count, const char* body, bool head_only)
{
    size_t length = 0;
    // The body length comes from strlen, so these bodies cannot carry a NUL. The bytes returned
    // are released with std::free after the copy.
    char* bytes = httpd_compose(code, lines, count, body, std::strlen(body), head_only, &length);
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

TEST(HttpdCompose, StatusLineHeadersInOrderAndTheBody)
{
    // Fixed prefix of the Server header; the text after it, up to CRLF, is checked below to be 40
    // characters.
    const std::string server = "Server: velmorandi-httpd/";
    const struct {
        int code;
        const char* line;
    } codes[] = {{200, "HTTP/1.0 200 happy face\r\n"}, {399, "HTTP/1.0 399 happy face\r\n"},
                 {400, "HTTP/1.0 400 sad face\r\n"}, {404, "HTTP/1.0 404 sad face\r\n"}};
    // Every status line is HTTP/1.0. 200 and 399 get "happy face", while 400 and 404 get "sad
    // face"; find() == 0 means the line opens the response.
    for (const auto& c : codes) EXPECT_EQ(0u, compose(c.code, nullptr, 0, "", false).find(c.line)) << c.code;

    // The caller's content-length gives way to the computed one (5 for "hello") and keep-alive
    // gives way to close. The line with an embedded CRLF is dropped whole, and the remaining lines
    // keep their order after the fixed headers.
    const char* lines[] = {"content-length: 1", "X-Mine: yes", "Connection: keep-alive", "X-Bad: a\r\nSet-Cookie: b",
                           "content-type: text/plain"};
    const std::string text = compose(200, lines, 5, "hello", false);
    // head is everything before the Server header; rest starts after the Server line's CRLF.
    const std::string head = text.substr(0, text.find(server));
    const std::string rest = text.substr(text.find("\r\n", head.size()) + 2);
    EXPECT_EQ("HTTP/1.0 200 happy face\r\n", head);
    EXPECT_EQ(40u, text.find("\r\n", head.size()) - head.size() - server.size()) << "a 40-digit build hash";
    EXPECT_EQ("Cross-Origin-Embedder-Policy: require-corp\r\n"
              "Cross-Origin-Opener-Policy: same-origin\r\n"
              "Content-Length: 5\r\n"
              "Connection: close\r\n"
              "X-Mine: yes\r\n"
              "content-type: text/plain\r\n"
              "\r\n"
              "hello",
              rest);

    // With no Content-Type given, a default is added. Content-Length still counts the 12 bytes of
    // "not found: /", though head_only leaves them unsent.
    const std::string head_only = compose(404, nullptr, 0, "not found: /", true);
    EXPECT_NE(std::string::npos, head_only.find("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_NE(std::string::npos, head_only.find("Content-Length: 12\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(head_only.size(), head_only.find("\r\n\r\n") + 4) << "no body after the head";
}

// ---- a live server ------------------------------------------------------------------------------

int connect_to(uint16_t port)
{
    // A blocking IPv4 client to 127.0.0.1. A failed connect is only an EXPECT, so the test goes on
    // and fails later on the dead socket.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
    return s;
}

// Polls until a request completes (the deadline is generous: the machine may be loaded).
HttpServerRequest* poll_for_request()
{
    // SDL_TICKS_PASSED compares through a signed difference, so the 20-second deadline holds
    // across tick wraparound.
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
        if (HttpServerRequest* r = httpd_poll()) return r;
        SDL_Delay(2);
    }
    return nullptr;
}

// Polls the server while reading the whole answer (the server closes after it).
std::string poll_for_answer(int s)
{
    // The 2 ms receive timeout makes recv return soon, so the loop keeps calling httpd_poll, which
    // the server needs in order to write. A timeout (-1) is ignored; only 0, the server's close,
    // ends the loop early.
    timeval wait = {0, 2000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
        httpd_poll();
        char chunk[4096];
        const ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n > 0) answer.append(chunk, static_cast<size_t>(n));
    }
    close(s);
    return answer;
}

// Reads until the server closes, without polling it (the answer was composed already).
std::string read_all(int s)
{
    // Here the server is not polled, so any error, including the 20-second timeout, or the close
    // ends the read.
    timeval wait = {20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    for (;;) {
        char chunk[4096];
        const ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    close(s);
    return answer;
}

TEST(HttpdServer, ServesARequestSentInPiecesAndAnswersItOnce)
{
    // Port 0 lets the system choose a free port, read back through httpd_port.
    ASSERT_EQ(1, httpd_start(0, false));
    const uint16_t port = httpd_port();
    ASSERT_NE(0, port);

    const int client = connect_to(port);
    const char first[] = "POST /velmor/eval/ HTTP/1.1\r\nHost: localhost\r\nContent-Len";
    const char second[] = "gth: 5\r\n\r\n1 + 1";
    ASSERT_EQ(static_cast<ssize_t>(sizeof first - 1), send(client, first, sizeof first - 1, 0));
    // With only part of the head sent, twenty passes must hand nothing on: the incomplete head is
    // held on the connection.
    for (int i = 0; i < 20; i++) EXPECT_EQ(nullptr, httpd_poll());
    ASSERT_EQ(static_cast<ssize_t>(sizeof second - 1), send(client, second, sizeof second - 1, 0));
    HttpServerRequest* request = poll_for_request();
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(nullptr, request->next);
    EXPECT_STREQ("POST", request->method);
    EXPECT_STREQ("127.0.0.1", request->address);
    EXPECT_EQ(std::string("1 + 1"), std::string(request->body, request->body_length));
    const uint64_t id = request->id;
    // The id finds the same record until it is answered. After httpd_respond_and_free only the id
    // is used, not the freed pointer.
    EXPECT_EQ(request, httpd_find_request(id));

    const char* lines[] = {"Content-Type: text/plain"};
    httpd_respond_and_free(request, 200, lines, 1, "2", 1);
    EXPECT_EQ(nullptr, httpd_find_request(id)) << "an answered request's id finds nothing";
    const std::string answer = poll_for_answer(client);
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 happy face\r\n"));
    // The one-byte body "2" directly follows the blank line and ends the answer.
    EXPECT_EQ(answer.size() - 1, answer.find("\r\n\r\n2") + 4);
    httpd_stop();
    EXPECT_FALSE(httpd_running());
}

TEST(HttpdServer, PendingRequestsGet503AtARebootAndAtTheStop)
{
    ASSERT_EQ(1, httpd_start(0, false));
    const uint16_t port = httpd_port();
    const char get[] = "GET /x HTTP/1.0\r\n\r\n";

    const int waiting = connect_to(port);
    send(waiting, get, sizeof get - 1, 0);
    ASSERT_NE(nullptr, poll_for_request());
    // Answers every request already handed on with the given code and body; 481 checks that the
    // 6-byte body closes the answer.
    httpd_answer_pending(503, "again\n");
    const std::string rebooted = poll_for_answer(waiting);
    EXPECT_EQ(0u, rebooted.find("HTTP/1.0 503 sad face\r\n"));
    EXPECT_EQ(rebooted.size() - 6, rebooted.find("again\n"));

    // Refused by the server itself: never handed on.
    const int rebinding = connect_to(port);
    // A Host that is neither loopback nor listed gets 403 from the server during a poll, so
    // poll_for_request is never reached for it.
    const char rebound[] = "GET / HTTP/1.0\r\nHost: rebound.example\r\n\r\n";
    send(rebinding, rebound, sizeof rebound - 1, 0);
    const std::string refused = poll_for_answer(rebinding);
    EXPECT_EQ(0u, refused.find("HTTP/1.0 403 sad face\r\n")) << refused;

    // One handed on and waiting, one sent since the last poll: still in the listen backlog.
    const int at_stop = connect_to(port);
    send(at_stop, get, sizeof get - 1, 0);
    ASSERT_NE(nullptr, poll_for_request());
    const int in_backlog = connect_to(port);
    send(in_backlog, get, sizeof get - 1, 0);
    // The stop answers both the waiting request and the connection not yet accepted with 503 and a
    // fixed body, then closes everything, which leaves the count at 0.
    httpd_stop();
    for (const int s : {at_stop, in_backlog}) {
        const std::string answer = read_all(s);
        EXPECT_EQ(0u, answer.find("HTTP/1.0 503 sad face\r\n")) << answer;
        EXPECT_NE(std::string::npos, answer.find("\r\n\r\nThis server is shutting down, sorry.\n")) << answer;
    }
    EXPECT_EQ(0, httpd_connection_count());
}

// A tick that never returns: the quit watchdog's thread answers what waits while the simulation
// thread holds a request it was handed, whose texts must stay readable.
TEST(HttpdServer, AForcedEndAnswersWaitingRequestsFromAnotherThreadAndServesNothingAfter)
{
    ASSERT_EQ(1, httpd_start(0, false));
    const uint16_t port = httpd_port();
    const char get[] = "GET /handed/on HTTP/1.0\r\n\r\n";
    const char head[] = "HEAD /in/backlog HTTP/1.0\r\n\r\n";

    const int handed_on = connect_to(port);
    send(handed_on, get, sizeof get - 1, 0);
    HttpServerRequest* held = poll_for_request();
    ASSERT_NE(nullptr, held);
    const uint64_t id = held->id;
    const int in_backlog = connect_to(port);
    send(in_backlog, head, sizeof head - 1, 0);

    int answered = -2;
    // Runs on its own thread and is joined before any check. The 2 counted are the handed-on GET
    // and the HEAD still in the backlog.
    std::thread watchdog([&answered] { answered = httpd_answer_at_forced_end(300); });
    watchdog.join();
    EXPECT_EQ(2, answered);
    // The held record is not freed by the forced end, so its uri stays readable.
    EXPECT_STREQ("/handed/on", held->uri);
    const std::string body = "The game's tick never returned and the engine is ending: this request was not answered.\n";
    const std::string first = read_all(handed_on);
    EXPECT_EQ(0u, first.find("HTTP/1.0 503 sad face\r\n")) << first;
    EXPECT_EQ(first.size() - body.size(), first.find(body)) << first;
    const std::string second = read_all(in_backlog);
    EXPECT_EQ(0u, second.find("HTTP/1.0 503 sad face\r\n")) << second;
    EXPECT_EQ(second.size(), second.find("\r\n\r\n") + 4) << "a HEAD gets no body: " << second;

    // The simulation thread coming back finds nothing to answer or to serve.
    EXPECT_FALSE(httpd_running());
    EXPECT_EQ(nullptr, httpd_find_request(id));
    const char* lines[] = {"Content-Type: text/plain"};
    // Answering late on the simulation thread writes nothing, and the record remains until
    // httpd_stop.
    httpd_respond_and_free(held, 200, lines, 1, "late", 4);
    EXPECT_STREQ("/handed/on", held->uri) << "the record stays until the stop";
    EXPECT_EQ(nullptr, httpd_poll());
    EXPECT_EQ(0, httpd_answer_at_forced_end(300)) << "a second forced end finds nothing";
    httpd_stop();
    EXPECT_EQ(0, httpd_connection_count());
    // A fresh start after the stop must succeed, so no forced-end state survives the stop.
    ASSERT_EQ(1, httpd_start(0, false)) << "a stop ends the forced end's state";
    httpd_stop();
}

TEST(HttpdServer, ANulInTheHeadOrASecondHostIsAnswered400AndNeverHandedOn)
{
    using namespace std::string_literals;
    ASSERT_EQ(1, httpd_start(0, false));
    // A NUL anywhere in the head, or two Host lines in either order, is answered 400 by the server
    // itself.
    const std::string refused[] = {
        "POST /velmor/eval/ HTTP/1.0\r\nHost: localhost\0.evil.com\r\nContent-Length: 2\r\n\r\n{}"s,
        "GET /velmor/log/ HTTP/1.0\r\nHost: localhost\r\nX-Note: a\0b\r\n\r\n"s,
        "GET /velmor/log/ HTTP/1.0\r\nHost: localhost\r\nHost: evil.example\r\n\r\n"s,
        "GET /velmor/log/ HTTP/1.0\r\nHost: evil.example\r\nHost: localhost\r\n\r\n"s,
    };
    for (const std::string& text : refused) {
        const int client = connect_to(httpd_port());
        ASSERT_EQ(static_cast<ssize_t>(text.size()), send(client, text.data(), text.size(), 0));
        const std::string answer = poll_for_answer(client);  // fails on a request handed on (never answered)
        EXPECT_EQ(0u, answer.find("HTTP/1.0 400 sad face\r\n")) << answer;
    }
    // A NUL in the body is data.
    const int client = connect_to(httpd_port());
    const std::string body = "POST /x HTTP/1.0\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na\0b"s;
    send(client, body.data(), body.size(), 0);
    HttpServerRequest* request = poll_for_request();
    ASSERT_NE(nullptr, request);
    // The body is handed on byte for byte, NUL included.
    EXPECT_EQ("a\0b"s, std::string(request->body, request->body_length));
    httpd_respond_and_free(request, 200, nullptr, 0, "ok", 2);
    EXPECT_EQ(0u, poll_for_answer(client).find("HTTP/1.0 200 happy face\r\n"));
    httpd_stop();
}

// The head is read in as many receives as the socket offers in one pass, not one small piece per
// pass (a pass runs once a simulation step): a 200 KB head, sent as fast as the socket takes it,
// arrives in a few passes. Reading 1 KB a pass, as before, took at least one pass per KB.
TEST(HttpdServer, ALargeHeadIsReadInAFewPasses)
{
    ASSERT_EQ(1, httpd_start(0, false));
    std::string head = "GET /velmor/log/ HTTP/1.0\r\nHost: localhost\r\n";
    // Ninety lines of over 2250 bytes each make a head above 200000 bytes. header_count is Host
    // plus the 90 fillers, giving 91, because the request line is not a header.
    for (int i = 0; i < 90; i++) head += "X-Filler-" + std::to_string(i) + ": " + std::string(2250, 'v') + "\r\n";
    head += "\r\n";
    ASSERT_GT(head.size(), 200000u);
    const int client = connect_to(httpd_port());
    // The client is non-blocking, so send stops when the socket buffer is full, and each pass
    // refills it before polling.
    ASSERT_EQ(0, fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK));
    size_t sent = 0;
    int passes = 0;
    HttpServerRequest* request = nullptr;
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (!request && !SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
        while (sent < head.size()) {
            const ssize_t n = send(client, head.data() + sent, head.size() - sent, 0);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        SDL_Delay(1);  // the loopback hands the bytes over
        request = httpd_poll();
        passes++;
    }
    ASSERT_NE(nullptr, request) << sent << " of " << head.size() << " bytes sent in " << passes << " passes";
    EXPECT_EQ(91u, request->header_count);
    EXPECT_LE(passes, 40) << "passes to read a " << head.size() << "-byte head";
    httpd_respond_and_free(request, 200, nullptr, 0, "ok", 2);
    EXPECT_EQ(0u, poll_for_answer(client).find("HTTP/1.0 200 happy face\r\n"));
    httpd_stop();
}

// Runs passes at the given clock until the count of open connections is the expected one (the
// loopback may need a moment to hand the bytes over); answers the count seen last.
int poll_at_until(uint32_t now, int expected)
{
    // At most 200 passes of 1 ms each, all at the same fake time. During them, no request may be
    // handed on.
    for (int i = 0; i < 200 && httpd_connection_count() != expected; i++) {
        EXPECT_EQ(nullptr, httpd_poll_at(now));
        SDL_Delay(1);
    }
    return httpd_connection_count();
}

TEST(HttpdServer, ARequestMustArriveWholeWithinItsDeadlineHoweverSteadilyItTrickles)
{
    ASSERT_EQ(1, httpd_start(0, false));
    // httpd_poll_at takes its clock from the caller, so deadlines are crossed without waiting: t0
    // + at moves the server's time, not the wall clock.
    const uint32_t t0 = SDL_GetTicks();
    const int trickling = connect_to(httpd_port());
    const int silent = connect_to(httpd_port());
    ASSERT_EQ(1, send(trickling, "G", 1, 0));
    ASSERT_EQ(2, poll_at_until(t0, 2));
    for (int i = 0; i < 10; i++) httpd_poll_at(t0);  // the first byte is read at t0
    // A byte every five seconds renews the stall deadline, never the request's.
    for (uint32_t at = 5000; at < HTTPD_REQUEST_MS; at += 5000) {
        ASSERT_EQ(1, send(trickling, "E", 1, 0));
        for (int i = 0; i < 10; i++) {
            httpd_poll_at(t0 + at);
            SDL_Delay(1);
        }
    }
    // Both connections stay open 500 ms before HTTPD_REQUEST_MS, the silent one included, and both
    // are closed 500 ms after it.
    EXPECT_EQ(2, poll_at_until(t0 + HTTPD_REQUEST_MS - 500, 2)) << "both may still finish their request";
    EXPECT_EQ(0, poll_at_until(t0 + HTTPD_REQUEST_MS + 500, 0)) << "neither sent a whole request in time";
    char byte = 0;
    const timeval wait = {5, 0};  // a connection left open fails the test instead of hanging it
    setsockopt(trickling, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // recv returning 0 means the server closed without writing any answer.
    EXPECT_EQ(0, recv(trickling, &byte, 1, 0)) << "closed without an answer";
    EXPECT_EQ(0, recv(silent, &byte, 1, 0));
    close(trickling);
    close(silent);
    httpd_stop();
}

TEST(HttpdServer, OnePassTakesEveryWaitingConnectionUpToTheOpenLimit)
{
    ASSERT_EQ(1, httpd_start(0, false));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(httpd_port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // More clients than the server keeps open, all connecting before it looks: the system's queue
    // must hold them (one it drops connects only at the client's retry, a second or more later).
    std::vector<pollfd> clients;
    // Non-blocking connects usually return at once. POLLOUT then marks each connect as completed,
    // with up to 900 ms for all of them.
    for (int i = 0; i < HTTPD_MAX_CONNECTIONS + 16; i++) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        clients.push_back({s, POLLOUT, 0});
    }
    size_t connected = 0;
    for (const uint32_t deadline = SDL_GetTicks() + 900; connected < clients.size() && !SDL_TICKS_PASSED(SDL_GetTicks(), deadline);) {
        poll(clients.data(), clients.size(), 10);
        connected = 0;
        for (const pollfd& c : clients) connected += (c.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(clients.size(), connected) << "connections the system did not take at once";
    httpd_poll();
    // A single pass accepts exactly HTTPD_MAX_CONNECTIONS, leaving the extra 16 queued.
    EXPECT_EQ(HTTPD_MAX_CONNECTIONS, httpd_connection_count()) << "one pass takes what waits, up to the open limit";
    for (const pollfd& c : clients) close(c.fd);
    httpd_stop();
}

TEST(HttpdServer, ListensOnIpv6FirstThenIpv4)
{
    TcpListenCandidate candidates[TCP_MAX_LISTEN_CANDIDATES];
    char error[256] = "";
    const int count = tcp_listen_candidates(9001, candidates, TCP_MAX_LISTEN_CANDIDATES, error, sizeof error);
    ASSERT_GT(count, 0) << error;
    bool seen_v4 = false;
    // Once an IPv4 candidate is seen, no IPv6 one may follow, and at least one IPv4 candidate must
    // exist.
    for (int i = 0; i < count; i++) {
        if (candidates[i].family == AF_INET) seen_v4 = true;
        EXPECT_FALSE(seen_v4 && candidates[i].family == AF_INET6) << "an IPv6 address after an IPv4 one";
    }
    EXPECT_TRUE(seen_v4) << "IPv4 stays as the fallback when every IPv6 address fails";
}

TEST(HttpdServer, RunningOutOfDescriptorsDoesNotEndAccepting)
{
    ASSERT_EQ(1, httpd_start(0, false));
    // The client connects before any poll, so it waits in the listen backlog while descriptors are
    // scarce.
    const int client = connect_to(httpd_port());
    const char get[] = "GET /x HTTP/1.0\r\n\r\n";
    send(client, get, sizeof get - 1, 0);

    // Every descriptor number below the limit is taken: accept fails with EMFILE.
    rlimit saved = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // dup returns the lowest free descriptor number. Setting the soft limit to that number leaves
    // no free number below it, so every accept fails with EMFILE.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    // During these passes the server must hand nothing on and must keep its listen socket, which
    // is checked after the limit is restored.
    for (int i = 0; i < 10; i++) EXPECT_EQ(nullptr, httpd_poll());
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

    EXPECT_NE(0, httpd_port()) << "the listen socket is still open";
    HttpServerRequest* request = poll_for_request();
    ASSERT_NE(nullptr, request) << "the waiting client is served once descriptors are free";
    httpd_respond_and_free(request, 200, nullptr, 0, "ok", 2);
    EXPECT_EQ(0u, poll_for_answer(client).find("HTTP/1.0 200 happy face\r\n"));
    httpd_stop();
}

}  // namespace
