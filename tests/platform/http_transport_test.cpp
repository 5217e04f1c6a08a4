// The HTTP transport tells its caller why it refused or failed a transfer (it writes no log of
// its own): refusals in the caller's message buffer, transfer failures through on_finish.
#include "platform/http_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Drives the HTTP transport through its C callback interface, using a Finish record shared by the
// test thread and on_finish. The test waits on done until on_finish has run, so every field is
// written under the mutex. get_params builds a GET request with upload_length -1, callbacks_for
// pairs the record with stub callbacks, and closed_port picks a loopback port with no listener so
// that a transfer fails. One test expects http_transport_start to refuse bad input with id 0 and a
// reason in the caller's buffer; the other expects a failed connection to reach on_finish once,
// with a reason.
struct Finish {
    std::mutex mutex;
    std::condition_variable done;
    int finishes = 0;
    bool failed = false;
    std::string reason;
};

// These stubs return true or 0 and record nothing, so only on_finish leaves a trace in Finish.
bool no_response(void*, int32_t, int64_t, const char*, size_t) { return true; }
bool no_data(void*, const char*, size_t) { return true; }
int64_t no_upload(void*, char*, size_t) { return 0; }
bool no_rewind(void*) { return true; }
void no_progress(void*, uint32_t) {}

void on_finish(void* user, bool failed, const char* reason)
{
    Finish* finish = static_cast<Finish*>(user);
    std::lock_guard<std::mutex> lock(finish->mutex);
    // Every call is counted, so a second finish, or a finish after a refused start, shows in
    // finishes; the last call's failed flag and reason are the ones kept.
    ++finish->finishes;
    finish->failed = failed;
    finish->reason = reason;
    finish->done.notify_all();
}

HttpTransferParams get_params(const char* url)
{
    HttpTransferParams params = {};
    params.method = "GET";
    params.url = url;
    params.user_agent = "transport-test";
    params.upload_length = -1;
    return params;
}

HttpTransferCallbacks callbacks_for(Finish* finish)
{
    return {finish, no_response, no_data, no_upload, no_rewind, no_progress, on_finish, nullptr};
}

// A loopback port nothing listens on: bound once to learn a free number, then closed.
uint16_t closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose a free port; returning 0 tells the
    // caller that none could be had.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    // Closing the socket frees the port, so a connection to it should be refused unless another
    // process takes it first.
    close(s);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(HttpTransport, RefusedStartSaysWhyAndCallsNothingBack)
{
    char why[256];
    HttpTransport* transport = http_transport_create(why, sizeof why);
    ASSERT_NE(transport, nullptr) << why;

    Finish finish;
    const HttpTransferCallbacks callbacks = callbacks_for(&finish);
    struct Case {
        const char* url;
        bool with_transport;
        bool with_callbacks;
        const char* reason_holds;
    } cases[] = {
        {"ftp://example.com/file", true, true, "'ftp://example.com/file' is not an absolute http:// or https:// URL"},
        {"http://", true, true, "'http://' is not an absolute http:// or https:// URL"},
        {"/relative/path", true, true, "'/relative/path' is not"},
        {nullptr, true, true, "'(null)' is not"},
        {"http://example.com/", false, true, "no transport, request or callbacks given"},
        {"http://example.com/", true, false, "no transport, request or callbacks given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null url)");
        // Resetting why before each row shows that the reason checked was written by this start,
        // not left over from an earlier row.
        std::snprintf(why, sizeof why, "unchanged");
        const HttpTransferParams params = get_params(c.url);
        // Each row removes one input: a URL that is not absolute http or https, a null URL, the
        // transport, or the callbacks.
        const uint64_t id = http_transport_start(c.with_transport ? transport : nullptr, &params,
                                                 c.with_callbacks ? &callbacks : nullptr, why, sizeof why);
        EXPECT_EQ(id, 0u);
        EXPECT_NE(std::string(why).find(c.reason_holds), std::string::npos) << why;
    }
    http_transport_destroy(transport);
    // Refused starts never call on_finish, not even when the transport is destroyed.
    EXPECT_EQ(finish.finishes, 0);
}

TEST(HttpTransport, FailedTransferReportsItsReasonToTheCaller)
{
    const uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    char why[256];
    HttpTransport* transport = http_transport_create(why, sizeof why);
    ASSERT_NE(transport, nullptr) << why;

    Finish finish;
    const HttpTransferCallbacks callbacks = callbacks_for(&finish);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const HttpTransferParams params = get_params(url.c_str());
    // A nonzero id means the transfer was accepted; its failure can only arrive later, through
    // on_finish.
    ASSERT_NE(http_transport_start(transport, &params, &callbacks, why, sizeof why), 0u) << why;
    {
        std::unique_lock<std::mutex> lock(finish.mutex);
        // The wait is capped at 60 seconds; if no finish arrives by then, the checks below see
        // only what destroy reports, and the last check rejects the reason "aborted".
        finish.done.wait_for(lock, std::chrono::seconds(60), [&] { return finish.finishes > 0; });
    }
    http_transport_destroy(transport);
    // Exactly one finish is expected: destroying the transport after the failure must not add
    // another.
    EXPECT_EQ(finish.finishes, 1);
    EXPECT_TRUE(finish.failed);
    EXPECT_FALSE(finish.reason.empty());
    EXPECT_NE(finish.reason, "aborted");
}
