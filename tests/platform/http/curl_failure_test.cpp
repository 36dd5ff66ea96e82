// The failure kind of every libcurl result the HTTP layer can meet, before
// anything was sent and after: only the set-up results read as "not built",
// and only while nothing went out; every receive result is a read failure.
#include "platform/http/curl_failure.h"

#include <gtest/gtest.h>

namespace quenmarrow::platform::http {
namespace {

struct Row {
    CURLcode code;
    HttpFailure unsent;
    HttpFailure sent;
};

TEST(CurlFailureTest, EachResultCodeHasItsKindBeforeAndAfterSending) {
    using enum HttpFailure;
    const Row rows[] = {
        // Set-up: nothing can have gone out, unless the answer is what ran out.
        {CURLE_FAILED_INIT, not_built, read},
        {CURLE_URL_MALFORMAT, not_built, read},
        {CURLE_UNSUPPORTED_PROTOCOL, not_built, read},
        {CURLE_NOT_BUILT_IN, not_built, read},
        {CURLE_BAD_FUNCTION_ARGUMENT, not_built, read},
        {CURLE_UNKNOWN_OPTION, not_built, read},
        // An answer header over libcurl's limit is reported as out of memory.
        {CURLE_OUT_OF_MEMORY, not_built, read},
        // Reaching the peer.
        {CURLE_COULDNT_RESOLVE_HOST, connect, connect},
        {CURLE_COULDNT_RESOLVE_PROXY, connect, connect},
        {CURLE_COULDNT_CONNECT, connect, connect},
        {CURLE_SEND_ERROR, connect, connect},
        {CURLE_SSL_CONNECT_ERROR, tls, tls},
        {CURLE_PEER_FAILED_VERIFICATION, tls, tls},
        {CURLE_SSL_CERTPROBLEM, tls, tls},
        {CURLE_SSL_CIPHER, tls, tls},
        {CURLE_SSL_CACERT_BADFILE, tls, tls},
        {CURLE_SSL_ISSUER_ERROR, tls, tls},
        {CURLE_SSL_CRL_BADFILE, tls, tls},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, tls, tls},
        {CURLE_SSL_INVALIDCERTSTATUS, tls, tls},
        {CURLE_SSL_ENGINE_NOTFOUND, tls, tls},
        {CURLE_SSL_ENGINE_SETFAILED, tls, tls},
        {CURLE_SSL_ENGINE_INITFAILED, tls, tls},
        {CURLE_SSL_SHUTDOWN_FAILED, tls, tls},
        {CURLE_OPERATION_TIMEDOUT, timeout, timeout},
        // Receiving: the answer broke off or could not be read.
        {CURLE_RECV_ERROR, read, read},
        {CURLE_GOT_NOTHING, read, read},
        {CURLE_PARTIAL_FILE, read, read},
        {CURLE_WEIRD_SERVER_REPLY, read, read},
        {CURLE_BAD_CONTENT_ENCODING, read, read},
        {CURLE_HTTP2, read, read},
        {CURLE_HTTP2_STREAM, read, read},
        {CURLE_HTTP3, read, read},
        {CURLE_CHUNK_FAILED, read, read},
        {CURLE_READ_ERROR, read, read},
        {CURLE_ABORTED_BY_CALLBACK, read, read},
        {CURLE_WRITE_ERROR, read, read},
        {CURLE_UNRECOVERABLE_POLL, read, read},
        {CURLE_AGAIN, read, read},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(curl_easy_strerror(row.code));
        EXPECT_EQ(failure_kind(row.code, {.sent = false}), row.unsent);
        EXPECT_EQ(failure_kind(row.code, {.sent = true}), row.sent);
    }
}

TEST(CurlFailureTest, AStoppedWriteNamesTheCapThatStoppedIt) {
    EXPECT_EQ(failure_kind(CURLE_WRITE_ERROR, {.sent = true, .over_cap = true}), HttpFailure::over_cap);
    EXPECT_EQ(failure_kind(CURLE_WRITE_ERROR, {.sent = true, .declared_over_cap = true}),
              HttpFailure::declared_over_cap);
    // The caps belong to a stopped write only.
    EXPECT_EQ(failure_kind(CURLE_RECV_ERROR, {.sent = true, .over_cap = true}), HttpFailure::read);
}

}  // namespace
}  // namespace quenmarrow::platform::http
