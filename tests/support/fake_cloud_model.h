// The fake cloud's skills per organization, as its write routes change them
// and its catalog routes render them. Pure state: FakeCloud serialises every
// call behind its own mutex. A revision's content hash is the tree hash of its
// bundle as libarchive reads it, so it never depends on the product's reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenmarrow::testing {

struct CloudRevisionModel {
    std::string id;  // a UUID
    std::int64_t version = 0;
    std::string content_hash;
};

struct CloudSkillModel {
    std::string id{};  // a UUID; put_skill makes one when empty
    std::string slug{};
    std::string title{};
    std::optional<std::string> description{}, category{}, notes{}, artwork{}, publisher_name{}, pack_name{};
    std::vector<std::string> tags{};
    bool favorite = false;
    std::int64_t metadata_version = 0;
    bool deleted = false;                      // kept, answering "skill_deleted", never rendered
    std::vector<CloudRevisionModel> revisions{};  // oldest first; the last one is current
};

// One answer of a route: what a replay of its idempotency key gives back.
struct ModelReply {
    int status = 200;
    std::string body;
};

class FakeCloudModel {
public:
    void open_organization(const std::string& organization_id);
    bool has_organization(const std::string& organization_id) const;
    std::string put_skill(const std::string& organization_id, CloudSkillModel skill);
    const CloudSkillModel* find(const std::string& organization_id, std::string_view slug) const;
    CloudSkillModel* find(const std::string& organization_id, std::string_view slug) {
        return const_cast<CloudSkillModel*>(std::as_const(*this).find(organization_id, slug));
    }

    // POST …/skills/{slug}/revisions with its expected revision ("none" for a new skill).
    ModelReply upload(const std::string& organization_id, const std::string& slug, const std::string& expected,
                      const std::string& bundle);
    // PATCH …/skills/{slug}: the metadata keys present are set; "expectedMetadataVersion" guards.
    ModelReply patch(const std::string& organization_id, const std::string& slug, const std::string& body);
    // PUT …/skills/{slug}/favorite.
    ModelReply favorite(const std::string& organization_id, const std::string& slug, const std::string& body);
    // A revision made elsewhere (another device moved the skill on); none when the bundle is unreadable.
    std::optional<CloudRevisionModel> add_revision(const std::string& organization_id, const std::string& slug,
                                                   const std::string& bundle);

    // The skills route's body; none for an organization the model does not hold.
    std::optional<std::string> skills_body(const std::string& organization_id) const;
    // The revisions route's body for a skill named by id or slug, newest first.
    std::optional<std::string> revisions_body(const std::string& organization_id, std::string_view segment) const;
    // Every uploaded bundle by revision id, with its hash.
    const std::map<std::string, std::pair<std::string, std::string>>& bundles() const { return bundles_; }

private:
    CloudRevisionModel new_revision(CloudSkillModel& skill, const std::string& bundle, const std::string& hash);

    std::map<std::string, std::vector<CloudSkillModel>> organizations_;
    std::map<std::string, std::pair<std::string, std::string>> bundles_;
};

// Lower-case 8-4-4-4-12 text of 16 random bytes (version 4).
std::string random_uuid();
// The tree hash of a bundle's regular files: SHA-256 over each path, NUL, hex
// digest, NUL, in the layout's path order; none when libarchive cannot read it.
std::optional<std::string> libarchive_tree_hash(std::string_view bundle);

}  // namespace quenmarrow::testing
