// Snapshots built the same way from both sides, conflicts of held-back cloud
// updates (with the link's current generation), and recognising an own write
// from the link's stored attempts.
#include "cloud/sync/metadata_snapshots.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cloud/sync/own_metadata_write.h"

namespace quenmarrow::cloud::sync {
namespace {

// Only the publisher and the categories vary, as the normalisation cases turn on them. The pack is
// set even when there is no publisher, which lets a case show that the pack is dropped along with
// it.
models::CloudImportSource source_with(std::optional<std::string> publisher,
                                      std::vector<std::string> categories) {
    models::CloudImportSource source;
    if (publisher) source.publisher = models::CloudImportPublisher{"pub", *publisher};
    source.pack = models::CloudImportPack{"pk", "Tools", 0};
    source.categories = std::move(categories);
    // The tags are deliberately not in alphabetical order: the snapshot has to keep the order it
    // was given, so sorting them on one side would break equality.
    source.tags = {"b", "a"};
    source.notes = "notes";
    source.artwork = "art";
    return source;
}

// The publisher is trimmed and cut to 200, and a blank one becomes none and takes the pack with
// it. The category is the first one that is not blank, trimmed and cut to 80.
TEST(MetadataSnapshots, SharedNormalisation) {
    struct Case {
        std::optional<std::string> publisher;
        std::vector<std::string> categories;
        std::optional<std::string> snapshot_publisher, pack, category;
    };
    const std::string hundred(100, 'c');
    // For example, an empty string, two spaces and " tools " give "tools". In the last row é
    // followed by 100 x's keeps é and 79 x's, which is 80 characters but 81 bytes in UTF-8, so the
    // limit counts characters and cannot split one.
    const Case cases[] = {
        {"  Acme  ", {"", "  ", " tools "}, "Acme", "Tools", "tools"},
        {"   ", {hundred}, std::nullopt, std::nullopt, hundred.substr(0, 80)},
        {std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
        {std::string(201, 'p'),
         {"\u00e9" + std::string(100, 'x')},
         std::string(200, 'p'),
         "Tools",
         "\u00e9" + std::string(79, 'x')},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.publisher.value_or("(none)"));
        auto cloud = cloud_metadata_snapshot("T", "D", source_with(each.publisher, each.categories));
        EXPECT_EQ(cloud.publisher, each.snapshot_publisher);
        EXPECT_EQ(cloud.pack, each.pack);
        EXPECT_EQ(cloud.category, each.category);
        EXPECT_EQ(cloud.tags, (std::vector<std::string>{"b", "a"}));
        database::LocalCloudLink link;
        link.title = "T";
        link.short_description = "D";
        // The link gets the same raw values as the source, not the cleaned ones, so both builders
        // have to normalise alike. If only one did, untouched metadata would look like a local
        // edit.
        link.publisher_name = each.publisher;
        link.pack_name = "Tools";
        link.categories = each.categories;
        link.tags = {"b", "a"};
        link.notes = "notes";
        link.artwork = "art";
        EXPECT_EQ(local_metadata_snapshot(link), cloud);
    }
}

TEST(MetadataSnapshots, ThePlaceholderPublisherEqualsNone) {
    database::LocalCloudLink link;
    link.title = "T";
    link.pack_name = "Tools";  // filed under the placeholder publisher: no pack either
    auto source = source_with(std::nullopt, {});
    // source_with fills in tags, notes and artwork, which the bare link does not have. They are
    // cleared so that only the publisher and the pack can make the snapshots differ.
    source.tags.clear();
    source.notes.reset();
    source.artwork.reset();
    EXPECT_EQ(local_metadata_snapshot(link), cloud_metadata_snapshot("T", std::nullopt, source));
}

// Only the reading of links is scripted, since that is what building stale conflicts takes from
// the service. The other overrides report success with zero or empty results.
class ScriptedLinks final : public MetadataSyncService {
public:
    Result<std::vector<database::LocalCloudLink>> answer = std::vector<database::LocalCloudLink>();
    bool throws = false;

    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override {
        // The exception comes before the answer, so setting the flag is enough even while answer
        // still holds an error from an earlier step.
        if (throws) throw std::runtime_error("links exploded");
        return answer;
    }
    Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>&) override {
        return {};
    }
    Result<std::size_t> apply_personal_favorites(const std::vector<std::pair<std::string, bool>>&) override {
        return std::size_t{0};
    }
    Result<std::size_t> adopt_own_cloud_metadata(std::string_view, std::int64_t, std::int64_t) override {
        return std::size_t{0};
    }
    Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>&) override {
        return models::CloudMetadataApplyResult{};
    }
    Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>&) override { return {}; }
};

// The generation is fixed at 1 so that it differs from the 9 of the link in the test below, which
// shows whose generation ends up in the conflict.
models::CloudMetadataUpdate update(const std::string& skill, std::optional<std::int64_t> version,
                                   const std::string& title = "Cloud") {
    models::CloudMetadataUpdate u;
    u.skill_id = skill;
    u.title = title;
    u.source = source_with("Acme", {"docs"});
    u.source.metadata_version = version;
    u.metadata_generation = 1;
    return u;
}

// Of the five updates, version 0 and the unset version are dropped as unversioned, and "nobody" is
// dropped for having no link. The two left name the same skill and are kept apart in their given
// order, with versions 4 and 5.
TEST(StaleMetadataConflicts, OnePerVersionedLinkedUpdateAtTheLinksGeneration) {
    ScriptedLinks service;
    database::LocalCloudLink link;
    link.skill_id = "s";
    link.title = "Local";
    link.metadata_generation = 9;
    service.answer = std::vector{link};
    auto conflicts =
        conflicts_for_stale_metadata(service, {update("s", 0), update("s", std::nullopt), update("nobody", 3),
                                               update("s", 4, "First"), update("s", 5, "Second")})
            .value();
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].cloud.title, "First");
    EXPECT_EQ(conflicts[0].cloud_metadata_version, 4);
    EXPECT_EQ(conflicts[1].cloud.title, "Second");
    for (const auto& conflict : conflicts) {
        EXPECT_EQ(conflict.skill_id, "s");
        EXPECT_EQ(conflict.local.title, "Local");
        // The generation is the link's current 9, not the 1 the update was made with, since that
        // older number is what made the update stale.
        EXPECT_EQ(conflict.cloud_apply.metadata_generation, std::optional<std::int64_t>(9));
        EXPECT_EQ(conflict.cloud.publisher, "Acme");
    }

    // A failed read comes back as the function's own error, whereas an exception from the service
    // passes through uncaught, so callers have to be ready for both.
    service.answer = std::unexpected(CoreError("links unreadable"));
    EXPECT_EQ(conflicts_for_stale_metadata(service, {update("s", 4)}).error().message(), "links unreadable");
    service.throws = true;
    EXPECT_THROW(static_cast<void>(conflicts_for_stale_metadata(service, {update("s", 4)})),
                 std::runtime_error);
}

TEST(OwnMetadataWrite, TheNewestMatchingAttemptAboveTheKnownVersion) {
    models::MetadataSnapshot cloud;
    cloud.title = "Pushed";
    // Each attempt starts from the cloud snapshot and replaces only the title, so the title alone
    // decides whether it matches.
    auto attempt = [&](std::int64_t generation, std::int64_t expected, const std::string& title) {
        models::MetadataAttempt a{generation, expected, cloud, false};
        a.snapshot.title = title;
        return a;
    };
    database::LocalCloudLink link;
    link.skill_id = "s";
    link.cloud_metadata_version = 4;
    // This overwrites the attempts on the shared link and compares against cloud version 5. The
    // link's known version is left as it stands, so it has to be set before each call.
    auto with = [&](std::vector<models::MetadataAttempt> attempts) {
        link.metadata_attempts_json = json::write_text(attempts);
        return own_metadata_write(link, cloud, 5);
    };
    // Generation 3 is the newest but pushed another title, so it is passed over. Of the matching 1
    // and 2 the newer is taken, giving version 5 with generation 2.
    EXPECT_EQ(with({attempt(1, 4, "Pushed"), attempt(2, 4, "Pushed"), attempt(3, 4, "Other")}),
              (OwnMetadataWrite{"s", 5, 2}));
    link.cloud_metadata_version = 5;
    EXPECT_EQ(with({attempt(1, 4, "Pushed")}), std::nullopt);  // below the known version
    // With no known version there is no lower bound, so an attempt that expected version 4 is
    // accepted again.
    link.cloud_metadata_version.reset();
    EXPECT_EQ(with({attempt(6, 4, "Pushed")}), (OwnMetadataWrite{"s", 5, 6}));
    // Stored attempts that are not JSON, are an object instead of a list, or are a list holding a
    // number all count as no match. The function returns nothing instead of failing, so one bad
    // row cannot stop a check.
    for (const char* hostile : {"not json", "", "{}", "[1]"}) {
        link.metadata_attempts_json = hostile;
        EXPECT_EQ(own_metadata_write(link, cloud, 5), std::nullopt) << hostile;
    }
    link.metadata_attempts_json.reset();
    EXPECT_EQ(own_metadata_write(link, cloud, 5), std::nullopt);

    // The match is the last but one of 10,002 attempts. Looking only at the newest entry, or
    // giving up after a fixed part of a long list, would miss it.
    std::vector<models::MetadataAttempt> many(10'000, attempt(1, 4, "Other"));
    many.push_back(attempt(7, 4, "Pushed"));
    many.push_back(attempt(8, 4, "Other"));
    EXPECT_EQ(with(many), (OwnMetadataWrite{"s", 5, 7}));
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
