// Sign-in with a real browser: Debian's headless chromium loads the fake's
// authorization page, follows its redirect to the loopback listener and shows
// the page it was answered. A screenshot of each page is kept under the
// build's test-artifacts folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/cloud_auth.h"
#include "cloud/http_token_client.h"
#include "cloud/loopback.h"
#include "cloud/system_browser.h"
#include "platform/http/test_cloud_environment.h"
#include "support/fake_cloud.h"
#include "support/loopback_client.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quenmarrow::cloud {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Runs chromium headless with argv only; its standard output goes to `output`.
bool run_chromium(const std::string& profile, std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--user-data-dir=" + profile};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, kChromium, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The production opener with chromium as the system's browser: it is started
// on the redirect page's "file:" address and follows the page's refresh.
class ChromiumBrowser final : public BrowserOpener {
public:
    explicit ChromiumBrowser(std::string folder) : folder_(std::move(folder)) {}
    ~ChromiumBrowser() override { finish(); }

    AuthResult<std::unique_ptr<BrowserPage>> open(std::string_view url) override {
        address_ = std::string(url);
        return system_.open(url);
    }
    // After chromium's visit, the user's own browser reports a refusal with the
    // right state: that ends an attempt the visit did not decide.
    bool refuse_after_visit = false;
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::string dom() {
        finish();
        return contents(folder_ + "/dom.html");
    }

private:
    bool launch(const std::string& page) {
        thread_ = std::thread([this, page] {
            // The virtual time budget lets the page's refresh run before the DOM is dumped.
            run_chromium(folder_ + "/profile",
                         {"--ignore-certificate-errors", "--virtual-time-budget=3000", "--dump-dom", page},
                         folder_ + "/dom.html");
            if (refuse_after_visit) {
                auto params = testing::query_parameters(address_);
                auto state = params.find("state");
                auto redirect = params.find("redirect_uri");
                if (state != params.end() && redirect != params.end())
                    testing::visit_loopback("127.0.0.1", testing::loopback_port(redirect->second),
                                            "GET /callback?error=access_denied&state=" + state->second +
                                                " HTTP/1.1\r\n\r\n");
            }
        });
        return true;
    }

    std::string folder_, address_;
    std::thread thread_;
    SystemBrowser system_{[this](const std::string& page) { return launch(page); }};
};

struct Outcome {
    AuthResult<CloudSession> session;
    std::string dom;
    std::size_t token_requests = 0;
};

Outcome attempt_with_chromium(testing::FakeCloud& fake, const std::string& name, bool refuse_after_visit) {
    testing::TempDir scratch;
    const std::size_t tokens_before = fake.count(testing::FakeCloud::kTokenPath);
    auto browser = std::make_shared<ChromiumBrowser>(scratch.path());
    browser->refuse_after_visit = refuse_after_visit;
    CloudAuthParts parts;
    parts.config = make_cloud_config(fake.origin(), fake.origin());
    parts.store = std::make_shared<testing::MemorySecretStore>();
    parts.browser = browser;
    parts.token_endpoint = std::make_shared<HttpTokenClient>();
    parts.loopback_wait = std::chrono::seconds(90);
    CloudAuth auth(std::move(parts));
    Outcome outcome{auth.sign_in(), browser->dom()};
    outcome.token_requests = fake.count(testing::FakeCloud::kTokenPath) - tokens_before;

    // The screenshot renders the page the browser was answered, from its DOM.
    std::string artifacts = std::string(QM_BINARY_DIR) + "/test-artifacts";
    std::filesystem::create_directories(artifacts);
    std::string page = scratch / "page.html";
    std::ofstream(page) << outcome.dom;
    run_chromium(
        scratch / "shot-profile",
        {"--screenshot=" + artifacts + "/" + name + ".png", "--window-size=800,300", "file://" + page},
        scratch / "shot.log");
    return outcome;
}

// Under load, headless chromium now and then exits cleanly with an empty DOM
// dump when its time budget ends during a cross-site navigation. That says
// nothing of the page it was answered, so such an attempt is made again.
Outcome sign_in_with_chromium(testing::FakeCloud& fake, const std::string& name, bool refuse_after_visit = false) {
    Outcome outcome = attempt_with_chromium(fake, name, refuse_after_visit);
    for (int retry = 0; retry < 2 && outcome.dom.empty(); ++retry)
        outcome = attempt_with_chromium(fake, name, refuse_after_visit);
    return outcome;
}

class RealBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no chromium at " << kChromium;
        platform::http::TestCloudEnvironment environment;
        environment.ca_file = fake.ca().ca_file();
        platform::http::set_test_cloud_environment(environment);
    }
    void TearDown() override { platform::http::set_test_cloud_environment({}); }

    testing::FakeCloud fake;
};

TEST_F(RealBrowser, SignsInThroughTheRedirect) {
    auto outcome = sign_in_with_chromium(fake, "sign-in-accepted");
    ASSERT_TRUE(outcome.session) << outcome.dom;
    EXPECT_EQ(*outcome.session, CloudSession::signed_in_now());
    EXPECT_NE(outcome.dom.find(std::string(kSignedInMessage)), std::string::npos) << outcome.dom;
    EXPECT_EQ(outcome.token_requests, 1u);
}

TEST_F(RealBrowser, AWrongStateShowsTheRejection) {
    fake.redirect_with_state(std::string(43, 'x'));
    // Another state does not decide the attempt: the browser is shown the
    // rejection and the wait goes on, until a refusal with the right state.
    auto outcome = sign_in_with_chromium(fake, "sign-in-rejected", true);
    ASSERT_FALSE(outcome.session);
    EXPECT_EQ(outcome.session.error(), CloudAuthError::Rejected);
    EXPECT_NE(outcome.dom.find(std::string(kRejectedMessage)), std::string::npos) << outcome.dom;
    EXPECT_EQ(outcome.token_requests, 0u);
}

}  // namespace
}  // namespace quenmarrow::cloud
