// get_bundle and download_revision against the fake cloud: the announced hash
// rules, the size cap declared, chunked and from a stand-in client, the status
// and transport failures, and the exact request that goes out.
#include "cloud/download/download_revision.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/download/bundle_limits.h"
#include "common/sha256.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "support/bundle_writer.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::download {
namespace {

namespace fs = std::filesystem;
using testing::BundleKnobs;
using testing::FakeCloud;
using testing::RouteKnobs;
using testing::TempDir;

constexpr const char* kRevision = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kVerification = "Cloud skill download failed verification: the content hash does not match";
const std::string kTooLarge = "Cloud skill download exceeds the bundle size limit";

struct Skill {
    std::string bundle;
    std::string hash;
};

// A real folder packed by the test writer; its hash is hash_directory's.
Skill make_skill(const TempDir& dir) {
    testing::make_dirs(dir / "source/docs");
    testing::write_file(dir / "source/SKILL.md", "---\nname: demo\n---\n");
    testing::write_file(dir / "source/docs/a.md", "a");
    // The expected hash comes from the folder, not from the packed bytes, so a match shows that
    // packing and unpacking kept the content.
    auto manifest = fsops::hash_directory(dir / "source");
    EXPECT_TRUE(manifest.has_value());
    return {testing::bundle::pack(testing::bundle::files_of(dir / "source")), manifest->content_hash};
}

// Starts from default knobs, so a caller names only what differs and no setting from an earlier
// call carries over.
template <class F>
BundleKnobs bundle_knobs(F set) {
    BundleKnobs knobs;
    set(knobs);
    return knobs;
}

RouteKnobs redirect_to(std::string location) {
    RouteKnobs knobs;
    knobs.redirect = std::move(location);
    return knobs;
}

std::string upper(std::string text) {
    // The cast matters: toupper is undefined for negative values, which a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Downloads go over TLS to the fake cloud and into a real folder. Member order counts: `trusted`
// and `fake` are built from `ca`, and `token` is issued by `fake`, so those must be declared
// first.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { skill = make_skill(dir); }

    // Runs the whole path of request, hash check, unpacking and manifest. Each call gets a new
    // folder, "content-1", "content-2" and so on, so files from an earlier try can't hide a
    // failure. last_folder points at the latest one for checks on what was written.
    Result<fsops::ContentManifest> download(const BundleHttp& http, std::string expected) {
        auto writer = fsops::HeldWriter::create_folder(held(), "content-" + std::to_string(++count));
        EXPECT_TRUE(writer.has_value());
        last_folder = writer->root_path();
        return download_revision(http, fake.origin(), token, BundleRevision{kRevision, std::move(expected)},
                                 *writer, writer->root_path());
    }
    Result<fsops::ContentManifest> download(std::string expected) {
        return download(client, std::move(expected));
    }
    // Calls the client alone, without the hash check or unpacking, so its own errors show
    // directly. Tests shorten the timeout for stalls.
    Result<BundleReply> get(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                            std::uint64_t maximum = kMaxBundleBytes) {
        return client.get_bundle(fake.origin() + FakeCloud::bundle_path(kRevision), token, timeout, maximum);
    }
    const fsops::HeldDir& held() {
        // Opened on first use and kept, so the downloads of one test share a single open
        // directory. The descriptor is handed to UniqueFd, which closes it.
        if (!held_) {
            testing::make_dirs(dir / "staging");
            std::string path = dir / "staging";
            auto opened = fsops::HeldDir::from_verified(
                platform::sys::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
            held_.emplace(std::move(*opened));
        }
        return *held_;
    }

    TempDir dir;
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    FakeCloud fake{ca};
    HttpBundleClient client;
    std::string token = fake.issue_access_token();
    Skill skill;
    std::optional<fsops::HeldDir> held_;
    fs::path last_folder;
    int count = 0;
};

TEST_F(DownloadTest, AVerifiedBundleGivesTheWrittenManifest) {
    fake.set_bundle(kRevision, skill.bundle, {skill.hash});
    auto manifest = download(skill.hash);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->content_hash, skill.hash);
    // SKILL.md and docs/a.md; the folder "docs" isn't counted.
    EXPECT_EQ(manifest->file_count, 2u);
    EXPECT_EQ(testing::read_file(last_folder / "docs/a.md"), "a");
}

TEST_F(DownloadTest, TheAnnouncedHashMustMatchTheExpectedOne) {
    std::string other(64, 'a');
    // Dropping the first character leaves 63, one short of a SHA-256 in hex. The next three rows
    // bring it back to 64 with one character that isn't a hex digit; 0x80 also covers bytes that
    // are negative as a signed char. With two headers the first one decides, even if the second is
    // right.
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
        {"missing", {}},
        {"63 characters", {skill.hash.substr(1)}},
        {"with a g", {"g" + skill.hash.substr(1)}},
        {"with 0x7F", {skill.hash.substr(1) + "\x7F"}},
        {"with 0x80", {skill.hash.substr(1) + "\x80"}},
        {"wrong first, right second", {other, skill.hash}},
        {"another hash", {other}},
    };
    for (const auto& [name, values] : refused) {
        fake.set_bundle(kRevision, skill.bundle, values);
        auto result = download(skill.hash);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().message(), kVerification) << name;
        EXPECT_TRUE(fs::is_empty(last_folder)) << name << ": nothing is unpacked before the hash check";
    }

    // The announced hash may be in upper case, but the expected one may not: the same upper-case
    // text passes as the header and fails as the argument.
    fake.set_bundle(kRevision, skill.bundle, {upper(skill.hash)});
    EXPECT_TRUE(download(skill.hash).has_value());
    auto upper_expected = download(upper(skill.hash));
    ASSERT_FALSE(upper_expected.has_value());
    EXPECT_EQ(upper_expected.error().message(), kVerification);
}

TEST_F(DownloadTest, AlteredContentUnderTheRightHeaderFailsAfterUnpacking) {
    std::string altered = skill.bundle;
    // A tar entry starts with a 512-byte header, so offset 512 is the first data byte and turns
    // "---" into "X--". The announced hash still matches, so only the hash of the unpacked files
    // can reveal the change.
    altered[512] = 'X';  // the first byte of "SKILL.md"'s data; headers are untouched
    fake.set_bundle(kRevision, altered, {skill.hash});
    auto result = download(skill.hash);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), kVerification);
    // By then the files are on disk. download_revision leaves them there, so removing the folder
    // is up to the caller.
    EXPECT_TRUE(fs::exists(last_folder / "SKILL.md"));
}

TEST_F(DownloadTest, TheBundleCapHoldsDeclaredChunkedAndFromAnyClient) {
    // Exactly at the cap the body is accepted for size, and the failure must come from unpacking:
    // 55,499,824 = 108,398 * 512 + 48, so the last block is incomplete. That error text is how the
    // test sees that the size check passed.
    std::string at_cap(kMaxBundleBytes, '\0');
    // 55,499,824 is no multiple of 512: the unpack gives its own reason.
    const std::string trailing = "Cloud skill download is not a safe skill bundle: the archive is truncated";
    // Without chunking the size is known from the header. With it there is no length to look at,
    // so the limit has to hold while reading.
    for (bool chunked : {false, true}) {
        fake.set_bundle(kRevision, at_cap, {skill.hash});
        fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.chunked = chunked; }));
        auto read = download(skill.hash);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), trailing) << chunked;

        // One byte more gives the size error instead, in both forms.
        fake.set_bundle(kRevision, at_cap + '\0', {skill.hash});
        auto over = download(skill.hash);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().message(), kTooLarge) << chunked;
    }
    // A short body under a declared length over the cap: reading it would break off.
    fake.set_bundle(kRevision, skill.bundle, {skill.hash});
    fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.declared_length = kMaxBundleBytes + 1; }));
    auto declared = get();
    ASSERT_FALSE(declared.has_value());
    EXPECT_EQ(declared.error().message(), kTooLarge);

    // A client that ignores its maximum. download_revision must therefore check the size itself,
    // and before the hash: this reply announces none, which would otherwise give the verification
    // error.
    struct Oversized final : BundleHttp {
        Result<BundleReply> get_bundle(std::string_view, std::string_view, std::chrono::milliseconds,
                                       std::uint64_t) const override {
            return BundleReply{std::string(kMaxBundleBytes + 1, '\0'), std::nullopt};
        }
    } oversized;
    auto guarded = download(oversized, skill.hash);
    ASSERT_FALSE(guarded.has_value());
    EXPECT_EQ(guarded.error().message(), kTooLarge);
}

TEST_F(DownloadTest, StatusAndTransportFailures) {
    fake.set_bundle(kRevision, skill.bundle, {skill.hash});
    for (int status : {401, 403}) {
        fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.status = status; }));
        EXPECT_EQ(get().error().message(), "desktop sign-in was rejected") << status;
        fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) {
            k.status = status;
            // The status is judged before the length. A refused sign-in must be reported as such,
            // not as an oversized bundle.
            k.declared_length = kMaxBundleBytes + 1;
        }));
        EXPECT_EQ(get().error().message(), "desktop sign-in was rejected") << status << " with a length";
    }
    const std::string unreachable = "Cloud skill download could not reach the service";
    fake.set_bundle_knobs({});
    // Redirects aren't followed. The count of 0 for the target shows this, and the error is the
    // general one for an unreachable service.
    fake.set_knobs("bundle", redirect_to(fake.origin() + FakeCloud::bundle_path("elsewhere")));
    EXPECT_EQ(get().error().message(), unreachable);
    EXPECT_EQ(fake.count(FakeCloud::bundle_path("elsewhere")), 0u);
    // The redirect has to go before the status cases, which use the same route.
    fake.set_knobs("bundle", {});
    for (int status : {404, 500}) {
        fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.status = status; }));
        EXPECT_EQ(get().error().message(), unreachable) << status;
    }
    fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.breaks_off = true; }));
    EXPECT_EQ(get().error().message(), unreachable);
    // The body stalls until release_bundles, so only the client's 1 s timeout can end the call.
    // The release comes afterwards and lets the fake finish its held answer.
    fake.set_bundle_knobs(bundle_knobs([&](BundleKnobs& k) { k.stall = 1; }));
    auto stalled = get(std::chrono::seconds(1));
    fake.release_bundles();
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().message(), unreachable);

    fake.set_bundle_knobs({});
    // Here the fake refuses an unknown token by itself, with no status forced by a knob.
    auto missing_token = client.get_bundle(fake.origin() + FakeCloud::bundle_path(kRevision), "not-issued",
                                           std::chrono::seconds(5), kMaxBundleBytes);
    EXPECT_EQ(missing_token.error().message(), "desktop sign-in was rejected");
}

TEST_F(DownloadTest, TheRequestCarriesExactlyTheTwoHeadersInOrder) {
    // The hash header comes twice and in different case, with tabs around the first value. The
    // client takes the first, matches names without regard to case and trims the tabs. It also
    // passes "abc" on as it is: checking the form of the hash is left to download_revision.
    std::string answer =
        "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nx-quenmarrow-content-hash: \tabc\t\r\n"
        "X-Quenmarrow-Content-Hash: second\r\nconnection: close\r\n\r\nxyz";
    testing::RawTlsServer raw(*ca, answer);
    auto reply =
        client.get_bundle(raw.origin() + "/v1/revisions/r/bundle", "the-token", std::chrono::seconds(5), 10);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->body, "xyz");
    EXPECT_EQ(reply->announced_hash, "abc");
    ASSERT_EQ(raw.heads().size(), 1u);
    // Searches from the end, because the scheme has a colon too.
    std::string port = raw.origin().substr(raw.origin().rfind(':') + 1);
    // Compares the whole request head byte for byte, so an extra header, such as a user agent, or
    // another order fails.
    EXPECT_EQ(raw.heads()[0], "GET /v1/revisions/r/bundle HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                  "\r\nauthorization: Bearer the-token\r\naccept: application/x-tar\r\n\r\n");
}

}  // namespace
}  // namespace quenmarrow::cloud::download
