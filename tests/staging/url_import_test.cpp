// prepare_url_import against the fake GitHub hosts into a real library: the
// requests it makes, how each failure of the road is worded, the download cap,
// time-outs, and what a finished or failed import leaves in the library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "archive_fixture.h"
#include "service/library_fixture.h"
#include "platform/http/test_connect_to.h"
#include "support/fake_cloud.h"
#include "support/fake_github.h"

namespace quenmarrow::service {
namespace {

using testing::FakeGithub;
using testing::GithubAtFake;
using testing::GithubLogEntry;
using testing::GithubRoute;
namespace fs = std::filesystem;

// Each test scripts answers by host and path on a fake, runs prepare_url_import through the real
// service, and compares the plan or the error text, then often the Staging folder and the
// library's tables. An address without a branch first asks the API host for the default branch and
// then the archive host for the archive; an address with "/tree/<branch>" goes straight to the
// archive host. Setting a route again for the same host and path replaces the earlier answer, so
// the order of set_route and import calls matters within a test.
constexpr const char* kApi = "api.github.com";
constexpr const char* kCodeload = "codeload.github.com";
constexpr const char* kRepoPath = "/repos/acme/tools";
constexpr const char* kArchivePath = "/acme/tools/tar.gz/refs/heads/main";

// The body is not checked, so the same helper also serves answers that are not JSON at all.
GithubRoute json_route(std::string body, int status = 200) {
    GithubRoute route;
    route.status = status;
    route.body = std::move(body);
    route.content_type = "application/json";
    return route;
}

// Status and content type stay at the route's defaults; tests change the returned route for
// stalls, redirects or chunked bodies before setting it.
GithubRoute archive_route(std::string bytes) {
    GithubRoute route;
    route.body = std::move(bytes);
    return route;
}

class UrlImportTest : public LibraryFixture {
protected:
    FakeGithub fake;
    // Built from fake and therefore declared after it, so that it is also destroyed first.
    std::unique_ptr<GithubAtFake> pointed = std::make_unique<GithubAtFake>(fake);

    // Serves both requests of an import. The branch goes unescaped into the JSON and the archive
    // path, so a test can pass a name that the importer must refuse.
    void serve_lint(const std::string& branch = "main") {
        fake.set_route(kApi, kRepoPath,
                       json_route("{\"name\":\"tools\",\"default_branch\":\"" + branch + "\"}"));
        fake.set_route(kCodeload, "/acme/tools/tar.gz/refs/heads/" + branch,
                       archive_route(staging::lint_archive()));
    }
    // Reduces an import to "ok" or its error text. The plan is dropped, but after "ok" its staged
    // folder remains in the library.
    std::string import_message(const std::string& url) { return outcome(service->prepare_url_import(url)); }
    std::vector<std::string> staging_folders() {
        std::vector<std::string> names;
        if (!fs::exists(library + "/Staging")) return names;
        for (const auto& entry : fs::directory_iterator(library + "/Staging")) {
            std::string name = entry.path().filename().string();
            // These three names are not counted as import folders, so their presence does not
            // disturb the checks.
            if (name != "Transactions" && name != "Pending" && name != "Quarantine") names.push_back(name);
        }
        return names;
    }
    // Looks at the disk, the manifests and the plans separately, because a folder without a row,
    // or a row without a folder, is also a leftover.
    void expect_nothing_staged() {
        EXPECT_EQ(staging_folders(), std::vector<std::string>{});
        EXPECT_EQ(rows("SELECT name FROM staging_manifests"), std::vector<std::string>{});
        EXPECT_EQ(rows("SELECT id FROM change_plans"), std::vector<std::string>{});
    }
};

TEST_F(UrlImportTest, WithoutABranchTheDefaultBranchIsAskedFirst) {
    // The routes exist in the address's mixed case alone, while the address also ends in a slash
    // that must not reach the request path.
    fake.set_route(kApi, "/repos/Acme/Tools", json_route("{\"default_branch\":\"main\"}"));
    fake.set_route(kCodeload, "/Acme/Tools/tar.gz/refs/heads/main", archive_route(staging::lint_archive()));
    auto plan = service->prepare_url_import("https://github.com/Acme/Tools/");
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "url_import");
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    EXPECT_EQ(fake.log(), (std::vector<GithubLogEntry>{{kApi, "/repos/Acme/Tools"},
                                                       {kCodeload, "/Acme/Tools/tar.gz/refs/heads/main"}}))
        << "the address's own case is what is requested";
}

TEST_F(UrlImportTest, ABranchInTheAddressMakesOneRequestAndStagesTheFolder) {
    serve_lint();
    auto plan = service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    ASSERT_TRUE(plan) << plan.error().message();
    // serve_lint has also set the API route, so a log with just the archive request shows that the
    // default branch was not asked for.
    EXPECT_EQ(fake.log(), (std::vector<GithubLogEntry>{{kCodeload, kArchivePath}}));
    ASSERT_EQ(plan->operations.size(), 1u);
    const auto& commit = std::get<models::CommitImport>(plan->operations[0]);
    // The coordinate joins owner, repository, branch and folder: acme/tools, then @main, then
    // /skills/lint. The database rows below must carry the same text.
    EXPECT_EQ(commit.source_path, "github:acme/tools@main/skills/lint");
    // This library has no stored revision of the skill yet, so its identity is still provisional;
    // an update of a known skill has false here.
    EXPECT_TRUE(commit.provisional_identity);
    EXPECT_EQ(commit.file_count, 1u);
    EXPECT_EQ(testing::read_file(commit.staged_content + "/SKILL.md"), "---\nname: lint\n---\nLint\n");
    EXPECT_EQ(staging_folders().size(), 1u);
    // rows joins the columns of a result row with "|". The skill itself counts as "managed", while
    // its entry in artifact_sources names "github".
    EXPECT_EQ(
        rows("SELECT source_kind, publisher_evidence_json FROM skills WHERE id='" + commit.skill_id + "'"),
        std::vector<std::string>{"managed|{\"kind\":\"repository\",\"source\":\"Technical GitHub source; not "
                                 "display metadata\",\"value\":\"github:acme/tools@main/skills/lint\"}"});
    EXPECT_EQ(rows("SELECT skill_id, source_kind, source_coordinate FROM artifact_sources"),
              std::vector<std::string>{commit.skill_id + "|github|github:acme/tools@main/skills/lint"});
    // The import succeeds and still opens a review, since the archive's SKILL.md has a name but no
    // Quenmarrow metadata.
    EXPECT_EQ(
        rows("SELECT kind, details_json FROM review_items WHERE status='open'"),
        std::vector<std::string>{
            "metadata_required|{\"summary\":\"Add Quenmarrow metadata before importing this artifact.\"}"});
}

TEST_F(UrlImportTest, ADefaultBranchOutsideTheSegmentRuleStopsBeforeTheArchive) {
    // The archive route for this branch exists as well, so the empty log below comes from the
    // refusal and not from an unanswered request.
    serve_lint("ma in");
    EXPECT_EQ(import_message("https://github.com/acme/tools"),
              "GitHub branch contains unsupported characters");
    EXPECT_EQ(fake.log_of(kCodeload), std::vector<GithubLogEntry>{});
}

TEST_F(UrlImportTest, RedirectsFollowOnlyToTheDownloadHosts) {
    serve_lint();
    GithubRoute moved;
    moved.status = 302;
    moved.location = "https://codeload.github.com/meta/tools";
    // Replaces the answer set by serve_lint: the API host now sends the metadata request on to the
    // archive host, which is an allowed target.
    fake.set_route(kApi, kRepoPath, moved);
    fake.set_route(kCodeload, "/meta/tools", json_route("{\"default_branch\":\"main\"}"));
    // With the branch in the address the API is not asked, so this import does not meet the
    // redirect; the next one does.
    EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"), "ok");
    EXPECT_EQ(import_message("https://github.com/acme/tools"), "ok");

    GithubRoute to_web;
    to_web.status = 302;
    // Even the host of the address the user gives is refused as a redirect target.
    to_web.location = "https://github.com/acme/tools/archive/main.tar.gz";
    fake.set_route(kCodeload, kArchivePath, to_web);
    EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"),
              "Could not download GitHub repository: redirect target is not an allowed GitHub download host");
    // An empty log shows that the target was refused before a request went to it.
    EXPECT_EQ(fake.log_of("github.com"), std::vector<GithubLogEntry>{});

    // A chain: four hops followed, the fifth answered redirect stops it.
    for (int hop = 0; hop < 5; ++hop) {
        GithubRoute next;
        next.status = 302;
        // The location is a bare path, so it has to be resolved against the host that sent it. The
        // archive path leads to /hop1 and so on up to /hop4, whose redirect to /hop5 is the fifth
        // and is not followed.
        next.location = "/hop" + std::to_string(hop + 1);
        fake.set_route(kCodeload, hop == 0 ? std::string(kArchivePath) : "/hop" + std::to_string(hop), next);
    }
    EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"),
              "Could not download GitHub repository: too many redirects");
    // The same four redirects now end in an archive, which fixes the limit from the accepted side.
    fake.set_route(kCodeload, "/hop4", archive_route(staging::lint_archive()));
    EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"), "ok");
}

TEST_F(UrlImportTest, AnswersThatAreNotUsable) {
    // One byte more than the 1,048,576 allowed. Spaces after the JSON keep it valid, so nothing
    // but its size can be the reason for the refusal.
    const std::string big(1'048'577, ' ');
    // A wrong status, an absent branch, a branch of the wrong type, text that is not JSON, and
    // 200,000 open brackets, which a parser that recurses for each level might not survive.
    const std::pair<GithubRoute, std::string> repository_cases[] = {
        {json_route("{}", 500), "GitHub repository was unavailable: HTTP status 500"},
        {json_route("{\"name\":\"tools\"}"), "GitHub returned invalid repository metadata: "},
        {json_route("{\"default_branch\":7}"), "GitHub returned invalid repository metadata: "},
        {json_route("<html>"), "GitHub returned invalid repository metadata: "},
        {json_route(std::string(200'000, '[')), "GitHub returned invalid repository metadata: "},
        {json_route("{\"default_branch\":\"main\"}" + big),
         "GitHub returned invalid repository metadata: the answer is larger than 1048576 bytes"},
    };
    for (const auto& [route, message] : repository_cases) {
        fake.set_route(kApi, kRepoPath, route);
        std::string got = import_message("https://github.com/acme/tools");
        // Just the start is compared, because some messages go on with details of the parse error.
        EXPECT_TRUE(got.starts_with(message)) << got;
    }
    // The API route still holds the last bad answer, but the branch in the address means it is not
    // asked.
    fake.set_route(kCodeload, kArchivePath, json_route("{}", 404));
    EXPECT_TRUE(import_message("https://github.com/acme/tools/tree/main")
                    .starts_with("GitHub archive was unavailable: HTTP status 404"));
    expect_nothing_staged();
}

TEST_F(UrlImportTest, TheDownloadCapHoldsWhileTheArchiveIsRead) {
    const std::string url = "https://github.com/acme/tools/tree/main";
    // 25 * 1024 * 1024 = 26,214,400 bytes is still allowed. The bytes are no archive, so the
    // extraction error shows that the cap let them through.
    GithubRoute exact = archive_route(std::string(26'214'400, 'a'));
    fake.set_route(kCodeload, kArchivePath, exact);
    EXPECT_TRUE(import_message(url).starts_with("Invalid GitHub archive: ")) << "it reached extraction";
    // A chunked answer declares no length, so the cap must also hold by counting the bytes that
    // arrive.
    for (bool chunked : {false, true}) {
        GithubRoute over = archive_route(std::string(26'214'401, 'a'));
        over.chunked = chunked;
        fake.set_route(kCodeload, kArchivePath, over);
        EXPECT_EQ(import_message(url), "GitHub archive exceeds the 25 MB download limit") << chunked;
    }
    FakeGithub huge;
    // From here on imports go to the second fake, with its own routes and its own count of sent
    // bytes.
    GithubAtFake at_huge(huge);
    GithubRoute endless;
    // 200 MiB are on offer, far more than the cap.
    endless.generated_bytes = 200ull << 20;
    endless.chunked = true;
    huge.set_route(kCodeload, kArchivePath, endless);
    EXPECT_EQ(import_message(url), "GitHub archive exceeds the 25 MB download limit");
    // Well under the 200 MiB on offer shows that the client broke off instead of reading to the
    // end. The margin above 25 MiB leaves room for data already in network buffers.
    EXPECT_LT(huge.body_bytes_sent(), 64ull << 20);
    expect_nothing_staged();
}

TEST_F(UrlImportTest, StalledAnswersTimeOut) {
    const std::pair<const char*, GithubRoute::Stall> cases[] = {
        {"before the status", GithubRoute::Stall::before_status},
        {"after the first bytes", GithubRoute::Stall::after_first_bytes},
    };
    for (const auto& [label, stall] : cases) {
        FakeGithub stalling;
        // Both time limits are cut to one second, so that each case ends quickly.
        GithubAtFake at(stalling, std::chrono::seconds(1), std::chrono::seconds(1));
        GithubRoute route = archive_route(staging::lint_archive());
        route.stall = stall;
        stalling.set_route(kCodeload, kArchivePath, route);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main"),
                  "GitHub import timed out. Check your connection and try again.")
            << label;
        // Three seconds leave some slack over the one-second limits and still catch a wait that
        // runs on.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << label;
    }
    expect_nothing_staged();
}

TEST_F(UrlImportTest, ALocalImportIsNotHeldUpByAStalledDownload) {
    GithubRoute route = archive_route(staging::lint_archive());
    route.stall = GithubRoute::Stall::after_first_bytes;
    fake.set_route(kCodeload, kArchivePath, route);
    // The download runs on its own thread, because it cannot finish before release_stalls is
    // called further down.
    auto pending = std::async(std::launch::async,
                              [&] { return import_message("https://github.com/acme/tools/tree/main"); });
    while (fake.log().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has seen the request in the log, so the download is under way and stalled
    // from here on.
    make_skill(library + "/Incoming/local", "local");
    // If the download held a lock that a local import needs, this call would block, as the stall
    // is released after it.
    EXPECT_EQ(outcome(service->prepare_local_import(library + "/Incoming/local")), "ok");
    // Must come before get, which would otherwise wait on the stalled answer.
    fake.release_stalls();
    EXPECT_TRUE(pending.get().starts_with("GitHub download failed: "));
}

TEST_F(UrlImportTest, BrokenConnectionsAndForeignCertificates) {
    GithubRoute cut = archive_route(staging::lint_archive());
    // The connection ends inside the body, so the client has to notice an incomplete answer
    // instead of extracting what it received.
    cut.close_midway = true;
    fake.set_route(kCodeload, kArchivePath, cut);
    EXPECT_TRUE(
        import_message("https://github.com/acme/tools/tree/main").starts_with("GitHub download failed: "));

    FakeGithub foreign;  // its own CA, which nothing trusts
    // Connections go to the foreign server while the trusted certificate authority is still the
    // first fake's, so the TLS handshake must fail.
    GithubAtFake at(foreign, fake.ca());
    serve_lint();
    EXPECT_TRUE(
        import_message("https://github.com/acme/tools").starts_with("Could not inspect GitHub repository: "));
    // No request was logged, so nothing was sent to a server that had not proved its identity.
    EXPECT_EQ(foreign.log(), std::vector<GithubLogEntry>{});
    expect_nothing_staged();
}

TEST_F(UrlImportTest, TwoImportsAtOnceEachStageTheirOwnFolder) {
    serve_lint();
    // A second repository with different text, so the two imports concern different skills.
    fake.set_route(kCodeload, "/acme/other/tar.gz/refs/heads/main",
                   archive_route(staging::lint_archive("Other\n")));
    // std::launch::async forces a thread for each import; with the default policy both could run
    // one after the other inside get.
    auto first = std::async(std::launch::async, [&] {
        return service->prepare_url_import("https://github.com/acme/tools/tree/main");
    });
    auto second = std::async(std::launch::async, [&] {
        return service->prepare_url_import("https://github.com/acme/other/tree/main");
    });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    // A shared folder would let one import overwrite what the other had staged.
    EXPECT_NE(std::get<models::CommitImport>(a->operations[0]).staged_content,
              std::get<models::CommitImport>(b->operations[0]).staged_content);
    EXPECT_EQ(staging_folders().size(), 2u);
}

TEST_F(UrlImportTest, HostileArchivesLeaveNothingStaged) {
    // In turn: a path that climbs out with "..", a symbolic link (tar type '2') to a folder
    // outside, an archive whose one file lies outside the selected folder "s", and a selected
    // folder that has a file but no SKILL.md.
    const std::pair<std::string, std::string> cases[] = {
        {staging::gz(staging::code_archive({staging::file("tools-main/../x")})),
         "GitHub archive contains an unsafe path"},
        {staging::gz(staging::code_archive({staging::typed("tools-main/s/l", '2', "/etc")})),
         "GitHub archive contains a link or unsupported entry"},
        {staging::gz(staging::code_archive({staging::file("tools-main/a/b")})),
         "The selected GitHub path contains no files"},
        {staging::gz(staging::code_archive({staging::file("tools-main/s/notes.md")})),
         "A skill must contain SKILL.md"},
    };
    for (const auto& [archive, message] : cases) {
        fake.set_route(kCodeload, "/acme/tools/tar.gz/refs/heads/main", archive_route(archive));
        EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/s"), message);
    }
    expect_nothing_staged();
    // The skill's row must not appear either when its content was refused.
    EXPECT_EQ(rows("SELECT id FROM skills"), std::vector<std::string>{});
}

// One folder entry named by a pax path, the way a hostile archive nests deep at little cost.
std::string deep_folder_archive(std::size_t levels, std::size_t name_bytes) {
    std::string path = "tools-main";
    // Each level adds a slash and the name, so 8,000 levels of one letter add 16,000 characters to
    // the path.
    for (std::size_t i = 0; i < levels; ++i) path += "/" + std::string(name_bytes, 'a');
    testing::TarEntry deep = staging::folder(path + "/");
    // A plain tar header has room for about 255 bytes of path, so the long name travels in a pax
    // record.
    deep.long_name = testing::LongName::pax;
    return staging::gz(staging::code_archive({staging::file("tools-main/SKILL.md", "---\nname: t\n---\n"), deep}));
}

TEST_F(UrlImportTest, DeepFolderArchivesAreRefusedBeforeAnyFolderIsMade) {
    // Two shapes have many levels with short names, and the third has fewer levels but a path of
    // about 200,000 characters, so both depth and length are covered.
    const std::pair<std::size_t, std::size_t> shapes[] = {{8000, 1}, {12000, 1}, {1000, 200}};
    for (const auto& [levels, name_bytes] : shapes) {
        SCOPED_TRACE(levels);
        std::string below;
        // Builds the path as the message shows it: without the archive's top folder and without a
        // leading slash.
        for (std::size_t i = 0; i < levels; ++i) below += (i ? "/" : "") + std::string(name_bytes, 'a');
        fake.set_route(kCodeload, kArchivePath, archive_route(deep_folder_archive(levels, name_bytes)));
        // The message quotes the first 200 characters of the path, so its length stays bounded
        // however long the entry's name is.
        EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main"), "Unsafe path: " + below.substr(0, 200));
    }
    expect_nothing_staged();
    // A discard that cannot finish leaves a review behind, so an empty table says that no cleanup
    // ran into trouble.
    EXPECT_EQ(rows("SELECT kind FROM review_items"), std::vector<std::string>{});
}

// `entries` below the top, SKILL.md included, as files whose paths imply every folder.
std::string implied_folders_archive(std::size_t entries) {
    std::vector<testing::TarEntry> files{staging::file("tools-main/SKILL.md", "---\nname: t\n---\n")};
    // SKILL.md is already one entry, hence entries - 1. For 4,000 that leaves 3,999: nineteen
    // chains of 200 and one of 199.
    for (std::size_t left = entries - 1, chain = 0; left > 0; ++chain) {
        const std::size_t take = std::min<std::size_t>(left, 200);
        std::string path = "tools-main/c" + std::to_string(chain);
        // The folder "c" and take - 2 folders "d" make take - 1 folders, and the file "f"
        // completes the count. For take = 200 that is 199 folders and one file.
        for (std::size_t i = 1; i + 1 < take; ++i) path += "/d";
        // With one entry left there is no room for a folder, so the file goes directly into the
        // top folder.
        files.push_back(staging::file(take == 1 ? "tools-main/f" + std::to_string(chain) : path + "/f"));
        // A full chain has a path of roughly 400 characters, more than a plain tar header can
        // hold.
        files.back().long_name = testing::LongName::pax;
        left -= take;
    }
    return staging::gz(staging::code_archive(files));
}

TEST_F(UrlImportTest, FoldersAnArchiveImpliesCountTowardTheEntryLimit) {
    const std::string url = "https://github.com/acme/tools/tree/main";
    // 4,000 entries and the root make 4,001, one more than allowed, though the archive itself
    // lists just 21 files.
    fake.set_route(kCodeload, kArchivePath, archive_route(implied_folders_archive(4000)));
    EXPECT_EQ(import_message(url), "Skill contains too many filesystem entries");
    expect_nothing_staged();
    EXPECT_EQ(rows("SELECT kind FROM review_items"), std::vector<std::string>{});

    // 3,999 below the root: the root makes 4,000.
    fake.set_route(kCodeload, kArchivePath, archive_route(implied_folders_archive(3999)));
    auto plan = service->prepare_url_import(url);
    ASSERT_TRUE(plan) << plan.error().message();
    // SKILL.md and one file for each of the 20 chains; the implied folders count toward the limit
    // but not toward file_count.
    EXPECT_EQ(std::get<models::CommitImport>(plan->operations[0]).file_count, 21u);
}

// A status outside 2xx that is not followed is the request's refusal, never content.
TEST_F(UrlImportTest, RedirectAnswersWithoutAUsableTargetAreRefused) {
    serve_lint();
    // An allowed host, with a valid archive served at that path. If a status that must not be
    // followed were followed, the import would succeed and the test would notice.
    const std::string good = "https://codeload.github.com/acme/tools/moved";
    fake.set_route(kCodeload, "/acme/tools/moved", archive_route(staging::lint_archive()));
    struct Row {
        int status;
        std::optional<std::string> location;
    };
    // The first three rows are redirects with no location, an empty one and a blank one. Statuses
    // 300 and 304 are refused even with a usable location.
    const Row rows_[] = {{302, std::nullopt}, {301, ""}, {307, " "}, {300, std::nullopt},
                         {300, good},         {304, std::nullopt}, {304, good}};
    for (const auto& [status, location] : rows_) {
        SCOPED_TRACE(status);
        // The body is a valid archive, so taking the answer for content would end in "ok" instead
        // of the expected refusal.
        GithubRoute route = archive_route(staging::lint_archive());
        route.status = status;
        route.location = location;
        // HTTP allows no body in a 304 answer.
        if (status == 304) route.body.clear();
        fake.set_route(kCodeload, kArchivePath, route);
        EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"),
                  "GitHub archive was unavailable: HTTP status " + std::to_string(status));
    }
    expect_nothing_staged();

    // The same rule for the metadata request: the body names a valid branch, but a 302 without a
    // location must not be read as an answer.
    GithubRoute described = json_route("{\"default_branch\":\"main\"}", 302);
    fake.set_route(kApi, kRepoPath, described);
    EXPECT_EQ(import_message("https://github.com/acme/tools"), "GitHub repository was unavailable: HTTP status 302");

    GithubRoute moved;
    moved.status = 302;
    // The counterpart to the refused rows: the same location with status 302 is followed, so the
    // refusals above come from the status and not from the target.
    moved.location = good;
    fake.set_route(kCodeload, kArchivePath, moved);
    EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main/skills/lint"), "ok");
}

// The code-archive host answered by a raw listener with the fake's certificate,
// so a huge head goes out in one write.
TEST_F(UrlImportTest, AnAnswerHeadTooLargeToReadIsADownloadFailure) {
    // The head is left without its closing blank line; the server's answer below adds the content
    // length and then the blank line.
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200'000; ++i) many += "x-n" + std::to_string(i) + ": v\r\n";
    const std::pair<const char*, std::string> heads[] = {
        {"one 50 MB header", "HTTP/1.1 200 OK\r\nx-big: " + std::string(50u << 20, 'h') + "\r\n"},
        {"200,000 small headers", std::move(many)},
    };
    // A valid archive follows each head, so the import could succeed if the head were accepted.
    const std::string archive = staging::lint_archive();
    for (const auto& [label, head] : heads) {
        SCOPED_TRACE(label);
        testing::RawTlsServer raw(fake.ca(), head + "content-length: " + std::to_string(archive.size()) +
                                                 "\r\n\r\n" + archive);
        // Sends connections for the archive host to this server's port. Each round starts a new
        // server, so this has to be set again.
        platform::http::set_test_connect_to({{kCodeload, raw.port()}});
        EXPECT_EQ(import_message("https://github.com/acme/tools/tree/main"),
                  "GitHub download failed: the answer broke off or could not be read");
        // One request head means that the failed download was not tried again.
        EXPECT_EQ(raw.heads().size(), 1u);
    }
    expect_nothing_staged();
}

TEST_F(UrlImportTest, ASkillThatGainedARevisionMeanwhileIsRefused) {
    serve_lint();
    auto first = service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    ASSERT_TRUE(first) << first.error().message();
    // The same address leads to the same skill, so the revision stored during the second import
    // belongs under this id.
    const std::string skill = std::get<models::CommitImport>(first->operations[0]).skill_id;
    GithubRoute route = archive_route(staging::lint_archive("Second\n"));
    // Runs after the archive request has arrived and before it is answered, so the skill changes
    // between the start of the import and its end. It stores a revision and puts matching content
    // into the library's Skills folder.
    route.before_answer = [&] {
        make_skill(dir / "meanwhile", "lint");
        store_revision(skill, "lint", dir / "meanwhile");
        fs::create_directories(library + "/Skills/" + skill);
        fs::copy(dir / "meanwhile", library + "/Skills/" + skill + "/content", fs::copy_options::recursive);
    };
    fake.set_route(kCodeload, kArchivePath, route);
    EXPECT_EQ(
        import_message("https://github.com/acme/tools/tree/main/skills/lint"),
        "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it "
        "again.");
    EXPECT_EQ(staging_folders().size(), 1u) << "only the first plan's folder";

    // With the revision known before the download, the plan binds to it.
    fake.set_route(kCodeload, kArchivePath, archive_route(staging::lint_archive("Third\n")));
    // The stored revision exists before this import begins, so nothing changes underneath it. The
    // plan now has two operations: the confirmation of the update comes first and the commit
    // second, no longer with a provisional identity.
    auto bound = service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    ASSERT_TRUE(bound) << bound.error().message();
    ASSERT_EQ(bound->operations.size(), 2u);
    EXPECT_EQ(std::get<models::ConfirmReviewedUpdate>(bound->operations[0]).skill_id, skill);
    EXPECT_FALSE(std::get<models::CommitImport>(bound->operations[1]).provisional_identity);
}

// git's own archive of a small repository, pax global header first.
TEST_F(UrlImportTest, ARealGitArchiveImports) {
    const std::string repo = dir / "repo";
    make_skill(repo + "/skills/lint", "lint");
    testing::write_file(repo + "/skills/lint/run.sh", "#!/bin/sh\n");
    // Mode 740. Git records just whether a file is executable, so the group and other bits set
    // here do not survive the commit.
    fs::permissions(repo + "/skills/lint/run.sh", fs::perms::owner_all | fs::perms::group_read);
    auto run = [&](std::vector<std::string> args) {
        // Runs a command inside the repository and returns its exit code. The fork keeps the
        // change of folder away from the test process.
        pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> argv;
            // execvp wants mutable pointers and a null at the end. They point into args, which
            // lives until the program is replaced.
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            // If the folder or the program is not available, control falls through to _exit(127),
            // which ends the child without running the test process's exit handlers.
            if (::chdir(repo.c_str()) == 0) ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // -1 stands for a child that did not exit by itself, so it cannot be taken for a command's
        // own code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The commands run in this order because each needs the one before: a repository, staged
    // files, a commit, and then the archive of HEAD.
    ASSERT_EQ(run({"git", "-c", "init.defaultBranch=main", "init", "-q"}), 0);
    ASSERT_EQ(run({"git", "add", "."}), 0);
    // Name and address are given on the command line, so the commit does not depend on the git
    // settings of the machine.
    ASSERT_EQ(run({"git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-qm", "x"}),
              0);
    // The prefix puts everything below tools-main/, the top folder that the hand-made archives in
    // these tests use too.
    ASSERT_EQ(
        run({"git", "archive", "--format=tar.gz", "--prefix=tools-main/", "-o", dir / "a.tar.gz", "HEAD"}),
        0);
    fake.set_route(kCodeload, kArchivePath, archive_route(testing::read_file(dir / "a.tar.gz")));
    auto plan = service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    ASSERT_TRUE(plan) << plan.error().message();
    const auto& commit = std::get<models::CommitImport>(plan->operations[0]);
    // SKILL.md and run.sh.
    EXPECT_EQ(commit.file_count, 2u);
    // Mode 755: the file went in as 740, the executable bit came through the archive, and the
    // staged file has the usual mode for an executable.
    EXPECT_EQ(fs::status(commit.staged_content + "/run.sh").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

}  // namespace
}  // namespace quenmarrow::service
