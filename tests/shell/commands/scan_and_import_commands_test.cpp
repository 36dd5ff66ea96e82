// The inventory scan and the URL import through the real command path: the
// scan's event, the thread its file work runs on, and the URL import against
// the fake GitHub hosts, answered as the page sees its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "commands_fixture.h"
#include "platform/sys/hooks.h"
#include "staging/archive_fixture.h"
#include "support/fake_github.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using testing::FakeGithub;
using testing::GithubAtFake;
using testing::GithubLogEntry;
using testing::GithubRoute;
using json = nlohmann::json;
namespace hooks = platform::sys::hooks;

// Sends scan_inventory and prepare_url_import as text calls and compares the answers with the
// events pushed, the folders left in staging and the requests received. The scan tests record the
// ids of the blocking threads first and then hook the folder read, so the reading thread can be
// looked up among them. The import tests point the GitHub hosts at a fake whose routes must be set
// before the call, and its request log shows what was asked for and in which order.
constexpr const char* kApi = "api.github.com";
constexpr const char* kCodeload = "codeload.github.com";
constexpr const char* kArchivePath = "/acme/tools/tar.gz/refs/heads/main";
// This is 25 * 1,048,576 bytes. The tests send a body of exactly this size, which is accepted, and
// one a byte longer, which is refused.
constexpr std::uint64_t kArchiveCap = 26'214'400;
constexpr std::string_view kDownloadFailed =
    R"({"code":"NETWORK","message":"The GitHub skill could not be downloaded and validated.","field":"sourceUrl","recoverable":true})";

// The isolated test mode for one scope, confined to `root`; the runtime's
// threads only read it inside the calls made meanwhile.
class TestMode {
public:
    // The marker file and the environment variable carry the same 64-character nonce, the file
    // with a line end added. The files are prepared before the variables are set, so the mode is
    // not switched on over a half-made root.
    explicit TestMode(const std::filesystem::path& root) {
        const std::string nonce(64, 'a');
        testing::write_file((root / ".quenmarrow-test-root").native(), nonce + "\n");
        // This replaces the permission bits, so the owner keeps full access and group and others
        // have none.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all);
        ::setenv("QUENMARROW_TEST_ROOT", root.c_str(), 1);
        ::setenv("QUENMARROW_TEST_PARENT", root.parent_path().c_str(), 1);
        ::setenv("QUENMARROW_TEST_NONCE", nonce.c_str(), 1);
        ::setenv("QUENMARROW_TEST_MODE", "1", 1);
    }
    // The variables are removed, not put back to earlier values, so the tests that follow in this
    // process run outside the mode.
    ~TestMode() {
        for (const char* name : {"QUENMARROW_TEST_MODE", "QUENMARROW_TEST_ROOT", "QUENMARROW_TEST_PARENT",
                                 "QUENMARROW_TEST_NONCE"})
            ::unsetenv(name);
    }
};

// The same gzip stream grown to exactly `size` bytes by a header comment.
std::string padded_to(const std::string& gz, std::size_t size) {
    // Byte 3 of a gzip header holds its flags. Zero means no optional fields, so the header is
    // exactly ten bytes long and can be cut at offset 10.
    EXPECT_EQ(static_cast<unsigned char>(gz.at(3)), 0u) << "a header without optional fields";
    // Even an empty comment needs its closing zero byte, so the smallest possible growth is one
    // byte.
    EXPECT_GE(size, gz.size() + 1);
    std::string out = gz.substr(0, 10);
    out[3] = 0x10;  // FCOMMENT
    // For a size five above the original, four letters and the zero byte are added: 10 + 4 + 1
    // plus the original's remaining size - 10 bytes gives size + 5. The checksum at the stream's
    // end covers the unpacked data, so it stays valid.
    out.append(size - gz.size() - 1, 'c');
    out.push_back('\0');
    out.append(gz.substr(10));
    return out;
}

GithubRoute route_of(std::string body, int status = 200, std::string type = "application/octet-stream") {
    GithubRoute route;
    route.status = status;
    route.body = std::move(body);
    route.content_type = std::move(type);
    return route;
}

class ScanAndImportCommands : public CommandsFixture {
protected:
    // The names come in whatever order the iterator gives, so the text is only good for comparing
    // two listings of the same unchanged folder.
    std::string staging_names() {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(h.library + "/Staging"))
            names += entry.path().filename().string() + " ";
        return names;
    }
};

TEST(ScanWithoutLibrary, IsRefusedAndPushesNothing) {
    CommandHarness h;
    const std::string answer = h.call("scan_inventory");
    EXPECT_EQ(answer, mapped("Choose a Quenmarrow Library first"));
    EXPECT_EQ(json::parse(answer)["error"]["code"], "LIBRARY_UNAVAILABLE");
    EXPECT_TRUE(h.sink->texts().empty());
}

TEST_F(ScanAndImportCommands, AScanPushesTheStateItAnswersAndReadsOnTheBlockingPool) {
    testing::make_dirs(agent + "/found");
    testing::write_file(agent + "/found/SKILL.md", "---\nname: found\n---\nFound\n");

    // Every thread of the blocking pool, each seen while all of them are busy.
    std::set<std::thread::id> blocking;
    std::mutex seen;
    // Shared with the tasks: one may still be leaving its wait when the test ends.
    auto all_busy = std::make_shared<std::latch>(4);
    // A task holds its thread until four have arrived, so no thread can serve two of them and the
    // set ends with four ids. With fewer than four blocking threads the latch would never open and
    // the test would hang.
    for (int i = 0; i < 4; ++i)
        h.runtime->spawn_blocking([&, all_busy] {
            {
                std::lock_guard lock(seen);
                blocking.insert(std::this_thread::get_id());
            }
            all_busy->arrive_and_wait();
        });
    all_busy->wait();

    hooks::ScopedHooks scoped;
    std::optional<std::thread::id> reader;
    // The action runs inside the matching openat call, so the id it stores is that of the thread
    // doing the scan's file work.
    hooks::before_call({platform::sys::Call::openat, agent + "/found"}, 1,
                       [&] { reader = std::this_thread::get_id(); });
    const std::string answer = h.call("scan_inventory");
    const json result = value_of(answer);
    ASSERT_TRUE(result.contains("state")) << answer;
    EXPECT_EQ(result["discoveredSkills"], 1);
    ASSERT_TRUE(reader) << "the scan never opened the found folder";
    {
        std::lock_guard lock(seen);
        EXPECT_EQ(blocking.size(), 4u);
        EXPECT_TRUE(blocking.contains(*reader)) << "the scan read outside the blocking pool";
    }
    ASSERT_EQ(events(), std::vector<std::string>{"inventory:scan_completed"});
    const std::string pushed = event_text(0);
    // The prefix {"state": is 9 characters long, and the last ,"reason" ends the state, as the
    // state itself may contain that text. For {"state":{"a":1},"reason":"x"} the search finds 16,
    // and 16 - 9 = 7 characters give {"a":1}.
    const std::string state_text = pushed.substr(9, pushed.rfind(",\"reason\"") - 9);
    // The two closing braces end the answer's value and the answer itself. Comparing text instead
    // of parsed values also holds both to the same key order.
    EXPECT_NE(answer.find("\"state\":" + state_text + "}}"), std::string::npos)
        << "the pushed state is the answered one";
}

TEST_F(ScanAndImportCommands, BothCommandsRunInTheIsolatedTestMode) {
    TestMode mode(h.dir.path());
    const std::string scanned = h.call("scan_inventory");
    // The wrong-host message below is the ordinary validation error, which shows that the mode
    // leaves the import command's own checks in place.
    EXPECT_TRUE(value_of(scanned).contains("scannedLocations")) << scanned;
    EXPECT_EQ(h.call("prepare_url_import", R"({"sourceUrl":"https://example.com/acme/tools"})"),
              mapped("Enter a valid GitHub URL"));
}

class UrlImportCommand : public ScanAndImportCommands {
protected:
    FakeGithub fake;
    // Declared after fake because it is built from it; members are destroyed in reverse order, so
    // the redirection ends before the fake does.
    GithubAtFake pointed{fake};

    std::string import(const std::string& url) {
        return h.call("prepare_url_import", json{{"sourceUrl", url}}.dump());
    }
};

TEST_F(UrlImportCommand, TheBranchDecidesTheRequestsAndACapSizedArchiveIsPrepared) {
    const std::string archive = staging::lint_archive();
    fake.set_route(kCodeload, kArchivePath, route_of(padded_to(archive, kArchiveCap)));
    const json plan = value_of(import("https://github.com/acme/tools/tree/main/skills/lint"));
    EXPECT_EQ(plan["kind"], "url_import") << plan;
    EXPECT_EQ(plan["status"], "prepared");
    // The URL names its branch, so the archive is the sole request and no default branch is looked
    // up.
    EXPECT_EQ(fake.log(), (std::vector<GithubLogEntry>{{kCodeload, kArchivePath}}));
    EXPECT_EQ(events(), std::vector<std::string>{});

    // A second fake starts with an empty log, so the requests of the import without a branch can
    // be compared whole.
    FakeGithub other;
    GithubAtFake at_other(other);
    other.set_route(kApi, "/repos/acme/tools",
                    route_of(R"({"default_branch":"main"})", 200, "application/json"));
    other.set_route(kCodeload, kArchivePath, route_of(archive));
    EXPECT_EQ(value_of(import("https://github.com/acme/tools"))["status"], "prepared");
    // Without a branch in the URL, the default branch has to be fetched first, since the archive's
    // path is built from it.
    EXPECT_EQ(other.log(),
              (std::vector<GithubLogEntry>{{kApi, "/repos/acme/tools"}, {kCodeload, kArchivePath}}));
}

TEST_F(UrlImportCommand, FailuresAreAnsweredAsThePageSeesThem) {
    fake.set_route(kApi, "/repos/acme/tools",
                   route_of(R"({"default_branch":"a b"})", 200, "application/json"));
    EXPECT_EQ(import("https://github.com/acme/tools"),
              mapped("GitHub branch contains unsupported characters"));
    // The branch name is refused before it becomes part of an archive path, so the archive host
    // sees no request.
    EXPECT_EQ(fake.log_of(kCodeload), std::vector<GithubLogEntry>{});

    const std::string url = "https://github.com/acme/tools/tree/main/skills/lint";
    fake.set_route(kCodeload, kArchivePath, route_of(padded_to(staging::lint_archive(), kArchiveCap + 1)));
    EXPECT_EQ(import(url), CommandHarness::error(kDownloadFailed));

    fake.set_route(kCodeload, kArchivePath, route_of("{}", 404, "application/json"));
    EXPECT_EQ(import(url), CommandHarness::error(kDownloadFailed));
    EXPECT_TRUE(command_error("GitHub archive was unavailable: HTTP status 404").code == "NETWORK");

    // The archive itself is good here and just the folder named in the URL is missing, so the
    // failure comes after the download, when staging could already hold something.
    const std::string staged_before = staging_names();
    fake.set_route(kCodeload, kArchivePath, route_of(staging::lint_archive()));
    EXPECT_EQ(json::parse(import("https://github.com/acme/tools/tree/main/missing"))["ok"], false);
    EXPECT_EQ(staging_names(), staged_before);
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(UrlImportCommand, AnOversizedArchiveIsRefusedBeforeItIsSentWhole) {
    GithubRoute endless;
    // 40 MiB is 41,943,040 bytes, well over the cap of 26,214,400. Chunked sending announces no
    // total length, so the limit has to be applied while the bytes arrive.
    endless.generated_bytes = 40ull << 20;
    endless.chunked = true;
    fake.set_route(kCodeload, kArchivePath, endless);
    EXPECT_EQ(import("https://github.com/acme/tools/tree/main"), CommandHarness::error(kDownloadFailed));
    // The check asks merely for less than the whole, because some bytes past the cap may already
    // be on their way when the client stops.
    EXPECT_LT(fake.body_bytes_sent(), 40ull << 20);
}

}  // namespace
}  // namespace quenmarrow::shell
