// TestCa: a certificate authority made with OpenSSL when a test starts, and a
// server certificate it signs for IP 127.0.0.1 (subjectAltName) or for the
// names given, written as PEM files into a temporary folder the object owns.
#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace quenmarrow::testing {

class TestCa {
public:
    TestCa();
    // `subject_alt_names` in OpenSSL's form, e.g. "DNS:api.github.com,DNS:github.com".
    explicit TestCa(const std::string& subject_alt_names);
    const std::string& ca_file() const { return ca_file_; }
    const std::string& cert_file() const { return cert_file_; }
    const std::string& key_file() const { return key_file_; }

private:
    TempDir dir_;
    std::string ca_file_, cert_file_, key_file_;
};

}  // namespace quenmarrow::testing
