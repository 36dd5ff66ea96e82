// One loopback update world per test: the fake endpoint with a test CA, a
// signing key, an "executable" in a temporary folder and the real service
// over it, the release constants pointed at the fake.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http/test_cloud_environment.h"
#include "platform/update/self_update_service.h"
#include "platform/update/update_limits.h"
#include "support/fake_updates.h"
#include "support/temp_dir.h"

namespace quenmarrow::testing {

inline constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";

struct UpdateWorld {
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    FakeUpdateServer server{ca};
    MinisignTestKey key;
    TempDir dir;
    std::string executable = dir / "quenmarrow";
    std::shared_ptr<platform::update::SelfUpdateService> service;
    platform::update::UpdateLimits limits;

    UpdateWorld() {
        write_file(executable, kOldExecutable);
        ::chmod(executable.c_str(), 0751);
        limits.check_timeout = std::chrono::milliseconds(5000);
        limits.download_timeout = std::chrono::milliseconds(10000);
        limits.package_cap = 1 << 20;
        platform::http::set_test_cloud_environment({std::nullopt, std::nullopt, ca->ca_file()});
        apply();
        service = platform::update::make_self_update_service(executable, {executable});
    }
    ~UpdateWorld() {
        platform::update::set_test_update_settings(std::nullopt);
        platform::http::set_test_cloud_environment({});
    }
    void apply(std::optional<std::string> endpoint = std::nullopt,
               std::optional<std::string> public_key = std::nullopt) {
        platform::update::set_test_update_settings(
            platform::update::TestUpdateSettings{endpoint ? endpoint : server.endpoint(),
                                                 public_key ? public_key : key.public_key_text(), limits});
    }

    // The manifest offering `version` with the package at /package, signed as
    // given; without a trusted comment, as the release of `version` for each platform.
    nlohmann::json manifest(const std::string& version, const std::string& package,
                            const SignOptions& sign = {}) {
        server.set("/package", {200, package});
        nlohmann::json platforms = nlohmann::json::object();
        for (const char* platform : {"linux-x86_64", "linux-aarch64"}) {
            SignOptions options = sign;
            if (!options.trusted_comment) options.trusted_comment = release_trusted_comment(version, platform);
            platforms[platform] = {{"url", server.origin() + "/package"},
                                   {"signature", key.manifest_signature(package, options)}};
        }
        return {{"version", version}, {"platforms", platforms}};
    }
    void serve_manifest(const nlohmann::json& body) { server.set("/latest.json", {200, body.dump()}); }

    // Names in the executable's folder other than the executable.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "quenmarrow") names.push_back(entry.path().filename());
        return names;
    }
};

}  // namespace quenmarrow::testing
