// The table of libcurl results. Codes of features the client never turns on
// (FTP, LDAP, SSH, proxies) fall to the default, a read failure.
#include "platform/http/curl_failure.h"

namespace quenmarrow::platform::http {

HttpFailure failure_kind(CURLcode code, const TransferFacts& facts) {
    switch (code) {
        // libcurl reports this when a callback takes fewer bytes than it was given, so the flags
        // must tell why. With a cap of 1048576, a declared length of 2000000 stops at the head as
        // declared_over_cap; an undeclared body stops at the block that passes the cap, as
        // over_cap. A body sink that returned false sets neither flag and reads as a read failure.
        case CURLE_WRITE_ERROR:
            if (facts.declared_over_cap) return HttpFailure::declared_over_cap;
            if (facts.over_cap) return HttpFailure::over_cap;
            return HttpFailure::read;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::timeout;

        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
            return HttpFailure::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return HttpFailure::tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_NOT_BUILT_IN:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            // failure_of counts a request size, a status or a stored header line as sent, so
            // CURLE_OUT_OF_MEMORY during set-up gives not_built, but read once header lines have
            // arrived.
            return facts.sent ? HttpFailure::read : HttpFailure::not_built;
        // CURLE_OK would land here too, so call this only for a failed transfer, as finish does.
        default:
            return HttpFailure::read;
    }
}

}  // namespace quenmarrow::platform::http
