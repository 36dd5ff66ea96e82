// The service over the HTTP layer: one GET of the endpoint per check (no
// redirect, bounded in time and size), the manifest read strictly, and the
// package installed by install_package. Restart is execv of the path read at
// start-up, before any replacement could change what /proc/self/exe names.
#include "platform/update/self_update_service.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/bookmarks/bookmark_text.h"
#include "platform/http/http_client.h"
#include "platform/update/minisign.h"
#include "platform/update/package_address.h"
#include "platform/update/package_install.h"
#include "platform/update/release_binding.h"
#include "platform/update/stale_downloads.h"
#include "platform/update/update_limits.h"
#include "platform/update/update_manifest.h"

namespace quenmarrow::platform::update {

namespace {

using Failure = std::unexpected<std::string>;

std::string check_failure(http::HttpFailure kind) {
    switch (kind) {
        case http::HttpFailure::timeout:
            return "the update endpoint did not answer in time";
        case http::HttpFailure::over_cap:
        case http::HttpFailure::declared_over_cap:
            return "the update manifest is too large";
        case http::HttpFailure::connect:
            return "the update endpoint could not be reached";
        case http::HttpFailure::tls:
            return "the update endpoint's TLS connection could not be verified";
        case http::HttpFailure::not_built:
            return "the update request could not be built";
        default:
            return "the update endpoint's answer broke off";
    }
}

// Keeps one normalized endpoint and one parsed key for its lifetime. check asks the endpoint and
// returns a newer release; download_and_install takes that result back and leaves the file work to
// install_package.
class EndpointUpdater final : public Updater {
public:
    EndpointUpdater(std::string endpoint, MinisignKey key, std::string executable,
                    std::shared_ptr<std::atomic<bool>> swept)
        : endpoint_(std::move(endpoint)), key_(key), executable_(std::move(executable)), swept_(std::move(swept)) {}

    std::expected<std::optional<AvailableUpdate>, std::string> check(
        std::string_view running_version) override {
        // A download killed in an earlier run left its partial file; the run's first check clears it.
        if (!swept_->exchange(true))
            remove_stale_downloads(std::filesystem::path(executable_).parent_path().native());
        // Parsed before the request, so an unusable running version fails without asking the
        // endpoint.
        auto running = parse_semantic_version(running_version);
        if (!running) return Failure("the running version is not a semantic version");
        auto limits = update_limits();
        http::HttpRequest request;
        request.url = endpoint_;
        request.timeout = limits.check_timeout;
        request.connect_timeout = limits.connect_timeout;
        request.max_body_bytes = limits.manifest_cap;
        auto answer = http::send_request(request);
        if (!answer) return Failure(check_failure(answer.error().kind));
        // 204 means no update and carries no body, so it is answered before the 2xx range below
        // would let it through to the manifest parser.
        if (answer->status == 204) return std::nullopt;
        if (answer->status < 200 || answer->status > 299)
            return Failure(fmt::format("the update endpoint answered HTTP {}", answer->status));
        auto release = parse_update_manifest(answer->body, platform_key());
        if (!release) return Failure(release.error());
        // Equal and older versions are not offered: running 1.2.0 ignores 1.2.0-rc.1. Build
        // metadata counts, so 1.2.0+5 is newer than 1.2.0 and is offered.
        if (compare_versions(release->parsed, *running) <= 0) return std::nullopt;
        return AvailableUpdate{release->version, release->notes, release->published_at, release->url,
                               release->signature};
    }

    // The signature is decoded from Base64 and parsed here, so a malformed one fails before the
    // download starts; the URL is passed on as it came, because install_package judges it.
    std::expected<void, std::string> download_and_install(const AvailableUpdate& update) override {
        auto text = bookmarks::decode_bookmark_text(update.signature);
        if (!text) return Failure(std::string(kPackageSignatureInvalid));
        auto signature = parse_minisign_signature(
            std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
        if (!signature) return Failure(signature.error());
        // The expected file name is built from the offered version, so a validly signed package of
        // 1.1.0 offered as 1.2.0 is refused.
        return install_package(executable_, update.url, key_, *signature,
                               release_file_name(update.version, platform_key()), update_limits());
    }

private:
    std::string endpoint_;
    MinisignKey key_;
    std::string executable_;
    // Shared with the service and the other updaters it creates. exchange returns the previous
    // value, so only the first check among them sweeps, even when several run at once.
    std::shared_ptr<std::atomic<bool>> swept_;
};

class ExecutableUpdateService final : public SelfUpdateService {
public:
    ExecutableUpdateService(std::string executable, std::vector<std::string> argv)
        : executable_(std::move(executable)), argv_(std::move(argv)) {}

    // The endpoint is judged before the key, and the failure's kind tells them apart: endpoint for
    // the address, build for a key value that is not Base64 or does not parse. The updater gets
    // the normalized address, not the caller's text.
    std::expected<std::unique_ptr<Updater>, CreateFailure> create(std::string_view endpoint,
                                                                  std::string_view key_value) override {
        auto address = https_address(endpoint);
        if (!address)
            return std::unexpected(
                CreateFailure{CreateFailure::Kind::endpoint, "the endpoint is not an HTTPS address"});
        auto key_text = bookmarks::decode_bookmark_text(key_value);
        if (!key_text)
            return std::unexpected(
                CreateFailure{CreateFailure::Kind::build, "the public key value is not Base64"});
        auto key = parse_minisign_key(
            std::string_view(reinterpret_cast<const char*>(key_text->data()), key_text->size()));
        if (!key) return std::unexpected(CreateFailure{CreateFailure::Kind::build, key.error()});
        return std::make_unique<EndpointUpdater>(std::move(*address), *key, executable_, swept_);
    }

    // On success execv replaces the process image and does not return, so no destructors run and
    // the code after the call handles only failure.
    std::string restart() override {
        std::vector<char*> args;
        // The pointers refer to the strings in argv_, which must stay unchanged until execv has
        // read them.
        for (auto& arg : argv_) args.push_back(arg.data());
        // With no saved arguments the path serves as argv[0]; the closing nullptr marks the end of
        // the list, as execv requires.
        if (args.empty()) args.push_back(executable_.data());
        args.push_back(nullptr);
        ::execv(executable_.c_str(), args.data());
        return "could not start the new version: " + CoreError::from_os(errno).message();
    }

private:
    std::string executable_;
    std::vector<std::string> argv_;
    std::shared_ptr<std::atomic<bool>> swept_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// Once the file has been replaced, Linux gives the link's target as the old path with " (deleted)"
// appended, so a later reading would not yield a path that restart could run.
Result<std::shared_ptr<SelfUpdateService>> make_self_update_service(std::vector<std::string> argv) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("Could not find the running executable: " + error.message());
    return make_self_update_service(executable.native(), std::move(argv));
}

std::shared_ptr<SelfUpdateService> make_self_update_service(std::string executable_path,
                                                            std::vector<std::string> argv) {
    return std::make_shared<ExecutableUpdateService>(std::move(executable_path), std::move(argv));
}

}  // namespace quenmarrow::platform::update
