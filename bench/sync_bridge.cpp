// The fetch bridge against the curl command line, on the same loopback TLS
// fake in the same run: (a) 1,000 sequential "cloud_sync_fetch" calls through
// the router (2 KiB answers) against one curl reading the same 1,000 requests
// from a -K file; (b) the same 1,000 with 8 in flight against curl -Z
// --parallel-max 8; (c) one 64 MiB answer forwarded and written as its answer
// text against curl -o /dev/null, with this process's peak memory growth.
// Seven rounds, in each case of a round one side first at random; prints every
// round and the median ratio (ours / curl; below 1 is faster). Needs a test
// build (the fake and its CA).
// Arguments "a", "b" or "c" run only those cases (for a profiler).
#include <cstdio>

#ifndef QM_TEST_BUILD
int main() {
    std::puts("bench_sync_bridge needs a test build (-DQM_TEST_BUILD=ON)");
    return 0;
}
#else

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "cloud/cloud_auth.h"
#include "cloud/sync_bridge/forward.h"
#include "json/json.h"
#include "shell/command_router.h"
#include "shell/command_table.h"
#include "support/bench_support.h"
#include "support/fake_cloud.h"
#include "support/memory_secret_store.h"
#include "support/trusted_ca.h"

namespace {

namespace fs = std::filesystem;
namespace shell = quenmarrow::shell;
namespace bridge = quenmarrow::cloud::sync_bridge;
using quenmarrow::testing::FakeCloud;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 1000;
constexpr int kInFlight = 8;
constexpr std::size_t k64MiB = 67'108'864;
constexpr int kRounds = 7;

class NoEvents final : public shell::EventSink {
public:
    quenmarrow::Result<void> emit(std::string_view, std::string) override { return {}; }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The page's side of the router: the application's command table, the
// runtime's thread counts, a CloudAuth configured for the fake.
struct Page {
    explicit Page(const std::string& origin) {
        quenmarrow::cloud::CloudAuthParts parts;
        parts.config = quenmarrow::cloud::make_cloud_config(origin, origin);
        parts.store = std::make_shared<quenmarrow::testing::MemorySecretStore>();
        state->manage(std::make_shared<quenmarrow::cloud::CloudAuth>(std::move(parts)));
        router = std::make_unique<shell::CommandRouter>(
            std::make_shared<shell::CommandDispatcher>(app, shell::command_table()),
            std::make_shared<quenmarrow::platform::sql::SqlInstances>(), [](std::string_view) { return false; });
        router->open();
    }
    ~Page() {
        router.reset();
        runtime->shutdown();
    }

    // Sends one call; `reply` gets the envelope text on the answering thread.
    void send(const std::string& args, std::function<void(std::string)> reply) {
        router->receive({"\"cloud_sync_fetch\"", args, shell::PageRequest::Unreadable::no, std::move(reply)});
    }

    std::shared_ptr<shell::SharedState> state = std::make_shared<shell::SharedState>();
    std::shared_ptr<shell::AsyncRuntime> runtime = std::make_shared<shell::AsyncRuntime>(4, 8);
    shell::AppHandle app{std::make_shared<NoEvents>(), state, runtime};
    std::unique_ptr<shell::CommandRouter> router;
};

bool answered_ok(const std::string& envelope) { return envelope.starts_with(R"({"ok":true,"value":{"status":200)"); }

// Keeps up to `in_flight` calls open until `kRequests` have been answered; false if any failed.
bool fetch_all(Page& page, const std::string& args, int in_flight) {
    std::mutex lock;
    std::condition_variable answered;
    int open = 0, failed = 0, done = 0;
    std::string first_failure;
    for (int sent = 0; sent < kRequests; ++sent) {
        std::unique_lock held(lock);
        answered.wait(held, [&] { return open < in_flight; });
        ++open;
        held.unlock();
        page.send(args, [&](std::string envelope) {
            std::lock_guard guard(lock);
            --open;
            ++done;
            if (!answered_ok(envelope) && failed++ == 0) first_failure = envelope.substr(0, 200);
            answered.notify_all();
        });
    }
    std::unique_lock held(lock);
    answered.wait(held, [&] { return done == kRequests; });
    if (failed) std::fprintf(stderr, "%d of %d calls failed, the first: %s\n", failed, kRequests, first_failure.c_str());
    return failed == 0;
}

// One untimed call first: after an idle spell the fake has closed the kept
// connection, and a call that meets it is reported here, not timed.
void refresh_connection(Page& page, const std::string& args) {
    std::promise<std::string> answer;
    page.send(args, [&answer](std::string envelope) { answer.set_value(std::move(envelope)); });
    const std::string envelope = answer.get_future().get();
    if (!answered_ok(envelope)) std::fprintf(stderr, "the first call after an idle spell failed: %s\n", envelope.c_str());
}

double ours_fetches(Page& page, const std::string& args, int in_flight) {
    refresh_connection(page, args);
    const auto start = Clock::now();
    if (!fetch_all(page, args, in_flight)) return -1;
    return seconds_since(start);
}

double curl_run(std::vector<std::string> command) {
    const auto start = Clock::now();
    if (!quenmarrow::bench::run_command(std::move(command))) {
        std::fprintf(stderr, "curl failed\n");
        return -1;
    }
    return seconds_since(start);
}

// The resident peak of this process in KiB, and its reset to the current size.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One 64 MiB answer forwarded and written as the answer's text; its length, or -1.
long long big_answer_text(const std::string& origin) {
    auto validated = bridge::validate_request(origin, {origin + "/v1/sync/skills?offset=-2", "GET", {}, {}});
    if (!validated) return -1;
    std::promise<std::string> text;
    bridge::forward(**bridge::http_client(), *validated, {}, std::nullopt, [](std::function<void()> job) { job(); },
                    [&text](bridge::FetchResult result) {
                        text.set_value(result ? quenmarrow::json::write_text(*result) : std::string());
                    });
    const std::string written = text.get_future().get();
    return written.size() > k64MiB ? static_cast<long long>(written.size()) : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    for (int i = 1; i < argc; ++i) only += argv[i];
    auto runs = [&only](char c) { return only.empty() || only.find(c) != std::string::npos; };
    const fs::path root = fs::temp_directory_path() / ("qm-bench-sync-bridge-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto ca = std::make_shared<quenmarrow::testing::TestCa>();
    quenmarrow::testing::TrustedCa trusted(*ca);
    FakeCloud fake(ca);
    quenmarrow::testing::ScriptedAnswer small;
    small.method = "GET";
    small.target = "/v1/sync/skills?offset=-1";
    small.body = std::string(2048, 'x');
    fake.script(small);
    quenmarrow::testing::ScriptedAnswer big;
    big.method = "GET";
    big.target = "/v1/sync/skills?offset=-2";
    big.body = std::string(k64MiB, 'y');
    fake.script(std::move(big));

    const std::string url = fake.origin() + "/v1/sync/skills?offset=-1";
    const std::string args =
        nlohmann::json{{"request", {{"url", url}, {"method", "GET"}, {"headers", nlohmann::json::array()}}}}.dump();
    const std::string requests = (root / "requests.curlrc").string();
    {
        std::ofstream out(requests);
        for (int i = 0; i < kRequests; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const std::vector<std::string> curl_sequential{"curl", "-s", "--no-progress-meter", "--fail", "--cacert", ca->ca_file(), "-K", requests};
    std::vector<std::string> curl_parallel = curl_sequential;
    curl_parallel.insert(curl_parallel.begin() + 1, {"-Z", "--parallel-max", std::to_string(kInFlight)});
    const std::vector<std::string> curl_big{"curl", "-s", "--fail", "--cacert", ca->ca_file(), "-o", "/dev/null",
                                            fake.origin() + "/v1/sync/skills?offset=-2"};

    Page page(fake.origin());
    // One warm call, so the client and its connection exist before timing, as for curl's own start.
    if (!fetch_all(page, args, 1)) {
        std::fprintf(stderr, "the bridge's warm-up calls failed\n");
        return 1;
    }
    std::vector<double> sequential, parallel, whole;
    long worst_growth_kib = 0;
    std::mt19937 order{std::random_device{}()};
    for (int round = 1; round <= kRounds; ++round) {
        double a = 0, a_curl = 1, b = 0, b_curl = 1, c = 0, c_curl = 1;
        long long written = 0;
        long growth = 0, with_fake = 0;
        // Which side goes first is drawn anew for every case, so neither always meets the other's leftovers.
        auto in_random_order = [&order](std::function<void()> first, std::function<void()> second) {
            if (order() % 2) std::swap(first, second);
            first();
            second();
        };
        if (runs('a'))
            in_random_order([&] { a = ours_fetches(page, args, 1); },
                            [&] { a_curl = curl_run(curl_sequential); });
        if (runs('b'))
            in_random_order([&] { b = ours_fetches(page, args, kInFlight); },
                            [&] { b_curl = curl_run(curl_parallel); });
        if (runs('c')) {
            long curl_growth = 0;
            in_random_order(
                [&] {
                    refresh_connection(page, args);
                    reset_peak();
                    const long before = peak_kib();
                    const auto start = Clock::now();
                    written = big_answer_text(fake.origin());
                    c = seconds_since(start);
                    with_fake = peak_kib() - before;
                },
                [&] {
                    // The fake serves in this process: its own growth, while curl reads, is taken off.
                    reset_peak();
                    const long before = peak_kib();
                    c_curl = curl_run(curl_big);
                    curl_growth = peak_kib() - before;
                });
            growth = with_fake - curl_growth;
        }
        if (a < 0 || a_curl <= 0 || b < 0 || b_curl <= 0 || written < 0 || c_curl <= 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        worst_growth_kib = std::max(worst_growth_kib, growth);
        std::printf("round %d: sequential %.3f s vs curl %.3f s; 8 in flight %.3f s vs curl -Z %.3f s; "
                    "64 MiB %.3f s vs curl %.3f s, peak growth %.1f MiB (%.1f MiB with the fake's)\n",
                    round, a, a_curl, b, b_curl, c, c_curl, growth / 1024.0, with_fake / 1024.0);
        sequential.push_back(a / a_curl);
        parallel.push_back(b / b_curl);
        whole.push_back(c / c_curl);
    }
    std::printf("(a) %d sequential cloud_sync_fetch / curl -K: median ratio %.2f (goal <= 1.2)\n", kRequests,
                median(sequential));
    std::printf("(b) %d in flight / curl -Z --parallel-max %d: median ratio %.2f (goal <= 1.2)\n", kInFlight,
                kInFlight, median(parallel));
    std::printf("(c) 64 MiB answer text / curl -o /dev/null: median ratio %.2f (goal <= 2.5), "
                "worst peak growth %.2f x 64 MiB (goal <= 2.5)\n",
                median(whole), worst_growth_kib / (64.0 * 1024.0));
    fs::remove_all(root);
    return 0;
}

#endif
