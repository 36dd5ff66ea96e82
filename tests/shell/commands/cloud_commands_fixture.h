// The commands fixture (a chosen library with a confirmed agent folder) over
// the HTTPS fake cloud on 127.0.0.1: one CloudAuth against it shared as the
// application's, and a scripted outbox pass.
#pragma once

#include <memory>
#include <string>

#include "commands_fixture.h"
#include "support/fake_catalog.h"
#include "support/scripted_outbox_pass.h"

namespace quenmarrow::shell {

// The error objects of the rejections the cloud commands share.
inline const std::string kLib =
    R"({"code":"LIBRARY_UNAVAILABLE","message":"Choose a Quenmarrow Library before continuing.","recoverable":true})";
inline const std::string kAuthRequired =
    R"({"code":"AUTH","message":"Sign in to Quenmarrow to continue.","recoverable":true})";

class CloudCommandsFixture : public CommandsFixture, public testing::FakeCatalog {
protected:
    using Published = testing::Published;

    void SetUp() override {
        CommandsFixture::SetUp();
        if (HasFatalFailure()) return;
        shared_auth = std::make_shared<cloud::CloudAuth>(auth());
        h.state->manage(shared_auth);
        h.state->manage<OutboxPass>(outbox);
    }

    // The install command's arguments for a revision of `skill_id` in org-a.
    static std::string install_args(const std::string& skill_id, const Published& revision,
                                    const std::string& expected_hash = "") {
        return nlohmann::json{{"organizationId", "org-a"},
                              {"skillId", skill_id},
                              {"revisionId", revision.revision_id},
                              {"expectedHash", expected_hash.empty() ? revision.hash : expected_hash}}
            .dump();
    }
    static std::string status_of(const std::string& envelope) {
        auto parsed = nlohmann::json::parse(envelope);
        if (!parsed.value("ok", false)) return "rejected: " + parsed["error"].dump();
        return parsed["value"]["status"].get<std::string>();
    }
    std::string error_object(std::string_view code, std::string_view message) {
        return testing::CommandHarness::error(R"({"code":")" + std::string(code) + R"(","message":")" +
                                              std::string(message) + R"(","recoverable":true})");
    }
    std::size_t outbox_rows() { return std::stoul(rows("SELECT count(*) FROM cloud_outbox").at(0)); }

    std::shared_ptr<cloud::CloudAuth> shared_auth;
    std::shared_ptr<testing::ScriptedOutboxPass> outbox = std::make_shared<testing::ScriptedOutboxPass>();
};

}  // namespace quenmarrow::shell
