// The self-update service: creates an updater for an endpoint and a public key
// the caller supplies, and restarts the application. Shared state from setup
// step 2 on; the commands reach it only through this interface.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time_text.h"
#include "error/core_error.h"

namespace quenmarrow::platform::update {

struct AvailableUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<common::Rfc3339Parts> published_at;
    std::string url;
    std::string signature;  // standard Base64 of the signature file
};

// Fails with the reason alone; callers add their own context.
class Updater {
public:
    virtual ~Updater() = default;
    // None when the endpoint offers nothing newer than `running_version`.
    virtual std::expected<std::optional<AvailableUpdate>, std::string> check(
        std::string_view running_version) = 0;
    virtual std::expected<void, std::string> download_and_install(const AvailableUpdate& update) = 0;
};

struct CreateFailure {
    enum class Kind { endpoint, build } kind;
    std::string error;
};

class SelfUpdateService {
public:
    virtual ~SelfUpdateService() = default;
    virtual std::expected<std::unique_ptr<Updater>, CreateFailure> create(std::string_view endpoint,
                                                                          std::string_view key_value) = 0;
    // Runs the application's executable again with its original arguments;
    // returns only when that failed.
    virtual std::string restart() = 0;
};

// The service for the running executable (its path read once, now) and argv.
Result<std::shared_ptr<SelfUpdateService>> make_self_update_service(std::vector<std::string> argv);
// The same for a given executable path (tests).
std::shared_ptr<SelfUpdateService> make_self_update_service(std::string executable_path,
                                                            std::vector<std::string> argv);

}  // namespace quenmarrow::platform::update
