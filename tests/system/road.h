// The road's world: a temporary HOME with its XDG folders, the fake cloud with
// one team and three skills, the dialog script and the browser hand-over, and
// the application started on them as a user starts it. Screenshots of the
// screen go to build/test/system-screens.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app_process.h"
#include "page_client.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace quenmarrow::system_test {

inline constexpr const char* kTeam = "team-1";
// Where the user's own skills go unless another organization is chosen.
inline constexpr const char* kPersonal = "personal-1";

struct CloudSkill {
    std::string slug, title, body;
};
// What the fake serves: three skills of one team.
const std::vector<CloudSkill>& cloud_skills();
// A revision bundle of the skill; `more` is added to its SKILL.md.
std::string cloud_bundle(const CloudSkill& skill, const std::string& more = "");

class Road {
public:
    Road();
    ~Road();

    // Starts the application and connects to its page; false when either failed.
    bool start();
    // The menu's Quit, through its accelerator; true when the process ended with 0.
    bool quit();
    void kill();
    // Follows the browser hand-over: the next address the app gave the browser,
    // through the fake's redirect, to the app's loopback listener.
    bool play_browser(std::chrono::milliseconds timeout = 60s);

    // Replaces the dialog script: folder picks in order and confirmations by title.
    void script_dialogs(const std::vector<std::string>& folders, const json& confirm);
    // The dialogs shown so far, one JSON object each.
    std::vector<json> dialogs_shown() const;

    void screenshot(const std::string& name) const;
    std::string output() const;

    std::string home() const { return dir_ / "home"; }
    std::string library() const { return dir_ / "library"; }
    std::string claude() const { return home() + "/.claude/skills"; }
    std::string codex() const { return home() + "/.codex/skills"; }
    std::string incoming() const { return library() + "/Incoming"; }
    std::string transactions() const { return library() + "/Staging/Transactions"; }

    // Set before start(): the confirmation point at which the application stops to be killed.
    std::string hold_at;

    testing::FakeCloud cloud;
    PageClient page;
    std::unique_ptr<AppProcess> app;
    // The bundle's tree hash of each cloud skill's current revision, by slug.
    std::map<std::string, std::string> bundle_hashes;

private:
    testing::TempDir dir_;
    std::size_t browser_lines_ = 0;
};

// hash_directory's content hash of a folder; empty when it is absent or unreadable.
std::string tree_hash(const std::filesystem::path& folder);

}  // namespace quenmarrow::system_test
