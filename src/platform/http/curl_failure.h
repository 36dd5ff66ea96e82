// How a libcurl result reads as a failure kind of the HTTP layer. Only what can
// fail before a byte of the request went out is "not built"; once the request
// was sent, a result that is not a time-out, a cap or TLS is a read failure,
// since the answer is what broke (an over-long header line reaches libcurl's
// own header limit as an out-of-memory result, for one).
#pragma once

#include <curl/curl.h>

#include "platform/http/http_client.h"

namespace quenmarrow::platform::http {

struct TransferFacts {
    bool sent = false;  // any of the request went out, or any of the answer came in
    bool over_cap = false;
    bool declared_over_cap = false;
};

HttpFailure failure_kind(CURLcode code, const TransferFacts& facts);

}  // namespace quenmarrow::platform::http
