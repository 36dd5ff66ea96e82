// P-256 keys, SHA-256 signatures, one day of validity. The CA is marked as one
// (basicConstraints, keyUsage) so verification builds a proper chain.
#include "support/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace quenmarrow::testing {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The context lets a value's text form refer to the issuer and the subject. X509_add_ext stores a
// copy, so the extension made here is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// With a null issuer the certificate names itself as issuer and is signed with its own key, which
// makes the root; otherwise the issuer's name and key are used. The ca branch does not read
// alt_names.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
               bool ca, const char* alt_names = "IP:127.0.0.1") {
    Cert cert(X509_new());
    // The field counts from zero: 2 means version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago, so a clock slightly behind still accepts it, until 24 hours from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The signature covers the fields set above, so signing comes last.
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

// A null certificate or key is skipped. The key is written unencrypted, as no cipher is given.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    if (cert) PEM_write_X509(file, cert);
    if (key) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

}  // namespace

TestCa::TestCa() : TestCa("IP:127.0.0.1") {}

// dir_ is declared before the three paths, so the folder exists when they are built from it. The
// CA's private key is never written out and is freed when the constructor ends, so nothing more
// can be signed by this CA.
TestCa::TestCa(const std::string& subject_alt_names)
    : ca_file_(dir_ / "ca.pem"), cert_file_(dir_ / "server.pem"), key_file_(dir_ / "server-key.pem") {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    Cert ca = make_cert(ca_key.get(), "Quenmarrow Test CA", nullptr, nullptr, 1, true);
    Cert server =
        make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, subject_alt_names.c_str());
    write_pem(ca_file_, ca.get(), nullptr);
    write_pem(cert_file_, server.get(), nullptr);
    write_pem(key_file_, nullptr, server_key.get());
}

}  // namespace quenmarrow::testing
