/*
 * Builds a private world in a temporary folder and a fake cloud, then runs the application as a
 * child process whose environment points at both. Besides the page channel, the two sides meet in
 * files: the dialog script and its log, the browser hand-over and the captured output. The
 * constructor prepares the folders and the cloud once. After quit() or kill(), start() can run
 * again on the same home and cloud, so a restart meets what the last process left.
 */
#include "road.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fsops/hashing.h"
#include "shell/window/test_pointer.h"
#include "support/bundle_writer.h"
#include "support/loopback_client.h"
#include "support/scripted_browser.h"

namespace quenmarrow::system_test {

namespace {

// A file that cannot be opened reads as an empty string, so pollers may call this before the
// application has written anything.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string skill_md(const std::string& slug, const std::string& text) {
    return "---\nname: " + slug + "\ndescription: " + text + "\n---\n# " + slug + "\n\n" + text + "\n";
}

}  // namespace

const std::vector<CloudSkill>& cloud_skills() {
    static const std::vector<CloudSkill> skills = {
        {"brief-writer", "Brief Writer", "Writes short briefs from long notes."},
        {"code-tidier", "Code Tidier", "Tidies code without changing what it does."},
        {"test-planner", "Test Planner", "Plans the tests a change needs."},
    };
    return skills;
}

// A non-empty `more` changes SKILL.md and so makes a bundle that differs from the skill's first
// one.
std::string cloud_bundle(const CloudSkill& skill, const std::string& more) {
    return testing::bundle::pack({{"SKILL.md", skill_md(skill.slug, skill.body) + more},
                                  {"notes/usage.md", "Use " + skill.slug + " well.\n"}});
}

// The error_code overload makes a missing folder an empty result instead of an exception. Two
// empty results compare equal, so rule that out before using one as an expected hash.
std::string tree_hash(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return {};
    auto manifest = fsops::hash_directory(folder);
    return manifest ? manifest->content_hash : std::string();
}

Road::Road() {
    cloud.set_organizations(
        R"({"organizations":[{"id":"team-1","name":"Tidewater","slug":"tidewater","role":"admin","personal":false},)"
        R"({"id":"personal-1","name":"Robin Vale","slug":"robin","role":"owner","personal":true}]})");
    cloud.open_organization(kTeam);
    cloud.open_organization(kPersonal);
    for (const auto& skill : cloud_skills()) {
        testing::CloudSkillModel model;
        model.slug = skill.slug;
        model.title = skill.title;
        model.description = skill.body;
        model.publisher_name = "Tidewater";
        cloud.put_skill(kTeam, model);
        auto revision = cloud.add_revision(kTeam, skill.slug, cloud_bundle(skill));
        // The hash comes from the fake's own answer; a revision it did not accept leaves no entry
        // for the slug.
        if (revision) bundle_hashes[skill.slug] = revision->content_hash;
    }
    // Both agent folders exist, empty, before the first start; the library folder is not made
    // here.
    for (const auto& folder : {home(), home() + "/.config", home() + "/.local/share", home() + "/.cache",
                               home() + "/.local/state", claude(), codex()})
        std::filesystem::create_directories(folder);
    script_dialogs({}, json::object());
}

// Members are destroyed in reverse order of declaration, dir_ before app, so the process is killed
// here while its home still exists.
Road::~Road() {
    page.close();
    if (app) app->kill_now();
}

bool Road::start() {
    page.close();
    // A socket file left by an earlier run must not be taken for the new process's; removing an
    // absent one is no error.
    std::filesystem::remove(dir_ / "page.sock");
    // The new process is constructed before the old AppProcess is released, so end the earlier one
    // with quit() or kill() first. hold_at is read here, and changing it later does not reach a
    // running process.
    app = std::make_unique<AppProcess>(
        QM_APPLICATION,
        std::vector<std::string>{
            "HOME=" + home(), "XDG_CONFIG_HOME=" + home() + "/.config", "XDG_DATA_HOME=" + home() + "/.local/share",
            "XDG_CACHE_HOME=" + home() + "/.cache", "XDG_STATE_HOME=" + home() + "/.local/state",
            "QM_TEST_CLOUD_API_ORIGIN=" + cloud.origin(), "QM_TEST_CLOUD_WEB_ORIGIN=" + cloud.origin(),
            "QM_TEST_CLOUD_CA_FILE=" + cloud.ca().ca_file(), "QM_TEST_DIALOG_SCRIPT=" + (dir_ / "dialogs.json"),
            "QM_TEST_BROWSER_HANDOFF=" + (dir_ / "browser.txt"), "QM_TEST_PAGE_SOCKET=" + (dir_ / "page.sock"),
            "QM_TEST_HOLD_AT_POINT=" + hold_at, "GDK_BACKEND=x11", "QUENMARROW_TEST_MODE=", "LD_PRELOAD="},
        dir_ / "app-output.txt");
    if (!app->started()) return false;
    if (!page.connect(dir_ / "page.sock")) {
        std::printf("the page channel did not open\n");
        return false;
    }
    // The page is there once its root holds something.
    const bool shown = eventually(
        [&] {
            // A missing root counts as 0 children, and a failed run as not yet rendered, so both
            // are polled again.
            auto value = page.run("return {n: document.getElementById('root')?.childElementCount ?? 0};");
            return value && value->value("n", 0) > 0;
        },
        60s);
    if (!shown) std::printf("the page did not render: %s\n", page.last_error().c_str());
    return shown;
}

bool Road::quit() {
    if (!app) return false;
    // The pointer over the window, so that its keys go there.
    if (auto at = page.locate({"main", ""})) shell::window::pointer::move(at->x, at->y);
    shell::window::pointer::key("q", true);
    // The channel is closed before the wait; no exit status within 60 s, or one other than 0,
    // gives false.
    page.close();
    auto status = app->wait_exit(60s);
    return status && *status == 0;
}

void Road::kill() {
    page.close();
    if (app) app->kill_now();
}

bool Road::play_browser(std::chrono::milliseconds timeout) {
    std::string address;
    const bool handed = eventually(
        [&] {
            std::istringstream lines(read_text(dir_ / "browser.txt"));
            std::vector<std::string> all;
            for (std::string line; std::getline(lines, line);) all.push_back(line);
            // browser_lines_ counts the addresses already used. At 0, a file of one line passes (1
            // > 0) and gives all[0]; the next call then waits for a second line.
            if (all.size() <= browser_lines_) return false;
            address = all[browser_lines_];
            return true;
        },
        timeout);
    if (!handed) return false;
    ++browser_lines_;
    // The address is the redirect page's; the browser reads where it points.
    const auto target = testing::redirect_page_address(read_text(testing::file_uri_path(address)));
    auto location = testing::fetch_redirect(target, cloud.ca().ca_file());
    if (!location) return false;
    const auto rest = location->substr(location->find('/', 7));
    const auto answer = testing::visit_loopback("127.0.0.1", testing::loopback_port(*location),
                                                "GET " + rest + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return !answer.empty();
}

void Road::script_dialogs(const std::vector<std::string>& folders, const json& confirm) {
    // The temporary stream closes at the end of the statement, so the whole script is on disk when
    // this returns.
    std::ofstream(dir_ / "dialogs.json", std::ios::trunc) << json{{"folders", folders}, {"confirm", confirm}}.dump();
}

std::vector<json> Road::dialogs_shown() const {
    std::vector<json> shown;
    std::istringstream lines(read_text(dir_ / "dialogs.json.log"));
    // With exceptions off, a line that is not JSON becomes a discarded value, so the result keeps
    // one entry per line.
    for (std::string line; std::getline(lines, line);) shown.push_back(json::parse(line, nullptr, false));
    return shown;
}

void Road::screenshot(const std::string& name) const {
    const std::string folder = std::string(QM_BINARY_DIR) + "/system-screens";
    std::filesystem::create_directories(folder);
    // `name` goes between single quotes in a shell command, so it must be a plain file name
    // without quotes. A failed capture is only printed and does not stop the test.
    const std::string command = "import -window root '" + folder + "/" + name + ".png' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::printf("screenshot %s could not be taken\n", name.c_str());
}

std::string Road::output() const { return read_text(dir_ / "app-output.txt"); }

}  // namespace quenmarrow::system_test
