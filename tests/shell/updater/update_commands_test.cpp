// The self-update commands through the dispatcher against the loopback fake:
// the release constants, the isolated test mode, the check's answers and the
// install's refusals, each leaving the executable byte-identical.
#include "shell/updater/update_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <future>

#include "../recording_sink.h"
#include "common/uuid.h"
#include "platform/update/package_install.h"
#include "platform/update/release_binding.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "shell/page_request.h"
#include "service/quenmarrow_service.h"
#include "shell/rejection.h"
#include "shell/updater/release_config.h"
#include "shell/updater/updater.h"
#include "support/crash_harness.h"
#include "update_world.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::SignOptions;
using testing::UpdateWorld;

// Builds the expected rejection by passing the text through domain_error_value, so most
// expectations name only the message. The JSON constants below are written out in full and pin
// what that mapping yields for their texts.
json dto_of(const std::string& text) { return domain_error_value(CoreError(text)); }

const json kUnavailableInBuild = {
    {"code", "UPDATE_UNAVAILABLE"},
    {"message",
     "Updates are unavailable in this build. Install an official signed release to receive updates."},
    {"recoverable", false}};
const json kIsolatedMode = {{"code", "UPDATE_UNAVAILABLE"},
                            {"message", "Updates are unavailable in this isolated test mode."},
                            {"recoverable", false}};

// Gives the machine name the kernel reports, for example x86_64. Tests put "linux-" before it to
// name the platform entry or package file that fits the host running them.
std::string machine() {
    utsname name{};
    uname(&name);
    return name.machine;
}

// Joins a fake update server, an application and a dispatcher for the update commands, so a test
// can drive a command by name and then look at the server's request counts and the executable on
// disk. The order of the members matters: dispatcher is built from app.handle, so app comes before
// it, and world is destroyed last.
class UpdateCommandsTest : public ::testing::Test {
protected:
    // This body runs after dispatcher has been built, so the commands find the service in the
    // application state when they run, not when they are registered.
    UpdateCommandsTest() { app.state->manage(world.service); }

    // Runs one command to its end: the reply callback fills a promise and get() blocks until that
    // has happened, so callers see a finished command even if the answer comes from another
    // thread. The promise is held by a shared pointer because it cannot be copied itself, while
    // the callback that captures it then can be.
    CommandAnswer call(std::string name, json args = json::object()) {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        CommandCall c{std::move(name), std::move(args),
                      [answer](CommandAnswer a) { answer->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatcher.dispatch(c));
        return answer->get_future().get();
    }
    // Returns the value of a command that should succeed. A wrong outcome is recorded with EXPECT
    // because the fatal ASSERT forms cannot be used in a function that returns a value; the caller
    // then goes on with whatever was answered.
    json ok(std::string name, json args = json::object()) {
        auto answer = call(std::move(name), std::move(args));
        EXPECT_TRUE(answer.ok) << answer.value().dump();
        return answer.value();
    }
    json rejected(std::string name, json args = json::object()) {
        auto answer = call(std::move(name), std::move(args));
        EXPECT_FALSE(answer.ok) << answer.value().dump();
        return answer.value();
    }
    // Checks that a refused or failed update left no trace: the old bytes, the old mode 0751 and
    // no leftover files. The mask 07777 drops the file type bits that stat puts in the same field.
    // The front() call is evaluated only when its expectation fails, so it does not run on an
    // empty list.
    void expect_untouched() {
        EXPECT_EQ(testing::read_file(world.executable), testing::kOldExecutable);
        struct stat info {};
        ASSERT_EQ(::stat(world.executable.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0751u);
        EXPECT_TRUE(world.leftovers().empty()) << world.leftovers().front();
    }

    UpdateWorld world;
    TestApp app;
    CommandDispatcher dispatcher{app.handle, update_commands()};
};

TEST_F(UpdateCommandsTest, ReleaseConstantsDecideConfiguredAndTheCheck) {
    // A 204 means there is no newer release, so the one configured row below ends in "current"
    // without needing a manifest.
    world.server.set("/latest.json", {204});
    const std::string key = world.key.public_key_text();
    const std::string line = world.key.key_line();
    // The key text is split into its comment line and its key line, so that rows can join them
    // again with one part damaged or with other line ends.
    const std::string comment = key.substr(0, key.find('\n'));
    struct Row {
        std::string endpoint, key;
        std::optional<std::string> failure;  // none: configured
    };
    const std::string endpoint = world.server.endpoint();
    // Blank values count as missing and give the unavailable text, even when they hold spaces,
    // tabs or line ends. The configured row has blanks around the endpoint and CRLF line ends in
    // the key, and both are accepted. The key rows each damage one thing: the key line cut to 49
    // characters, its first two characters replaced, the character at index 20 turned into "-"
    // with the length kept, another comment line, or no key line.
    const std::vector<Row> rows = {
        {"", key, std::string(updater::kUpdatesUnavailableInBuild)},
        {" \t\n ", key, std::string(updater::kUpdatesUnavailableInBuild)},
        {endpoint, "  \r\n", std::string(updater::kUpdatesUnavailableInBuild)},
        {"https://", key, "The compiled updater endpoint is invalid."},
        {"http://h/latest.json", key, "The compiled updater endpoint must use HTTPS."},
        {"https://u:p@h/latest.json", key, "The compiled updater endpoint must not contain credentials."},
        {"https://u@h/latest.json", key, "The compiled updater endpoint must not contain credentials."},
        {" " + endpoint + "\n", comment + "\r\n" + line + "\r\n", std::nullopt},
        {endpoint, comment + "\n" + line.substr(0, 49), "The compiled updater public key is invalid."},
        {endpoint, comment + "\n" + "XW" + line.substr(2), "The compiled updater public key is invalid."},
        {endpoint, comment + "\n" + line.substr(0, 20) + "-" + line.substr(21),
         "The compiled updater public key is invalid."},
        {endpoint, "untrusted comment\n" + line, "The compiled updater public key is invalid."},
        {endpoint, comment, "The compiled updater public key is invalid."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endpoint + " | " + row.key);
        // The settings have to be applied before the status is asked, since the status, the
        // compiled configuration and the check below all depend on them.
        world.apply(row.endpoint, row.key);
        EXPECT_EQ(ok("get_release_status"),
                  (json{{"configured", !row.failure}, {"currentVersion", "0.2.0"}}));
        // The configuration is also read directly, because the status tells only whether it is
        // valid, while the error here carries the reason that the check must then report
        // unchanged.
        auto config = updater::ReleaseConfig::compiled();
        if (row.failure) {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().message(), *row.failure);
            auto answer = rejected("check_for_update");
            EXPECT_EQ(answer, dto_of(*row.failure));
            // For this text the answer is compared with the written-out JSON as well, so a change
            // in domain_error_value cannot alter both sides of the comparison unnoticed.
            if (*row.failure == updater::kUpdatesUnavailableInBuild) {
                EXPECT_EQ(answer, kUnavailableInBuild);
            }
        } else {
            ASSERT_TRUE(config) << config.error().message();
            // The value handed on is Base64 of exactly the two lines, each ending in LF.
            EXPECT_EQ(config->public_key, testing::standard_base64(comment + "\n" + line + "\n"));
            EXPECT_EQ(ok("check_for_update"), (json{{"status", "current"}, {"currentVersion", "0.2.0"}}));
        }
    }
}

TEST_F(UpdateCommandsTest, TheDefaultBuildIsNotConfigured) {
    // Takes away the settings that the world put in place, which leaves the values of a build
    // without release constants.
    platform::update::set_test_update_settings(std::nullopt);
    auto answer = call("get_release_status");
    ASSERT_TRUE(answer.ok);
    // Compares the text of the envelope and not the parsed value, so the key order and the spacing
    // count too.
    EXPECT_EQ(envelope_text(answer),
              R"({"ok":true,"value":{"configured":false,"currentVersion":"0.2.0"}})");
    EXPECT_EQ(rejected("check_for_update"), kUnavailableInBuild);
    EXPECT_EQ(rejected("install_update", {{"expectedVersion", "0.3.0"}}), kUnavailableInBuild);
    // The refusals must come before any network access: a status, a check and an install together
    // made no request.
    EXPECT_EQ(world.server.requests(), 0u);
}

// Each value in a child, so the environment of the test process stays as it is.
TEST_F(UpdateCommandsTest, OnlyTestModeOneRefusesBeforeAnyRequest) {
    // With a 204 the rows that are not isolated have fixed outcomes: the check says "current" and
    // the install finds that the update is gone.
    world.server.set("/latest.json", {204});
    struct Row {
        const char* value;
        bool isolated;
    };
    for (Row row : {Row{"1", true}, Row{"true", false}, Row{"01", false}, Row{"", false}}) {
        SCOPED_TRACE(row.value);
        // The server's counter is read in the parent before and after the child. An isolated row
        // adds nothing; the others add two requests, one for the check and one for the manifest
        // that the install fetches again.
        std::size_t before = world.server.requests();
        // The child reports through its exit code: 0 for success, 10 when the release status was
        // wrong, 11 when an isolated row was not refused as expected, and 12 when an ordinary row
        // did not behave normally.
        auto end = testing::run_in_child([&] {
            // The parent's runtime threads do not exist in the child: a fresh application.
            TestApp child;
            child.state->manage(world.service);
            CommandDispatcher commands{child.handle, update_commands()};
            // The fixture's own call() goes through the parent's dispatcher, so the child needs
            // this copy bound to its own.
            auto call = [&](std::string name, json args = json::object()) {
                auto answer = std::make_shared<std::promise<CommandAnswer>>();
                CommandCall c{std::move(name), std::move(args),
                              [answer](CommandAnswer a) { answer->set_value(std::move(a)); }};
                commands.dispatch(c);
                return answer->get_future().get();
            };
            ::setenv("QUENMARROW_TEST_MODE", row.value, 1);
            // The release status does not depend on the test mode: it must say configured in every
            // row, also in the one where check and install are refused.
            bool configured =
                call("get_release_status").value() == json{{"configured", true}, {"currentVersion", "0.2.0"}};
            auto check = call("check_for_update");
            auto install = call("install_update", {{"expectedVersion", "0.3.0"}});
            if (!configured) return 10;
            if (row.isolated)
                return check.value() == kIsolatedMode && install.value() == kIsolatedMode && !check.ok ? 0 : 11;
            return check.ok && check.value()["status"] == "current" &&
                           install.value() == dto_of("The update is no longer available.")
                       ? 0
                       : 12;
        });
        EXPECT_FALSE(end.killed);
        EXPECT_EQ(end.code, 0) << end.describe();
        EXPECT_EQ(world.server.requests() - before, row.isolated ? 0u : 2u);
    }
}

TEST_F(UpdateCommandsTest, CheckAnswersFromTheManifest) {
    // Takes the manifest by value, so each row changes a copy of its own. Existing keys are
    // overwritten and new ones added.
    auto with = [&](json manifest, json extra) {
        for (auto& [k, v] : extra.items()) manifest[k] = v;
        return manifest;
    };
    auto base = [&](const std::string& version) { return world.manifest(version, "#!/bin/sh\necho new\n"); };
    struct Row {
        std::string what;
        FakeAnswer answer;
        json expected;
    };
    // The expected answer for version 0.3.0-beta.1, with notes and time as the varying parts. The
    // build metadata row offers another version and so spells out its whole answer.
    auto available = [](json notes, json published) {
        return json{{"status", "available"},
                    {"currentVersion", "0.2.0"},
                    {"version", "0.3.0-beta.1"},
                    {"notes", notes},
                    {"publishedAt", published}};
    };
    const json current = {{"status", "current"}, {"currentVersion", "0.2.0"}};
    // Published times keep their own offset and are not moved to UTC. The hour loses its leading
    // zero, the fraction drops trailing zeros but keeps at least one digit, and the offset gains
    // seconds: 09:05:07.120+05:30 becomes "9:05:07.12 +05:30:00", and 12:00:00Z becomes
    // "12:00:00.0 +00:00:00". The last row has its package at the top level, without a platforms
    // object, and the signature "x" there does not stop the check from offering it.
    const std::vector<Row> rows = {
        {"204", {204}, current},
        {"same version", {200, base("0.2.0").dump()}, current},
        {"lower version", {200, base("0.1.9").dump()}, current},
        // Build metadata breaks the tie, none lowest.
        {"build metadata only",
         {200, base("0.2.0+build.5").dump()},
         {{"status", "available"},
          {"currentVersion", "0.2.0"},
          {"version", "0.2.0+build.5"},
          {"notes", nullptr},
          {"publishedAt", nullptr}}},
        {"pre-release of a higher one", {200, base("0.3.0-beta.1").dump()}, available(nullptr, nullptr)},
        {"notes and Z time",
         {200, with(base("0.3.0-beta.1"), {{"notes", "Fixes"}, {"pub_date", "2026-03-01T12:00:00Z"}}).dump()},
         available("Fixes", "2026-03-01 12:00:00.0 +00:00:00")},
        {"offset time",
         {200, with(base("0.3.0-beta.1"), {{"pub_date", "2026-03-01T09:05:07.120+05:30"}}).dump()},
         available(nullptr, "2026-03-01 9:05:07.12 +05:30:00")},
        {"negative offset",
         {200, with(base("0.3.0-beta.1"), {{"pub_date", "2026-03-01T00:00:59.000000001-08:45"}}).dump()},
         available(nullptr, "2026-03-01 0:00:59.000000001 -08:45:00")},
        {"top-level package",
         {200,
          json{{"version", "0.3.0-beta.1"}, {"url", world.server.origin() + "/package"}, {"signature", "x"}}
              .dump()},
         available(nullptr, nullptr)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        world.server.set("/latest.json", row.answer);
        auto answer = call("check_for_update");
        ASSERT_TRUE(answer.ok) << answer.value().dump();
        EXPECT_EQ(answer.value(), row.expected);
    }
    // The record's own text keeps the declared key order and writes absent values as null.
    world.server.set("/latest.json", {200, base("0.3.0-beta.1").dump()});
    // The rows above compare parsed objects, where key order plays no part, so the order has to be
    // checked on the text written from the record itself.
    auto direct = updater::check(*world.service, "0.2.0");
    ASSERT_TRUE(direct);
    EXPECT_EQ(
        quenmarrow::json::write_text(*direct),
        R"({"status":"available","currentVersion":"0.2.0","version":"0.3.0-beta.1","notes":null,"publishedAt":null})");
}

TEST_F(UpdateCommandsTest, CheckFailuresNameTheirReason) {
    auto base = world.manifest("0.3.0", "pkg");
    // Each row starts from the same valid manifest and changes a copy, so the failure it names
    // comes from that one change.
    auto with = [&](json extra) {
        json manifest = base;
        for (auto& [k, v] : extra.items()) manifest[k] = v;
        return manifest;
    };
    // The platforms object is replaced as a whole, so the package remains only under a machine
    // name that the host does not report.
    json other_machine = with({{"platforms", {{"linux-riscv128", base["platforms"]["linux-x86_64"]}}}});
    struct Row {
        std::string what;
        FakeAnswer answer;
        // An empty reason means that only the common prefix is checked. The array row uses this,
        // so the rest of its wording is left open.
        std::string reason;
    };
    // In the row over 1 MiB the notes alone are 1048576 bytes long, so the JSON around them takes
    // the manifest past the limit. The redirect row shows that the manifest request does not
    // follow redirects, unlike the package download, where hops are allowed.
    const std::vector<Row> rows = {
        {"yesterday",
         {200, with({{"pub_date", "yesterday"}}).dump()},
         "the update manifest pub_date is not RFC 3339"},
        {"status 500", {500, "oops"}, "the update endpoint answered HTTP 500"},
        {"redirect",
         {302, "", world.server.origin() + "/elsewhere"},
         "the update endpoint answered HTTP 302"},
        {"array", {200, "[1,2]"}, ""},
        {"version v1",
         {200, with({{"version", "v0.3.0"}}).dump()},
         "the update manifest version is not a semantic version"},
        {"version 01",
         {200, with({{"version", "0.03.0"}}).dump()},
         "the update manifest version is not a semantic version"},
        {"no package",
         {200, other_machine.dump()},
         "the update manifest has no package for linux-" + machine()},
        {"over 1 MiB",
         {200, with({{"notes", std::string(1 << 20, 'n')}}).dump()},
         "the update manifest is too large"},
        {"stalled",
         {200, "", std::nullopt, std::nullopt, true},
         "the update endpoint did not answer in time"},
    };
    // The short limit keeps the stalled row quick: it is waited out twice, once by the direct
    // check and once by the command. The changed limits are applied before the first row runs.
    world.limits.check_timeout = std::chrono::milliseconds(300);
    world.apply();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        world.server.set("/latest.json", row.answer);
        auto direct = updater::check(*world.service, "0.2.0");
        ASSERT_FALSE(direct);
        const auto& text = direct.error().message();
        EXPECT_TRUE(text.starts_with("Could not check for updates: ")) << text;
        if (!row.reason.empty()) {
            EXPECT_EQ(text, "Could not check for updates: " + row.reason);
        }
        // The command fetches the manifest again and must reject with the text that the direct
        // call gave.
        EXPECT_EQ(rejected("check_for_update"), dto_of(text));
    }
    // No failed check may go on to the package, and the executable must be as it was after all the
    // rows.
    EXPECT_EQ(world.server.count("/package"), 0u);
    expect_untouched();
}

TEST_F(UpdateCommandsTest, InstallRefusalsLeaveTheExecutableAlone) {
    const std::string package = "#!/bin/sh\necho new\n";
    std::array<std::uint8_t, 8> other_id{1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        std::string what;
        std::string expected_version = "0.3.0-beta.1";
        json manifest;
        std::string text;  // the failure text on updater::install
    };
    // Builds the usual manifest but lets the row change how the package is signed. With as_usual
    // nothing is changed, so those rows fail on the version text alone.
    auto signed_as = [&](auto change) {
        SignOptions options;
        change(options);
        return world.manifest("0.3.0-beta.1", package, options);
    };
    auto as_usual = [](SignOptions&) {};
    // Sends the download of each platform's entry to the given address. The entry is a reference
    // into the manifest, so the assignment changes the copy that is returned.
    auto served_at = [&](const std::string& url) {
        json manifest = world.manifest("0.3.0-beta.1", package);
        for (auto& [name, entry] : manifest["platforms"].items()) entry["url"] = url;
        return manifest;
    };
    json changed_byte = world.manifest("0.3.0-beta.1", package);
    // The first two rows show that the expected version is compared as exact text: a leading v or
    // capital letters make it another version. The signature rows change the key id, the signed
    // comment or the signature kind. The address rows are refused both for the manifest's own
    // address and for a redirect that leads to plain HTTP.
    std::vector<Row> rows = {
        {"leading v", "v0.3.0", signed_as(as_usual),
         "The available update changed from v0.3.0 to 0.3.0-beta.1. Check again before installing."},
        {"letter case", "0.3.0-BETA.1", signed_as(as_usual),
         "The available update changed from 0.3.0-BETA.1 to 0.3.0-beta.1. Check again before installing."},
        {"another key id", "0.3.0-beta.1", signed_as([&](SignOptions& o) { o.key_id = other_id; }),
         "Could not install the update: the package was signed by another key"},
        {"changed trusted comment", "0.3.0-beta.1",
         signed_as([](SignOptions& o) { o.global_comment = "timestamp:0\tfile:other"; }),
         "Could not install the update: the package signature is invalid"},
        {"legacy signature", "0.3.0-beta.1", signed_as([](SignOptions& o) { o.legacy = true; }),
         "Could not install the update: the package signature is invalid"},
        {"http package", "0.3.0-beta.1", served_at("http://127.0.0.1:1/package"),
         "Could not install the update: the package address is not an HTTPS address"},
        {"credentials", "0.3.0-beta.1", served_at("https://u:p@127.0.0.1:1/package"),
         "Could not install the update: the package address is not an HTTPS address"},
        {"redirect to http", "0.3.0-beta.1", served_at(world.server.origin() + "/hop"),
         "Could not install the update: the package address is not an HTTPS address"},
        {"package 404", "0.3.0-beta.1", served_at(world.server.origin() + "/missing"),
         "Could not install the update: the package download answered HTTP 404"},
        {"endless redirects", "0.3.0-beta.1", served_at(world.server.origin() + "/loop"),
         "Could not install the update: the package download was redirected too many times"},
        {"over the cap", "0.3.0-beta.1", served_at(world.server.origin() + "/big"),
         "Could not install the update: the package is larger than 1048576 bytes"},
        {"changed byte", "0.3.0-beta.1", changed_byte,
         "Could not install the update: the package signature is invalid"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        world.serve_manifest(row.manifest);
        // The altered package has the length of the signed one, with "nex" in place of "new", so
        // its size gives nothing away and the signature has to catch it. The row comes last, so no
        // other row downloads these bytes.
        if (row.what == "changed byte") world.server.set("/package", {200, "#!/bin/sh\necho nex\n"});
        world.server.set("/hop", {302, "", "http://127.0.0.1:1/package"});
        world.server.set("/loop", {301, "", "/loop"});
        // The body is 4 MiB, 4194304 bytes, against a cap of 1048576.
        world.server.set("/big", {200, "", std::nullopt, std::size_t(4) << 20});
        bool restarted = false;
        // Calling the library function directly lets the test supply the restart step. It reports
        // success and sets a flag, so an install that got this far would show up below.
        auto direct = updater::install(*world.service, "0.2.0", row.expected_version,
                                       [&](const std::function<Result<void>()>&) -> Result<void> {
                                           restarted = true;
                                           return {};
                                       });
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().message(), row.text);
        EXPECT_FALSE(restarted);
        expect_untouched();
        // The same refusal has to come through the command, with the executable checked again
        // after it.
        EXPECT_EQ(rejected("install_update", {{"expectedVersion", row.expected_version}}), dto_of(row.text));
        expect_untouched();
    }
    // Five hops are followed, the sixth is refused: the loop was asked six times per install.
    EXPECT_EQ(world.server.count("/loop"), 12u);

    // With the offer withdrawn, the command answers with a code of its own and marks the error as
    // recoverable.
    world.server.set("/latest.json", {204});
    EXPECT_EQ(rejected("install_update", {{"expectedVersion", "0.3.0-beta.1"}}),
              (json{{"code", "NOT_FOUND"},
                    {"message", "This update is no longer available. Nothing was changed."},
                    {"recoverable", true}}));
    // A missing argument is rejected with a plain string and not with an error object, because the
    // call fails while its arguments are read.
    EXPECT_EQ(rejected("install_update", json::object()),
              "invalid args `expectedVersion` for command `install_update`: command install_update missing "
              "required key "
              "expectedVersion");
    expect_untouched();
}

// Genuine signatures of the release key over packages that are not the offered
// release: each is refused after verification, the executable stays as it was.
TEST_F(UpdateCommandsTest, APackageSignedForAnotherReleaseIsRefused) {
    const std::string package = "#!/bin/sh\necho new\n";
    const std::string here = "linux-" + machine();
    // Picks a platform that differs from the host's in either case: x86_64 on an aarch64 machine
    // and aarch64 on any other.
    const std::string elsewhere = here == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
    // The offered version goes both into the manifest and into the install request, so the two
    // agree and the row can fail only on the signed comment.
    struct Row {
        std::string what, offered, comment;
    };
    // The signed comment has to name exactly one file, and that name has to match the offered
    // version and this platform to the letter. With 0.3.0-rc.1 on offer, a package signed as 0.3.0
    // or as 0.3.0-RC.1 is refused, and so is a matching name with ".old" after it or with a second
    // file beside it.
    const std::vector<Row> rows = {
        {"an old release offered as a new one", "9.9.9", testing::release_trusted_comment("0.0.1", here)},
        {"another platform's build", "0.3.0", testing::release_trusted_comment("0.3.0", elsewhere)},
        {"another file of the same key", "0.3.0", "timestamp:1772366400\tfile:notes.txt"},
        {"no file named", "0.3.0", "timestamp:1772366400"},
        {"the final release for its pre-release", "0.3.0-rc.1", testing::release_trusted_comment("0.3.0", here)},
        {"the version in another case", "0.3.0-rc.1", testing::release_trusted_comment("0.3.0-RC.1", here)},
        {"two files named", "0.3.0",
         testing::release_trusted_comment("0.3.0", here) + "\tfile:quenmarrow-0.0.1-" + here},
        {"a longer name", "0.3.0", "timestamp:1\tfile:quenmarrow-0.3.0-" + here + ".old"},
    };
    const std::string text = "Could not install the update: " +
                             std::string(platform::update::kPackageDoesNotMatchRelease);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SignOptions options;
        options.trusted_comment = row.comment;
        world.serve_manifest(world.manifest(row.offered, package, options));
        // The restart step must not be reached, so the callback itself records a failure if it
        // runs.
        auto direct = updater::install(*world.service, "0.2.0", row.offered,
                                       [](const std::function<Result<void>()>&) -> Result<void> {
                                           ADD_FAILURE() << "restarted";
                                           return {};
                                       });
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().message(), text);
        expect_untouched();
        EXPECT_EQ(rejected("install_update", {{"expectedVersion", row.offered}}), dto_of(text));
        expect_untouched();
    }
    // The same package signed as what it is installs.
    SignOptions options;
    // The comment is written out by hand here, without release_trusted_comment, which pins the
    // file name format: quenmarrow, the version, then the platform.
    options.trusted_comment = "timestamp:1772366400\tfile:quenmarrow-0.3.0-rc.1-" + here;
    world.serve_manifest(world.manifest("0.3.0-rc.1", package, options));
    // The gate fails on purpose to keep the test process from being replaced. Its error comes back
    // without a prefix, and by then the new package is already in place of the executable.
    auto installed = updater::install(*world.service, "0.2.0", "0.3.0-rc.1",
                                      [](const std::function<Result<void>()>&) { return fail("held"); });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "held");
    EXPECT_EQ(testing::read_file(world.executable), package);
}

// A partial download of an earlier run goes at the run's first check and
// before every download; nothing else beside the executable is touched.
TEST_F(UpdateCommandsTest, StalePartialDownloadsAreRemovedAndNothingElse) {
    namespace fs = std::filesystem;
    const std::string prefix(platform::update::kUpdateFilePrefix);
    // Each call gives a new path made of the update prefix and a fresh UUID, the shape of name
    // that a partial download has.
    auto stale = [&] { return world.dir / (prefix + common::new_uuid_v4()); };
    const std::string first = stale(), uuid_folder = stale(), link = stale(), locked = stale();
    // This name and the next share the prefix but do not qualify as downloads: one has its UUID in
    // capitals, the other has no UUID at all. Both must stay.
    const std::string upper = world.dir / (prefix + "6F9619FF-8B86-4D01-B42D-00CF4FC964FF");
    const std::string notes = world.dir / (prefix + "notes");
    const std::string other_user = stale();
    testing::write_file(first, std::string(4096, 'p'));
    testing::write_file(notes, "kept");
    testing::write_file(upper, "kept");
    testing::write_file(world.dir / "target", "kept");
    // The folder and the link have matching names but are not regular files, so they must survive.
    // The link's target is relative and resolves to the file "target" beside it.
    fs::create_directory(uuid_folder);
    fs::create_symlink("target", link);
    testing::write_file(locked, "a running download");
    // The lock stands for a download that is still running. An flock lock belongs to the open
    // file, so it also holds against another open of the same path within this process.
    int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Giving a file to another user needs root. Without it the file is not created, and that is
    // why its existence is later compared with root.
    const bool root = ::geteuid() == 0;
    if (root) {
        testing::write_file(other_user, "someone else's");
        ASSERT_EQ(::chown(other_user.c_str(), 65534, 65534), 0);
    }

    world.server.set("/latest.json", {204});
    // This is the first check of the run, so it does the sweep. Only the unlocked regular file
    // with a matching name goes.
    EXPECT_EQ(ok("check_for_update"), (json{{"status", "current"}, {"currentVersion", "0.2.0"}}));
    EXPECT_FALSE(fs::exists(first));
    for (const auto& kept : {notes, upper, uuid_folder, locked})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::exists(other_user), root);
    ::close(held);

    // Later checks of the run leave the folder alone; the next download sweeps it.
    const std::string second = stale();
    // A new leftover that appears after the first check. It has to outlast the next check and
    // disappear with the install below.
    testing::write_file(second, "partial");
    EXPECT_EQ(ok("check_for_update")["status"], "current");
    EXPECT_TRUE(fs::exists(second));
    world.serve_manifest(world.manifest("0.3.0", "#!/bin/sh\necho new\n"));
    // The install fails at the restart gate, after its download, so the sweep that comes before
    // the download has already happened.
    auto installed = updater::install(*world.service, "0.2.0", "0.3.0",
                                      [](const std::function<Result<void>()>&) { return fail("held"); });
    ASSERT_FALSE(installed);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(locked));  // its download ended with the lock
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::is_directory(uuid_folder));
}

TEST_F(UpdateCommandsTest, InstallReplacesTheExecutableThenRestartsThroughTheGate) {
    const std::string package = "#!/bin/sh\necho new\n";
    json manifest = world.manifest("0.3.0", package);
    // Each platform entry is pointed at the first hop, so the package is reached through two
    // redirects, within the five that are allowed.
    for (auto& [name, entry] : manifest["platforms"].items()) entry["url"] = world.server.origin() + "/hop1";
    world.serve_manifest(manifest);
    // The relative address resolves against /hop1 and so leads to /hop2. The next answer uses
    // another redirect status and a full address, which covers both forms.
    world.server.set("/hop1", {302, "", "hop2"});
    world.server.set("/hop2", {307, "", world.server.origin() + "/package"});
    int gates = 0;
    // The gate is handed the action that would restart, but does not call it, so nothing is
    // executed. At this point the executable must already hold the new package: replacement comes
    // before the restart.
    auto installed = updater::install(*world.service, "0.2.0", "0.3.0",
                                      [&](const std::function<Result<void>()>&) -> Result<void> {
                                          ++gates;
                                          EXPECT_EQ(testing::read_file(world.executable), package);
                                          return fail("stopped before the exec");
                                      });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "stopped before the exec");
    EXPECT_EQ(gates, 1);
    struct stat info {};
    ASSERT_EQ(::stat(world.executable.c_str(), &info), 0);
    // The new file has to take over the mode 0751 of the one it replaced.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_TRUE(world.leftovers().empty());
    EXPECT_EQ(world.server.count("/hop2"), 1u);
}

}  // namespace
}  // namespace quenmarrow::shell

namespace quenmarrow::shell {
namespace {

// The restart is held back; it records whether another process could take the library's lock then.
class HeldRestart final : public platform::update::SelfUpdateService {
public:
    HeldRestart(std::shared_ptr<platform::update::SelfUpdateService> real, std::string lock_file)
        : real_(std::move(real)), lock_file_(std::move(lock_file)) {}
    // Creating the updater is passed to the real service, so the check, the download and the
    // replacement run as usual and only the restart is held back.
    std::expected<std::unique_ptr<platform::update::Updater>, platform::update::CreateFailure> create(
        std::string_view endpoint, std::string_view key_value) override {
        return real_->create(endpoint, key_value);
    }
    // Takes its reading while the caller is still inside the restart, the one moment when the lock
    // matters. The returned text is reported as the reason for the failed install.
    std::string restart() override {
        lockable_at_restart = lockable();
        return "the exec was held back";
    }
    // Tries the lock from a child process with LOCK_NB, so a held lock gives an immediate no
    // instead of a wait. The lock ends with the child, so the probe leaves nothing held. A file
    // that cannot be opened and a killed child both count as not lockable.
    bool lockable() const {
        auto end = testing::run_in_child([&] {
            int fd = ::open(lock_file_.c_str(), O_RDWR | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
        });
        return !end.killed && end.code == 0;
    }
    // Stays empty until restart() runs, which separates a restart that did not happen from one
    // that found the lock free.
    std::optional<bool> lockable_at_restart;

private:
    std::shared_ptr<platform::update::SelfUpdateService> real_;
    std::string lock_file_;
};

TEST(UpdateRestart, WaitsForTheLibraryCoordinationWhenALibraryIsConfigured) {
    UpdateWorld world;
    testing::TempDir home;
    auto manager = std::make_shared<service::FolderAccessManager>(
        false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>());
    auto service = service::QuenmarrowService::create(home / "config/settings.json", manager);
    // The library has to be configured before the install, since its lock file is what the restart
    // is expected to hold.
    ASSERT_TRUE(service->configure_library(home / "library"));
    auto held =
        std::make_shared<HeldRestart>(world.service, home / "library/Library Data/plan-execution.lock");
    TestApp app;
    // The type is given explicitly so that the service is stored under its base type, the one the
    // commands ask for, and not as HeldRestart.
    app.state->manage<platform::update::SelfUpdateService>(held);
    app.state->manage(service);
    CommandDispatcher dispatcher{app.handle, update_commands()};

    world.serve_manifest(world.manifest("0.3.0", "#!/bin/sh\necho new\n"));
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    CommandCall c{"install_update", {{"expectedVersion", "0.3.0"}}, [answer](CommandAnswer a) {
                      answer->set_value(std::move(a));
                  }};
    ASSERT_TRUE(dispatcher.dispatch(c));
    auto result = answer->get_future().get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value(), dto_of("Could not install the update: the exec was held back"));
    // The value is read only after this check, so an install that failed before the restart ends
    // the test here.
    ASSERT_TRUE(held->lockable_at_restart);
    EXPECT_FALSE(*held->lockable_at_restart) << "the restart ran without the library's lock";
    // Once the command has answered, the lock must be free again. This also shows that the probe
    // can succeed, which gives the refusal seen during the restart its meaning.
    EXPECT_TRUE(held->lockable());
}

}  // namespace
}  // namespace quenmarrow::shell
