/*
 * Makes minisign keys and signatures at run time and serves update files over a loopback TLS
 * server. A key signs bytes and renders the public key and signature texts; a test stores these
 * with set() as the bodies of paths, and the server's single handler looks each request up by
 * path. Options on signing swap one part of the signature text at a time, so that a verifier's
 * separate checks can be made to fail. Request counts, answers and the stopping flag share one
 * lock between the test and the server's threads.
 */
#include "support/fake_updates.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>

namespace quenmarrow::testing {

namespace {

// Gives the 64 raw digest bytes, not hex; this is the message that a prehashed signature signs.
std::string blake2b512(std::string_view bytes) {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

std::string standard_base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Ten bytes need 4 * (12 / 3) + 1 = 17; the resize below drops the
    // NUL and leaves 16.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string release_trusted_comment(std::string_view version, std::string_view platform) {
    return "timestamp:1772366400\tfile:quenmarrow-" + std::string(version) + "-" + std::string(platform) +
           "\thashed";
}

// Each object gets a fresh key pair, held in key_ until the destructor frees it.
MinisignTestKey::MinisignTestKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context, &key), 1);
    EVP_PKEY_CTX_free(context);
    key_ = key;
    // Passed in as the buffer's capacity and overwritten with the length of the key.
    std::size_t size = public_key_.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, public_key_.data(), &size), 1);
    // The id is random and not derived from the key; it only labels which key made a signature.
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

MinisignTestKey::~MinisignTestKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// Encodes the two-letter algorithm tag, 8 id bytes and 32 key bytes: 42 bytes, so 56 characters
// without padding.
std::string MinisignTestKey::key_line() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return standard_base64(raw);
}

std::string MinisignTestKey::public_key_text() const {
    // Sixteen hex digits and a NUL. Each snprintf writes two digits and a NUL that the next one
    // overwrites. Id bytes 01 to 08 print as 0807060504030201.
    char id[17];
    // The key id is written little-end first as minisign shows it.
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key_id_[7 - i]);
    return std::string("untrusted comment: minisign public key ") + id + "\n" + key_line() + "\n";
}

std::string MinisignTestKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 takes no separate digest, so the digest argument stays null, and the message must be
    // signed in one EVP_DigestSign call, not in updates.
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)), 1);
    EXPECT_EQ(EVP_DigestSign(context, signature, &size,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(signature), size);
}

std::string MinisignTestKey::signature_text(std::string_view bytes, const SignOptions& options) const {
    // The tag has to match what was signed: "Ed" for the bytes themselves, "ED" for their
    // BLAKE2b-512 hash.
    std::string signature = options.legacy ? sign(bytes) : sign(blake2b512(bytes));
    // Replaces only the id that is written; the signature still comes from this key.
    auto id = options.key_id.value_or(key_id_);
    std::string line = options.legacy ? "Ed" : "ED";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line += signature;
    const std::string comment = options.trusted_comment.value_or("timestamp:1772366400\tfile:quenmarrow");
    // The second signature covers the raw first signature followed by the comment text, without
    // its "trusted comment: " label. Setting global_comment signs a different text from the one
    // printed, so only this check fails.
    std::string global = sign(signature + options.global_comment.value_or(comment));
    return "untrusted comment: signature from minisign secret key\n" + standard_base64(line) +
           "\ntrusted comment: " + comment + "\n" + standard_base64(global) + "\n";
}

FakeUpdateServer::FakeUpdateServer(std::shared_ptr<TestCa> ca) : ca_(std::move(ca)) {
    server_ = std::make_unique<httplib::SSLServer>(ca_->cert_file().c_str(), ca_->key_file().c_str());
    EXPECT_TRUE(server_->is_valid());
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(lock_);
        // Counted before the lookup, so unknown and stalled paths count as well.
        ++counts_[request.path];
        auto found = answers_.find(request.path);
        if (found == answers_.end()) {
            response.status = 404;
            return;
        }
        FakeAnswer answer = found->second;
        if (answer.stall) {
            // A stalled answer has no release of its own; it lasts until the destructor sets
            // stopping_.
            released_.wait(lock, [this] { return stopping_; });
            return;
        }
        lock.unlock();
        response.status = answer.status;
        if (answer.location) response.set_header("Location", *answer.location);
        if (answer.generated_bytes) {
            std::size_t total = *answer.generated_bytes;
            // Chunked, so no length is declared and the client learns the size only by reading.
            // For 150000 bytes the blocks are 65536, 65536 and 18928.
            response.set_chunked_content_provider(
                "application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    std::string block(std::min<std::size_t>(65536, total - offset), 'x');
                    return sink.write(block.data(), block.size());
                });
        } else if (!answer.body.empty()) {
            response.set_content(answer.body, "application/octet-stream");
        }
    });
    port_ = testing::start_on_loopback(*server_, thread_);
}

// The flag and the wake-up come before stop(), because a handler still waiting would keep the
// server's thread from being joined.
FakeUpdateServer::~FakeUpdateServer() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeUpdateServer::set(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(lock_);
    answers_[path] = std::move(answer);
}

// Zero for a path that was not requested; find is used so that asking adds no entry.
std::size_t FakeUpdateServer::count(const std::string& path) const {
    std::lock_guard lock(lock_);
    auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
}

std::size_t FakeUpdateServer::requests() const {
    std::lock_guard lock(lock_);
    std::size_t total = 0;
    for (const auto& [path, count] : counts_) total += count;
    return total;
}

}  // namespace quenmarrow::testing
