// What a browser does at the end of a sign-in, without a browser: fetch the
// authorization page of a FakeCloud (its 302 not followed) and visit the
// loopback redirect over a plain socket with given bytes.
#pragma once

#include <optional>
#include <string>

namespace quenmarrow::testing {

// The Location of the fake's answer to a GET of `url`, trusting `ca_file`.
std::optional<std::string> fetch_redirect(const std::string& url, const std::string& ca_file);
// Connects from `bind_address` to 127.0.0.1:port, sends `bytes` (nothing when
// empty, closing at once) and returns everything answered until the peer closes.
std::string visit_loopback(const std::string& bind_address, int port, const std::string& bytes);
// The port of an "http://127.0.0.1:{port}/..." address, or 0.
int loopback_port(const std::string& url);

}  // namespace quenmarrow::testing
