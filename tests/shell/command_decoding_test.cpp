// Decoding of every registered command's arguments through the real router and
// table, exact names only, and the readers of the record arguments.
#include <gtest/gtest.h>

#include "cloud/cloud_auth.h"
#include "cloud/sync_bridge/catalog_cache.h"
#include "models/cloud_links.h"
#include "models/update_consent.h"
#include "shell/command_registry.h"
#include "support/command_harness.h"
#include "support/memory_secret_store.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;

// The prefix ends with the opening quote of a JSON string, so an envelope whose error is an object
// does not match, and neither does a success. That separates a text refusal given before the body
// from an error record.
bool plain_rejection(const std::string& envelope) { return envelope.starts_with(R"({"ok":false,"error":")"); }

// Calls each registered command with nothing but its name. A row with arguments has to be refused
// at its first key, and a row without any has to get past decoding, whatever its body then
// answers.
TEST(CommandDecoding, AnEmptyObjectStopsAtTheFirstArgumentKeyOrReachesTheBody) {
    CommandHarness h;
    // Start-up shares CloudAuth and the catalog cache, which cloud commands receive.
    cloud::CloudAuthParts parts;
    parts.store = std::make_shared<testing::MemorySecretStore>();
    h.state->manage(std::make_shared<cloud::CloudAuth>(std::move(parts)));
    h.state->manage(std::make_shared<cloud::sync_bridge::CatalogCache>(h.dir / "config/catalog-cache"));
    for (const Command& command : command_table()) {
        // The lookup is dereferenced unchecked, so the loop relies on every registered command
        // having a row of the same name.
        const CommandRow& row = *find_command_row(command.name);
        const std::string name(row.name);
        const auto answer = h.call(name);
        // The body really runs here, in a harness with no set-up beyond the shared values, so its
        // answer may be a success or an error record. A shared value that was not managed would
        // show up as a plain text rejection.
        if (row.arguments.empty()) {
            EXPECT_FALSE(plain_rejection(answer)) << name << ": " << answer;
        } else {
            // Reading stops at the first key, so later ones are not named. For
            // `set_cloud_upload_slug` the text names `skillId` and says nothing of `slug`. This
            // works because no row starts with an optional argument.
            const std::string key(row.arguments[0].key);
            EXPECT_EQ(answer,
                      CommandHarness::rejected("invalid args `" + key + "` for command `" + name +
                                               "`: command " + name + " missing required key " + key));
        }
    }
}

TEST(CommandDecoding, OnlyTheExactNameReachesACommand) {
    CommandHarness h;
    // The four spellings rule out case folding, trimming, and prefix matching in either direction:
    // one differs in case, one has a trailing space, one is a letter short and one a letter long.
    for (std::string name : {"Get_App_State", "get_app_state ", "get_app_stat", "list_projectsx"})
        EXPECT_EQ(h.call(name), CommandHarness::rejected("Command " + name + " not found"));
    // With a valid name but an array as payload, the message blames `args` as a whole because
    // there is no key to look up yet.
    EXPECT_EQ(
        h.call("get_app_state", "[]"),
        CommandHarness::rejected("invalid args `args` for command `get_app_state`: expected a JSON object"));
    // A refused call must leave no trace: no dialog, no event and no settings file.
    EXPECT_TRUE(h.dialogs->shown().empty());
    EXPECT_TRUE(h.sink->texts().empty());
    EXPECT_FALSE(std::filesystem::exists(h.settings_path));
}

TEST(CommandDecoding, AMissingSharedValueNamesItsKeyAndCommand) {
    // The full command table is used but the service is not shared, so a command that asks for
    // `service` fails on injection.
    CommandHarness h(command_table(), {.dialog_service = nullptr, .share_service = false});
    EXPECT_EQ(h.call("get_app_state"),
              CommandHarness::rejected("shared value `service` is not available to command `get_app_state`"));
    // Injected values come first, before any argument is read.
    EXPECT_EQ(
        h.call("set_auto_update", R"({"enabled":"yes"})"),
        CommandHarness::rejected("shared value `service` is not available to command `set_auto_update`"));
    // A value the page sends under an injected key is never read.
    EXPECT_EQ(h.call("list_projects", R"({"service":{"x":1},"app":null})"),
              CommandHarness::rejected("shared value `service` is not available to command `list_projects`"));
}

// Runs one reader directly, without the router or a command body. The command name and the key are
// fixed because they become part of the error text, which reason() spells the same way.
template <class T>
ArgResult<T> read_argument(const nlohmann::json& value) {
    const nlohmann::json args = {{"choice", value}};
    return ArgumentReader<T>::read(CommandArgs("resolve_local_change", args), "choice");
}

// Adds the prefix that read_argument's fixed command and key produce, so the tables below list
// just the part that differs.
std::string reason(std::string_view tail) {
    return "invalid args `choice` for command `resolve_local_change`: " + std::string(tail);
}

TEST(CommandDecoding, LocalChangeChoiceReadsTheTextOrTheOneKeyObject) {
    using models::LocalChangeChoice;
    using nlohmann::json;
    // Both accepted forms are covered: the bare text, and an object whose single key is the choice
    // and whose value is null.
    EXPECT_EQ(read_argument<LocalChangeChoice>("keep_mine"), LocalChangeChoice::KeepMine);
    EXPECT_EQ(read_argument<LocalChangeChoice>(json{{"take_cloud", nullptr}}), LocalChangeChoice::TakeCloud);
    // An object passes three checks: exactly one key, a known name, and null as the value.
    // `{"keep_mine":1}` has a known name, so the complaint is about the integer, while two keys
    // and no keys share one message.
    const std::pair<json, std::string> failures[] = {
        {"keep", "unknown variant `keep`, expected `keep_mine` or `take_cloud`"},
        {json{{"keep", nullptr}}, "unknown variant `keep`, expected `keep_mine` or `take_cloud`"},
        {3, "invalid type: integer `3`, expected string or map"},
        {nullptr, "invalid type: null, expected string or map"},
        {json::array({"keep_mine"}), "invalid type: sequence, expected string or map"},
        {json{{"keep_mine", 1}}, "invalid type: integer `1`, expected unit variant"},
        {json{{"keep_mine", nullptr}, {"take_cloud", nullptr}},
         "invalid value: map, expected map with a single key"},
        {json::object(), "invalid value: map, expected map with a single key"},
    };
    // The error text is itself JSON, a quoted string, so the expected sentence is dumped as JSON
    // before the comparison.
    for (const auto& [value, text] : failures) {
        auto read = read_argument<LocalChangeChoice>(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error().text(), nlohmann::json(reason(text)).dump()) << value.dump();
    }
}

TEST(CommandDecoding, UpdateConsentNeedsBothTexts) {
    using models::UpdateConsent;
    using nlohmann::json;
    // An unknown key such as `extra` is ignored rather than refused.
    auto read =
        read_argument<UpdateConsent>(json{{"reviewToken", "t"}, {"candidateHash", "h"}, {"extra", 1}});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (UpdateConsent{"t", "h"}));
    // An array is read by position, the review token first and the candidate hash second.
    EXPECT_EQ(read_argument<UpdateConsent>(json::array({"t", "h"})), (UpdateConsent{"t", "h"}));
    // A bare text is neither an object nor an array, so the message quotes it. Those inner quotes
    // are escaped when the expected text is dumped below.
    const std::pair<json, std::string> failures[] = {
        {json{{"reviewToken", "t"}}, "missing field `candidateHash`"},
        {json{{"reviewToken", 1}, {"candidateHash", "h"}}, "invalid type: integer `1`, expected a string"},
        {"t", "invalid type: string \"t\", expected struct UpdateConsent"},
    };
    for (const auto& [value, text] : failures) {
        auto failed = read_argument<UpdateConsent>(value);
        ASSERT_FALSE(failed) << value.dump();
        EXPECT_EQ(failed.error().text(), nlohmann::json(reason(text)).dump()) << value.dump();
    }
}

}  // namespace
}  // namespace quenmarrow::shell
